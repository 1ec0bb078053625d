/*
 * Takes a Python call's argument tuple and keyword dict apart into one slot per parameter, then
 * turns single slots into C++ values. Binding comes first: its slots are borrowed from the tuple
 * and dict, so those must outlive every conversion. A conversion that fails takes the exception
 * out of the interpreter, adds a note naming the parameter and returns it as a value, so nothing
 * stays pending. The optional conversions let absent and None through as an empty result and leave
 * the rest to the strict ones.
 */
#include "args.hpp"

#include <string>

#include "messages.hpp"

namespace py {
namespace {

// The conversion failure, with the note naming the parameter.
std::unexpected<Error> conversion_error(PythonError exception, const char* name) {
  add_note(exception, text::processing(name));
  return error(std::move(exception));
}

// The pending conversion failure, with the note naming the parameter.
std::unexpected<Error> conversion_error(const char* name) {
  return conversion_error(fetch_error(), name);
}

}  // namespace

// Positional arguments fill slots before keywords do, so a filled slot reveals a duplicate: with
// names (a, b), the call f(1, a=2) sets slot 0 by position, then the keyword a finds it taken and
// fails.
Result<std::vector<PyObject*>> bind(const Signature& sig, PyObject* args, PyObject* kwargs) {
  const std::size_t count = sig.names.size();
  std::vector<PyObject*> bound(count, nullptr);
  const auto given_positional = static_cast<std::size_t>(args ? PyTuple_GET_SIZE(args) : 0);
  // Must precede the copy below, which would otherwise write past the end of `bound`.
  if (given_positional > count)
    return error(PyExc_TypeError,
                 text::too_many_positional(sig.full_name, sig.required, count, given_positional));
  for (std::size_t i = 0; i < given_positional; ++i)
    bound[i] = PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i));
  if (kwargs != nullptr) {
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      // `count` stands for "no such parameter"; a key that is not a str keeps it too.
      std::size_t index = count;
      if (PyUnicode_Check(key)) {
        for (std::size_t i = 0; i < count; ++i) {
          if (PyUnicode_CompareWithASCIIString(key, sig.names[i]) == 0) {
            index = i;
            break;
          }
        }
      }
      if (index == count)
        return formatted_error(PyExc_TypeError, text::unexpected_keyword, sig.full_name, key);
      if (bound[index] != nullptr)
        return error(PyExc_TypeError, text::multiple_values(sig.full_name, sig.names[index]));
      bound[index] = value;
    }
  }
  // Collected in full so one error names them all. Absent optional parameters stay nullptr.
  std::vector<const char*> missing;
  for (std::size_t i = 0; i < sig.required; ++i)
    if (bound[i] == nullptr) missing.push_back(sig.names[i]);
  if (!missing.empty())
    return error(PyExc_TypeError, text::missing_required(sig.full_name, missing));
  return bound;
}

Result<double> to_double(PyObject* arg, const char* name) {
  double value = PyFloat_AsDouble(arg);
  // -1.0 is also a legitimate value, so only a pending exception tells a failure from it.
  if (value == -1.0 && PyErr_Occurred()) return conversion_error(name);
  return value;
}

Result<std::optional<double>> optional_double(PyObject* arg, const char* name) {
  if (!given(arg)) return std::nullopt;
  GW_TRY(double value, to_double(arg, name));
  return value;
}

Result<std::uint64_t> to_u64(PyObject* arg, const char* name) {
  // Accepts integers and objects with __index__ but refuses floats, so 3.0 is an error and not 3.
  // Negative values and those from 2^64 up fail in the next call.
  Ref index = Ref::steal(PyNumber_Index(arg));
  if (!index) return conversion_error(name);
  unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred())
    return conversion_error(name);
  return static_cast<std::uint64_t>(value);
}

Result<std::optional<std::uint64_t>> optional_u64(PyObject* arg, const char* name) {
  if (!given(arg)) return std::nullopt;
  GW_TRY(std::uint64_t value, to_u64(arg, name));
  return value;
}

Result<std::optional<std::size_t>> optional_usize(PyObject* arg, const char* name) {
  if (!given(arg)) return std::nullopt;
  GW_TRY(std::uint64_t value, to_u64(arg, name));
  // Where size_t has 32 bits, the cast below would turn 2^32 into 0.
  if constexpr (sizeof(std::size_t) < sizeof(std::uint64_t)) {
    if (value > SIZE_MAX)
      return conversion_error(python_error(PyExc_OverflowError, text::out_of_range_integer), name);
  }
  return static_cast<std::size_t>(value);
}

std::unexpected<Error> not_instance(PyObject* arg, const char* expected, const char* name) {
  if (arg == Py_None) {
    PyErr_Format(PyExc_TypeError, text::none_is_not_instance, expected);
  } else {
    Ref qualname = Ref::steal(PyType_GetQualName(Py_TYPE(arg)));
    // Failing to get the type's name replaces the type error, but still carries the parameter's
    // note.
    if (!qualname) return conversion_error(name);
    PyErr_Format(PyExc_TypeError, text::not_instance, qualname.get(), expected);
  }
  return conversion_error(name);
}

Result<std::string> to_text(PyObject* arg, const char* name) {
  if (!PyUnicode_Check(arg)) return not_instance(arg, "str", name);
  Py_ssize_t size = 0;
  const char* bytes = PyUnicode_AsUTF8AndSize(arg, &size);
  if (bytes == nullptr) return conversion_error(name);
  // Copied by length, so embedded NULs survive and the result does not depend on `arg` staying
  // alive.
  return std::string(bytes, static_cast<std::size_t>(size));
}

Result<std::optional<std::pair<double, double>>> optional_pair(PyObject* arg, const char* name) {
  if (!given(arg)) return std::nullopt;
  if (!PyTuple_Check(arg)) return not_instance(arg, "tuple", name);
  const Py_ssize_t size = PyTuple_GET_SIZE(arg);
  if (size != 2) return conversion_error(python_error(PyExc_ValueError, text::pair_length(size)), name);
  GW_TRY(double first, to_double(PyTuple_GET_ITEM(arg, 0), name));
  GW_TRY(double second, to_double(PyTuple_GET_ITEM(arg, 1), name));
  return std::pair{first, second};
}

Result<PyObject*> expect_bytes(PyObject* arg, const char* name) {
  if (!PyBytes_Check(arg)) return not_instance(arg, "bytes", name);
  return arg;
}

}  // namespace py

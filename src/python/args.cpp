#include "args.hpp"

#include <string>

namespace py {
namespace {

std::string name_list(const std::vector<const char*>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() == 2) out += " and ";
      else if (i + 1 == names.size()) out += ", and ";
      else out += ", ";
    }
    out += "'";
    out += names[i];
    out += "'";
  }
  return out;
}

std::unexpected<Error> type_error(const std::string& text) { return fail(PyExc_TypeError, text); }

// The pending conversion failure, with the note naming the parameter.
std::unexpected<Error> conversion_error(const char* name) {
  PythonError error = fetch_error();
  add_note(error, std::string("while processing '") + name + "'");
  return std::unexpected(Error(std::move(error)));
}

}  // namespace

Result<std::vector<PyObject*>> bind(const Signature& sig, PyObject* args, PyObject* kwargs) {
  const std::size_t count = sig.names.size();
  std::vector<PyObject*> bound(count, nullptr);
  const auto given_positional = static_cast<std::size_t>(args ? PyTuple_GET_SIZE(args) : 0);
  if (given_positional > count) {
    const char* verb = given_positional == 1 ? "was" : "were";
    std::string text = std::string(sig.full_name) + " takes ";
    if (sig.required == count)
      text += std::to_string(count);
    else
      text += "from " + std::to_string(sig.required) + " to " + std::to_string(count);
    text += " positional arguments but " + std::to_string(given_positional) + " " + verb + " given";
    return type_error(text);
  }
  for (std::size_t i = 0; i < given_positional; ++i)
    bound[i] = PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i));
  if (kwargs != nullptr) {
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      std::size_t index = count;
      if (PyUnicode_Check(key)) {
        for (std::size_t i = 0; i < count; ++i) {
          if (PyUnicode_CompareWithASCIIString(key, sig.names[i]) == 0) {
            index = i;
            break;
          }
        }
      }
      if (index == count) {
        Ref text = Ref::steal(PyUnicode_FromFormat("%s got an unexpected keyword argument '%S'",
                                                   sig.full_name, key));
        if (!text) return std::unexpected(Error(fetch_error()));
        Ref instance = Ref::steal(PyObject_CallOneArg(PyExc_TypeError, text.get()));
        if (!instance) return std::unexpected(Error(fetch_error()));
        return std::unexpected(Error(PythonError{std::move(instance)}));
      }
      if (bound[index] != nullptr)
        return type_error(std::string(sig.full_name) + " got multiple values for argument '" +
                          sig.names[index] + "'");
      bound[index] = value;
    }
  }
  std::vector<const char*> missing;
  for (std::size_t i = 0; i < sig.required; ++i)
    if (bound[i] == nullptr) missing.push_back(sig.names[i]);
  if (!missing.empty())
    return type_error(std::string(sig.full_name) + " missing " + std::to_string(missing.size()) +
                      " required positional " + (missing.size() == 1 ? "argument" : "arguments") +
                      ": " + name_list(missing));
  return bound;
}

Result<double> to_double(PyObject* arg, const char* name) {
  double value = PyFloat_AsDouble(arg);
  if (value == -1.0 && PyErr_Occurred()) return conversion_error(name);
  return value;
}

Result<std::optional<double>> optional_double(PyObject* arg, const char* name) {
  if (!given(arg)) return std::nullopt;
  GW_TRY(double value, to_double(arg, name));
  return value;
}

Result<std::uint64_t> to_u64(PyObject* arg, const char* name) {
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
  if constexpr (sizeof(std::size_t) < sizeof(std::uint64_t)) {
    if (value > SIZE_MAX) {
      PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
      return conversion_error(name);
    }
  }
  return static_cast<std::size_t>(value);
}

std::unexpected<Error> not_instance(PyObject* arg, const char* expected, const char* name) {
  if (arg == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
  } else {
    Ref qualname = Ref::steal(PyType_GetQualName(Py_TYPE(arg)));
    if (!qualname) return conversion_error(name);
    PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", qualname.get(),
                 expected);
  }
  return conversion_error(name);
}

Result<std::string> to_text(PyObject* arg, const char* name) {
  if (!PyUnicode_Check(arg)) return not_instance(arg, "str", name);
  Py_ssize_t size = 0;
  const char* bytes = PyUnicode_AsUTF8AndSize(arg, &size);
  if (bytes == nullptr) return conversion_error(name);
  return std::string(bytes, static_cast<std::size_t>(size));
}

Result<std::optional<std::pair<double, double>>> optional_pair(PyObject* arg, const char* name) {
  if (!given(arg)) return std::nullopt;
  if (!PyTuple_Check(arg)) return not_instance(arg, "tuple", name);
  const Py_ssize_t size = PyTuple_GET_SIZE(arg);
  if (size != 2) {
    PyErr_Format(PyExc_ValueError, "expected tuple of length 2, but got tuple of length %zd",
                 size);
    return conversion_error(name);
  }
  GW_TRY(double first, to_double(PyTuple_GET_ITEM(arg, 0), name));
  GW_TRY(double second, to_double(PyTuple_GET_ITEM(arg, 1), name));
  return std::pair{first, second};
}

Result<PyObject*> expect_bytes(PyObject* arg, const char* name) {
  if (!PyBytes_Check(arg)) return not_instance(arg, "bytes", name);
  return arg;
}

}  // namespace py

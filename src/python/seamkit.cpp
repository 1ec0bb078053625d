// The seamkit module: the Encoder class, label encoding offered on its own
// with a picklable record of what it learned.
#include <array>
#include <atomic>
#include <span>
#include <string>

#include "args.hpp"
#include "boundary.hpp"
#include "convert.hpp"
#include "encoding/encoder_state.hpp"
#include "instance.hpp"
#include "messages.hpp"
#include "numpy.hpp"
#include "objects.hpp"
#include "registry.hpp"
#include "use_flag.hpp"

namespace {

py::Instance<seamkit::Encoder>* as_encoder(PyObject* self) {
  return py::as_instance<seamkit::Encoder>(self);
}

constexpr std::array<const char*, 1> new_params{"encoding"};
constexpr std::array<const char*, 1> obj_params{"obj"};
constexpr std::array<const char*, 1> state_params{"state"};

// Bind a vectorcall's arguments like a classic call's.
py::Result<std::vector<PyObject*>> bind_fast(const py::Signature& sig, PyObject* const* args,
                                             Py_ssize_t nargs, PyObject* kwnames) {
  // Vectorcall passes one flat array: nargs positional values, then one value per name in kwnames.
  // For encode(obj=x), nargs is 0, kwnames is ("obj",) and x is args[0], so the tuple is empty and
  // the dict gets obj from args[nargs + 0].
  GW_TRY(py::Ref positional, py::checked(PyTuple_New(nargs)));
  for (Py_ssize_t i = 0; i < nargs; ++i)
    PyTuple_SET_ITEM(positional.get(), i, Py_NewRef(args[i]));  // steals the new reference
  py::Ref keywords;
  // Without keyword arguments the Ref stays null, so bind gets the same null pointer a classic
  // call would pass.
  if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) > 0) {
    GW_TRY(keywords, py::checked(PyDict_New()));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i) {
      // Unlike the tuple macro above, PyDict_SetItem takes its own references, so none is added
      // here.
      if (PyDict_SetItem(keywords.get(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0)
        return py::pending_error();
    }
  }
  // The bound objects stay alive after the tuple and dict go: the caller holds them.
  return py::bind(sig, positional.get(), keywords.get());
}

// The output conversion of encode and decode.
py::Result<py::Ref> building_result(py::Input& input, const seamkit::EncodingInfo* info) {
  // A null info means there are no remembered maps to apply: encode always passes null, and decode
  // does so while its object holds no record.
  return py::naming_memory(
      [&] { return py::text::building_result(input.data.rows(), input.data.cols()); },
      [&] { return py::write_result(input.data, input.out, info); });
}

// Has to accept a call with no arguments, because pickle recreates the object that way before it
// hands the saved bytes to __setstate__.
PyObject* encoder_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::entry([&]() -> py::Result<py::Ref> {
    static constexpr py::Signature sig{"Encoder.__new__()", new_params, 0};
    GW_TRY(auto bound, py::bind(sig, args, kwargs));
    if (py::given(bound[0])) {
      GW_TRY(std::string encoding, py::to_text(bound[0], "encoding"));
      if (encoding != "label")
        return py::error(PyExc_ValueError, py::text::unsupported_encoding(encoding));
    }
    // The argument is checked but not stored: Encoder() and Encoder("label") start from the same
    // default value, with no record.
    return py::new_instance(type, seamkit::Encoder{});
  });
}

PyObject* encoder_encode(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  return py::entry([&]() -> py::Result<py::Ref> {
    static constexpr py::Signature sig{"Encoder.encode()", obj_params, 1};
    GW_TRY(auto bound, bind_fast(sig, args, nargs, kwnames));
    auto* obj = as_encoder(self);
    // Held until the lambda returns, through reading, storing and building the output. Another
    // call on the same object in that time gets an error instead of waiting. It is declared before
    // input and result, so it is given back after they are destroyed.
    GW_TRY(auto use, py::ExclusiveUse::take(obj->use));
    // Always label encoding, whatever the object was built with.
    GW_TRY(py::Input input, py::read_input(bound[0]));
    // Remembered before the output is built, and kept if building it fails.
    obj->value.info = std::move(input.info);
    GW_TRY(py::Ref result, building_result(input, nullptr));
    py::Ref columns;
    // Tested on the object, since input.info has been moved from. An input that yields no record
    // has by now replaced an earlier one with nothing, and the second item of the pair is then
    // None, not an empty list.
    if (obj->value.info) {
      GW_TRY(columns, py::new_int_list(obj->value.info->columns));
    } else {
      columns = py::Ref::borrow(Py_None);
    }
    // PyTuple_Pack adds its own references, so both Refs still release theirs on return.
    return py::checked(PyTuple_Pack(2, result.get(), columns.get()));
  });
}

PyObject* encoder_decode(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  return py::entry([&]() -> py::Result<py::Ref> {
    static constexpr py::Signature sig{"Encoder.decode()", obj_params, 1};
    GW_TRY(auto bound, bind_fast(sig, args, nargs, kwnames));
    auto* obj = as_encoder(self);
    // Decodes may overlap with each other and with __getstate__, but not with encode or
    // __setstate__, which replace the record.
    GW_TRY(auto use, py::SharedUse::take(obj->use));
    // The fresh encoding of the input is dropped: its codes are read with the
    // remembered maps.
    GW_TRY(py::Input input, py::read_input(bound[0]));
    // A reference into the object, not a copy: the pointer passed on stays valid only because the
    // shared use keeps writers out until the result is built.
    const auto& info = obj->value.info;
    return building_result(input, info ? &*info : nullptr);
  });
}

PyObject* encoder_getstate(PyObject* self, PyObject*) {
  return py::entry([&]() -> py::Result<py::Ref> {
    auto* obj = as_encoder(self);
    GW_TRY(auto use, py::SharedUse::take(obj->use));
    // The size is taken before the buffer exists, so the value must not change between here and
    // write_state; the shared use ensures that.
    const std::size_t size = seamkit::state_size(obj->value);
    // With a null source the bytes object is created uninitialised. Filling it in place is allowed
    // as no other code has seen it yet, and if writing fails the Ref drops it half filled.
    GW_TRY(py::Ref bytes,
           py::checked(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size))));
    std::span<unsigned char> out(reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(bytes.get())),
                                 size);
    auto written = seamkit::write_state(obj->value, out);
    if (!written)
      return std::unexpected(py::Error(py::UnwritableState{written.error()}));
    return bytes;
  });
}

PyObject* encoder_setstate(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  return py::entry([&]() -> py::Result<py::Ref> {
    static constexpr py::Signature sig{"Encoder.__setstate__()", state_params, 1};
    GW_TRY(auto bound, bind_fast(sig, args, nargs, kwnames));
    auto* obj = as_encoder(self);
    // Taken before the state is read, so a decode in progress makes this call fail with the old
    // record untouched.
    GW_TRY(auto use, py::ExclusiveUse::take(obj->use));
    GW_TRY(PyObject * state, py::expect_bytes(bound[0], "state"));
    // Read in place; the object changes only once the whole state has been read.
    std::span<const unsigned char> bytes(
        reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(state)),
        static_cast<std::size_t>(PyBytes_GET_SIZE(state)));
    auto read = py::naming_memory([&] { return py::text::reading_state(bytes.size()); },
                                  [&] { return seamkit::read_state(bytes); });
    if (!read)
      return std::unexpected(py::Error(py::UnreadableState{read.error()}));
    // Replaces the whole value, record and encoding together; nothing of the earlier state is
    // merged in.
    obj->value = std::move(*read);
    return py::Ref::borrow(Py_None);
  });
}

// The flags must match the real signatures, because the casts hide them from the compiler: the
// FASTCALL functions take four parameters, while PyCFunction has two. The part of each doc string
// before the "--" line becomes the method's text signature.
PyMethodDef encoder_methods[] = {
    {"encode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(encoder_encode)),
     METH_FASTCALL | METH_KEYWORDS, "encode($self, obj)\n--\n\n"},
    {"decode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(encoder_decode)),
     METH_FASTCALL | METH_KEYWORDS, "decode($self, obj)\n--\n\n"},
    {"__getstate__", encoder_getstate, METH_NOARGS, "__getstate__($self)\n--\n\n"},
    {"__setstate__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(encoder_setstate)),
     METH_FASTCALL | METH_KEYWORDS, "__setstate__($self, state)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// Needs static storage: the spec below keeps a pointer into it, which is read only when the class
// is first created.
auto encoder_slots = py::instance_slots<seamkit::Encoder>({
    {Py_tp_new, reinterpret_cast<void*>(encoder_new)},
    {Py_tp_doc, const_cast<char*>("Encoder(encoding=None)\n--\n\n")},
    {Py_tp_methods, encoder_methods},
});

// The class declares its module: Encoder.__module__ is "seamkit".
PyType_Spec encoder_spec = py::instance_spec<seamkit::Encoder>("seamkit.Encoder", encoder_slots.data());

int seamkit_exec(PyObject* module) {
  // Must come first: it refuses sub-interpreters before they can reach the shared class, and loads
  // NumPy's C API, without which the conversions cannot run.
  if (py::prepare_module(module, "seamkit") < 0) return -1;
  // Static, so executing a second module object finds the class already made and adds that same
  // one.
  static std::atomic<PyObject*> encoder_class{nullptr};
  return py::add_class(module, "Encoder", encoder_class, encoder_spec);
}

PyModuleDef seamkit_def = py::module_def(
    "seamkit",
    "Native Python module that label-encodes the text columns of NumPy arrays and pandas "
    "DataFrames and decodes them again.",
    nullptr, py::module_slots<seamkit_exec>);

}  // namespace

// Only hands over the definition; seamkit_exec runs later, when the import system executes the
// module object it created.
PyMODINIT_FUNC PyInit_seamkit() { return PyModuleDef_Init(&seamkit_def); }

// The gapkit module: the MCAR class, punch and new_holes, and the result
// classes Punched and Report.
#include <array>
#include <atomic>
#include <span>
#include <string>
#include <vector>

#include "args.hpp"
#include "boundary.hpp"
#include "convert.hpp"
#include "gapkit.hpp"
#include "instance.hpp"
#include "messages.hpp"
#include "numpy.hpp"
#include "objects.hpp"
#include "registry.hpp"
#include "use_flag.hpp"

namespace py::gapkit {

// Exposes a random generator object to Python as a callable, copyable and picklable class, and
// assembles the module that holds it. The methods that can fail run inside py::entry and pass
// failures along as Result errors. Methods that touch a live object's generator first take its use
// flag, exclusive to change it and shared to read it, and hold that flag until they return. Module
// setup and mcar_class both go through the one mcar_slot to reach the class.
Error mcar_error(gapwright::McarError&& error) {
  return std::visit(gapwright::overloaded{
                        [](const gapwright::RateAboveOne& e) -> Error {
                          return python_error(PyExc_ValueError, text::rate_above_one(e.rate));
                        },
                        [](const gapwright::CannotRemoveMore& e) -> Error {
                          // This alternative is wrapped in Errors as it stands, while a rate above
                          // one becomes a Python ValueError here.
                          return gapwright::Errors(e);
                        },
                    },
                    std::move(error));
}

}  // namespace py::gapkit

namespace {

using gapwright::Mcar;
namespace gk = py::gapkit;

// Names stand in positional order, and the methods index the bound arguments by it: for a call,
// bound[0] is data and bound[1] is missing_rate.
constexpr std::array<const char*, 1> new_params{"random_seed"};
constexpr std::array<const char*, 2> call_params{"data", "missing_rate"};
constexpr std::array<const char*, 1> state_params{"state"};
constexpr std::array<const char*, 1> memo_params{"memo"};

py::Instance<Mcar>* as_mcar(PyObject* self) { return py::as_instance<Mcar>(self); }

PyObject* mcar_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::entry([&]() -> py::Result<py::Ref> {
    // The 0 is the number of required arguments, so MCAR() is valid. Unpickling depends on that,
    // because mcar_reduce supplies an empty argument tuple.
    static constexpr py::Signature sig{"MCAR.__new__()", new_params, 0};
    GW_TRY(auto bound, py::bind(sig, args, kwargs));
    GW_TRY(auto seed, py::optional_u64(bound[0], "random_seed"));
    return py::new_instance(type, Mcar{gapwright::build_rng(seed)});
  });
}

PyObject* mcar_call(PyObject* self, PyObject* args, PyObject* kwargs) {
  return py::entry([&]() -> py::Result<py::Ref> {
    static constexpr py::Signature sig{"MCAR.__call__()", call_params, 2};
    GW_TRY(auto bound, py::bind(sig, args, kwargs));
    auto* obj = as_mcar(self);
    // Taken before the arguments are converted, since conversion can run Python code such as a
    // __float__ method, and that code could call back into this same object.
    GW_TRY(auto use, py::ExclusiveUse::take(obj->use));
    GW_TRY(double rate, py::to_double(bound[1], "missing_rate"));
    // A float array lends its cells: the holes are written as they are
    // copied into the result. Nothing of Python runs until then, so the
    // input stays as it was read.
    GW_TRY(py::Input input, py::read_input(bound[0]));
    const std::size_t rows = input.data.rows(), cols = input.data.cols();
    // Every column is a candidate for holes here: with three columns the list is 0, 1, 2.
    std::vector<std::size_t> columns(cols);
    for (std::size_t c = 0; c < cols; ++c) columns[c] = c;
    auto holes = py::naming_memory([&] { return py::text::making_holes(rows, cols); }, [&] {
      return gapwright::drop(obj->value, input.data, rate, columns);
    });
    // Checked before write_result, so a refused rate returns an error and no result is built.
    if (!holes) return std::unexpected(gk::mcar_error(std::move(holes).error()));
    // Null when the input carries no encoding. Otherwise it points into input, which must
    // therefore outlive the write_result call.
    const seamkit::EncodingInfo* info = input.info ? &*input.info : nullptr;
    return py::naming_memory([&] { return py::text::building_result(rows, cols); },
                             [&] { return py::write_result(input.data, input.out, info); });
  });
}

PyObject* mcar_repr(PyObject*) { return PyUnicode_FromString("MCAR"); }

// A new MCAR object holding a copy of this one's stream.
py::Result<py::Ref> copy_of(PyObject* self) {
  auto* obj = as_mcar(self);
  GW_TRY(auto use, py::SharedUse::take(obj->use));
  // Py_TYPE(self) gives a copy of a subclass instance the same subclass.
  return py::new_instance(Py_TYPE(self), Mcar(obj->value));
}

PyObject* mcar_copy(PyObject* self, PyObject*) {
  return py::entry([&] { return copy_of(self); });
}

PyObject* mcar_deepcopy(PyObject* self, PyObject* args, PyObject* kwargs) {
  return py::entry([&]() -> py::Result<py::Ref> {
    static constexpr py::Signature sig{"MCAR.__deepcopy__()", memo_params, 1};
    // The memo is bound only to enforce the signature and is not consulted. copy.deepcopy itself
    // records the returned object in it.
    GW_TRY(auto bound, py::bind(sig, args, kwargs));
    return copy_of(self);
  });
}

// (class, (), state): unpickling builds an unseeded object, then restores
// the stream from the state.
PyObject* mcar_reduce(PyObject* self, PyObject*) {
  return py::entry([&]() -> py::Result<py::Ref> {
    auto* obj = as_mcar(self);
    GW_TRY(auto use, py::SharedUse::take(obj->use));
    const auto state = gapwright::write_mcar_state(obj->value);
    // The explicit size keeps zero bytes inside the state, and the bytes object owns its own copy,
    // so the local state may go away.
    GW_TRY(py::Ref bytes, py::checked(PyBytes_FromStringAndSize(
                              reinterpret_cast<const char*>(state.data()),
                              static_cast<Py_ssize_t>(state.size()))));
    GW_TRY(py::Ref no_args, py::checked(PyTuple_New(0)));
    // PyTuple_Pack takes its own references, so the Refs can release theirs on return.
    return py::checked(PyTuple_Pack(3, reinterpret_cast<PyObject*>(Py_TYPE(self)), no_args.get(),
                                    bytes.get()));
  });
}

PyObject* mcar_setstate(PyObject* self, PyObject* args, PyObject* kwargs) {
  return py::entry([&]() -> py::Result<py::Ref> {
    static constexpr py::Signature sig{"MCAR.__setstate__()", state_params, 1};
    GW_TRY(auto bound, py::bind(sig, args, kwargs));
    auto* obj = as_mcar(self);
    GW_TRY(auto use, py::ExclusiveUse::take(obj->use));
    GW_TRY(PyObject * state, py::expect_bytes(bound[0], "state"));
    // A view of the bytes object's own memory, not a copy; it is valid only while the bound
    // argument stays alive.
    const std::span<const std::uint8_t> bytes(
        reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(state)),
        static_cast<std::size_t>(PyBytes_GET_SIZE(state)));
    auto read = gapwright::read_mcar_state(bytes);
    if (!read) return py::error(PyExc_ValueError, py::text::unreadable_mcar_state(bytes.size()));
    // Assigned only after the whole state has been read, so an unreadable one raises ValueError
    // and leaves the current stream as it was.
    obj->value = *read;
    return py::Ref::borrow(Py_None);
  });
}

// Functions taking keywords have three parameters, unlike PyCFunction, so they are cast through a
// neutral function pointer type. METH_KEYWORDS makes Python call them with all three; dropping the
// flag would break the call. The null entry ends the table.
PyMethodDef mcar_methods[] = {
    {"__copy__", mcar_copy, METH_NOARGS, "__copy__($self)\n--\n\n"},
    {"__deepcopy__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(mcar_deepcopy)),
     METH_VARARGS | METH_KEYWORDS, "__deepcopy__($self, memo)\n--\n\n"},
    {"__reduce__", mcar_reduce, METH_NOARGS, "__reduce__($self)\n--\n\n"},
    {"__setstate__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(mcar_setstate)),
     METH_VARARGS | METH_KEYWORDS, "__setstate__($self, state)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

auto mcar_slots = py::instance_slots<Mcar>({
    {Py_tp_new, reinterpret_cast<void*>(mcar_new)},
    {Py_tp_call, reinterpret_cast<void*>(mcar_call)},
    {Py_tp_repr, reinterpret_cast<void*>(mcar_repr)},
    {Py_tp_methods, mcar_methods},
    {Py_tp_doc, const_cast<char*>("MCAR(random_seed=None)\n--\n\n")},
});

// Holds a pointer into mcar_slots, so the slots must be defined first and live as long as the
// spec.
PyType_Spec mcar_spec = py::instance_spec<Mcar>("gapkit.MCAR", mcar_slots.data());
// Constant-initialised, so no static-init guard is held while Python code runs.
std::atomic<PyObject*> mcar_slot{nullptr};

PyMethodDef gapkit_functions[] = {
    {"punch", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(gk::punch)),
     METH_VARARGS | METH_KEYWORDS, "punch(generator, data, missing_rate, columns=None)\n--\n\n"},
    {"new_holes", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(gk::new_holes)),
     METH_VARARGS | METH_KEYWORDS, "new_holes(before, after)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

constexpr const char* exported[] = {"MCAR", "punch", "new_holes", "Punched", "Report"};

// Returns 0 on success, or -1 with a Python exception set, as a module exec slot must.
int gapkit_exec(PyObject* module) {
  if (py::prepare_module(module, "gapkit") < 0) return -1;
  if (py::add_class(module, "MCAR", mcar_slot, mcar_spec) < 0) return -1;
  if (gk::add_result_classes(module) < 0) return -1;
  // The classes added themselves to __all__; the functions join them in
  // this order.
  py::Ref all = py::Ref::steal(PyList_New(0));
  if (!all) return -1;
  for (const char* name : exported) {
    py::Ref text = py::Ref::steal(PyUnicode_FromString(name));
    // PyList_Append takes its own reference, so text can release its one at the end of each turn.
    if (!text || PyList_Append(all.get(), text.get()) < 0) return -1;
  }
  // Replaces the __all__ left by the class additions, so it has to come after them. The call does
  // not steal the reference, and all still releases its own.
  return PyModule_AddObjectRef(module, "__all__", all.get());
}

PyModuleDef gapkit_def = py::module_def(
    "gapkit",
    "What a study needs beside the generators: MCAR, punch with its mask and "
    "report, and the mask of new holes.",
    gapkit_functions, py::module_slots<gapkit_exec>);

}  // namespace

namespace py::gapkit {
PyObject* mcar_class() {
  // Uses the same slot and spec as gapkit_exec, so C++ callers can get the class without going
  // through the module object.
  return process_object(mcar_slot, [] { return PyType_FromSpec(&mcar_spec); });
}
}  // namespace py::gapkit

// Multi-phase initialisation: this only hands over the definition, and Python runs gapkit_exec
// later on the module object it creates.
PyMODINIT_FUNC PyInit_gapkit() { return PyModuleDef_Init(&gapkit_def); }

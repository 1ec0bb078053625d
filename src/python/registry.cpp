#include "registry.hpp"

#include <string>

#include "boundary.hpp"
#include "messages.hpp"
#include "numpy.hpp"

namespace py {
namespace {

// The module's __all__ list, created empty when missing (new reference).
PyObject* all_list(PyObject* module) {
  PyObject* dict = PyModule_GetDict(module);  // borrowed
  PyObject* all = PyDict_GetItemString(dict, "__all__");  // borrowed
  if (all == nullptr) {
    if (PyErr_Occurred()) return nullptr;
    Ref fresh = Ref::steal(PyList_New(0));
    if (!fresh || PyDict_SetItemString(dict, "__all__", fresh.get()) < 0) return nullptr;
    return fresh.release();
  }
  if (!PyList_Check(all)) {
    PyErr_SetString(PyExc_TypeError, text::all_must_be_a_list);
    return nullptr;
  }
  return Py_NewRef(all);
}

}  // namespace

int prepare_module(PyObject* module, const char* name) {
  if (!PyModule_Check(module)) {
    PyErr_SetString(PyExc_TypeError, text::exec_needs_module(name).c_str());
    return -1;
  }
  // The classes are objects of the process (see add_class), shared by every
  // module object: a sub-interpreter must not get them.
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
    PyErr_SetString(PyExc_ImportError, text::main_interpreter_only(name).c_str());
    return -1;
  }
  // The project's version, the same for every module of the shared object.
  if (PyModule_AddStringConstant(module, "__version__", GAPWRIGHT_VERSION) < 0) return -1;
  return import_numpy();
}

int add_class(PyObject* module, const char* name, std::atomic<PyObject*>& slot, PyType_Spec& spec) {
  // Kept for the life of the process: not ours to release.
  PyObject* type = process_object(slot, [&] { return PyType_FromSpec(&spec); });
  if (type == nullptr) return -1;
  Ref text = Ref::steal(PyUnicode_FromString(name));
  if (!text) return -1;
  Ref all = Ref::steal(all_list(module));
  if (!all) return -1;
  if (PyList_Append(all.get(), text.get()) < 0) {
    PythonError error = fetch_error();
    raise_internal_failure(gapwright::InternalFailure{
        "could not append __name__ to __all__: " + describe(error.value.get()),
        std::source_location::current()});
    return -1;
  }
  return PyModule_AddObjectRef(module, name, type);
}

}  // namespace py

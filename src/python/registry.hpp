#pragma once
// Module and class registration shared by the modules.
#include <atomic>

#include "python.hpp"

namespace py {

// An object kept for the life of the process, made on first use by `make`
// (a new reference, or null with an exception raised). No C++ lock is held
// while the interpreter runs `make`; if two threads race, the first object
// published wins and the other is dropped.
template <class Make>
PyObject* process_object(std::atomic<PyObject*>& slot, Make&& make) {
  if (PyObject* t = slot.load(std::memory_order_acquire)) return t;
  PyObject* made = make();
  if (made == nullptr) return nullptr;
  PyObject* seen = nullptr;
  if (!slot.compare_exchange_strong(seen, made, std::memory_order_acq_rel)) {
    Py_DECREF(made);
    return seen;
  }
  return made;
}

// The first step of a module's exec slot: the object must be a module, and
// NumPy's C API is loaded; it gets the project's __version__. 0, or -1 with an
// exception raised.
int prepare_module(PyObject* module, const char* name);

// Create the class on first use (kept for the life of the process), append its
// name to the module's __all__ and set the module attribute. 0, or -1 with an
// exception raised.
int add_class(PyObject* module, const char* name, std::atomic<PyObject*>& slot, PyType_Spec& spec);

// The slots of every module: its exec step; no need of the GIL where the
// interpreter can run without one; the main interpreter only, as the class
// objects are kept for the process, not per interpreter.
template <int (*exec)(PyObject*)>
inline PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec)},
#ifdef Py_mod_gil
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
#ifdef Py_mod_multiple_interpreters
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

// A module's definition: no state of its own, everything set by its slots.
inline PyModuleDef module_def(const char* name, const char* doc, PyMethodDef* methods,
                              PyModuleDef_Slot* slots) {
  return {
      .m_base = PyModuleDef_HEAD_INIT,
      .m_name = name,
      .m_doc = doc,
      .m_size = 0,
      .m_methods = methods,
      .m_slots = slots,
      .m_traverse = nullptr,
      .m_clear = nullptr,
      .m_free = nullptr,
  };
}

}  // namespace py

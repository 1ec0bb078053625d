#pragma once
// Class registration shared by both modules.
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

}  // namespace py

#pragma once
// Class registration shared by both modules.
#include <atomic>

#include "python.hpp"

namespace py {

// Create the class on first use (kept for the life of the process), append its
// name to the module's __all__ and set the module attribute. 0, or -1 with an
// exception raised.
int add_class(PyObject* module, const char* name, std::atomic<PyObject*>& slot, PyType_Spec& spec);

}  // namespace py

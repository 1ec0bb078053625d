#pragma once
// The one NumPy include. Every file shares one API table, filled by import_numpy().
#include "python.hpp"

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL gapwright_ARRAY_API
#ifndef GAPWRIGHT_NUMPY_OWNER
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

namespace py {
// Load NumPy's C API; 0, or -1 with NumPy's own ImportError raised.
int import_numpy();
}  // namespace py

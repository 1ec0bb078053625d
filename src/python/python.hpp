#pragma once
// The one way this code includes Python.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

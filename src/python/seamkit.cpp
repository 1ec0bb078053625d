// The seamkit module (not built yet).
#include "python.hpp"

namespace {
PyModuleDef seamkit_def = {.m_base = PyModuleDef_HEAD_INIT, .m_name = "seamkit", .m_doc = "", .m_size = 0};
}
PyMODINIT_FUNC PyInit_seamkit() { return PyModuleDef_Init(&seamkit_def); }

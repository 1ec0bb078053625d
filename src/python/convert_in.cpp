#include "convert.hpp"

namespace py {
Result<Converted> pyany_to_vec(PyObject*, seamkit::StringEncoding) {
  return fail(PyExc_NotImplementedError, "input conversion is not built yet");
}
}  // namespace py

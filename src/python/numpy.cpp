#define GAPWRIGHT_NUMPY_OWNER
#include "numpy.hpp"

namespace py {
int import_numpy() {
  // Not import_array(): it would replace the real ImportError by a generic one.
  return _import_array() < 0 ? -1 : 0;
}
}  // namespace py

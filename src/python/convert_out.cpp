#include "convert.hpp"

namespace py {
Result<Ref> arr_to_out(const gapwright::Matrix&, const Out&, const seamkit::EncodingInfo*) {
  return fail(PyExc_NotImplementedError, "output conversion is not built yet");
}
}  // namespace py

/*
 * Gives the MAR and MNAR drop overloads bodies that only call fail with a message.
 */
#include "generators/mar.hpp"
#include "generators/mnar.hpp"

namespace gapwright {
Result<void> drop(Mar&, Matrix&, double, const Warn&) { fail("MAR generation is not built yet"); }
Result<void> drop(Mnar&, Matrix&, double, const Warn&) { fail("MNAR generation is not built yet"); }
}  // namespace gapwright

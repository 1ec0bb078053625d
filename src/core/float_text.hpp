#pragma once
#include <string>

namespace gapwright {

// Shortest round-trip digits, never an exponent, no point for whole numbers:
// 0.5, 3, -0, 0.0000001, NaN, inf.
std::string plain_float_text(double value);

// Shortest round-trip digits; whole numbers keep ".0", and magnitudes from
// 1e16 on or below 1e-4 use an exponent: 2.0, 1e16, 1.5e-5.
std::string debug_float_text(double value);

}  // namespace gapwright

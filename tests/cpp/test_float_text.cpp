/*
 * Checks two ways of writing a double as text. The plain form spells out all digits without an
 * exponent; the debug form marks whole numbers with .0 and turns to an exponent for very large or
 * small values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "float_text.hpp"

using gapwright::debug_float_text;
using gapwright::plain_float_text;

TEST(FloatText, PlainAndDebugForms) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    const char* plain;
    const char* debug;
  };
  // The debug form changes over between 9999999999999998.0 and 1e16 at the top, and between 0.0001
  // and 1e-5 at the bottom. The sign of a NaN is dropped, that of a zero kept.
  const Case cases[] = {
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {2.0, "2", "2.0"},
      {1e-7, "0.0000001", "1e-7"},
      {-0.0, "-0", "-0.0"},
      {0.0, "0", "0.0"},
      {1e21, "1000000000000000000000", "1e21"},
      {1e16, "10000000000000000", "1e16"},
      {9999999999999998.0, "9999999999999998", "9999999999999998.0"},
      {0.5, "0.5", "0.5"},
      {0.00001, "0.00001", "1e-5"},
      {1.5e-5, "0.000015", "1.5e-5"},
      {0.0001, "0.0001", "0.0001"},
      {0.7000000000000001, "0.7000000000000001", "0.7000000000000001"},
      {-123.25, "-123.25", "-123.25"},
      {nan, "NaN", "NaN"},
      {-nan, "NaN", "NaN"},
      {inf, "inf", "inf"},
      {-inf, "-inf", "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain_float_text(c.value), c.plain) << c.plain;
    EXPECT_EQ(debug_float_text(c.value), c.debug) << c.debug;
  }
}

TEST(FloatText, PlainRoundTrips) {
  // Includes the smallest subnormal and the largest finite double.
  const double values[] = {5e-324, 1.7976931348623157e308, 123456789012345680.0, 3.141592653589793};
  for (double v : values) EXPECT_EQ(std::strtod(plain_float_text(v).c_str(), nullptr), v);
}

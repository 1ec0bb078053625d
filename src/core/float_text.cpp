/*
 * Turns a double into decimal text by splitting it into a sign, its shortest round-trip digits and
 * the position of the decimal point, then laying these out again. Both public functions deal with
 * NaN, infinities and zeros first, so the digit code gets only finite, positive magnitudes.
 */
#include "float_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace gapwright {
namespace {

// Significant digits and decimal exponent of the shortest round-trip form:
// value = 0.d1d2d3... x 10^(point), with digits "d1d2d3...".
struct Digits {
  std::string digits;
  int point = 0;
};

Digits shortest_digits(double magnitude) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  auto e = text.find('e');
  std::string mantissa(text.substr(0, e));
  int exponent = 0;
  // from_chars rejects a leading plus but accepts a minus, so only the plus is stepped over.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  Digits d;
  for (char ch : mantissa)
    if (ch != '.') d.digits.push_back(ch);
  // Scientific form has one digit before the point and Digits has none, hence the one: 150 prints
  // as 1.5e+02 and becomes digits "15" with point 3.
  d.point = exponent + 1;
  return d;
}

std::string special_text(double value) {
  if (std::isnan(value)) return "NaN";
  return std::signbit(value) ? "-inf" : "inf";
}

std::string fixed_text(const Digits& d) {
  const int n = static_cast<int>(d.digits.size());
  std::string out;
  // The point lies before the first digit: 0.05 has digits "5" and point -1, so one zero goes
  // between "0." and the 5.
  if (d.point <= 0) {
    out = "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out = d.digits;
    out.append(static_cast<std::size_t>(d.point - n), '0');
  } else {
    out = d.digits.substr(0, static_cast<std::size_t>(d.point));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(d.point));
  }
  return out;
}

}  // namespace

std::string plain_float_text(double value) {
  if (!std::isfinite(value)) return special_text(value);
  std::string sign = std::signbit(value) ? "-" : "";
  if (value == 0.0) return sign + "0";
  return sign + fixed_text(shortest_digits(std::fabs(value)));
}

std::string debug_float_text(double value) {
  if (!std::isfinite(value)) return special_text(value);
  std::string sign = std::signbit(value) ? "-" : "";
  // Without this return, zero would pass the test for magnitudes below 1e-4 and come out as 0e0.
  if (value == 0.0) return sign + "0.0";
  const double magnitude = std::fabs(value);
  Digits d = shortest_digits(magnitude);
  if (magnitude >= 1e16 || magnitude < 1e-4) {
    std::string out = sign;
    out += d.digits.front();
    if (d.digits.size() > 1) {
      out += '.';
      out.append(d.digits, 1);
    }
    out += 'e';
    out += std::to_string(d.point - 1);
    return out;
  }
  std::string out = fixed_text(d);
  if (out.find('.') == std::string::npos) out += ".0";
  return sign + out;
}

}  // namespace gapwright

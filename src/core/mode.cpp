/*
 * Turns a mode text and its optional parameters into a Mode value, and a Mode back into text. The
 * text is lowered, compared with the five names, and the matching alternative is filled from the
 * parameters or their defaults. Only after a match are unused parameters reported, so an unknown
 * text gives an error and no warnings. The two text functions visit the variant with one lambda
 * per alternative, so a new mode does not compile until both handle it.
 */
#include "mode.hpp"

#include "float_text.hpp"

namespace gapwright {
namespace {

// Lower-case as far as it can matter for matching the ASCII mode names: of all
// characters whose full lower-case mapping is pure ASCII, only the ASCII
// capitals and KELVIN SIGN (U+212A, lower-cased to "k") exist. Every other
// character stays as it is and so can never complete a match.
std::string lower_for_matching(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char ch = static_cast<unsigned char>(text[i]);
    if (ch >= 'A' && ch <= 'Z') {
      out.push_back(static_cast<char>(ch - 'A' + 'a'));
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
      // The sign takes three bytes in UTF-8 and becomes one: two are skipped here and the third by
      // the loop's own step. "BLOC" followed by it thus matches "block". Near the end of the text
      // substr returns fewer bytes, which compare unequal.
      out.push_back('k');
      i += 2;
    } else {
      out.push_back(static_cast<char>(ch));
    }
  }
  return out;
}

}  // namespace

std::expected<Mode, mode::Error> make_mode(std::string_view text, const ModeParams& params,
                                           const Warn& warn) {
  const std::string lowered = lower_for_matching(text);
  Mode result;
  if (lowered == "gm") {
    // Each parameter falls back on its own, so a mean alone keeps the variance at 0. No range is
    // checked here.
    result = mode::GM{params.mean.value_or(0.5), params.variance.value_or(0.0)};
  } else if (lowered == "max") {
    result = mode::MAX{};
  } else if (lowered == "min") {
    result = mode::MIN{};
  } else if (lowered == "block") {
    mode::BLOCK block;
    if (params.block_size) {
      // The pair is width first, then height; without it both keep the 0.5 of the struct.
      block.max_width = params.block_size->first;
      block.max_height = params.block_size->second;
    }
    result = block;
  } else if (lowered == "blob") {
    result = mode::BLOB{params.n_blobs.value_or(3)};
  } else {
    // Carries the text as it was given, not the lowered one.
    return std::unexpected(mode::Error{std::string(text)});
  }
  // The checks are independent: "max" with both a block size and a blob count warns twice. An
  // empty callback skips them.
  if (warn) {
    if (!std::holds_alternative<mode::GM>(result) && (params.mean || params.variance))
      warn(UnusedParameter{ModeParameter::MeanVariance});
    if (!std::holds_alternative<mode::BLOCK>(result) && params.block_size)
      warn(UnusedParameter{ModeParameter::BlockSize});
    if (!std::holds_alternative<mode::BLOB>(result) && params.n_blobs)
      warn(UnusedParameter{ModeParameter::BlobCount});
  }
  return result;
}

std::string_view mode_name(const Mode& mode) {
  return std::visit(overloaded{
                        [](const mode::GM&) { return std::string_view("GM"); },
                        [](const mode::MAX&) { return std::string_view("MAX"); },
                        [](const mode::MIN&) { return std::string_view("MIN"); },
                        [](const mode::BLOCK&) { return std::string_view("BLOCK"); },
                        [](const mode::BLOB&) { return std::string_view("BLOB"); },
                    },
                    mode);
}

std::string debug_text(const Mode& mode) {
  return std::visit(overloaded{
                        [](const mode::GM& m) {
                          return "GM { mean: " + debug_float_text(m.mean) +
                                 ", var: " + debug_float_text(m.var) + " }";
                        },
                        [](const mode::MAX&) { return std::string("MAX"); },
                        [](const mode::MIN&) { return std::string("MIN"); },
                        [](const mode::BLOCK& m) {
                          return "BLOCK { max_width: " + debug_float_text(m.max_width) +
                                 ", max_height: " + debug_float_text(m.max_height) + " }";
                        },
                        [](const mode::BLOB& m) { return "BLOB(" + std::to_string(m.count) + ")"; },
                    },
                    mode);
}

}  // namespace gapwright

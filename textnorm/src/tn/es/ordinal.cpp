/*
 * Reads digits with a Spanish ordinal ending, such as "3er" or "5.a". The ending fixes the gender
 * and the digits before it pick the word, so "5.a" becomes "quinta". Numbers above 20 are read as
 * plain cardinals, and zero or any non-digit before the ending declines the token.
 */
#include "textnorm/src/tn/es/common.h"
#include "textnorm/src/tn/es/mod.h"

namespace textnorm::tn::es {

using namespace detail;

namespace {

struct ordinal_ending {
  std::string_view text;
  bool needs_three_bytes, feminine;
};

// Tested on the raw bytes in this order; the first that matches decides.
constexpr ordinal_ending ordinal_endings[] = {
    {".a", false, true}, {".as", true, true}, {".o", true, false}, {".os", true, false}, {".er", true, false},
    {"er", false, false}, {"os", false, false}, {"as", false, true}, {"a", false, true}, {"o", false, false},
};

}  // namespace

std::optional<std::string> tn_es_ordinal(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (t.size() < 2) return std::nullopt;
  const ordinal_ending* found = nullptr;
  for (const auto& e : ordinal_endings) {
    if (e.needs_three_bytes && t.size() < 3) continue;
    if (ends_with(t, e.text)) {
      found = &e;
      break;
    }
  }
  if (found == nullptr) return std::nullopt;
  const std::string_view rest = t.substr(0, t.size() - found->text.size());
  if (!non_empty_digits(rest)) return std::nullopt;
  const auto n = parse_i64(rest);
  if (!n || *n < 1) return std::nullopt;
  if (*n <= 20) {
    // The ordinal tables start at 1, so 20 uses index 19, their last.
    const auto i = static_cast<std::size_t>(*n - 1);
    return found->feminine ? words().feminine[i] : words().masculine[i];
  }
  return es_number_to_words(*n);
}

}  // namespace textnorm::tn::es

/*
 * Reads a street address that starts with a house number, such as "12 Main St, Salem, OR 97301".
 * One pass over the tokens takes the number, an optional direction, the street name and a street
 * type, then whatever follows a comma. Each step adds to a list of spoken items, and a token that
 * breaks the pattern before the comma ends the attempt with no result.
 */
#include "textnorm/src/tn/en/common.h"
#include "textnorm/src/tn/en/mod.h"

#include <vector>

namespace textnorm::tn::en {

using namespace detail;

namespace {

// House numbers borrow the year reading, but where that says "oh" for a zero an address says
// "zero".
std::string house_number(std::uint32_t v) {
  const std::string year = en_year_to_words(v);
  std::vector<std::string> words;
  for (const auto w : itn::split_white_space(year)) words.emplace_back(w == "oh" ? "zero" : w);
  return itn::join_words(words, " ");
}

}  // namespace

std::optional<std::string> tn_en_address(std::string_view token) {
  static const word_map street_types = make_map(tables::street_types);
  static const word_map directions = make_map(tables::directions);
  static const word_map states = make_map(tables::states);
  const std::string_view t = trim_white_space(token);
  if (t.empty() || !is_alnum(t.front())) return std::nullopt;
  // Commas become tokens of their own, so "St, Salem" splits into "St", "," and "Salem". The
  // tokens are views into spaced, which must stay alive and unchanged below.
  const std::string spaced = itn::replace_all(t, ",", " , ");
  const auto tokens = itn::split_white_space(spaced);
  if (tokens.size() < 2) return std::nullopt;
  if (!non_empty_digits(tokens[0])) return std::nullopt;
  const auto number = parse_u32(tokens[0]);
  if (!number) return std::nullopt;
  std::vector<std::string> items{house_number(*number)};
  std::size_t s = 1;
  if (const auto d = lookup(directions, tokens[1])) {
    items.emplace_back(*d);
    s = 2;
  }
  std::size_t i = s;
  bool typed = false;
  for (; i < tokens.size(); ++i) {
    const std::string_view tok = tokens[i];
    if (tok == ",") return std::nullopt;
    // The type is tried before the name rules, so the first word found in street_types ends the
    // name. The lookup is by lower case, while directions and states must match as written.
    if (const auto type = lookup(street_types, ascii_lower(tok))) {
      items.emplace_back(*type);
      typed = true;
      ++i;
      break;
    }
    // At most four name words may precede the type: with s at 1, the token at index 5 must be the
    // type itself or the address is refused.
    if (i - s == 4) return std::nullopt;
    if (auto ordinal = tn_en_ordinal(tok)) {
      items.push_back(std::move(*ordinal));
      continue;
    }
    bool plain = is_upper(tok.front());
    for (const char c : tok) plain = plain && is_alnum(c);
    if (!plain) return std::nullopt;
    items.emplace_back(tok);
  }
  if (!typed) return std::nullopt;
  // An address may end at its street type; if more follows, it has to begin with a comma.
  if (i < tokens.size()) {
    if (tokens[i] != ",") return std::nullopt;

    const auto state_or_zip = [&](std::string_view tok) -> std::optional<std::string> {
      if (const auto state = lookup(states, tok)) return std::string(*state);
      if (tok.size() == 5 && all_digits(tok)) return en_digits_to_words(tok);
      return std::nullopt;
    };
    for (; i < tokens.size(); ++i) {
      const std::string_view tok = tokens[i];
      if (auto read = state_or_zip(tok)) {
        items.push_back(std::move(*read));
        continue;
      }
      // A sentence's closing mark after the last state code or ZIP code:
      // the code is read and the mark kept ("OR 97301." at a sentence end).
      const char end = tok.back();
      if (i + 1 == tokens.size() && tok.size() > 1 &&
          (end == '.' || end == '!' || end == '?' || end == ';' || end == ':')) {
        if (auto read = state_or_zip(tok.substr(0, tok.size() - 1))) {
          items.push_back(std::move(*read) + std::string(1, end));
          continue;
        }
      }
      items.emplace_back(tok);
    }
  }
  std::string out;
  for (const auto& item : items) {
    // A comma joins the item before it without a space, which undoes the spacing added for the
    // split.
    if (!out.empty() && item != ",") out += ' ';
    out += item;
  }
  return out;
}

}  // namespace textnorm::tn::en

#include <algorithm>

#include "textnorm/src/tn/digit_tables.h"
#include "textnorm/src/tn/ja/common.h"
#include "textnorm/src/tn/ja/mod.h"

namespace textnorm::tn::ja {

using namespace detail;

namespace {

// A part whose first or last piece says nothing (a final period, a half of
// only dropped characters) would leave an empty word: decline it.
std::optional<std::string> spoken_whole(std::string_view text) {
  std::string out = ja_address_words(text);
  if (out.empty() || out.front() == ' ' || out.back() == ' ') return std::nullopt;
  return out;
}

}  // namespace

std::string ja_address_piece_words(std::string_view piece) {
  std::vector<std::string_view> words;
  for (const char c : piece) {
    if (is_digit(c)) {
      words.push_back(tn::tables::ja_digits[static_cast<std::size_t>(c - '0')]);
      continue;
    }
    if (is_alpha(c)) {
      static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz";
      words.push_back(letters.substr(static_cast<std::size_t>((c | 0x20) - 'a'), 1));
      continue;
    }
    for (const auto& s : tables::address_symbols) {
      if (s.symbol == c) words.push_back(s.words.spoken);
    }
  }
  return itn::join_words(words, " ");
}

std::string ja_address_words(std::string_view text) {
  std::vector<std::string> pieces;
  for (const auto piece : split_at(text, '.')) pieces.push_back(ja_address_piece_words(piece));
  return itn::join_words(pieces, " dotto ");
}

std::optional<std::string> tn_ja_electronic(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  // Only printable ASCII spells an address: a token that runs on into
  // other text ("...到wang@example.com。") is declined whole, so that text
  // is kept as written, never dropped.
  if (!std::all_of(t.begin(), t.end(), [](char c) { return c > 0x20 && c < 0x7f; })) return std::nullopt;
  // The scheme tested on the first bytes only: most spans are no address.
  const std::string head = ascii_lower(t.substr(0, std::min<std::size_t>(t.size(), 8)));
  if (!contains(t, '@') && !starts_with(head, "www.") && !starts_with(head, "http://") &&
      !starts_with(head, "https://")) {
    return std::nullopt;
  }
  // An address holds no white space: a span of several words is no address.
  if (t.empty() || has_white_space(t)) return std::nullopt;
  if (const auto at = t.find('@'); at != std::string_view::npos) {
    const auto user = spoken_whole(t.substr(0, at)), domain = spoken_whole(t.substr(at + 1));
    if (!user || !domain) return std::nullopt;
    return *user + " atto " + *domain;
  }
  const std::string_view lower = head;
  std::string out;
  std::string_view rest = t;
  if (lower.size() >= 8 && starts_with(lower, "https://")) {
    out = "h t t p s koron surasshu surasshu";
    rest = t.substr(8);
  } else if (lower.size() >= 7 && starts_with(lower, "http://")) {
    out = "h t t p koron surasshu surasshu";
    rest = t.substr(7);
  } else if (lower.size() < 4 || !starts_with(lower, "www.")) {
    return std::nullopt;
  }
  if (rest.empty()) return out;
  const auto spoken = spoken_whole(rest);
  if (!spoken) return std::nullopt;
  return out.empty() ? *spoken : out + " " + *spoken;
}

}  // namespace textnorm::tn::ja

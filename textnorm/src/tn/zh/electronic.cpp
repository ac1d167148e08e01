#include <algorithm>

#include "textnorm/src/tn/digit_tables.h"
#include "textnorm/src/tn/zh/common.h"
#include "textnorm/src/tn/zh/mod.h"

namespace textnorm::tn::zh {

using namespace detail;

std::string zh_spell_electronic_piece(std::string_view piece) {
  std::vector<std::string_view> words;
  for (const char c : piece) {
    if (is_digit(c)) {
      words.push_back(tn::tables::zh_digits[static_cast<std::size_t>(c - '0')]);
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

std::string zh_spell_electronic(std::string_view text) {
  std::vector<std::string> pieces;
  for (const auto piece : split_at(text, '.')) pieces.push_back(zh_spell_electronic_piece(piece));
  return itn::join_words(pieces, " dian ");
}

namespace {

// A part whose first or last piece says nothing (a final period, a half of
// only dropped characters) would be read as an empty word: decline it.
std::optional<std::string> spelled_whole(std::string_view text) {
  std::string out = zh_spell_electronic(text);
  if (out.empty() || out.front() == ' ' || out.back() == ' ') return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> tn_zh_electronic(std::string_view token) {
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
  if (contains(t, '@')) {
    const auto halves = split_at(t, '@');
    if (halves.size() != 2 || halves[0].empty() || halves[1].empty()) return std::nullopt;
    const auto user = spelled_whole(halves[0]), domain = spelled_whole(halves[1]);
    if (!user || !domain) return std::nullopt;
    return *user + " at " + *domain;
  }
  const std::string_view lower = head;
  if (lower.size() < 4) return std::nullopt;
  std::string out;
  std::string_view rest = t;
  if (starts_with(lower, "https://")) {
    out = "h t t p s mao hao xie gang xie gang";
    rest = t.substr(8);
  } else if (starts_with(lower, "http://")) {
    out = "h t t p mao hao xie gang xie gang";
    rest = t.substr(7);
  } else if (!starts_with(lower, "www.")) {
    return std::nullopt;
  }
  if (rest.empty()) return out;
  const auto spelled = spelled_whole(rest);
  if (!spelled) return std::nullopt;
  if (!out.empty()) out.push_back(' ');
  return out + *spelled;
}

}  // namespace textnorm::tn::zh

// Small text helpers the Mandarin front end's readers share: maps keyed by
// text that take views for lookups, and the NFC form of a key without a
// copy when it already is one.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace dezerezizi::mandarin {

// Not noexcept on purpose: libstdc++ then keeps each node's hash, so a
// lookup that misses walks its bucket without hashing every key it meets.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// The entry of `map` for the text under canonical equivalence (the keys are
// NFC), or null.
template <class Map>
auto findCanonical(const Map& map, std::string_view text) -> decltype(&map.begin()->second);

// The characters (extended grapheme clusters) of the text, as views into
// it; text of printable ASCII, bopomofo and CJK ideographs is cut scalar by
// scalar without cluster rules.
std::vector<std::string_view> characters(std::string_view text);
// The number of characters of the text.
std::size_t characterCount(std::string_view text);

// True when the text is certainly in NFC. ASCII, bopomofo and CJK
// ideographs (the lexicons' usual text) answer without asking ICU.
bool isCertainlyNfc(std::string_view text) noexcept;
// The text in NFC, as a key.
std::string canonicalKey(std::string_view text);

// White_Space, with ASCII and CJK ideographs answered at once.
bool isWhiteSpace(char32_t scalar) noexcept;

}  // namespace dezerezizi::mandarin

#include "Dezerezizi/TtsFrontEnd/NfcKey.h"

namespace dezerezizi::mandarin {

template <class Map>
auto findCanonical(const Map& map, std::string_view text) -> decltype(&map.begin()->second) {
  const auto found = isCertainlyNfc(text) ? map.find(text) : map.find(nfcKey(text));
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace dezerezizi::mandarin

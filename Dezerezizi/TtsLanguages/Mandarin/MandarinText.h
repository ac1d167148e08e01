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

namespace dezerezizi::mandarin {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// The entry of `map` for the text under canonical equivalence (the keys are
// NFC), or null.
template <class Map>
auto findCanonical(const Map& map, std::string_view text) -> decltype(&map.begin()->second);

// The number of user-perceived characters of the text.
std::size_t characterCount(std::string_view text);

}  // namespace dezerezizi::mandarin

#include "Dezerezizi/TtsFrontEnd/NfcKey.h"

namespace dezerezizi::mandarin {

template <class Map>
auto findCanonical(const Map& map, std::string_view text) -> decltype(&map.begin()->second) {
  const auto found = isQuickNfc(text) ? map.find(text) : map.find(nfcKey(text));
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace dezerezizi::mandarin

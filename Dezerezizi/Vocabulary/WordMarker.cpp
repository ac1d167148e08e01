/*
 * Testing for a marker and removing it both rest on markerLength, so they can't disagree.
 */
#include "Dezerezizi/Vocabulary/WordMarker.h"

namespace dezerezizi {

namespace {

constexpr std::string_view wordMarker = "\u2581";

// Counts bytes, three for U+2581, and one marker at most: two leading spaces leave one.
std::size_t markerLength(std::string_view token) {
  if (token.starts_with(wordMarker)) return wordMarker.size();
  if (token.starts_with(' ')) return 1;
  return 0;
}

}  // namespace

bool isWordStartPiece(std::string_view token) { return markerLength(token) > 0; }

std::string strippingWordStartMarker(std::string_view token) { return std::string(token.substr(markerLength(token))); }

}  // namespace dezerezizi

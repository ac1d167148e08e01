/*
 * Runs one table of tokens through both marker functions: a leading U+2581 or space marks a word
 * start, and stripping takes at most one marker off the front.
 */
#include <gtest/gtest.h>

#include "Dezerezizi/Vocabulary/WordMarker.h"

namespace {

using dezerezizi::isWordStartPiece;
using dezerezizi::strippingWordStartMarker;

TEST(WordMarker, MarkerOrSpaceStartsAWordAndIsStrippedOnce) {
  struct Case {
    const char* token;
    bool starts;
    const char* stripped;
  };
  // U+2582 shares its first two UTF-8 bytes with the marker, so a shorter prefix comparison fails
  // here.
  const Case cases[] = {
      {"\u2581hello", true, "hello"}, {" hello", true, "hello"},     {"lo", false, "lo"},
      {"", false, ""},                {"\u2581", true, ""},          {"\u2581\u2581a", true, "\u2581a"},
      {"  a", true, " a"},            {"a\u2581", false, "a\u2581"}, {"\u2582x", false, "\u2582x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isWordStartPiece(c.token), c.starts) << c.token;
    EXPECT_EQ(strippingWordStartMarker(c.token), c.stripped) << c.token;
  }
}

}  // namespace

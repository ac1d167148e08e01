#include <gtest/gtest.h>

#include <string>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinText.h"

namespace dezerezizi {
namespace {

// The short paths for CJK and ASCII text give what the cluster rules and
// NFC give.
TEST(MandarinTextTest, ShortPathsAgreeWithClusterRulesAndNfc) {
  struct Case {
    const char* text;
    std::size_t characters;
    bool nfc;
  };
  const Case cases[] = {
      {"", 0, true},
      {"银行家", 3, true},
      {"ㄋㄧ3 ab", 6, true},
      {"e\u0301", 1, false},
      {"\u00E9x", 2, true},
      {"中\u0301", 1, false},                                 // a mark joins the ideograph
      {"\U0001F1E8\U0001F1F3\U0001F1FA\U0001F1F8", 2, true},  // two flags
      {"\uF900", 1, false},                                   // a compatibility ideograph changes under NFC
      {"\u304B\u3099", 1, false},                             // kana and its combining voiced mark
      {"\r\n", 1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mandarin::characterCount(c.text), c.characters) << c.text;
    EXPECT_EQ(mandarin::characters(c.text).size(), c.characters) << c.text;
    EXPECT_EQ(mandarin::isCertainlyNfc(c.text), c.nfc) << c.text;
  }
  EXPECT_EQ(mandarin::canonicalKey("e\u0301"), "\u00E9");
  EXPECT_TRUE(mandarin::isWhiteSpace(U'\u3000'));
  EXPECT_TRUE(mandarin::isWhiteSpace(U'\v'));
  EXPECT_FALSE(mandarin::isWhiteSpace(U'\x1F'));
  EXPECT_FALSE(mandarin::isWhiteSpace(U'中'));
}

}  // namespace
}  // namespace dezerezizi

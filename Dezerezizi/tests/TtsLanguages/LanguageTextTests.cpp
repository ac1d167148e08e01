/*
 * Runs one list of strings through the lowering, splitting and composing of languagetext and
 * requires the answers that platform::unicode and ttstext give.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "Dezerezizi/TtsLanguages/LanguageText.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {
namespace {

// The short paths answer as ICU does.
TEST(LanguageText, ShortPathsAgreeWithIcu) {
  const std::vector<std::string> texts = {"",       "ÉTÉ À Paris",      "Ça ÿ ß µ ×÷ Þ", "ĲSSEL Ǆ İ", "e\u0301t\u00e9",
                                          "a\r\nb", "soft\u00adhyphen", "ΣΟΦΊΑ",         "tab\there", "\xff\xfe"};
  for (const auto& text : texts) {
    EXPECT_EQ(languagetext::lowered(text), platform::unicode::toLower(text)) << text;
    EXPECT_EQ(languagetext::characters(text), ttstext::characters(text)) << text;
    EXPECT_EQ(languagetext::composed(text), ttstext::canonical(text)) << text;
    // The check runs one way: false must mean that upper-casing changes the text, while true
    // promises nothing and may be a false alarm.
    if (!languagetext::mayEqualUpperCase(text)) {
      EXPECT_NE(platform::unicode::toUpper(text), text) << text;
    }
  }
}

}  // namespace
}  // namespace dezerezizi

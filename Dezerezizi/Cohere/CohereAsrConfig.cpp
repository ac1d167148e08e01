/*
 * Ties each language to its two-letter code, English name and decoder token through one constant
 * table, and builds the decoder prompt from it. The lookups by language index the table with the
 * enumerator's numeric value; the reverse lookup from a code scans the languages in order. There
 * is no mutable state, so calls may come in any order.
 */
#include "Dezerezizi/Cohere/CohereAsrConfig.h"

#include <cstddef>

namespace dezerezizi::CohereAsrConfig {

namespace {

struct LanguageRow {
  std::string_view code;
  std::string_view name;
  int token;
};

// Rows stand in the order of the Language enumerators: row 3 is Spanish because Language::spanish
// has the value 3. Changing one order without the other would silently pair languages with the
// wrong codes and tokens.
constexpr std::array<LanguageRow, 14> rows = {{{"en", "English", 62},
                                               {"fr", "French", 69},
                                               {"de", "German", 76},
                                               {"es", "Spanish", 169},
                                               {"it", "Italian", 97},
                                               {"pt", "Portuguese", 149},
                                               {"nl", "Dutch", 60},
                                               {"pl", "Polish", 148},
                                               {"el", "Greek", 77},
                                               {"ar", "Arabic", 28},
                                               {"ja", "Japanese", 98},
                                               {"zh", "Chinese", 50},
                                               {"vi", "Vietnamese", 194},
                                               {"ko", "Korean", 110}}};

// The index is not checked, so the value must be one of the fourteen enumerators.
const LanguageRow& row(Language language) noexcept { return rows[static_cast<std::size_t>(language)]; }

}  // namespace

std::optional<Language> languageFromRawValue(std::string_view rawValue) noexcept {
  for (Language language : allLanguages) {
    if (row(language).code == rawValue) return language;
  }
  return std::nullopt;
}

std::string_view rawValue(Language language) noexcept { return row(language).code; }
std::string_view displayName(Language language) noexcept { return row(language).name; }
int languageTokenId(Language language) noexcept { return row(language).token; }

// The language token fills two neighbouring slots, so French puts 69 in both.
std::array<int, 10> promptTokens(Language language) noexcept {
  using namespace SpecialTokens;
  const int l = languageTokenId(language);
  return {promptStart, emotionUndefined, startOfContext, punctuation, l, l, noInverseNormalisation, noTimestamps,
          noDiarization, startOfTranscript};
}

bool isUnspacedScript(Language language) noexcept {
  return language == Language::japanese || language == Language::chinese;
}

}  // namespace dezerezizi::CohereAsrConfig

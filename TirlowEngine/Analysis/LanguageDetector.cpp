/*
 * Decides which language a text is in by asking the platform recogniser, then passes on its single
 * best guess if that guess reaches the probability bar and is in the supported list. The
 * one-argument detect builds a real recogniser through a factory; the other takes the factory from
 * its caller, so the same checks run with a substitute.
 */
#include "TirlowEngine/Analysis/LanguageDetector.h"

#include <algorithm>
#include <vector>

#include <unicode/uchar.h>

#include "platform/foundation/Logging/Log.h"
#include "platform/foundation/Text/Unicode.h"

namespace tirlow::LanguageDetector {

namespace {

const std::vector<std::string>& constraints() {
  static const std::vector<std::string> codes(supported.begin(), supported.end());
  return codes;
}

}  // namespace

// Looks at the first code point of each grapheme cluster, so combining marks never split or start
// a word. In "12 ab c3" the token 12 has no letter, which leaves 2 words.
int countWords(std::string_view text) {
  int words = 0;
  bool inToken = false;
  bool hasLetter = false;
  const auto endToken = [&] {
    if (inToken && hasLetter) ++words;
    inToken = false;
    hasLetter = false;
  };
  for (const auto& cluster : platform::unicode::graphemeClusters(text)) {
    std::size_t at = 0;
    const auto c = static_cast<UChar32>(platform::unicode::decodeNext(cluster, at));
    if (u_isUWhiteSpace(c)) {
      endToken();
      // Stops at the white space after the third word, so a long transcript is not walked to its
      // end.
      if (words >= 3) return 3;
      continue;
    }
    inToken = true;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) hasLetter = true;
  }
  endToken();
  return std::min(words, 3);
}

std::optional<std::string> detect(std::string_view text, const RecognizerFactory& makeRecognizer) {
  if (countWords(text) < 3) return std::nullopt;
  auto recognizer = makeRecognizer();
  recognizer->setLanguageConstraints(constraints());
  recognizer->processString(text);
  const auto hypotheses = recognizer->languageHypotheses(1);
  // Without a language the steps that need one are skipped, so the log
  // warns why (the log has no warning type: warnings are error entries).
  const platform::log::Logger log("com.tirlow.engine", "LanguageDetector");
  if (hypotheses.empty()) {
    log.error("No supported language recognised in a text of {} bytes", text.size());
    return std::nullopt;
  }
  const auto& best = hypotheses.front();
  // The negated comparison also turns away a NaN probability.
  if (!(best.probability >= 0.5) ||
      std::find(supported.begin(), supported.end(), best.language) == supported.end()) {
    log.error("No supported language recognised: the best guess is {} at {}", platform::log::pub(best.language),
               best.probability);
    return std::nullopt;
  }
  return best.language;
}

std::optional<std::string> detect(std::string_view text) {
  return detect(text, [] { return std::make_unique<platform::LanguageRecognizer>(); });
}

}  // namespace tirlow::LanguageDetector

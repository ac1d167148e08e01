#include "platform/foundation/Language/LanguageRecognizer.h"

#include <algorithm>

#include <cld2/public/compact_lang_det.h>

#include "platform/foundation/Text/Unicode.h"

namespace CLD2 {
// Declared in CLD2's internal lang_script.h, exported by the library.
const char* LanguageCode(Language lang);
}  // namespace CLD2

namespace platform {

void LanguageRecognizer::setLanguageConstraints(std::vector<std::string> languages) { constraints_ = std::move(languages); }

void LanguageRecognizer::processString(std::string_view text) {
  // CLD2 reads past the end of invalid UTF-8, so the text is made valid here.
  std::size_t at = 0;
  while (at < text.size()) unicode::appendUtf8(text_, unicode::decodeNext(text, at));
}

void LanguageRecognizer::reset() { text_.clear(); }

std::vector<LanguageRecognizer::Hypothesis> LanguageRecognizer::languageHypotheses(int maximum) const {
  std::vector<Hypothesis> hypotheses;
  if (maximum < 1 || text_.empty()) return hypotheses;
  CLD2::Language languages[3];
  int percents[3] = {0, 0, 0};
  int textBytes = 0;
  bool reliable = false;
  CLD2::ExtDetectLanguageSummary(text_.data(), static_cast<int>(std::min<std::size_t>(text_.size(), 1 << 30)), true,
                                 languages, percents, &textBytes, &reliable);
  for (int i = 0; i < 3; ++i) {
    if (languages[i] == CLD2::UNKNOWN_LANGUAGE || percents[i] <= 0) continue;
    const char* code = CLD2::LanguageCode(languages[i]);
    if (code == nullptr) continue;
    const std::string language(code);
    if (!constraints_.empty() && std::find(constraints_.begin(), constraints_.end(), language) == constraints_.end()) {
      continue;
    }
    hypotheses.push_back({language, percents[i] / 100.0});
  }
  std::stable_sort(hypotheses.begin(), hypotheses.end(),
                   [](const Hypothesis& a, const Hypothesis& b) { return a.probability > b.probability; });
  if (hypotheses.size() > static_cast<std::size_t>(maximum)) hypotheses.resize(static_cast<std::size_t>(maximum));
  return hypotheses;
}

}  // namespace platform

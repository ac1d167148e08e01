#include "platform/foundation/Language/LanguageRecognizer.h"

#include <algorithm>

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include "platform/foundation/Text/Unicode.h"

namespace CLD2 {
// Declared in CLD2's internal lang_script.h, exported by the library.
const char* LanguageCode(Language lang);
Language GetLanguageFromName(const char* src);
}  // namespace CLD2

namespace platform {

namespace {

struct Share {
  std::string language;
  int percent = 0;
};

// CLD2's three likeliest languages for the text, likeliest first, with
// their percent of it; `hint` (or none) is CLD2's language hint. The
// language hint, unlike a content-language list, decides between close
// languages (Danish over Norwegian) and CLD2 drops a list of more than
// four, so the allowed languages are hinted one at a time.
std::vector<Share> summary(const std::string& text, CLD2::Language hint) {
  const CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, hint};
  CLD2::Language languages[3];
  int percents[3] = {0, 0, 0};
  double scores[3] = {0, 0, 0};
  int textBytes = 0;
  bool reliable = false;
  CLD2::ExtDetectLanguageSummary(text.data(), static_cast<int>(std::min<std::size_t>(text.size(), 1 << 30)), true,
                                 &hints, 0, languages, percents, scores, nullptr, &textBytes, &reliable);
  std::vector<Share> shares;
  for (int i = 0; i < 3; ++i) {
    if (languages[i] == CLD2::UNKNOWN_LANGUAGE || percents[i] <= 0) continue;
    const char* code = CLD2::LanguageCode(languages[i]);
    if (code != nullptr) shares.push_back({code, percents[i]});
  }
  return shares;
}

bool allows(const std::vector<std::string>& constraints, const std::string& language) {
  return constraints.empty() || std::find(constraints.begin(), constraints.end(), language) != constraints.end();
}

// The allowed languages of the shares: languages outside the constraints
// leave the text, while what CLD2 could not place still counts against
// every allowed one.
std::vector<LanguageRecognizer::Hypothesis> allowedHypotheses(const std::vector<Share>& shares,
                                                              const std::vector<std::string>& constraints) {
  int excluded = 0;
  for (const Share& share : shares) {
    if (!allows(constraints, share.language)) excluded += share.percent;
  }
  std::vector<LanguageRecognizer::Hypothesis> out;
  if (excluded >= 100) return out;
  for (const Share& share : shares) {
    if (allows(constraints, share.language)) {
      out.push_back({share.language, share.percent / static_cast<double>(100 - excluded)});
    }
  }
  return out;
}

}  // namespace

void LanguageRecognizer::setLanguageConstraints(std::vector<std::string> languages) { constraints_ = std::move(languages); }

void LanguageRecognizer::processString(std::string_view text) {
  // CLD2 reads past the end of invalid UTF-8, so the text is made valid here.
  std::size_t at = 0;
  while (at < text.size()) unicode::appendUtf8(text_, unicode::decodeNext(text, at));
}

void LanguageRecognizer::reset() { text_.clear(); }

std::vector<LanguageRecognizer::Hypothesis> LanguageRecognizer::languageHypotheses(int maximum) const {
  if (maximum < 1 || text_.empty()) return {};
  const auto free = summary(text_, CLD2::UNKNOWN_LANGUAGE);
  std::vector<Hypothesis> ranked;
  if (constraints_.empty() || (!free.empty() && allows(constraints_, free.front().language))) {
    ranked = allowedHypotheses(free, constraints_);
  } else {
    // CLD2's top guess lies outside the list (Norwegian for Danish): the
    // text is read again with each allowed language as the hint, and the
    // reading in which the hinted language takes the largest share of the
    // text answers (the earlier language of the list on a tie).
    int best = 0;
    for (const std::string& language : constraints_) {
      const CLD2::Language hint = CLD2::GetLanguageFromName(language.c_str());
      if (hint == CLD2::UNKNOWN_LANGUAGE) continue;
      const auto shares = summary(text_, hint);
      for (const Share& share : shares) {
        if (share.language == language && share.percent > best) {
          best = share.percent;
          ranked = allowedHypotheses(shares, constraints_);
        }
      }
    }
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Hypothesis& a, const Hypothesis& b) { return a.probability > b.probability; });
  if (ranked.size() > static_cast<std::size_t>(maximum)) ranked.resize(static_cast<std::size_t>(maximum));
  return ranked;
}

}  // namespace platform

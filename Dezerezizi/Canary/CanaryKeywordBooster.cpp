#include "Dezerezizi/Canary/CanaryKeywordBooster.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "Dezerezizi/Foundation/StringUtils.h"
#include "Dezerezizi/Vocabulary/CtcModels.h"
#include "Dezerezizi/Vocabulary/VocabularyRescorer.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

constexpr std::int64_t blankId110m = 1024;

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t space = std::min(text.find(' ', at), text.size());
    if (space > at) out.emplace_back(text.substr(at, space - at));
    at = space + 1;
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::size_t from, std::size_t count) {
  std::string out;
  for (std::size_t i = from; i < from + count; ++i) {
    if (i > from) out += ' ';
    out += parts[i];
  }
  return out;
}

std::size_t wordCount(std::string_view text) { return words(text).size(); }

const std::uint64_t& spaceKey() {
  static const std::uint64_t key = VocabularyRescorer::ComparableText::of(" ").characters.at(0);
  return key;
}

// The text without its Unicode punctuation characters.
std::string withoutPunctuation(std::string_view lower) {
  std::string out;
  out.reserve(lower.size());
  for (std::size_t at = 0; at < lower.size();) {
    const std::size_t from = at;
    const char32_t scalar = platform::unicode::decodeNext(lower, at);
    if (!platform::unicode::isPunctuation(scalar)) out.append(lower, from, at - from);
  }
  return out;
}

// What the run scoring needs of one word, made once per word. Lower-casing
// and punctuation do not look past the space between two words, so a run
// is its words' forms joined; only characters that cling to a neighbouring
// space (a word that begins with a combining mark) need the run itself.
struct WordForm {
  std::string lower;
  std::string normalised;
  std::vector<std::uint64_t> characters;
  bool joinsCleanly = true;

  static WordForm of(const std::string& word) {
    WordForm form;
    form.lower = platform::unicode::toLower(word);
    form.normalised = withoutPunctuation(form.lower);
    // Cut once between spaces: where both spaces stay characters of their
    // own, the word's characters are what lies between them.
    const auto spaced = StringUtils::characterKeys(" " + form.normalised + " ");
    form.joinsCleanly = spaced.size() >= 2 && spaced.front() == spaceKey() && spaced.back() == spaceKey();
    form.characters = form.joinsCleanly ? std::vector<std::uint64_t>(spaced.begin() + 1, spaced.end() - 1)
                                        : StringUtils::characterKeys(form.normalised);
    return form;
  }
};

std::string lowerJoined(const std::vector<WordForm>& forms) {
  std::string out;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    if (i > 0) out += ' ';
    out += forms[i].lower;
  }
  return out;
}

// The length of the run of n words from `at` as the similarity compares it,
// when its words join cleanly (otherwise unknown until it is built).
std::optional<std::size_t> cleanRunLength(const std::vector<WordForm>& forms, std::size_t at, std::size_t n) {
  std::size_t length = n - 1;
  for (std::size_t i = at; i < at + n; ++i) {
    if (!forms[i].joinsCleanly) return std::nullopt;
    length += forms[i].characters.size();
  }
  return length;
}

// The most a similarity can be for texts of these lengths: the edit
// distance is at least their difference. Computed as the similarity is.
float similarityBound(std::size_t a, std::size_t b) {
  const std::size_t longer = std::max(a, b);
  if (longer == 0) return 1.0f;
  return 1.0f - static_cast<float>(std::max(a, b) - std::min(a, b)) / static_cast<float>(longer);
}

// The run of n words from `at` as the similarity compares it.
void runText(const std::vector<WordForm>& forms, std::size_t at, std::size_t n,
             VocabularyRescorer::ComparableText& run) {
  const bool clean = std::all_of(forms.begin() + static_cast<std::ptrdiff_t>(at),
                                 forms.begin() + static_cast<std::ptrdiff_t>(at + n),
                                 [](const WordForm& form) { return form.joinsCleanly; });
  if (!clean) {
    std::string text;
    for (std::size_t i = at; i < at + n; ++i) {
      if (i > at) text += ' ';
      text += forms[i].normalised;
    }
    run = VocabularyRescorer::ComparableText::of(text);
    return;
  }
  run.characters.clear();
  for (std::size_t i = at; i < at + n; ++i) {
    if (i > at) run.characters.push_back(spaceKey());
    run.characters.insert(run.characters.end(), forms[i].characters.begin(), forms[i].characters.end());
  }
}

}  // namespace

namespace canary {

EditDistanceTo::EditDistanceTo(std::span<const std::uint64_t> fixed) : fixed_(fixed.begin(), fixed.end()) {
  if (fixed_.size() > 64) return;
  for (std::size_t i = 0; i < fixed_.size(); ++i) {
    const auto found = std::find_if(positions_.begin(), positions_.end(),
                                    [&](const auto& entry) { return entry.first == fixed_[i]; });
    if (found == positions_.end()) {
      positions_.emplace_back(fixed_[i], std::uint64_t{1} << i);
    } else {
      found->second |= std::uint64_t{1} << i;
    }
  }
}

std::size_t EditDistanceTo::operator()(std::span<const std::uint64_t> text) const {
  const std::size_t m = fixed_.size();
  if (m == 0) return text.size();
  if (m > 64) return StringUtils::levenshteinDistance(std::span<const std::uint64_t>(fixed_), text);
  // Myers' vertical deltas of the table's column, as bit vectors; the top
  // row grows by one per character, the distance is the bottom cell.
  std::uint64_t plus = m == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << m) - 1;
  std::uint64_t minus = 0;
  const std::uint64_t last = std::uint64_t{1} << (m - 1);
  std::size_t distance = m;
  for (const std::uint64_t character : text) {
    std::uint64_t equal = 0;
    for (const auto& [key, where] : positions_) {
      if (key == character) {
        equal = where;
        break;
      }
    }
    const std::uint64_t xv = equal | minus;
    const std::uint64_t xh = (((equal & plus) + plus) ^ plus) | equal;
    std::uint64_t up = minus | ~(xh | plus);
    std::uint64_t down = plus & xh;
    if (up & last) {
      ++distance;
    } else if (down & last) {
      --distance;
    }
    up = (up << 1) | 1;
    down <<= 1;
    plus = down | ~(xv | up);
    minus = up & xv;
  }
  return distance;
}

}  // namespace canary

CanaryKeywordBooster CanaryKeywordBooster::load(float minScore, float minSimilarity, bool insertOnMiss,
                                                float insertScoreFloor) {
  // The files are expected in place: a missing folder fails here rather
  // than reaching for the hub.
  CtcModels models = CtcModels::loadDirect(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m),
                                           CtcModelVariant::ctc110m);
  CtcTokenizer tokenizer = CtcTokenizer::load(CtcTokenizer::defaultModelDirectory());
  return CanaryKeywordBooster{CtcKeywordSpotter(std::move(models), blankId110m),
                              std::move(tokenizer),
                              minScore,
                              minSimilarity,
                              0.97f,
                              insertOnMiss,
                              insertScoreFloor};
}

CustomVocabularyContext CanaryKeywordBooster::prepareVocabulary(const CustomVocabularyContext& vocabulary) const {
  CustomVocabularyContext prepared = vocabulary;
  for (CustomVocabularyTerm& term : prepared.terms) {
    if (term.ctcTokenIds() && !term.ctcTokenIds()->empty()) continue;
    term = CustomVocabularyTerm(term.text(), term.weight(), term.aliases(), term.tokenIds(),
                                tokenizer.encode(term.text()), term.minSimilarity());
  }
  return prepared;
}

std::string CanaryKeywordBooster::normalizeForMatch(std::string_view text) {
  return withoutPunctuation(platform::unicode::toLower(text));
}

bool CanaryKeywordBooster::candidateOrder(const Candidate& a, const Candidate& b) {
  const std::size_t aWords = wordCount(a.term.text());
  const std::size_t bWords = wordCount(b.term.text());
  if (aWords != bWords) return aWords > bWords;
  return a.score > b.score;
}

CanaryKeywordBooster::Result CanaryKeywordBooster::boost(std::string_view text, std::span<const float> audio,
                                                         const CustomVocabularyContext& vocabulary) const {
  const CustomVocabularyContext prepared = prepareVocabulary(vocabulary);
  const auto spotted = spotter.spotKeywords(audio, prepared, minScore);
  return apply(text, spotted.detections, audio.size());
}

CanaryKeywordBooster::Result CanaryKeywordBooster::apply(
    std::string_view text, const std::vector<CtcKeywordSpotter::KeywordDetection>& detections,
    std::size_t sampleCount) const {
  // The best detection per lower-cased text, in the order first heard.
  std::vector<Candidate> candidates;
  std::map<std::string, std::size_t> byText;
  for (const auto& detection : detections) {
    if (!(detection.score >= minScore)) continue;
    const std::string& key = detection.term.textLowercased();
    const auto found = byText.find(key);
    if (found == byText.end()) {
      byText.emplace(key, candidates.size());
      candidates.push_back({detection.term, detection.score, detection.startTime});
    } else if (detection.score > candidates[found->second].score) {
      candidates[found->second] = {detection.term, detection.score, detection.startTime};
    }
  }
  Result result;
  for (const Candidate& candidate : candidates) result.detected.push_back(candidate.term.text());
  std::sort(result.detected.begin(), result.detected.end());
  if (candidates.empty()) {
    result.text = std::string(text);
    return result;
  }
  std::stable_sort(candidates.begin(), candidates.end(), candidateOrder);

  std::vector<std::string> current = words(text);
  std::vector<WordForm> forms;
  forms.reserve(current.size());
  for (const std::string& word : current) forms.push_back(WordForm::of(word));
  const double duration = std::max(static_cast<double>(sampleCount) / 16000.0, 0.001);
  VocabularyRescorer::ComparableText run;
  for (const Candidate& candidate : candidates) {
    const std::string& term = candidate.term.textLowercased();
    if (lowerJoined(forms).find(term) != std::string::npos) continue;
    const std::vector<std::string> termWords = words(candidate.term.text());
    // A term of spaces alone has nothing to put in.
    if (termWords.empty()) continue;
    const std::size_t n = termWords.size();
    const auto target = VocabularyRescorer::ComparableText::of(term);
    const canary::EditDistanceTo distanceToTarget(target.characters);
    float bestSimilarity = 0;
    std::optional<std::size_t> best;
    for (std::size_t at = 0; at + n <= current.size(); ++at) {
      // Only a strictly higher similarity takes over: a run whose length
      // alone rules that out need not be compared.
      const auto length = cleanRunLength(forms, at, n);
      if (length && similarityBound(*length, target.characters.size()) <= bestSimilarity) continue;
      runText(forms, at, n, run);
      // VocabularyRescorer::stringSimilarity's measure, the distance taken
      // bit-parallel.
      const std::size_t longer = std::max(run.characters.size(), target.characters.size());
      const float similarity =
          longer == 0 ? 1.0f
                      : 1.0f - static_cast<float>(distanceToTarget(run.characters)) / static_cast<float>(longer);
      if (similarity > bestSimilarity) {
        bestSimilarity = similarity;
        best = at;
      }
    }
    std::optional<std::size_t> at;
    std::size_t replaced = 0;
    if (best && bestSimilarity >= minSimilarity && bestSimilarity < maxSimilarity) {
      at = *best;
      replaced = n;
    } else if (insertOnMiss && candidate.score >= insertScoreFloor && !current.empty()) {
      double share = candidate.startTime / duration;
      share = std::isnan(share) ? 0.0 : std::clamp(share, 0.0, 1.0);
      at = std::min(static_cast<std::size_t>(std::round(share * static_cast<double>(current.size()))), current.size());
    }
    if (!at) continue;
    const auto offset = static_cast<std::ptrdiff_t>(*at);
    current.erase(current.begin() + offset, current.begin() + offset + static_cast<std::ptrdiff_t>(replaced));
    forms.erase(forms.begin() + offset, forms.begin() + offset + static_cast<std::ptrdiff_t>(replaced));
    current.insert(current.begin() + offset, termWords.begin(), termWords.end());
    std::vector<WordForm> added;
    for (const std::string& word : termWords) added.push_back(WordForm::of(word));
    forms.insert(forms.begin() + offset, added.begin(), added.end());
    result.applied.push_back(candidate.term.text());
  }
  result.text = joined(current, 0, current.size());
  return result;
}

}  // namespace dezerezizi

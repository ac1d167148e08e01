// The terms a transcript word, alone, run together with the next words or
// in a phrase with them, may stand for: a linear scan or a BK-tree lookup.
#include <algorithm>
#include <cmath>

#include "Dezerezizi/Vocabulary/VocabularyRescorer.h"
#include "platform/foundation/Ordering/TotalOrder.h"

namespace dezerezizi {

namespace {

// The square root of shorter over longer softens the penalty for unequal lengths: 4 against 9
// characters gives 0.667 rather than 0.444. Two empty texts give 1, which avoids dividing zero by
// zero.
float lengthRatio(const VocabularyRescorer::ComparableText& a, const VocabularyRescorer::ComparableText& b) {
  const auto x = static_cast<float>(a.characters.size());
  const auto y = static_cast<float>(b.characters.size());
  const float longer = std::max(x, y);
  if (longer == 0) return 1.0f;
  return std::sqrt(std::min(x, y) / longer);
}

}  // namespace

// Scores the word alone, joined to its neighbours without spaces, and as spaced phrases. A term
// can appear several times in the result, once for each span or form that reaches its threshold;
// duplicates are not merged here.
std::vector<VocabularyRescorer::CandidateMatch> VocabularyRescorer::findCandidates(
    const std::string& word, const std::vector<std::string>& followingWords, std::optional<float> lowestMinSimilarity,
    float minSimilarity) const {
  std::vector<CandidateMatch> matches;
  if (word.empty()) return matches;
  // Three following words at most, so a phrase spans up to four words and a joined form up to
  // three.
  const std::size_t following = std::min<std::size_t>(followingWords.size(), 3);
  const auto threshold = [&](const CustomVocabularyTerm& term) { return term.minSimilarity().value_or(minSimilarity); };
  const auto add = [&](const CustomVocabularyTerm& term, float score, int span) {
    // A term's own threshold takes precedence over the argument. A NaN score fails the comparison
    // and is dropped.
    if (score >= threshold(term)) matches.push_back({term, score, span});
  };
  const ComparableText single = ComparableText::of(word);
  // An empty neighbour would make the joined text equal to the shorter one and count it again with
  // a larger span, so joining stops at the first empty word.
  const bool hasF0 = following >= 1 && !followingWords[0].empty();
  const bool hasF1 = following >= 2 && hasF0 && !followingWords[1].empty();
  const std::optional<ComparableText> two = hasF0 ? std::optional(ComparableText::of(word + followingWords[0]))
                                                  : std::nullopt;
  const std::optional<ComparableText> three =
      hasF1 ? std::optional(ComparableText::of(word + followingWords[0] + followingWords[1])) : std::nullopt;
  std::vector<ComparableText> phrases;  // word and the first i following words
  {
    std::string phrase = word;
    for (std::size_t i = 0; i < following; ++i) {
      phrase += " " + followingWords[i];
      phrases.push_back(ComparableText::of(phrase));
    }
  }

  // The scan also serves when the tree is enabled but has not been built.
  if (!useBKTree || !bkTree) {
    for (const auto& term : vocabulary.terms) {
      const std::string n = normalizeForMatching(term.text());
      if (n.empty()) continue;
      const ComparableText target = ComparableText::of(n);
      // A term without a space is compared with the word and its joined forms, as in "new" +
      // "york" against "newyork". A term with spaces is compared only with the spaced phrases.
      if (n.find(' ') == std::string::npos) {
        add(term, stringSimilarity(single, target), 1);
        if (two) add(term, stringSimilarity(*two, target) * lengthRatio(*two, target), 2);
        if (three && three->characters.size() >= 6) {
          add(term, stringSimilarity(*three, target) * lengthRatio(*three, target), 3);
        }
      } else {
        for (std::size_t i = 0; i < phrases.size(); ++i) {
          // phrases[0] already holds two words, hence the span of i + 2.
          add(term, stringSimilarity(phrases[i], target), static_cast<int>(i) + 2);
        }
      }
    }
  } else {
    // The share of characters allowed to differ, taken from the lower of the two thresholds so
    // that terms with a laxer limit of their own are still found. With 0.75 and 0.5, m is 0.5 and
    // an 8-character text gets radius 4 before the cap; add then applies each term's real
    // threshold.
    const float m = 1.0f - std::min(minSimilarity, lowestMinSimilarity.value_or(minSimilarity));
    const auto radius = [&](const ComparableText& text, int cap) {
      const double share = static_cast<double>(m) * static_cast<double>(std::max<std::size_t>(3, text.characters.size()));
      // NaN becomes 0 and the value is clamped before the cast, because converting an out-of-range
      // double to int is undefined.
      const double whole = std::isnan(share) ? 0.0 : std::trunc(std::clamp(share, -1.0e9, 1.0e9));
      return std::min(cap, static_cast<int>(whole));
    };
    for (const auto& r : bkTree->search(single.text, radius(single, bkTreeMaxDistance))) {
      // The tree only narrows the choice; the score is computed afresh, as in the scan.
      add(r.term, stringSimilarity(single, ComparableText::of(r.normalizedText)), 1);
    }
    if (following > 0) {
      if (two) {
        for (const auto& r : bkTree->search(two->text, radius(*two, bkTreeMaxDistance))) {
          const ComparableText target = ComparableText::of(r.normalizedText);
          add(r.term, stringSimilarity(*two, target) * lengthRatio(*two, target), 2);
        }
      }
      if (three && three->characters.size() >= 6) {
        // The minimum length of 3 used by radius is not needed here, as this text has at least 6
        // characters.
        const double share = static_cast<double>(m) * static_cast<double>(three->characters.size());
        const int cap = std::min(bkTreeMaxDistance,
                                 static_cast<int>(std::isnan(share) ? 0.0 : std::trunc(std::clamp(share, -1.0e9, 1.0e9))));
        for (const auto& r : bkTree->search(three->text, cap)) {
          const ComparableText target = ComparableText::of(r.normalizedText);
          add(r.term, stringSimilarity(*three, target) * lengthRatio(*three, target), 3);
        }
      }
      for (std::size_t i = 0; i < phrases.size(); ++i) {
        // Phrases may lie one step further away than single or joined words.
        for (const auto& r : bkTree->search(phrases[i].text, radius(phrases[i], bkTreeMaxDistance + 1))) {
          add(r.term, stringSimilarity(phrases[i], ComparableText::of(r.normalizedText)), static_cast<int>(i) + 2);
        }
      }
    }
  }
  std::stable_sort(matches.begin(), matches.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
    // Negating both scores sorts the highest first while NaN still goes last. At equal scores the
    // longer span leads, so 0.9 over two words precedes 0.9 over one; full ties keep the order in
    // which they were found.
    const auto order = platform::compareNanLast(-static_cast<double>(a.similarity), -static_cast<double>(b.similarity));
    if (order != 0) return order < 0;
    return a.spanLength > b.spanLength;
  });
  return matches;
}

}  // namespace dezerezizi

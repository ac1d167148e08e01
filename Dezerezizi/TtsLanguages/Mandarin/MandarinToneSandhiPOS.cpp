/*
 * Checks the word ranges and tags, then changes tones in three steps: bu and yi from their
 * neighbours, third tones inside each word, and third tones across neighbouring words. The order
 * matters, as the last step reads the tones that the second one leaves.
 */
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinToneSandhiPOS.h"

#include <optional>
#include <stdexcept>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinToneSandhi.h"

namespace dezerezizi {

namespace {

using Syllables = std::vector<MandarinPinyinNormalizer::Syllable>;

}  // namespace

void MandarinToneSandhiPOS::apply(Syllables& syllables, const std::vector<Range>& words,
                                  const std::vector<std::string>& tags) {
  if (syllables.size() < 2) return;
  if (tags.size() != words.size())
    throw std::invalid_argument("MandarinToneSandhiPOS: " + std::to_string(tags.size()) + " tags for " +
                                std::to_string(words.size()) + " words");
  if (words.empty()) throw std::invalid_argument("MandarinToneSandhiPOS: no words for the syllables");
  for (const Range& word : words) {
    if (word.begin > word.end || word.end > syllables.size())
      throw std::invalid_argument("MandarinToneSandhiPOS: word range [" + std::to_string(word.begin) + ", " +
                                  std::to_string(word.end) + ") outside " + std::to_string(syllables.size()) +
                                  " syllables");
  }

  // A syllable outside every word stays empty here and so never counts as a numeral; where ranges
  // overlap, the later word wins.
  std::vector<std::optional<std::size_t>> wordOf(syllables.size());
  for (std::size_t w = 0; w < words.size(); ++w) {
    for (std::size_t i = words[w].begin; i < words[w].end; ++i) wordOf[i] = w;
  }

  for (std::size_t j = 0; j + 1 < syllables.size(); ++j) {
    auto& current = syllables[j];
    const auto& next = syllables[j + 1];
    if (current.base == "bu" && current.tone == 4 && next.tone == 4) {
      // Only the bases are compared, so in shi4 bu4 shi4 the middle syllable keeps its 4 whatever
      // the tone of the first.
      const bool question = j >= 1 && syllables[j - 1].base == next.base;
      if (!question) current.tone = 2;
    } else if (current.base == "yi" && current.tone == 1) {
      const auto& w = wordOf[j];
      if (w && words[*w].end - words[*w].begin == 1 && tags[*w] == "m") continue;
      if (next.tone >= 1 && next.tone <= 3)
        current.tone = 4;
      else if (next.tone == 4)
        current.tone = 2;
    }
  }

  for (const Range& word : words) MandarinToneSandhi::applyThirdTones(syllables, word.begin, word.end);

  // Joins see tones already changed inside words: 3 | 3 3 is 3 | 2 3 by now, so the first word
  // keeps its 3, while 3 3 | 3 has become 2 3 | 3 and ends as 2 2 | 3.
  for (std::size_t w = 0; w + 1 < words.size(); ++w) {
    const Range& left = words[w];
    const Range& right = words[w + 1];
    // An empty word has no first or last syllable; with left.end at 0 the index below would wrap
    // around.
    if (left.begin == left.end || right.begin == right.end) continue;
    if (syllables[left.end - 1].tone == 3 && syllables[right.begin].tone == 3) syllables[left.end - 1].tone = 2;
  }
}

}  // namespace dezerezizi

// Mandarin text to the phoneme string of the Kokoro Mandarin voices, with
// the map back to the punctuation it came from: digits become numerals; the
// text is cut into punctuation, Latin runs, custom-lexicon words,
// dictionary phrases and single characters with their first readings;
// polyphones are decided again by the optional g2pW model; a trailing 儿
// folds where the word lists allow; tones change by the sandhi rules; "/"
// marks where a prosodic word starts. A value: copies share the immutable
// dictionary, segmenter and model, and phonemize may run on several threads.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinCustomLexicon.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinG2pwModel.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinPinyinDict.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinPinyinNormalizer.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinSegHmm.h"

namespace dezerezizi {

class MandarinG2P {
 public:
  using Syllable = MandarinPinyinNormalizer::Syllable;

  struct Segment {
    enum class Kind { pinyin, syllables, punctuation, literal, disambiguated };
    Kind kind = Kind::literal;
    std::vector<std::string> readings;  // pinyin: tone-marked, one per character
    std::vector<Syllable> syllables;    // syllables
    std::string word;                   // pinyin, syllables (empty after a word's first segment)
    std::string text;                   // punctuation, literal
    std::optional<std::string> source;  // punctuation: the input character it came from
    Syllable syllable;                  // disambiguated
    std::string hanzi;                  // disambiguated

    static Segment ofPinyin(std::vector<std::string> readings, std::string word);
    static Segment ofSyllables(std::vector<Syllable> syllables, std::string word);
    static Segment ofPunctuation(std::string text, std::optional<std::string> source);
    static Segment ofLiteral(std::string text);
    static Segment ofDisambiguated(Syllable syllable, std::string hanzi);
    bool operator==(const Segment&) const = default;
  };

  struct PolyphoneTarget {
    int segmentIdx = 0;  // the one-character pinyin segment to re-decide
    int charPos = 0;     // its character's index in the text
    bool operator==(const PolyphoneTarget&) const = default;
  };

  struct TextItem {
    std::string character;
    std::optional<std::string> source;  // the input character it was mapped from
    bool operator==(const TextItem&) const = default;
  };

  struct Segmentation {
    std::vector<Segment> segments;
    std::vector<PolyphoneTarget> targets;
    std::vector<bool> wordStarts;
  };

  struct Result {
    std::string phonemes;
    // Unicode scalars of `phonemes` before a punctuation to the character
    // it came from.
    std::map<int, std::string> punctuationMap;
    bool operator==(const Result&) const = default;
  };

  MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinSegHmm> segHmm,
              std::shared_ptr<const MandarinG2pwModel> g2pw, MandarinCustomLexicon customLexicon);
  MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinSegHmm> segHmm,
              std::shared_ptr<const MandarinG2pwModel> g2pw);
  MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon);

  const MandarinPinyinDict& dict() const noexcept { return *dict_; }
  const MandarinCustomLexicon& customLexicon() const noexcept { return *customLexicon_; }
  void setCustomLexicon(MandarinCustomLexicon lexicon);

  // Throws KokoroAneError::inputProcessingFailed for text that prepares to
  // nothing or writes no phoneme.
  Result phonemize(std::string_view text) const;
  // Whether the text holds a Chinese character (CJK ideograph blocks, 〇).
  static bool containsHanzi(std::string_view text) noexcept;

  // Punctuation mapped, whitespace collapsed, no space at either end.
  static std::vector<TextItem> prepareText(std::string_view text);
  Segmentation buildSegments(const std::vector<std::string>& characters,
                             const std::vector<std::optional<std::string>>& sources) const;
  std::vector<bool> boundaryFlags(const std::vector<Segment>& segments, const std::vector<bool>& wordStarts) const;

 private:
  struct Builder;

  std::shared_ptr<const MandarinPinyinDict> dict_;
  std::shared_ptr<const MandarinSegHmm> segHmm_;
  std::shared_ptr<const MandarinG2pwModel> g2pw_;
  std::shared_ptr<const MandarinCustomLexicon> customLexicon_;
};

}  // namespace dezerezizi

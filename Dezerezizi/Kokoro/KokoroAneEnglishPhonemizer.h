// English text to Kokoro phonemes. Words are found in a caller's custom
// lexicon, then in the main lexicons; some acronyms are spelled letter by
// letter, hyphenated words and "'s" endings go by rule, and only then is a
// neural grapheme-to-phoneme model asked. Punctuation the vocabulary speaks
// stays attached to the word before it. An immutable value: lookups never
// change it, and it waits only on the neural models.
//
//   KokoroAneEnglishPhonemizer phonemizer{lexicon.wordToPhonemes,
//   lexicon.caseSensitiveWordToPhonemes,
//                                         {}, {",", "!"}, false};
//   std::string phonemes = phonemizer.phonemize("Hello, world!",
//   *G2PModel::shared());
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace dezerezizi {

class G2PModel;
class WordG2P;

struct KokoroAneEnglishPhonemizer {
  using Lexicon = std::unordered_map<std::string, std::vector<std::string>>;
  // The neural model's answer for one lexicon key: phoneme pieces or none;
  // may throw. G2PModel::phonemize, or a test's double.
  using NeuralG2P = std::function<std::optional<std::vector<std::string>>(std::string_view key)>;

  // By lower-case word; an entry's pieces are joined without separator.
  Lexicon wordToPhonemes;
  // By exact spelling, the letter names included ("A").
  Lexicon caseSensitiveWordToPhonemes;
  // The caller's word to finished phoneme string.
  std::unordered_map<std::string, std::string> customLexicon;
  // Punctuation Characters that stay in the output.
  std::unordered_set<std::string> allowedPunctuation;
  // The British "'s" ending after sibilants ("ɪz", not "ᵻz").
  bool british = false;

  // The manager's entry. Throws KokoroAneError.inputProcessingFailed for
  // blank text ("(empty input)") and for text with nothing speakable, and
  // rethrows what the neural model throws (after a warning).
  std::string phonemize(std::string_view text, G2PModel& g2p) const;
  std::string phonemize(std::string_view text, const NeuralG2P& g2p) const;
  // The Paradee entry: a given word model is asked first, and its answer
  // wins; with britishG2P the neural model's answer is made British.
  std::string phonemize(std::string_view text, const WordG2P* paradeeG2P, bool britishG2P, G2PModel& g2p) const;
  std::string phonemize(std::string_view text, const WordG2P* paradeeG2P, bool britishG2P, const NeuralG2P& g2p) const;

  // One token's phonemes, or none.
  std::optional<std::string> phonemizeWord(std::string_view word, bool allowG2P, G2PModel& g2p) const;
  std::optional<std::string> phonemizeWord(std::string_view word, bool allowG2P, const WordG2P* paradeeG2P,
                                           bool britishG2P, const NeuralG2P& g2p) const;

  // The main lexicons at the word as written, its key, the lower-cased word
  // and the key again; the first entry found decides (none for an entry
  // without pieces).
  std::optional<std::string> lookup(std::string_view word) const;

  // The text cut into words and single-Character punctuation tokens.
  static std::vector<std::string> tokenize(std::string_view text);
  // The word lower-cased, keeping only letters, decimal digits and "'".
  static std::string lexiconKey(std::string_view word);
  static std::string normalizedLexiconKey(std::string_view word) { return lexiconKey(word); }
  // American phonemes in their British form.
  static std::string americanToBritish(std::string_view phonemes);

  // For the French front end: the first scalar that is not a stress mark;
  // the byte offset of the last one; the text split at "-" and "'" (at most
  // maxSplits splits, the rest kept whole; empty pieces dropped on request,
  // without counting as splits).
  static std::optional<char32_t> firstNonStressScalar(std::string_view text);
  static std::optional<std::size_t> lastNonStressIndex(std::string_view text);
  static std::vector<std::string> splitAtHyphenOrApostrophe(std::string_view text, std::size_t maxSplits,
                                                            bool omittingEmpty);

 private:
  std::optional<std::string> neural(const std::string& key, const WordG2P* paradeeG2P, bool britishG2P,
                                    const NeuralG2P& g2p) const;
  std::optional<std::string> custom(std::string_view word) const;
  std::optional<std::string> spell(std::string_view word) const;
  std::string ending(std::string_view phonemes) const;
};

}  // namespace dezerezizi

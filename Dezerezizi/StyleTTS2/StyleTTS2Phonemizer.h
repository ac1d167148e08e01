// English text to the space-separated IPA words the StyleTTS2 (and Inflect)
// symbol tables take. Each token of the normalised text is punctuation
// (kept), a letter-name override ("AI", "US", spelled), a lexicon word, a
// short all-capital acronym (spelled), or asked of the neural G2P model,
// whose failures pass the word's letters on. The diphthong capitals of the
// lexicon (A, O, I, Y, W) are written out in IPA.
//
// An immutable value: copies share the lexicon snapshots, and `phonemize`
// runs on the calling thread (the G2P model serialises its own calls).
//
//   LexiconAssetCache cache;
//   cache.load(kokoroFolder, allowedSymbols, "us_lexicon_cache.json");
//   auto lexicon = cache.snapshot();
//   StyleTTS2Phonemizer phonemizer(std::move(lexicon.wordToPhonemes),
//                                  std::move(lexicon.caseSensitiveWordToPhonemes));
//   std::vector<std::int32_t> ids = phonemizer.tokenIds("Hello, world.");
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Dezerezizi/TtsFrontEnd/LexiconAssetCache.h"

namespace dezerezizi {

class G2PModel;

struct StyleTTS2Phonemizer {
  using Lexicon = LexiconAssetCache::Lexicon;
  // One word's phoneme pieces from the neural model, none when it has no
  // answer; may throw.
  using NeuralG2P = std::function<std::optional<std::vector<std::string>>(std::string_view word)>;

  // Over the shared G2P model of the default models folder.
  StyleTTS2Phonemizer(Lexicon wordToPhonemes, Lexicon caseSensitiveWordToPhonemes);
  // What the managers fill in themselves (null lexicons count as empty).
  StyleTTS2Phonemizer(std::shared_ptr<const Lexicon> wordToPhonemes,
                      std::shared_ptr<const Lexicon> caseSensitiveWordToPhonemes, NeuralG2P g2p);

  // G2PModel::phonemize of that model, which the function keeps alive.
  static NeuralG2P modelG2P(std::shared_ptr<G2PModel> model);

  // "" for blank text, without normalising or asking the model. Throws
  // StyleTTS2Error::phonemizationFailed when no token was punctuation or
  // resolved by a rule or the model.
  std::string phonemize(std::string_view text) const;
  // StyleTTS2TextCleaner::encode(phonemize(text), true).
  std::vector<std::int32_t> tokenIds(std::string_view text) const;

  // Words of letters, numbers, "'" and "-"; whitespace separates them and
  // every other character is a token of its own.
  static std::vector<std::string> splitWords(std::string_view text);
  // Each character's case-sensitive one-letter entry, diphthongs written
  // out, letters joined by one space; none when a letter lacks an entry
  // (or has no pieces) and for the empty word.
  std::optional<std::string> spellLetters(std::string_view word) const;
  // The case-sensitive entry as written, else by the lexicon key in the
  // case-sensitive, then the lower-case map; null when none.
  const std::vector<std::string>* lookupWord(std::string_view word) const;
  // A → eɪ, O → oʊ, I → aɪ, Y → ɔɪ, W → aʊ; other characters copied.
  static std::string expandDiphthongs(std::string_view phonemes);
  static const std::unordered_map<std::string, std::string>& diphthongExpansions();

  std::shared_ptr<const Lexicon> wordToPhonemes;
  std::shared_ptr<const Lexicon> caseSensitiveWordToPhonemes;
  NeuralG2P g2p;
};

}  // namespace dezerezizi

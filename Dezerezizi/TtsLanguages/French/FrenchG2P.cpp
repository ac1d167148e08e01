/*
 * Runs FrenchPhonology::phonemizeText twice over the same text with the same known-word test,
 * changing only the lookup: the first run's result is dropped and its misses are kept, while the
 * second may also read fallbackCache_. An empty string in that cache means the fallback was asked
 * and had nothing, which differs from a word with no entry. cacheMutex_ guards the cache alone;
 * the lexicon and the fallback are const members set by the constructor.
 */
#include "Dezerezizi/TtsLanguages/French/FrenchG2P.h"

#include <utility>
#include <vector>

#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "Dezerezizi/TtsLanguages/French/FrenchTextPhonemizer.h"
#include "Dezerezizi/TtsLanguages/LanguageText.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

// Words with an apostrophe, a hyphen or a digit never reach the fallback:
// their pieces are asked for instead.
bool isAllLetters(std::string_view word) {
  // Letters only, scalar by scalar, answers without cutting into characters.
  bool everyScalar = true;
  for (std::size_t at = 0; at < word.size() && everyScalar;) {
    everyScalar = platform::unicode::isAlphabetic(platform::unicode::decodeNextLossy(word, at));
  }
  // A letter written as a base and a combining accent, such as e + U+0301, can fail the scalar
  // test, so the slower pass judges each character by its first scalar. An empty word passes.
  if (everyScalar) return true;
  for (const auto character : languagetext::characters(word)) {
    if (!platform::unicode::isAlphabetic(ttstext::firstScalar(character))) return false;
  }
  return true;
}

}  // namespace

FrenchG2P::FrenchG2P(KokoroAneLexicon lexicon, Fallback fallback)
    : lexicon_(std::move(lexicon)), fallback_(std::move(fallback)) {}

bool FrenchG2P::isKnownWord(const std::string& word) const {
  return lexicon_.caseSensitive.contains(word) || lexicon_.lower.contains(languagetext::lowered(word));
}

std::optional<std::string> FrenchG2P::cachedAnswer(const std::string& word) const {
  std::lock_guard lock(cacheMutex_);
  const auto found = fallbackCache_.find(word);
  if (found == fallbackCache_.end()) return std::nullopt;
  return found->second;
}

std::string FrenchG2P::phonemize(std::string_view text) {
  using FrenchPhonology::Pronunciation;
  const FrenchPhonology::KnownWord known = [this](const std::string& word) { return isKnownWord(word); };

  std::vector<std::string> missing;
  const FrenchPhonology::Lookup recording = [&](const std::string& word) {
    auto found = FrenchPhonology::lookupWord(word, lexicon_);
    if (!found) missing.push_back(word);
    return found;
  };
  FrenchPhonology::phonemizeText(text, known, recording);

  for (const std::string& word : missing) {
    // A word missed twice in one text is asked for once: the first turn stores its answer, even an
    // empty one, and the second finds it here.
    if (cachedAnswer(word) || !isAllLetters(word)) continue;
    std::optional<std::string> answer = fallback_(word);
    std::lock_guard lock(cacheMutex_);
    fallbackCache_.insert_or_assign(word, answer ? std::move(*answer) : std::string());
  }

  const FrenchPhonology::Lookup cached = [this](const std::string& word) -> std::optional<Pronunciation> {
    if (auto found = FrenchPhonology::lookupWord(word, lexicon_)) return found;
    auto answer = cachedAnswer(word);
    // A stored empty answer is turned back into none, so that it does not pass for a pronunciation
    // without sounds.
    if (!answer || answer->empty()) return std::nullopt;
    return Pronunciation{Pronunciation::Source::generated, std::move(*answer), false};
  };
  return FrenchPhonology::phonemizeText(text, known, cached);
}

std::unordered_map<std::string, std::string> FrenchG2P::fallbackCache() const {
  std::lock_guard lock(cacheMutex_);
  return fallbackCache_;
}

}  // namespace dezerezizi

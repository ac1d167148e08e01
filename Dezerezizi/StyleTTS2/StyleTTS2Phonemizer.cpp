/*
 * Turns English text into a space-separated phoneme string, and that into token ids. phonemize
 * trims, normalises and splits the text, then takes each token through a fixed chain: punctuation
 * as it stands, letter-name overrides, the lexicons, acronym spelling, the neural fallback, and
 * last the written token itself. The first step that gives a result wins, so the order of the
 * steps decides the pronunciation. Lexicon and model phonemes pass through expandDiphthongs. The
 * lexicons are shared and read-only, and a call keeps its working state in local variables.
 */
#include "Dezerezizi/StyleTTS2/StyleTTS2Phonemizer.h"

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Kokoro/KokoroAneCharacters.h"
#include "Dezerezizi/Kokoro/KokoroAneEnglishPhonemizer.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2Error.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2TextCleaner.h"
#include "Dezerezizi/TtsFrontEnd/EnglishTextNormalizer.h"
#include "Dezerezizi/TtsFrontEnd/G2PModel.h"
#include "Dezerezizi/TtsFrontEnd/NfcKey.h"
#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

namespace chars = KokoroAneCharacters;

const AppLogger& styleTts2PhonemizerLogger() {
  static const AppLogger instance("com.zoviva", "StyleTTS2Phonemizer");
  return instance;
}

const std::unordered_set<std::string>& phonemizerPunctuationSet() {
  static const std::unordered_set<std::string> set(StyleTTS2TextCleaner::punctuationSymbols().begin(),
                                                   StyleTTS2TextCleaner::punctuationSymbols().end());
  return set;
}

std::string_view phonemizerTrimmed(std::string_view text) {
  // Starts past the end with end at 0, so text with no visible character leaves begin >= end and
  // gives an empty view. For " hi " begin becomes 1 and end 3.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t position = 0; position < text.size();) {
    const std::size_t start = position;
    if (!platform::unicode::isWhitespaceOrNewline(platform::unicode::decodeNext(text, position))) {
      begin = std::min(begin, start);
      end = position;
    }
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

// The first 40 characters of the text.
std::string_view phonemizerPrefix40(std::string_view text) {
  const auto characters = ttstext::characters(text);
  if (characters.size() <= 40) return text;
  // The character is a view into the text, so its end pointer gives the byte length to keep. This
  // cuts after a whole character and never inside a multi-byte one.
  const std::string_view last = characters[39];
  return text.substr(0, static_cast<std::size_t>(last.data() + last.size() - text.data()));
}

std::string phonemizerJoined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& piece : pieces) out += piece;
  return out;
}

bool phonemizerIsPunctuation(std::string_view token) {
  const auto characters = ttstext::characters(token);
  // all_of is true for an empty range, hence the separate check: an empty token isn't punctuation.
  return !characters.empty() && std::all_of(characters.begin(), characters.end(), [](std::string_view character) {
    return phonemizerPunctuationSet().contains(std::string(character));
  });
}

// Its upper-case form is itself and its lower-case form is not.
bool phonemizerIsCapital(std::string_view character) {
  return platform::unicode::toUpper(character) == character && platform::unicode::toLower(character) != character;
}

bool phonemizerIsAcronym(std::string_view token) {
  const auto characters = ttstext::characters(token);
  // Digits have no distinct lower-case form, so "B2B" fails while "NASA" passes. A single capital
  // is too short.
  return characters.size() >= 2 && characters.size() <= 5 && std::all_of(characters.begin(), characters.end(), phonemizerIsCapital);
}

std::string phonemizerDescribe(const std::exception_ptr& error) {
  // The message can be read only by throwing the stored exception again; the pointer must not be
  // null.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

std::shared_ptr<const StyleTTS2Phonemizer::Lexicon> phonemizerOrEmpty(std::shared_ptr<const StyleTTS2Phonemizer::Lexicon> lexicon) {
  // Replaces a null lexicon with an empty one, so the lookups can dereference both pointers
  // unchecked.
  return lexicon ? std::move(lexicon) : std::make_shared<const StyleTTS2Phonemizer::Lexicon>();
}

}  // namespace

StyleTTS2Phonemizer::StyleTTS2Phonemizer(Lexicon wordToPhonemes, Lexicon caseSensitiveWordToPhonemes)
    : StyleTTS2Phonemizer(std::make_shared<const Lexicon>(std::move(wordToPhonemes)),
                          std::make_shared<const Lexicon>(std::move(caseSensitiveWordToPhonemes)),
                          modelG2P(G2PModel::shared())) {}

StyleTTS2Phonemizer::StyleTTS2Phonemizer(std::shared_ptr<const Lexicon> wordToPhonemes,
                                         std::shared_ptr<const Lexicon> caseSensitiveWordToPhonemes, NeuralG2P g2p)
    : wordToPhonemes(phonemizerOrEmpty(std::move(wordToPhonemes))),
      caseSensitiveWordToPhonemes(phonemizerOrEmpty(std::move(caseSensitiveWordToPhonemes))),
      g2p(std::move(g2p)) {}

StyleTTS2Phonemizer::NeuralG2P StyleTTS2Phonemizer::modelG2P(std::shared_ptr<G2PModel> model) {
  // The closure shares ownership of the model, which therefore lives at least as long as the
  // function.
  return [model = std::move(model)](std::string_view word) { return model->phonemize(word); };
}

const std::unordered_map<std::string, std::string>& StyleTTS2Phonemizer::diphthongExpansions() {
  static const std::unordered_map<std::string, std::string> table{
      {"A", "e\u026A"}, {"O", "o\u028A"}, {"I", "a\u026A"}, {"Y", "\u0254\u026A"}, {"W", "a\u028A"}};
  return table;
}

std::string StyleTTS2Phonemizer::expandDiphthongs(std::string_view phonemes) {
  // Quick way out for strings with none of the five keys of the table, which are the letters
  // listed here.
  if (phonemes.find_first_of("AOIYW") == std::string_view::npos) return std::string(phonemes);
  const auto& table = diphthongExpansions();
  std::string out;
  out.reserve(phonemes.size() + 8);
  // Replaces whole characters, so "A" becomes two symbols and everything else is copied unchanged.
  for (const auto character : ttstext::characters(phonemes)) {
    if (const auto found = table.find(std::string(character)); found != table.end()) {
      out += found->second;
    } else {
      out += character;
    }
  }
  return out;
}

// Letters, digits, apostrophes and hyphens build up a word, whitespace ends it, and any other
// character becomes a token of its own: "don't stop, well-known" gives "don't", "stop", "," and
// "well-known".
std::vector<std::string> StyleTTS2Phonemizer::splitWords(std::string_view text) {
  std::vector<std::string> tokens;
  std::string word;
  const auto flush = [&] {
    if (!word.empty()) tokens.push_back(std::move(word));
    // A moved-from string has an unspecified value, so it is cleared before the next word is built
    // in it.
    word.clear();
  };
  for (const auto character : ttstext::characters(text)) {
    if (chars::isLetter(character) || chars::isNumber(character) || character == "'" || character == "-") {
      word += character;
    } else if (chars::isWhitespace(character)) {
      flush();
    } else {
      flush();
      tokens.emplace_back(character);
    }
  }
  flush();
  return tokens;
}

// All or nothing: one character without a non-empty entry gives nullopt, so a word is never half
// spelled. Characters are looked up in the case they are written in, and their phonemes are
// separated by spaces as if they were words.
std::optional<std::string> StyleTTS2Phonemizer::spellLetters(std::string_view word) const {
  const auto characters = ttstext::characters(word);
  if (characters.empty()) return std::nullopt;
  std::string out;
  for (const auto character : characters) {
    const auto found = caseSensitiveWordToPhonemes->find(std::string(character));
    if (found == caseSensitiveWordToPhonemes->end() || found->second.empty()) return std::nullopt;
    if (!out.empty()) out += ' ';
    out += expandDiphthongs(phonemizerJoined(found->second));
  }
  return out;
}

// Goes from the most to the least specific: the exact spelling, the lexicon key in the
// case-sensitive lexicon, then the key in the general one. The first entry found is returned even
// if its list is empty, which the caller treats as a miss. The pointer refers into the lexicon and
// is valid only while that lives.
const std::vector<std::string>* StyleTTS2Phonemizer::lookupWord(std::string_view word) const {
  const std::string written(word);
  if (const auto found = caseSensitiveWordToPhonemes->find(written); found != caseSensitiveWordToPhonemes->end()) {
    return &found->second;
  }
  const std::string key = KokoroAneEnglishPhonemizer::lexiconKey(word);
  if (key.empty()) return nullptr;
  if (const auto found = caseSensitiveWordToPhonemes->find(key); found != caseSensitiveWordToPhonemes->end()) {
    return &found->second;
  }
  if (const auto found = wordToPhonemes->find(key); found != wordToPhonemes->end()) return &found->second;
  return nullptr;
}

std::string StyleTTS2Phonemizer::phonemize(std::string_view text) const {
  const std::string_view input = phonemizerTrimmed(text);
  // Blank text is not an error: it gives an empty string, whereas text in which nothing resolves
  // throws below.
  if (input.empty()) return {};
  // Lexicon keys and symbols compare in NFC.
  const std::string normalized = nfcKey(EnglishTextNormalizer::normalize(input));
  const std::vector<std::string> tokens = splitWords(normalized);

  const AppLogger& log = styleTts2PhonemizerLogger();
  const auto& overrides = EnglishTextNormalizer::letterNameOverrideWords();
  std::vector<std::string> outputs;
  outputs.reserve(tokens.size());
  std::size_t lexiconHits = 0;
  std::size_t g2pHits = 0;
  bool resolved = false;
  for (const std::string& token : tokens) {
    if (token.empty()) continue;
    if (phonemizerIsPunctuation(token)) {
      outputs.push_back(token);
      // Punctuation counts as resolved, so input made only of such symbols doesn't throw.
      resolved = true;
      continue;
    }
    // Must come before the lexicon lookup, where an ordinary entry for the same word would win
    // over the letter names.
    if (overrides.find(token) != overrides.end()) {
      if (auto spelled = spellLetters(token)) {
        outputs.push_back(std::move(*spelled));
        ++lexiconHits;
        resolved = true;
        continue;
      }
      log.notice("Letter-name override '" + token +
                 "' unspellable (missing per-letter lexicon entries); falling back to the bundled pronunciation");
    }
    if (const auto* pieces = lookupWord(token); pieces != nullptr && !pieces->empty()) {
      outputs.push_back(expandDiphthongs(phonemizerJoined(*pieces)));
      ++lexiconHits;
      resolved = true;
      continue;
    }
    // Tried only after the lexicons, so an acronym with its own entry keeps that pronunciation.
    // One that can't be spelled falls through to the model.
    if (phonemizerIsAcronym(token)) {
      if (auto spelled = spellLetters(token)) {
        outputs.push_back(std::move(*spelled));
        ++lexiconHits;
        resolved = true;
        continue;
      }
    }
    std::optional<std::vector<std::string>> answer;
    try {
      // Without a G2P function the answer stays empty and the token is passed on as written.
      if (g2p) answer = g2p(token);
    } catch (...) {
      log.warning("G2P failed for '" + token + "': " + phonemizerDescribe(std::current_exception()) + "; passing graphemes");
      // A failure costs only this word, not the whole text. The token goes out as written and
      // resolved stays unset, as it does when the model has no answer.
      outputs.push_back(token);
      continue;
    }
    if (answer && !answer->empty()) {
      outputs.push_back(expandDiphthongs(phonemizerJoined(*answer)));
      ++g2pHits;
      resolved = true;
    } else {
      log.notice("G2P returned nil for '" + token + "'; passing graphemes");
      outputs.push_back(token);
    }
  }
  if (!wordToPhonemes->empty()) {
    log.debug("Phonemized " + std::to_string(tokens.size()) + " tokens \u2014 lexicon hits: " +
              std::to_string(lexiconHits) + ", G2P fallback: " + std::to_string(g2pHits));
  }
  // True when each token fell back to its written form, or when normalising left no tokens at all.
  // One resolved token is enough to accept the rest as they are.
  if (!resolved) {
    throw StyleTTS2Error::phonemizationFailed("no words resolved by lexicon or G2P (input='" +
                                              std::string(phonemizerPrefix40(text)) + "')");
  }
  std::string out;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // Punctuation is an output like any word, so it too is set off by spaces.
    if (i) out += ' ';
    out += outputs[i];
  }
  return out;
}

std::vector<std::int32_t> StyleTTS2Phonemizer::tokenIds(std::string_view text) const {
  // A phonemizationFailed error from phonemize passes through to the caller.
  return StyleTTS2TextCleaner::encode(phonemize(text), true);
}

}  // namespace dezerezizi

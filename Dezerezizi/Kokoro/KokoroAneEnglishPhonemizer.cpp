/*
 * Turns English text into one phoneme string. phonemize trims the text, brings it to NFC and plain
 * apostrophes, cuts it with tokenize and passes each word to phonemizeWord, which tries its
 * sources in a fixed order, from the caller's lexicon down to the neural models. The first source
 * with an answer wins, so the order of the steps decides the pronunciation. phonemizeWord calls
 * itself for the parts of compounds and the bases of possessives.
 */
#include "Dezerezizi/Kokoro/KokoroAneEnglishPhonemizer.h"

#include <array>
#include <exception>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Kokoro/KokoroAneCharacters.h"
#include "Dezerezizi/TtsFrontEnd/EnglishTextNormalizer.h"
#include "Dezerezizi/TtsFrontEnd/G2PModel.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/TtsFrontEnd/NfcKey.h"
#include "Dezerezizi/TtsFrontEnd/WordG2P.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace C = KokoroAneCharacters;
namespace unicode = platform::unicode;

namespace {

const AppLogger& phonemizerLogger() {
  static const AppLogger instance("KokoroAneEnglishPhonemizer");
  return instance;
}

// Words that may start with an apostrophe. tokenize lowercases its candidate before comparing, so
// entries here must be lower case.
constexpr std::array<std::string_view, 6> kApostropheWords = {"'cause", "'em", "'til", "'tis", "'twas", "'twere"};
// ending adds "s" after these. The voiceless sibilants "s", "ʃ" and "ʧ" are left to kSibilant,
// since they need the ending with a vowel.
constexpr std::array<std::string_view, 5> kVoiceless = {"p", "t", "k", "f", "θ"};
constexpr std::array<std::string_view, 6> kSibilant = {"s", "z", "ʃ", "ʒ", "ʧ", "ʤ"};
// americanToBritish keeps an "ɹ" that stands before one of these symbols.
constexpr std::array<std::string_view, 24> kBritishVowels = {"A", "I", "O", "Q", "W", "Y", "a", "æ",
                                                             "e", "i", "o", "u", "ɑ", "ɒ", "ɔ", "ə",
                                                             "ɛ", "ɜ", "ɪ", "ʊ", "ʌ", "ᵊ", "ᵻ", "ː"};

template <std::size_t N>
bool isAmong(const std::array<std::string_view, N>& set, std::string_view character) {
  for (const auto member : set) {
    if (member == character) return true;
  }
  return false;
}

bool isStressMark(char32_t scalar) { return scalar == U'\u02C8' || scalar == U'\u02CC'; }
bool isStressMark(std::string_view character) { return character == "ˈ" || character == "ˌ"; }

std::string g2pErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

std::string joinedPieces(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& piece : pieces) out += piece;
  return out;
}

// Steps by whole scalars, so a multi-byte space can be recognised. The first loop leaves begin at
// the first scalar that is not a space, or at the end for blank text; the second moves end past
// the last such scalar, so inner spaces stay.
std::string trimmedText(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  for (std::size_t position = 0; position < text.size();) {
    const std::size_t start = position;
    if (!unicode::isWhitespaceOrNewline(unicode::decodeNext(text, position))) {
      begin = start;
      break;
    }
    begin = position;
  }
  for (std::size_t position = begin; position < text.size();) {
    if (!unicode::isWhitespaceOrNewline(unicode::decodeNext(text, position))) end = position;
  }
  if (end < begin) end = begin;
  return std::string(text.substr(begin, end - begin));
}

// Every apostrophe variant as "'"; the text is rebuilt only when it holds one.
std::string plainApostrophes(std::string text) {
  static constexpr std::array<std::string_view, 3> variants = {"\u2019", "\u2018", "\u02BC"};
  bool found = false;
  for (const auto variant : variants) found = found || text.find(variant) != std::string::npos;
  if (!found) return text;
  std::string out;
  out.reserve(text.size());
  // Works on bytes: a variant can match only at its lead byte, so other bytes can be copied one by
  // one. "it’s" has 6 bytes and comes back as the 4 of "it's".
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto variant : variants) {
      if (text.compare(i, variant.size(), variant) == 0) {
        out += '\'';
        i += variant.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

bool endsWithApostropheS(std::string_view word) {
  const std::string lower = unicode::toLower(word);
  return lower.size() >= 2 && lower.compare(lower.size() - 2, 2, "'s") == 0;
}

// The word without its last two Characters, when that is non-empty and
// does not end in "'".
std::optional<std::string> possessiveBase(std::string_view word, std::size_t minimumCharacters) {
  // The views point into word, which lets the pointer difference below give a byte offset. For
  // "cat's" the third Character from the end is "t", so the base is the first 3 bytes. With fewer
  // than three Characters no base would be left.
  const auto characters = C::characters(word);
  if (characters.size() < std::max<std::size_t>(minimumCharacters, 3)) return std::nullopt;
  const std::string_view last = characters[characters.size() - 3];
  if (last == "'") return std::nullopt;
  const std::size_t end = static_cast<std::size_t>(last.data() + last.size() - word.data());
  return std::string(word.substr(0, end));
}

// The lambda holds g2p by reference, so it must not outlive the model; the callers here use it
// within one call.
KokoroAneEnglishPhonemizer::NeuralG2P g2pModelFallback(G2PModel& g2p) {
  return [&g2p](std::string_view key) { return g2p.phonemize(key); };
}

}  // namespace

std::string KokoroAneEnglishPhonemizer::phonemize(std::string_view text, G2PModel& g2p) const {
  return phonemize(text, nullptr, false, g2pModelFallback(g2p));
}

std::string KokoroAneEnglishPhonemizer::phonemize(std::string_view text, const NeuralG2P& g2p) const {
  return phonemize(text, nullptr, false, g2p);
}

std::string KokoroAneEnglishPhonemizer::phonemize(std::string_view text, const WordG2P* paradeeG2P, bool britishG2P,
                                                  G2PModel& g2p) const {
  return phonemize(text, paradeeG2P, britishG2P, g2pModelFallback(g2p));
}

std::string KokoroAneEnglishPhonemizer::phonemize(std::string_view text, const WordG2P* paradeeG2P, bool britishG2P,
                                                  const NeuralG2P& g2p) const {
  const std::string trimmedInput = trimmedText(text);
  if (trimmedInput.empty()) throw KokoroAneError::inputProcessingFailed("(empty input)");
  const std::string plain = plainApostrophes(nfcKey(trimmedInput));
  std::vector<std::string> words;
  for (const std::string& token : tokenize(plain)) {
    // A single Character that is neither letter nor number is punctuation. Longer tokens go to
    // phonemizeWord, even "--", whose empty lexicon key keeps it from the neural models.
    if (C::isOneCharacter(token) && !C::isLetter(token) && !C::isNumber(token)) {
      if (!allowedPunctuation.contains(token)) continue;
      // Punctuation is glued to the word before it, so "Hi, Bob!" becomes two entries if both
      // marks are allowed. With no word yet, a mark starts an entry of its own, and further
      // leading marks join it.
      if (words.empty()) {
        words.push_back(token);
      } else {
        words.back() += token;
      }
      continue;
    }
    if (auto phonemes = phonemizeWord(token, true, paradeeG2P, britishG2P, g2p)) words.push_back(std::move(*phonemes));
  }
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  if (out.empty()) throw KokoroAneError::inputProcessingFailed("produced no phonemes for input '" + trimmedInput + "'");
  return out;
}

std::optional<std::string> KokoroAneEnglishPhonemizer::phonemizeWord(std::string_view word, bool allowG2P,
                                                                     G2PModel& g2p) const {
  return phonemizeWord(word, allowG2P, nullptr, false, g2pModelFallback(g2p));
}

std::optional<std::string> KokoroAneEnglishPhonemizer::phonemizeWord(std::string_view written, bool allowG2P,
                                                                     const WordG2P* paradeeG2P, bool britishG2P,
                                                                     const NeuralG2P& g2p) const {
  // Keys are compared in NFC.
  const std::string normalized = nfcKey(written);
  const std::string_view word = normalized;
  // 1. The caller's own pronunciations.
  if (auto found = custom(word)) return found;
  // 2. Words always spelled, ahead of any lexicon entry for the word itself.
  const auto& spelled = EnglishTextNormalizer::letterNameOverrideWords();
  if (spelled.find(word) != spelled.end()) {
    if (auto letters = spell(word)) return letters;
    phonemizerLogger().warning("Letter-name override '" + std::string(word) +
                               "' unspellable (missing per-letter lexicon entries); falling back to "
                               "the bundled pronunciation");
  }
  // 3. The main lexicons.
  if (auto found = lookup(word)) return found;
  // 4. Short all-capital acronyms.
  {
    // Runs after the lexicons, so an acronym with its own entry is read as a word. "FBI" without
    // one is spelled; "ABCDEF" is too long and "B2B" has a digit, so both go on to the later
    // steps.
    const auto characters = C::characters(word);
    bool capitals = characters.size() >= 2 && characters.size() <= 5;
    for (const auto character : characters) {
      capitals = capitals && character.size() == 1 && character[0] >= 'A' && character[0] <= 'Z';
    }
    if (capitals) {
      if (auto letters = spell(word)) return letters;
    }
  }
  const bool hyphenated = word.find('-') != std::string_view::npos;
  // 5. A hyphenated possessive whose base is known as a whole.
  if (hyphenated && endsWithApostropheS(word)) {
    // Tried before the split, which would lose a pronunciation stored for the whole. For
    // "mother-in-law's" the base is "mother-in-law"; if that is known, its phonemes get the ending
    // that fits their last sound.
    if (const auto base = possessiveBase(word, 0)) {
      auto hit = custom(*base);
      if (!hit) hit = lookup(*base);
      if (hit && !hit->empty()) return *hit + ending(*hit);
    }
  }
  // 6. The parts of a hyphenated word.
  if (hyphenated) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Runs one past the end so that the last part is closed like the others; the size test comes
    // first, so word[i] is not read there. Empty parts are dropped: "a--b" gives "a" and "b".
    for (std::size_t i = 0; i <= word.size(); ++i) {
      if (i == word.size() || word[i] == '-') {
        if (i > start) parts.emplace_back(word.substr(start, i - start));
        start = i + 1;
      }
    }
    if (parts.size() >= 2) {
      std::string out;
      bool complete = true;
      for (const auto& part : parts) {
        // A part has no hyphen left, so the recursion cannot come back to this step. One part
        // without phonemes discards the split, and the whole word goes on to the steps below.
        const auto phonemes = phonemizeWord(part, allowG2P, paradeeG2P, britishG2P, g2p);
        if (!phonemes || phonemes->empty()) {
          complete = false;
          break;
        }
        if (!out.empty()) out += ' ';
        out += *phonemes;
      }
      if (complete) return out;
    }
  }
  // 7. The "'s" ending after a base the lexicons know.
  if (endsWithApostropheS(word)) {
    if (const auto base = possessiveBase(word, 3)) {
      // allowG2P is false, so an unknown base gives nothing here and the neural models below get
      // the full word with its "'s". Each round is two Characters shorter, so the recursion ends.
      const auto phonemes = phonemizeWord(*base, false, paradeeG2P, britishG2P, g2p);
      if (phonemes && !phonemes->empty()) return *phonemes + ending(*phonemes);
    }
  }
  // 8. The neural models.
  if (!allowG2P) return std::nullopt;
  const std::string key = lexiconKey(word);
  if (key.empty()) return std::nullopt;
  return neural(key, paradeeG2P, britishG2P, g2p);
}

std::optional<std::string> KokoroAneEnglishPhonemizer::neural(const std::string& key, const WordG2P* paradeeG2P,
                                                              bool britishG2P, const NeuralG2P& g2p) const {
  const auto failed = [&key](const std::exception_ptr& error) {
    phonemizerLogger().warning("G2P failed on word '" + key + "': " + g2pErrorText(error));
  };
  // paradeeG2P, when given, is asked first and is told the accent itself. No answer moves on to
  // g2p; an exception is logged and passed on, so it does not start the fallback.
  if (paradeeG2P != nullptr) {
    std::optional<std::string> answer;
    try {
      answer = paradeeG2P->phonemize(key, britishG2P);
    } catch (...) {
      failed(std::current_exception());
      throw;
    }
    if (answer) return answer;
  }
  std::optional<std::vector<std::string>> pieces;
  try {
    pieces = g2p(key);
  } catch (...) {
    failed(std::current_exception());
    throw;
  }
  // g2p is not told the accent, so its answer is converted. The pieces are joined first because
  // the rule for "ɹ" looks at neighbouring symbols, which may lie in another piece.
  if (pieces && britishG2P) pieces = std::vector<std::string>{americanToBritish(joinedPieces(*pieces))};
  if (!pieces || pieces->empty()) {
    phonemizerLogger().warning("G2P returned nil for word '" + key + "' — skipping");
    return std::nullopt;
  }
  return joinedPieces(*pieces);
}

std::optional<std::string> KokoroAneEnglishPhonemizer::custom(std::string_view word) const {
  if (customLexicon.empty()) return std::nullopt;
  // The word as written is tried before its lexicon key, so an entry for "US" can differ from one
  // for "us".
  if (const auto found = customLexicon.find(std::string(word)); found != customLexicon.end()) return found->second;
  if (const auto found = customLexicon.find(lexiconKey(word)); found != customLexicon.end()) return found->second;
  return std::nullopt;
}

// Goes from the exact spelling to looser forms, so "Polish" can have its own entry beside
// "polish". The first entry found ends the search: if it has no pieces the result is none, and the
// later tables are not asked.
std::optional<std::string> KokoroAneEnglishPhonemizer::lookup(std::string_view word) const {
  const std::string asWritten(word);
  const std::string key = lexiconKey(word);
  const auto decide = [](const std::vector<std::string>& pieces) -> std::optional<std::string> {
    if (pieces.empty()) return std::nullopt;
    return joinedPieces(pieces);
  };
  if (const auto found = caseSensitiveWordToPhonemes.find(asWritten); found != caseSensitiveWordToPhonemes.end()) {
    return decide(found->second);
  }
  if (const auto found = caseSensitiveWordToPhonemes.find(key); found != caseSensitiveWordToPhonemes.end()) {
    return decide(found->second);
  }
  if (const auto found = wordToPhonemes.find(unicode::toLower(word)); found != wordToPhonemes.end()) {
    return decide(found->second);
  }
  if (const auto found = wordToPhonemes.find(key); found != wordToPhonemes.end()) return decide(found->second);
  return std::nullopt;
}

std::optional<std::string> KokoroAneEnglishPhonemizer::spell(std::string_view word) const {
  std::string out;
  bool first = true;
  for (const auto character : C::characters(word)) {
    const auto found = caseSensitiveWordToPhonemes.find(std::string(character));
    // One Character without an entry, or with an empty one, drops the whole spelling, so no letter
    // is left out silently.
    if (found == caseSensitiveWordToPhonemes.end() || found->second.empty()) return std::nullopt;
    if (!first) out += ' ';
    first = false;
    out += joinedPieces(found->second);
  }
  if (first) return std::nullopt;
  return out;
}

// The last symbol decides: "kæt" gives "s", "dɔɡ" gives "z", and "bʌs" gives "ᵻz", or "ɪz" when
// british is set. That is the member, not the britishG2P argument, which affects the neural step.
std::string KokoroAneEnglishPhonemizer::ending(std::string_view phonemes) const {
  const auto characters = C::characters(phonemes);
  if (characters.empty()) return "z";
  const std::string_view last = characters.back();
  if (isAmong(kVoiceless, last)) return "s";
  if (isAmong(kSibilant, last)) return british ? "ɪz" : "ᵻz";
  return "z";
}

// Cuts text into words and single marks; whitespace separates and is dropped. An open word is
// collected in current, and it must be flushed before another token is added, or the order of the
// text would be lost.
std::vector<std::string> KokoroAneEnglishPhonemizer::tokenize(std::string_view text) {
  const auto characters = C::characters(text);
  std::vector<std::string> tokens;
  std::string current;
  const auto flush = [&] {
    if (!current.empty()) tokens.push_back(std::move(current));
    current.clear();
  };
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const std::string_view c = characters[i];
    if (C::isWhitespace(c)) {
      flush();
    } else if (C::isLetter(c) || C::isNumber(c) || c == "-") {
      current += c;
    } else if (c == "'") {
      if (!current.empty()) {
        // An apostrophe stays in the word when a letter or number follows: "don't" is one token,
        // while "dogs'" becomes "dogs" and "'".
        const bool inside =
            i + 1 < characters.size() && (C::isLetter(characters[i + 1]) || C::isNumber(characters[i + 1]));
        if (inside) {
          current += c;
        } else {
          flush();
          tokens.emplace_back("'");
        }
      } else {
        // No word is open here, and the letters ahead are only looked at. For "'Tis" the candidate
        // is "'tis", so current starts with the apostrophe and the next rounds add the letters.
        // Before "hello" the apostrophe becomes a token of its own.
        std::string candidate = "'";
        for (std::size_t j = i + 1; j < characters.size() && C::isLetter(characters[j]); ++j)
          candidate += characters[j];
        candidate = unicode::toLower(candidate);
        if (isAmong(kApostropheWords, candidate)) {
          current = "'";
        } else {
          tokens.emplace_back("'");
        }
      }
    } else {
      flush();
      tokens.emplace_back(c);
    }
  }
  flush();
  return tokens;
}

// "Well-Known" gives "wellknown" and "U.S." gives "us", while apostrophes stay, as in "don't". The
// key is empty when the word has no letter, digit or apostrophe.
std::string KokoroAneEnglishPhonemizer::lexiconKey(std::string_view word) {
  const std::string lower = unicode::toLower(word);
  std::string key;
  key.reserve(lower.size());
  for (std::size_t position = 0; position < lower.size();) {
    const std::size_t start = position;
    const char32_t scalar = unicode::decodeNext(lower, position);
    if (unicode::isAlphabetic(scalar) || unicode::isDecimalDigit(scalar) || scalar == U'\'') {
      key.append(lower, start, position - start);
    }
  }
  return key;
}

// The order of the three passes matters: the first turns "ᵻ" into "ɪ", which the second tests for,
// and the second writes the "ː" that the third looks at. "kɑɹ" ends as "kɑː", "hɑt" as "hɒt" and
// "kæt" as "kat".
std::string KokoroAneEnglishPhonemizer::americanToBritish(std::string_view phonemes) {
  // 1. Single replacements.
  std::vector<std::string> first;
  for (const auto c : C::characters(phonemes)) {
    if (c == "O")
      first.emplace_back("Q");
    else if (c == "ᵻ")
      first.emplace_back("ɪ");
    else if (c == "ɾ" || c == "T" || c == "ʔ")
      first.emplace_back("t");
    else
      first.emplace_back(c);
  }
  // 2. Non-rhotic "ɹ": kept before a vowel, else folded into the vowel before.
  std::vector<std::string> second;
  second.reserve(first.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (first[i] != "ɹ") {
      second.push_back(first[i]);
      continue;
    }
    // Stress marks are passed over to find the next sound: in "əɹˈIv" that is "I", a vowel, so the
    // "ɹ" stays.
    std::size_t next = i + 1;
    while (next < first.size() && isStressMark(first[next])) ++next;
    if (next < first.size() && isAmong(kBritishVowels, first[next])) {
      second.push_back(first[i]);
      continue;
    }
    if (second.empty()) {
      second.push_back(first[i]);
      continue;
    }
    // Refers into second, so it must not be read after a push. "bɜɹd" gives "bɜːd", "hɪɹ" gives
    // "hɪə" and "bɛtəɹ" loses its "ɹ"; after other symbols the "ɹ" is kept.
    const std::string& before = second.back();
    if (before == "ɜ" || before == "ɑ" || before == "ɔ" || before == "ɛ") {
      second.emplace_back("ː");
    } else if (before == "ɪ" || before == "ʊ" || before == "I" || before == "W") {
      second.emplace_back("ə");
    } else if (before != "ə") {
      second.push_back(first[i]);
    }
  }
  // 3. Vowel qualities.
  std::string out;
  out.reserve(phonemes.size());
  // An "ɑ" before "ː" stays, whether the mark was in the input or came from the second pass;
  // elsewhere it becomes "ɒ".
  for (std::size_t i = 0; i < second.size(); ++i) {
    if (second[i] == "æ")
      out += "a";
    else if (second[i] == "ɑ" && !(i + 1 < second.size() && second[i + 1] == "ː"))
      out += "ɒ";
    else
      out += second[i];
  }
  return out;
}

std::optional<char32_t> KokoroAneEnglishPhonemizer::firstNonStressScalar(std::string_view text) {
  for (std::size_t position = 0; position < text.size();) {
    const char32_t scalar = unicode::decodeNext(text, position);
    if (!isStressMark(scalar)) return scalar;
  }
  return std::nullopt;
}

// The result is the byte offset where the scalar starts, not a count of scalars: "kæˈ" gives 1,
// since "k" takes one byte. Empty text or stress marks alone give none.
std::optional<std::size_t> KokoroAneEnglishPhonemizer::lastNonStressIndex(std::string_view text) {
  std::optional<std::size_t> last;
  for (std::size_t position = 0; position < text.size();) {
    const std::size_t start = position;
    if (!isStressMark(unicode::decodeNext(text, position))) last = start;
  }
  return last;
}

std::vector<std::string> KokoroAneEnglishPhonemizer::splitAtHyphenOrApostrophe(std::string_view text,
                                                                               std::size_t maxSplits,
                                                                               bool omittingEmpty) {
  std::vector<std::string> pieces;
  std::size_t start = 0, splits = 0;
  for (std::size_t i = 0; i < text.size() && splits < maxSplits; ++i) {
    if (text[i] != '-' && text[i] != '\'') continue;
    // A dropped empty piece does not count as a split: "-a-b" with maxSplits 1 gives "a" and "b".
    if (i == start && omittingEmpty) {
      start = i + 1;
      continue;
    }
    pieces.emplace_back(text.substr(start, i - start));
    ++splits;
    start = i + 1;
  }
  // The rest stays whole once the splits are used up: "a-b-c" with maxSplits 1 gives "a" and
  // "b-c". Without omittingEmpty an empty rest is kept too, so empty text gives one empty piece.
  if (start < text.size() || !omittingEmpty) pieces.emplace_back(text.substr(start));
  return pieces;
}

}  // namespace dezerezizi

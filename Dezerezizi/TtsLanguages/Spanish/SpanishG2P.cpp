/*
 * Turns Spanish text into a line of phonemes. tokenize cuts the text into words and marks, itemsOf
 * gives each word its stress and picks out acronyms, and phonemize takes phones from a lexicon,
 * the letter names or phonemizeWord. The last phone is carried from item to item, because a word's
 * first sound depends on what precedes it and can in turn change the end of the word before.
 * Pieces are therefore kept as scalars and joined into text only after the last item.
 */
#include "Dezerezizi/TtsLanguages/Spanish/SpanishG2P.h"

#include <array>
#include <unordered_set>
#include <vector>

#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "Dezerezizi/TtsLanguages/LanguageText.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi::SpanishG2P {

namespace {

namespace unicode = platform::unicode;

// Words are looked up in lower case. The views point at string literals, which last as long as the
// program.
const std::unordered_set<std::string_view>& unstressedSpanishWords() {
  static const std::unordered_set<std::string_view> words = {
      "de", "la", "el", "en",  "que",  "y", "los",   "a", "las", "se",  "del", "con", "su", "por", "o",   "al",  "sus",
      "si", "lo", "le", "sin", "tras", "e", "quien", "u", "nos", "mis", "me",  "te",  "mi", "tu",  "tus", "les", "os"};
  return words;
}

// These keep a secondary stress, unless itemsOf finds them before a break.
const std::unordered_set<std::string_view>& secondaryStressSpanishWords() {
  static const std::unordered_set<std::string_view> words = {
      "para",   "como",  "entre",    "pero",   "cuando",   "sobre",   "desde",   "hacia",    "hasta", "quienes", "bajo",
      "aunque", "donde", "mientras", "porque", "nuestros", "nuestra", "nuestro", "nuestras", "ante",  "cuanto"};
  return words;
}

// The straight double quote closes the table.
const std::unordered_set<std::string_view>& spanishPunctuation() {
  // Marks that count as a break: a word before one gets primary stress, and the phone after one
  // starts afresh. "¿" and "¡" are not among them.
  static const std::unordered_set<std::string_view> marks = {",", ".", "!", "?", ";", ":", "—", "…",
                                                             "(", ")", "«", "»", "“", "”", "\""};
  return marks;
}

// Marks written tight against the word before them.
const std::unordered_set<std::string_view>& closingPunctuation() {
  static const std::unordered_set<std::string_view> marks = {",", ".", "!", "?", ";", ":", "…", ")", "»", "”"};
  return marks;
}

// Marks written tight against the word after them.
const std::unordered_set<std::string_view>& openingPunctuation() {
  static const std::unordered_set<std::string_view> marks = {"¿", "¡", "(", "«", "“"};
  return marks;
}

// Each name is passed to phonemizeWord as a single word, so names of two words are written
// together.
const std::unordered_map<std::string_view, std::string_view>& spanishLetterNames() {
  static const std::unordered_map<std::string_view, std::string_view> names = {
      {"a", "a"},    {"b", "be"},  {"c", "ce"},       {"d", "de"},    {"e", "e"},       {"f", "efe"}, {"g", "ge"},
      {"h", "ache"}, {"i", "i"},   {"j", "jota"},     {"k", "ka"},    {"l", "ele"},     {"m", "eme"}, {"n", "ene"},
      {"ñ", "eñe"},  {"o", "o"},   {"p", "pe"},       {"q", "cu"},    {"r", "ere"},     {"s", "ese"}, {"t", "te"},
      {"u", "u"},    {"v", "uve"}, {"w", "uvedoble"}, {"x", "equis"}, {"y", "igriega"}, {"z", "zeta"}};
  return names;
}

constexpr std::u32string_view nasalPhones = U"mnɲŋ";
constexpr std::u32string_view vowelPhones = U"aeiouɛIAWOɪʊ";
constexpr std::u32string_view approximantPhones = U"ɾlwjr";
// A phone of none: the start of a text, or after punctuation.
constexpr char32_t noPhone = 0;
constexpr char32_t primaryMark = U'ˈ';
constexpr char32_t secondaryMark = U'ˌ';

bool holdsPhone(std::u32string_view set, char32_t scalar) { return set.find(scalar) != std::u32string_view::npos; }
bool isStressMark(char32_t scalar) { return scalar == primaryMark || scalar == secondaryMark; }

std::u32string sentenceScalarsOf(std::string_view text) {
  std::u32string out;
  for (std::size_t at = 0; at < text.size();) out.push_back(unicode::decodeNextLossy(text, at));
  return out;
}

std::string sentenceUtf8Of(std::u32string_view scalars) {
  std::string out;
  for (const char32_t scalar : scalars) unicode::appendUtf8(out, scalar);
  return out;
}

bool isLetterCharacter(std::string_view character) { return unicode::isAlphabetic(ttstext::firstScalar(character)); }

// wholeWord applies the rules to each phone; firstPhone, used for lexicon entries, applies them
// only to the first and leaves the rest as the lexicon has it.
enum class SoundMode { wholeWord, firstPhone };

// The voicing and assimilation rules between phones of one word, starting
// from the phone before it (none at the start or after punctuation).
std::u32string applySoundChanges(const std::u32string& phones, char32_t& previous, SoundMode mode) {
  std::u32string out;
  bool examinedOne = false;
  for (std::size_t i = 0; i < phones.size(); ++i) {
    const char32_t phone = phones[i];
    // Stress marks are copied without counting as a phone, so a mark at the start of a word does
    // not use up the one phone examined in firstPhone mode.
    if (isStressMark(phone) || (mode == SoundMode::firstPhone && examinedOne)) {
      out.push_back(phone);
      continue;
    }
    examinedOne = true;
    // The next phone is sought past stress marks; noPhone means that the word ends here.
    char32_t next = noPhone;
    for (std::size_t j = i + 1; j < phones.size(); ++j) {
      if (!isStressMark(phones[j])) {
        next = phones[j];
        break;
      }
    }
    // After a pause or a nasal, b, d and ɡ keep their hard sound.
    const bool strong = previous == noPhone || holdsPhone(nasalPhones, previous);
    std::u32string became(1, phone);
    switch (phone) {
      case U'b':
        // Unlike d and ɡ below, b also softens at the end of a word and before consonants other
        // than t.
        if (!(strong || next == U't')) became = U"β";
        break;
      case U'd':
      case U'ɡ': {
        const char32_t lenited = phone == U'd' ? U'ð' : U'ɣ';
        // A final d or ɡ stays hard here; phonemize may still soften a final d once it knows the
        // next word.
        if (next == noPhone) break;
        // Between vowels, a d a gives a ð a; after n, as in n d e, the d stays. Before a consonant
        // outside the approximants neither branch applies.
        if (holdsPhone(vowelPhones, next)) {
          if (!strong) became = std::u32string(1, lenited);
        } else if (!strong && holdsPhone(approximantPhones, next)) {
          became = std::u32string(1, lenited);
        }
        break;
      }
      case U'n':
        if (next == U'b' || next == U'p' || next == U'f') {
          became = U"m";
        } else if (next == U'ɡ' || next == U'x') {
          became = U"ŋ";
        }
        break;
      case U'p':
        if (next == U't') became = U"pː";
        break;
      default:
        break;
    }
    out += became;
    // The changed phone is what the next one sees: an n that became m is still a nasal and keeps
    // the following b hard.
    previous = became.back();
  }
  return out;
}

std::u32string withoutStressMarks(const std::u32string& phones) {
  std::u32string bare;
  for (const char32_t scalar : phones) {
    if (!isStressMark(scalar)) bare.push_back(scalar);
  }
  return bare;
}

// Expects lower-case letters, the form in which the names are keyed; a character without a name is
// left out. For "tv" the names of both letters are phonemized with primary stress, then the first
// is weakened, so the whole has its main stress on the last letter.
std::string spellAcronym(std::string_view lowered) {
  std::vector<std::string> names;
  for (const auto character : languagetext::characters(lowered)) {
    const auto found = spanishLetterNames().find(character);
    if (found != spanishLetterNames().end()) names.push_back(phonemizeWord(found->second, Stress::primary));
  }
  std::string spelled;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i + 1 == names.size()) {
      spelled += names[i];
      continue;
    }
    // Every name but the last loses its primary stress to a secondary one.
    for (std::size_t at = 0; at < names[i].size();) {
      const std::size_t start = at;
      const char32_t scalar = unicode::decodeNextLossy(names[i], at);
      if (scalar == primaryMark) {
        unicode::appendUtf8(spelled, secondaryMark);
      } else {
        spelled.append(names[i], start, at - start);
      }
    }
  }
  return spelled;
}

// One stretch of the output, either a word's phones or a mark.
struct Piece {
  bool isPhonemes = false;
  std::u32string text;
};

}  // namespace

std::vector<Token> tokenize(std::string_view text) {
  // Composing first makes a letter and its accent one scalar, the form that the word and letter
  // tables use.
  std::string prepared = languagetext::composed(text);
  std::string replaced;
  replaced.reserve(prepared.size());
  for (const auto character : languagetext::characters(prepared)) {
    if (character == "«") {
      replaced += "“";
    } else if (character == "»") {
      replaced += "”";
    } else if (character == "'") {
      // An apostrophe becomes a blank and so splits a word in two; this is why the replacement is
      // finished before the tokens are cut.
      replaced += ' ';
    } else {
      replaced += character;
    }
  }
  std::vector<Token> tokens;
  std::string word;
  for (const auto character : languagetext::characters(replaced)) {
    if (isLetterCharacter(character)) {
      word += character;
      continue;
    }
    if (!word.empty()) tokens.push_back({std::move(word), true});
    // A moved-from string has an unspecified value, so it must be emptied before it takes the next
    // word.
    word.clear();
    const char32_t first = ttstext::firstScalar(character);
    // Blanks, digits and underscores end a word but leave no token behind.
    if (unicode::isWhiteSpace(first) || ttstext::isNumberCharacter(character) || character == "_") continue;
    tokens.push_back({std::string(character), false});
  }
  if (!word.empty()) tokens.push_back({std::move(word), true});
  return tokens;
}

// True for a word in capitals that is to be spelled letter by letter. "TV" qualifies; "ONU" has
// vowels and is read as a word.
bool isAcronym(std::string_view word) {
  const std::string lowered = languagetext::lowered(word);
  if (!languagetext::mayEqualUpperCase(word) || unicode::toUpper(word) != word || lowered == word) return false;
  const auto characters = languagetext::characters(lowered);
  for (const auto character : characters) {
    if (!spanishLetterNames().contains(character)) return false;
  }
  // A single capital is spelled unless it is a vowel or y, which can be words of their own.
  if (characters.size() == 1) {
    return std::string_view("aeiouy").find(characters.front()) == std::string_view::npos;
  }
  // Longer runs of capitals count as ordinary words, even without a vowel.
  if (characters.size() > 5) return false;
  for (const char32_t scalar : sentenceScalarsOf(lowered)) {
    if (holdsPhone(U"aeiouáéíóúüy", scalar)) return false;
  }
  return true;
}

std::vector<Item> itemsOf(const std::vector<Token>& tokens) {
  std::vector<Item> items;
  items.reserve(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (!token.isWord) {
      items.push_back({ItemKind::punctuation, token.text, Stress::primary});
      continue;
    }
    std::string lowered = languagetext::lowered(token.text);
    Stress stress = Stress::primary;
    if (unstressedSpanishWords().contains(lowered)) {
      stress = Stress::none;
    } else if (secondaryStressSpanishWords().contains(lowered)) {
      stress = Stress::secondary;
    }
    // The last token counts as followed by ".".
    const bool beforeBreak =
        i + 1 == tokens.size() || (!tokens[i + 1].isWord && spanishPunctuation().contains(tokens[i + 1].text));
    // A word before a break takes full stress whatever list it is in: "para" is secondary within a
    // phrase but primary at its end.
    if (beforeBreak) stress = Stress::primary;
    // The acronym test needs the original spelling, since the lowered text has lost its capitals.
    items.push_back({isAcronym(token.text) ? ItemKind::acronym : ItemKind::word, std::move(lowered), stress});
  }
  return items;
}

std::string phonemize(std::string_view text, const WordMap& lower, const WordMap& caseSensitive) {
  const auto items = itemsOf(tokenize(text));
  std::vector<Piece> pieces;
  pieces.reserve(items.size());
  // The last phone spoken so far, or noPhone after a break; it lives across items so that the
  // rules reach over word joins.
  char32_t previous = noPhone;
  for (const Item& item : items) {
    if (item.kind == ItemKind::punctuation) {
      pieces.push_back({false, sentenceScalarsOf(item.text)});
      if (spanishPunctuation().contains(item.text)) previous = noPhone;
      continue;
    }
    std::string phonemes;
    SoundMode mode = SoundMode::wholeWord;
    bool fromLexicon = false;
    // An acronym is spelled whatever its stress. The lexicons are asked only for words of primary
    // stress, the case-sensitive one first, because an entry cannot be given another stress as
    // phonemizeWord can.
    if (item.kind == ItemKind::acronym) {
      phonemes = spellAcronym(item.text);
    } else if (item.stress == Stress::primary) {
      if (const auto found = caseSensitive.find(item.text); found != caseSensitive.end()) {
        phonemes = found->second;
        fromLexicon = true;
      } else if (const auto entry = lower.find(item.text); entry != lower.end()) {
        phonemes = entry->second;
        fromLexicon = true;
      }
    }
    if (fromLexicon) {
      mode = SoundMode::firstPhone;
    } else if (item.kind == ItemKind::word) {
      phonemes = item.text == "y" ? std::string("i") : phonemizeWord(item.text, item.stress);
    }
    // Has to be read before applySoundChanges, which overwrites previous.
    const bool hadPrevious = previous != noPhone;
    std::u32string changed = applySoundChanges(sentenceScalarsOf(phonemes), previous, mode);
    const std::u32string bare = withoutStressMarks(changed);
    // The end of the word before changes only if that word is the piece directly before this one.
    // A mark such as "¿" does not reset previous, but as a piece in between it blocks the change.
    if (hadPrevious && !bare.empty() && !pieces.empty() && pieces.back().isPhonemes && !pieces.back().text.empty()) {
      std::u32string& before = pieces.back().text;
      const char32_t first = bare.front();
      // The test for b is enough without β, as a b after n has stayed hard: final n before b or p
      // becomes m, before ɡ or x it becomes ŋ.
      if (before.back() == U'n' && (first == U'p' || first == U'b')) {
        before.back() = U'm';
      } else if (before.back() == U'n' && (first == U'ɡ' || first == U'x')) {
        before.back() = U'ŋ';
      } else if (before.back() == U'd' && holdsPhone(U"aeiou", first)) {
        before.back() = U'ð';
      }
    }
    pieces.push_back({true, std::move(changed)});
    // Needed for firstPhone mode, where applySoundChanges leaves previous at the word's first
    // phone. A word without phones leaves it as it was.
    if (!bare.empty()) previous = bare.back();
  }

  std::string line;
  const auto trimTrailingBlanks = [&line] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
  };
  for (const Piece& piece : pieces) {
    const std::string text = sentenceUtf8Of(piece.text);
    if (piece.isPhonemes) {
      // A word that kept no letter leaves no second blank behind.
      if (text.empty()) continue;
      line += text;
      line += ' ';
    } else if (closingPunctuation().contains(text)) {
      // Takes away the blank that the word before has added, so "¿", "ola", "?" are joined as
      // "¿ola?".
      trimTrailingBlanks();
      line += text;
      line += ' ';
    } else if (openingPunctuation().contains(text)) {
      line += text;
    } else {
      // Other marks, such as the dash or the straight quote, keep a blank on both sides.
      line += text;
      line += ' ';
    }
  }
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t start = 0;
  while (start < line.size() && isBlank(line[start])) ++start;
  std::size_t end = line.size();
  while (end > start && isBlank(line[end - 1])) --end;
  return line.substr(start, end - start);
}

std::string phonemize(std::string_view text, const KokoroAneLexicon& lexicon) {
  // Both maps have the same type, so a swap of the two arguments would compile and silently
  // reverse their priority.
  return phonemize(text, lexicon.lower, lexicon.caseSensitive);
}

}  // namespace dezerezizi::SpanishG2P

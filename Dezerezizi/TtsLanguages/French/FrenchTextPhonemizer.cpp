/*
 * Turns French text into one phoneme string in two passes over a list of items. The first pass
 * straightens the text, cuts it into tokens and gives each word or fixed phrase its own sounds;
 * the second lets a word end in a liaison consonant depending on how its right-hand neighbour
 * opens. Liaison has to wait for the second pass because it needs the phonemes of the following
 * item. The word tables are function-local statics, built on first use and constant afterwards,
 * and their string views point at literals.
 */
#include "Dezerezizi/TtsLanguages/French/FrenchTextPhonemizer.h"

#include <array>
#include <unordered_map>
#include <unordered_set>

#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "Dezerezizi/TtsLanguages/LanguageText.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi::FrenchPhonology {

namespace {

namespace unicode = platform::unicode;

using TextSet = std::unordered_set<std::string_view>;

// Entries are lower case and are compared with the base of a word, so "l'est" is judged by "est".
// Punctuation after the word overrides this list in pronounceWordToken.
const TextSet& unstressedWords() {
  static const TextSet words = {
      "de",    "les",    "la",     "et",     "le",    "des",    "à",      "un",   "est", "du",     "en",     "une",
      "que",   "qui",    "a",      "il",     "pour",  "dans",   "plus",   "sur",  "au",  "ce",     "ou",     "se",
      "qu",    "leur",   "aux",    "par",    "comme", "mais",   "autres", "vous", "ne",  "tout",   "y",      "ils",
      "on",    "leurs",  "peu",    "tous",   "son",   "elle",   "cette",  "car",  "ces", "sa",     "autre",  "elles",
      "toute", "ses",    "chaque", "sans",   "sous",  "nous",   "entre",  "très", "nos", "dont",   "où",     "vos",
      "tel",   "quand",  "lors",   "vers",   "eu",    "toutes", "tels",   "près", "non", "celles", "furent", "me",
      "ceux",  "notre",  "quel",   "cet",    "telle", "quelle", "je",     "ni",   "mes", "chez",   "ça",     "quant",
      "dès",   "votre",  "faut",   "sommes", "l",     "d",      "j",      "m",    "n",   "s",      "t",      "c",
      "jusqu", "lorsqu", "puisqu", "te",     "tu",    "mon",    "ma",     "ton",  "ta",  "pas",    "contre"};
  return words;
}

const TextSet& secondaryStressWords() {
  static const TextSet words = {"avec",    "aussi",     "plusieurs", "cela",    "ainsi",     "beaucoup", "après",
                                "plupart", "quelques",  "encore",    "soit",    "assez",     "parmi",    "toujours",
                                "afin",    "presque",   "alors",     "avant",   "mieux",     "durant",   "tandis",
                                "rien",    "depuis",    "comment",   "quelque", "néanmoins", "jamais",   "loin",
                                "autour",  "toutefois", "lorsque",   "puisque", "lui"};
  return words;
}

// The straight double quote is the fourteenth.
const TextSet& stressBreakingPunctuation() {
  // Guillemets reach this test as “ and ”, because prepareFrenchText swaps them before the text is
  // cut into tokens.
  static const TextSet marks = {",", ".", "!", "?", ";", ":", "—", "…", "(", ")", "«", "»", "\"", "“", "”"};
  return marks;
}

// The keys stand without their apostrophe, so callers cut it off before looking up. The sounds
// carry no stress mark and are put directly in front of the word that follows.
const std::unordered_map<std::string_view, std::string_view>& elisionPrefixes() {
  static const std::unordered_map<std::string_view, std::string_view> prefixes = {
      {"jusqu", "ʒysk"}, {"lorsqu", "lɔʁsk"}, {"puisqu", "pɥisk"}, {"quoiqu", "kwak"}, {"qu", "k"},
      {"l", "l"},        {"d", "d"},          {"j", "ʒ"},          {"m", "m"},         {"n", "n"},
      {"s", "s"},        {"t", "t"},          {"c", "s"}};
  return prefixes;
}

// The words are compared with whole lower-cased tokens. A token keeps its inner hyphens and
// apostrophes, so "c'est-à-dire" is one word here while "est-ce que" is two.
struct FixedPhrase {
  std::vector<std::string_view> words;
  std::string_view phonemes;
};

// The first match wins, so a phrase that begins with the words of a shorter one must be listed
// before it.
const std::vector<FixedPhrase>& fixedPhrases() {
  static const std::vector<FixedPhrase> phrases = {{{"tout", "le", "monde"}, "tulmˈɔ̃d"},
                                                   {{"parce", "que"}, "paʁskˌə"},
                                                   {{"est-ce", "que"}, "ɛs kə"},
                                                   {{"c'est-à-dire"}, "sɛtadˈiʁ"},
                                                   {{"etc"}, "ɛtseteʁˈa"}};
  return phrases;
}

const TextSet& invertedPronouns() {
  static const TextSet words = {"il", "ils", "on", "vous", "nous", "tu", "le", "la", "les", "en", "y", "lui", "leur"};
  return words;
}

// These pronouns lose their vowel after a hyphen: the "je" of "suis-je" adds only "ʒ" to the verb.
const std::unordered_map<std::string_view, std::string_view>& hyphenCliticSounds() {
  static const std::unordered_map<std::string_view, std::string_view> sounds = {{"je", "ʒ"}, {"ce", "s"}};
  return sounds;
}

bool isLetterText(std::string_view character) { return unicode::isAlphabetic(ttstext::firstScalar(character)); }

// A word before it may link: not h-aspiré, and opening on a vowel or a glide.
bool opensForLiaison(std::string_view phonemes, bool hAspire) {
  // The first sound is read past any stress mark, since "ˈ" may stand before an opening vowel. A
  // silent word has no first sound and does not link.
  if (hAspire) return false;
  const auto first = firstNonStressScalar(phonemes);
  return first && (isVowelPhoneme(*first) || *first == U'j' || *first == U'w');
}

// The later steps know only the straight apostrophe, so without this "l’eau" would not be cut as
// an elision. Other scalars are copied as their source bytes, not encoded again.
std::string prepareFrenchText(std::string_view text) {
  const std::string composed = languagetext::composed(text);
  std::string out;
  out.reserve(composed.size());
  for (std::size_t at = 0; at < composed.size();) {
    const std::size_t start = at;
    const char32_t scalar = unicode::decodeNextLossy(composed, at);
    switch (scalar) {
      case U'’':
        out += '\'';
        break;
      case U'«':
        out += "“";
        break;
      case U'»':
        out += "”";
        break;
      default:
        out.append(composed, start, at - start);
    }
  }
  return out;
}

std::vector<std::string> splitAtHyphens(const std::string& word) {
  std::vector<std::string> parts;
  for (const auto part : ttstext::splitAtCharacter(word, '-')) parts.emplace_back(part);
  return parts;
}

// Pronounces each piece by its place and joins them without spaces. In "a-t-il", "a" is unstressed
// as a listed word, "t" is the bare consonant and "il" is an unstressed pronoun. The order of the
// tests matters: "t" has to be caught before it could be looked up as a word.
WordPhonemes phonemizeCompound(const std::string& w, const Lookup& lookup) {
  const auto parts = splitAtHyphens(w);
  std::vector<WordPhonemes> pronounced;
  pronounced.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (i == 0) {
      pronounced.push_back(
          phonemizeWord(part, unstressedWords().contains(part) ? Stress::none : Stress::primary, lookup));
    } else if (part == "t") {
      pronounced.push_back({"t", false});
    } else if (const auto sound = hyphenCliticSounds().find(part); sound != hyphenCliticSounds().end()) {
      pronounced.push_back({std::string(sound->second), false});
    } else if (invertedPronouns().contains(part)) {
      pronounced.push_back(phonemizeWord(part, Stress::none, lookup));
    } else if (part == "moi" || part == "toi") {
      pronounced.push_back(phonemizeWord(part, Stress::secondary, lookup));
    } else {
      pronounced.push_back(phonemizeWord(part, Stress::primary, lookup));
    }
  }
  WordPhonemes compound;
  for (std::size_t i = 0; i < pronounced.size(); ++i) {
    // Liaison inside the compound looks at the next piece as first pronounced, which is why all
    // pieces are collected before any is joined.
    const bool linked =
        i + 1 < pronounced.size() && opensForLiaison(pronounced[i + 1].phonemes, pronounced[i + 1].hAspire);
    compound.phonemes += linked ? addLiaison(parts[i], pronounced[i].phonemes) : pronounced[i].phonemes;
  }
  // The word before the compound meets only its first piece, so that piece alone decides whether
  // liaison into it is barred.
  if (!pronounced.empty()) compound.hAspire = pronounced.front().hAspire;
  return compound;
}

// Works in a fixed order: abbreviation, elided prefix, base form, stress, sounds. For "l'eau",
// unless the lexicon holds it whole, the prefix gives "l" and both the remaining word and the base
// are "eau".
Item pronounceWordToken(const std::vector<Token>& tokens, std::size_t index, const KnownWord& knownWord,
                        const Lookup& lookup) {
  const Token& token = tokens[index];
  std::string lower = languagetext::lowered(token.text);
  const bool endsWithApostrophe = lower.ends_with('\'');
  while (lower.ends_with('\'')) lower.pop_back();

  if (isAcronym(token.text)) return {true, spellLetters(lower), lower, false, token.spaceBefore};

  std::string prefix;
  std::string w = lower;
  // A token that is only a prefix, such as "qu'" before a quotation mark, leaves no word to
  // pronounce; its item consists of the prefix sound alone.
  if (endsWithApostrophe && elisionPrefixes().contains(w)) {
    prefix = elisionPrefixes().at(w);
    w.clear();
  } else if (const std::size_t apostrophe = w.find('\''); apostrophe != std::string::npos && !knownWord(w)) {
    if (const auto found = elisionPrefixes().find(std::string_view(w).substr(0, apostrophe));
        found != elisionPrefixes().end()) {
      prefix = found->second;
      w = w.substr(apostrophe + 1);
    }
  }

  // A word the lexicon holds whole keeps its prefix in w for the lookup, but stress and liaison
  // still go by the part after the apostrophe.
  std::string base = w;
  if (const std::size_t apostrophe = w.find('\''); apostrophe != std::string::npos) {
    if (elisionPrefixes().contains(std::string_view(w).substr(0, apostrophe))) base = w.substr(apostrophe + 1);
  }

  Stress level = Stress::primary;
  if (unstressedWords().contains(base)) {
    level = Stress::none;
  } else if (secondaryStressWords().contains(base)) {
    level = Stress::secondary;
  }
  // The end of the text counts as a full stop.
  const std::string_view next = index + 1 < tokens.size() ? std::string_view(tokens[index + 1].text) : ".";
  // A word before a pause takes full stress whatever its list says: "pas" is unstressed in "pas
  // encore" but primary in "je ne sais pas."
  if (stressBreakingPunctuation().contains(next)) level = Stress::primary;

  WordPhonemes pronounced;
  // No entry of the two stress lists contains a hyphen, so a hyphenated word still has primary
  // stress at this point.
  if (ttstext::containsCharacter(w, '-') && level == Stress::primary) {
    pronounced = phonemizeCompound(w, lookup);
  } else if (!w.empty()) {
    pronounced = phonemizeWord(w, level, lookup);
  }
  // The prefix sounds come from the table above, not from the lexicon, so they pass through the
  // correction for generated phonemes. Being glued on, they also become the opening sound that the
  // previous word's liaison sees.
  if (!prefix.empty()) pronounced.phonemes = adjustGeneratedPhonemes(prefix, "") + pronounced.phonemes;
  return {true, std::move(pronounced.phonemes), std::move(base), pronounced.hAspire, token.spaceBefore};
}

}  // namespace

// A word is a run of letters that may continue over an apostrophe or hyphen if a letter follows. A
// closing apostrophe stays with the word, whereas a closing hyphen becomes a token of its own.
std::vector<Token> tokenize(std::string_view text) {
  const auto characters = languagetext::characters(text);
  std::vector<Token> tokens;
  bool pendingSpace = false;
  std::size_t i = 0;
  const auto isLetterAt = [&](std::size_t at) { return at < characters.size() && isLetterText(characters[at]); };
  while (i < characters.size()) {
    const std::string_view character = characters[i];
    const char32_t first = ttstext::firstScalar(character);
    if (unicode::isWhiteSpace(first)) {
      pendingSpace = true;
      ++i;
      continue;
    }
    if (isLetterText(character)) {
      std::string word;
      while (isLetterAt(i)) word += characters[i++];
      while (i + 1 < characters.size() && (characters[i] == "'" || characters[i] == "-") && isLetterAt(i + 1)) {
        word += characters[i++];
        while (isLetterAt(i)) word += characters[i++];
      }
      if (i < characters.size() && characters[i] == "'") word += characters[i++];
      tokens.push_back({std::move(word), true, pendingSpace});
      pendingSpace = false;
      continue;
    }
    ++i;
    // Dropped characters leave pendingSpace as it is, so in "a 3 b" the token "b" still knows that
    // a space came before it.
    if (ttstext::isNumberCharacter(character) || character == "_") continue;
    tokens.push_back({std::string(character), false, pendingSpace});
    pendingSpace = false;
  }
  return tokens;
}

// Punctuation between the words prevents a match, because each token compared must be a word. The
// returned phonemes view static data and outlive the call.
std::optional<PhraseMatch> matchPhrase(const std::vector<Token>& tokens, std::size_t start) {
  for (const auto& phrase : fixedPhrases()) {
    const std::size_t count = phrase.words.size();
    if (start + count > tokens.size()) continue;
    bool matches = true;
    for (std::size_t k = 0; k < count && matches; ++k) {
      const Token& token = tokens[start + k];
      matches = token.isWord && languagetext::lowered(token.text) == phrase.words[k];
    }
    if (matches) return PhraseMatch{count, phrase.phonemes};
  }
  return std::nullopt;
}

std::string phonemizeText(std::string_view text, const KnownWord& knownWord, const Lookup& lookup) {
  const auto tokens = tokenize(prepareFrenchText(text));
  std::vector<Item> items;
  items.reserve(tokens.size());
  std::size_t skip = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (skip > 0) {
      --skip;
      continue;
    }
    const Token& token = tokens[i];
    if (!token.isWord) {
      items.push_back({false, token.text, "", false, token.spaceBefore});
      continue;
    }
    // Phrases are tried before single words, so "etc" is settled here and does not reach the
    // abbreviation test. The item takes the last word of the phrase as its spelling for liaison.
    if (const auto phrase = matchPhrase(tokens, i)) {
      items.push_back({true, std::string(phrase->phonemes),
                       languagetext::lowered(tokens[i + phrase->tokenCount - 1].text), false, token.spaceBefore});
      skip = phrase->tokenCount - 1;
      continue;
    }
    items.push_back(pronounceWordToken(tokens, i, knownWord, lookup));
  }

  // Only directly neighbouring words link; a punctuation item between them blocks it. Each step
  // changes item i and reads item i + 1, which is still untouched. Writing the bound as i + 1
  // keeps an empty list from underflowing.
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    Item& item = items[i];
    const Item& next = items[i + 1];
    if (item.isWord && next.isWord && opensForLiaison(next.phonemes, next.hAspire)) {
      item.phonemes = addLiaison(item.word, item.phonemes);
    }
  }
  return joinItems(items);
}

std::string joinItems(const std::vector<Item>& items) {
  std::string out;
  bool lastWasWord = false;
  bool pendingSpace = false;
  for (const Item& item : items) {
    if (item.phonemes.empty()) {
      // A silent item leaves its space to the next one.
      pendingSpace = pendingSpace || item.spaceBefore;
      continue;
    }
    // Two words in a row get a space even if the text had none, as when "a3b" lost its digit.
    // Nothing is put before the first sound, and several waiting spaces become one.
    if (!out.empty() && (item.spaceBefore || pendingSpace || (item.isWord && lastWasWord))) out += ' ';
    out += item.phonemes;
    lastWasWord = item.isWord;
    pendingSpace = false;
  }
  return out;
}

}  // namespace dezerezizi::FrenchPhonology

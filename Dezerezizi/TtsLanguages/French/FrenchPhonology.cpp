/*
 * Pronounces single French words as UTF-8 phoneme strings. phonemizeWord asks a Lookup, corrects
 * answers marked generated with adjustGeneratedPhonemes, which compares the sounds with the
 * spelling, and then settles the stress; lexicon answers skip that correction. addLiaison takes a
 * word's spelling and phonemes and gives the form with its linking consonant, while isAcronym and
 * spellLetters deal with tokens read letter by letter. Text is widened to UTF-32 where
 * neighbouring sounds are compared by index, and the word tables and patterns are function-local
 * statics built on first use.
 */
#include "Dezerezizi/TtsLanguages/French/FrenchPhonology.h"

#include <array>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "Dezerezizi/TtsLanguages/LanguageText.h"
#include "platform/foundation/Text/Regex.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi::FrenchPhonology {

namespace {

namespace unicode = platform::unicode;
using platform::regex::Regex;

// A nasal vowel is two scalars, a base from this set and then nasalTilde, so it is found through
// its base; the tilde itself counts as neither vowel nor consonant.
constexpr std::u32string_view vowelPhonemes = U"aeiouyøœɛɔɑəɜ";
// The ɡ here is U+0261, not the ASCII letter; adjustGeneratedPhonemes turns the ASCII one into it
// before testing against this set.
constexpr std::u32string_view consonantPhonemes = U"bdfɡklmnpstvzʃʒʁjwɲŋ";
constexpr std::u32string_view liquidGlidePhonemes = U"ʁlj";
constexpr char32_t nasalTilde = U'\u0303';
constexpr char32_t primaryMark = U'ˈ';
constexpr char32_t secondaryMark = U'ˌ';
constexpr char32_t lengthMark = U'ː';

bool inSet(std::u32string_view set, char32_t scalar) { return set.find(scalar) != std::u32string_view::npos; }
bool isConsonantPhoneme(char32_t scalar) { return inSet(consonantPhonemes, scalar); }
bool isLiquidGlide(char32_t scalar) { return inSet(liquidGlidePhonemes, scalar); }
bool isMark(char32_t scalar) { return scalar == primaryMark || scalar == secondaryMark; }

std::u32string frenchScalars(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) out.push_back(unicode::decodeNextLossy(text, at));
  return out;
}

std::string frenchUtf8(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size() * 2);
  for (const char32_t scalar : scalars) unicode::appendUtf8(out, scalar);
  return out;
}

const std::unordered_map<std::string, std::string>& shortWordOverrides() {
  static const std::unordered_map<std::string, std::string> table = {
      {"est", "ɛ"},    {"plus", "ply"}, {"tous", "tu"}, {"un", "œ̃"},    {"six", "sis"}, {"dix", "dis"},
      {"fils", "fis"}, {"y", "i"},      {"os", "ɔs"},   {"ai", "e"},    {"es", "ɛ"},    {"as", "a"},
      {"eu", "y"},     {"eus", "y"},    {"eut", "y"},   {"août", "ut"}, {"ces", "se"},  {"pays", "pɛi"}};
  return table;
}

// The keys are lower case: isAcronym lowers its token before asking, while spellLetters looks
// characters up as they come.
const std::unordered_map<std::string_view, std::string_view>& letterNames() {
  static const std::unordered_map<std::string_view, std::string_view> names = {
      {"a", "a"},  {"b", "be"},      {"c", "se"},  {"d", "de"},    {"e", "ə"},  {"f", "ɛf"}, {"g", "ʒe"},
      {"h", "aʃ"}, {"i", "i"},       {"j", "ʒi"},  {"k", "ka"},    {"l", "ɛl"}, {"m", "ɛm"}, {"n", "ɛn"},
      {"o", "o"},  {"p", "pe"},      {"q", "ky"},  {"r", "ɛʁ"},    {"s", "ɛs"}, {"t", "te"}, {"u", "y"},
      {"v", "ve"}, {"w", "dubləve"}, {"x", "iks"}, {"y", "iɡʁɛk"}, {"z", "zɛd"}};
  return names;
}

using WordSet = std::unordered_set<std::string_view>;

const WordSet& zLiaisonWords() {
  static const WordSet words = {"plus",     "nous",   "vous",  "sous",  "dans", "pas",    "mais",
                                "très",     "jamais", "trois", "moins", "puis", "depuis", "alors",
                                "toujours", "après",  "dès",   "chez",  "assez"};
  return words;
}

const WordSet& tLiaisonWords() {
  static const WordSet words = {"tout", "sont",  "ont",    "fait",  "peut",  "doit",    "vont",   "font",
                                "dont", "quand", "grand",  "petit", "avant", "pendant", "devant", "était",
                                "est",  "soit",  "furent", "sept",  "huit",  "vingt",   "fort",   "trop"};
  return words;
}

// "lun" stands for "l'un", whose apostrophe addLiaison removes before it asks.
const WordSet& nLiaisonWords() {
  static const WordSet words = {"en",    "on",   "un",  "bien",    "son",   "mon", "ton",
                                "aucun", "rien", "bon", "certain", "plein", "lun"};
  return words;
}

const WordSet& zReplacementWords() {
  static const WordSet words = {"six", "dix"};
  return words;
}

// A constant pattern; none if it failed to compile, which leaves its step
// without effect.
struct FrenchPattern {
  std::optional<Regex> regex;
  explicit FrenchPattern(std::string_view pattern) {
    try {
      regex.emplace(pattern);
    } catch (const platform::regex::RegexError&) {
    }
  }
  bool found(std::string_view text) const { return regex && regex->firstMatch(text).has_value(); }
};

const FrenchPattern& devoicedSpelling() {
  static const FrenchPattern pattern("b[tsc]");
  return pattern;
}
const FrenchPattern& devoicedP() {
  static const FrenchPattern pattern("p(?=[tsk])");
  return pattern;
}
const FrenchPattern& doubleConsonantAfterE() {
  static const FrenchPattern pattern("e(ll|ss|tt|nn|mm|rr)");
  return pattern;
}
const FrenchPattern& doubleConsonantAfterO() {
  static const FrenchPattern pattern("o(mm|nn|pp|ll|tt|rr|ff|cc)");
  return pattern;
}
const FrenchPattern& palatalNasalInside() {
  static const FrenchPattern pattern("ɲ(?!$)");
  return pattern;
}
const FrenchPattern& palatalNasalAtEnd() {
  static const FrenchPattern pattern("(?<=[aeɛ])ɲ$");
  return pattern;
}
const FrenchPattern& glideAfterCluster() {
  static const FrenchPattern pattern("(?<=[bdfɡkpstv][lʁ])ij(?=[aeiouyøœɛɔɑə])");
  return pattern;
}
const FrenchPattern& longVowelSpelling() {
  static const FrenchPattern pattern("[ôû][^aeiouyéèêàâîôû]*e?s?$");
  return pattern;
}
const FrenchPattern& pluralLikeEnding() {
  static const FrenchPattern pattern("(is|us|és)$");
  return pattern;
}
const FrenchPattern& verbLikeEnding() {
  static const FrenchPattern pattern("(ait|aient|eut|ont)$");
  return pattern;
}

// The patterns are asked only when a cheap test says they may match.
bool holdsDoubledLetter(std::string_view word) {
  // Compares bytes and counts only a to z, so equal bytes within accented letters are not taken
  // for a doubled letter.
  for (std::size_t i = 1; i < word.size(); ++i) {
    if (word[i] == word[i - 1] && word[i] >= 'a' && word[i] <= 'z') return true;
  }
  return false;
}

// The replacement is inserted literally. Matches have to come in ascending order without overlap,
// because `at` only moves forward through the text.
std::string replaceAll(std::string_view text, const FrenchPattern& pattern, std::string_view replacement) {
  if (!pattern.regex) return std::string(text);
  const auto matches = pattern.regex->allMatches(text);
  if (matches.empty()) return std::string(text);
  std::string out;
  std::size_t at = 0;
  for (const auto& match : matches) {
    const auto range = match.range();
    out.append(text.substr(at, range.start - at));
    out.append(replacement);
    at = range.end;
  }
  out.append(text.substr(at));
  return out;
}

// `from` must not be empty, or `at` would not advance and the loop would not end. Inserted text is
// not searched again.
std::string replaceEvery(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  while (true) {
    const std::size_t found = text.find(from, at);
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at));
    out.append(to);
    at = found + from.size();
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace

bool isVowelPhoneme(char32_t scalar) noexcept { return inSet(vowelPhonemes, scalar); }

std::optional<Pronunciation> lookupWord(const std::string& word, const KokoroAneLexicon& lexicon) {
  // Overrides match the word exactly as written, so "est" is answered here while "Est" goes on to
  // the lexicon. They are marked generated and therefore pass through adjustGeneratedPhonemes as
  // well.
  if (const auto found = shortWordOverrides().find(word); found != shortWordOverrides().end()) {
    return Pronunciation{Pronunciation::Source::generated, found->second, false};
  }
  const std::string lowered = languagetext::lowered(word);
  const std::string* phonemes = nullptr;
  // The spelling as written wins over the lowered one; the hAspire flag is looked up by the
  // lowered form in both cases.
  if (const auto found = lexicon.caseSensitive.find(word); found != lexicon.caseSensitive.end()) {
    phonemes = &found->second;
  } else if (const auto entry = lexicon.lower.find(lowered); entry != lexicon.lower.end()) {
    phonemes = &entry->second;
  } else {
    return std::nullopt;
  }
  return Pronunciation{Pronunciation::Source::lexicon, *phonemes, lexicon.hAspireWords.contains(lowered)};
}

// The index of the last vowel, or -1 without one. A final schwa yields to the nearest vowel before
// it: in "tablə" the search stops at ə, index 4, and goes back to a, index 1. A schwa that is the
// only vowel keeps the stress.
int stressedVowelIndex(std::u32string_view scalars) {
  int last = static_cast<int>(scalars.size()) - 1;
  while (last >= 0 && !isVowelPhoneme(scalars[last])) --last;
  if (last < 0 || scalars[last] != U'ə') return last;
  for (int earlier = last - 1; earlier >= 0; --earlier) {
    if (isVowelPhoneme(scalars[earlier])) return earlier;
  }
  return last;
}

// The mark goes directly before the vowel, not before its syllable: "paʁi" gives index 3 and
// becomes "paʁˈi". Marks already present stay, which is why phonemizeWord strips those of a
// lexicon entry first. Without a vowel the text comes back unchanged.
std::string applyStress(std::string_view phonemes, Stress level) {
  if (level == Stress::none) return std::string(phonemes);
  std::u32string scalars = frenchScalars(phonemes);
  const int index = stressedVowelIndex(scalars);
  if (index < 0) return std::string(phonemes);
  scalars.insert(scalars.begin() + index, level == Stress::primary ? primaryMark : secondaryMark);
  return frenchUtf8(scalars);
}

std::string removeStressMarks(std::string_view phonemes) {
  return replaceEvery(replaceEvery(phonemes, "ˈ", ""), "ˌ", "");
}

// None for an empty string or one made of stress marks only.
std::optional<char32_t> firstNonStressScalar(std::string_view phonemes) {
  for (std::size_t at = 0; at < phonemes.size();) {
    const char32_t scalar = unicode::decodeNextLossy(phonemes, at);
    if (!isMark(scalar)) return scalar;
  }
  return std::nullopt;
}

WordPhonemes phonemizeWord(const std::string& word, Stress level, const Lookup& lookup) {
  const auto found = lookup(word);
  if (!found) {
    // A plain word that the lookup misses ends here with empty phonemes; only a compound gets a
    // second chance through its pieces.
    if (!ttstext::containsCharacter(word, '-') && !ttstext::containsCharacter(word, '\'')) return {};
    std::string joined;
    std::size_t start = 0;
    // The index runs one past the last byte so that the final piece is handled like the others;
    // empty pieces, as between two hyphens, are skipped. Pieces hold no separator, so the
    // recursion goes one level deep. They are joined unstressed, and the whole then gets a single
    // mark.
    for (std::size_t i = 0; i <= word.size(); ++i) {
      if (i < word.size() && word[i] != '-' && word[i] != '\'') continue;
      if (i > start) joined += phonemizeWord(word.substr(start, i - start), Stress::none, lookup).phonemes;
      start = i + 1;
    }
    return {applyStress(joined, level), false};
  }
  if (found->source == Pronunciation::Source::generated) {
    // Read from the raw answer, because adjustGeneratedPhonemes removes the ʼ.
    const bool hAspire = found->phonemes.starts_with("ʼ");
    // Stress comes after the adjustment: a mark inserted earlier would stand between sounds that
    // its steps compare as neighbours.
    return {applyStress(adjustGeneratedPhonemes(found->phonemes, word), level), hAspire};
  }
  // An entry with its own ˈ keeps it in place when primary stress is wanted. In the other cases
  // its marks are removed and the position is computed anew.
  if (level == Stress::primary && found->phonemes.find("ˈ") != std::string::npos) {
    return {found->phonemes, found->hAspire};
  }
  return {applyStress(removeStressMarks(found->phonemes), level), found->hAspire};
}

bool isAcronym(std::string_view token) {
  // A token has to equal its upper case and differ from its lower case, so "12", which has no
  // case, is refused here.
  if (!languagetext::mayEqualUpperCase(token) || unicode::toUpper(token) != token ||
      languagetext::lowered(token) == token) {
    return false;
  }
  const auto characters = languagetext::characters(token);
  if (characters.size() == 1) {
    // A and Y are French words by themselves, so as single letters they are not spelled out.
    return token != "A" && token != "Y" && letterNames().contains(languagetext::lowered(token));
  }
  if (characters.size() > 5) return false;
  // One written vowel, Y included, is enough to treat the token as a word: "SNCF" passes, "OTAN"
  // does not.
  for (const char32_t scalar : frenchScalars(token)) {
    if (inSet(U"AEIOUYÀÂÉÈÊËÎÏÔÛÙÜ", scalar)) return false;
  }
  return true;
}

std::string spellLetters(std::string_view word) {
  // Names are collected before stress is placed, so that the last character with a name gets the
  // primary mark even if nameless ones follow. "sncf" gives "ˌɛsˌɛnsˌeˈɛf".
  std::vector<std::string_view> names;
  for (const auto character : languagetext::characters(word)) {
    const auto found = letterNames().find(character);
    if (found != letterNames().end()) names.push_back(found->second);
  }
  std::string spelled;
  for (std::size_t i = 0; i < names.size(); ++i) {
    spelled += applyStress(names[i], i + 1 == names.size() ? Stress::primary : Stress::secondary);
  }
  return spelled;
}

// Expects phonemes without stress marks and returns them so. The steps build on each other: step 1
// comes first because the later sets and patterns know only ɡ, and ɲ is split in step 7 only after
// step 6 has counted it as one consonant.
std::string adjustGeneratedPhonemes(std::string_view phonemes, std::string_view spelling) {
  // 1. Symbols of the generator that the voices read differently.
  std::string p = replaceEvery(phonemes, "g", "ɡ");
  p = replaceEvery(p, "ɥ", "y");
  p = replaceEvery(p, "ʼ", "");
  p = replaceEvery(p, "‿", "");
  const std::string w(spelling);
  const auto letters = languagetext::characters(w);

  // 2. A b written before t, s or c stays voiced.
  if (w.find('b') != std::string::npos && devoicedSpelling().found(w) && devoicedP().regex) {
    if (const auto match = devoicedP().regex->firstMatch(p))
      p.replace(match->range().start, match->range().size(), "b");
  }

  // 3. The schwa of a first syllable spelled consonant + e.
  {
    std::u32string scalars = frenchScalars(p);
    const auto letterIn = [&](std::size_t i, std::string_view set) {
      return letters[i].size() == 1 && set.find(letters[i].front()) != std::string_view::npos;
    };
    // "demain" with "dmɛ̃" passes: d and m are both consonants, m is no liquid, and the third and
    // fourth letters differ. The schwa goes in at index 1, giving "dəmɛ̃". A doubled consonant
    // after the e, as in "belle", rules it out.
    if (scalars.size() >= 2 && letters.size() >= 4 && letters[1] == "e" && !letterIn(0, "aeiouy") &&
        !letterIn(2, "aeiouysxz") && letters[2] != letters[3] && isConsonantPhoneme(scalars[0]) &&
        isConsonantPhoneme(scalars[1]) && !isLiquidGlide(scalars[1])) {
      scalars.insert(scalars.begin() + 1, U'ə');
      p = frenchUtf8(scalars);
    }
  }

  // 4. e before a written double consonant is open.
  if (holdsDoubledLetter(w) && doubleConsonantAfterE().regex) {
    for (const auto& match : doubleConsonantAfterE().regex->allMatches(w)) {
      const std::string_view group = match.groupText(w, 1);
      // Written rr is the one pair whose sound differs from its letter, ʁ. "adresse" with "adʁes"
      // looks for "es" and becomes "adʁɛs".
      const std::string consonant = group == "rr" ? std::string("ʁ") : std::string(group.substr(0, 1));
      const std::string closed = "e" + consonant;
      // Each written pair changes the first match still left; a changed one now starts with ɛ, so
      // a later equal pair finds the next.
      if (const std::size_t at = p.find(closed); at != std::string::npos) p.replace(at, closed.size(), "ɛ" + consonant);
    }
  }

  // 5. Closed and open o and œ by position against the stressed vowel.
  {
    std::u32string scalars = frenchScalars(p);
    // Computed once for the whole loop, which stays valid because the loop swaps one vowel for
    // another and never changes the length.
    const int stressed = stressedVowelIndex(scalars);
    // One doubled consonant written after an o keeps each unstressed ɔ of the word open, as in
    // "comment".
    const bool keepOpen = holdsDoubledLetter(w) && doubleConsonantAfterO().found(w);
    const bool spelledWithOe = w.find("œ") != std::string::npos;
    const std::size_t count = scalars.size();
    for (std::size_t i = 0; i < count; ++i) {
      const char32_t scalar = scalars[i];
      if (scalar != U'œ' && scalar != U'ɔ') continue;
      // The bases of œ̃ and ɔ̃ must stay as they are, or the nasal vowel would change.
      if (i + 1 < count && scalars[i + 1] == nasalTilde) continue;
      const bool beforeStress = static_cast<int>(i) < stressed;
      if (scalar == U'œ') {
        if (beforeStress) {
          // From the stressed vowel onward, œ closes only before v, p, t or b, and not when œ is
          // written: "peuvent" with "pœv" becomes "pøv", while "neuf" keeps "nœf".
          scalars[i] = U'ø';
        } else if (i + 1 < count && inSet(U"vptb", scalars[i + 1]) && !spelledWithOe) {
          scalars[i] = U'ø';
        }
        continue;
      }
      if (!beforeStress) continue;
      // Two consonants close the syllable unless the second is ʁ, l or j, which begins the next
      // one with the first. "pɔʁte" keeps its ɔ, while "ʒɔli" has a vowel after the l and becomes
      // "ʒoli".
      const bool closedSyllable = i + 2 < count && isConsonantPhoneme(scalars[i + 1]) &&
                                  isConsonantPhoneme(scalars[i + 2]) && !isLiquidGlide(scalars[i + 2]);
      if (!closedSyllable && !keepOpen) scalars[i] = U'o';
    }

    // 6. A schwa between vowel-consonant and consonant-vowel falls.
    if (scalars.size() >= 5) {
      // "samədi" loses the ə at index 3 and becomes "samdi". Starting at 2 leaves room for the two
      // sounds before and spares a schwa inserted by step 3 at index 1. The bound is read again on
      // each turn because an erasure shortens the string.
      for (std::size_t i = 2; i + 3 <= scalars.size(); ++i) {
        if (scalars[i] == U'ə' && isVowelPhoneme(scalars[i - 2]) && isConsonantPhoneme(scalars[i - 1]) &&
            isConsonantPhoneme(scalars[i + 1]) && isVowelPhoneme(scalars[i + 2])) {
          scalars.erase(scalars.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
    }
    p = frenchUtf8(scalars);
  }

  // 7. The palatal nasal as n + j, and no glide after an obstruent + liquid.
  if (p.find("ɲ") != std::string::npos) {
    // Before another sound ɲ is always split, so "aɲo" becomes "anjo". At the end it is split only
    // after a, e or ɛ: "mɔ̃taɲ" becomes "mɔ̃tanj", but "liɲ" stays.
    p = replaceAll(p, palatalNasalInside(), "nj");
    p = replaceAll(p, palatalNasalAtEnd(), "nj");
  }
  // "oublier" with "ublije" has b + l before the ij and a vowel after it, so it becomes "ublie".
  if (p.find("ij") != std::string::npos) p = replaceAll(p, glideAfterCluster(), "i");

  // 8. ô and û make a long stressed o or y.
  if ((w.find("ô") != std::string::npos || w.find("û") != std::string::npos) && longVowelSpelling().found(w)) {
    std::u32string scalars = frenchScalars(p);
    const int stressed = stressedVowelIndex(scalars);
    // The spelling alone is not enough. "kot" becomes "koːt", but "goût" is stressed on u and
    // stays short.
    if (stressed >= 0 && (scalars[stressed] == U'o' || scalars[stressed] == U'y')) {
      scalars.insert(scalars.begin() + stressed + 1, lengthMark);
      p = frenchUtf8(scalars);
    }
  }
  return p;
}

// The spelling must be lower case, since the endings and word sets are. Where no rule applies, the
// phonemes come back unchanged.
std::string addLiaison(std::string_view spelling, std::string_view phonemes) {
  const std::string w = replaceEvery(spelling, "'", "");
  if (w.empty()) return std::string(phonemes);
  const auto letters = languagetext::characters(w);
  const std::string_view c = letters.back();

  std::u32string p = frenchScalars(phonemes);
  // Trailing stress marks are passed over to find the last real sound; with none, there is nothing
  // to link.
  int lastIndex = static_cast<int>(p.size()) - 1;
  while (lastIndex >= 0 && isMark(p[lastIndex])) --lastIndex;
  if (lastIndex < 0) return std::string(phonemes);
  const char32_t last = p[lastIndex];
  const auto appended = [&](char32_t consonant) {
    std::u32string out = p;
    out.push_back(consonant);
    return frenchUtf8(out);
  };
  const auto substituted = [&](char32_t consonant) {
    std::u32string out = p;
    out[lastIndex] = consonant;
    return frenchUtf8(out);
  };

  if (c == "s" || c == "x" || c == "z") {
    if (last == U's' || last == U'z') {
      // The number's own s turns into z, "sis" to "siz", instead of gaining a second consonant.
      if (zReplacementWords().contains(w)) return substituted(U'z');
      if (w.ends_with("es")) return appended(U'z');
      return std::string(phonemes);
    }
    // Asked before the endings below, which would otherwise refuse listed words such as "vous",
    // "puis" and "plus".
    if (zLiaisonWords().contains(w)) return appended(U'z');
    if ((w.ends_with("is") || w.ends_with("us") || w.ends_with("és")) && pluralLikeEnding().found(w)) {
      return std::string(phonemes);
    }
    return appended(U'z');
  }
  if (c == "n") {
    // The tilde as last scalar shows that the word still ends in a nasal vowel: "bɔ̃" becomes
    // "bɔ̃n".
    if (nLiaisonWords().contains(w) && last == nasalTilde) return appended(U'n');
    return std::string(phonemes);
  }
  if (c == "t" || c == "d") {
    // A sounded consonant before written -ent points to a silent verb ending: "parlent" with
    // "paʁl" becomes "paʁlt". "vent" ends in a nasal vowel and goes on to the next tests.
    if (w.ends_with("ent") && isConsonantPhoneme(last)) return appended(U't');
    if (last == U't' || last == U'd') return std::string(phonemes);
    const bool verbLike = (w.ends_with("ait") || w.ends_with("aient") || w.ends_with("eut") || w.ends_with("ont")) &&
                          verbLikeEnding().found(w);
    // A written d links as t too: "grand" with "ɡʁɑ̃" becomes "ɡʁɑ̃t". "sept" has already returned
    // above, because its t is sounded.
    if (tLiaisonWords().contains(w) || verbLike) return appended(U't');
    return std::string(phonemes);
  }
  if (c == "f") {
    // Only "neuf" changes its f, from "nœf" to "nœv"; other words in f keep theirs.
    if (w == "neuf" && last == U'f') return substituted(U'v');
    return std::string(phonemes);
  }
  if (c == "p") {
    if ((w == "trop" || w == "beaucoup") && last != U'p') return appended(U'p');
    return std::string(phonemes);
  }
  return std::string(phonemes);
}

}  // namespace dezerezizi::FrenchPhonology

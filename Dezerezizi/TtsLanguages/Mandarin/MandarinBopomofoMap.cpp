/*
 * Converts syllables between pinyin and bopomofo by table lookups around a set of spelling rules.
 * Both directions work on a full form of the final, such as "uei" or "ve": encode expands the
 * written pinyin to it before looking up the symbol, and decodeLabel finds it from the symbols and
 * then contracts it to written pinyin. The two use different final tables, so decodeLabel doesn't
 * read back what encode writes for compound finals. The tables are constant and the hashed maps
 * are built once from them.
 */
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinBopomofoMap.h"

#include <algorithm>

#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinPolyphoneCatalog.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinText.h"

namespace dezerezizi {

namespace {

using Spelling = MandarinBopomofoMap::Spelling;

// Used in both directions, by pinyin in encode and by letter in decodeLabel. Each prefix in
// initialPrefixOrder needs an entry here, or encode returns none for its syllables.
constexpr std::array<Spelling, 21> initialTable{{
    {"b", "ㄅ"},  {"p", "ㄆ"},  {"m", "ㄇ"},  {"f", "ㄈ"}, {"d", "ㄉ"}, {"t", "ㄊ"}, {"n", "ㄋ"},
    {"l", "ㄌ"},  {"g", "ㄍ"},  {"k", "ㄎ"},  {"h", "ㄏ"}, {"j", "ㄐ"}, {"q", "ㄑ"}, {"x", "ㄒ"},
    {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"r", "ㄖ"}, {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"},
}};

// "ii" is the apical vowel after z, c, s and "iii" the one after zh, ch, sh, r.
constexpr std::array<Spelling, 38> finalTable{{
    {"a", "ㄚ"},    {"o", "ㄛ"},   {"e", "ㄜ"},   {"ie", "ㄝ"},   {"ai", "ㄞ"},   {"ei", "ㄟ"},  {"ao", "ㄠ"},
    {"ou", "ㄡ"},   {"an", "ㄢ"},  {"en", "ㄣ"},  {"ang", "ㄤ"},  {"eng", "ㄥ"},  {"er", "ㄦ"},  {"i", "ㄧ"},
    {"u", "ㄨ"},    {"v", "ㄩ"},   {"ii", "ㄭ"},  {"iii", "十"},  {"ve", "月"},   {"ia", "压"},  {"ian", "言"},
    {"iang", "阳"}, {"iao", "要"}, {"in", "阴"},  {"ing", "应"},  {"iong", "用"}, {"iou", "又"}, {"ong", "中"},
    {"ua", "穵"},   {"uai", "外"}, {"uan", "万"}, {"uang", "王"}, {"uei", "为"},  {"uen", "文"}, {"ueng", "瓮"},
    {"uo", "我"},   {"van", "元"}, {"vn", "云"},
}};

// Final to the syllable's spelling when it has no initial.
constexpr std::array<Spelling, 23> zeroInitialTable{{
    {"i", "yi"},      {"ia", "ya"},     {"ie", "ye"},    {"iao", "yao"},   {"iou", "you"}, {"ian", "yan"},
    {"in", "yin"},    {"iang", "yang"}, {"ing", "ying"}, {"iong", "yong"}, {"u", "wu"},    {"ua", "wa"},
    {"uo", "wo"},     {"uai", "wai"},   {"uei", "wei"},  {"uan", "wan"},   {"uen", "wen"}, {"uang", "wang"},
    {"ueng", "weng"}, {"v", "yu"},      {"ve", "yue"},   {"van", "yuan"},  {"vn", "yun"},
}};

// Two-letter initials first, so that zh is never read as z.
constexpr std::array<std::string_view, 21> initialPrefixOrder{"zh", "ch", "sh", "b", "p", "m", "f", "d", "t", "n", "l",
                                                              "g",  "k",  "h",  "j", "q", "x", "r", "z", "c", "s"};

// Standard bopomofo finals, for reading labels only.
constexpr std::array<Spelling, 35> standardFinals{{
    {"a", "ㄚ"},     {"o", "ㄛ"},      {"e", "ㄜ"},     {"ai", "ㄞ"},    {"ei", "ㄟ"},     {"ao", "ㄠ"},
    {"ou", "ㄡ"},    {"an", "ㄢ"},     {"en", "ㄣ"},    {"ang", "ㄤ"},   {"eng", "ㄥ"},    {"er", "ㄦ"},
    {"i", "ㄧ"},     {"ia", "ㄧㄚ"},   {"ie", "ㄧㄝ"},  {"iao", "ㄧㄠ"}, {"iou", "ㄧㄡ"},  {"ian", "ㄧㄢ"},
    {"in", "ㄧㄣ"},  {"iang", "ㄧㄤ"}, {"ing", "ㄧㄥ"}, {"u", "ㄨ"},     {"ua", "ㄨㄚ"},   {"uo", "ㄨㄛ"},
    {"uai", "ㄨㄞ"}, {"uei", "ㄨㄟ"},  {"uan", "ㄨㄢ"}, {"uen", "ㄨㄣ"}, {"uang", "ㄨㄤ"}, {"ueng", "ㄨㄥ"},
    {"v", "ㄩ"},     {"ve", "ㄩㄝ"},   {"van", "ㄩㄢ"}, {"vn", "ㄩㄣ"},  {"iong", "ㄩㄥ"},
}};

template <std::size_t N>
const Spelling* byPinyin(const std::array<Spelling, N>& table, std::string_view pinyin) {
  const auto found = std::find_if(table.begin(), table.end(), [&](const Spelling& s) { return s.pinyin == pinyin; });
  return found == table.end() ? nullptr : &*found;
}

// The finals and the zero-initial spellings as hashed maps, built once:
// encode runs for every syllable of a text and every lexicon token.
using SpellingMap = mandarin::TextMap<std::string_view>;

// Keys and values are views of the constant tables' literals, so the map never dangles. emplace
// keeps the first of two equal keys, which makes the table order matter if a duplicate is added.
template <std::size_t N>
SpellingMap mapOf(const std::array<Spelling, N>& table, bool bySymbol) {
  SpellingMap map;
  for (const Spelling& s : table) map.emplace(bySymbol ? s.symbol : s.pinyin, bySymbol ? s.pinyin : s.symbol);
  return map;
}

const SpellingMap& finalSymbols() {
  static const SpellingMap map = mapOf(finalTable, false);
  return map;
}

// Table C's inverse: spelling to final.
const SpellingMap& zeroInitialFinals() {
  static const SpellingMap map = mapOf(zeroInitialTable, true);
  return map;
}

template <std::size_t N>
const Spelling* bySymbol(const std::array<Spelling, N>& table, std::string_view symbol) {
  const auto found = std::find_if(table.begin(), table.end(), [&](const Spelling& s) { return s.symbol == symbol; });
  return found == table.end() ? nullptr : &*found;
}

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool isOneOf(std::string_view text, std::initializer_list<std::string_view> options) {
  return std::find(options.begin(), options.end(), text) != options.end();
}

}  // namespace

// The spans refer to constant tables with static lifetime, so callers may keep them.
std::span<const Spelling> MandarinBopomofoMap::initials() noexcept { return initialTable; }
std::span<const Spelling> MandarinBopomofoMap::finals() noexcept { return finalTable; }

bool MandarinBopomofoMap::isPunctuation(std::string_view character) noexcept {
  return std::find(punctuation.begin(), punctuation.end(), character) != punctuation.end();
}

std::optional<std::string> MandarinBopomofoMap::encode(std::string_view base, int tone, bool erhua) {
  if (base.empty()) return std::nullopt;
  std::string_view normalized = base;
  // Whole syllables without an initial are swapped for their final: "yue" becomes "ve", "wu"
  // becomes "u". These finals start with i, u or v, which no initial does, so the prefix search
  // below leaves the initial empty.
  if (const auto zero = zeroInitialFinals().find(base); zero != zeroInitialFinals().end()) normalized = zero->second;

  std::string_view initial;
  for (const std::string_view prefix : initialPrefixOrder) {
    if (startsWith(normalized, prefix)) {
      initial = prefix;
      break;
    }
  }
  std::string final(normalized.substr(initial.size()));
  // Pinyin writes three vowels as i. "zi" gets "ii" and comes out as ㄗㄭ, "zhi" gets "iii" and
  // comes out as ㄓ十, and "li" keeps plain "i".
  if (final == "i") {
    if (isOneOf(initial, {"z", "c", "s"})) final = "ii";
    if (isOneOf(initial, {"zh", "ch", "sh", "r"})) final = "iii";
  }
  // After j, q and x a written u stands for ü: "xue" gets "ve" and "jun" gets "vn". This must come
  // before the expansions below, which would turn the "un" of "jun" into "uen".
  if (isOneOf(initial, {"j", "q", "x"}) && startsWith(final, "u")) final[0] = 'v';
  // Undoes pinyin's contractions: "dui" to "uei", "dun" to "uen", "liu" to "iou". Syllables
  // without an initial already got the full form from the table.
  if (!initial.empty()) {
    if (final == "ui") final = "uei";
    if (final == "un") final = "uen";
    if (final == "iu") final = "iou";
  }
  bool writeR = erhua;
  // With an initial, e and erhua merge into the final "er", so "ge" in tone 1 gives ㄍㄦ1 without an
  // R. Other finals keep their symbol and add R: "wan" in tone 2 gives 万R2.
  if (erhua && !initial.empty() && final == "e") {
    final = "er";
    writeR = false;
  }

  std::string out;
  if (!initial.empty()) {
    const Spelling* symbol = byPinyin(initialTable, initial);
    if (!symbol) return std::nullopt;
    out += symbol->symbol;
  }
  if (!final.empty()) {
    const auto symbol = finalSymbols().find(final);
    // An unknown final rejects the whole syllable instead of returning the initial alone.
    if (symbol == finalSymbols().end()) return std::nullopt;
    out += symbol->second;
  }
  // R goes before the tone digit.
  if (writeR) out += 'R';
  if (tone >= 1 && tone <= 5) out += static_cast<char>('0' + tone);
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<MandarinPinyinNormalizer::Syllable> MandarinBopomofoMap::decodeLabel(std::string_view label) {
  const std::string canonical = MandarinPolyphoneCatalog::normalizeTone(label);
  if (canonical.empty()) return std::nullopt;
  const char digit = canonical.back();
  if (digit < '1' || digit > '5') return std::nullopt;
  // A view into the local canonical string; the result below copies what it needs.
  const std::string_view body = std::string_view(canonical).substr(0, canonical.size() - 1);
  if (body.empty()) return std::nullopt;

  std::string_view initial;
  std::string_view finalPart = body;
  const auto characters = ttstext::characters(body);
  // The first character is taken as an initial only if the table has it; otherwise the whole body
  // is the final, as in ㄨㄥ. The cut uses the character's byte length, not one byte.
  if (const Spelling* letter = bySymbol(initialTable, characters.front())) {
    initial = letter->pinyin;
    finalPart = body.substr(characters.front().size());
  }
  std::string final;
  if (!finalPart.empty()) {
    const Spelling* standard = bySymbol(standardFinals, finalPart);
    if (!standard) return std::nullopt;
    final = standard->pinyin;
  } else if (isOneOf(initial, {"zh", "ch", "sh", "r", "z", "c", "s"})) {
    // These seven initials can stand alone in bopomofo, where pinyin writes an i: ㄓ is "zhi".
    // Another lone initial, such as ㄅ, is no syllable.
    final = "i";
  } else {
    return std::nullopt;
  }
  // Back to written pinyin after an initial. ㄓㄨㄥ is found as "ueng" and becomes "zhong"; ㄐㄩㄝ is
  // found as "ve" and becomes "jue". After n or l the v stays, so ㄋㄩ is "nv".
  if (!initial.empty()) {
    if (final == "ueng") final = "ong";
    if (final == "iou") final = "iu";
    if (final == "uei") final = "ui";
    if (final == "uen") final = "un";
    if (isOneOf(initial, {"j", "q", "x"}) && startsWith(final, "v")) final[0] = 'u';
  } else if (const Spelling* spelled = byPinyin(zeroInitialTable, final)) {
    // Without an initial the table gives the spelling, so ㄨㄥ becomes "weng". Finals it lacks, such
    // as "a" or "er", are already spelled as they should be.
    final = spelled->symbol;
  }
  MandarinPinyinNormalizer::Syllable syllable;
  syllable.base = std::string(initial) + final;
  syllable.tone = digit - '0';
  return syllable;
}

}  // namespace dezerezizi

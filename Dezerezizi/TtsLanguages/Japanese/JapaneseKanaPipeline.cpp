/*
 * Takes Japanese text to phonemes in stages: normalization with numbers written as kana,
 * segmentation by the tokenizer, merging of listed words, kana to phonemes, and finally spacing.
 * Numbers are written out before segmentation so that the tokenizer sees them as kana. Merging
 * comes before the sound mapping because mapKana looks at neighbouring kana only within one word.
 * Spacing is first decided per token and then tidied on the joined string. prenormalize is a
 * separate entry that phonemize does not call.
 */
#include "Dezerezizi/TtsLanguages/Japanese/JapaneseKanaPipeline.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "Dezerezizi/TtsLanguages/LanguageText.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi::JapaneseKanaPipeline {

namespace unicode = platform::unicode;

namespace {

// Together with std::equal_to<>, is_transparent lets the map be searched by string_view without
// building a std::string for each lookup.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
using StringMap = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;

// Keys are mostly hiragana, since readings are converted first; ヷ to ヺ stay katakana because
// toHiragana stops just before them. っ, ん and ー have no entry, as mapKana works out their sounds.
// An entry with an empty value silences a character, which differs from having no entry.
const StringMap& kanaPhonemes() {
  static const StringMap table = [] {
    // clang-format off
    StringMap map{
        {"ぁ", "a"}, {"あ", "a"}, {"ぃ", "i"}, {"い", "i"}, {"ぅ", "ɯ"}, {"う", "ɯ"}, {"ぇ", "e"}, {"え", "e"}, {"ぉ", "o"},
        {"お", "o"}, {"か", "ka"}, {"が", "ɡa"}, {"き", "kʲi"}, {"ぎ", "ɡʲi"}, {"く", "kɯ"}, {"ぐ", "ɡɯ"}, {"け", "ke"},
        {"げ", "ɡe"}, {"こ", "ko"}, {"ご", "ɡo"}, {"さ", "sa"}, {"ざ", "ʣa"}, {"し", "ɕi"}, {"じ", "ʥi"}, {"す", "sɨ"},
        {"ず", "zɨ"}, {"せ", "se"}, {"ぜ", "ʣe"}, {"そ", "so"}, {"ぞ", "ʣo"}, {"た", "ta"}, {"だ", "da"}, {"ち", "ʨi"},
        {"ぢ", "ʥi"}, {"つ", "ʦɨ"}, {"づ", "zɨ"}, {"て", "te"}, {"で", "de"}, {"と", "to"}, {"ど", "do"}, {"な", "na"},
        {"に", "ɲi"}, {"ぬ", "nɯ"}, {"ね", "ne"}, {"の", "no"}, {"は", "ha"}, {"ば", "ba"}, {"ぱ", "pa"}, {"ひ", "çi"},
        {"び", "bʲi"}, {"ぴ", "pʲi"}, {"ふ", "ɸɯ"}, {"ぶ", "bɯ"}, {"ぷ", "pɯ"}, {"へ", "he"}, {"べ", "be"}, {"ぺ", "pe"},
        {"ほ", "ho"}, {"ぼ", "bo"}, {"ぽ", "po"}, {"ま", "ma"}, {"み", "mʲi"}, {"む", "mɯ"}, {"め", "me"}, {"も", "mo"},
        {"ゃ", "ja"}, {"や", "ja"}, {"ゅ", "jɯ"}, {"ゆ", "jɯ"}, {"ょ", "jo"}, {"よ", "jo"}, {"ら", "ɾa"}, {"り", "ɾʲi"},
        {"る", "ɾɯ"}, {"れ", "ɾe"}, {"ろ", "ɾo"}, {"ゎ", "βa"}, {"わ", "βa"}, {"ゐ", "i"}, {"ゑ", "e"}, {"を", "o"}, {"ゔ", "vɯ"},
        {"ゕ", "ka"}, {"ゖ", "ke"}, {"ヷ", "va"}, {"ヸ", "vʲi"}, {"ヹ", "ve"}, {"ヺ", "vo"}, {"いぇ", "je"}, {"うぃ", "βi"},
        {"うぇ", "βe"}, {"うぉ", "βo"}, {"きぇ", "kʲe"}, {"きゃ", "kʲa"}, {"きゅ", "kʲɨ"}, {"きょ", "kʲo"}, {"ぎゃ", "ɡʲa"},
        {"ぎゅ", "ɡʲɨ"}, {"ぎょ", "ɡʲo"}, {"くぁ", "kᵝa"}, {"くぃ", "kᵝi"}, {"くぇ", "kᵝe"}, {"くぉ", "kᵝo"}, {"ぐぁ", "ɡᵝa"},
        {"ぐぃ", "ɡᵝi"}, {"ぐぇ", "ɡᵝe"}, {"ぐぉ", "ɡᵝo"}, {"しぇ", "ɕe"}, {"しゃ", "ɕa"}, {"しゅ", "ɕɨ"}, {"しょ", "ɕo"},
        {"じぇ", "ʥe"}, {"じゃ", "ʥa"}, {"じゅ", "ʥɨ"}, {"じょ", "ʥo"}, {"ちぇ", "ʨe"}, {"ちゃ", "ʨa"}, {"ちゅ", "ʨɨ"}, {"ちょ", "ʨo"},
        {"ぢゃ", "ʥa"}, {"ぢゅ", "ʥɨ"}, {"ぢょ", "ʥo"}, {"つぁ", "ʦa"}, {"つぃ", "ʦʲi"}, {"つぇ", "ʦe"}, {"つぉ", "ʦo"}, {"てぃ", "tʲi"},
        {"てゅ", "tʲɨ"}, {"でぃ", "dʲi"}, {"でゅ", "dʲɨ"}, {"とぅ", "tɯ"}, {"どぅ", "dɯ"}, {"にぇ", "ɲe"}, {"にゃ", "ɲa"},
        {"にゅ", "ɲɨ"}, {"にょ", "ɲo"}, {"ひぇ", "çe"}, {"ひゃ", "ça"}, {"ひゅ", "çɨ"}, {"ひょ", "ço"}, {"びゃ", "bʲa"}, {"びゅ", "bʲɨ"},
        {"びょ", "bʲo"}, {"ぴゃ", "pʲa"}, {"ぴゅ", "pʲɨ"}, {"ぴょ", "pʲo"}, {"ふぁ", "ɸa"}, {"ふぃ", "ɸʲi"}, {"ふぇ", "ɸe"},
        {"ふぉ", "ɸo"}, {"ふゅ", "ɸʲɨ"}, {"ふょ", "ɸʲo"}, {"みゃ", "mʲa"}, {"みゅ", "mʲɨ"}, {"みょ", "mʲo"}, {"りゃ", "ɾʲa"},
        {"りゅ", "ɾʲɨ"}, {"りょ", "ɾʲo"}, {"ゔぁ", "va"}, {"ゔぃ", "vʲi"}, {"ゔぇ", "ve"}, {"ゔぉ", "vo"}, {"ゔゅ", "bʲɨ"},
        {"ゔょ", "bʲo"},
        // Punctuation and the two combining sound marks.
        {"\u3002", "."}, {"\u3001", ","}, {"\uFF1F", "?"}, {"\uFF01", "!"}, {"\u300C", "\u201C"},
        {"\u300D", "\u201D"}, {"\u300E", "\u201C"}, {"\u300F", "\u201D"}, {"\uFF1A", ":"}, {"\uFF1B", ";"},
        {"\uFF08", "("}, {"\uFF09", ")"}, {"\u300A", "("}, {"\u300B", ")"}, {"\u3010", "["}, {"\u3011", "]"},
        {"\u30FB", " "}, {"\uFF0C", ","}, {"\uFF5E", "\u2014"}, {"\u301C", "\u2014"}, {"\u2014", "\u2014"},
        {"\u00AB", "\u201C"}, {"\u00BB", "\u201D"}, {"\u309A", ""}, {"\u3099", ""}};
    // clang-format on
    return map;
  }();
  return table;
}

// Null means no entry, while a pointer to an empty string means a known silent character. The
// pointer stays valid because the table is static and constant.
const std::string* phonemesOf(std::string_view key) {
  const auto& table = kanaPhonemes();
  const auto found = table.find(key);
  return found == table.end() ? nullptr : &found->second;
}

// Scalars that form a character on their own whatever stands beside them:
// printable ASCII, Latin-1 to the IPA extensions (no soft hyphen),
// general punctuation, CJK symbols and kana (no combining sound marks or
// tone marks), CJK ideographs and the full-width forms.
bool standsAlone(char32_t s) {
  // Leaving a scalar out only sends the text down the slower path, but letting a combining one in
  // would cut a character in two. The gaps keep out the tone marks, the combining sound marks and
  // the half-width sound marks, and control characters are left out so that CR LF is not split.
  return (s >= 0x20 && s < 0x7F) || (s >= 0xA0 && s < 0x300 && s != 0xAD) || (s >= 0x2010 && s <= 0x2027) ||
         (s >= 0x3000 && s <= 0x3029) || (s >= 0x3030 && s <= 0x3098) || (s >= 0x309B && s <= 0x30FF) ||
         (s >= 0x31F0 && s <= 0x31FF) || (s >= 0x4E00 && s <= 0x9FFF) || (s >= 0xFF01 && s <= 0xFF9D);
}

// The characters (extended grapheme clusters) of the text, cut scalar by
// scalar when every scalar stands alone, else as the language helpers cut.
std::vector<std::string_view> charactersOf(std::string_view text) {
  std::vector<std::string_view> out;
  out.reserve(text.size() / 2 + 1);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    // One scalar outside the ranges hands the whole text to the full cutter and drops the pieces
    // gathered so far. The pieces on the quick path are views, so the text must outlive them.
    if (!standsAlone(unicode::decodeNextLossy(text, at))) return languagetext::characters(text);
    out.push_back(text.substr(start, at - start));
  }
  return out;
}

bool isKey(std::string_view key) { return phonemesOf(key) != nullptr; }

std::string valueOf(std::string_view key) {
  const std::string* value = phonemesOf(key);
  return value ? *value : std::string();
}

std::string joined(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(a.size() + b.size());
  out.append(a);
  out.append(b);
  return out;
}

// っ and ゎ are not in this list, so mapKana does not treat them as the second half of a pair.
bool isSmallKana(std::string_view kana) {
  static constexpr std::array<std::string_view, 8> small = {"ゃ", "ゅ", "ょ", "ぁ", "ぃ", "ぅ", "ぇ", "ぉ"};
  return std::find(small.begin(), small.end(), kana) != small.end();
}

// Drops the last scalar of well-formed UTF-8.
std::string withoutLastScalar(std::string text) {
  // Steps back over the continuation bytes, then drops the lead byte as well: "kɯ" is three bytes
  // and becomes "k". Empty text stays empty.
  std::size_t end = text.size();
  while (end > 0 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80) --end;
  text.resize(end > 0 ? end - 1 : 0);
  return text;
}

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The one scalar of a character, or none when it holds more than one.
std::optional<char32_t> singleScalar(std::string_view character) {
  if (character.empty()) return std::nullopt;
  std::size_t at = 0;
  const char32_t scalar = unicode::decodeNextLossy(character, at);
  // Bytes left over mean that the character is made of several scalars, such as a kana with a
  // combining mark.
  if (at != character.size()) return std::nullopt;
  return scalar;
}

// Accepts decimal digits of any script, including full-width ones, because it is used on text that
// has not been normalized yet.
bool isDecimal(std::optional<char32_t> scalar) {
  return scalar && unicode::numericType(*scalar) == unicode::NumericType::decimal;
}

bool isAsciiDigit(std::string_view character) {
  return character.size() == 1 && character[0] >= '0' && character[0] <= '9';
}

std::string_view smallKatakanaTarget(std::string_view character) {
  // U+31F0 to U+31FF onto the ordinary katakana.
  static constexpr std::array<std::string_view, 16> targets = {"ク", "シ", "ス", "ト", "ヌ", "ハ", "ヒ", "フ",
                                                               "ヘ", "ホ", "ム", "ラ", "リ", "ル", "レ", "ロ"};
  // The table index is the distance from U+31F0, so U+31F5 gives ハ. A small kana followed by a
  // combining mark is two scalars and is left as it is.
  const auto scalar = singleScalar(character);
  if (!scalar || *scalar < 0x31F0 || *scalar > 0x31FF) return {};
  return targets[*scalar - 0x31F0];
}

// Number readings.

std::string_view digitReading(char digit) {
  // The character must be '0' to '9', as it is used directly as an index.
  static constexpr std::array<std::string_view, 10> readings = {"ゼロ", "いち", "に",   "さん", "よん",
                                                                "ご",   "ろく", "なな", "はち", "きゅう"};
  return readings[static_cast<std::size_t>(digit - '0')];
}

// Expects one to four digits and not an empty group. A leading 1 in a group of four is read いっせん,
// since the group is part of a larger number.
std::string groupReading(std::string_view digits) {
  switch (digits.size()) {
    case 1:
      return std::string(digitReading(digits[0]));
    case 2:
      return readTwoDigits(digits);
    case 3:
      return readThreeDigits(digits);
    default:
      return readFourDigits(digits, false);
  }
}

// Keeps the last digit, so "000" becomes "0" and is still read as ゼロ.
std::string_view dropLeadingZeros(std::string_view digits) {
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  return digits;
}

// Spacing.

bool isOpening(std::string_view surface, std::string_view phonemes) {
  // Both forms are tested because 「 and « become curly quotes, which do not show up in the phoneme
  // test, while （ and 《 are recognized by their shared "(".
  return surface == "「" || surface == "『" || surface == "«" || phonemes == "(" || phonemes == "[";
}

bool isClosing(std::string_view surface, std::string_view phonemes) {
  static constexpr std::array<std::string_view, 7> closingPhonemes = {"]", ")", ".", ",", "?", "!", ":"};
  return surface == "」" || surface == "』" || surface == "»" ||
         std::find(closingPhonemes.begin(), closingPhonemes.end(), phonemes) != closingPhonemes.end();
}

bool isTidyPunctuation(std::string_view character) {
  static constexpr std::array<std::string_view, 11> marks = {"!", "\"", ",", ".", ":", ";", "?", "»", "—", "…", "”"};
  return std::find(marks.begin(), marks.end(), character) != marks.end();
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// Kana to phonemes

std::string toHiragana(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t scalar = unicode::decodeNextLossy(text, at);
    // Katakana lie 0x60 above their hiragana, so カ U+30AB becomes か U+304B. The range ends at
    // U+30F6, which leaves ー and the repeat marks ヽ and ヾ as they are.
    if (scalar >= 0x30A1 && scalar <= 0x30F6) {
      unicode::appendUtf8(out, scalar - 0x60);
    } else {
      out.append(text, start, at - start);
    }
  }
  return out;
}

// The two arrays are parallel: the position in the first selects the partner in the second. Kana
// without a partner, such as な or the already voiced が, give none.
std::optional<std::string> voiced(std::string_view kana) {
  static constexpr std::array<std::string_view, 20> plain = {"か", "き", "く", "け", "こ", "さ", "し",
                                                             "す", "せ", "そ", "た", "ち", "つ", "て",
                                                             "と", "は", "ひ", "ふ", "へ", "ほ"};
  static constexpr std::array<std::string_view, 20> voicedForms = {"が", "ぎ", "ぐ", "げ", "ご", "ざ", "じ",
                                                                   "ず", "ぜ", "ぞ", "だ", "ぢ", "づ", "で",
                                                                   "ど", "ば", "び", "ぶ", "べ", "ぼ"};
  const auto found = std::find(plain.begin(), plain.end(), kana);
  if (found == plain.end()) return std::nullopt;
  return std::string(voicedForms[static_cast<std::size_t>(found - plain.begin())]);
}

// Gives the sound of kana k between its neighbours p and n. The rules run from special to general,
// and an earlier one hides a later one. A listed pair is sounded at its second kana: in きゃ, き
// returns nothing because きゃ is a key, and ゃ then returns "kʲa".
std::string mapKana(std::optional<std::string_view> p, std::string_view k, std::optional<std::string_view> n) {
  // A repeat mark is tested in both scripts because toHiragana leaves the katakana marks alone. It
  // repeats the sound of the one kana before it; the voiced mark turns か into "ɡa".
  if (k == "ゝ" || k == "ヽ") return p ? valueOf(*p) : std::string();
  if (k == "ゞ" || k == "ヾ") {
    if (!p) return {};
    const auto partner = voiced(*p);
    return partner ? valueOf(*partner) : std::string();
  }
  if (k == "〃" || k == "々") return {};
  if (p) {
    if (const std::string* combined = phonemesOf(joined(*p, k))) return *combined;
  }
  if (n && isKey(joined(k, *n))) return {};
  // A small kana that forms no listed pair is blended by rule: ふゃ drops the vowel of "ɸɯ" and adds
  // "ja", giving "ɸja". The small kana itself then returns nothing at its own turn.
  if (n && isSmallKana(*n)) {
    if (k == "っ") return {};
    return withoutLastScalar(valueOf(k)) + valueOf(*n);
  }
  if (isSmallKana(k)) return {};
  if (k == "ー") return "ː";
  if (k == "っ") return "ʔ";
  if (k == "ん") {
    // ん takes its place of articulation from the next sound: "m" before ぽ, "ŋ" before か, "ɲ"
    // before に. At the end of a word, or before a kana without an entry such as っ, it stays "ɴ".
    const std::string* next = n ? phonemesOf(*n) : nullptr;
    if (!next || next->empty()) return "ɴ";
    const std::string_view v = *next;
    const char c = v[0];
    if (c == 'm' || c == 'p' || c == 'b') return "m";
    // ɡ is not ASCII and takes two bytes, so it is compared as a string and not as the char c. The
    // same holds for the other IPA letters below.
    if (c == 'k' || v.starts_with("ɡ")) return "ŋ";
    if (v.starts_with("ɲ") || v.starts_with("ʨ") || v.starts_with("ʥ")) return "ɲ";
    if (c == 'n' || c == 't' || c == 'd' || c == 'z' || v.starts_with("ɾ")) return "n";
    return "ɴ";
  }
  return valueOf(k);
}

// ASCII words pass through unchanged, and symbols fall back to their own text where the table has
// no entry. A word of a category other than symbol or kana gives no phonemes.
std::string mapWord(const Word& word) {
  if (isAscii(word.surface)) return word.surface;
  std::string out;
  if (word.charType == symbolCategory) {
    for (const std::string_view character : charactersOf(word.surface)) {
      const std::string* value = phonemesOf(character);
      out.append(value ? std::string_view(*value) : character);
    }
    return out;
  }
  if (word.charType != kanaCategory) return out;
  const auto characters = charactersOf(word.hira);
  for (std::size_t k = 0; k < characters.size(); ++k) {
    const auto previous = k > 0 ? std::optional<std::string_view>(characters[k - 1]) : std::nullopt;
    const auto next = k + 1 < characters.size() ? std::optional<std::string_view>(characters[k + 1]) : std::nullopt;
    out += mapKana(previous, characters[k], next);
  }
  return out;
}

// Number reading

std::string readTwoDigits(std::string_view d) {
  // Needs exactly two digits. A leading zero is skipped, so "05", which remains of 1005, is read
  // ご, while "47" gives よんじゅうなな.
  const char a = d[0];
  const char b = d[1];
  if (a == '0') return std::string(digitReading(b));
  if (a == '1' && b == '0') return "じゅう";
  if (a == '1') return joined("じゅう", digitReading(b));
  if (b == '0') return joined(digitReading(a), "じゅう");
  return std::string(digitReading(a)) + "じゅう" + std::string(digitReading(b));
}

std::string readThreeDigits(std::string_view d) {
  std::string out;
  // 300, 600 and 800 change the sound of the hundred, so they are written out. The first digit
  // must not be zero; callers strip zeros or test for them first.
  switch (d[0]) {
    case '1':
      out = "ひゃく";
      break;
    case '3':
      out = "さんびゃく";
      break;
    case '6':
      out = "ろっぴゃく";
      break;
    case '8':
      out = "はっぴゃく";
      break;
    default:
      out = joined(digitReading(d[0]), "ひゃく");
      break;
  }
  if (d[1] == '0' && d[2] == '0') return out;
  // A zero in the middle is not spoken: "305" gives さんびゃくご.
  if (d[1] == '0') return out + std::string(digitReading(d[2]));
  return out + readTwoDigits(d.substr(1, 2));
}

std::string readFourDigits(std::string_view d, bool standalone) {
  // An all-zero group is silent, which lets readLargeNumber append the lower group without a test.
  if (d == "0000") return {};
  if (d[0] == '0') {
    // Zeros in front of a group have no reading: "0012" is read as "12", giving じゅうに.
    const std::string_view rest = dropLeadingZeros(d);
    return rest.size() == 1 ? std::string(digitReading(rest[0])) : groupReading(rest);
  }
  std::string out;
  switch (d[0]) {
    case '1':
      // A number of its own from 1000 to 1999 starts with せん, but as part of a larger number the
      // same digits start with いっせん.
      out = standalone ? "せん" : "いっせん";
      break;
    case '3':
      out = "さんぜん";
      break;
    case '8':
      out = "はっせん";
      break;
    default:
      out = joined(digitReading(d[0]), "せん");
      break;
  }
  if (d.substr(1) == "000") return out;
  if (d[1] == '0') return out + readTwoDigits(d.substr(2, 2));
  return out + readThreeDigits(d.substr(1, 3));
}

std::string readLargeNumber(std::string_view d) {
  // Expects five to nine digits without leading zeros, so upper holds one to five. With five, its
  // first digit counts おく and the other four count まん: 123456789 splits into 1, 2345 and 6789.
  const std::string_view upper = d.substr(0, d.size() - 4);
  const std::string_view lower = d.substr(d.size() - 4);
  std::string out;
  if (upper.size() <= 4) {
    out = groupReading(upper) + "まん";
  } else {
    const std::string_view middle = upper.substr(1);
    out = std::string(digitReading(upper[0])) + "おく" + readFourDigits(middle, false);
    // まん is said only if its group is: 100000005 has the middle group "0000" and is read いちおくご.
    if (middle != "0000") out += "まん";
  }
  return out + readFourDigits(lower, false);
}

std::string readNumber(std::string_view digits) {
  if (digits.empty()) return {};
  std::string out;
  // The length is tested before zeros are dropped, so a run of ten or more digits is read one by
  // one with its leading zeros. This also keeps readLargeNumber within nine digits.
  if (digits.size() >= 10) {
    for (const char digit : digits) out += digitReading(digit);
    return out;
  }
  const std::string_view rest = dropLeadingZeros(digits);
  switch (rest.size()) {
    case 1:
      return std::string(digitReading(rest[0]));
    case 2:
      return readTwoDigits(rest);
    case 3:
      return readThreeDigits(rest);
    case 4:
      return readFourDigits(rest, true);
    default:
      return readLargeNumber(rest);
  }
}

// The pipeline

std::string normalizeText(std::string_view text) {
  std::string first;
  first.reserve(text.size());
  const auto characters = charactersOf(text);
  for (std::size_t k = 0; k < characters.size(); ++k) {
    const std::string_view character = characters[k];
    // A wave dash before a digit means a range and becomes から. This has to happen before NFKC,
    // which would turn ～ into an ASCII tilde.
    if ((character == "〜" || character == "～") && k + 1 < characters.size() &&
        isDecimal(singleScalar(characters[k + 1]))) {
      first += "から";
    } else if (const auto target = smallKatakanaTarget(character); !target.empty()) {
      first += target;
    } else {
      first += character;
    }
  }
  // Folds full-width digits to ASCII, so the loop below needs to look for '0' to '9' only.
  const std::string composed = unicode::normalizeNfkc(first);

  std::string out;
  out.reserve(composed.size() * 2);
  std::string digits;
  // Writes out the digits gathered so far, with a space before them to part the number from the
  // preceding text. "3〜5" ends as " さんから ご". The extra call after the loop is for a number at the
  // end of the text.
  const auto flush = [&] {
    if (digits.empty()) return;
    out += ' ';
    out += readNumber(digits);
    digits.clear();
  };
  for (const std::string_view character : charactersOf(composed)) {
    if (isAsciiDigit(character)) {
      digits += character;
      continue;
    }
    flush();
    out += character;
  }
  flush();
  return out;
}

// Joins neighbouring words that form a listed word, then maps each one and decides whether a space
// follows it. Joining also joins the readings, so ん at an old word boundary can adapt to the kana
// after it.
std::vector<Token> phonemeTokens(const std::vector<Word>& words, const WordSet& dictionaryWords) {
  // A range longer than the longest listed word cannot be listed.
  std::size_t longest = 0;
  for (const auto& entry : dictionaryWords) longest = std::max(longest, entry.size());

  std::vector<Word> merged;
  merged.reserve(words.size());
  for (std::size_t i = 0; i < words.size();) {
    // Only words of one character type may be joined, so a symbol ends the run.
    std::size_t run = i + 1;
    while (run < words.size() && words[run].charType == words[i].charType) ++run;
    std::size_t bytes = 0;
    // Stops before the joined surface would exceed the longest listed word in bytes, which keeps
    // the search below short.
    std::size_t reach = i;
    while (reach < run && bytes + words[reach].surface.size() <= longest) bytes += words[reach++].surface.size();
    std::size_t taken = 0;
    // Tries the longest range first, so the longest listed word wins. A range of one word is not
    // looked up, since there would be nothing to join.
    for (std::size_t end = reach; end > i + 1 && taken == 0; --end) {
      std::string surface;
      for (std::size_t k = i; k < end; ++k) surface += words[k].surface;
      if (dictionaryWords.contains(surface)) taken = end;
    }
    if (taken == 0) {
      merged.push_back(words[i]);
      i += 1;
      continue;
    }
    Word word{"", "", words[i].charType};
    for (std::size_t k = i; k < taken; ++k) {
      word.surface += words[k].surface;
      word.hira += words[k].hira;
    }
    merged.push_back(std::move(word));
    i = taken;
  }

  std::vector<Token> tokens;
  tokens.reserve(merged.size());
  for (const Word& word : merged) {
    std::string phonemes = mapWord(word);
    // The flag tells whether a space follows the token. Brackets and marks also correct the flag
    // of the token before them: in 「はい」 the opening mark takes no space after it, and はい loses its
    // own because the closing mark follows.
    bool space;
    if (isOpening(word.surface, phonemes)) {
      if (!tokens.empty()) tokens.back().space = true;
      space = false;
    } else if (isClosing(word.surface, phonemes)) {
      if (!tokens.empty()) tokens.back().space = false;
      space = true;
    } else {
      // A token that is itself a space, as from ・, needs no second one.
      space = phonemes != " ";
    }
    tokens.push_back(Token{std::move(phonemes), space});
  }
  for (Token& token : tokens) replaceAll(token.surface, "っ", "");
  return tokens;
}

// Closes the gaps around "ʔ", so "a ʔ t" becomes "aʔt". Other spaces are kept.
std::string tidySpaces(std::string_view text) {
  const auto characters = charactersOf(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < characters.size(); ++k) {
    const std::string_view character = characters[k];
    if (character != " ") {
      out += character;
      continue;
    }
    const bool first = k == 0;
    const bool hasNext = k + 1 < characters.size();
    bool keep;
    if (hasNext && characters[k + 1] == "ʔ") {
      // Testing first before the look back keeps index k - 1 from being read at the start of the
      // text.
      keep = first || isTidyPunctuation(characters[k - 1]);
    } else if (first) {
      keep = true;
    } else if (characters[k - 1] == "ʔ") {
      // After "ʔ" a space survives only if an opening quotation mark follows.
      keep = hasNext && (characters[k + 1] == "\"" || characters[k + 1] == "«" || characters[k + 1] == "“");
    } else {
      keep = true;
    }
    if (keep) out += ' ';
  }
  return out;
}

std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer, const WordSet& dictionaryWords) {
  if (text.empty()) return {};
  const std::string normalized = normalizeText(text);
  const auto segmented = tokenizer.tokenize(normalized);
  std::vector<Word> words;
  words.reserve(segmented.size());
  for (const auto& word : segmented) {
    // The pronunciation comes before the written kana reading, and the surface serves only when
    // both are empty, as may happen with an unknown word.
    const std::string& reading = !word.pron.empty() ? word.pron : !word.kana.empty() ? word.kana : word.surface;
    int charType = kanaCategory;
    // Known words count as kana whatever their own type, because their reading is what gets
    // mapped. Unknown ones keep their type, except that the unknown-kana type is folded into kana.
    if (word.isUnknown) charType = word.charType == kanaUnknownCategory ? kanaCategory : word.charType;
    words.push_back(Word{word.surface, toHiragana(reading), charType});
  }

  std::string spaced;
  for (const Token& token : phonemeTokens(words, dictionaryWords)) {
    spaced += token.surface;
    if (token.space) spaced += ' ';
  }
  std::string collapsed;
  collapsed.reserve(spaced.size());
  for (std::size_t at = 0; at < spaced.size();) {
    // The last piece has no space after it; the minimum then gives the end of the string, and the
    // next start lies past it, which ends the loop.
    const std::size_t space = std::min(spaced.find(' ', at), spaced.size());
    if (space > at) {
      // Putting a space only between pieces removes doubled, leading and trailing ones together.
      if (!collapsed.empty()) collapsed += ' ';
      collapsed.append(spaced, at, space - at);
    }
    at = space + 1;
  }
  // Parentheses change only now because phonemeTokens recognizes brackets by "(" and ")", while
  // tidySpaces expects the guillemets.
  replaceAll(collapsed, "(", "«");
  replaceAll(collapsed, ")", "»");
  return tidySpaces(collapsed);
}

// Applies NFKC to half-width katakana and their marks only, leaving other text as it was apart
// from the wave dash below.
std::string prenormalize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string buffer;
  const auto flush = [&] {
    if (buffer.empty()) return;
    out += unicode::normalizeNfkc(buffer);
    buffer.clear();
  };
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t scalar = unicode::decodeNextLossy(text, at);
    const std::string_view bytes = text.substr(start, at - start);
    if (scalar >= 0xFF61 && scalar <= 0xFF9F) {
      // Neighbouring half-width scalars are gathered and normalized together, so that ｶ followed
      // by ﾞ composes to ガ; one at a time they would stay apart.
      buffer += bytes;
      continue;
    }
    flush();
    // A full-width tilde becomes 〜 if a decimal digit follows. The digit is read through a copy of
    // the position, so the loop still handles it in its own turn.
    if (scalar == 0xFF5E && at < text.size()) {
      std::size_t next = at;
      if (isDecimal(unicode::decodeNextLossy(text, next))) {
        out += "〜";
        continue;
      }
    }
    out += bytes;
  }
  flush();
  return out;
}

}  // namespace dezerezizi::JapaneseKanaPipeline

/*
 * Splits one pinyin syllable into its plain letters and a tone number. The numbered reader is
 * strict and returns nothing at the first character it cannot use, while the tone-marked reader
 * copies what it does not know. Both look marked letters up in one constant table, after bringing
 * them to composed form, so either spelling of an accent matches. No state is kept between calls.
 */
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinPinyinNormalizer.h"

#include <algorithm>
#include <array>

#include "Dezerezizi/TtsFrontEnd/NfcKey.h"
#include "Dezerezizi/TtsLanguages/LanguageText.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

struct ToneMark {
  char32_t scalar;
  char letter;
  int tone;  // 0: a plain letter that still needs rewriting (ü)
};

// Lower-case letters only: a capital marked letter is not pinyin the
// dictionary writes, and passes through.
constexpr std::array<ToneMark, 29> toneMarks{{
    {U'\u0101', 'a', 1}, {U'\u00E1', 'a', 2}, {U'\u01CE', 'a', 3}, {U'\u00E0', 'a', 4},  //
    {U'\u0113', 'e', 1}, {U'\u00E9', 'e', 2}, {U'\u011B', 'e', 3}, {U'\u00E8', 'e', 4},  //
    {U'\u012B', 'i', 1}, {U'\u00ED', 'i', 2}, {U'\u01D0', 'i', 3}, {U'\u00EC', 'i', 4},  //
    {U'\u014D', 'o', 1}, {U'\u00F3', 'o', 2}, {U'\u01D2', 'o', 3}, {U'\u00F2', 'o', 4},  //
    {U'\u016B', 'u', 1}, {U'\u00FA', 'u', 2}, {U'\u01D4', 'u', 3}, {U'\u00F9', 'u', 4},  //
    {U'\u01D6', 'v', 1}, {U'\u01D8', 'v', 2}, {U'\u01DA', 'v', 3}, {U'\u01DC', 'v', 4},  //
    {U'\u00FC', 'v', 0}, {U'\u0144', 'n', 2}, {U'\u0148', 'n', 3}, {U'\u01F9', 'n', 4},  //
    {U'\u1E3F', 'm', 2},
}};

// The mark of a character (one cluster), looked up by its NFC form: a
// marked letter is then exactly one scalar.
const ToneMark* toneMarkOf(std::string_view character) {
  // A single byte is ASCII and no table entry is, so plain letters leave before any normalisation.
  if (character.size() < 2) return nullptr;
  std::string normalized;
  std::string_view composed = character;
  // The composed text is stored in a local that outlives the view onto it. An a followed by U+0301
  // becomes á here and matches with tone 2.
  if (!isQuickNfc(character)) composed = normalized = nfcKey(character);
  std::size_t at = 0;
  const char32_t scalar = platform::unicode::decodeNext(composed, at);
  // Bytes left over mean several scalars even after composition, which no table entry can match.
  if (at != composed.size()) return nullptr;
  for (const ToneMark& mark : toneMarks) {
    if (mark.scalar == scalar) return &mark;
  }
  return nullptr;
}

}  // namespace

std::optional<MandarinPinyinNormalizer::Syllable> MandarinPinyinNormalizer::parseNumbered(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Plain ASCII, as users mostly write it: the same rules without the
  // Unicode machinery.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    const char last = text.back();
    // A digit alone is refused because a syllable needs at least one letter. "Zhong1" passes with
    // tone 1 and base "zhong"; "zhong" and "zhong6" fail here.
    if (text.size() < 2 || last < '1' || last > '5') return std::nullopt;
    Syllable syllable;
    syllable.tone = last - '0';
    syllable.base.reserve(text.size() - 1);
    for (const char c : text.substr(0, text.size() - 1)) {
      const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower < 'a' || lower > 'z') return std::nullopt;
      syllable.base += lower;
    }
    return syllable;
  }
  const auto characters = languagetext::characters(text);
  const std::string_view last = characters.back();
  // The last cluster must be the bare digit: one with a combining mark attached is longer than a
  // byte and is refused.
  if (last.size() != 1 || last[0] < '1' || last[0] > '5') return std::nullopt;
  // Lowering comes before the lookup because the table lacks capitals: "LÜ4" becomes "lü" and then
  // base "lv", tone 4. The string is a named local since the clusters below are views into it.
  const std::string lowered = languagetext::lowered(text.substr(0, text.size() - 1));
  if (lowered.empty()) return std::nullopt;
  Syllable syllable;
  syllable.tone = last[0] - '0';
  for (const std::string_view character : languagetext::characters(lowered)) {
    if (character.size() == 1 && character[0] >= 'a' && character[0] <= 'z') {
      syllable.base += character[0];
    } else if (const ToneMark* mark = toneMarkOf(character); mark && mark->tone == 0) {
      syllable.base += 'v';
    } else {
      return std::nullopt;
    }
  }
  return syllable;
}

MandarinPinyinNormalizer::Syllable MandarinPinyinNormalizer::parseToneMarked(std::string_view text) {
  Syllable syllable;
  syllable.base.reserve(text.size());
  for (const std::string_view character : languagetext::characters(text)) {
    if (const ToneMark* mark = toneMarkOf(character)) {
      syllable.base += mark->letter;
      // A plain ü must not store its 0, or the tone would leave the range 1 to 5: "lü" keeps 5,
      // while "lǜ" gives "lv" with 4.
      if (mark->tone != 0) syllable.tone = mark->tone;
    } else {
      syllable.base += character;
    }
  }
  return syllable;
}

}  // namespace dezerezizi

#include "platform/foundation/Text/Unicode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "platform/foundation/Text/Utf16Text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uniset.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace platform::unicode {

namespace {
icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

void check(UErrorCode status, const char* what) {
  if (U_FAILURE(status)) throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
}

std::string normalize(std::string_view text, const icu::Normalizer2* (*instance)(UErrorCode&)) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = instance(status);
  check(status, "Unicode normaliser unavailable");
  const auto normalized = normalizer->normalize(fromUtf8(text), status);
  check(status, "Unicode normalisation failed");
  return toUtf8(normalized);
}
}  // namespace

char32_t decodeNext(std::string_view text, std::size_t& position) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(position);
  if (lead < 0x80) {
    ++position;
    return lead;
  }
  int length = 0;
  char32_t scalar = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, scalar = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, scalar = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, scalar = lead & 0x07, minimum = 0x10000;
  } else {
    ++position;
    return replacementCharacter;
  }
  if (position + static_cast<std::size_t>(length) > text.size()) {
    ++position;
    return replacementCharacter;
  }
  for (int i = 1; i < length; ++i) {
    const unsigned char next = byte(position + static_cast<std::size_t>(i));
    if ((next & 0xC0) != 0x80) {
      ++position;
      return replacementCharacter;
    }
    scalar = (scalar << 6) | (next & 0x3F);
  }
  if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
    ++position;
    return replacementCharacter;
  }
  position += static_cast<std::size_t>(length);
  return scalar;
}

void appendUtf8(std::string& out, char32_t scalar) {
  if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) scalar = replacementCharacter;
  if (scalar < 0x80) {
    out += static_cast<char>(scalar);
  } else if (scalar < 0x800) {
    out += static_cast<char>(0xC0 | (scalar >> 6));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else if (scalar < 0x10000) {
    out += static_cast<char>(0xE0 | (scalar >> 12));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (scalar >> 18));
    out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  }
}

bool isCurrencySymbol(char32_t scalar) noexcept {
  return u_charType(static_cast<UChar32>(scalar)) == U_CURRENCY_SYMBOL;
}

bool isPunctuation(char32_t scalar) noexcept { return u_ispunct(static_cast<UChar32>(scalar)) != 0; }

std::vector<std::string> graphemeClusters(std::string_view text) {
  std::vector<std::string> clusters;
  if (text.empty()) return clusters;
  // ASCII has no extending or joining characters: every byte is a cluster
  // but a carriage return followed by a line feed.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    clusters.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const std::size_t length = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
      clusters.emplace_back(text.substr(i, length));
      i += length - 1;
    }
    return clusters;
  }
  const auto wide = fromUtf8(text);
  // Making an iterator loads its rules, which costs far more than most
  // texts' segmentation: each thread keeps one.
  thread_local std::unique_ptr<icu::BreakIterator> kept;
  if (!kept) {
    UErrorCode status = U_ZERO_ERROR;
    kept.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) kept.reset();
    check(status, "grapheme cluster iterator unavailable");
  }
  icu::BreakIterator* breaks = kept.get();
  breaks->setText(wide);
  int32_t start = breaks->first();
  for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
    clusters.push_back(toUtf8(wide.tempSubStringBetween(start, end)));
  }
  return clusters;
}

std::string normalizeNfc(std::string_view text) { return normalize(text, &icu::Normalizer2::getNFCInstance); }
std::string normalizeNfkc(std::string_view text) { return normalize(text, &icu::Normalizer2::getNFKCInstance); }

std::string foldCase(std::string_view text) {
  auto wide = fromUtf8(text);
  wide.foldCase(U_FOLD_CASE_DEFAULT);
  return toUtf8(wide);
}

std::string foldWidth(std::string_view text) {
  // Compatibility composition limited to the width variants: the half-width
  // and full-width forms block and the ideographic space.
  static const icu::FilteredNormalizer2* widthFolder = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    check(status, "Unicode normaliser unavailable");
    auto* set = new icu::UnicodeSet(icu::UnicodeString(u"[\\u3000\\uFF00-\\uFFEF]"), status);
    check(status, "width set unavailable");
    set->freeze();
    return new icu::FilteredNormalizer2(*nfkc, *set);
  }();
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString folded;
  widthFolder->normalize(fromUtf8(text), folded, status);
  check(status, "width folding failed");
  return toUtf8(folded);
}

bool isSymbol(char32_t scalar) noexcept {
  const auto type = u_charType(static_cast<UChar32>(scalar));
  return type == U_MATH_SYMBOL || type == U_CURRENCY_SYMBOL || type == U_MODIFIER_SYMBOL || type == U_OTHER_SYMBOL;
}

bool isLetter(char32_t scalar) noexcept { return u_isalpha(static_cast<UChar32>(scalar)) != 0; }

std::string toLower(std::string_view text) {
  // Under the root locale's full mapping ASCII lower-cases by A-Z alone;
  // this keeps word-list loads off ICU's slower path.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string lower(text);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
  }
  auto wide = fromUtf8(text);
  wide.toLower(icu::Locale::getRoot());
  return toUtf8(wide);
}

std::string removeDiacritics(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  check(status, "Unicode normaliser unavailable");
  icu::UnicodeString decomposed;
  nfd->normalize(fromUtf8(text), decomposed, status);
  check(status, "decomposition failed");
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
    i += U16_LENGTH(c);
  }
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  check(status, "Unicode normaliser unavailable");
  icu::UnicodeString composed;
  nfc->normalize(kept, composed, status);
  check(status, "composition failed");
  return toUtf8(composed);
}

std::string normalizeNfd(std::string_view text) { return normalize(text, &icu::Normalizer2::getNFDInstance); }

std::string toUpper(std::string_view text) {
  auto wide = fromUtf8(text);
  wide.toUpper(icu::Locale::getRoot());
  return toUtf8(wide);
}

namespace {
bool hasProperty(char32_t scalar, UProperty property) noexcept {
  return u_hasBinaryProperty(static_cast<UChar32>(scalar), property) != 0;
}
}  // namespace

bool isWhiteSpace(char32_t scalar) noexcept { return hasProperty(scalar, UCHAR_WHITE_SPACE); }
bool isAlphabetic(char32_t scalar) noexcept { return hasProperty(scalar, UCHAR_ALPHABETIC); }
bool isDiacritic(char32_t scalar) noexcept { return hasProperty(scalar, UCHAR_DIACRITIC); }
bool isEmoji(char32_t scalar) noexcept { return hasProperty(scalar, UCHAR_EMOJI); }
bool isEmojiPresentation(char32_t scalar) noexcept { return hasProperty(scalar, UCHAR_EMOJI_PRESENTATION); }

bool isSpaceSeparator(char32_t scalar) noexcept {
  return u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

bool isWhitespaceOrNewline(char32_t scalar) noexcept {
  // The tab belongs here as on the desktop platform, where this set holds
  // its whitespace set; otherwise a text of tabs would not trim to nothing.
  if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) return true;
  const auto type = u_charType(static_cast<UChar32>(scalar));
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

NumericType numericType(char32_t scalar) noexcept {
  switch (u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE)) {
    case U_NT_DECIMAL: return NumericType::decimal;
    case U_NT_DIGIT: return NumericType::digit;
    case U_NT_NUMERIC: return NumericType::numeric;
    default: return NumericType::none;
  }
}

std::optional<double> numericValue(char32_t scalar) noexcept {
  const double value = u_getNumericValue(static_cast<UChar32>(scalar));
  if (value == U_NO_NUMERIC_VALUE) return std::nullopt;
  return value;
}

char32_t decodeNextLossy(std::string_view bytes, std::size_t& position) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(position);
  if (lead < 0x80) {
    ++position;
    return lead;
  }
  // Length and the allowed range of the second byte, after the table of
  // well-formed byte sequences; later bytes are plain continuations.
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;
  char32_t scalar = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, scalar = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, scalar = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, scalar = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    ++position;
    return replacementCharacter;
  }
  for (int i = 1; i < length; ++i) {
    const std::size_t at = position + static_cast<std::size_t>(i);
    const unsigned char next = at < bytes.size() ? byte(at) : 0;
    const bool fits = at < bytes.size() && (i == 1 ? next >= low && next <= high : (next & 0xC0) == 0x80);
    if (!fits) {
      position = at;
      return replacementCharacter;
    }
    scalar = (scalar << 6) | (next & 0x3F);
  }
  position += static_cast<std::size_t>(length);
  return scalar;
}

bool isValidUtf8(std::string_view bytes) noexcept {
  // Eight ASCII bytes at a time, then one sequence by its lead byte: the
  // second byte's range rules out overlong forms, surrogates and values
  // past U+10FFFF.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  const auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
    } else if (lead < 0xC2) {
      return false;
    } else if (lead < 0xE0) {
      if (end - p < 2 || !continuation(p[1])) return false;
      p += 2;
    } else if (lead < 0xF0) {
      if (end - p < 3 || !continuation(p[1]) || !continuation(p[2])) return false;
      if ((lead == 0xE0 && p[1] < 0xA0) || (lead == 0xED && p[1] > 0x9F)) return false;
      p += 3;
    } else if (lead < 0xF5) {
      if (end - p < 4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3])) return false;
      if ((lead == 0xF0 && p[1] < 0x90) || (lead == 0xF4 && p[1] > 0x8F)) return false;
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

std::string decodeUtf8Lossy(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t at = 0; at < bytes.size();) appendUtf8(out, decodeNextLossy(bytes, at));
  return out;
}

namespace detail {
Utf16Text toUtf16(std::string_view utf8) {
  if (utf8.size() >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    throw std::length_error("text too long for ICU");
  }
  Utf16Text out;
  UChar* units = out.text.getBuffer(static_cast<int32_t>(utf8.size()) + 1);
  if (units == nullptr) throw std::bad_alloc();
  out.byteOffsets.reserve(utf8.size() + 1);
  int32_t length = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const auto start = static_cast<std::uint32_t>(at);
    const char32_t scalar = decodeNextLossy(utf8, at);
    if (scalar < 0x10000) {
      units[length++] = static_cast<UChar>(scalar);
      out.byteOffsets.push_back(start);
    } else {
      units[length++] = U16_LEAD(scalar);
      units[length++] = U16_TRAIL(scalar);
      out.byteOffsets.push_back(start);
      out.byteOffsets.push_back(start);
    }
  }
  out.text.releaseBuffer(length);
  out.byteOffsets.push_back(static_cast<std::uint32_t>(utf8.size()));
  return out;
}
}  // namespace detail

std::vector<std::size_t> graphemeClusterBoundaries(std::string_view text) {
  std::vector<std::size_t> boundaries;
  if (text.empty()) {
    boundaries.push_back(0);
    return boundaries;
  }
  const auto wide = detail::toUtf16(text);
  UErrorCode status = U_ZERO_ERROR;
  // One iterator per thread: making one costs more than a short text's split.
  thread_local std::unique_ptr<icu::BreakIterator> breaks;
  if (!breaks) {
    breaks.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    check(status, "grapheme cluster iterator unavailable");
  }
  breaks->setText(wide.text);
  boundaries.reserve(static_cast<std::size_t>(wide.text.length()) + 1);
  for (int32_t at = breaks->first(); at != icu::BreakIterator::DONE; at = breaks->next()) {
    boundaries.push_back(wide.byteOffset(at));
  }
  // Drop the iterator's hold on the text, which dies with this call.
  static const icu::UnicodeString none;
  breaks->setText(none);
  return boundaries;
}

namespace {
bool inGeneralCategories(char32_t scalar, std::uint32_t mask) noexcept {
  return (U_MASK(u_charType(static_cast<UChar32>(scalar))) & mask) != 0;
}
}  // namespace

bool isControl(char32_t scalar) noexcept { return inGeneralCategories(scalar, U_GC_CC_MASK); }
bool isFormat(char32_t scalar) noexcept { return inGeneralCategories(scalar, U_GC_CF_MASK); }
bool isMark(char32_t scalar) noexcept { return inGeneralCategories(scalar, U_GC_M_MASK); }
bool isNumber(char32_t scalar) noexcept { return inGeneralCategories(scalar, U_GC_N_MASK); }
bool isDecimalDigit(char32_t scalar) noexcept { return inGeneralCategories(scalar, U_GC_ND_MASK); }
bool isMathSymbol(char32_t scalar) noexcept { return inGeneralCategories(scalar, U_GC_SM_MASK); }
bool isAlphanumeric(char32_t scalar) noexcept {
  return inGeneralCategories(scalar, U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK);
}
bool isUppercase(char32_t scalar) noexcept { return u_isUUppercase(static_cast<UChar32>(scalar)) != 0; }
bool isLowercase(char32_t scalar) noexcept { return u_isULowercase(static_cast<UChar32>(scalar)) != 0; }

QuickCheck nfcQuickCheck(char32_t scalar) noexcept {
  switch (u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NFC_QUICK_CHECK)) {
    case UNORM_NO: return QuickCheck::no;
    case UNORM_MAYBE: return QuickCheck::maybe;
    default: return QuickCheck::yes;
  }
}

std::uint8_t canonicalCombiningClass(char32_t scalar) noexcept {
  return u_getCombiningClass(static_cast<UChar32>(scalar));
}

std::string normalizeNfkd(std::string_view text) { return normalize(text, &icu::Normalizer2::getNFKDInstance); }

bool isQuickNfc(std::string_view text) noexcept {
  // Every scalar below U+0300 is NFC-stable and has no combining class;
  // their UTF-8 lead and continuation bytes are all below 0xCC.
  bool low = true;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0xCC) {
      low = false;
      break;
    }
  }
  if (low) return true;
  if (text.size() >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return false;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return false;
  const auto result = nfc->quickCheck(fromUtf8(text), status);
  return U_SUCCESS(status) && result == UNORM_YES;
}

bool isLowercaseCharacter(std::string_view character) {
  if (character.empty()) return false;
  if (character.size() == 1) return character[0] >= 'a' && character[0] <= 'z';
  return toLower(character) == character && toUpper(character) != character;
}

bool isLineSeparator(char32_t scalar) noexcept {
  return u_charType(static_cast<UChar32>(scalar)) == U_LINE_SEPARATOR;
}

bool isParagraphSeparator(char32_t scalar) noexcept {
  return u_charType(static_cast<UChar32>(scalar)) == U_PARAGRAPH_SEPARATOR;
}

}  // namespace platform::unicode

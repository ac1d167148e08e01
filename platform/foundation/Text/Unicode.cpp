#include "platform/foundation/Text/Unicode.h"

#include <cstdint>
#include <memory>
#include <stdexcept>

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
  const auto wide = fromUtf8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  check(status, "grapheme cluster iterator unavailable");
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

namespace {
bool inCategories(char32_t scalar, std::uint32_t mask) noexcept {
  return (U_MASK(u_charType(static_cast<UChar32>(scalar))) & mask) != 0;
}
}  // namespace

bool isControl(char32_t scalar) noexcept { return inCategories(scalar, U_GC_CC_MASK); }
bool isFormat(char32_t scalar) noexcept { return inCategories(scalar, U_GC_CF_MASK); }
bool isMark(char32_t scalar) noexcept { return inCategories(scalar, U_GC_M_MASK); }
bool isNumber(char32_t scalar) noexcept { return inCategories(scalar, U_GC_N_MASK); }
bool isDecimalDigit(char32_t scalar) noexcept { return inCategories(scalar, U_GC_ND_MASK); }
bool isMathSymbol(char32_t scalar) noexcept { return inCategories(scalar, U_GC_SM_MASK); }
bool isSpaceSeparator(char32_t scalar) noexcept { return inCategories(scalar, U_GC_ZS_MASK); }
bool isAlphanumeric(char32_t scalar) noexcept {
  return inCategories(scalar, U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK);
}
bool isUppercase(char32_t scalar) noexcept { return u_isUUppercase(static_cast<UChar32>(scalar)) != 0; }
bool isLowercase(char32_t scalar) noexcept { return u_isULowercase(static_cast<UChar32>(scalar)) != 0; }

}  // namespace platform::unicode

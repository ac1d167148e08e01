#include "TirlowEngine/Export/FileNames.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <charconv>
#include <memory>
#include <set>

namespace tirlow {

namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::size_t utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// White space and line breaks: the separators (Z*), tab, line feed through
// carriage return and the next-line control.
bool isWhitespaceOrNewline(UChar32 c) {
  if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
  const auto type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// White space alone: space separators and tab.
bool isWhitespace(UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; }

icu::UnicodeString trimmed(const icu::UnicodeString& text, bool (*isTrimmed)(UChar32)) {
  std::int32_t start = 0;
  std::int32_t end = text.length();
  while (start < end) {
    const UChar32 c = text.char32At(start);
    if (!isTrimmed(c)) break;
    start += U16_LENGTH(c);
  }
  while (end > start) {
    const std::int32_t before = text.moveIndex32(end, -1);
    if (!isTrimmed(text.char32At(before))) break;
    end = before;
  }
  return icu::UnicodeString(text, start, end - start);
}

std::unique_ptr<icu::BreakIterator> characters(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) return nullptr;
  it->setText(text);
  return it;
}

std::string lowercased(const std::string& text) {
  auto unicode = fromUtf8(text);
  unicode.toLower(icu::Locale::getRoot());
  return toUtf8(unicode);
}

std::string decimal(int number) {
  char buffer[16];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, number).ptr);
}

std::string orFallback(std::string text) {
  return text.empty() ? std::string(FileNames::fallback) : text;
}

}  // namespace

std::vector<char32_t> FileNames::keptScalars(std::string_view text) {
  const auto unicode = fromUtf8(text);
  std::vector<char32_t> kept;
  for (std::int32_t i = 0; i < unicode.length();) {
    const UChar32 c = unicode.char32At(i);
    i += U16_LENGTH(c);
    if (u_charType(c) == U_CONTROL_CHAR) continue;
    kept.push_back(c == '/' || c == ':' ? U'-' : char32_t(c));
  }
  return kept;
}

std::string FileNames::clean(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  auto composed = fromUtf8(text);
  if (U_SUCCESS(status) && nfc) {
    icu::UnicodeString normalised = nfc->normalize(composed, status);
    if (U_SUCCESS(status)) composed = normalised;
  }
  icu::UnicodeString kept;
  for (const char32_t c : keptScalars(toUtf8(composed))) kept.append(UChar32(c));
  auto result = trimmed(kept, isWhitespaceOrNewline);
  // A leading character that is exactly "." goes (a dot carrying a
  // combining mark is another character and stays). Trimming again may
  // bring another dot to the front, which would hide the file: repeat.
  const auto leadingDot = [](const icu::UnicodeString& text) {
    if (text.isEmpty() || text.charAt(0) != u'.') return false;
    const auto it = characters(text);
    return !it || it->following(0) == 1;
  };
  while (leadingDot(result)) {
    while (leadingDot(result)) result.remove(0, 1);
    result = trimmed(result, isWhitespaceOrNewline);
  }
  return toUtf8(result);
}

bool FileNames::isBlank(std::string_view text) { return trimmed(fromUtf8(text), isWhitespaceOrNewline).isEmpty(); }

std::string FileNames::cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  const auto unicode = fromUtf8(text);
  const auto it = characters(unicode);
  std::int32_t kept = 0;
  std::size_t bytes = 0;
  if (it) {
    std::int32_t start = it->first();
    for (std::int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
      std::size_t length = 0;
      for (std::int32_t i = start; i < end;) {
        const UChar32 c = unicode.char32At(i);
        length += utf8Length(char32_t(c));
        i += U16_LENGTH(c);
      }
      if (bytes + length > limit) break;
      bytes += length;
      kept = end;
    }
  }
  return toUtf8(trimmed(icu::UnicodeString(unicode, 0, kept), isWhitespace));
}

std::string FileNames::baseName(std::string_view title) { return orFallback(cut(clean(title), baseNameLimit)); }

std::string FileNames::editedName(std::string_view title) { return orFallback(clean(title)) + " (edited)"; }

std::vector<std::string> FileNames::speakerNames(const std::vector<std::string>& names) {
  std::set<std::string> taken;
  std::vector<std::string> result;
  result.reserve(names.size());
  for (const auto& name : names) {
    const std::string part = cut(orFallback(cut(clean(name), speakerFirstCut)), speakerTrackName);
    std::string candidate = part;
    for (int n = 2; taken.count(lowercased(candidate)) > 0; ++n) candidate = part + " " + decimal(n);
    taken.insert(lowercased(candidate));
    result.push_back(std::move(candidate));
  }
  return result;
}

std::string FileNames::fileName(std::string_view base, const std::optional<std::string>& speaker,
                                ExportFormat format, std::optional<int> number) {
  std::string speakerPart;
  if (speaker) {
    const std::string s = orFallback(cut(clean(*speaker), speakerFirstCut));
    speakerPart = " \u2013 " + cut(s, speakerInFileName);
  }
  const std::string numberPart = number ? " " + decimal(*number) : std::string();
  const std::size_t used = speakerPart.size() + numberPart.size();
  const std::size_t budget = used < stemLimit ? stemLimit - used : 0;
  const std::string stem = orFallback(cut(clean(base), budget));
  return stem + numberPart + speakerPart + "." + std::string(rawValue(format));
}

}  // namespace tirlow

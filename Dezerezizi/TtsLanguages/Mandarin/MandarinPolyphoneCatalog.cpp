/*
 * Turns a text list of characters and labels into two sorted, numbered lists and the links between
 * them. Parsing first gathers every line into temporary maps and only then sorts and numbers,
 * because an index is final only once all labels are known. Lookups afterwards go from a character
 * to its label indexes and from an index to the label, raw or with its tone as a digit. The
 * indexes are positions in the sorted lists, so adding a line can shift them.
 */
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinPolyphoneCatalog.h"

#include <algorithm>

#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

namespace unicode = platform::unicode;

// Well-formed UTF-8 ordered byte by byte is ordered by scalar values.
bool scalarLess(const std::string& a, const std::string& b) {
  // Compared as unsigned bytes: with a signed char, every non-ASCII character would sort before
  // the ASCII ones.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

std::string_view trimmedOfAllWhitespace(std::string_view text) {
  const auto isSpace = [](std::string_view piece, std::size_t at) {
    return unicode::isWhitespaceOrNewline(unicode::decodeNextLossy(piece, at));
  };
  while (!text.empty()) {
    std::size_t at = 0;
    const char32_t scalar = unicode::decodeNextLossy(text, at);
    if (!unicode::isWhitespaceOrNewline(scalar)) break;
    text.remove_prefix(at);
  }
  while (!text.empty()) {
    // Steps back over continuation bytes to the lead byte, so the last scalar is decoded whole.
    // For a trailing U+3000, bytes E3 80 80, start moves back two bytes.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!isSpace(text.substr(start), 0)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::parse(std::string_view text) {
  mandarin::TextMap<std::vector<std::string>> labelsByChar;
  std::vector<std::string> charOrder;
  mandarin::TextSet labelSet;
  std::size_t start = 0;
  while (start < text.size()) {
    // A CR LF pair yields an empty line between its two bytes, which is skipped below like any
    // blank line.
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = ttstext::trimWhitespace(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const std::size_t separator = line.find_first_of(" \t");
    if (separator == std::string_view::npos) {
      throw LoadError("expected '<hanzi><sep><bopomofo>', got '" + std::string(line) + "'");
    }
    const std::string_view hanzi = line.substr(0, separator);
    if (ttstext::characters(hanzi).size() != 1) {
      throw LoadError("expected single hanzi in column 1, got '" + std::string(hanzi) + "'");
    }
    // The split is at the first space or tab only, so further separators are still in front of the
    // label and are trimmed here.
    const std::string_view label = trimmedOfAllWhitespace(line.substr(separator + 1));
    if (label.empty()) throw LoadError("empty bopomofo for '" + std::string(hanzi) + "'");
    std::string character = mandarin::canonicalKey(hanzi);
    auto [entry, added] = labelsByChar.try_emplace(character);
    // The map holds its own copy of the key, so the string can be moved away, and a character
    // enters the list only on its first line.
    if (added) charOrder.push_back(std::move(character));
    // A repeated line adds nothing, and the labels keep the order of their first listing.
    if (std::find(entry->second.begin(), entry->second.end(), label) == entry->second.end()) {
      entry->second.emplace_back(label);
    }
    labelSet.emplace(label);
  }

  MandarinPolyphoneCatalog catalog;
  catalog.labels.assign(labelSet.begin(), labelSet.end());
  // The set has no order to rely on; sorting fixes the class numbers, so they do not depend on the
  // order of the lines.
  std::sort(catalog.labels.begin(), catalog.labels.end(), scalarLess);
  mandarin::TextMap<int> labelIndex;
  for (std::size_t i = 0; i < catalog.labels.size(); ++i) labelIndex.emplace(catalog.labels[i], static_cast<int>(i));
  catalog.chars = std::move(charOrder);
  std::sort(catalog.chars.begin(), catalog.chars.end(), scalarLess);
  for (std::size_t i = 0; i < catalog.chars.size(); ++i) {
    const std::string& character = catalog.chars[i];
    catalog.charIndex.emplace(character, static_cast<int>(i));
    std::vector<int>& indexes = catalog.candidatesByChar[character];
    // Neither lookup can miss, since both keys were gathered in the same loop. If 中 is listed with
    // ㄓㄨㄥˋ and then ㄓㄨㄥ, the shorter label sorts first as 0 and the candidates are 1, 0.
    for (const std::string& label : labelsByChar.find(character)->second) indexes.push_back(labelIndex.at(label));
  }
  return catalog;
}

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::load(const std::filesystem::path& file) {
  return parse(platform::files::readUtf8TextFile(file));
}

const std::vector<int>* MandarinPolyphoneCatalog::candidates(std::string_view character) const {
  return mandarin::findCanonical(candidatesByChar, character);
}

std::optional<std::string> MandarinPolyphoneCatalog::label(std::ptrdiff_t index) const {
  // An index outside the list, negative ones included, gives no label instead of an error.
  if (index < 0 || static_cast<std::size_t>(index) >= labels.size()) return std::nullopt;
  return labels[static_cast<std::size_t>(index)];
}

std::optional<std::string> MandarinPolyphoneCatalog::normalizedLabel(std::ptrdiff_t index) const {
  auto found = label(index);
  // Rewrites the returned copy; the stored labels keep their marks.
  if (found) *found = normalizeTone(*found);
  return found;
}

std::string MandarinPolyphoneCatalog::normalizeTone(std::string_view label) {
  if (label.empty()) return {};
  const auto characters = ttstext::characters(label);
  const std::string_view last = characters.back();
  const std::string_view body = label.substr(0, label.size() - last.size());
  // A label that already ends in a tone digit is returned as it is, so normalising twice changes
  // nothing. ㄓㄨㄥˋ becomes ㄓㄨㄥ4 below, and the unmarked ㄓㄨㄥ becomes ㄓㄨㄥ1.
  if (last.size() == 1 && last[0] >= '1' && last[0] <= '5') return std::string(label);
  constexpr std::pair<std::string_view, char> marks[] = {
      {"\u02CA", '2'}, {"\u02C7", '3'}, {"\u02CB", '4'}, {"\u02D9", '5'}};
  for (const auto& [mark, digit] : marks) {
    if (last == mark) return std::string(body) + digit;
  }
  return std::string(label) + '1';
}

}  // namespace dezerezizi

/*
 * Decides whether a transcribed word is a filler sound by looking it up in lists kept per
 * language. List entries and the words asked about pass through the same normalising, so they
 * compare as plain strings. The language tag is cut down to a lower-case base code, which is the
 * key into the table. The engine's own table is read on first use and then shared by later calls.
 */
#include "TirlowEngine/Analysis/FillerLexicon.h"

#include <exception>
#include <optional>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "TirlowEngine/Analysis/EngineResources.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/Logging/Log.h"
#include "platform/foundation/Text/Unicode.h"

namespace tirlow::FillerLexicon {

namespace {

char32_t firstScalar(std::string_view cluster) {
  std::size_t at = 0;
  return platform::unicode::decodeNext(cluster, at);
}

// Judges a cluster by its first scalar alone, so a letter followed by combining marks still counts
// as a letter.
bool isLetterOrNumber(std::string_view cluster) {
  const auto c = static_cast<UChar32>(firstScalar(cluster));
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// The root locale keeps the result the same whatever the user's locale; Turkish rules would turn
// "I" into a dotless i and the lookup would miss.
std::string lowerCase(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::unordered_set<std::string> normalizedSet(const std::vector<std::string>& words) {
  std::unordered_set<std::string> set;
  for (const auto& word : words) set.insert(normalize(word));
  return set;
}

}  // namespace

// Trims only the ends: "Uh-huh," becomes "uh-huh", inner hyphen kept. Text without a letter or
// number gives an empty string, since first runs up to last.
std::string normalize(std::string_view text) {
  const std::string lowered = lowerCase(platform::unicode::normalizeNfc(text));
  const auto clusters = platform::unicode::graphemeClusters(lowered);
  std::size_t first = 0;
  std::size_t last = clusters.size();
  while (first < last && !isLetterOrNumber(clusters[first])) ++first;
  while (last > first && !isLetterOrNumber(clusters[last - 1])) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) out += clusters[i];
  return out;
}

std::string languageKey(std::string_view language) {
  // Tabs and space separators count as blank; a line break does not.
  const auto isBlank = [](char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; };
  std::vector<std::pair<std::size_t, std::size_t>> scalars;  // byte start and end of each scalar
  for (std::size_t at = 0; at < language.size();) {
    const std::size_t begin = at;
    platform::unicode::decodeNext(language, at);
    scalars.emplace_back(begin, at);
  }
  std::size_t first = 0;
  std::size_t last = scalars.size();
  while (first < last && isBlank(firstScalar(language.substr(scalars[first].first)))) ++first;
  while (last > first && isBlank(firstScalar(language.substr(scalars[last - 1].first)))) --last;
  if (first == last) return {};
  const std::string trimmed =
      lowerCase(language.substr(scalars[first].first, scalars[last - 1].second - scalars[first].first));
  // Returns the first non-empty piece between separators: in "_en-us" the piece before index 0 is
  // empty, and the search from 1 finds "en". A tag of separators alone gives an empty key.
  std::size_t start = 0;
  for (;;) {
    const std::size_t cut = trimmed.find_first_of("-_", start);
    const std::string piece = trimmed.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
    if (!piece.empty()) return piece;
    if (cut == std::string::npos) return {};
    start = cut + 1;
  }
}

Table decode(std::string_view json) {
  const auto document = platform::json::parse(json);
  const platform::json::Decoder decoder(document);
  decoder.expectObject();
  Table table;
  // Keys are stored as written, so isFiller finds an entry only if its key is already a lower-case
  // base code.
  for (const auto& [key, value] : document.items()) {
    const auto entry = decoder.child(key);
    entry.expectObject();
    List list;
    list.sounds = normalizedSet(entry.required<std::vector<std::string>>("sounds"));
    list.lengthened = normalizedSet(entry.optional<std::vector<std::string>>("lengthened", {}));
    table.emplace(key, std::move(list));
  }
  return table;
}

const Table& lists() {
  // Errors are caught inside the initialiser, so the empty table is kept as the result; an
  // exception that escaped would leave the static unset and make the next call try again.
  static const Table table = [] {
    try {
      const auto path = EngineResources::locate("fillers", "json");
      if (!path) throw std::runtime_error("fillers.json is not among the engine's resources");
      return decode(EngineResources::readFile(*path));
    } catch (const std::exception& error) {
      platform::log::Logger("com.tirlow.engine", "FillerLexicon").error("No filler words: {}", std::string(error.what()));
      return Table{};
    }
  }();
  return table;
}

bool isFiller(const Table& table, std::string_view word, std::string_view language) {
  const auto found = table.find(languageKey(language));
  if (found == table.end()) return false;
  const std::string w = normalize(word);
  if (found->second.sounds.contains(w)) return true;
  const auto clusters = platform::unicode::graphemeClusters(w);
  // A lone character can count only through sounds. "Mmm" normalises to three clusters "m" and
  // passes if lengthened holds "m".
  if (clusters.size() < 2) return false;
  if (!found->second.lengthened.contains(clusters[0])) return false;
  for (const auto& cluster : clusters)
    if (cluster != clusters[0]) return false;
  return true;
}

bool isFiller(std::string_view word, std::string_view language) { return isFiller(lists(), word, language); }

}  // namespace tirlow::FillerLexicon

// Whether a transcribed word is itself a filler sound in a language: a table
// per language code of "sounds" (always fillers) and "lengthened" characters
// (a word of one of them repeated at least twice), from the engine's
// "fillers.json".
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tirlow::FillerLexicon {

struct List {
  std::unordered_set<std::string> sounds;
  std::unordered_set<std::string> lengthened;
};

using Table = std::map<std::string, List, std::less<>>;

// The engine's table, built once per process. A missing or malformed
// resource gives an empty table (every answer false), logged as an error.
const Table& lists();
// A table from a document; throws platform::json::DecodingError.
Table decode(std::string_view json);

// NFC, lower case, then no leading or trailing character that is neither a
// letter nor a number.
std::string normalize(std::string_view text);
// The lower-case base code: " EN_gb " -> "en".
std::string languageKey(std::string_view language);

bool isFiller(std::string_view word, std::string_view language);
bool isFiller(const Table& table, std::string_view word, std::string_view language);

}  // namespace tirlow::FillerLexicon

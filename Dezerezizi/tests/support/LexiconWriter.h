// English lexicon cache files ("us_lexicon_cache.json") written for tests
// and benchmarks: the "lower" and "caseSensitive" objects with entries in
// the order given (repeats and any key included), either left out, and
// other members written as raw JSON.
//
//   LexiconFile file;
//   file.lower = {{"hello", {"h", "ə", "l", "oʊ"}}};
//   file.caseSensitive = LexiconEntries{};
//   writeLexicon(folder / "us_lexicon_cache.json", file);
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dezerezizi::testing {

using LexiconEntries = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct LexiconFile {
  std::optional<LexiconEntries> lower;          // none: no "lower" key
  std::optional<LexiconEntries> caseSensitive;  // none: no "caseSensitive" key
  // Raw JSON members written before the two maps, without a trailing comma
  // (for example "\"version\": 2").
  std::string extraMembers;
};

std::string lexiconJson(const LexiconFile& file);
void writeLexicon(const std::filesystem::path& path, const LexiconFile& file);

// A seeded lexicon of `count` words of lower-case letters, each with 2 to 11
// tokens drawn from `symbols`, and a "caseSensitive" map of count / 20
// capitalised words. The same arguments give the same file.
LexiconFile generatedLexicon(std::size_t count, const std::vector<std::string>& symbols, std::uint64_t seed);

}  // namespace dezerezizi::testing

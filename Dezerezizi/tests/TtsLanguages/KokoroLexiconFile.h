// Lexicon cache files of the Kokoro front ends written for tests: "lower"
// and "caseSensitive" objects of phoneme-piece arrays, in the order given
// (either left out), and an "hAspire" array.
#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dezerezizi::testing {

using KokoroLexiconEntries = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct KokoroLexiconFile {
  std::optional<KokoroLexiconEntries> lower = KokoroLexiconEntries{};
  std::optional<KokoroLexiconEntries> caseSensitive;
  std::optional<std::vector<std::string>> hAspire;
};

inline void writeKokoroLexicon(const std::filesystem::path& path, const KokoroLexiconFile& file) {
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  const auto entries = [](const KokoroLexiconEntries& list) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [word, pieces] : list) object[word] = pieces;
    return object;
  };
  if (file.lower) root["lower"] = entries(*file.lower);
  if (file.caseSensitive) root["caseSensitive"] = entries(*file.caseSensitive);
  if (file.hAspire) root["hAspire"] = *file.hAspire;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << root.dump();
}

}  // namespace dezerezizi::testing

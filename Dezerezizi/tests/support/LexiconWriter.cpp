/*
 * Writes lexicon files as JSON text and generates random lexicons from a seed. The text is put
 * together by hand because an nlohmann::json object would sort the words and merge repeated ones,
 * while here the entries keep their order and duplicates.
 */
#include "Dezerezizi/tests/support/LexiconWriter.h"

#include <fstream>
#include <random>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace dezerezizi::testing {

namespace {

void appendEntries(std::string& out, const LexiconEntries& entries) {
  out += '{';
  bool first = true;
  for (const auto& [word, tokens] : entries) {
    if (!first) out += ',';
    first = false;
    // Dumping each string on its own supplies the quotes and escapes.
    out += nlohmann::json(word).dump();
    out += ":[";
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (i) out += ',';
      out += nlohmann::json(tokens[i]).dump();
    }
    out += ']';
  }
  out += '}';
}

}  // namespace

std::string lexiconJson(const LexiconFile& file) {
  std::string out = "{";
  bool first = true;
  // Called just before each member, so the comma depends on what was really written, whichever
  // members are left out.
  const auto separate = [&] {
    if (!first) out += ',';
    first = false;
  };
  if (!file.extraMembers.empty()) {
    separate();
    out += file.extraMembers;
  }
  if (file.lower) {
    separate();
    out += "\"lower\":";
    appendEntries(out, *file.lower);
  }
  if (file.caseSensitive) {
    separate();
    out += "\"caseSensitive\":";
    appendEntries(out, *file.caseSensitive);
  }
  out += '}';
  return out;
}

void writeLexicon(const std::filesystem::path& path, const LexiconFile& file) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string text = lexiconJson(file);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // A failed open already leaves the stream in an error state, so this check covers that too.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

LexiconFile generatedLexicon(std::size_t count, const std::vector<std::string>& symbols, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  LexiconFile file;
  file.lower.emplace();
  file.caseSensitive.emplace();
  std::set<std::string> seen;
  // `symbols` must not be empty, as its size is the divisor here.
  const auto tokens = [&] {
    std::vector<std::string> list(2 + random() % 10);
    for (auto& token : list) token = symbols[random() % symbols.size()];
    return list;
  };
  // Draws again until the word is new. Both maps share `seen`, so a capitalised word never matches
  // a lower-case entry by letters alone.
  const auto word = [&] {
    std::string text;
    do {
      text.clear();
      const std::size_t length = 3 + random() % 9;
      for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + random() % 26);
    } while (!seen.insert(text).second);
    return text;
  };
  file.lower->reserve(count);
  for (std::size_t i = 0; i < count; ++i) file.lower->emplace_back(word(), tokens());
  for (std::size_t i = 0; i < count / 20; ++i) {
    std::string name = word();
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    file.caseSensitive->emplace_back(std::move(name), tokens());
  }
  return file;
}

}  // namespace dezerezizi::testing

// Writes the English lexicon caches of the synthesis front ends from the
// festlex-cmu pronouncing dictionary ("cmudict-0.4.out", Festival's form of
// CMUDICT 0.4), the same bytes on every run:
//
//   make_english_lexicon <cmudict-0.4.out> <copyright notice> <folder>
//
// <folder>/us_lexicon_cache.json: every word of the dictionary ("lower", by
// lower-case spelling, the first entry of a word winning; spellings with
// capitals also under "caseSensitive"), its phones mapped to the Kokoro
// symbols by the table below, "ˈ" before the vowel of each stressed
// syllable ("ˌ" for secondary stress); the letter names A to Z in
// "caseSensitive". <folder>/gb_lexicon_cache.json: the same made British by
// the phonemiser's American-to-British passes. Beside each stands
// <name>.NOTICE: the dictionary's copyright notice and what was changed.
//
// Any dictionary file but the one with the known digest is refused.
#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Dezerezizi/Kokoro/KokoroAneCharacters.h"
#include "Dezerezizi/Kokoro/KokoroAneEnglishPhonemizer.h"
#include "Dezerezizi/tests/support/LexiconWriter.h"
#include "platform/foundation/Crypto/Sha256.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Text/Unicode.h"

namespace {

namespace fs = std::filesystem;
using dezerezizi::testing::LexiconEntries;
using dezerezizi::testing::LexiconFile;

constexpr std::string_view kDigest = "3b211f3371e4b57ff14525f284623ff8e84add2656690e24c885d05b62426fb6";

// ARPAbet (Festival's lower-case radio phone set) to Kokoro symbols. The
// diphthongs are the capitals A (eɪ), I (aɪ), O (oʊ), W (aʊ), Y (ɔɪ).
struct Phone {
  std::string_view arpabet;
  std::string_view symbols;
  bool vowel;
};
constexpr std::array<Phone, 40> kPhones = {{
    {"aa", "ɑ", true}, {"ae", "æ", true}, {"ah", "ʌ", true},  {"ao", "ɔ", true},  {"aw", "W", true},
    {"ax", "ə", true}, {"ay", "I", true}, {"eh", "ɛ", true},  {"er", "ɜɹ", true}, {"ey", "A", true},
    {"ih", "ɪ", true}, {"iy", "i", true}, {"ow", "O", true},  {"oy", "Y", true},  {"uh", "ʊ", true},
    {"uw", "u", true}, {"b", "b", false}, {"ch", "ʧ", false}, {"d", "d", false},  {"dh", "ð", false},
    {"f", "f", false}, {"g", "ɡ", false}, {"hh", "h", false}, {"jh", "ʤ", false}, {"k", "k", false},
    {"l", "l", false}, {"m", "m", false}, {"n", "n", false},  {"ng", "ŋ", false}, {"p", "p", false},
    {"r", "ɹ", false}, {"s", "s", false}, {"sh", "ʃ", false}, {"t", "t", false},  {"th", "θ", false},
    {"v", "v", false}, {"w", "w", false}, {"y", "j", false},  {"z", "z", false},  {"zh", "ʒ", false},
}};

// The letter names, as the lexicon's own phones would write them.
constexpr std::array<std::string_view, 26> kLetterNames = {
    "ˈA",  "bˈi", "sˈi", "dˈi",  "ˈi",  "ˈɛf", "ʤˈi", "ˈAʧ", "ˈI",  "ʤˈA",      "kˈA",  "ˈɛl", "ˈɛm",
    "ˈɛn", "ˈO",  "pˈi", "kjˈu", "ˈɑɹ", "ˈɛs", "tˈi", "jˈu", "vˈi", "dˈʌbəlju", "ˈɛks", "wˈI", "zˈi"};

const Phone* phone(std::string_view name) {
  for (const Phone& p : kPhones) {
    if (p.arpabet == name) return &p;
  }
  return nullptr;
}

std::vector<std::string> tokensOf(std::string_view symbols) {
  std::vector<std::string> out;
  for (const auto character : dezerezizi::KokoroAneCharacters::characters(symbols)) out.emplace_back(character);
  return out;
}

struct Entry {
  std::string word;
  std::vector<std::string> tokens;
};

// One line: ("word" pos (((p h o n e s) stress) ...)).
bool parseLine(std::string_view line, Entry& entry, std::string& error) {
  if (line.size() < 2 || line[0] != '(' || line[1] != '"') return false;
  const std::size_t close = line.find('"', 2);
  if (close == std::string_view::npos) {
    error = "unterminated word";
    return false;
  }
  entry.word = std::string(line.substr(2, close - 2));
  entry.tokens.clear();
  // The syllables: the innermost parenthesised phone lists, each followed
  // by its stress digit.
  std::size_t position = line.find("(((", close);
  if (position == std::string_view::npos) {
    error = "no syllables";
    return false;
  }
  position += 1;
  while (true) {
    const std::size_t open = line.find("((", position);
    if (open == std::string_view::npos) break;
    const std::size_t end = line.find(')', open);
    if (end == std::string_view::npos || end + 2 >= line.size()) {
      error = "cut-off syllable";
      return false;
    }
    const std::string_view phones = line.substr(open + 2, end - open - 2);
    const char stress = line[end + 2];
    if (stress < '0' || stress > '2') {
      error = "bad stress";
      return false;
    }
    std::istringstream names{std::string(phones)};
    std::string name;
    while (names >> name) {
      const Phone* p = phone(name);
      if (p == nullptr) {
        error = "unknown phone '" + name + "'";
        return false;
      }
      if (p->vowel && stress != '0') entry.tokens.emplace_back(stress == '1' ? "ˈ" : "ˌ");
      for (auto& token : tokensOf(p->symbols)) entry.tokens.push_back(std::move(token));
    }
    position = end + 3;
  }
  if (entry.tokens.empty()) {
    error = "no phones";
    return false;
  }
  return true;
}

LexiconEntries british(const LexiconEntries& entries) {
  LexiconEntries out;
  out.reserve(entries.size());
  for (const auto& [word, tokens] : entries) {
    std::string joined;
    for (const auto& token : tokens) joined += token;
    out.emplace_back(word, tokensOf(dezerezizi::KokoroAneEnglishPhonemizer::americanToBritish(joined)));
  }
  return out;
}

void writeText(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeNotice(const fs::path& path, std::string_view fileName, std::string_view copyright, bool isBritish) {
  std::string text;
  text += fileName;
  text +=
      " is modified from cmudict-0.4.out of Debian's festlex-cmu package "
      "(CMUDICT 0.4 in\n"
      "Festival's form): its phones are mapped to the Kokoro phoneme "
      "symbols, stress marks stand\n"
      "before the stressed vowels, the letter names A to Z are added";
  if (isBritish)
    text +=
        ", and the pronunciations are converted\nfrom American to British "
        "English by rule";
  text += ".\n\nThe dictionary's copyright notice:\n\n";
  text += copyright;
  writeText(path, text);
}

int run(const fs::path& dictionary, const fs::path& notice, const fs::path& folder) {
  const std::string digest = platform::Sha256::hex(platform::sha256OfFile(dictionary));
  if (digest != kDigest) {
    std::cerr << "make_english_lexicon: " << dictionary.string() << " has SHA-256 " << digest << ", not the "
              << "festlex-cmu dictionary's " << kDigest << "; refusing it\n";
    return 1;
  }
  const std::string text = platform::files::readWholeFile(dictionary);
  const std::string copyright = platform::files::readWholeFile(notice);
  LexiconEntries lower, caseSensitive;
  std::unordered_set<std::string> seenLower, seenCase;
  for (std::size_t i = 0; i < 26; ++i) {
    const std::string letter(1, static_cast<char>('A' + i));
    caseSensitive.emplace_back(letter, tokensOf(kLetterNames[i]));
    seenCase.insert(letter);
  }
  std::size_t entries = 0, lineNumber = 0;
  std::istringstream lines(text);
  std::string line;
  Entry entry;
  while (std::getline(lines, line)) {
    ++lineNumber;
    std::string error;
    if (!parseLine(line, entry, error)) {
      if (!error.empty()) {
        std::cerr << "make_english_lexicon: line " << lineNumber << ": " << error << "\n";
        return 1;
      }
      continue;
    }
    ++entries;
    const std::string key = platform::unicode::toLower(entry.word);
    if (seenLower.insert(key).second) lower.emplace_back(key, entry.tokens);
    if (key != entry.word && seenCase.insert(entry.word).second) caseSensitive.emplace_back(entry.word, entry.tokens);
  }
  fs::create_directories(folder);
  LexiconFile us{lower, caseSensitive, {}};
  dezerezizi::testing::writeLexicon(folder / "us_lexicon_cache.json", us);
  writeNotice(folder / "us_lexicon_cache.json.NOTICE", "us_lexicon_cache.json", copyright, false);
  LexiconFile gb{british(lower), british(caseSensitive), {}};
  dezerezizi::testing::writeLexicon(folder / "gb_lexicon_cache.json", gb);
  writeNotice(folder / "gb_lexicon_cache.json.NOTICE", "gb_lexicon_cache.json", copyright, true);
  std::cout << "make_english_lexicon: " << entries << " entries, " << lower.size() << " words\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: make_english_lexicon <cmudict-0.4.out> <copyright "
                 "notice> <folder>\n";
    return 2;
  }
  try {
    return run(argv[1], argv[2], argv[3]);
  } catch (const std::exception& error) {
    std::cerr << "make_english_lexicon: " << error.what() << "\n";
    return 1;
  }
}

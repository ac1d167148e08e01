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
//   make_english_lexicon --luxtts <cmudict-0.4.out> <copyright notice> <bundle>
//
// writes the LuxTts pronunciation bundle instead (see writeLuxTtsBundle):
// <bundle>/luxtts_en_us_lexicon.tsv.zz, one row per word as the dictionary
// spells it, and <bundle>/luxtts_en_us_g2p_aux.json, each with its NOTICE.
//
// Any dictionary file but the one with the known digest is refused.
#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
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
#include "Dezerezizi/tests/support/LuxTtsBundleWriter.h"
#include "platform/foundation/Crypto/Sha256.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Text/Unicode.h"

#include <nlohmann/json.hpp>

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
  // The part of speech: "nil", "n", "v", "v_p", "j" ...
  std::string pos;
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
  const std::size_t posStart = line.find_first_not_of(' ', close + 1);
  const std::size_t posEnd = posStart == std::string_view::npos ? posStart : line.find(' ', posStart);
  entry.pos = posEnd == std::string_view::npos ? std::string() : std::string(line.substr(posStart, posEnd - posStart));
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

// The dictionary's copyright notice beside a file made from it, with what
// was changed (its licence asks for both).
void writeNotice(const fs::path& path, std::string_view fileName, std::string_view copyright,
                 std::string_view changes) {
  std::string text;
  text += fileName;
  text +=
      " is modified from cmudict-0.4.out of Debian's festlex-cmu package "
      "(CMUDICT 0.4 in\n"
      "Festival's form): ";
  text += changes;
  text += ".\n\nThe dictionary's copyright notice:\n\n";
  text += copyright;
  writeText(path, text);
}

void writeKokoroNotice(const fs::path& path, std::string_view fileName, std::string_view copyright, bool isBritish) {
  std::string changes =
      "its phones are mapped to the Kokoro phoneme "
      "symbols, stress marks stand\n"
      "before the stressed vowels, the letter names A to Z are added";
  if (isBritish)
    changes +=
        ", and the pronunciations are converted\nfrom American to British "
        "English by rule";
  writeNotice(path, fileName, copyright, changes);
}

// Every entry of the dictionary, in its order; none when the file is not
// the known one or a line does not parse (the reason is on stderr).
std::optional<std::vector<Entry>> readDictionary(const fs::path& dictionary) {
  const std::string digest = platform::Sha256::hex(platform::sha256OfFile(dictionary));
  if (digest != kDigest) {
    std::cerr << "make_english_lexicon: " << dictionary.string() << " has SHA-256 " << digest << ", not the "
              << "festlex-cmu dictionary's " << kDigest << "; refusing it\n";
    return std::nullopt;
  }
  const std::string text = platform::files::readWholeFile(dictionary);
  std::vector<Entry> out;
  std::size_t lineNumber = 0;
  std::istringstream lines(text);
  std::string line;
  Entry entry;
  while (std::getline(lines, line)) {
    ++lineNumber;
    std::string error;
    if (!parseLine(line, entry, error)) {
      if (!error.empty()) {
        std::cerr << "make_english_lexicon: line " << lineNumber << ": " << error << "\n";
        return std::nullopt;
      }
      continue;
    }
    out.push_back(entry);
  }
  return out;
}

int run(const fs::path& dictionary, const fs::path& notice, const fs::path& folder) {
  const auto dictionaryEntries = readDictionary(dictionary);
  if (!dictionaryEntries) return 1;
  const std::string copyright = platform::files::readWholeFile(notice);
  LexiconEntries lower, caseSensitive;
  std::unordered_set<std::string> seenLower, seenCase;
  for (std::size_t i = 0; i < 26; ++i) {
    const std::string letter(1, static_cast<char>('A' + i));
    caseSensitive.emplace_back(letter, tokensOf(kLetterNames[i]));
    seenCase.insert(letter);
  }
  std::size_t entries = 0;
  for (const Entry& entry : *dictionaryEntries) {
    ++entries;
    const std::string key = platform::unicode::toLower(entry.word);
    if (seenLower.insert(key).second) lower.emplace_back(key, entry.tokens);
    if (key != entry.word && seenCase.insert(entry.word).second) caseSensitive.emplace_back(entry.word, entry.tokens);
  }
  fs::create_directories(folder);
  LexiconFile us{lower, caseSensitive, {}};
  dezerezizi::testing::writeLexicon(folder / "us_lexicon_cache.json", us);
  writeKokoroNotice(folder / "us_lexicon_cache.json.NOTICE", "us_lexicon_cache.json", copyright, false);
  LexiconFile gb{british(lower), british(caseSensitive), {}};
  dezerezizi::testing::writeLexicon(folder / "gb_lexicon_cache.json", gb);
  writeKokoroNotice(folder / "gb_lexicon_cache.json.NOTICE", "gb_lexicon_cache.json", copyright, true);
  std::cout << "make_english_lexicon: " << entries << " entries, " << lower.size() << " words\n";
  return 0;
}


// ---- The LuxTts pronunciation bundle
//
// luxtts_en_us_lexicon.tsv.zz: raw DEFLATE of one TAB-separated row per word
// (word, mid, final, unstr, vowel, pause, start, rvar; trailing empty columns
// left out). The word is spelled as in the dictionary and its first entry
// gives `mid`: the phone table above with the diphthong capitals written as
// two IPA letters. Only the function words of kFunctionWords have the
// other forms: weak forms, and forms at the end of a run, before a vowel,
// before a pause, at the start and before "ɹ".
//
// luxtts_en_us_g2p_aux.json:
// - "homographs": every word with entries marked as noun (n), verb (v) or
//   past (v_p), under its lower-case spelling, tag to pronunciation (the
//   first entry of each tag);
// - "letters": "a" to "z" from the single-letter entries (the noun entry
//   where there are several, so "a" is its letter name, not the article);
// - "flag_sets": the closed word lists of kFlagSets;
// - "phrases": the few phrases of kPhrases.

// The Kokoro diphthong capitals as two IPA letters.
std::string ipaOf(const std::vector<std::string>& tokens) {
  std::string out;
  for (const auto& token : tokens) {
    if (token == "A") {
      out += "eɪ";
    } else if (token == "I") {
      out += "aɪ";
    } else if (token == "O") {
      out += "oʊ";
    } else if (token == "W") {
      out += "aʊ";
    } else if (token == "Y") {
      out += "ɔɪ";
    } else {
      out += token;
    }
  }
  return out;
}

// A function word's forms; an empty text is no form, and an empty mid keeps
// the dictionary's. The weak forms and the flap before a vowel ("at all")
// are the common American ones.
struct FunctionWord {
  std::string_view word, mid, final, unstr, vowel, pause, start, rvar;
};
constexpr std::array<FunctionWord, 42> kFunctionWords = {{
    {"the", "ðə", "ðˈi", "ðə", "ði", "", "", ""},
    {"a", "ə", "ˈeɪ", "ə", "", "", "", ""},
    {"an", "ˈæn", "ˈæn", "ən", "", "", "", ""},
    {"and", "ˈænd", "ˈænd", "ənd", "", "ˈænd", "", ""},
    {"to", "tˈu", "tˈu", "tə", "tu", "", "", ""},
    {"of", "ˈʌv", "ˈʌv", "əv", "", "", "", ""},
    {"for", "fˈɔɹ", "fˈɔɹ", "fɚ", "", "", "", ""},
    {"from", "fɹˈʌm", "fɹˈʌm", "fɹəm", "", "", "", ""},
    {"at", "ˈæt", "ˈæt", "ət", "ˈæɾ", "", "", ""},
    {"but", "bˈʌt", "bˈʌt", "bət", "bˈʌɾ", "bˈʌt", "", ""},
    {"that", "ðˈæt", "ðˈæt", "ðət", "ðˈæɾ", "ðˈæt", "", ""},
    {"or", "ˈɔɹ", "ˈɔɹ", "ɚ", "", "ˈɔɹ", "", ""},
    {"are", "ˈɑɹ", "ˈɑɹ", "ɚ", "", "", "", ""},
    {"was", "wˈʌz", "wˈʌz", "wəz", "", "", "", ""},
    {"were", "wˈɜɹ", "wˈɜɹ", "wɚ", "", "", "", ""},
    {"have", "hˈæv", "hˈæv", "həv", "", "", "", ""},
    {"has", "hˈæz", "hˈæz", "həz", "", "", "", ""},
    {"had", "hˈæd", "hˈæd", "həd", "", "", "", ""},
    {"can", "kˈæn", "kˈæn", "kən", "", "", "", ""},
    {"could", "kˈʊd", "kˈʊd", "kəd", "", "", "", ""},
    {"would", "wˈʊd", "wˈʊd", "wəd", "", "", "", ""},
    {"should", "ʃˈʊd", "ʃˈʊd", "ʃəd", "", "", "", ""},
    {"will", "wˈɪl", "wˈɪl", "wəl", "", "", "", ""},
    {"shall", "ʃˈæl", "ʃˈæl", "ʃəl", "", "", "", ""},
    {"must", "mˈʌst", "mˈʌst", "məst", "", "", "", ""},
    {"do", "dˈu", "dˈu", "də", "du", "", "", ""},
    {"does", "dˈʌz", "dˈʌz", "dəz", "", "", "", ""},
    {"am", "ˈæm", "ˈæm", "əm", "", "", "", ""},
    {"as", "ˈæz", "ˈæz", "əz", "", "", "", ""},
    {"than", "ðˈæn", "ðˈæn", "ðən", "", "", "", ""},
    {"them", "ðˈɛm", "ðˈɛm", "ðəm", "", "", "", ""},
    {"her", "hˈɜɹ", "hˈɜɹ", "hɚ", "", "", "", ""},
    {"him", "hˈɪm", "hˈɪm", "ɪm", "", "", "", ""},
    {"his", "hˈɪz", "hˈɪz", "ɪz", "", "", "", ""},
    {"some", "sˈʌm", "sˈʌm", "səm", "", "", "", ""},
    {"us", "ˈʌs", "ˈʌs", "əs", "", "", "", ""},
    {"your", "jˈɔɹ", "jˈɔɹ", "jɚ", "", "", "", ""},
    {"you", "jˈu", "jˈu", "jə", "ju", "", "", ""},
    {"there", "ðˈɛɹ", "ðˈɛɹ", "ðɚ", "", "", "", ""},
    {"into", "ˈɪntu", "ˈɪntu", "ˈɪntə", "ˈɪntu", "", "", ""},
    {"so", "sˈoʊ", "sˈoʊ", "", "", "sˈoʊ", "sˈoʊ", ""},
    {"then", "ðˈɛn", "ðˈɛn", "", "", "ðˈɛn", "ðˈɛn", ""},
}};

// Short closed lists: after verbf the next word reads as a verb, after
// verbsf a next word in "s" does, after nounf the next word reads as a
// noun and after pastf the next two as past forms; verbextend words let a
// pending reading pass; a pause falls before the pause and brk words;
// allcaps and abbrev words in capitals are read as words, not spelled.
struct FlagSet {
  std::string_view name;
  std::vector<std::string_view> words;
};
const std::vector<FlagSet>& flagSets() {
  static const std::vector<FlagSet> sets = {
      {"verbf", {"to", "will", "would", "can", "could", "should", "must", "shall", "might", "may", "do", "does",
                 "did", "they", "we", "you", "i", "cannot"}},
      {"verbsf", {"he", "she", "it", "who", "which", "that"}},
      {"nounf", {"a", "an", "the", "my", "your", "his", "her", "its", "our", "their", "this", "these", "those",
                 "every", "each"}},
      {"pastf", {"have", "has", "had", "was", "were", "been", "is", "are", "being"}},
      {"verbextend", {"not", "also", "never", "always", "often", "just", "really", "still", "even", "only"}},
      {"pause", {"and", "but", "or", "nor", "yet"}},
      {"brk", {"because", "although", "though", "while", "whereas", "unless", "whose"}},
      {"allcaps", {"nasa", "nato", "unicef", "unesco", "awol", "laser", "radar", "scuba", "opec"}},
      {"abbrev", {"inc", "corp", "dept", "govt"}},
  };
  return sets;
}

struct Phrase {
  std::string_view key, mid, midcap, final, vowel, start, startcap, r;
  bool atEnd;
};
constexpr std::array<Phrase, 13> kPhrases = {{
    {"of course", "əv kˈɔɹs", "", "əv kˈɔɹs", "", "", "", "", false},
    {"a lot", "ə lˈɑt", "", "", "ə lˈɑɾ", "", "", "", false},
    {"at all", "ət ˈɔl", "", "əɾ ˈɔl", "", "", "", "", false},
    {"as well", "əz wˈɛl", "", "", "", "", "", "", false},
    {"kind of", "kˈaɪnd əv", "", "kˈaɪnd ˈʌv", "", "", "", "", false},
    {"sort of", "sˈɔɹt əv", "", "sˈɔɹt ˈʌv", "", "", "", "", false},
    {"in fact", "ɪn fˈækt", "", "", "", "", "", "", false},
    {"at least", "ət lˈist", "", "", "", "", "", "", false},
    {"each other", "ˈiʧ ˈʌðɚ", "", "", "", "", "", "", false},
    {"united states", "junˈaɪtɪd stˈeɪts", "junˈaɪtɪd stˈeɪts", "", "", "", "", "", false},
    {"new york", "nˈu jˈɔɹk", "nˈu jˈɔɹk", "", "", "", "", "", false},
    {"thank you", "θˈæŋk ju", "", "θˈæŋk jˈu", "", "", "", "", false},
    {"and so on", "", "", "ənd sˈoʊ ˈɑn", "", "ˈænd sˈoʊ ˈɑn", "", "", true},
}};

std::string rowText(std::string_view word, const std::array<std::string_view, 7>& forms) {
  std::size_t used = forms.size();
  while (used > 1 && forms[used - 1].empty()) --used;
  std::string line(word);
  for (std::size_t i = 0; i < used; ++i) {
    line += '\t';
    line += forms[i];
  }
  line += '\n';
  return line;
}

int runLuxTts(const fs::path& dictionary, const fs::path& notice, const fs::path& bundle) {
  const auto dictionaryEntries = readDictionary(dictionary);
  if (!dictionaryEntries) return 1;
  const std::string copyright = platform::files::readWholeFile(notice);

  std::map<std::string_view, const FunctionWord*> functionWords;
  for (const auto& word : kFunctionWords) functionWords[word.word] = &word;
  std::string tsv;
  std::unordered_set<std::string> written;
  nlohmann::json homographs = nlohmann::json::object(), letters = nlohmann::json::object();
  for (const Entry& entry : *dictionaryEntries) {
    const std::string ipa = ipaOf(entry.tokens);
    const std::string key = platform::unicode::toLower(entry.word);
    const std::string tag = entry.pos == "n" ? "noun" : entry.pos == "v" ? "verb" : entry.pos == "v_p" ? "past" : "";
    if (!tag.empty() && !homographs[key].contains(tag)) homographs[key][tag] = ipa;
    if (entry.word.size() == 1 && entry.word[0] >= 'a' && entry.word[0] <= 'z') {
      if (!letters.contains(entry.word) || entry.pos == "n") letters[entry.word] = ipa;
    }
    if (!written.insert(entry.word).second) continue;
    const auto function = functionWords.find(entry.word);
    if (function == functionWords.end()) {
      tsv += rowText(entry.word, {ipa, "", "", "", "", "", ""});
    } else {
      const FunctionWord& f = *function->second;
      tsv += rowText(entry.word, {f.mid.empty() ? std::string_view(ipa) : f.mid, f.final, f.unstr, f.vowel,
                                  f.pause, f.start, f.rvar});
    }
  }
  nlohmann::json sets = nlohmann::json::object();
  for (const auto& set : flagSets()) {
    auto& words = sets[std::string(set.name)] = nlohmann::json::array();
    for (const auto word : set.words) words.push_back(std::string(word));
  }
  nlohmann::json phrases = nlohmann::json::object();
  for (const auto& phrase : kPhrases) {
    nlohmann::json object = nlohmann::json::object();
    const auto put = [&object](const char* name, std::string_view value) {
      if (!value.empty()) object[name] = std::string(value);
    };
    put("mid", phrase.mid);
    put("midcap", phrase.midcap);
    put("final", phrase.final);
    put("vowel", phrase.vowel);
    put("start", phrase.start);
    put("startcap", phrase.startcap);
    put("r", phrase.r);
    if (phrase.atEnd) object["flags"] = nlohmann::json::array({"$atend"});
    phrases[std::string(phrase.key)] = std::move(object);
  }
  const nlohmann::json aux = {
      {"phrases", phrases}, {"homographs", homographs}, {"flag_sets", sets}, {"letters", letters}};

  fs::create_directories(bundle);
  writeText(bundle / "luxtts_en_us_lexicon.tsv.zz", dezerezizi::testing::rawDeflate(tsv));
  writeText(bundle / "luxtts_en_us_g2p_aux.json", aux.dump(1) + "\n");
  writeNotice(bundle / "luxtts_en_us_lexicon.tsv.zz.NOTICE", "luxtts_en_us_lexicon.tsv.zz", copyright,
              "one row per word, its phones\n"
              "mapped to IPA with stress marks before the stressed vowels, weak and positional forms\n"
              "added for some forty function words, and the whole compressed with raw DEFLATE");
  writeNotice(bundle / "luxtts_en_us_g2p_aux.json.NOTICE", "luxtts_en_us_g2p_aux.json", copyright,
              "the pronunciations of its noun,\n"
              "verb and past entries as homographs and of its single letters as letter names, in IPA,\n"
              "with word lists and phrases of our own added");
  std::cout << "make_english_lexicon: " << written.size() << " LuxTts rows, " << homographs.size()
            << " homographs\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool luxTts = argc == 5 && std::string_view(argv[1]) == "--luxtts";
  if (argc != 4 && !luxTts) {
    std::cerr << "usage: make_english_lexicon [--luxtts] <cmudict-0.4.out> <copyright "
                 "notice> <folder>\n";
    return 2;
  }
  try {
    if (luxTts) return runLuxTts(argv[2], argv[3], argv[4]);
    return run(argv[1], argv[2], argv[3]);
  } catch (const std::exception& error) {
    std::cerr << "make_english_lexicon: " << error.what() << "\n";
    return 1;
  }
}

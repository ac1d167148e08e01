/*
 * Runs the English front end on the shipped bundle instead of made-up tables. The bundle is loaded
 * once for the suite, and the tests check its contents, rebuild it with the generator tool, look
 * at its notices and phonemize real sentences. The bundle, tool and source paths come from macros
 * that must be defined when this is compiled.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/PackageResources.h"
#include "Dezerezizi/LuxTts/LuxTtsG2p.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {
namespace {

// About two hundred words of ordinary English with numbers, currency,
// abbreviations, homographs, capitals and words the dictionary lacks.
constexpr const char* kPassage =
    "They record a record of every sale. On March 3rd, 1999, Dr. Lee paid $1.50 for a cup of coffee and "
    "£5 for a newspaper, which was about 50% more than she expected. Mr. Smith read the report that "
    "Gen. Brown had left on the desk, and he said the numbers were close to 3.14 times what the company "
    "had planned. In 2005 the town built a new school; by 2010 it held 1,234 children, and 3/4 of them "
    "walked there each morning. The 21st century has brought many changes, but some things stay the same: "
    "people still want to live near the water, to read good books and to talk with their friends. "
    "NASA's engineers and the HTML writers of the iPhone era would object to that view, though they "
    "would not object to a quiet evening at home. Capt. Jones, the lead singer of a small band, wants to "
    "lead the group on a tour of 12 cities; the band will present a present to each city's mayor. "
    "Is it true that the wind can wind through the valley for 2 hours? Nobody knows, and nobody asks. "
    "The project manager will project the plan onto the wall, and the team will permit the permit to "
    "pass. About 1/2 of the audience left early, while the rest stayed until 11 o'clock.";

// googletest builds a new fixture object for each test, so the loaded tables sit in a static
// member to avoid inflating and parsing the lexicon every time. Tests get a const reference, which
// keeps them from affecting one another.
class LuxTtsFrontEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The resource folder is the bundle's parent, since the bundle is looked up by name inside it.
    // It must be set before loadBundled() runs.
    PackageResources::setFolder(std::filesystem::path(DEZEREZIZI_LUXTTS_BUNDLE).parent_path());
    g2p_ = new LuxTtsG2p(LuxTtsG2p::loadBundled());
  }
  static void TearDownTestSuite() {
    // Clearing the pointer and the process-wide resource folder lets the suite run again in the
    // same process and keeps its folder from leaking into other suites.
    delete g2p_;
    g2p_ = nullptr;
    PackageResources::setFolder({});
  }
  static const LuxTtsG2p& g2p() { return *g2p_; }

 private:
  static inline LuxTtsG2p* g2p_ = nullptr;
};

TEST_F(LuxTtsFrontEnd, LoadsTheShippedBundle) {
  // One row per word of the dictionary's 105,901 entries.
  EXPECT_EQ(g2p().entries().size(), 105664u);
  // A lower bound, so homographs can be added without touching this test, unlike the exact row
  // count above.
  EXPECT_GE(g2p().homographs().size(), 600u);
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    EXPECT_TRUE(g2p().letters().contains(std::string(1, letter))) << letter;
  }
  EXPECT_EQ(g2p().letters().at("a"), "ˈeɪ");
  const auto& record = g2p().homographs().at("record");
  EXPECT_EQ(record.at("noun"), "ɹˈɛkɜɹd");
  EXPECT_EQ(record.at("verb"), "ɹəkˈɔɹd");
  EXPECT_EQ(g2p().lookup("the")->unstr, "ðə");
  EXPECT_GE(g2p().maxPhraseLength(), 3u);
  EXPECT_FALSE(g2p().pauseWords().empty());
}

TEST_F(LuxTtsFrontEnd, TheToolWritesTheSameBundleOnEveryRun) {
  const auto folder = platform::PrivateTempFolder::create("luxtts-bundle-");
  // Each path is in single quotes, so spaces survive the shell; a path that itself holds a single
  // quote would not.
  const std::string command = std::string("'") + MAKE_ENGLISH_LEXICON + "' --luxtts '" + KOKORO_CMUDICT + "' '" +
                              KOKORO_LEXICON_NOTICE + "' '" + folder.path().string() + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  // std::system returns a wait status, whose exit code means something only after a normal exit.
  // The test stops here on failure, as there would be no complete output to compare.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const char* name : {"luxtts_en_us_lexicon.tsv.zz", "luxtts_en_us_g2p_aux.json",
                           "luxtts_en_us_lexicon.tsv.zz.NOTICE", "luxtts_en_us_g2p_aux.json.NOTICE"}) {
    // Compares bytes, the compressed lexicon included, so row order matters and so do the
    // compression settings and the zlib in use. A change to any of them means shipping a
    // regenerated bundle.
    EXPECT_EQ(platform::files::readWholeFile(folder.path() / name),
              platform::files::readWholeFile(std::filesystem::path(DEZEREZIZI_LUXTTS_BUNDLE) / name))
        << name;
  }
}

TEST_F(LuxTtsFrontEnd, ShipsTheDictionarysNoticeBesideBothFiles) {
  for (const char* file : {"luxtts_en_us_lexicon.tsv.zz", "luxtts_en_us_g2p_aux.json"}) {
    const auto notice = platform::files::readWholeFile(std::filesystem::path(DEZEREZIZI_LUXTTS_BUNDLE) /
                                                       (std::string(file) + ".NOTICE"));
    // rfind with position 0 matches at the very start or not at all, which makes this a prefix
    // check.
    EXPECT_EQ(notice.rfind(std::string(file) + " is modified from cmudict-0.4.out", 0), 0u) << file;
    EXPECT_NE(notice.find("Centre for Speech Technology Research"), std::string::npos) << file;
  }
}

TEST_F(LuxTtsFrontEnd, ReadsHomographsByTheirContext) {
  // The readings come from the table, so this tests which one is chosen, not how it is spelled:
  // the verb after "They", the noun after "a".
  const auto& record = g2p().homographs().at("record");
  EXPECT_EQ(g2p().phonemizeText("They record a record."),
            "ðˈeɪ " + record.at("verb") + " ə " + record.at("noun") + ".");
}

TEST_F(LuxTtsFrontEnd, PhonemizesAThousandWordsWithKnownSymbols) {
  std::string text;
  // One passage is a few hundred words at most, so it is repeated; the assertion below guards the
  // thousand if the passage is shortened.
  for (int i = 0; i < 5; ++i) text += std::string(kPassage) + " ";
  std::istringstream words(text);
  std::size_t wordCount = 0;
  for (std::string word; words >> word;) ++wordCount;
  ASSERT_GE(wordCount, 1000u);

  // Every symbol the data holds.
  std::set<char32_t> allowed = {U' ', U',', U'.', U'!', U'?', U';', U':', U'ˈ', U'ˌ'};
  const auto addSymbols = [&allowed](std::string_view form) {
    // decodeNext moves `at` past the symbol it reads, hence no increment here.
    for (std::size_t at = 0; at < form.size();) allowed.insert(platform::unicode::decodeNext(form, at));
  };
  for (const auto& [word, row] : g2p().entries()) {
    addSymbols(row.mid);
    // Every form but `mid` is optional in a word row, while a phrase below may lack any form,
    // `mid` included.
    for (const auto& form : {row.final, row.unstr, row.vowel, row.pause, row.start, row.rvar}) {
      if (form) addSymbols(*form);
    }
  }
  for (const auto& [word, readings] : g2p().homographs()) {
    for (const auto& [tag, reading] : readings) addSymbols(reading);
  }
  for (const auto& [letter, name] : g2p().letters()) addSymbols(name);
  for (const auto& [key, phrase] : g2p().phrases()) {
    for (const auto& form :
         {phrase.mid, phrase.midcap, phrase.final, phrase.vowel, phrase.start, phrase.startcap, phrase.rvar}) {
      if (form) addSymbols(*form);
    }
  }
  // None of the stand-in capitals of the Kokoro table is left.
  for (const char32_t capital : {U'A', U'I', U'O', U'W', U'Y'}) EXPECT_FALSE(allowed.contains(capital));

  // Words missing from the dictionary are covered too: whatever a fallback produces must be
  // spelled with symbols the tables or the punctuation set already hold.
  const std::string phonemes = g2p().phonemizeText(text);
  ASSERT_FALSE(phonemes.empty());
  for (std::size_t at = 0; at < phonemes.size();) {
    // Saved because decodeNext has moved `at` on by the time the failure message is built.
    const std::size_t begin = at;
    const char32_t symbol = platform::unicode::decodeNext(phonemes, at);
    ASSERT_TRUE(allowed.contains(symbol)) << "U+" << std::hex << static_cast<unsigned>(symbol) << " at " << begin;
  }
  // Readings are inserted with extra spaces around them, so this checks that they are collapsed
  // before the result is returned.
  EXPECT_EQ(phonemes.find("  "), std::string::npos);
  // Every word was found or read by a fallback: no word came out empty or
  // as a bare stress mark.
  std::istringstream pieces(phonemes);
  for (std::string piece; pieces >> piece;) {
    std::string core;
    // Works byte by byte without harm to the phonemes: the marks removed are ASCII, and no byte of
    // a multi-byte UTF-8 symbol is.
    for (const char c : piece) {
      if (std::string_view(",.!?;:").find(c) == std::string_view::npos) core += c;
    }
    // A piece of nothing but punctuation has no word to check.
    if (piece.find_first_not_of(",.!?;:") == std::string::npos) continue;
    EXPECT_NE(core, "ˈ");
    EXPECT_NE(core, "ˌ");
  }
  // Numbers, currency and abbreviations were read as words.
  EXPECT_NE(phonemes.find(g2p().lookup("doctor")->mid), std::string::npos);
  // "dollar" can come only from "$1.50" and "ninety" from "1999", as the passage spells out
  // neither. The dereference relies on both words being in the lexicon.
  EXPECT_NE(phonemes.find(std::string(g2p().lookup("dollar")->mid)), std::string::npos);
  EXPECT_NE(phonemes.find(std::string(g2p().lookup("ninety")->mid)), std::string::npos);
}

}  // namespace
}  // namespace dezerezizi

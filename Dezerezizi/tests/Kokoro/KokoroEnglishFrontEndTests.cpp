/*
 * Runs the lexicon and model generators as shell commands and compares the bytes they write with
 * folders named by compile-time macros. Then it loads the lexicon from one of those folders, moves
 * it into a phonemizer and reads a long paragraph with a neural callback that just counts, so a
 * word the lexicon lacks shows up as a call. The vocabulary is shared: it gives the symbols that
 * lexicon pieces must belong to, the punctuation the phonemizer may keep, and the ids for the
 * final encoding.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "Dezerezizi/Kokoro/KokoroAneEnglishPhonemizer.h"
#include "Dezerezizi/Kokoro/KokoroAneVocab.h"
#include "Dezerezizi/TtsFrontEnd/LexiconAssetCache.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;

// Every word is in the pronouncing dictionary.
constexpr const char* kParagraph =
    "The old lighthouse stood at the edge of the cliff, where the wind blew "
    "hard from the sea every "
    "night. For many years a quiet man named Thomas kept the lamp burning, and "
    "the sailors who passed "
    "the rocks were glad of its steady light. He climbed the narrow stairs "
    "each evening with a can of "
    "oil and a cloth, cleaned the great glass, and watched the ships move "
    "slowly across the dark water. "
    "In the morning he walked down to the village to buy bread, milk and a "
    "newspaper, and the children "
    "would run after him and ask about the storms. He told them about the "
    "winter when the waves reached "
    "the top of the tower, about the boat that lost its way in the fog, and "
    "about the strange bird that "
    "rested on the rail for three days before it flew away to the south. The "
    "people of the village "
    "trusted him, because he never missed a single night, even when he was "
    "sick or tired. One spring a "
    "letter came from the city. The government had decided to replace the lamp "
    "with a machine that could "
    "work without any help, and the keeper was no longer needed. Thomas read "
    "the letter twice, folded it "
    "carefully, and put it in his pocket. That evening he climbed the stairs "
    "as always, lit the lamp, "
    "and sat by the window until dawn. When the workers arrived with their "
    "boxes and tools, he showed "
    "them every room, explained how the old engine worked, and gave them the "
    "keys. Then he packed a "
    "small bag, said goodbye to his friends, and moved to a house near the "
    "harbor, where he could still "
    "see the light turning through the long nights. Years later the children "
    "of the village, now grown, "
    "still told their own sons and daughters the stories he had shared with "
    "them, and they always ended "
    "with the same words: the sea is patient, but the light must never sleep.";

// The file is parsed on the first call and the same object is returned afterwards. If loading
// throws, the static stays uninitialized and the next call tries again.
const KokoroAneVocab& frontEndVocab() {
  static const KokoroAneVocab vocab = KokoroAneVocab::load(fs::path(KOKORO_MODELS_DIR) / "scripted" / "vocab.json");
  return vocab;
}

// Copies the keys and drops the ids, since callers just need to know whether a symbol exists.
std::unordered_set<std::string> vocabTokens() {
  std::unordered_set<std::string> tokens;
  for (const auto& [key, id] : frontEndVocab().map()) tokens.insert(key);
  return tokens;
}

// Quotes the paths so that spaces in them survive the shell, and discards the tool's output, which
// leaves the exit code as the sole result. -1 means that the command did not exit normally, which
// keeps it apart from the 0 and 1 the tests expect.
int runLexiconTool(const fs::path& dictionary, const fs::path& folder) {
  const std::string command = std::string("'") + MAKE_ENGLISH_LEXICON + "' '" + dictionary.string() + "' '" +
                              KOKORO_LEXICON_NOTICE + "' '" + folder.string() + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  // std::system gives a wait status, not an exit code, so the code has to be unpacked before it is
  // compared with 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Cuts after each period and keeps it, so "One. Two. x" gives "One." and " Two.": the space stays
// at the front of the next sentence and text after the last period is dropped. kParagraph ends
// with a period and loses nothing.
std::vector<std::string> sentencesOf(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      out.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  return out;
}

// Compares a fresh run with the folder the other tests load, then checks the content of that
// folder. Failing to run the tool ends the test at once, because there would be no fresh files to
// read.
TEST(EnglishLexiconTool, RunsAreByteIdenticalAndCoverTheDictionary) {
  const auto folder = platform::PrivateTempFolder::create("kokoro-lexicon-");
  ASSERT_EQ(runLexiconTool(KOKORO_CMUDICT, folder.path()), 0);
  // The British notice is not in this list; it is searched for two phrases at the end instead.
  for (const char* name : {"us_lexicon_cache.json", "gb_lexicon_cache.json", "us_lexicon_cache.json.NOTICE"}) {
    EXPECT_EQ(platform::files::readWholeFile(folder.path() / name),
              platform::files::readWholeFile(fs::path(KOKORO_LEXICON_DIR) / name))
        << name;
  }
  const auto document =
      platform::json::parse(platform::files::readWholeFile(fs::path(KOKORO_LEXICON_DIR) / "us_lexicon_cache.json"));
  // These are references into the parsed document, which must stay alive as long as they are used.
  const auto& lower = document.at("lower");
  const auto& caseSensitive = document.at("caseSensitive");
  EXPECT_GE(lower.size(), 100000u);
  // The phonemizer spells short capital words from single-letter entries, so a missing letter
  // would make words such as "NASA" unspellable.
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    EXPECT_TRUE(caseSensitive.contains(std::string(1, letter))) << letter;
  }
  const auto tokens = vocabTokens();
  std::size_t outside = 0;
  for (const auto* map : {&lower, &caseSensitive}) {
    for (const auto& [word, pieces] : map->items()) {
      for (const auto& piece : pieces) {
        // The counter sits after &&, so it grows just for pieces outside the vocabulary. The first
        // four are printed with their word; later ones are still counted and fail the total below.
        if (!tokens.contains(piece.get<std::string>()) && ++outside < 5) ADD_FAILURE() << word << ": " << piece;
      }
    }
  }
  EXPECT_EQ(outside, 0u);
  // Here the stress mark is a piece of its own, placed directly before the vowel.
  EXPECT_EQ(lower.at("hello"), (platform::json::Value{"h", "ə", "l", "ˈ", "O"}));
  const auto british =
      platform::json::parse(platform::files::readWholeFile(fs::path(KOKORO_LEXICON_DIR) / "gb_lexicon_cache.json"));
  EXPECT_EQ(british.at("lower").at("car"), (platform::json::Value{"k", "ˈ", "ɑ", "ː"}));
  const std::string notice =
      platform::files::readWholeFile(fs::path(KOKORO_LEXICON_DIR) / "gb_lexicon_cache.json.NOTICE");
  EXPECT_NE(notice.find("is modified from cmudict-0.4.out"), std::string::npos);
  EXPECT_NE(notice.find("Centre for Speech Technology Research"), std::string::npos);
}

// Appends one entry to a copy of the accepted dictionary and expects a refusal that leaves no
// lexicon behind.
TEST(EnglishLexiconTool, RefusesAnyOtherDictionary) {
  const auto folder = platform::PrivateTempFolder::create("kokoro-lexicon-");
  const fs::path other = folder.path() / "cmudict-0.4.out";
  // The stream appended to next is a temporary, destroyed at the end of its statement, so the
  // added line is on disk before the tool reads the file.
  fs::copy_file(KOKORO_CMUDICT, other);
  { std::ofstream(other, std::ios::app) << "(\"zzz\" nil (((z) 1)))\n"; }
  // Exactly 1 is expected: a shell that cannot find the tool reports 127, which must not pass for
  // a refusal.
  EXPECT_EQ(runLexiconTool(other, folder.path() / "out"), 1);
  EXPECT_FALSE(fs::exists(folder.path() / "out" / "us_lexicon_cache.json"));
}

// Writes both profiles into subfolders of one temporary folder, so that a relative path such as
// "scripted/vocab.json" names the same file there and under KOKORO_MODELS_DIR.
TEST(KokoroModelsGenerator, WritesTheSameBytesEveryRun) {
  const auto folder = platform::PrivateTempFolder::create("kokoro-models-");
  for (const char* profile : {"scripted", "broken"}) {
    const std::string command = std::string("'") + MAKE_KOKORO_MODELS + "' " + profile + " '" +
                                (folder.path() / profile).string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << profile;
  }
  // The walk visits the fresh output, so a file the generator stopped writing would go unnoticed
  // there. The count, 84 in sum, catches that.
  std::size_t compared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), folder.path());
    EXPECT_EQ(platform::files::readWholeFile(entry.path()),
              platform::files::readWholeFile(fs::path(KOKORO_MODELS_DIR) / relative))
        << relative;
    ++compared;
  }
  // Nine vocabulary and voice files, eight scripted stage folders of three
  // files with their table, three broken stage folders; the v3 folder's
  // ten packages of two files, two compiled folders of three and
  // "native-source.json", four more generator packages, and three broken
  // v3 packages.
  EXPECT_EQ(compared, 9u + 8 * 3 + 1 + 3 * 3 + (10 * 2 + 2 * 3 + 1) + 4 * 2 + 3 * 2);
}

// The parameter chooses the lexicon: true is British, false American.
class KokoroEnglishFrontEnd : public ::testing::TestWithParam<bool> {};

TEST_P(KokoroEnglishFrontEnd, LexiconCoveredTextNeedsNoNeuralModel) {
  const bool british = GetParam();
  LexiconAssetCache cache;
  cache.load(KOKORO_LEXICON_DIR, vocabTokens(), LexiconAssetCache::cacheFileName(british));
  auto lexicon = cache.snapshot();
  KokoroAneEnglishPhonemizer phonemizer;
  phonemizer.wordToPhonemes = std::move(lexicon.wordToPhonemes);
  phonemizer.caseSensitiveWordToPhonemes = std::move(lexicon.caseSensitiveWordToPhonemes);
  for (const auto& symbol : frontEndVocab().punctuation()) phonemizer.allowedPunctuation.insert(symbol);
  phonemizer.british = british;
  int neuralCalls = 0;
  // Returns no pronunciation and counts the call, so a gap in the lexicon becomes a number to
  // check.
  const KokoroAneEnglishPhonemizer::NeuralG2P counting = [&](std::string_view) {
    ++neuralCalls;
    return std::optional<std::vector<std::string>>{};
  };
  // The British run needs the overload that takes the flag; its null argument means that there is
  // no word model to ask.
  const std::string all =
      british ? phonemizer.phonemize(kParagraph, nullptr, true, counting) : phonemizer.phonemize(kParagraph, counting);
  EXPECT_EQ(neuralCalls, 0);
  // Punctuation must join the word before it and be followed by a space, as in "klˈɪf, ".
  EXPECT_EQ(all.find(" ,"), std::string::npos);
  EXPECT_EQ(all.find(" ."), std::string::npos);
  EXPECT_NE(all.find(", "), std::string::npos);
  EXPECT_NE(all.find(": "), std::string::npos);
  EXPECT_EQ(all.back(), '.');
  if (british) {
    EXPECT_EQ(all.find("ɹ "), std::string::npos);  // no "ɹ" before a pause
  }
  std::size_t ids = 0;
  // Encodes sentence by sentence, through the two-argument overload for both lexicons. Ids must
  // lie in 0 to 177, and the count afterwards keeps empty encodings from passing unnoticed.
  for (const auto& sentence : sentencesOf(kParagraph)) {
    for (const std::int32_t id : frontEndVocab().encode(phonemizer.phonemize(sentence, counting))) {
      EXPECT_GE(id, 0);
      EXPECT_LT(id, 178);
      ++ids;
    }
  }
  EXPECT_GT(ids, 1000u);
  EXPECT_EQ(neuralCalls, 0);
}

// The lambda turns the bool into a readable suffix for the test name.
INSTANTIATE_TEST_SUITE_P(Lexicons, KokoroEnglishFrontEnd, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "British" : "American"; });

}  // namespace
}  // namespace dezerezizi

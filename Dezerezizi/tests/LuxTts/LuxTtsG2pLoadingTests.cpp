/*
 * Feeds small hand-written lexicon and aux data to the G2P loader and checks the tables it builds
 * and the input it refuses. Most tests pass plain text through make(); the byte tests hand
 * compressed data to fromBytes(), and the file tests write a bundle to a temporary folder. Bad
 * content is expected as a LuxTtsError of kind tokenizerFailed, while JSON syntax errors and file
 * errors keep their own types.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/PackageResources.h"
#include "Dezerezizi/LuxTts/LuxTtsError.h"
#include "Dezerezizi/tests/LuxTts/LuxTtsTestSupport.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi {
namespace {

using luxtts_test::emptyAux;
using luxtts_test::make;
using Row = LuxTtsG2p::Row;

// Runs `step` and returns the text of the LuxTtsError it throws. A wrong kind is noted but the
// text is still returned; any other exception passes through and fails the test. With no exception
// at all the failure is recorded and the empty string returned.
std::string tokenizerMessage(const std::function<void()>& step) {
  try {
    step();
  } catch (const LuxTtsError& error) {
    EXPECT_EQ(error.kind(), LuxTtsError::Kind::tokenizerFailed);
    return error.text();
  }
  ADD_FAILURE() << "no LuxTtsError";
  return {};
}

TEST(LuxTtsG2pLoading, ReadsLexiconRows) {
  // An empty `row` means the word must be absent from the table.
  struct RowCase {
    std::string tsv;
    std::string word;
    std::optional<Row> row;
  };
  // Tab-separated fields are the word, then mid, final, unstr, vowel, pause, start and rvar;
  // further ones are ignored. An empty optional field stays unset, so in the second row "kət"
  // lands in `unstr` with `final` unset, but an empty mid is kept as "". A line without a tab
  // makes no row, and words keep their case.
  const std::vector<RowCase> cases = {
      {"cat\tkˈæt\n", "cat", Row{.mid = "kˈæt"}},
      {"cat\tkˈæt\t\tkət\n", "cat", Row{.mid = "kˈæt", .unstr = "kət"}},
      {"cat\tkˈæt\tF\tU\tV\tP\tS\tR\tnine\tten\n", "cat",
       Row{.mid = "kˈæt", .final = "F", .unstr = "U", .vowel = "V", .pause = "P", .start = "S", .rvar = "R"}},
      {"cat\t\n", "cat", Row{.mid = ""}},
      {"cat\n\n\ndog\tdˈɔɡ\n", "cat", std::nullopt},
      {"cat\tone\ncat\ttwo\n", "cat", Row{.mid = "two"}},
      // A CR before the LF stays in the last field.
      {"cat\tkˈæt\r\n", "cat", Row{.mid = "kˈæt\r"}},
      {"cat\tkˈæt", "cat", Row{.mid = "kˈæt"}},
      {"Cat\tkˈæt\n", "cat", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto g2p = make(c.tsv, emptyAux().dump());
    const auto found = g2p.entries().find(c.word);
    if (!c.row) {
      EXPECT_EQ(found, g2p.entries().end()) << c.tsv;
      // `found` is the end iterator here and must not be dereferenced below.
      continue;
    }
    ASSERT_NE(found, g2p.entries().end()) << c.tsv;
    EXPECT_EQ(found->second, *c.row) << c.tsv;
  }
  // "cat" has no tab and the other lines are blank, so "dog" is the only row left.
  EXPECT_EQ(make("cat\n\n\ndog\tdˈɔɡ\n\n", emptyAux().dump()).entries().size(), 1u);
  // Repeated words keep their first place and take their last row.
  const auto repeated = make("a\t1\nb\t2\na\t3\nc\t4\nb\t5\nb\t6\n", emptyAux().dump());
  // Copied to a vector to compare the iteration order: "b" has three rows, ends with "6" and still
  // comes second.
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& [word, row] : repeated.entries()) rows.emplace_back(word, row.mid);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"a", "3"}, {"b", "6"}, {"c", "4"}}));
  // Lookup by word must still work after repeated rows have been merged.
  for (const char* word : {"a", "b", "c"}) EXPECT_TRUE(repeated.entries().contains(word)) << word;
  EXPECT_FALSE(repeated.entries().contains("d"));
}

TEST(LuxTtsG2pLoading, ReadsAuxData) {
  auto aux = emptyAux();
  // "$atend" in the flag list sets `atEndOnly`; other flags are ignored. `flagWords` comes from
  // the phrase's key, not from its flags.
  aux["phrases"]["so well"] = {{"start", "sˈoʊ wˈɛl"}, {"flags", {"$atend", "other"}}};
  // The key keeps its two spaces, yet splits into just "of" and "course". A form that is not a
  // string is dropped, so `mid` stays unset, and "$atend" given as a bare string instead of a list
  // has no effect.
  aux["phrases"]["of  course"] = {{"mid", 3}, {"final", "əv kˈɔɹs"}, {"r", "R"}, {"flags", "$atend"}};
  aux["homographs"]["read"] = {{"past", "ɹˈɛd"}, {"verb", "ɹˈid"}};
  // Sets are merged in pairs: `pause` with `brk`, and `allcaps` with `abbrev`. A set that is not
  // listed comes out empty, and an unknown name is skipped whatever its value, here a number.
  aux["flag_sets"] = {{"verbf", {"to"}},     {"pause", {"and"}},  {"brk", {"so"}},
                      {"allcaps", {"nasa"}}, {"abbrev", {"inc"}}, {"unknown", 5}};
  aux["letters"] = {{"a", "ˈeɪ"}};
  aux["extra"] = nullptr;
  const auto g2p = make("", aux.dump());

  const auto& soWell = g2p.phrases().at("so well");
  EXPECT_EQ(soWell, (LuxTtsG2p::PhraseEntry{.start = "sˈoʊ wˈɛl", .atEndOnly = true, .flagWords = {"so", "well"}}));
  const auto& ofCourse = g2p.phrases().at("of  course");
  EXPECT_FALSE(ofCourse.mid);
  EXPECT_EQ(ofCourse.final, "əv kˈɔɹs");
  EXPECT_EQ(ofCourse.rvar, "R");
  EXPECT_FALSE(ofCourse.atEndOnly);
  EXPECT_EQ(ofCourse.flagWords, (std::vector<std::string>{"of", "course"}));
  // Counted in words, not characters; with no phrases at all it is 1, as checked at the end.
  EXPECT_EQ(g2p.maxPhraseLength(), 2u);

  EXPECT_EQ(g2p.homographs().at("read").at("past"), "ɹˈɛd");
  EXPECT_EQ(g2p.letters().at("a"), "ˈeɪ");
  EXPECT_TRUE(g2p.verbf().contains("to"));
  EXPECT_TRUE(g2p.verbextend().empty());
  EXPECT_TRUE(g2p.pastf().empty());
  EXPECT_EQ(g2p.pauseWords(), (LuxTtsG2p::StringSet{"and", "so"}));
  EXPECT_EQ(g2p.allcapsWords(), (LuxTtsG2p::StringSet{"nasa", "inc"}));

  EXPECT_EQ(make("", emptyAux().dump()).maxPhraseLength(), 1u);
}

TEST(LuxTtsG2pLoading, CopiesShareTheTables) {
  const auto g2p = make("cat\tkˈæt\n", emptyAux().dump());
  const LuxTtsG2p copy = g2p;
  // The same address shows that a copy shares the tables and does not duplicate the lexicon.
  EXPECT_EQ(&copy.entries(), &g2p.entries());
  EXPECT_EQ(copy.lookup("cat"), g2p.lookup("cat"));
}

TEST(LuxTtsG2pLoading, RefusesMalformedAux) {
  std::vector<std::string> documents = {"[]", "{}", "\"text\""};
  // Each of the four members is required and must be an object, so it is tried once left out and
  // once as an array.
  for (const char* member : {"phrases", "homographs", "flag_sets", "letters"}) {
    auto missing = emptyAux();
    missing.erase(member);
    documents.push_back(missing.dump());
    auto wrong = emptyAux();
    wrong[member] = nlohmann::json::array();
    documents.push_back(wrong.dump());
  }
  auto badPhrase = emptyAux();
  badPhrase["phrases"]["a b"] = "ə bˈi";
  documents.push_back(badPhrase.dump());
  auto badHomograph = emptyAux();
  badHomograph["homographs"]["read"] = {{"past", 1}};
  documents.push_back(badHomograph.dump());
  auto badSet = emptyAux();
  badSet["flag_sets"]["verbf"] = "to";
  documents.push_back(badSet.dump());
  auto badSetWord = emptyAux();
  // One bad element refuses the whole document, unlike a phrase form of the wrong type, which is
  // just dropped.
  badSetWord["flag_sets"]["pause"] = {"and", 2};
  documents.push_back(badSetWord.dump());
  auto badLetter = emptyAux();
  badLetter["letters"]["a"] = nullptr;
  documents.push_back(badLetter.dump());
  for (const auto& document : documents) {
    // The lexicon is valid each time, so the error can only stem from the aux document.
    EXPECT_EQ(tokenizerMessage([&] { make("cat\tkˈæt\n", document); }), "malformed G2P aux JSON") << document;
  }
}

TEST(LuxTtsG2pLoading, ReportsBadBytes) {
  const std::string aux = emptyAux().dump();
  // Raw deflate data has no zlib header or checksum around it.
  const std::string lexicon = testing::rawDeflate("cat\tkˈæt\n");
  EXPECT_EQ(tokenizerMessage([&] {
              LuxTtsG2p::fromBytes("not deflate at all \xff\xfe", aux);
            }).rfind("cannot decompress lexicon: ", 0),
            0u);
  // 0x07 is binary 111: the final-block bit, then block type 3, which deflate reserves.
  EXPECT_EQ(tokenizerMessage([&] { LuxTtsG2p::fromBytes("\x07\x00", aux); }),
            "cannot decompress lexicon: invalid block type");
  // Cut off: zlib gives no message, so the code's name stands.
  EXPECT_EQ(tokenizerMessage([&] { LuxTtsG2p::fromBytes(lexicon.substr(0, lexicon.size() / 2), aux); }),
            "cannot decompress lexicon: Z_BUF_ERROR");
  // Empty input counts as cut off, not as an empty lexicon.
  EXPECT_EQ(tokenizerMessage([&] { LuxTtsG2p::fromBytes("", aux); }), "cannot decompress lexicon: Z_BUF_ERROR");
  // 0xC3 opens a two-byte UTF-8 sequence, and the line feed after it is no continuation byte.
  EXPECT_EQ(tokenizerMessage([&] { make("cat\tk\xc3\n", aux); }), "lexicon is not UTF-8");
  // Broken JSON syntax keeps the parser's exception; only well-formed JSON of the wrong shape
  // becomes a LuxTtsError.
  EXPECT_THROW(make("cat\tkˈæt\n", "{\"phrases\": "), nlohmann::json::parse_error);
}

TEST(LuxTtsG2pLoading, BoundsTheInflatedSize) {
  // 257 MiB of lines from a file of a few kilobytes.
  const std::string lines(std::size_t{1} << 20, '\n');
  const std::string bomb = testing::rawDeflateRepeated(lines, 257);
  // Confirms that the input is small, so the limit has to act on the inflated size and not on the
  // file's.
  ASSERT_LT(bomb.size(), std::size_t{1} << 20);
  EXPECT_EQ(tokenizerMessage([&] { LuxTtsG2p::fromBytes(bomb, emptyAux().dump()); }),
            "cannot decompress lexicon: more than 256 MiB");
  // Exactly at the bound is still read.
  EXPECT_EQ(LuxTtsG2p::inflateLexicon(testing::rawDeflateRepeated(lines, 256)).size(), LuxTtsG2p::maxLexiconBytes);
  EXPECT_EQ(LuxTtsG2p::inflateLexicon(testing::rawDeflateRepeated("cat\tk\n", 3)), "cat\tk\ncat\tk\ncat\tk\n");
}

// The resource folder is process-wide state and these tests point it into a temporary folder, so
// it is reset after each one.
class LuxTtsG2pFiles : public ::testing::Test {
 protected:
  void TearDown() override { PackageResources::setFolder({}); }
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("luxtts-g2p");
};

TEST_F(LuxTtsG2pFiles, LoadsFromFilesAndTheBundle) {
  const auto bundle = temp_.path() / "speech" / std::string(LuxTtsG2p::bundleName);
  testing::writeLuxTtsBundle(bundle, "cat\tkˈæt\n", emptyAux().dump());
  const auto loaded = LuxTtsG2p::load(bundle / "luxtts_en_us_lexicon.tsv.zz", bundle / "luxtts_en_us_g2p_aux.json");
  EXPECT_EQ(loaded.lookup("cat")->mid, "kˈæt");

  // Set to the folder that holds the bundle, not to the bundle itself. The default constructor
  // must then find the same data as loadBundled().
  PackageResources::setFolder(temp_.path() / "speech");
  EXPECT_EQ(LuxTtsG2p::loadBundled().lookup("cat")->mid, "kˈæt");
  EXPECT_EQ(LuxTtsG2p().lookup("cat")->mid, "kˈæt");

  // One missing file is enough: the bundle counts as missing even though its lexicon is still
  // there.
  std::filesystem::remove(bundle / "luxtts_en_us_g2p_aux.json");
  EXPECT_EQ(tokenizerMessage([] { LuxTtsG2p::loadBundled(); }), "bundled G2P resources missing");
  PackageResources::setFolder(temp_.path() / "nowhere");
  EXPECT_EQ(tokenizerMessage([] { LuxTtsG2p(); }), "bundled G2P resources missing");
}

TEST_F(LuxTtsG2pFiles, PassesFileErrorsOn) {
  const auto bundle = temp_.path() / "bundle";
  testing::writeLuxTtsBundle(bundle, "cat\tkˈæt\n", emptyAux().dump());
  EXPECT_THROW(LuxTtsG2p::load(bundle / "missing.zz", bundle / "luxtts_en_us_g2p_aux.json"), platform::PlatformError);
  // Passes the bundle folder as the aux file, so the path exists but cannot be read as a file.
  EXPECT_THROW(LuxTtsG2p::load(bundle / "luxtts_en_us_lexicon.tsv.zz", bundle), platform::PlatformError);
  // The lexicon comes first: a bad one is reported before a missing aux file.
  std::filesystem::resize_file(bundle / "luxtts_en_us_lexicon.tsv.zz", 3);
  EXPECT_EQ(tokenizerMessage([&] {
              LuxTtsG2p::load(bundle / "luxtts_en_us_lexicon.tsv.zz", bundle / "missing.json");
            }).rfind("cannot decompress lexicon: ", 0),
            0u);
}

TEST(PackageResources, FindsTheSpeechFolderOfTheBuildTree) {
  // An empty path drops any override, so folder() falls back to its default, which ends in
  // tirlow/speech. A resource that is not there gives an empty result instead of an exception.
  PackageResources::setFolder({});
  EXPECT_EQ(PackageResources::folder().filename(), "speech");
  EXPECT_EQ(PackageResources::folder().parent_path().filename(), "tirlow");
  EXPECT_FALSE(PackageResources::locate("NoSuch.bundle", "file", "txt"));
}

}  // namespace
}  // namespace dezerezizi

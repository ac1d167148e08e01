/*
 * Writes small lexicon files into a scratch folder, loads them through LexiconAssetCache and
 * checks the snapshot, the counts, the log and the TTSError that follow. errorOf turns a thrown
 * error into a value, while loadHello puts a cache into a known state from which a further load
 * still reads its file. The failure tests start from that state to tell a load that keeps the
 * earlier lexicon from one that empties the cache. The order of loads matters, because a cache
 * whose case-sensitive map has an entry answers later loads without reading. The last test runs
 * loads and snapshots from several threads at once.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <atomic>
#include <vector>

#include "Dezerezizi/TtsFrontEnd/LexiconAssetCache.h"
#include "Dezerezizi/TtsFrontEnd/TTSError.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/support/LexiconWriter.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using testing::LexiconEntries;
using testing::LexiconFile;
using LexiconMap = LexiconAssetCache::Lexicon;
using LexiconTokenSet = std::unordered_set<std::string>;

// The default allowed set of errorOf and loadHello. The diphthong is one token of two code points,
// so filtering has to compare whole strings and not single characters.
const LexiconTokenSet everyLexiconToken = {"h", "\u0259", "l", "o\u028a", "w", "\u025c", "d", "\u02c8", "k", "\u00e6", "t"};

// The captured log serves as evidence of reading: a completed load adds a line, while a load that
// returns at once adds none.
class LexiconAssetCacheTest : public testing::LogCapture {
 protected:
  fs::path write(const std::string& name, const LexiconFile& file) {
    testing::writeLexicon(folder_.path() / name, file);
    return folder_.path() / name;
  }
  // Binary mode keeps the bytes as given, which the ill-formed UTF-8 case needs. The stream is a
  // temporary that closes at the end of the statement, so the file is complete before a load opens
  // it, and truncation lets one name be reused for many texts.
  fs::path writeText(const std::string& name, std::string_view text) {
    std::ofstream(folder_.path() / name, std::ios::binary | std::ios::trunc) << text;
    return folder_.path() / name;
  }
  const fs::path& folder() const { return folder_.path(); }

  // Only TTSError is caught, so an exception of another type escapes and fails the test. An empty
  // result means that load returned normally, which includes the early return that reads nothing.
  static std::optional<TTSError> errorOf(LexiconAssetCache& cache, const fs::path& folder, std::string_view name,
                                         const LexiconTokenSet& allowed = everyLexiconToken) {
    try {
      cache.load(folder, allowed, name);
    } catch (const TTSError& error) {
      return error;
    }
    return std::nullopt;
  }

  // A loaded cache whose case-sensitive map is empty, so later loads read again.
  void loadHello(LexiconAssetCache& cache) {
    write("hello.json", {LexiconEntries{{"hello", {"h", "\u0259", "l", "o\u028a"}}}, LexiconEntries{}});
    cache.load(folder(), everyLexiconToken, "hello.json");
  }

 private:
  // GoogleTest builds a new fixture for each test, so every test gets its own folder and equal
  // file names in two tests do not meet.
  platform::PrivateTempFolder folder_ = platform::PrivateTempFolder::create("dezerezizi-lexicon-");
};

TEST(LexiconAssetCacheNames, BritishOrAmerican) {
  EXPECT_EQ(LexiconAssetCache::cacheFileName(true), "gb_lexicon_cache.json");
  EXPECT_EQ(LexiconAssetCache::cacheFileName(false), "us_lexicon_cache.json");
}

TEST_F(LexiconAssetCacheTest, FiltersEachListToTheAllowedTokensAndKeepsEveryWord) {
  write("us_lexicon_cache.json",
        {LexiconEntries{{"hello", {"h", "\u0259", "l", "o\u028a"}},
                        {"lull", {"l", "\u028c", "l"}},
                        {"owe", {"o\u028a"}},
                        {"Hello", {"h", "l"}},
                        {"", {"h"}}},
         LexiconEntries{{"NASA", {"n", "\u00e6", "s", "\u0259"}}}, "\"version\":2,\"other\":{\"lower\":[]}"});
  LexiconAssetCache cache;
  // With only "h" and "l" allowed, the four tokens of "hello" shrink to h, l, and "lull" keeps
  // both of its l tokens, so order and repeats survive the filter.
  cache.load(folder(), {"h", "l"}, LexiconAssetCache::cacheFileName(false));
  const auto snapshot = cache.snapshot();
  // Keys stay as written (no case folding); a list that loses every token stays, empty.
  EXPECT_EQ(snapshot.wordToPhonemes, (LexiconMap{{"hello", {"h", "l"}},
                                              {"lull", {"l", "l"}},
                                              {"owe", {}},
                                              {"Hello", {"h", "l"}},
                                              {"", {"h"}}}));
  EXPECT_EQ(snapshot.caseSensitiveWordToPhonemes, (LexiconMap{{"NASA", {}}}));
  EXPECT_TRUE(cache.isLoaded());
  // Five words from the first map and one from the second. The log line checked below counts the
  // first map alone, hence its 5.
  EXPECT_EQ(cache.entryCount(), 6u);
  const auto& entries = sink_->entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().message, "Loaded lexicon cache: 5 entries");
  EXPECT_EQ(entries.back().category, "LexiconAssetCache");
  EXPECT_EQ(entries.back().subsystem, AppLogger::defaultSubsystem());
  EXPECT_EQ(entries.back().type, platform::log::LogType::info);
}

TEST_F(LexiconAssetCacheTest, TokensCompareUnderCanonicalEquivalence) {
  // The file spells the vowel precomposed in one word and decomposed in the other.
  write("accents.json", {LexiconEntries{{"cafe", {"k", "\u00e9"}}, {"fete", {"f", "e\u0301", "t"}}}, LexiconEntries{}});
  LexiconAssetCache decomposedAllowed;
  // The decomposed vowel in the allowed set also admits the precomposed one in "cafe". The
  // expected strings compare byte by byte, so they would notice if the cache rewrote either
  // spelling.
  decomposedAllowed.load(folder(), {"k", "e\u0301"}, "accents.json");
  EXPECT_EQ(decomposedAllowed.snapshot().wordToPhonemes, (LexiconMap{{"cafe", {"k", "\u00e9"}}, {"fete", {"e\u0301"}}}))
      << "kept as the file spells them";
  LexiconAssetCache nothingAllowed;
  nothingAllowed.load(folder(), {}, "accents.json");
  EXPECT_EQ(nothingAllowed.snapshot().wordToPhonemes, (LexiconMap{{"cafe", {}}, {"fete", {}}}));
  // Four tokens go in and three come out: "x" is dropped, and both spellings of the vowel stay in
  // their places, the repeated one included.
  EXPECT_EQ(LexiconAssetCache::filterTokens({"\u00e9", "x", "e\u0301", "\u00e9"}, {"\u00e9"}),
            (std::vector<std::string>{"\u00e9", "e\u0301", "\u00e9"}));
}

TEST_F(LexiconAssetCacheTest, MissingFileNamesTheFileAndKeepsAnEarlierLexicon) {
  LexiconAssetCache cache;
  loadHello(cache);
  // The case-sensitive map is empty after loadHello, so this call really looks for the file
  // instead of returning early.
  const auto error = errorOf(cache, folder(), "gb_lexicon_cache.json");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), TTSError::Kind::processingFailed);
  EXPECT_EQ(error->localizedDescription(), "Processing failed: Missing lexicon cache (expected gb_lexicon_cache.json)");
  EXPECT_TRUE(cache.isLoaded());
  EXPECT_EQ(cache.snapshot().wordToPhonemes.count("hello"), 1u);
}

TEST_F(LexiconAssetCacheTest, NoLowerEntriesFailsAndChangesNothing) {
  write("empty.json", {LexiconEntries{}, LexiconEntries{}});
  // A filled case-sensitive map does not make up for an empty lower one. Despite the wording of
  // the message, words whose tokens are all filtered out still count as entries, as the load with
  // nothing allowed shows in the test above.
  write("cased-only.json", {LexiconEntries{}, LexiconEntries{{"NASA", {"n"}}}});
  for (const char* name : {"empty.json", "cased-only.json"}) {
    LexiconAssetCache fresh;
    const auto error = errorOf(fresh, folder(), name);
    ASSERT_TRUE(error) << name;
    EXPECT_EQ(error->message(), std::string(name) + " had no entries within the allowed token set");
    EXPECT_FALSE(fresh.isLoaded()) << name;
    EXPECT_EQ(fresh.entryCount(), 0u) << name;

    // The second cache already holds a lexicon, which must outlive this failure, unlike the
    // failure to decode a file.
    LexiconAssetCache loaded;
    loadHello(loaded);
    EXPECT_TRUE(errorOf(loaded, folder(), name)) << name;
    EXPECT_TRUE(loaded.isLoaded()) << name;
    EXPECT_EQ(loaded.snapshot().wordToPhonemes.count("hello"), 1u) << name;
  }
}

TEST_F(LexiconAssetCacheTest, AnEmptyCaseSensitiveMapReloadsAndAFullOneReturnsAtOnce) {
  LexiconAssetCache cache;
  loadHello(cache);
  // The single case-sensitive entry is what makes the later loads return early; without it they
  // would read again and the missing file would throw.
  write("world.json", {LexiconEntries{{"world", {"w", "\u025c", "l", "d"}}}, LexiconEntries{{"Worlds", {"w"}}}});
  cache.load(folder(), everyLexiconToken, "world.json");
  // A load replaces the maps and does not merge into them, so "hello" is gone.
  EXPECT_EQ(cache.snapshot().wordToPhonemes, (LexiconMap{{"world", {"w", "\u025c", "l", "d"}}})) << "read again";
  const auto logsBefore = sink_->entries().size();
  // Now the case-sensitive map has an entry: nothing is read, whatever is asked.
  cache.load(folder(), {}, "hello.json");
  cache.load(folder(), everyLexiconToken, "no-such-file.json");
  EXPECT_EQ(cache.snapshot().wordToPhonemes, (LexiconMap{{"world", {"w", "\u025c", "l", "d"}}}));
  EXPECT_EQ(cache.snapshot().caseSensitiveWordToPhonemes, (LexiconMap{{"Worlds", {"w"}}}));
  EXPECT_EQ(sink_->entries().size(), logsBefore);
}

TEST_F(LexiconAssetCacheTest, UndecodableFilesEmptyTheCache) {
  // The cases run from missing members through wrong value types to broken text. In several of
  // them one map is well formed, which shows that a half-decoded file leaves nothing behind.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no caseSensitive", R"({"lower": {"hello": ["h"]}})"},
      {"no lower", R"({"caseSensitive": {}})"},
      {"not JSON", "lower: hello"},
      {"empty file", ""},
      {"cut short", R"({"lower": {"hello": ["h"]}, "caseSensitive": {)"},
      {"trailing text", R"({"lower": {"a": ["h"]}, "caseSensitive": {}} x)"},
      {"top level an array", R"([{"lower": {}, "caseSensitive": {}}])"},
      {"top level a string", R"("lower")"},
      {"lower an array", R"({"lower": [], "caseSensitive": {}})"},
      {"lower null", R"({"lower": null, "caseSensitive": {}})"},
      {"a word's value a string", R"({"lower": {"hello": "h"}, "caseSensitive": {}})"},
      {"a word's value an object", R"({"lower": {"hello": {"h": 1}}, "caseSensitive": {}})"},
      {"a token a number", R"({"lower": {"a": ["h"]}, "caseSensitive": {"hello": ["h", 4]}})"},
      {"a token null", R"({"lower": {"hello": [null]}, "caseSensitive": {}})"},
      {"a token an array", R"({"lower": {"hello": [["h"]]}, "caseSensitive": {}})"},
      {"ill-formed UTF-8", "{\"lower\": {\"a\": [\"\xC3\"]}, \"caseSensitive\": {}}"},
      // The last of two "caseSensitive" members counts.
      {"the later caseSensitive broken", R"({"lower": {"a": ["h"]}, "caseSensitive": {}, "caseSensitive": 3})"},
  };
  for (const auto& [name, text] : cases) {
    writeText("bad.json", text);
    LexiconAssetCache cache;
    // Filling the cache first gives the checks below their meaning: an unloaded cache afterwards
    // has been emptied, not just never filled.
    loadHello(cache);
    const auto error = errorOf(cache, folder(), "bad.json");
    ASSERT_TRUE(error) << name;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(error->message().rfind("Failed to load lexicon cache: ", 0), 0u) << name << ": " << error->message();
    EXPECT_FALSE(cache.isLoaded()) << name;
    EXPECT_EQ(cache.entryCount(), 0u) << name;
  }
  // The reason names what is missing or where the fault lies.
  writeText("bad.json", R"({"lower": {"hello": ["h"]}})");
  LexiconAssetCache cache;
  EXPECT_NE(errorOf(cache, folder(), "bad.json")->message().find("caseSensitive"), std::string::npos);
  writeText("bad.json", R"({"lower": {"hello": ["h", 4]}, "caseSensitive": {}})");
  // The path in the reason counts from zero: the number 4 is the second token of "hello", hence
  // [1].
  EXPECT_NE(errorOf(cache, folder(), "bad.json")->message().find("lower.hello[1]"), std::string::npos);
  // A folder where the file should be cannot be read.
  fs::create_directory(folder() / "folder.json");
  // The path exists, so the failure is reported as one of loading and not as a missing lexicon
  // cache.
  EXPECT_EQ(errorOf(cache, folder(), "folder.json")->message().rfind("Failed to load lexicon cache: ", 0), 0u);
}

TEST_F(LexiconAssetCacheTest, RepeatedKeysAndOtherMembers) {
  // The last of repeated members wins at both levels: the empty "caseSensitive" replaces the one
  // with "X", the second "lower" replaces "old", and the second "word" gives l, h. The "lower"
  // inside "meta" is not at the top level and is ignored.
  writeText("repeats.json", R"({"caseSensitive": {"X": ["h"]}, "meta": {"lower": {"no": ["h"]}, "list": [[{}]]},
    "lower": {"old": ["h"]}, "lower": {"word": ["h"], "word": ["l", "h"]}, "caseSensitive": {}})");
  LexiconAssetCache cache;
  cache.load(folder(), everyLexiconToken, "repeats.json");
  EXPECT_EQ(cache.snapshot().wordToPhonemes, (LexiconMap{{"word", {"l", "h"}}}));
  EXPECT_TRUE(cache.snapshot().caseSensitiveWordToPhonemes.empty());
}

TEST_F(LexiconAssetCacheTest, ConcurrentLoadsAndSnapshotsSeeWholeStates) {
  write("world.json", {LexiconEntries{{"world", {"w"}}, {"word", {"w", "d"}}}, LexiconEntries{{"W", {"w"}}}});
  LexiconAssetCache cache;
  std::vector<std::thread> threads;
  // The threads only count mismatches, and the expectation is checked once they have been joined.
  std::atomic<int> torn{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        cache.load(folder(), everyLexiconToken, "world.json");
        const auto snapshot = cache.snapshot();
        // The file holds two lower words and one case-sensitive word, so other sizes would mean a
        // snapshot taken before both maps were in place.
        if (snapshot.wordToPhonemes.size() != 2 || snapshot.caseSensitiveWordToPhonemes.size() != 1) ++torn;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
  std::size_t loads = 0;
  for (const auto& message : loggedMessages()) loads += message.rfind("Loaded lexicon cache", 0) == 0;
  // Four threads make 80 calls in all, yet one line is logged. Checking the map and filling it
  // must therefore act as one step, or two threads could both find it empty and both read.
  EXPECT_EQ(loads, 1u) << "the first load fills a case-sensitive map, so the others return at once";
}

}  // namespace
}  // namespace dezerezizi

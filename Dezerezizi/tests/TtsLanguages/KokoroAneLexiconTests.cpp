/*
 * Loads lexicon cache files from a private temporary folder and checks the maps, sets and error
 * messages that come back. A test writes its input either from a KokoroLexiconFile or as raw text,
 * then passes the returned path to KokoroAneLexicon::load. Raw text covers what the structured
 * writer cannot express, such as JSON escapes, unknown keys, wrong value types and broken JSON.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/TtsLanguages/KokoroAneLexicon.h"
#include "Dezerezizi/tests/TtsLanguages/KokoroLexiconFile.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using testing::KokoroLexiconEntries;
using testing::KokoroLexiconFile;

class KokoroAneLexiconTest : public ::testing::Test {
 protected:
  fs::path write(const KokoroLexiconFile& file) {
    const fs::path path = folder_.path() / "fr_lexicon_cache.json";
    testing::writeKokoroLexicon(path, file);
    return path;
  }
  // The file name is part of the contract here, because the failure messages quote it. The
  // temporary stream closes at the end of its statement, so the bytes are on file before the path
  // is returned.
  fs::path writeText(std::string_view text) {
    const fs::path path = folder_.path() / "es_lexicon_cache.json";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
  const fs::path& folder() const { return folder_.path(); }

  // The message of the load's failure; fails the test when it loads.
  static std::string failureOf(const fs::path& path) {
    try {
      KokoroAneLexicon::load(path);
    } catch (const KokoroAneError& error) {
      // A wrong kind is recorded without leaving the function, so the caller still gets the
      // message to check.
      EXPECT_EQ(error.kind(), KokoroAneError::Kind::inputProcessingFailed);
      return error.message();
    }
    ADD_FAILURE() << "loaded " << path;
    return {};
  }

 private:
  platform::PrivateTempFolder folder_ = platform::PrivateTempFolder::create("dezerezizi-kokoro-lexicon-");
};

TEST_F(KokoroAneLexiconTest, EmptyLowerGivesThreeEmptyCollections) {
  const auto lexicon = KokoroAneLexicon::load(writeText(R"({"lower": {}})"));
  EXPECT_TRUE(lexicon.lower.empty());
  EXPECT_TRUE(lexicon.caseSensitive.empty());
  EXPECT_TRUE(lexicon.hAspireWords.empty());
  EXPECT_EQ(lexicon, KokoroAneLexicon::empty());
}

TEST_F(KokoroAneLexiconTest, PiecesJoinWithoutSeparatorAndKeysKeepTheirCase) {
  KokoroLexiconFile file;
  // A word with no pieces stays in the map with an empty string, which is different from a word
  // that is absent.
  file.lower = KokoroLexiconEntries{{"Paris", {"p", "a", "ʁ", "ˈi"}}, {"rien", {}}, {"chat", {"ʃ", "ˈa"}}};
  file.caseSensitive = KokoroLexiconEntries{{"SNCF", {"ɛsɛnseɛf"}}};
  file.hAspire = std::vector<std::string>{"héros", "haricot", "héros"};
  const auto lexicon = KokoroAneLexicon::load(write(file));

  const KokoroAneLexicon::WordMap lower = {{"Paris", "paʁˈi"}, {"rien", ""}, {"chat", "ʃˈa"}};
  EXPECT_EQ(lexicon.lower, lower);
  EXPECT_FALSE(lexicon.lower.contains("paris"));
  EXPECT_EQ(lexicon.caseSensitive, (KokoroAneLexicon::WordMap{{"SNCF", "ɛsɛnseɛf"}}));
  EXPECT_EQ(lexicon.hAspireWords, (std::unordered_set<std::string>{"héros", "haricot"}));
}

TEST_F(KokoroAneLexiconTest, DecomposedKeysAreFoundInComposedForm) {
  const auto lexicon = KokoroAneLexicon::load(
      writeText("{\"lower\": {\"he\\u0301ros\": [\"eʁo\"]}, \"hAspire\": [\"he\\u0301ros\"], \"other\": 3}"));
  EXPECT_EQ(lexicon.lower.at("héros"), "eʁo");
  EXPECT_TRUE(lexicon.hAspireWords.contains("héros"));
}

TEST_F(KokoroAneLexiconTest, BadFilesFailWithTheFileNameAndTheCause) {
  struct Case {
    const char* name;
    const char* text;   // nullptr: no file
    const char* cause;  // a piece of the underlying error's text
  };
  const Case cases[] = {
      {"caseSensitive without lower", R"({"caseSensitive": {}})", "lower"},
      {"missing file", nullptr, ""},
      {"non-string piece", R"({"lower": {"chat": ["ʃ", 3]}})", "chat"},
      {"pieces not an array", R"({"lower": {"chat": "ʃa"}})", "chat"},
      {"hAspire not an array", R"({"lower": {}, "hAspire": "héros"})", "hAspire"},
      {"not JSON", R"({"lower": )", ""},
      {"top level an array", R"([1, 2])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = c.text ? writeText(c.text) : folder() / "es_lexicon_cache.json";
    // Cases share one folder, so the file left by the case before has to go first.
    if (!c.text) fs::remove(path);
    const std::string message = failureOf(path);
    EXPECT_TRUE(message.starts_with("Failed to load lexicon cache es_lexicon_cache.json: ")) << message;
    const std::size_t prefix = std::string_view("Failed to load lexicon cache es_lexicon_cache.json: ").size();
    EXPECT_GT(message.size(), prefix);
    // The search starts after the prefix, so the cause must come from the underlying error. An
    // empty cause matches at once, which leaves the size check above to prove that some text
    // follows.
    EXPECT_NE(message.find(c.cause, prefix), std::string::npos) << message;
  }
}

TEST(KokoroAneLexiconEmpty, IsOneSharedValue) {
  // Compares addresses, so returning a fresh empty lexicon on each call would fail.
  EXPECT_EQ(&KokoroAneLexicon::empty(), &KokoroAneLexicon::empty());
  EXPECT_TRUE(KokoroAneLexicon::empty().lower.empty());
}

}  // namespace
}  // namespace dezerezizi

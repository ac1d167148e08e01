// The ARPA bigram reader: scores in natural logs, field splitting, the
// sections read and read past, the end marker, lines cut by a read,
// undecodable lines, the lookups, and a file that cannot be opened.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "Dezerezizi/Foundation/StringUtils.h"
#include "Dezerezizi/Vocabulary/ARPALanguageModel.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/Vocabulary/ArpaTestWriter.h"
#include "platform/foundation/Files/PrivateTemp.h"

using namespace dezerezizi;
namespace fs = std::filesystem;

namespace {

class ARPALanguageModelTest : public dezerezizi::testing::LogCapture {
 protected:
  fs::path write(const std::string& bytes, const std::string& name = "model.arpa") {
    const fs::path file = temp_.path() / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  ARPALanguageModel loadText(const std::string& bytes) { return ARPALanguageModel::load(write(bytes)); }
  bool logged(const std::string& message) const {
    for (const auto& line : loggedMessages()) {
      if (line == message) return true;
    }
    return false;
  }
  bool loggedStarting(const std::string& prefix) const {
    for (const auto& line : loggedMessages()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("dezerezizi-arpa-");
};

const std::string header = "\\data\\\nngram 1=3\nngram 2=1\n\n";

TEST(ARPANumbers, TheSharedReaderTakesWholeCLocaleNumbersOnly) {
  struct Case {
    const char* text;
    std::optional<float> value;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"-1", -1.0f},   {"-0.5", -0.5f}, {"+2.25", 2.25f}, {"1e3", 1000.0f}, {"-1.5E-2", -0.015f}, {"0", 0.0f},
      {"-99", -99.0f}, {"inf", inf},    {"-inf", -inf},   {"1e50", inf},    {"-1e400", -inf},     {"1e-50", 0.0f},
      {" 1", {}},      {"1 ", {}},      {"\t-1", {}},     {"1,5", {}},      {"abc", {}},          {"", {}},
      {"-", {}},       {"+", {}},       {"+-1", {}},      {"--1", {}},      {"1.5x", {}},         {"0x10", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(StringUtils::parseFloat(c.text), c.value) << "'" << c.text << "'";
  EXPECT_TRUE(std::isnan(*StringUtils::parseFloat("nan")));
}

TEST_F(ARPALanguageModelTest, UnigramScoresAreNaturalLogsAndAMissingOrBadBackoffIsZero) {
  const auto model = loadText(header + "\\1-grams:\n-1\tone\t-0.5\n-2\ttwo\n-0.25\tthree\tnope\n\\end\\\n");
  ASSERT_EQ(model.unigrams.size(), 3u);
  EXPECT_NEAR(model.unigrams.at("one").logProb, -2.302585f, 1e-6);
  EXPECT_NEAR(model.unigrams.at("one").backoff, -1.151293f, 1e-6);
  EXPECT_NEAR(model.unigrams.at("two").logProb, -4.605170f, 1e-5);
  EXPECT_EQ(model.unigrams.at("two").backoff, 0.0f);
  EXPECT_NEAR(model.unigrams.at("three").logProb, -0.575646f, 1e-6);
  EXPECT_EQ(model.unigrams.at("three").backoff, 0.0f);
}

TEST_F(ARPALanguageModelTest, ALineWithoutANumberIsSkippedWithAWarningAndTheLoadGoesOn) {
  const auto model = loadText(header + "\\1-grams:\n-1\ta\nhello\tb\t-1\n-1.5 \tc\n\\2-grams:\nx a c\n-0.5 a c\n");
  EXPECT_TRUE(logged("Skipping malformed ARPA line: hello\tb\t-1"));
  EXPECT_TRUE(logged("Skipping malformed ARPA line: x a c"));
  EXPECT_EQ(model.unigrams.count("b"), 0u);
  EXPECT_EQ(model.unigrams.count("a"), 1u);
  EXPECT_EQ(model.unigrams.count("c"), 1u);
  EXPECT_EQ(model.bigrams.at("a").size(), 1u);
  EXPECT_NEAR(model.bigrams.at("a").at("c").logProb, -0.5f * ARPALanguageModel::ln10, 1e-6);
}

TEST_F(ARPALanguageModelTest, TabsSpacesAndAMixSeparateTheSameFields) {
  const std::string lines[] = {"-0.3\tfirst second\t-0.2", "-0.3 first second -0.2", "-0.3\tfirst\tsecond\t-0.2",
                               "  -0.3 \t first  \t\tsecond \t -0.2  ", "-0.3\tfirst second\t-0.2\r"};
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    const auto model = loadText(header + "\\2-grams:\n" + line + "\n\\end\\\n");
    ASSERT_EQ(model.bigrams.size(), 1u);
    ASSERT_EQ(model.bigrams.at("first").size(), 1u);
    const auto entry = model.bigrams.at("first").at("second");
    EXPECT_EQ(entry.logProb, -0.3f * ARPALanguageModel::ln10);
    EXPECT_EQ(entry.backoff, -0.2f * ARPALanguageModel::ln10);
  }
}

TEST_F(ARPALanguageModelTest, HigherSectionsAreReadPastAndNothingAfterTheEndMarkerIsRead) {
  const std::string afterEnd = "\\1-grams:\n-1\tlate\n\xff\xfe garbage \x80\n";
  const auto model = loadText(header + "\\1-grams:\n-1\ta\n\\2-grams:\n-1\ta b\n-2\ta c\t-1\n\\3-grams:\n-1\ta b c\n"
                                       "-1\tb c\n-0.5\tzzz\n\\end\\\n" + afterEnd);
  EXPECT_EQ(model.unigrams.size(), 1u);
  EXPECT_EQ(model.unigrams.count("late"), 0u);
  EXPECT_EQ(model.bigrams.size(), 1u);
  EXPECT_EQ(model.bigrams.at("a").size(), 2u);
  EXPECT_EQ(model.bigrams.count("b"), 0u);
  EXPECT_FALSE(loggedStarting("ARPA file "));
  EXPECT_FALSE(loggedStarting("Skipping"));
}

TEST_F(ARPALanguageModelTest, DataBeforeAnySectionAndTooFewFieldsAreIgnoredAndLaterLinesReplace) {
  const auto model = loadText("-1\tearly\n\\1-grams:\n-1\n-1\tw\t-1\n-2\tw\n\\2-grams:\n-1\tw\n-1\tw v\n-3\tw v\t-2\n");
  ASSERT_EQ(model.unigrams.size(), 1u);
  EXPECT_EQ(model.unigrams.at("w"), (ARPALanguageModel::Entry{-2 * ARPALanguageModel::ln10, 0}));
  ASSERT_EQ(model.bigrams.at("w").size(), 1u);
  EXPECT_EQ(model.bigrams.at("w").at("v"),
            (ARPALanguageModel::Entry{-3 * ARPALanguageModel::ln10, -2 * ARPALanguageModel::ln10}));
}

TEST_F(ARPALanguageModelTest, ALastLineWithoutALineFeedIsKept) {
  for (const std::string last : {"-1\tlast", "-1\tlast\r", "-1\tlast  "}) {
    const auto model = loadText(header + "\\1-grams:\n-1\tfirst\n" + last);
    EXPECT_EQ(model.unigrams.size(), 2u);
    EXPECT_EQ(model.unigrams.count("last"), 1u);
  }
}

TEST_F(ARPALanguageModelTest, LinesCutByAReadAreReadWhole) {
  for (const bool carriageReturns : {false, true}) {
    SCOPED_TRACE(carriageReturns);
    const fs::path file = temp_.path() / "seeded.arpa";
    const auto written = dezerezizi::testing::writeArpaFile(
        file, {.seed = 7, .targetBytes = 300000, .unigrams = 2000, .bigramShare = 0.8, .carriageReturns = carriageReturns});
    // The generated lines do cross the 64 KiB read boundaries.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t cut = 0;
    for (std::size_t boundary = 65536; boundary < bytes.size(); boundary += 65536) cut += bytes[boundary - 1] != '\n';
    ASSERT_GT(cut, 0u);
    ASSERT_GT(written.trigramCount, 0u);

    const auto model = ARPALanguageModel::load(file);
    EXPECT_TRUE(model.unigrams == written.expected.unigrams);
    EXPECT_TRUE(model.bigrams == written.expected.bigrams);
    EXPECT_EQ(model.unigrams.size(), 2000u);
    EXPECT_TRUE(loggedMessages().empty());
  }
}

TEST_F(ARPALanguageModelTest, AnUndecodableLineEndsTheReadingWithAWarning) {
  const fs::path file = write(header + "\\1-grams:\n-1\tkept\n-1\tbad\xc3\x28\n-1\tlost\n");
  const auto model = ARPALanguageModel::load(file);
  EXPECT_EQ(model.unigrams.size(), 1u);
  EXPECT_EQ(model.unigrams.count("kept"), 1u);
  EXPECT_TRUE(logged("ARPA file " + file.string() + ": invalid UTF-8 at line 7; the rest of the file was not read"));

  // Well-formed UTF-8 words are words like any other; a surrogate or an
  // overlong form is not UTF-8.
  const auto words = loadText(header + "\\1-grams:\n-1\tcaf\xc3\xa9\n-1\t\xe2\x96\x81x\n-1\t\xf0\x9f\x98\x80\n");
  EXPECT_EQ(words.unigrams.size(), 3u);
  for (const std::string bad : {"\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80", "\xe2\x82"}) {
    const auto model = loadText(header + "\\1-grams:\n-1\tok\n-1\tw" + bad + "\n-1\tafter\n");
    EXPECT_EQ(model.unigrams.size(), 1u);
  }
}

TEST_F(ARPALanguageModelTest, LookupsUseTheBigramElseTheBackoffAndTheUnigram) {
  const auto model = loadText(header + "\\1-grams:\n-1\tthe\t-0.5\n-2\tcat\t-0.25\n-3\tsat\n\\2-grams:\n-0.1\tthe cat\n");
  const float ln10 = ARPALanguageModel::ln10;
  struct Case {
    std::string word;
    std::optional<std::string> previous;
    float expected;
  };
  const Case cases[] = {
      {"cat", "the", -0.1f * ln10},                 // the bigram
      {"sat", "the", -0.5f * ln10 + -3.0f * ln10},  // back-off of "the" plus the unigram
      {"the", "sat", -1.0f * ln10},                 // "sat" has no back-off
      {"cat", std::nullopt, -2.0f * ln10},
      {"dog", std::nullopt, -23.026f},
      {"dog", "cat", -0.25f * ln10 - 23.026f},
      {"cat", "unknown", -2.0f * ln10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word + " after " + c.previous.value_or("(none)"));
    const auto previous = c.previous ? std::optional<std::string_view>(*c.previous) : std::nullopt;
    EXPECT_FLOAT_EQ(model.logProbability(c.word, previous), c.expected);
  }
  EXPECT_FLOAT_EQ(ARPALanguageModel().logProbability("anything"), -23.026f);
}

TEST_F(ARPALanguageModelTest, AFileThatCannotBeOpenedIsAnError) {
  for (const fs::path& path : {temp_.path() / "missing.arpa", temp_.path()}) {
    try {
      ARPALanguageModel::load(path);
      ADD_FAILURE() << "loaded " << path;
    } catch (const ARPAError& error) {
      EXPECT_EQ(error.kind(), ARPAError::Kind::cannotOpen);
      EXPECT_EQ(std::string(error.what()), "Cannot open ARPA file: " + path.string());
    }
  }
}

}  // namespace

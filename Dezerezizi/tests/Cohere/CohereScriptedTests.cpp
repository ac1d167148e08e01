/*
 * Runs the whole pipeline, from generated tones to tokens and text, on scripted models. Each
 * script keeps the symbols its tones stand for, and the helpers here turn those symbols into the
 * expected ids and text. The parameterised tests repeat the same scripts for each pairing of pack
 * and decoder variant, with audio that fits one window and audio that must be split. The
 * CohereScriptedLimits tests then cover what changes or drops output: decode caps, repetition
 * options, overlong windows and audio that is too short.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "Dezerezizi/Cohere/CohereAsrError.h"
#include "Dezerezizi/Cohere/CoherePipeline.h"
#include "Dezerezizi/tests/Cohere/CohereTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"

namespace dezerezizi {
namespace {

using CohereAsrConfig::Language;
using Variant = CoherePipeline::DecoderVariant;

// Maps alphabet indices to word ids, for example {0, 3} to {1000, 1003}.
std::vector<int> englishTokens(const std::vector<int>& symbols) {
  std::vector<int> tokens;
  for (int s : symbols) tokens.push_back(testing::englishWord(s));
  return tokens;
}

std::string englishText(const std::vector<int>& symbols) {
  std::string text;
  // English words are joined by single spaces, with none before the first; japaneseText below
  // joins its pieces without any.
  for (int s : symbols) text += (text.empty() ? "" : " ") + std::string(testing::englishText(s));
  return text;
}

std::vector<int> japaneseTokens(const std::vector<int>& symbols) {
  std::vector<int> tokens;
  for (int s : symbols) tokens.push_back(testing::japaneseWord(s));
  return tokens;
}

std::string japaneseText(const std::vector<int>& symbols) {
  std::string text;
  for (int s : symbols) text += testing::japaneseText(s);
  return text;
}

// The parameter is a pack name and a decoder variant. GoogleTest builds a new fixture for each
// test, so no pipeline is shared between them.
class CohereScripted : public ::testing::TestWithParam<std::tuple<const char*, Variant>> {
 protected:
  CoherePipeline pipeline{std::make_unique<CohereMelSpectrogram>()};
};

TEST_P(CohereScripted, EnglishScriptsGiveTheirText) {
  const auto models = testing::loadCohere(std::get<0>(GetParam()), std::get<1>(GetParam()));
  // 4 s in one window; 3 minutes in six windows stitched at their overlaps.
  for (int units : {2, 90}) {
    // The seed depends on the length, so the two scripts order their symbols differently. 90 units
    // of six tones give 540 tokens.
    const auto script = testing::cohereScript(units, 11 + static_cast<std::uint32_t>(units));
    const auto result = pipeline.transcribe(script.samples, models, Language::english);
    // Whole sequences are compared, so a token doubled or lost where two windows overlap fails the
    // test, as does a wrong one.
    EXPECT_EQ(result.tokenIds, englishTokens(script.symbols)) << units;
    EXPECT_EQ(result.text, englishText(script.symbols)) << units;
    EXPECT_EQ(result.cappedWindows, 0);
    EXPECT_GT(result.encoderSeconds, 0);
    EXPECT_GT(result.decoderSeconds, 0);
    // The total also covers work outside the encoder and decoder, so it may exceed their sum but
    // not fall below it.
    EXPECT_GE(result.totalSeconds, result.encoderSeconds + result.decoderSeconds);
  }
}

TEST_P(CohereScripted, JapaneseScriptsGiveTheirText) {
  const auto models = testing::loadCohere(std::get<0>(GetParam()), std::get<1>(GetParam()));
  // 4 s in one window; 3 minutes in 10 s chunks cut at unit starts.
  for (int units : {2, 90}) {
    const auto script = testing::cohereScript(units, 5 + static_cast<std::uint32_t>(units));
    const auto result = pipeline.transcribe(script.samples, models, Language::japanese);
    // Chunks are joined without repeating or losing a symbol, so the expected ids are simply the
    // script's symbols in order.
    EXPECT_EQ(result.tokenIds, japaneseTokens(script.symbols)) << units;
    EXPECT_EQ(result.text, japaneseText(script.symbols)) << units;
    EXPECT_EQ(result.cappedWindows, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, CohereScripted,
                         ::testing::Combine(::testing::Values("f16", "f32"),
                                            ::testing::Values(Variant::v3, Variant::v2, Variant::v1)),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and requires them to be unique, hence the pack and the variant
                           // joined by an underscore.
                           return std::string(std::get<0>(info.param)) + "_" +
                                  std::string(CoherePipeline::name(std::get<1>(info.param)));
                         });

class CohereScriptedLimits : public testing::LogCapture {
 protected:
  CoherePipeline pipeline{std::make_unique<CohereMelSpectrogram>()};
  // Counts exact matches, so a warning that is logged twice is noticed as well as one that is
  // missing.
  std::size_t countLogged(const std::string& text) const {
    const auto messages = loggedMessages();
    return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), text));
  }
};

TEST_F(CohereScriptedLimits, CappedWindowKeepsItsTokens) {
  const auto models = testing::loadCohere("short", Variant::v3);  // 24 slots: 15 tokens
  const auto script = testing::cohereScript(3);
  const auto result = pipeline.transcribe(script.samples, models, Language::english);
  // Three units hold 18 symbols and the cap allows 15, so the last three are lost while the tokens
  // decoded before the cap are kept.
  const std::vector<int> kept(script.symbols.begin(), script.symbols.begin() + 15);
  EXPECT_EQ(result.tokenIds, englishTokens(kept));
  EXPECT_EQ(result.text, englishText(kept));
  EXPECT_EQ(result.cappedWindows, 1);
  EXPECT_EQ(countLogged("Window hit the 15-token decode cap without EOS (24-slot cache); trailing speech in this "
                        "window was dropped."),
            1u);
}

TEST_F(CohereScriptedLimits, NegativeLimitCapsEveryWindow) {
  const auto models = testing::loadCohere("f16", Variant::v3);
  const auto script = testing::cohereScript(90);
  // A negative limit acts as zero: nothing is decoded, and each window counts as capped because it
  // never reached its end token. The 3 minutes make six windows here and 17 chunks in Japanese
  // below.
  const auto english = pipeline.transcribe(script.samples, models, Language::english, {.maxNewTokens = -5});
  EXPECT_EQ(english.text, "");
  EXPECT_TRUE(english.tokenIds.empty());
  EXPECT_EQ(english.cappedWindows, 6);
  const auto japanese = pipeline.transcribe(script.samples, models, Language::japanese, {.maxNewTokens = -5});
  EXPECT_EQ(japanese.text, "");
  EXPECT_EQ(japanese.cappedWindows, 17);
  // Two units hold 12 symbols, so a limit of 4 stops the single window early.
  const auto four = pipeline.transcribe(testing::cohereScript(2).samples, models, Language::english, {.maxNewTokens = 4});
  EXPECT_EQ(four.tokenIds.size(), 4u);
  EXPECT_EQ(four.cappedWindows, 1);
}

TEST_F(CohereScriptedLimits, PenaltyAndBanTurnWordsIntoRunnerUps) {
  const auto models = testing::loadCohere("f16", Variant::v2);
  // With the penalty, the seventh word repeats 1000 and loses to its runner-up 1010; by the eighth
  // both ids have been used and are penalised alike, so 1000 wins again. With the bigram ban, 1001
  // after the second 1000 would repeat the pair 1000, 1001, so 1011 takes its place. Size 0 and
  // penalty 1.0 switch the two options off.
  const struct {
    std::vector<int> symbols;
    CoherePipeline::DecodeOptions options;
    std::vector<int> tokens;
  } cases[] = {
      {{0, 1, 2, 3, 4, 5, 0, 0}, {}, englishTokens({0, 1, 2, 3, 4, 5, 0, 0})},
      {{0, 1, 2, 3, 4, 5, 0, 0},
       {.repetitionPenalty = 2.0f},
       {1000, 1001, 1002, 1003, 1004, 1005, testing::englishRunnerUp(0), 1000}},
      {{0, 1, 2, 3, 4, 5, 0, 1},
       {.noRepeatNgramSize = 2},
       {1000, 1001, 1002, 1003, 1004, 1005, 1000, testing::englishRunnerUp(1)}},
      {{0, 1, 2, 3, 4, 5, 0, 1}, {.noRepeatNgramSize = 0, .repetitionPenalty = 1.0f}, englishTokens({0, 1, 2, 3, 4, 5, 0, 1})},
  };
  for (const auto& c : cases) {
    const auto script = testing::cohereTones(c.symbols);
    EXPECT_EQ(pipeline.transcribe(script.samples, models, Language::english, c.options).tokenIds, c.tokens);
  }
  const auto script = testing::cohereTones({0, 1, 2, 3, 4, 5, 0, 0});
  // The runner-up has its own spelling, so the changed token shows in the text as a capital
  // "Hello".
  EXPECT_EQ(pipeline.transcribe(script.samples, models, Language::english, {.repetitionPenalty = 2.0f}).text,
            "hello world this is a test Hello hello");
}

TEST_F(CohereScriptedLimits, OneWindowHearsOnly35Seconds) {
  const auto models = testing::loadCohere("f16", Variant::v3);
  const auto script = testing::cohereScript(35);  // 70 s
  // Calls transcribeWindow directly, which does not split its input as transcribe does. 70 s are
  // 1120000 samples, twice what a window holds.
  const auto result = pipeline.transcribeWindow(script.samples, models, Language::english);
  // Units 0 to 16 lie in the first 437 frames; unit 17's tones start at 435.
  std::vector<int> heard(script.symbols.begin(), script.symbols.begin() + 17 * 6 + 1);
  // Units 0 to 16 give 17 * 6 = 102 tokens, and the tone at frame 435 adds one. The next tone
  // starts at frame 437, just past the last frame heard.
  EXPECT_EQ(result.tokenIds, englishTokens(heard));
  EXPECT_EQ(countLogged("Window of 1120000 samples is longer than 560000; only the first 35 s are transcribed and the "
                        "rest is dropped."),
            1u);
}

TEST_F(CohereScriptedLimits, TooShortAudioIsInvalid) {
  const auto models = testing::loadCohere("f16", Variant::v3);
  try {
    // 100 samples are less than one hop of 160, so there is no valid mel frame to encode.
    pipeline.transcribe(std::vector<float>(100, 0.1f), models, Language::english);
    FAIL() << "transcribed";
  } catch (const CohereAsrError& e) {
    EXPECT_EQ(e.errorDescription(), "Invalid input: Audio too short to extract mel features");
  }
  // Called directly, the chunked path treats empty audio as nothing to do and returns an empty
  // result instead of throwing. The start time is passed in by the caller.
  const auto empty = pipeline.transcribeChunked({}, models, Language::japanese, {}, CoherePipeline::Clock::now());
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(empty.cappedWindows, 0);
  EXPECT_TRUE(empty.tokenIds.empty());
}

}  // namespace
}  // namespace dezerezizi

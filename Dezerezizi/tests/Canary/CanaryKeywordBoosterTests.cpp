// The keyword booster on the tone CTC packs: candidates from the spotter's
// detections, replacement of the most similar run, insertion at the time
// heard, the vocabulary's CTC ids, and the factory's default folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "Dezerezizi/Canary/CanaryKeywordBooster.h"
#include "Dezerezizi/Foundation/StringUtils.h"
#include "Dezerezizi/Vocabulary/CtcModels.h"
#include "Dezerezizi/Vocabulary/VocabularyRescorer.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/Vocabulary/VocabularyTestSupport.h"
#include "platform/foundation/tests/support/ScopedEnv.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using Detection = CtcKeywordSpotter::KeywordDetection;
using Strings = std::vector<std::string>;

struct Settings {
  float minScore = -5.0f;
  float minSimilarity = 0.5f;
  bool insertOnMiss = true;
  float insertScoreFloor = -3.0f;
};

CanaryKeywordBooster booster(Settings settings = {}) {
  static const CtcModels models = CtcModels::loadDirect(testing::tonePack("ctc110m"), CtcModelVariant::ctc110m);
  static const CtcTokenizer tokenizer = CtcTokenizer::load(testing::tonePack("ctc110m"));
  return CanaryKeywordBooster{CtcKeywordSpotter(models, testing::ctcTones().blank),
                              tokenizer,
                              settings.minScore,
                              settings.minSimilarity,
                              0.97f,
                              settings.insertOnMiss,
                              settings.insertScoreFloor};
}

Detection heard(const std::string& text, float score, double startTime) {
  return Detection{CustomVocabularyTerm(text), score, 125, 0, 1, startTime, startTime + 0.5};
}

// Ten seconds of audio.
constexpr std::size_t tenSeconds = 160000;

TEST(CanaryKeywordBooster, WithoutACandidateTheTextComesBackAsItWas) {
  const std::string text = "  the  zobiva   rule ";
  const auto result = booster().apply(text, {heard("Zoviva", -6.0f, 1.0),
                                             heard("Karelin", std::numeric_limits<float>::quiet_NaN(), 1.0)},
                                      tenSeconds);
  EXPECT_EQ(result, (CanaryKeywordBooster::Result{text, {}, {}}));
  EXPECT_EQ(booster().apply(text, {}, tenSeconds).text, text);
}

TEST(CanaryKeywordBooster, WithACandidateTheTextIsRebuiltFromItsWords) {
  // Present already, as part of a longer word in another case: detected,
  // not applied, and the spaces are made single.
  const auto result = booster().apply("  the  ZOVIVAS   rule ", {heard("Zoviva", -1.0f, 1.0)}, tenSeconds);
  EXPECT_EQ(result, (CanaryKeywordBooster::Result{"the ZOVIVAS rule", {"Zoviva"}, {}}));
  // Empty text: nothing to replace or insert into.
  EXPECT_EQ(booster().apply("", {heard("Zoviva", -1.0f, 1.0)}, tenSeconds),
            (CanaryKeywordBooster::Result{"", {"Zoviva"}, {}}));
}

TEST(CanaryKeywordBooster, TheBestDetectionOfATermIsItsCandidate) {
  // 0.6 early and 0.8 at the end: the 0.8 one's time places the insertion;
  // with equal scores the first stays.
  Settings settings;
  settings.insertScoreFloor = 0.5f;
  const auto better = booster(settings).apply("one two three four", {heard("Zoviva", 0.6f, 0.0), heard("zoviva", 0.8f, 10.0)},
                                              tenSeconds);
  EXPECT_EQ(better.text, "one two three four zoviva");
  EXPECT_EQ(better.detected, Strings{"zoviva"});
  const auto first = booster(settings).apply("one two three four", {heard("Zoviva", 0.8f, 0.0), heard("zoviva", 0.8f, 10.0)},
                                             tenSeconds);
  EXPECT_EQ(first.text, "Zoviva one two three four");
  EXPECT_EQ(first.applied, Strings{"Zoviva"});
  // Detected: every term's best text, in order.
  const auto many = booster().apply("x", {heard("Tumora", -1.0f, 0), heard("Karelin", -2.0f, 0), heard("Belxano", -1.0f, 0)},
                                    tenSeconds);
  EXPECT_EQ(many.detected, (Strings{"Belxano", "Karelin", "Tumora"}));
}

TEST(CanaryKeywordBooster, ATwoWordTermGoesFirstWhateverTheScores) {
  const auto result = booster().apply("the care lin tumora show",
                                      {heard("Karelin", -0.1f, 1.0), heard("Karelin Tumora", -4.0f, 1.0)}, tenSeconds);
  // "lin tumora" is the run most like "karelin tumora" (0.71); then
  // "Karelin" is in the text already.
  EXPECT_EQ(result.text, "the care Karelin Tumora show");
  EXPECT_EQ(result.applied, Strings{"Karelin Tumora"});
  EXPECT_EQ(result.detected, (Strings{"Karelin", "Karelin Tumora"}));
}

TEST(CanaryKeywordBooster, RunsBetweenTheSimilarityBoundsAreReplaced) {
  Settings settings;
  settings.insertOnMiss = false;
  // Punctuation does not count against a run, and the term's spelling wins.
  EXPECT_EQ(booster(settings).apply("we met zobiva, today", {heard("Zoviva", -1.0f, 1.0)}, tenSeconds).text,
            "we met Zoviva today");
  // The first of equally similar runs.
  EXPECT_EQ(booster(settings).apply("zobiva or zoviba", {heard("Zoviva", -1.0f, 1.0)}, tenSeconds).text,
            "Zoviva or zoviba");
  // A word that begins with a combining mark joins the space before it: the
  // run "cafe \u0301x" is six characters, one unlike "cafe x" (0.833), not
  // seven with one more (0.857).
  EXPECT_FLOAT_EQ(VocabularyRescorer::stringSimilarity("cafe \u0301x", "cafe x"), 1.0f - 1.0f / 6.0f);
  for (const auto& [least, text] : {std::pair{0.85f, "cafe \u0301x"}, std::pair{0.83f, "Cafe X"}}) {
    settings.minSimilarity = least;
    EXPECT_EQ(booster(settings).apply("cafe \u0301x", {heard("Cafe X", -1.0f, 1.0)}, tenSeconds).text, text) << least;
  }
  settings.minSimilarity = 0.5f;
  // Too little similarity: nothing.
  const auto far = booster(settings).apply("we met bob today", {heard("Zoviva", -1.0f, 1.0)}, tenSeconds);
  EXPECT_EQ(far, (CanaryKeywordBooster::Result{"we met bob today", {"Zoviva"}, {}}));
  // Exactly 0.97 (3 edits in 100 characters) is not replaced, and is
  // inserted instead when insertion is on.
  const std::string term(100, 'q');
  const std::string close = std::string(97, 'q') + "zzz";
  EXPECT_EQ(VocabularyRescorer::stringSimilarity(close, term), 0.97f);
  EXPECT_EQ(booster(settings).apply("a " + close + " b", {heard(term, -1.0f, 10.0)}, tenSeconds).text,
            "a " + close + " b");
  EXPECT_EQ(booster().apply("a " + close + " b", {heard(term, -1.0f, 10.0)}, tenSeconds).text,
            "a " + close + " b " + term);
}

TEST(CanaryKeywordBooster, ATermWithoutASimilarRunGoesWhereItWasHeard) {
  const std::string nine = "one two three four five six seven eight nine";
  const std::pair<double, std::string> cases[] = {
      {2.5, "one two Nystowel three four five six seven eight nine"},   // 0.25 x 9 = 2.25
      {10.0, "one two three four five six seven eight nine Nystowel"},
      {50.0, "one two three four five six seven eight nine Nystowel"},
      {-3.0, "Nystowel one two three four five six seven eight nine"},
      {2.7778, "one two three Nystowel four five six seven eight nine"},  // 2.5 rounds away from zero
  };
  for (const auto& [time, text] : cases) {
    EXPECT_EQ(booster().apply(nine, {heard("Nystowel", -1.0f, time)}, tenSeconds).text, text) << time;
  }
  // Insertion off, or a score under its floor: nothing.
  Settings off;
  off.insertOnMiss = false;
  EXPECT_EQ(booster(off).apply(nine, {heard("Nystowel", -1.0f, 2.5)}, tenSeconds).applied, Strings{});
  EXPECT_EQ(booster().apply(nine, {heard("Nystowel", -4.0f, 2.5)}, tenSeconds).text, nine);
  // No audio counts as a thousandth of a second.
  EXPECT_EQ(booster().apply("a b", {heard("Nystowel", -1.0f, 0.0005)}, 0).text, "a Nystowel b");
}

TEST(CanaryKeywordBooster, TheBitParallelDistanceIsTheTables) {
  // Small alphabets make repeats and near matches; the fixed lengths cross
  // the one-word limit.
  std::uint32_t state = 11;
  auto next = [&] { return (state = state * 1664525u + 1013904223u) >> 8; };
  auto text = [&](std::size_t length, std::uint64_t alphabet) {
    std::vector<std::uint64_t> keys(length);
    for (auto& key : keys) key = 1000 + next() % alphabet;
    return keys;
  };
  for (const std::size_t fixedLength : {0u, 1u, 2u, 7u, 31u, 63u, 64u, 65u, 90u}) {
    for (const std::uint64_t alphabet : {1u, 2u, 4u, 26u}) {
      const auto fixed = text(fixedLength, alphabet);
      const canary::EditDistanceTo distance(fixed);
      for (const std::size_t length : {0u, 1u, 3u, 12u, 63u, 64u, 70u, 130u}) {
        const auto other = text(length, alphabet);
        ASSERT_EQ(distance(other), StringUtils::levenshteinDistance(fixed, other))
            << fixedLength << " " << alphabet << " " << length;
      }
      ASSERT_EQ(distance(fixed), 0u);
    }
  }
}

TEST(CanaryKeywordBooster, TermsGetTheirCtcIdsAndTextsTheirMatchingForm) {
  const auto b = booster();
  CustomVocabularyContext context;
  context.minTermLength = 5;
  context.terms = {CustomVocabularyTerm("Zoviva", 2.0f, Strings{"Zovi"}, std::vector<std::int64_t>{1, 2}),
                   CustomVocabularyTerm("Karelin", std::nullopt, std::nullopt, std::nullopt,
                                        std::vector<std::int64_t>{7, 8}),
                   CustomVocabularyTerm("Tumora", std::nullopt, std::nullopt, std::nullopt, std::vector<std::int64_t>{})};
  const auto prepared = b.prepareVocabulary(context);
  EXPECT_EQ(prepared.minTermLength, 5);
  EXPECT_EQ(prepared.terms[0], CustomVocabularyTerm("Zoviva", 2.0f, Strings{"Zovi"}, std::vector<std::int64_t>{1, 2},
                                                    b.tokenizer.encode("Zoviva")));
  EXPECT_EQ(prepared.terms[1], context.terms[1]);
  EXPECT_EQ(prepared.terms[2].ctcTokenIds(), b.tokenizer.encode("Tumora"));
  EXPECT_EQ(b.tokenizer.encode("Zoviva").size(), 3u);

  const std::pair<std::string, std::string> texts[] = {
      {"Hello, World!", "hello world"}, {"Don\u2019t", "dont"}, {"$5 + 3 = 8", "$5 + 3 = 8"},
      {"\u00c9COLE-\u00c9t\u00e9", "\u00e9cole\u00e9t\u00e9"}, {"(na\u00efve\u2026)", "na\u00efve"}, {"", ""}};
  for (const auto& [text, form] : texts) EXPECT_EQ(CanaryKeywordBooster::normalizeForMatch(text), form) << text;
}

TEST(CanaryKeywordBooster, TermsHeardInTheAudioMendTheText) {
  const auto b = booster();
  // Zoviva at 3.2 s and Karelin at 6.4 s of 10 s.
  const auto audio = testing::speak(b.tokenizer, 125, {{"Zoviva", 40}, {"Karelin", 80}});
  CustomVocabularyContext context;
  for (const char* text : {"Zoviva", "Karelin", "Tumora"}) context.terms.emplace_back(text);
  const auto result = b.boost("the zobiva rule is here", audio, context);
  EXPECT_EQ(result.text, "the Zoviva rule Karelin is here");
  EXPECT_EQ(result.detected, (Strings{"Karelin", "Zoviva"}));
  auto applied = result.applied;
  std::sort(applied.begin(), applied.end());
  EXPECT_EQ(applied, (Strings{"Karelin", "Zoviva"}));
  Settings settings;
  settings.insertOnMiss = false;
  EXPECT_EQ(booster(settings).boost("the zobiva rule is here", audio, context),
            (CanaryKeywordBooster::Result{"the Zoviva rule is here", {"Karelin", "Zoviva"}, {"Zoviva"}}));
}

TEST(CanaryKeywordBooster, TheFactoryTakesTheDefaultFoldersAsTheyAre) {
  auto temp = platform::PrivateTempFolder::create("canary-booster-");
  {
    // An empty data home: nothing is downloaded, the load fails.
    platform::test::ScopedEnv data("XDG_DATA_HOME", temp.path().c_str());
    EXPECT_ANY_THROW((void)CanaryKeywordBooster::load(-5.0f, 0.5f, true, -3.0f));
  }
  fs::copy(testing::toneDataHome(), temp.path() / "home", fs::copy_options::recursive);
  platform::test::ScopedEnv data("XDG_DATA_HOME", (temp.path() / "home").c_str());
  const auto loaded = CanaryKeywordBooster::load(-5.0f, 0.4f, false, -2.0f);
  EXPECT_EQ(loaded.spotter.blankId, 1024);
  EXPECT_EQ(loaded.spotter.sampleRate, 16000);
  EXPECT_EQ(loaded.spotter.maxModelSamples, 240000);
  EXPECT_EQ(loaded.spotter.chunkOverlapSamples, 32000);
  EXPECT_EQ(loaded.spotter.models.variant, CtcModelVariant::ctc110m);
  EXPECT_EQ(loaded.minScore, -5.0f);
  EXPECT_EQ(loaded.minSimilarity, 0.4f);
  EXPECT_EQ(loaded.maxSimilarity, 0.97f);
  EXPECT_FALSE(loaded.insertOnMiss);
  EXPECT_EQ(loaded.insertScoreFloor, -2.0f);
  const auto audio = testing::speak(loaded.tokenizer, 125, {{"Zoviva", 40}});
  CustomVocabularyContext context;
  context.terms.emplace_back("Zoviva");
  EXPECT_EQ(loaded.boost("the zobiva rule", audio, context).text, "the Zoviva rule");
}

}  // namespace
}  // namespace dezerezizi

/*
 * Checks the value types around speech recognition without loading a model: configuration, result,
 * word timings and errors. The configuration tests compare whole objects, so a copy that loses an
 * unrelated setting fails as surely as a wrong clamp. The result tests go through JSON text and
 * back, where an unset optional field and an empty list are different things. The word timing
 * tests merge token pieces into words, and the error tests pin each message word for word. No
 * state is shared between tests.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Dezerezizi/ASR/ASRConfig.h"
#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ASR/ASRResult.h"
#include "Dezerezizi/Vocabulary/VocabularyRescorer.h"
#include "platform/foundation/Json/JsonCoding.h"

using namespace dezerezizi;

namespace {

// Fixes every setting but the two under test, so two configs built here can differ only in those
// two. The whole-object comparison further down relies on this.
ASRConfig configWith(std::int64_t concurrency, double minGap) {
  return ASRConfig(16000, TdtConfig{}, 1024, concurrency, true, 480000, std::nullopt, false, true, minGap, true,
                   AudioConverter::ResamplerQuality::balanced);
}

// Both limits are lower bounds: concurrency is raised to at least 1 and the gap to at least 0.5,
// while larger values pass unchanged.
TEST(ASRConfig, InitialiserClampsConcurrencyAndSeamGap) {
  struct Case {
    std::int64_t concurrency;
    double minGap;
    std::int64_t storedConcurrency;
    double storedGap;
  };
  // For example, {3, 0.49} keeps concurrency 3 but lifts the gap to 0.5, and {0, 0.2} has both
  // values lifted. The pairs with 1 and 0.5 sit exactly on the bounds.
  const Case cases[] = {{0, 0.2, 1, 0.5}, {1, 0.8, 1, 0.8}, {-3, 0.5, 1, 0.5}, {3, 0.49, 3, 0.5}, {2, 2.0, 2, 2.0}};
  for (const Case& c : cases) {
    const ASRConfig config = configWith(c.concurrency, c.minGap);
    EXPECT_EQ(config.parallelChunkConcurrency(), c.storedConcurrency) << c.concurrency;
    // Exact comparison of doubles is fine here, because a value is either passed through or
    // replaced by the bound, never computed.
    EXPECT_EQ(config.seamGapRepairMinGapSeconds(), c.storedGap) << c.minGap;
  }
}

TEST(ASRConfig, AnotherConcurrencyIsClampedAsInTheInitialiserAndKeepsTheRest) {
  // The 64 shows that no upper limit applies up to that value.
  const std::pair<std::int64_t, std::int64_t> cases[] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {8, 8}, {64, 64}};
  // The gap of 0.8 differs from the default 0.5, so a copy that fell back to defaults would not
  // equal the expected config.
  const ASRConfig base = configWith(4, 0.8);
  for (const auto& [concurrency, stored] : cases) {
    const ASRConfig changed = base.withParallelChunkConcurrency(concurrency);
    EXPECT_EQ(changed.parallelChunkConcurrency(), stored) << concurrency;
    EXPECT_EQ(changed, configWith(stored, 0.8)) << concurrency;
  }
}

TEST(ASRConfig, DefaultValues) {
  const ASRConfig config = ASRConfig::defaultConfig();
  EXPECT_EQ(config.sampleRate(), 16000);
  EXPECT_EQ(config.tdtConfig(), TdtConfig::defaultConfig());
  EXPECT_EQ(config.tdtConfig().maxSymbolsPerStep, 10);
  EXPECT_EQ(config.tdtConfig().durationBins, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(config.tdtConfig().blankId, 8192);
  EXPECT_EQ(config.tdtConfig().boundarySearchFrames, 20);
  EXPECT_EQ(config.tdtConfig().maxTokensPerChunk, 150);
  EXPECT_EQ(config.tdtConfig().consecutiveBlankLimit, 5);
  EXPECT_TRUE(config.tdtConfig().includeTokenDuration);
  EXPECT_EQ(config.encoderHiddenSize(), 1024);
  EXPECT_EQ(config.parallelChunkConcurrency(), 4);
  EXPECT_TRUE(config.streamingEnabled());
  EXPECT_EQ(config.streamingThreshold(), 480000);
  EXPECT_FALSE(config.melChunkContextOverride().has_value());
  EXPECT_TRUE(config.melChunkContextEnabled());
  EXPECT_FALSE(config.dualDecodeArbitration());
  EXPECT_TRUE(config.seamGapRepair());
  EXPECT_EQ(config.seamGapRepairMinGapSeconds(), 0.5);
  EXPECT_TRUE(config.seamTimingRealignment());
  EXPECT_EQ(config.resamplerQuality(), AudioConverter::ResamplerQuality::balanced);

  // The first optional argument is the override that the defaults leave empty. Empty still means
  // enabled, as checked above; only an explicit false turns the context off here.
  const ASRConfig off(16000, TdtConfig{}, 1024, 4, true, 480000, false, false, true, 0.5, true,
                      AudioConverter::ResamplerQuality::best);
  EXPECT_FALSE(off.melChunkContextEnabled());
}

TEST(ASRConfig, ForV2VocabularyChangesOnlyTheBlankId) {
  const ASRConfig original = ASRConfig::defaultConfig();
  const ASRConfig v2 = ASRConfig::forV2Vocabulary(original);
  EXPECT_EQ(v2.tdtConfig().blankId, 1024);
  TdtConfig expected = original.tdtConfig();
  expected.blankId = 1024;
  EXPECT_EQ(v2, original.withTdtConfig(expected));
  EXPECT_EQ(v2.encoderHiddenSize(), original.encoderHiddenSize());
  // Applying the change a second time must alter nothing, so callers may pass a config that is
  // already converted.
  EXPECT_EQ(ASRConfig::forV2Vocabulary(v2), v2);
}

TEST(ASRResult, JsonLeavesUnsetFieldsOutAndReadsThemBackUnset) {
  ASRResult result;
  result.text = "hello";
  result.confidence = 0.75f;
  result.duration = 10;
  result.processingTime = 0.5;
  // Sorted keys give the text a fixed order, which the literal comparison below needs. The values
  // 0.75 and 0.5 are exact in binary, so they print without rounding digits.
  const std::string text = platform::json::dump(platform::json::encode(result), {.sortedKeys = true});
  EXPECT_EQ(text, R"({"confidence":0.75,"duration":10,"processingTime":0.5,"text":"hello"})");
  // Audio length over processing time: 10 / 0.5 = 20.
  EXPECT_EQ(result.rtfx(), 20.0f);

  // An explicit null for tokenTimings must read the same as a missing key: unset, not an error and
  // not an empty list.
  const auto decoded = platform::json::decodeText<ASRResult>(
      R"({"text":"a","confidence":0.5,"duration":1,"processingTime":2,"tokenTimings":null})");
  EXPECT_EQ(decoded.text, "a");
  EXPECT_FALSE(decoded.tokenTimings || decoded.performanceMetrics || decoded.ctcDetectedTerms ||
               decoded.ctcAppliedTerms || decoded.ctcReplacements);

  result.tokenTimings = std::vector<TokenTiming>{{"\u2581he", 7, 0.0, 0.08, 0.9f}};
  result.ctcReplacements =
      std::vector<VocabularyRescorer::RescoringResult>{{"teh", 0.2f, std::string("the"), 0.9f, true, "closer"}};
  result.ctcDetectedTerms = std::vector<std::string>{"the"};
  EXPECT_EQ(platform::json::decode<ASRResult>(platform::json::encode(result)), result);

  // Required keys: missing or of the wrong type fails, nothing is half built.
  for (const char* bad : {R"({"confidence":0.5,"duration":1,"processingTime":2})",
                          R"({"text":3,"confidence":0.5,"duration":1,"processingTime":2})",
                          R"({"text":"a","confidence":0.5,"duration":1})",
                          R"({"text":"a","confidence":0.5,"duration":1,"processingTime":2,"tokenTimings":[{"token":"x"}]})"}) {
    // The last text has all the required top-level keys, but one timing lacks its own fields. A
    // fault in a nested element must fail the whole result.
    EXPECT_THROW(platform::json::decodeText<ASRResult>(bad), platform::json::DecodingError) << bad;
  }
  EXPECT_THROW(platform::json::decodeText<WordTiming>(R"({"word":"a","startTime":1})"), platform::json::DecodingError);
}

TEST(ASRResult, WithRescoringReplacesOnlyTextAndTerms) {
  ASRResult result{"old", 0.8f, 2, 1, std::vector<TokenTiming>{}, ASRPerformanceMetrics{}, {}, {}, {}};
  const auto rescored = result.withRescoring("new", std::vector<std::string>{"a"}, std::vector<std::string>{"b"},
                                             std::vector<VocabularyRescorer::RescoringResult>{});
  EXPECT_EQ(rescored.text, "new");
  EXPECT_EQ(rescored.ctcDetectedTerms, std::vector<std::string>{"a"});
  EXPECT_EQ(rescored.ctcAppliedTerms, std::vector<std::string>{"b"});
  // An empty replacement list was passed in, and it must stay present but empty rather than turn
  // into unset.
  EXPECT_TRUE(rescored.ctcReplacements.has_value());
  EXPECT_EQ(rescored.confidence, 0.8f);
  EXPECT_EQ(rescored.tokenTimings, result.tokenTimings);
  EXPECT_EQ(rescored.performanceMetrics, result.performanceMetrics);
}

TEST(WordTiming, JoinsWordPiecesAndSkipsSpecialTokens) {
  const std::vector<TokenTiming> tokens = {
      {"\u2581he", 1, 0.0, 0.1, 1}, {"llo", 2, 0.1, 0.2, 1}, {"<unk>", 3, 0.2, 0.3, 1}, {"\u2581world", 4, 0.3, 0.5, 1}};
  // A word runs from its first piece's start to its last piece's end: "he" and "llo" give 0.0 to
  // 0.2. The skipped piece at 0.2 to 0.3 adds neither text nor time.
  EXPECT_EQ(WordTiming::fromTokenTimings(tokens),
            (std::vector<WordTiming>{{"hello", 0.0, 0.2}, {"world", 0.3, 0.5}}));
  // A lone word mark leaves no text, so no word comes out.
  EXPECT_TRUE(WordTiming::fromTokenTimings({{"\u2581", 1, 0, 1, 1}}).empty());
  // A leading piece without a mark opens a word; a space mark works like
  // the word mark; blank and padding pieces are skipped; tabs are trimmed.
  const std::vector<TokenTiming> mixed = {{"ab", 1, 0.0, 0.1, 1}, {"<pad>", 2, 0.1, 0.2, 1},
                                          {" cd\t", 3, 0.2, 0.3, 1}, {"<blank>", 4, 0.3, 0.4, 1},
                                          {"e", 5, 0.4, 0.6, 1}};
  // The skipped piece after "ab" does not stretch that word past 0.1. The one before "e" does not
  // split the word either: "e" still joins and moves the end to 0.6. The tab now lies inside the
  // word and stays.
  EXPECT_EQ(WordTiming::fromTokenTimings(mixed), (std::vector<WordTiming>{{"ab", 0.0, 0.1}, {"cd\te", 0.2, 0.6}}));
}

TEST(ASRError, DescriptionsAreTheFixedTexts) {
  // Wrapped as an exception pointer, so the errors below must dig out its what() text, "disk
  // gone", for their own messages.
  const auto underlying = std::make_exception_ptr(std::runtime_error("disk gone"));
  struct Case {
    ASRError error;
    ASRError::Kind kind;
    std::string text;
  };
  // Order matters: the checks after the loop pick the file access case by its index, 3.
  const Case cases[] = {
      {ASRError::processingFailed("Invalid encoder output"), ASRError::Kind::processingFailed,
       "ASR processing failed: Invalid encoder output"},
      {ASRError::unsupportedPlatform("Needs a newer system"), ASRError::Kind::unsupportedPlatform,
       "Needs a newer system"},
      {ASRError::streamingConversionFailed(underlying), ASRError::Kind::streamingConversionFailed,
       "Streaming audio conversion failed: disk gone"},
      {ASRError::fileAccessFailed("/tmp/a b.wav", underlying), ASRError::Kind::fileAccessFailed,
       "Failed to access audio file at /tmp/a b.wav: disk gone"},
      {ASRError::encoderInstantiationFailed("no program"), ASRError::Kind::encoderInstantiationFailed,
       "Encoder ANE program failed to instantiate: no program"},
      {ASRError::notInitialized(), ASRError::Kind::notInitialized,
       "AsrManager not initialized. Call initialize() first."},
      {ASRError::invalidAudioData(), ASRError::Kind::invalidAudioData,
       "Invalid audio data provided. Must be at least 300ms of 16kHz audio."},
      {ASRError::modelLoadFailed(), ASRError::Kind::modelLoadFailed, "Failed to load Parakeet CoreML models."},
      {ASRError::modelCompilationFailed(), ASRError::Kind::modelCompilationFailed,
       "CoreML model compilation failed after recovery attempts."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.description(), c.text);
    // what() must carry the same text as description(), so code that catches a plain
    // std::exception sees the full message.
    EXPECT_STREQ(c.error.what(), c.text.c_str());
  }
  EXPECT_EQ(cases[3].error.url(), "/tmp/a b.wav");
  EXPECT_EQ(cases[3].error.underlyingDescription(), "disk gone");
  EXPECT_TRUE(cases[3].error.underlying());
}

}  // namespace

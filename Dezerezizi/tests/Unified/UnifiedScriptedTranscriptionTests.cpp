// Tone scripts through both unified recognisers on the scripted packs, end
// to end through the real runtime: offline over 15 s windows merged at their
// seams (arrays and files), streamed in every variant, both families; each
// script gives exactly its tokens, frames, times and confidence.
#include <gtest/gtest.h>

#include <memory>

#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/Unified/StreamingUnifiedAsrManager.h"
#include "Dezerezizi/Unified/UnifiedAsrManager.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/Unified/UnifiedTestSupport.h"
#include "platform/foundation/Files/PrivateTemp.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;

namespace {

platform::ml::ModelConfiguration cpu() {
  platform::ml::ModelConfiguration configuration;
  configuration.computeUnits = platform::ml::ComputeUnits::cpuOnly;
  return configuration;
}

// Returns a manager whose models are already loaded from the scripted pack, so a test can
// transcribe at once. The defaults give the offline parakeet configuration at int8; a test on
// another family has to pass a matching pack and configuration together.
std::unique_ptr<UnifiedAsrManager> offlineManager(const std::string& pack = "parakeet",
                                                  UnifiedConfig config = offlineConfig(),
                                                  UnifiedEncoderPrecision precision = UnifiedEncoderPrecision::int8) {
  auto manager = std::make_unique<UnifiedAsrManager>(cpu(), std::move(config), precision);
  manager->loadModels(unifiedPack(pack));
  return manager;
}

std::unique_ptr<StreamingUnifiedAsrManager> streamingManager(
    UnifiedConfig config, const std::string& pack = "parakeet",
    UnifiedEncoderPrecision precision = UnifiedEncoderPrecision::int8) {
  auto manager = std::make_unique<StreamingUnifiedAsrManager>(cpu(), std::move(config), precision);
  manager->loadModels(unifiedPack(pack));
  return manager;
}

// Parses each pack's vocab.json once per test process and hands out a reference. The references
// stay valid when a second pack is added later, because std::map never moves its nodes.
const streaming::Tokenizer& tokenizerOf(const std::string& pack) {
  static std::map<std::string, streaming::Tokenizer> tokenizers;
  auto found = tokenizers.find(pack);
  if (found == tokenizers.end()) found = tokenizers.emplace(pack, unifiedPack(pack) / "vocab.json").first;
  return found->second;
}

// Brings the recogniser's window tokens into the form of expectedEmissions, so the two lists can
// be compared for exact equality. The timestamp goes in as the frame, so it has to count frames
// from the start of the recording, not from the start of a window.
std::vector<Emission> emissionsOf(const std::vector<WindowToken>& tokens) {
  std::vector<Emission> out;
  for (const auto& t : tokens) out.push_back({t.token, t.timestamp, t.confidence});
  return out;
}

// The audio in buffers of varying sizes, processed after each one.
std::string stream(StreamingUnifiedAsrManager& manager, const std::vector<float>& samples, std::uint32_t seed = 1) {
  // The fixed seed makes the buffer sizes repeat from run to run. At 16 kHz they range from 25 ms
  // to 750 ms, so buffer edges fall at arbitrary places inside the 80 ms frames.
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> size(400, 12000);
  for (std::size_t at = 0; at < samples.size();) {
    // The last buffer is cut to what remains, so the slice below never runs past the end.
    const std::size_t n = std::min(size(random), samples.size() - at);
    manager.appendAudio(AudioPCMBuffer::fromChannels(16000, {{samples.begin() + at, samples.begin() + at + n}}));
    manager.processBufferedAudio();
    at += n;
  }
  // The text comes from finish, since the end of the audio may still be waiting for samples that
  // will not arrive.
  return manager.finish();
}

void expectTimings(const std::vector<TokenTiming>& actual, const std::vector<TokenTiming>& expected) {
  // Guards the indexing below. A failed ASSERT leaves only this helper, so the calling test
  // carries on after a size mismatch.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].token, expected[i].token) << i;
    EXPECT_EQ(actual[i].tokenId, expected[i].tokenId) << i;
    // Times are products and sums of doubles and get a small tolerance, while tokens and ids must
    // match exactly.
    EXPECT_NEAR(actual[i].startTime, expected[i].startTime, 1e-9) << i;
    EXPECT_NEAR(actual[i].endTime, expected[i].endTime, 1e-9) << i;
    EXPECT_FLOAT_EQ(actual[i].confidence, expected[i].confidence) << i;
  }
}

class UnifiedScriptedTranscription : public LogCapture {};

TEST_F(UnifiedScriptedTranscription, AScriptReadsAsItsWords) {
  // hello world this is a test, one tone a word with a quiet frame between.
  const std::vector<ToneRow> rows{{3, 13}, {5, 14}, {7, 15}, {9, 16}, {11, 17}, {13, 18}};
  const auto samples = unifiedTones(20, rows);
  const auto offline = offlineManager();
  EXPECT_EQ(offline->transcribe(samples), "hello world this is a test");
  const auto streaming = streamingManager(streamingConfig(V::parakeetUnified2080ms));
  EXPECT_EQ(stream(*streaming, samples), "hello world this is a test");
  // A tone held over three frames is one word.
  EXPECT_EQ(offline->transcribe(unifiedTones(20, {{3, 14}, {4, 14}, {5, 14}, {8, 13}})), "world hello");
}

TEST_F(UnifiedScriptedTranscription, OfflineScriptsGiveExactlyTheirTokensAcrossSeams) {
  const auto manager = offlineManager();
  const auto& tokenizer = tokenizerOf("parakeet");
  // The lengths lie on both sides of the 15 s window, which is 187.5 frames: 13, 150 and 187
  // frames (1.04, 12 and 14.96 s) fit in one, while 313, 800 and 3750 (25.04 s, 64 s and 5
  // minutes) need several.
  const struct {
    std::int64_t frames;  // 12.5 frames a second
    double density;
  } cases[] = {{13, 0.5}, {150, 0.3}, {187, 0.4}, {313, 0.3}, {800, 0.25}, {3750, 0.2}};
  for (std::uint32_t seed = 0; seed < std::size(cases); ++seed) {
    const auto& c = cases[seed];
    SCOPED_TRACE(::testing::Message() << c.frames << " frames");
    // One frame less than the audio keeps the last frame silent. For 13 frames the tones can fall
    // on frames 2 to 11, so the last token ends by 0.96 s of 1.04 s.
    const auto rows = randomUnifiedScript(c.frames - 1, c.density, seed);
    const auto samples = unifiedTones(c.frames, rows);
    const auto expected = expectedEmissions(rows);
    // The raw tokens are compared before text and timings, so a bad merge is reported as the first
    // differing emission with its neighbours. ASSERT ends the test there, as the later checks
    // would only repeat the failure.
    ASSERT_TRUE(sameEmissions(emissionsOf(manager->decodeAllWindows(samples, tokenizer)), expected));

    const double duration = static_cast<double>(samples.size()) / 16000.0;
    const ASRResult result = manager->transcribeWithResult(samples);
    EXPECT_EQ(result.text, tokenizer.decode(tokenIds(expected)));
    EXPECT_FLOAT_EQ(result.confidence, expectedConfidence(expected));
    EXPECT_DOUBLE_EQ(result.duration, duration);
    ASSERT_TRUE(result.tokenTimings);
    // The duration is passed on because an offline result may not have a token end after the audio
    // does.
    expectTimings(*result.tokenTimings, expectedTimings(expected, tokenizer, duration));
    const auto timed = manager->transcribeWithTimings(samples);
    EXPECT_EQ(timed.text, result.text);
    expectTimings(timed.tokenTimings, *result.tokenTimings);
  }
}

TEST_F(UnifiedScriptedTranscription, TokensOnEverySeamFrameAreKeptOnce) {
  // Tones on every other frame through both overlaps of a 40 s recording.
  std::vector<ToneRow> rows;
  int symbol = firstUnifiedSymbol;
  for (std::int64_t frame = 150; frame < 360; frame += 2) {
    rows.push_back({frame, symbol});
    // Cycles through symbols 13 to 24, so neighbouring tones always differ. A repeated symbol
    // could be silenced by the greedy rule and would look like a token lost at the seam.
    symbol = symbol == 24 ? firstUnifiedSymbol : symbol + 1;
  }
  const auto samples = unifiedTones(500, rows);
  const auto manager = offlineManager();
  EXPECT_TRUE(sameEmissions(emissionsOf(manager->decodeAllWindows(samples, tokenizerOf("parakeet"))), expectedEmissions(rows)));
}

TEST_F(UnifiedScriptedTranscription, BothEncoderPrecisionsReadTheSame) {
  // At 400 frames, or 32 s, the offline run also crosses window seams, and a tone may fall on the
  // very last frame.
  const auto rows = randomUnifiedScript(400, 0.3, 11);
  const auto samples = unifiedTones(400, rows);
  // Worked out from the script alone, so each precision is held to the same text instead of to the
  // other's output.
  const auto expected = tokenizerOf("parakeet").decode(tokenIds(expectedEmissions(rows)));
  for (const auto precision : allUnifiedEncoderPrecisions) {
    EXPECT_EQ(offlineManager("parakeet", offlineConfig(), precision)->transcribe(samples), expected)
        << rawValue(precision);
    auto streaming = streamingManager(streamingConfig(V::parakeetUnified1120ms), "parakeet", precision);
    EXPECT_EQ(stream(*streaming, samples), expected) << rawValue(precision);
  }
}

TEST_F(UnifiedScriptedTranscription, FilesAndBuffersReadAsTheirSamples) {
  const auto rows = randomUnifiedScript(300, 0.3, 5);
  const auto samples = unifiedTones(300, rows);
  const auto expected = tokenizerOf("parakeet").decode(tokenIds(expectedEmissions(rows)));
  auto folder = platform::PrivateTempFolder::create("unified-file-");
  const auto path = folder.path() / "script.wav";
  // 32-bit float at the recognisers' own rate and one channel stores the samples without rounding,
  // so the file has to read exactly like the array.
  writeWav(path, {.sampleRate = 16000, .channels = 1, .bits = 32, .isFloat = true},
           static_cast<std::int64_t>(samples.size()), [&](int, std::int64_t i) { return samples[i]; });
  const auto manager = offlineManager();
  EXPECT_EQ(manager->transcribe(AudioConverter().resampleAudioFile(path)), expected);
  EXPECT_EQ(manager->transcribe(AudioPCMBuffer::fromChannels(16000, {samples})), expected);
  // As a streaming recogniser: buffered, then read at the end.
  manager->appendAudio(AudioPCMBuffer::fromChannels(16000, {{samples.begin(), samples.begin() + 100000}}));
  manager->appendAudio(AudioPCMBuffer::fromChannels(16000, {{samples.begin() + 100000, samples.end()}}));
  manager->processBufferedAudio();
  // Processing alone gives no text in the offline manager; the whole recording is read by finish,
  // which also empties the buffer.
  EXPECT_EQ(manager->currentTranscript(), "");
  EXPECT_EQ(manager->finish(), expected);
  EXPECT_EQ(manager->getPartialTranscript(), expected);
  EXPECT_EQ(manager->bufferedSampleCount(), 0);
}

TEST_F(UnifiedScriptedTranscription, EveryStreamingVariantGivesExactlyItsTokensAndTimes) {
  const auto& tokenizer = tokenizerOf("parakeet");
  const struct {
    std::int64_t frames;
    double density;
  } lengths[] = {{13, 0.5}, {250, 0.3}, {900, 0.25}};
  std::uint32_t seed = 20;
  for (const auto variant : streamingVariants) {
    for (const auto& length : lengths) {
      SCOPED_TRACE(::testing::Message() << V(variant).rawValue() << ", " << length.frames << " frames");
      // The seed goes up before each use, so the twelve runs take seeds 21 to 32 and each has its
      // own script. The same seed also picks the buffer sizes.
      const auto rows = randomUnifiedScript(length.frames - 1, length.density, ++seed);
      const auto samples = unifiedTones(length.frames, rows);
      const auto expected = expectedEmissions(rows);
      const auto manager = streamingManager(streamingConfig(variant));
      std::vector<std::string> partials;
      manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
      EXPECT_EQ(stream(*manager, samples, seed), tokenizer.decode(tokenIds(expected)));
      EXPECT_EQ(manager->accumulatedTokenIds(), tokenIds(expected));
      // No duration is given here, so the last token keeps its full 80 ms.
      expectTimings(manager->drainTokenTimings(), expectedTimings(expected, tokenizer));
      // A short script can come out without a tone: 13 frames leave ten places at density 0.5. No
      // partial is demanded then.
      if (!expected.empty()) {
        ASSERT_FALSE(partials.empty());
        EXPECT_EQ(partials.back(), manager->currentTranscript());
      }
    }
  }
}

TEST_F(UnifiedScriptedTranscription, StreamingAfterResetStartsAgainAtTimeZero) {
  const auto first = randomUnifiedScript(120, 0.3, 3);
  const auto second = randomUnifiedScript(90, 0.3, 4);
  const auto manager = streamingManager(streamingConfig(V::parakeetUnified640ms));
  stream(*manager, unifiedTones(120, first));
  // The first script's timings are deliberately not drained. If reset kept them, the count below
  // would be wrong, and if it kept the clock, the second script's times would be 9.6 s late.
  manager->reset();
  EXPECT_EQ(manager->currentTranscript(), "");
  stream(*manager, unifiedTones(90, second));
  expectTimings(manager->drainTokenTimings(), expectedTimings(expectedEmissions(second), tokenizerOf("parakeet")));
}

TEST_F(UnifiedScriptedTranscription, NemotronFollowsItsPrompt) {
  // hello world this is, read in each prompt's language.
  const std::vector<ToneRow> rows{{3, 13}, {5, 14}, {7, 15}, {9, 16}};
  const auto samples = unifiedTones(30, rows);
  // Automatic detection and Italian both read the English table in this pack, so only German and
  // French change the words.
  const struct {
    NemotronUnifiedLanguage language;
    const char* text;
  } cases[] = {{NemotronUnifiedLanguage::de, "hallo welt das ist"},
               {NemotronUnifiedLanguage::fr, "bonjour monde c est"},
               {NemotronUnifiedLanguage::en, "hello world this is"},
               {NemotronUnifiedLanguage::autoDetect, "hello world this is"},
               {NemotronUnifiedLanguage::it, "hello world this is"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language.rawValue()));
    EXPECT_EQ(offlineManager("nemotron", nemotronConfig(c.language))->transcribe(samples), c.text);
    // Streams with a chunk of 7 and a right context of 1, where the offline run above uses 13 for
    // both.
    auto streaming = streamingManager(nemotronConfig(c.language, 7, 1), "nemotron");
    EXPECT_EQ(stream(*streaming, samples), c.text);
  }
  // Exact tokens, times and confidence in German, across a seam.
  const auto script = randomUnifiedScript(400, 0.3, 8);
  // Table 1 moves each symbol twelve rows on: symbol 13 reads row 13 instead of row 1.
  const auto expected = expectedEmissions(script, "nemotron", 1);
  const auto result = offlineManager("nemotron", nemotronConfig(NemotronUnifiedLanguage::de))
                          ->transcribeWithResult(unifiedTones(400, script));
  EXPECT_EQ(result.text, tokenizerOf("nemotron").decode(tokenIds(expected)));
  EXPECT_FLOAT_EQ(result.confidence, expectedConfidence(expected));
  ASSERT_TRUE(result.tokenTimings);
  expectTimings(*result.tokenTimings, expectedTimings(expected, tokenizerOf("nemotron"), 400 * 0.08));
}

TEST_F(UnifiedScriptedTranscription, EmptyAudioGivesNoText) {
  const auto offline = offlineManager();
  const ASRResult result = offline->transcribeWithResult(std::vector<float>{});
  EXPECT_EQ(result.text, "");
  // With no tokens there is no mean to take, so the confidence is the floor of 0.1.
  EXPECT_FLOAT_EQ(result.confidence, 0.1f);
  EXPECT_DOUBLE_EQ(result.duration, 0.0);
  ASSERT_TRUE(result.tokenTimings);
  EXPECT_TRUE(result.tokenTimings->empty());
  // Silence gives no tokens either, and the floor confidence.
  EXPECT_FLOAT_EQ(offline->transcribeWithResult(std::vector<float>(100000, 0.0f)).confidence, 0.1f);
  const auto streaming = streamingManager(streamingConfig(V::parakeetUnified320ms));
  EXPECT_EQ(streaming->finish(), "");
  // Finishing without audio must not run a chunk on padding alone.
  EXPECT_EQ(streaming->processedChunks(), 0);
}

TEST_F(UnifiedScriptedTranscription, TenStreamedMinutesKeepOneWindowAndOneChunk) {
  const UnifiedConfig config = streamingConfig(V::parakeetUnified2080ms);
  const std::int64_t frames = 7500;  // 10 minutes
  const auto rows = randomUnifiedScript(frames - 1, 0.15, 99);
  const auto samples = unifiedTones(frames, rows);
  const auto manager = streamingManager(config);
  std::int64_t largest = 0;
  // One-second buffers: 7500 frames are 9,600,000 samples, so 600 rounds.
  for (std::size_t at = 0; at < samples.size(); at += 16000) {
    const std::size_t n = std::min<std::size_t>(16000, samples.size() - at);
    manager->appendAudio(AudioPCMBuffer::fromChannels(16000, {{samples.begin() + at, samples.begin() + at + n}}));
    manager->processBufferedAudio();
    // Measured after processing, so it is what the manager keeps between calls, not the peak while
    // a buffer is being added.
    largest = std::max(largest, manager->bufferedSampleCount());
  }
  // The bound depends on the configuration alone, so memory does not grow with the length of the
  // recording.
  EXPECT_LE(largest, config.streamingWindowSamples() + config.chunkSamples());
  // Shows that old samples really were dropped: the kept audio now starts in the last 600,000 of
  // the 9,600,000 samples. The text check that follows shows that dropping them lost no token.
  EXPECT_GT(manager->samplesGlobalStart(), 9'000'000);
  EXPECT_EQ(manager->finish(), tokenizerOf("parakeet").decode(tokenIds(expectedEmissions(rows))));
}

}  // namespace

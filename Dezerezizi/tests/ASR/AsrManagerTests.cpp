#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "Dezerezizi/tests/AsrTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ASR/AsrManager.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "Dezerezizi/Foundation/MLArrayCache.h"

using namespace dezerezizi;
using dezerezizi::testing::brokenPack;
using dezerezizi::testing::scriptedPack;
using dezerezizi::testing::toneScript;
using dezerezizi::testing::ToneRow;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using Policy = AsrManager::InferenceLengthPolicy;

namespace {

AsrModels v3Models() { return AsrModels::loadFromFolder(scriptedPack("v3"), AsrModelVersion::v3); }

class AsrManagerTest : public dezerezizi::testing::LogCapture {
 protected:
  std::size_t logged(const std::string& prefix) const {
    const auto messages = loggedMessages();
    return static_cast<std::size_t>(
        std::count_if(messages.begin(), messages.end(), [&](const std::string& m) { return m.starts_with(prefix); }));
  }
  static ASRError::Kind kindOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const ASRError& error) {
      return error.kind();
    }
    ADD_FAILURE() << "no ASRError";
    return ASRError::Kind::modelLoadFailed;
  }
};

TEST_F(AsrManagerTest, LifecycleAndAvailability) {
  AsrManager manager;
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_EQ(manager.decoderLayerCount(), 2);
  EXPECT_TRUE(manager.encoderLadderSeconds().empty());
  EXPECT_TRUE(manager.usesMelChunkContext());
  auto state = TdtDecoderState::make(2);
  for (std::size_t n : {0u, 4799u, 48000u, 300000u})
    EXPECT_EQ(kindOf([&] { manager.transcribe(std::vector<float>(n, 0.1f), state); }),
              ASRError::Kind::notInitialized);

  AsrModels models = v3Models();
  const Vocabulary vocabulary = models.vocabulary;
  manager.initialize(models);
  EXPECT_TRUE(manager.isAvailable());
  EXPECT_FALSE(manager.usesMelChunkContext());
  EXPECT_EQ(logged("Loading AsrManager with provided models"), 1u);
  EXPECT_EQ(logged("AsrManager loaded successfully with provided models"), 1u);
  EXPECT_EQ(manager.convertTokenIdsToText({100, 101, 102, 0, 99999}), "hello world");
  EXPECT_EQ(manager.convertTokenIdsToText({}), "");

  manager.cleanup();
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_EQ(logged("AsrManager resources cleaned up"), 1u);
  EXPECT_EQ(manager.convertTokenIdsToText({100}), "hello");  // the vocabulary stays

  // A v3 set without its encoder is not usable; the fused set needs none.
  models.encoder.reset();
  EXPECT_FALSE(AsrManager(ASRConfig::defaultConfig(), models).isAvailable());
  AsrModels fused = AsrModels::loadFromFolder(scriptedPack("tdtCtc110m"), AsrModelVersion::tdtCtc110m);
  AsrManager fusedManager(ASRConfig::defaultConfig(), fused);
  EXPECT_TRUE(fusedManager.isAvailable());
  EXPECT_EQ(fusedManager.decoderLayerCount(), 1);
  EXPECT_TRUE(fusedManager.usesMelChunkContext());

  const ASRConfig forced(16000, TdtConfig{}, 1024, 4, true, 480000, true, false, true, 0.5, true,
                         AudioConverter::ResamplerQuality::balanced);
  EXPECT_TRUE(AsrManager(forced, v3Models()).usesMelChunkContext());
}

TEST_F(AsrManagerTest, PreprocessorInputAndThePooledWindow) {
  AsrManager manager;
  const std::vector<float> samples{0.5f, -0.25f, 1};
  const auto input = manager.preparePreprocessorInput(samples, std::nullopt);
  EXPECT_EQ(input.multiArray("audio_signal")->shape(), (platform::ml::Shape{1, 3}));
  EXPECT_EQ(input.multiArray("audio_signal")->value(1), -0.25);
  EXPECT_EQ(input.multiArray("audio_length")->dataType(), MultiArrayDataType::int32);
  EXPECT_EQ(input.multiArray("audio_length")->value(0), 3);
  EXPECT_EQ(manager.preparePreprocessorInput(samples, 2).multiArray("audio_length")->value(0), 2);
  // The window array goes back to the pool after a pass, also a failed one.
  const MLArrayCache::CacheKey key{{1, 240000}, MultiArrayDataType::float32};
  AsrManager broken(ASRConfig::defaultConfig(),
                    AsrModels::loadFromFolder(brokenPack("encoder-no-length"), AsrModelVersion::v3));
  auto state = TdtDecoderState::make(2);
  const std::size_t before = MLArrayCache::shared().idleCount(key);
  EXPECT_THROW(broken.transcribe(toneScript(10, {{2, 1}}), state), ASRError);
  EXPECT_EQ(MLArrayCache::shared().idleCount(key), before);
}

TEST_F(AsrManagerTest, LengthPoliciesSetLengthsAndRealFrames) {
  // A token in every frame (two alternating filler symbols); the decode
  // stops at the frames that hold real audio.
  std::vector<ToneRow> rows;
  for (std::int64_t f = 0; f < 100; ++f) rows.push_back({f, f % 2 ? 17 : 18});
  auto audio = toneScript(100, rows);
  audio.resize(240000, 0.0f);
  AsrManager manager(ASRConfig::defaultConfig(), v3Models());
  // Without the end-of-input pass, which would look past the real frames.
  AsrManager::WindowDecodeOptions options;
  options.lastChunkOverride = false;
  struct Case {
    std::int64_t raw;
    std::int64_t actualLength;
    std::size_t tokens;
    std::int64_t encoderLength;
  };
  const Case cases[] = {
      // F = 79: tokens at frames 0 to 77, since the one at frame 78 would
      // last past the real frames.
      {0, 100000, 78, 79},
      // Every sample counts for the preprocessor, yet F stays 79.
      {2, 100000, 78, 188},
      // The cut is 96000 (F = 75); 32000 at the least (F = 25).
      {4, 100000, 74, 76},
      {4, 33000, 24, 26},
      // Under 32000 real samples the cut lies past them: nothing to
      // silence, and the cut is still the length.
      {4, 20000, 24, 26},
      {6, 1280, 24, 188},
      // Every mel frame counts for the encoder.
      {1, 100000, 78, 188},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Policy{c.raw}.description() + " " + std::to_string(c.actualLength));
    auto state = TdtDecoderState::make(2);
    const auto result =
        manager.encodeAndDecodeWindow(audio, c.actualLength, std::nullopt, Policy{c.raw}, state, options);
    EXPECT_EQ(result.hypothesis.ySequence.size(), c.tokens);
    EXPECT_EQ(result.hypothesis.timestamps.back(), static_cast<std::int64_t>(c.tokens) - 1);
    EXPECT_EQ(result.encoderLength, c.encoderLength);
  }
  // The caller's buffer is not changed by the trimmed tail.
  auto state = TdtDecoderState::make(2);
  const auto copy = audio;
  manager.encodeAndDecodeWindow(audio, 100000, std::nullopt, Policy{4}, state, options);
  EXPECT_EQ(audio, copy);
  // A given frame count wins over the length.
  state = TdtDecoderState::make(2);
  EXPECT_EQ(manager.encodeAndDecodeWindow(audio, 100000, 10, Policy{}, state, options).hypothesis.ySequence.size(), 9u);
}

// Token ids are 64-bit keys: an id past 32 bits has its own text and is
// never read as the id it would wrap to.
TEST_F(AsrManagerTest, TokenIdsPast32Bits) {
  AsrModels models = v3Models();
  const std::int64_t wide = (std::int64_t{1} << 32) + 100;
  const std::int64_t negative = std::numeric_limits<std::int64_t>::min();
  models.vocabulary[wide] = "\u2581wide";
  models.vocabulary[negative] = "\u2581low";
  AsrManager manager(ASRConfig::defaultConfig(), models);
  EXPECT_EQ(manager.convertTokenIdsToText({wide, 101, 102}), "wide world");
  EXPECT_EQ(manager.convertTokenIdsToText({negative}), "low");
  EXPECT_EQ(manager.vocabularyText(wide), "\u2581wide");
  // 2^32 + 102 would wrap to 102, whose text this set has; it has none itself.
  EXPECT_EQ(manager.convertTokenIdsToText({wide + 2}), "");
  EXPECT_EQ(manager.vocabularyText(wide + 2), "");
}

TEST_F(AsrManagerTest, BadSamplesAndTheProgressStream) {
  AsrManager manager(ASRConfig::defaultConfig(), v3Models());
  // A sample that is not finite is heard as silence: the transcript is the
  // one of the same audio with that sample at 0, on one window and on the
  // chunked road, inside a tone and in a quiet frame.
  struct Case {
    std::int64_t frames;
    std::vector<ToneRow> rows;
    std::size_t at;
  };
  const Case cases[] = {{20, {{3, 1}, {8, 2}}, 5000},
                        {20, {{3, 1}, {8, 2}}, 7000},
                        {200, {{3, 1}, {8, 2}, {150, 3}, {151, 16}}, 192500}};
  for (const Case& c : cases) {
    const auto clean = toneScript(c.frames, c.rows);
    auto zeroed = clean;
    zeroed[c.at] = 0;
    auto state = TdtDecoderState::make(2);
    const ASRResult expected = manager.transcribe(zeroed, state);
    ASSERT_FALSE(expected.text.empty());
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
      SCOPED_TRACE(std::to_string(c.frames) + " frames, sample " + std::to_string(c.at) + " " + std::to_string(bad));
      auto audio = clean;
      audio[c.at] = bad;
      state = TdtDecoderState::make(2);
      const ASRResult result = manager.transcribe(audio, state);
      EXPECT_EQ(result.text, expected.text);
      EXPECT_EQ(result.confidence, expected.confidence);
      EXPECT_EQ(result.tokenTimings, expected.tokenTimings);
    }
  }
  // Exactly one window never touches the progress stream; one sample more
  // is the chunked road, which reports how far its windows reach and ends
  // the stream with 1.0, or with its error.
  const auto stream = manager.transcriptionProgressStream();
  EXPECT_EQ(stream->tryReceive(), 0.0);
  auto window = toneScript(187, {{3, 1}});
  window.resize(240000);
  auto state = TdtDecoderState::make(2);
  manager.transcribe(window, state);
  EXPECT_FALSE(stream->tryReceive());
  window.push_back(0);
  manager.transcribe(window, state);
  EXPECT_EQ(stream->tryReceive(), 239360.0 / 240001.0);
  EXPECT_EQ(stream->tryReceive(), 1.0);
  EXPECT_FALSE(stream->tryReceive());
  // A new stream opens for the next reader; a stopped chunked transcription
  // ends it with the cancellation.
  const auto next = manager.transcriptionProgressStream();
  EXPECT_EQ(next->tryReceive(), 0.0);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(manager.transcribe(window, state, std::nullopt, stop.get_token()), platform::Cancelled);
  EXPECT_THROW(next->tryReceive(), platform::Cancelled);
  EXPECT_EQ(manager.transcriptionProgressStream()->tryReceive(), 0.0);
}

TEST_F(AsrManagerTest, PolicyDescriptions) {
  const std::pair<std::int64_t, std::string> cases[] = {{0, "actual"},
                                                        {1, "encoderFull"},
                                                        {2, "preprocessorFull"},
                                                        {4, "trimmedTail"},
                                                        {5, "encoderFull+trimmedTail"},
                                                        {6, "preprocessorFull+trimmedTail"},
                                                        {7, "encoderFull+preprocessorFull+trimmedTail"},
                                                        {8, "actual"}};
  for (const auto& [raw, text] : cases) EXPECT_EQ(Policy{raw}.description(), text);
}

TEST_F(AsrManagerTest, LadderPicksTheFirstFunctionThatHoldsTheMel) {
  AsrModels models = v3Models();
  models.encoderLadder =
      AsrModels::loadEncoderLadder(scriptedPack("v3") / "Encoder.mlmodelc", platform::ml::ComputeUnits::cpuOnly,
                                   *models.encoder);
  AsrManager manager(ASRConfig::defaultConfig(), models);
  EXPECT_EQ(manager.encoderLadderSeconds(), (std::vector<double>{5, 10, 15}));
  // 4 s (mel length 401) runs on the 5 s function, 7 s on the 10 s one.
  for (std::int64_t frames : {50, 87}) {
    auto audio = toneScript(frames, {{3, 1}, {frames - 3, 4}});
    auto state = TdtDecoderState::make(2);
    const auto result = manager.transcribe(audio, state);
    EXPECT_EQ(result.text, "hello this");
  }

  // Slicing the mel: a wider mel is cut band by band; an equal one passes.
  MultiArray mel({1, 2, 5}, MultiArrayDataType::float32);
  for (int i = 0; i < 10; ++i) mel.setValue(i, i);
  DictionaryFeatureProvider provider({{"mel", mel}});
  const auto cut = AsrManager::sliceMel(provider, 3);
  EXPECT_EQ(cut.multiArray("mel")->shape(), (platform::ml::Shape{1, 2, 3}));
  EXPECT_EQ(cut.multiArray("mel")->value(3), 5);
  EXPECT_TRUE(AsrManager::sliceMel(provider, 5).multiArray("mel")->isSameArray(mel));
  try {
    AsrManager::sliceMel(provider, 7);
    ADD_FAILURE();
  } catch (const ASRError& error) {
    EXPECT_EQ(error.message(), "Cannot slice mel [1, 2, 5] of type 65568 to 7 frames");
  }
  MultiArray length({1}, MultiArrayDataType::int32);
  DictionaryFeatureProvider withLength({{"mel", mel}, {"mel_length", length}});
  EXPECT_EQ(AsrManager::markMelFullLength(withLength).multiArray("mel_length")->value(0), 5);
  EXPECT_TRUE(AsrManager::markMelFullLength(provider).multiArray("mel")->isSameArray(mel));
}

TEST_F(AsrManagerTest, LanguageHintsByVersion) {
  // The v3 joint swaps a Cyrillic piece for the German hint's Latin one.
  const auto audio = toneScript(12, {{2, 13}, {6, 1}});
  {
    AsrManager manager(ASRConfig::defaultConfig(), v3Models());
    auto state = TdtDecoderState::make(2);
    EXPECT_EQ(manager.transcribe(audio, state).text, "\u0434\u0430 hello");
    state = TdtDecoderState::make(2);
    const auto result = manager.transcribe(audio, state, Language::german);
    EXPECT_EQ(result.text, "go hello");
    EXPECT_NEAR((*result.tokenTimings)[0].confidence, std::exp(-1.0f) / (1 + std::exp(-1.0f) + 2 * std::exp(-3.0f)), 1e-6);
    state = TdtDecoderState::make(2);
    EXPECT_EQ(manager.transcribe(audio, state, Language::russian).text, "\u0434\u0430 hello");
  }
  const std::string v2Line = "Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is v2.";
  AsrManager v2(ASRConfig::defaultConfig(), AsrModels::loadFromFolder(scriptedPack("v2"), AsrModelVersion::v2));
  auto state = TdtDecoderState::make(2);
  v2.transcribe(audio, state);
  EXPECT_EQ(logged(v2Line), 0u);
  state = TdtDecoderState::make(2);
  v2.transcribe(audio, state, Language::russian);
  EXPECT_EQ(logged(v2Line), 1u);
  AsrManager ja(ASRConfig::defaultConfig(), AsrModels::loadFromFolder(scriptedPack("tdtJa"), AsrModelVersion::tdtJa));
  state = TdtDecoderState::make(2);
  ja.transcribe(audio, state, Language::french);
  EXPECT_EQ(logged("Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic only; "
                   "Japanese output is always kept."),
            1u);
}

TEST_F(AsrManagerTest, BrokenPacksGiveTypedErrors) {
  struct Case {
    const char* pack;
    std::string message;
    std::optional<Language> language;
  };
  const Case cases[] = {
      {"encoder-no-length", "Invalid encoder output length", {}},
      {"encoder-no-output", "Invalid encoder output", {}},
      {"encoder-extra-input",
       "Missing required encoder input: speaker. Available inputs: mel, mel_length, fallback inputs: audio_length, "
       "audio_signal",
       {}},
      {"encoder-wrong-width", "Encoder hidden size mismatch: [1, 512, 188], expected 1024", {}},
      {"decoder-no-projection", "Invalid decoder output", {}},
      {"joint-two-tokens", "Joint decision returned unexpected tensor shapes", {}},
      {"joint-no-duration", "Joint decision output missing duration", {}},
      {"joint-ids-only", "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)",
       Language::english},
      {"joint-float-ids", "Expected Int32 for top_k_ids, got 65568", Language::english},
      {"joint-bin-out-of-range", "Duration bin index out of range: 5", {}},
  };
  const auto audio = toneScript(12, {{2, 1}, {6, 4}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pack);
    AsrManager manager(ASRConfig::defaultConfig(), AsrModels::loadFromFolder(brokenPack(c.pack), AsrModelVersion::v3));
    auto state = TdtDecoderState::make(2);
    try {
      manager.transcribe(audio, state, c.language);
      ADD_FAILURE() << "transcribed";
    } catch (const ASRError& error) {
      EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
      EXPECT_EQ(error.message(), c.message);
    }
  }
}

TEST_F(AsrManagerTest, UnknownTokensAreRemoved) {
  AsrModels models = v3Models();
  models.vocabulary[5] = "<unk>";
  AsrManager manager(ASRConfig::defaultConfig(), models);
  using Lists = AsrManager::TokenLists;
  EXPECT_EQ(manager.removeUnknownTokens({{1, 0, 2, 5}, {1, 2, 3, 4}, {0.1f, 0.2f, 0.3f, 0.4f}, {}}),
            (Lists{{1, 2}, {1, 3}, {0.1f, 0.3f}, {}}));
  EXPECT_EQ(manager.removeUnknownTokens({{0, 5}, {1, 2}, {0.5f, 0.5f}, {1, 1}}), (Lists{{}, {}, {}, {}}));
  EXPECT_EQ(manager.removeUnknownTokens({{0, 5}, {1, 2}, {0.5f, 0.5f}, {1}}), (Lists{{}, {}, {}, {1}}));
  const Lists clean{{1, 2}, {1, 2}, {0.5f, 0.5f}, {}};
  EXPECT_EQ(manager.removeUnknownTokens(clean), clean);
}

TEST_F(AsrManagerTest, TokenTimings) {
  AsrModels models = v3Models();
  AsrManager manager(ASRConfig::defaultConfig(), models);
  ::unsetenv("TDT_EMISSION_DELAY_FRAMES");
  auto timings = manager.createTokenTimings({{100, 101, 102}, {0, 10, 12}, {0.9f, 0.8f, 0.7f}, {}});
  ASSERT_EQ(timings.size(), 3u);
  EXPECT_EQ(timings[0].startTime, 0.0);
  EXPECT_NEAR(timings[0].endTime, 0.72, 1e-9);  // up to the next start
  EXPECT_NEAR(timings[1].startTime, 0.72, 1e-9);
  EXPECT_NEAR(timings[2].endTime, timings[2].startTime + 0.08, 1e-9);
  EXPECT_EQ(timings[0].token, " hello");
  // Durations: 3 frames from 0.72 s; 0 ends at the next start or one frame on.
  timings = manager.createTokenTimings({{100, 101, 99999, 5}, {10, 10, 30, 30}, {1, 1, 1, 1}, {3, 0, 0, 0}});
  EXPECT_NEAR(timings[0].endTime, 0.96, 1e-9);
  EXPECT_NEAR(timings[1].endTime, 2.32, 1e-9);  // the next start
  EXPECT_NEAR(timings[2].endTime, 2.32 + 0.08, 1e-9);  // the next starts with it: one frame on
  EXPECT_EQ(timings[2].token, "token_99999");
  // Out of frame order: sorted, equal frames keep their order.
  timings = manager.createTokenTimings({{1, 2, 3}, {5, 2, 2}, {1, 1, 1}, {}});
  EXPECT_EQ(timings[0].tokenId, 2);
  EXPECT_EQ(timings[1].tokenId, 3);
  EXPECT_EQ(timings[2].tokenId, 1);
  EXPECT_TRUE(manager.createTokenTimings({{1, 2}, {1}, {1, 1}, {}}).empty());

  struct Delay {
    const char* value;
    double start;  // of a token at frame 10
  };
  for (const Delay d : {Delay{"0", 0.8}, Delay{"-2", 0.96}, Delay{"+3", 0.56}, Delay{"abc", 0.72}, Delay{"-", 0.72},
                        Delay{"", 0.72}, Delay{" 2", 0.72}, Delay{"99999999999999999999", 0.72}}) {
    ::setenv("TDT_EMISSION_DELAY_FRAMES", d.value, 1);
    EXPECT_NEAR(manager.createTokenTimings({{1}, {10}, {1}, {}})[0].startTime, d.start, 1e-9) << d.value;
  }
  ::unsetenv("TDT_EMISSION_DELAY_FRAMES");
}

TEST_F(AsrManagerTest, ResultConfidence) {
  AsrManager manager;
  EXPECT_EQ(manager.calculateConfidence(3, true, {0.9f, 0.9f, 0.9f}), 0.1f);
  EXPECT_FLOAT_EQ(manager.calculateConfidence(3, false, {0.9f, 0.9f, 0.3f}), 0.7f);
  EXPECT_EQ(manager.calculateConfidence(2, false, {1.5f, 1.5f}), 1.0f);
  EXPECT_EQ(manager.calculateConfidence(2, false, {0.05f, 0.05f}), 0.1f);
  EXPECT_EQ(logged("Expected token confidences"), 0u);
  EXPECT_EQ(manager.calculateConfidence(3, false, {0.9f}), 0.5f);
  EXPECT_EQ(manager.calculateConfidence(3, false, {}), 0.5f);
  EXPECT_EQ(logged("Expected token confidences but got none - this should not happen"), 2u);
  EXPECT_FALSE(hasNonPunctuationCharacter(""));
  EXPECT_FALSE(hasNonPunctuationCharacter("..?"));
  EXPECT_TRUE(hasNonPunctuationCharacter("a."));
  EXPECT_FALSE(hasNonPunctuationCharacter("\u2019\u3002"));
}

TEST_F(AsrManagerTest, SpeechGateConfidenceAndPadding) {
  EXPECT_FALSE(AsrManager::hasSpeechEnergy(std::vector<float>(31999, 0.5f), 31999));
  EXPECT_TRUE(AsrManager::hasSpeechEnergy(std::vector<float>(32000, 0.003f), 32000));
  EXPECT_FALSE(AsrManager::hasSpeechEnergy(std::vector<float>(32000, 0.0029f), 32000));
  EXPECT_FALSE(AsrManager::hasSpeechEnergy(std::vector<float>(40000, 0.5f), 20000));

  TdtHypothesis h;
  h.ySequence = {1};
  h.tokenConfidences = {0.95f};
  EXPECT_FALSE(AsrManager::isConfidentDecode(h));
  h.ySequence = {1, 2, 3};
  h.tokenConfidences = {0.8f, 0.8f, 0.8f};
  EXPECT_TRUE(AsrManager::isConfidentDecode(h));
  h.tokenConfidences = {0.8f, 0.6f, 0.6f};
  EXPECT_FALSE(AsrManager::isConfidentDecode(h));
  h.tokenConfidences.clear();
  EXPECT_FALSE(AsrManager::isConfidentDecode(h));

  struct Pad {
    std::size_t n;
    bool flag;
    std::int64_t length;
  };
  for (const Pad p : {Pad{16000, true, 16640}, Pad{12800, true, 12800}, Pad{16000, false, 16000},
                      Pad{239999, true, 239999}, Pad{187 * 1280 + 1, true, 187 * 1280 + 1}}) {
    auto [samples, length] = AsrManager::padToEncoderFrame(std::vector<float>(p.n, 1), p.flag);
    EXPECT_EQ(length, p.length) << p.n;
    EXPECT_EQ(static_cast<std::int64_t>(samples.size()), p.length);
  }
}

TEST_F(AsrManagerTest, SeamOverlapAndWordBoundaries) {
  AsrManager manager(ASRConfig::defaultConfig(), v3Models());
  using Ids = std::vector<std::int64_t>;
  auto [kept, removed] = manager.dropSeamOverlap({5, 6, 7}, {6, 7, 8}, 12, Ids{1, 2, 3}, Ids{2, 3, 4}, 10, std::nullopt);
  EXPECT_EQ(kept, Ids{8});
  EXPECT_EQ(removed, 2u);
  EXPECT_EQ(logged("Found exact suffix-prefix overlap of length 2"), 1u);
  std::tie(kept, removed) = manager.dropSeamOverlap({5, 6, 7}, {7, 8}, 12, std::nullopt, std::nullopt, 10, std::nullopt);
  EXPECT_EQ(kept, (Ids{7, 8}));
  EXPECT_EQ(removed, 0u);
  std::tie(kept, removed) =
      manager.dropSeamOverlap({5, 6, 7}, {7, 8}, 12, std::nullopt, std::nullopt, 10, std::set<std::int64_t>{7});
  EXPECT_EQ(kept, Ids{8});
  EXPECT_EQ(removed, 1u);
  std::tie(kept, removed) =
      manager.dropSeamOverlap({1, 2, 4, 5, 6, 9}, {7, 8, 3, 4, 5, 6, 10}, 12, std::nullopt, std::nullopt, 10, std::nullopt);
  EXPECT_EQ(kept, Ids{10});
  EXPECT_EQ(removed, 6u);
  EXPECT_EQ(logged("Found duplicate sequence length=3 at currStart=3 (boundarySearch=20)"), 1u);
  // Frames 11 apart do not match.
  std::tie(kept, removed) = manager.dropSeamOverlap({6, 7}, {6, 7, 8}, 12, Ids{0, 1}, Ids{11, 12, 13}, 10, std::nullopt);
  EXPECT_EQ(removed, 0u);

  EXPECT_EQ(AsrManager::wordBoundaryIndex({"\u2581a", "b", "\u2581c"}, {}, AsrModelVersion::v3), 2u);
  EXPECT_EQ(AsrManager::wordBoundaryIndex({"\u2581a", "b"}, {}, AsrModelVersion::v3), 0u);
  EXPECT_EQ(AsrManager::wordBoundaryIndex({"a", "b", "c", "d"}, {10, 40, 45, 50}, AsrModelVersion::tdtJa), 1u);
  EXPECT_EQ(manager.lastWordBoundaryIndex({100, 102, 101, 102}, {1, 2, 3, 4}), 2u);
}

TEST_F(AsrManagerTest, StreamingWindows) {
  AsrManager manager(ASRConfig::defaultConfig(), v3Models());
  using Ids = std::vector<std::int64_t>;
  {
    // The first window: 1 s padded to 13 whole frames; the state carries on.
    auto audio = toneScript(13, {{2, 1}, {6, 4}});
    audio.resize(16000);
    auto state = TdtDecoderState::make(2);
    state.hiddenState.setValue(0, 7);
    state.lastToken = 50;  // a stream going on
    const auto result = manager.decodeStreamingWindow(audio, state, {}, std::nullopt, 0, false, std::nullopt, 0, 0);
    EXPECT_EQ(result.tokenIds, (Ids{100, 103}));
    EXPECT_EQ(result.frames, (Ids{2, 6}));
    EXPECT_EQ(result.encoderLength, ((16640 + 112) / 160 + 1 + 7) / 8);
    EXPECT_EQ(result.previousTokensToDrop, 0u);
    EXPECT_EQ(state.hiddenState.value(0), 7);  // not reset
    EXPECT_EQ(state.lastToken, 103);
  }
  {
    // Twelve previous tokens whose last word start is index 7, nine of
    // them published: the restart index is 9, so tokens before window frame
    // frame[9] - offset - 5 = 3 are held back; the state starts afresh.
    const Ids previous{100, 102, 102, 102, 102, 102, 102, 103, 102, 102, 102, 102};
    Ids frames;
    for (int i = 0; i < 12; ++i) frames.push_back(90 + 2 * i);
    auto state = TdtDecoderState::make(2);
    state.hiddenState.setValue(0, 7);
    state.lastToken = 50;
    const auto audio = toneScript(20, {{1, 4}, {5, 5}, {8, 6}});
    const auto result = manager.decodeStreamingWindow(audio, state, previous, frames, 100, false, std::nullopt, 9, 0);
    EXPECT_EQ(result.tokenIds, (Ids{104, 105}));
    EXPECT_EQ(result.frames, (Ids{5, 8}));
    EXPECT_EQ(result.previousTokensToDrop, 0u);
    EXPECT_EQ(state.hiddenState.value(0), 0);
  }
  {
    // The new window hears the previous tail word "is" again at its time:
    // that copy is dropped, "a" stays.
    const Ids previous{100, 103, 104};
    const Ids frames{90, 104, 106};
    auto state = TdtDecoderState::make(2);
    const auto audio = toneScript(20, {{6, 5}, {10, 6}});
    const auto result = manager.decodeStreamingWindow(audio, state, previous, frames, 100, false, std::nullopt, 0, 0);
    EXPECT_EQ(result.tokenIds, Ids{105});
    EXPECT_EQ(result.frames, Ids{10});
    EXPECT_EQ(result.previousTokensToDrop, 0u);
  }
  {
    // Previous frames of another count: restart at the largest frame, no
    // seam checks but the overlap removal of the ids.
    const Ids previous{100, 103};
    auto state = TdtDecoderState::make(2);
    const auto audio = toneScript(20, {{2, 4}, {10, 6}});
    const auto result = manager.decodeStreamingWindow(audio, state, previous, Ids{95}, 100, true, std::nullopt, 0, 0);
    EXPECT_EQ(result.tokenIds, (Ids{103, 105}));  // one repeated token is no overlap
  }
}

}  // namespace

/*
 * Drives a streaming speech recognizer with scripted tones whose tokens and start times are known
 * beforehand, so a result can be compared exactly. Audio enters through an append, whole chunks
 * are decoded from the buffer, and a finish pads and decodes what is left. The checks follow the
 * state that lasts between chunks: the sample buffer, the model caches, the last token and the
 * frame clock. Other groups inject failures and cancellation to show that a chunk is committed
 * whole or not at all. The last groups load good and broken model folders and download packs from
 * a local hub.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Nemotron/StreamingNemotronAsrManager.h"
#include "Dezerezizi/StreamingVariants/StreamingModelVariant.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/Nemotron/NemotronTestSupport.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/ml/Errors/ModelError.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using testing::englishPack;
using testing::monoBuffer;
using testing::ToneRow;
using testing::toneScript;

// What a stream decoded: ids with their start times.
struct Decoded {
  // The defaulted equality compares the start times as exact doubles, so two equal runs must
  // compute their times in the same way, not merely land close.
  std::string text;
  std::vector<std::int64_t> ids;
  std::vector<double> starts;
  bool operator==(const Decoded&) const = default;
};

// The ids are read before the finish, so tokens from a padded rest would show up in the text and
// the times but not in the ids. The scripts passed here fill whole chunks, for example 28 frames
// of 1280 samples for two chunks of 17920, which leaves no such rest.
Decoded run(StreamingNemotronAsrManager& manager, const std::vector<float>& samples) {
  manager.appendAudio(monoBuffer(samples));
  manager.processBufferedAudio();
  const std::vector<std::int64_t> ids = manager.accumulatedTokenIds();
  auto [text, timings] = manager.finishWithTimings();
  Decoded d{text, ids, {}};
  for (const TokenTiming& t : timings) d.starts.push_back(t.startTime);
  return d;
}

// Each call loads the pack into a new manager, so no buffer, cache or clock carries over from one
// test or loop pass to the next.
std::unique_ptr<StreamingNemotronAsrManager> loaded(const std::string& pack) {
  auto manager = std::make_unique<StreamingNemotronAsrManager>(platform::ml::ModelConfiguration{});
  manager->loadModelsFrom(englishPack(pack));
  return manager;
}

// Two 1120 ms chunks of 14 encoder frames; symbol 2 gives two tokens in one
// frame, symbol 10 three.
const std::vector<ToneRow> script{{1, 1}, {5, 2}, {9, 4}, {17, 5}, {20, 10}, {25, 8}};
// Row by row the script gives 100, then 101 and 102, 103, 104, then 107, 108 and 109, and last
// 1000: nine tokens from six tones.
const std::vector<std::int64_t> scriptIds{100, 101, 102, 103, 104, 107, 108, 109, 1000};
// A start is the frame number times 0.08 s, counted from the start of the stream and not of the
// chunk: frame 17 gives 1.36 and frame 25 gives 2.00. Tokens of one frame share their start, hence
// 0.40 twice and 1.60 three times.
const std::vector<double> scriptStarts{0.08, 0.40, 0.40, 0.72, 1.36, 1.60, 1.60, 1.60, 2.00};

// The sizes are compared first because the loop indexes both lists. A failed assertion leaves only
// this helper, so the calling test runs on.
void expectStarts(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << i;
}

// The 28 frames are two chunks in the 1120 ms packs and four of seven frames in the 560 ms pack.
// The expected values are the same for all, so neither tokens nor times may depend on where the
// chunks are cut.
TEST(NemotronEnglishStreaming, ToneScriptsGiveTheirTokensAndTimesInEveryChunkSize) {
  // Float16 frames and logits are converted before they are read.
  for (const std::string pack : {"1120ms", "560ms", "bare-1120ms", "float16-1120ms", "float16-bare-1120ms"}) {
    SCOPED_TRACE(pack);
    auto manager = loaded(pack);
    const Decoded d = run(*manager, toneScript(28, script));
    EXPECT_EQ(d.ids, scriptIds);
    expectStarts(d.starts, scriptStarts);
    EXPECT_EQ(d.text, "hello world this is Don\u2019t.");
  }
}

// Frame 17 is the second chunk's frame 3, since the first chunk holds frames 0 to 13. The token
// therefore starts at 17 * 0.08 = 1.36 s and ends one frame later at 1.44 s. The timings are read
// without a finish, and the token text still carries its word-start mark.
TEST(NemotronEnglishStreaming, ATokenAtFrameThreeOfTheSecondChunkSpansItsEightyMilliseconds) {
  auto manager = loaded("1120ms");
  manager->appendAudio(monoBuffer(toneScript(28, {{17, 1}})));
  manager->processBufferedAudio();
  const auto timings = manager->tokenTimings();
  ASSERT_EQ(timings.size(), 1u);
  EXPECT_EQ(timings[0].token, "\u2581hello");
  EXPECT_EQ(timings[0].tokenId, 100);
  EXPECT_NEAR(timings[0].startTime, 1.36, 1e-9);
  EXPECT_NEAR(timings[0].endTime, 1.44, 1e-9);
  EXPECT_EQ(timings[0].confidence, 1.0f);
  EXPECT_EQ(manager->absoluteFrameBase(), 28);
}

// A chunk is 14 frames of 1280 samples, 17920 in all. One sample less decodes nothing and stays
// buffered; the single sample given to processBuffer completes the chunk. It returns an empty text
// because silence yields no token.
TEST(NemotronEnglishStreaming, OnlyAFullChunkDecodes) {
  auto manager = loaded("1120ms");
  EXPECT_EQ(manager->chunkSamples(), 17920);
  manager->appendAudio(monoBuffer(std::vector<float>(17919, 0.0f)));
  manager->processBufferedAudio();
  EXPECT_EQ(manager->processedChunks(), 0);
  EXPECT_EQ(manager->bufferedSampleCount(), 17919);
  EXPECT_EQ(manager->processBuffer(monoBuffer({0.0f})), "");
  EXPECT_EQ(manager->processedChunks(), 1);
  EXPECT_EQ(manager->bufferedSampleCount(), 0);
}

// On this pack the tone frame keeps giving a token instead of a blank, so without a limit the
// inner loop would not leave it. Ten tokens are taken and decoding moves to the next frame. All
// ten carry the start of frame 4, 0.32 s.
TEST(NemotronEnglishStreaming, ANeverBlankFrameStopsAtTenTokens) {
  auto manager = loaded("never-blank-1120ms");
  const Decoded d = run(*manager, toneScript(14, {{4, 1}}));
  EXPECT_EQ(d.ids, std::vector<std::int64_t>(10, 100));
  expectStarts(d.starts, std::vector<double>(10, 0.32));
}

// The 42 frames make three chunks, with tones in the first (frame 2) and the third (frame 31). The
// silent second chunk causes no callback, so two partials come from three chunks, and the second
// repeats the first word because a partial is the whole text so far.
TEST(NemotronEnglishStreaming, PartialsComeOnlyFromEmittingChunksWithTheWholeText) {
  auto manager = loaded("1120ms");
  std::vector<std::string> partials;
  manager->setPartialCallback([&](const std::string& text) {
    partials.push_back(text);
    // Read-outs are allowed from the callback.
    EXPECT_EQ(manager->currentTranscript(), text);
  });
  manager->appendAudio(monoBuffer(toneScript(42, {{2, 1}, {31, 4}})));
  manager->processBufferedAudio();
  EXPECT_EQ(manager->processedChunks(), 3);
  EXPECT_EQ(partials, (std::vector<std::string>{"hello", "hello this"}));
}

// The callback runs while a chunk is being processed, and a reset at that moment would pull the
// state from under it. The manager throws processingFailed instead. The error is caught inside the
// callback, so the chunk still completes and its text remains.
TEST(NemotronEnglishStreaming, AnOperationFromACallbackIsRefused) {
  auto manager = loaded("1120ms");
  bool refused = false;
  manager->setPartialCallback([&](const std::string&) {
    try {
      manager->reset();
    } catch (const ASRError& e) {
      refused = e.kind() == ASRError::Kind::processingFailed;
    }
  });
  manager->appendAudio(monoBuffer(toneScript(14, {{2, 1}})));
  manager->processBufferedAudio();
  EXPECT_TRUE(refused);
  EXPECT_EQ(manager->currentTranscript(), "hello");
}

// The tones sit on the edges of the chunks (frames 0, 13, 14 and 41) as well as inside them, so
// decoder state has to cross a chunk border in the same way on the one-network path and on the
// path with a separate decoder and joint.
TEST(NemotronEnglishStreaming, FusedAndBarePacksAgree) {
  const auto samples = toneScript(42, {{0, 10}, {3, 2}, {13, 1}, {14, 4}, {30, 16}, {41, 7}});
  auto fused = loaded("1120ms");
  auto bare = loaded("bare-1120ms");
  EXPECT_TRUE(fused->hasFusedDecoder());
  EXPECT_FALSE(bare->hasFusedDecoder());
  const Decoded a = run(*fused, samples);
  const Decoded b = run(*bare, samples);
  EXPECT_EQ(a, b);
  // Two empty results would be equal too, so the token count is checked as well.
  EXPECT_EQ(a.ids.size(), 9u);
}

// A reference run counts the predictions; then each pass throws once, at a different prediction,
// and processes again. The results must match the reference in tokens, times and model state,
// which holds only if a chunk's changes are stored after its last prediction.
TEST(NemotronEnglishStreaming, AChunkFailedAtAnyPredictionThenRetriedEqualsAnUninterruptedRun) {
  const auto samples = toneScript(28, script);
  for (const std::string pack : {"1120ms", "bare-1120ms"}) {
    SCOPED_TRACE(pack);
    auto reference = loaded(pack);
    int predictions = 0;
    reference->setHooks({[&](std::string_view, const platform::ml::FeatureProvider&) { ++predictions; }});
    const Decoded want = run(*reference, samples);
    const auto wantState = reference->decoderState();
    // Guards the loop below: with more than ten predictions at least four failure points are
    // tried, 0, 3, 6 and 9.
    ASSERT_GT(predictions, 10);

    for (int failAt = 0; failAt < predictions; failAt += 3) {
      SCOPED_TRACE(failAt);
      auto manager = loaded(pack);
      int seen = 0;
      manager->setHooks({[&](std::string_view, const platform::ml::FeatureProvider&) {
        // The counter goes on after the throw, so the failure fires once and the retry runs
        // through. With failAt 3 the fourth prediction throws, and the retry starts counting at 4.
        if (seen++ == failAt) throw std::runtime_error("fault");
      }});
      manager->appendAudio(monoBuffer(samples));
      EXPECT_THROW(manager->processBufferedAudio(), std::runtime_error);
      // Nothing is appended again: the failed chunk's samples are still buffered. If the failure
      // came in the second chunk, the first one is already committed and is not decoded twice.
      manager->processBufferedAudio();
      const std::vector<std::int64_t> ids = manager->accumulatedTokenIds();
      auto [text, timings] = manager->finishWithTimings();
      Decoded got{text, ids, {}};
      for (const TokenTiming& t : timings) got.starts.push_back(t.startTime);
      EXPECT_EQ(got, want);
      const auto state = manager->decoderState();
      EXPECT_EQ(state.cacheLen->value(0), wantState.cacheLen->value(0));
      EXPECT_EQ(state.cacheChannel->value(0), wantState.cacheChannel->value(0));
      EXPECT_EQ(state.lastToken, wantState.lastToken);
      EXPECT_EQ(state.cState->value(0), wantState.cState->value(0));
      // Two chunks of 14 frames. A failed attempt that had moved the clock would leave a larger
      // base and shift later start times.
      EXPECT_EQ(manager->absoluteFrameBase(), 28);
    }
  }
}

// The finish is called with no processing before it, so it must first work through the two full
// chunks and then pad the half one. The tones at frames 1, 16 and 30 fall one into each part, so a
// part left out would lose a word.
TEST(NemotronEnglishStreaming, FinishDecodesEveryWaitingChunkThenThePaddedRest) {
  auto manager = loaded("1120ms");
  // 2.5 chunks, a token in each part; the half chunk is padded with quiet.
  auto samples = toneScript(35, {{1, 1}, {16, 4}, {30, 5}});
  // This pins the length at 44800 samples, which is 35 frames of 1280 or two and a half chunks.
  samples.resize(17920 * 5 / 2);
  manager->appendAudio(monoBuffer(samples));
  EXPECT_EQ(manager->finish(), "hello this is");
  EXPECT_EQ(manager->processedChunks(), 3);
  EXPECT_EQ(manager->bufferedSampleCount(), 0);
  // A finish empties the running timings for the next stream; those of the finished one stay
  // readable through lastFinishTokenTimings.
  EXPECT_TRUE(manager->tokenTimings().empty());
  EXPECT_EQ(manager->lastFinishTokenTimings().size(), 3u);
  // The model state goes on: the next stream continues the clock.
  manager->appendAudio(monoBuffer(toneScript(14, {{0, 6}})));
  const auto [text, timings] = manager->finishWithTimings();
  EXPECT_EQ(text, "a");
  ASSERT_EQ(timings.size(), 1u);
  // The padded half chunk counts as a full one on the clock. Three chunks of 14 frames put the
  // next stream's frame 0 at frame 42, or 3.36 s.
  EXPECT_NEAR(timings[0].startTime, 42 * 0.08, 1e-9);
}

// The 100 samples have to be padded to a chunk before the encoder can run. When that run fails,
// the padding must not stay in the buffer, or audio appended later would follow a stretch of
// silence that was not in the recording.
TEST(NemotronEnglishStreaming, AFailedFinishLeavesTheBufferUnpadded) {
  auto manager = loaded("1120ms");
  manager->appendAudio(monoBuffer(std::vector<float>(100, 0.0f)));
  manager->setHooks(
      {[](std::string_view, const platform::ml::FeatureProvider&) { throw std::runtime_error("fault"); }});
  EXPECT_THROW(manager->finish(), std::runtime_error);
  EXPECT_EQ(manager->bufferedSampleCount(), 100);
  manager->setHooks({});
  EXPECT_EQ(manager->finish(), "");
  EXPECT_EQ(manager->processedChunks(), 1);
}

// The mel_echo output hands back the mel input, which lets the test see how it was put together.
// Each input has 121 frames: 9 carried over from the chunk before and 112 of the current one. The
// features are computed again here with a separate extractor and must be equal, not just near.
TEST(NemotronEnglishStreaming, TheEncoderSeesTheMelCacheThenTheChunk) {
  auto manager = loaded("1120ms");
  std::vector<std::map<std::string, platform::ml::MultiArray>> seen;
  std::vector<std::int64_t> bases;
  manager->setEncoderOutputHandler(
      [&](const auto& outputs, StreamingNemotronAsrManager::FrameRange range, std::int64_t base) {
        EXPECT_EQ(range, (StreamingNemotronAsrManager::FrameRange{0, 14}));
        seen.push_back(outputs);
        bases.push_back(base);
      });
  const auto samples = toneScript(28, {{3, 1}, {13, 2}});
  manager->appendAudio(monoBuffer(samples));
  manager->processBufferedAudio();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(bases, (std::vector<std::int64_t>{0, 14}));
  for (const auto& outputs : seen) {
    EXPECT_TRUE(outputs.count("encoded"));
    EXPECT_TRUE(outputs.count("mel_echo"));
    // The handler is given the encoder's results but not the cache outputs that the manager keeps
    // for itself.
    EXPECT_FALSE(outputs.count("cache_len_out"));
  }
  NemotronMelExtractor extractor(128);
  // Each chunk is extracted by itself, as in the stream. The result has 113 frames, one more than
  // the chunk part of the input takes.
  const auto first = extractor.extract(std::span<const float>(samples).first(17920));
  const auto second = extractor.extract(std::span<const float>(samples).subspan(17920, 17920));
  ASSERT_EQ(first.shape(), (platform::ml::Shape{1, 128, 113}));
  const auto& echo1 = seen[0].at("mel_echo");
  const auto& echo2 = seen[1].at("mel_echo");
  ASSERT_EQ(echo1.shape(), (platform::ml::Shape{1, 128, 121}));
  for (std::int64_t m : {0, 40, 127}) {
    for (std::int64_t f = 0; f < 9; ++f) {
      // Before the first chunk there is nothing to carry over, so its 9 leading frames are zero.
      EXPECT_EQ(echo1.value(std::vector<std::int64_t>{0, m, f}), 0.0);
      // Frames 104 ... 112 of the first chunk, the extra last one among them.
      EXPECT_EQ(echo2.value(std::vector<std::int64_t>{0, m, f}), first.value(std::vector<std::int64_t>{0, m, 104 + f}));
    }
    for (std::int64_t f = 0; f < 112; ++f) {
      EXPECT_EQ(echo2.value(std::vector<std::int64_t>{0, m, 9 + f}), second.value(std::vector<std::int64_t>{0, m, f}));
    }
  }
}

// The 15 frames are one chunk and a rest of one frame, so a reset has both model state and waiting
// samples to drop. The values after it must be those seen right after the load: a cache length of
// 1 and a last token of 1024.
TEST(NemotronEnglishStreaming, ResetStartsACleanStreamAndCleanupReleasesTheModels) {
  auto manager = loaded("1120ms");
  EXPECT_EQ(manager->displayName(), "Nemotron 0.6B (1120ms)");
  auto state = manager->decoderState();
  EXPECT_EQ(state.cacheLen->value(0), 1);
  EXPECT_EQ(state.lastToken, 1024);
  manager->appendAudio(monoBuffer(toneScript(15, {{2, 1}})));
  manager->processBufferedAudio();
  EXPECT_EQ(manager->decoderState().cacheLen->value(0), 2);
  EXPECT_EQ(manager->decoderState().lastToken, 100);
  manager->reset();
  state = manager->decoderState();
  EXPECT_EQ(state.cacheLen->value(0), 1);
  EXPECT_EQ(state.lastToken, 1024);
  EXPECT_FALSE(state.melCache.has_value());
  EXPECT_EQ(manager->bufferedSampleCount(), 0);
  EXPECT_EQ(manager->processedChunks(), 0);
  EXPECT_EQ(manager->currentTranscript(), "");

  manager->cleanup();
  EXPECT_FALSE(manager->isReady());
  EXPECT_FALSE(manager->hasTokenizer());
  // Cleanup lets go of the networks and the tokenizer but keeps the configuration of the last
  // load.
  EXPECT_EQ(manager->config().chunkMs, 1120);
  try {
    manager->processBufferedAudio();
    ADD_FAILURE();
  } catch (const ASRError& e) {
    EXPECT_EQ(e.kind(), ASRError::Kind::notInitialized);
  }
  EXPECT_THROW(manager->processBuffer(monoBuffer({0.0f})), ASRError);
  // processBuffer refuses before it stores its sample. This differs from appendAudio, which takes
  // samples with no models loaded.
  EXPECT_EQ(manager->bufferedSampleCount(), 0);
  manager->loadModelsFrom(englishPack("1120ms"));
  EXPECT_EQ(run(*manager, toneScript(14, {{2, 1}})).ids, std::vector<std::int64_t>{100});
}

// The display name follows the loaded configuration, not the requested size: 560 ms was asked for,
// yet the default 2240 ms shows until a load. Audio may be appended before the models are there;
// only decoding it is refused.
TEST(NemotronEnglishStreaming, AFreshManagerShowsTheDefaultSetAndDecodesNothing) {
  StreamingNemotronAsrManager manager(std::nullopt, NemotronChunkSize::ms560);
  EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (2240ms)");
  EXPECT_EQ(manager.mlConfiguration().computeUnits, platform::ml::ComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(manager.mlConfiguration().allowLowPrecisionAccumulationOnGPU);
  manager.appendAudio(monoBuffer(std::vector<float>(100, 0.0f)));
  EXPECT_EQ(manager.bufferedSampleCount(), 100);
  for (const auto& call :
       std::vector<std::function<void()>>{[&] { manager.processBufferedAudio(); }, [&] { manager.finish(); }}) {
    try {
      call();
      ADD_FAILURE();
    } catch (const ASRError& e) {
      EXPECT_EQ(e.kind(), ASRError::Kind::notInitialized);
    }
  }
}

// The stop is requested before the call, so both full chunks, 35840 samples, must remain. A
// cancelled finish leaves them as well, which the last finish shows by still decoding the word.
TEST(NemotronEnglishStreaming, CancellationStopsBeforeAChunkAndKeepsItsSamples) {
  auto manager = loaded("1120ms");
  manager->appendAudio(monoBuffer(toneScript(28, {{2, 1}})));
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(manager->processBufferedAudio(stop.get_token()), platform::Cancelled);
  EXPECT_EQ(manager->bufferedSampleCount(), 35840);
  EXPECT_THROW(manager->finish(stop.get_token()), platform::Cancelled);
  EXPECT_EQ(manager->finish(), "hello");
}

// ---- Loading ----

TEST(NemotronEnglishLoading, EachLoadSetsEveryNetworkFromItsFolder) {
  auto manager = loaded("1120ms");
  EXPECT_TRUE(manager->hasFusedDecoder());
  // This pack has no fused decoder, so the one from the earlier load must go; otherwise decoding
  // would mix networks of two folders.
  manager->loadModelsFrom(englishPack("bare-1120ms"));
  EXPECT_FALSE(manager->hasFusedDecoder());
  manager->loadModelsFrom(englishPack("560ms"));
  EXPECT_EQ(manager->config().chunkMelFrames, 56);
  // 56 mel frames with a hop of 160 samples make 8960 samples.
  EXPECT_EQ(manager->chunkSamples(), 8960);
  EXPECT_EQ(manager->displayName(), "Nemotron 0.6B (560ms)");
}

// The load runs the encoder once and refuses it when the whole output is zero. The manager held a
// working encoder before, and that one is not put back: the encoder is unset while the tokenizer
// stays, so processing throws until a load succeeds.
TEST(NemotronEnglishLoading, AnAllZeroEncoderFailsTheProbeAndStaysUnset) {
  auto manager = loaded("1120ms");
  try {
    manager->loadModelsFrom(testing::brokenEnglishPack("all-zero-encoder"));
    ADD_FAILURE();
  } catch (const ASRError& e) {
    EXPECT_EQ(e.kind(), ASRError::Kind::encoderInstantiationFailed);
    EXPECT_EQ(std::string(e.what()),
              "Encoder ANE program failed to instantiate: Nemotron int8 "
              "encoder returned all-zero output on a "
              "load-time probe \u2014 the ANE program did not instantiate (see "
              "CoreML ANEProgramProcessRequestDirect "
              "status=0x12). This is the iPadOS cold-start failure; "
              "re-download or update the encoder model.");
  }
  EXPECT_FALSE(manager->hasEncoder());
  EXPECT_TRUE(manager->hasTokenizer());
  EXPECT_THROW(manager->processBufferedAudio(), ASRError);
}

// One faulty pack with the point where its error must surface: in the load itself, or, when atLoad
// is false, in the first chunk decoded after a load that succeeds.
struct BrokenCase {
  std::string pack;
  bool atLoad;
  std::optional<ASRError::Kind> kind;  // none: another error type
  std::string message;                 // a part of the description
};

TEST(NemotronEnglishLoading, EachBrokenPackGivesItsTypedError) {
  const std::vector<BrokenCase> cases{
      {"encoder-no-encoded", true, ASRError::Kind::processingFailed, "Encoder probe produced no `encoded` output"},
      {"fused-no-logits", false, ASRError::Kind::processingFailed, "Fused decoder_joint failed"},
      {"fused-no-h_out", false, ASRError::Kind::processingFailed, "Fused decoder_joint failed"},
      {"fused-no-c_out", false, ASRError::Kind::processingFailed, "Fused decoder_joint failed"},
      {"decoder-no-decoder_out", false, ASRError::Kind::processingFailed, "Decoder failed"},
      {"decoder-no-h_out", false, ASRError::Kind::processingFailed, "Decoder failed"},
      {"decoder-no-c_out", false, ASRError::Kind::processingFailed, "Decoder failed"},
      {"joint-no-logits", false, ASRError::Kind::processingFailed, "Joint failed"},
      {"fused-short-logits", false, ASRError::Kind::processingFailed, "decoder_joint output \"logits\" has 1000"},
      {"decoder-state-shape", false, ASRError::Kind::processingFailed, "decoder output \"h_out\" has shape [1, 1, 16]"},
      {"metadata-not-object", true, ASRError::Kind::processingFailed, "Invalid metadata.json format"},
      {"metadata-not-json", true, std::nullopt, ""},
      {"metadata-zero-chunk", true, ASRError::Kind::processingFailed, "\"chunk_mel_frames\""},
      {"metadata-pre-encode-cache", true, ASRError::Kind::processingFailed, "\"pre_encode_cache\""},
      {"metadata-blank-idx", true, ASRError::Kind::processingFailed, "\"blank_idx\""},
      {"metadata-zero-layers", true, ASRError::Kind::processingFailed, "\"decoder_layers\""},
      {"missing-encoder-encoder_int8.mlmodelc", true, std::nullopt, ""},
      {"missing-decoder.mlmodelc", true, std::nullopt, ""},
      {"missing-joint.mlmodelc", true, std::nullopt, ""},
      {"missing-tokenizer.json", true, std::nullopt, ""},
      {"tokenizer-truncated", true, std::nullopt, ""},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.pack);
    StreamingNemotronAsrManager manager(platform::ml::ModelConfiguration{});
    // An assertion can only return from a void function, so it leaves just this lambda; the
    // failure recorded after the call then reports that nothing was thrown.
    const auto attempt = [&] {
      manager.loadModelsFrom(testing::brokenEnglishPack(c.pack));
      ASSERT_FALSE(c.atLoad) << "loaded";
      // One chunk with a tone makes the encoder, the decoder and the joint all run, so a wrong
      // output of a decode network is reached.
      manager.appendAudio(monoBuffer(toneScript(14, {{2, 1}})));
      manager.processBufferedAudio();
    };
    try {
      attempt();
      ADD_FAILURE() << "no error";
    } catch (const ASRError& e) {
      ASSERT_TRUE(c.kind.has_value()) << e.what();
      EXPECT_EQ(e.kind(), *c.kind);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    } catch (const std::exception& e) {
      // Cases without a kind must end here, with an error that is not an ASRError. A case that
      // names a kind and arrives here fails.
      EXPECT_FALSE(c.kind.has_value()) << e.what();
    }
    if (!c.atLoad) {
      // The failed chunk stays buffered and stored nothing.
      EXPECT_EQ(manager.bufferedSampleCount(), 17920);
      EXPECT_TRUE(manager.accumulatedTokenIds().empty());
      EXPECT_EQ(manager.absoluteFrameBase(), 0);
      EXPECT_EQ(manager.decoderState().cacheLen->value(0), 1);
    } else {
      EXPECT_FALSE(manager.isReady());
    }
  }
}

class NemotronEnglishDownload : public testing::HubFixture {};

// The pack is published only under the 560 ms repository, so a wrong choice of repository finds
// nothing to load. The tones at frames 2 and 9 fall into the first and second chunk of seven
// frames each.
TEST_F(NemotronEnglishDownload, TheChunkSizeDownloadsItsRepositoryIntoItsFolder) {
  publishPack(Repo::nemotronStreaming560, testing::englishHubPack("560ms"));
  StreamingNemotronAsrManager manager(platform::ml::ModelConfiguration{}, NemotronChunkSize::ms560);
  manager.downloadAndLoad(root_, std::nullopt, recorder());
  const fs::path folder = root_ / "nemotron-streaming" / "560ms";
  EXPECT_TRUE(fs::exists(folder / "encoder" / "encoder_int8.mlmodelc" / "coremldata.bin"));
  EXPECT_TRUE(fs::exists(folder / "decoder_joint.mlmodelc"));
  EXPECT_EQ(manager.config().chunkMs, 560);
  EXPECT_EQ(run(manager, toneScript(14, {{2, 1}, {9, 4}})).ids, (std::vector<std::int64_t>{100, 103}));
}

// A manager built without a size asks for 2240 ms. One such chunk has 28 frames, so the tone at
// frame 26 is decoded in the first chunk. The configuration handed to the download replaces the
// manager's own.
TEST_F(NemotronEnglishDownload, NoChunkSizeSelectsTheLongestChunksAndTheFactoryBuildsTheManager) {
  publishPack(Repo::nemotronStreaming2240, testing::englishHubPack("2240ms"));
  platform::ml::ModelConfiguration configuration;
  configuration.computeUnits = platform::ml::ComputeUnits::cpuOnly;
  StreamingNemotronAsrManager manager;
  manager.downloadAndLoad(root_, configuration, {});
  EXPECT_EQ(manager.mlConfiguration(), configuration);
  EXPECT_TRUE(fs::exists(root_ / "nemotron-streaming" / "2240ms" / "tokenizer.json"));
  EXPECT_EQ(run(manager, toneScript(28, {{26, 1}})).ids, std::vector<std::int64_t>{100});

  const auto created = StreamingModelVariant(StreamingModelVariant::nemotron1120ms).createManager();
  // The cast to a reference throws if the factory made another type, which fails the test without
  // a separate check.
  EXPECT_EQ(dynamic_cast<StreamingNemotronAsrManager&>(*created).requestedChunkSize(), NemotronChunkSize::ms1120);
}

}  // namespace
}  // namespace dezerezizi

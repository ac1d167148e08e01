/*
 * Feeds synthetic tone streams to the manager and checks text, token ids, times and counters
 * against the script that made the tones, or against a second run left undisturbed. A script row
 * pairs a frame with a symbol; frames are 1280 samples and 14 of them, 17920 samples, make one
 * chunk. Audio goes in through processSamples or appendAudio, whole chunks are decoded from the
 * buffer, and a finish pads and decodes the rest before it hands over text and timings.
 * PredictionLog sits in the manager's hooks to count network runs and to throw once at a chosen
 * one. Where a stream depends on an environment switch, the ScopedEnv is made before the manager
 * and outlives it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "Dezerezizi/Nemotron/SharedNemotronMultilingualModels.h"
#include "Dezerezizi/tests/Nemotron/NemotronStreamingScript.h"
#include "platform/foundation/tests/support/ScopedEnv.h"
#include "platform/ml/testing/ModelFolderWriter.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::test::ScopedEnv;
using testing::ExpectedToken;
using testing::expectedTokens;
using testing::samplesPerChunk;
using testing::toneScript;

class NemotronMultilingualStreaming : public testing::NemotronStreamingFixture {};

// Every prediction's network, counted; `fail` names one to throw at once.
struct PredictionLog {
  // Held by both the hook and count, so predictions made on another thread cannot race with the
  // counters. failNetwork and failAt are set by the tests without it, so they have to be written
  // before the hooks are handed to a manager.
  std::mutex mutex;
  // Calls begun, by network name. A call that is made to throw is counted too.
  std::map<std::string, int> calls;
  std::string failNetwork;
  int failAt = -1;  // 0-based call of failNetwork that throws, once

  // The hook keeps a pointer to this log, so the log must be alive, and stay in place, for every
  // prediction the manager makes with it.
  Manager::Hooks hooks() {
    return {[this](std::string_view network) {
      std::lock_guard lock(mutex);
      // The increment comes before the test for a fault and yields the old value, so the first
      // call of a network is number 0 and a retry after a fault gets the next number.
      const int n = calls[std::string(network)]++;
      if (network == failNetwork && n == failAt) {
        failAt = -1;
        throw ASRError::processingFailed("injected fault at " + std::string(network));
      }
    }};
  }
  int count(const std::string& network) {
    std::lock_guard lock(mutex);
    // A network that was never run gets a fresh entry of 0 here, so tests can ask for any name.
    return calls[network];
  }
};

// ---- Whole streams ----

TEST_F(NemotronMultilingualStreaming, ScriptedStreamsGiveTheirTokensTimesAndLanguageOnEverySetAndRoute) {
  // A null pointer leaves the variable unset. The speculative switch turns off only for words such
  // as "0", "No" and "false", while the prefetch switch reacts to being set at all, so the "0" in
  // the third column switches prefetch off just as "1" does.
  const struct {
    std::string set;
    const char* speculative;  // DEZEREZIZI_ENABLE_SMART_SPECULATIVE
    const char* noPrefetch;   // DEZEREZIZI_DISABLE_TRIPLE_STAGE
  } cases[] = {{"b1", nullptr, nullptr},
               {"b2", nullptr, nullptr},
               {"b3", nullptr, nullptr},
               {"b3", "0", nullptr},
               {"b3", nullptr, "1"},
               {"b3", "No", "0"},
               {"bare", nullptr, nullptr},
               {"batched-k4", nullptr, nullptr},
               {"batched-k4", "false", nullptr},
               {"float16", nullptr, nullptr},
               {"float16", "0", nullptr},
               {"all", nullptr, nullptr},
               {"all", "0", "1"},
               {"stateful", nullptr, nullptr},
               {"split", nullptr, nullptr},
               {"packages", nullptr, nullptr}};
  const auto rows = testing::spreadScript(5, 1);
  // 5 * 14 - 4 = 66 frames: four whole chunks and 10 frames of a fifth. The last 4 frames have to
  // come from the padding of the finish, which is why five chunks are expected below.
  const auto samples = toneScript(5 * testing::framesPerChunk - 4, rows);
  const auto expected = expectedTokens(rows, 2);  // "fr" is prompt 2
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set + " speculative=" + (c.speculative ? c.speculative : "unset") +
                 " noPrefetch=" + (c.noPrefetch ? c.noPrefetch : "unset"));
    ScopedEnv speculative("DEZEREZIZI_ENABLE_SMART_SPECULATIVE", c.speculative);
    ScopedEnv prefetch("DEZEREZIZI_DISABLE_TRIPLE_STAGE", c.noPrefetch);
    Manager manager;
    load(manager, c.set);
    manager.setLanguage("fr");
    const auto result = testing::runStream(manager, samples);
    // Language tags are emitted as tokens but get no timing, so they are taken out of the script
    // before the times are compared. The token count on the next line does include them.
    EXPECT_EQ(testing::timedTokens(result.timings), testing::withoutTags(expected));
    EXPECT_EQ(result.tokenCount, static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(result.language, "fr");
    // One frame lasts 1280 samples at 16 kHz, which is 0.08 s, and a token is given exactly the
    // length of its frame.
    for (const auto& t : result.timings) EXPECT_DOUBLE_EQ(t.endTime, t.startTime + 0.08);
    EXPECT_EQ(manager.lastFinishSummary().processedChunks, 5);
  }
}

TEST_F(NemotronMultilingualStreaming, ATwoMinuteStreamFedInOddPiecesMatchesItsScript) {
  const auto rows = testing::spreadScript(108, 3);
  const auto samples = toneScript(108 * testing::framesPerChunk, rows);
  const auto expected = expectedTokens(rows, 101);  // automatic prompt: the first language's tag
  Manager manager;
  load(manager, "b3");
  // Pieces of 12345 samples are no multiple of a frame or a chunk, so chunk borders fall inside
  // pieces. A rest below 17920 plus 12345 stays below two chunks, so a call decodes at most one.
  // In all 108 * 17920 = 1935360 samples go in, about 121 s.
  const auto result = testing::runStream(manager, samples, 12345);
  EXPECT_EQ(testing::timedTokens(result.timings), testing::withoutTags(expected));
  EXPECT_EQ(result.language, "en");
  EXPECT_EQ(manager.lastFinishSummary().processedChunks, 108);
  // Each speculative window ends in exactly one of the two outcomes, so the counters must add up.
  // The check after it makes sure that the blank outcome really occurred in this stream.
  EXPECT_EQ(manager.specWindowsTotal(), manager.specWindowsAllBlank() + manager.specWindowsHitNonBlank());
  EXPECT_GT(manager.specWindowsAllBlank(), 0);
}

TEST_F(NemotronMultilingualStreaming, FinishPadsTheRestAndSpeaksTheDetectedLanguage) {
  Manager manager;
  load(manager, "b1");
  manager.setLanguage("de");
  std::vector<std::string> partials;
  manager.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
  // 26880 samples: one chunk decoded, 8960 kept for the finish.
  const auto samples = toneScript(21, {{1, 24}, {3, 1}, {16, 2}});
  EXPECT_EQ(manager.processSamples(samples), "");
  EXPECT_EQ(manager.processedChunks(), 1);
  // Decoded samples stay in the buffer until it is compacted and only the offset moves past them.
  // What still waits is therefore the difference: 26880 - 17920 = 8960 samples, or 7 frames.
  EXPECT_EQ(manager.bufferedSampleCount() - static_cast<std::size_t>(manager.audioBufferOffset()), 8960u);
  EXPECT_EQ(manager.currentTranscript(), "hello");
  // Set only now, after the first chunk. It shapes the text returned by the finish, not the text
  // sent to the partial callback, which is why the last partial below is still "hello world" in
  // lower case and without a full stop.
  manager.appendTerminalPunctuation = true;
  const auto [text, timings] = manager.finishWithTimings();
  EXPECT_EQ(text, "Hello world.");
  // Four tokens are the tag, one for "hello" and two for "world". The tag has no timing, so only
  // three timings follow. The second chunk counted here is the padded one.
  EXPECT_EQ(manager.lastFinishSummary(), (Manager::FinishSummary{4, "de", 2}));
  ASSERT_EQ(timings.size(), 3u);
  EXPECT_DOUBLE_EQ(timings[1].startTime, 16 * 0.08);
  // Symbol 2 stands for two tokens on one frame, so both carry the time of frame 16. That frame is
  // frame 2 of the second chunk, and its time still counts from the start of the stream.
  EXPECT_DOUBLE_EQ(timings[2].startTime, timings[1].startTime);
  // The finish moves the timings out of the live stream and leaves the buffer empty, so the next
  // audio starts a new text. The finished timings stay readable through lastFinishTokenTimings
  // until a reset.
  EXPECT_TRUE(manager.tokenTimings().empty());
  EXPECT_EQ(manager.bufferedSampleCount(), 0u);
  ASSERT_FALSE(partials.empty());
  EXPECT_EQ(partials.back(), "hello world");
  // Nothing waiting: nothing decoded, the (now empty) stream's text.
  EXPECT_EQ(manager.finish(), "");
  // Still 2: a finish does not set the chunk counter back, and this second finish decoded no
  // further chunk.
  EXPECT_EQ(manager.lastFinishSummary().processedChunks, 2);
  // reset clears the finished stream's timings only.
  manager.reset();
  EXPECT_TRUE(manager.lastFinishTokenTimings().empty());
  // The summary, unlike the timings, outlives the reset.
  EXPECT_EQ(manager.lastFinishSummary().processedChunks, 2);
}

TEST_F(NemotronMultilingualStreaming, FinishDecodesEveryChunkAppendedWithoutProcessing) {
  const auto rows = std::vector<testing::ToneRow>{{1, 24}, {3, 1}, {17, 2}, {33, 10}};
  const auto samples = toneScript(35, rows);  // two chunks and a half
  Manager manager;
  load(manager, "b3");
  // appendAudio only buffers, as the zero on the next line shows. The finish must then work
  // through the two whole chunks first and pad only the last 7 frames. Frame 33 is frame 5 of that
  // third chunk, so its token is lost if the finish stops early.
  manager.appendAudio(testing::monoBuffer(samples));
  EXPECT_EQ(manager.processedChunks(), 0);
  EXPECT_EQ(manager.finish(), "hello world Don\u2019t");
  EXPECT_EQ(manager.lastFinishSummary().processedChunks, 3);
  EXPECT_EQ(testing::timedTokens(manager.lastFinishTokenTimings()), testing::withoutTags(expectedTokens(rows, 101)));
}

TEST_F(NemotronMultilingualStreaming, TheBufferIsCompactedAfterTheSeventeenthChunk) {
  Manager manager;
  load(manager, "b1");
  const std::vector<float> chunk(samplesPerChunk, 0.0f);
  for (int i = 1; i <= 17; ++i) {
    manager.processSamples(chunk);
    SCOPED_TRACE(i);
    if (i <= 16) {
      // After 16 chunks the offset is 16 * 17920 = 286720 and the decoded samples are still held.
      // The 17th chunk brings it to 304640, and only then are they dropped and the offset set back
      // to 0. Code that reads the buffer must therefore go by the offset and not expect the front
      // to be new audio.
      EXPECT_EQ(manager.audioBufferOffset(), i * samplesPerChunk);
    } else {
      EXPECT_EQ(manager.audioBufferOffset(), 0);
      EXPECT_EQ(manager.bufferedSampleCount(), 0u);
    }
  }
  // Fewer than a chunk: nothing decoded.
  manager.processSamples(std::vector<float>(100, 0.0f));
  EXPECT_EQ(manager.processedChunks(), 17);
}

TEST_F(NemotronMultilingualStreaming, TerminalPunctuationFollowsTheLanguage) {
  // Outer white space is trimmed and the first letter raised, beyond ASCII too, before a mark is
  // added. Chinese and Japanese get the ideographic full stop, also for a tag with a script part
  // such as "zh-Hans". A closing "?" or ellipsis is kept and nothing is added. Text that is empty
  // or all white space comes back unchanged, so no lone full stop is ever made from it.
  const struct {
    std::string text;
    std::optional<std::string> language;
    std::string expected;
  } cases[] = {{"hello", std::nullopt, "Hello."},
               {"hello", "zh", "Hello\u3002"},
               {"\u4f60\u597d", "zh-Hans", "\u4f60\u597d\u3002"},
               {"konnichiwa", "ja", "Konnichiwa\u3002"},
               {"why?", "en", "Why?"},
               {"done\u2026", std::nullopt, "Done\u2026"},
               {"\u00e9t\u00e9", "fr", "\u00c9t\u00e9."},
               {"  word \n", std::nullopt, "Word."},
               {"   ", std::nullopt, "   "},
               {"", std::nullopt, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Manager::applyTerminalPunctuation(c.text, c.language), c.expected);
  }
}

TEST_F(NemotronMultilingualStreaming, StreamingNeedsItsModelsAndADecodePath) {
  Manager manager;
  // 100 samples are far less than a chunk, so the check has to come before any buffering or chunk
  // counting, not at the first prediction.
  EXPECT_EQ(testing::asrErrorText([&] { manager.processSamples(std::vector<float>(100)); }),
            "AsrManager not initialized. Call initialize() first.");
  load(manager, "b1");
  manager.cleanup();
  EXPECT_EQ(testing::asrErrorText([&] { manager.processSamples(std::vector<float>(samplesPerChunk)); }),
            "AsrManager not initialized. Call initialize() first.");
  // Audio refused after cleanup is not kept. Otherwise it would turn up at the head of the next
  // stream once models are loaded again.
  EXPECT_EQ(manager.bufferedSampleCount(), 0u);
  EXPECT_EQ(testing::asrErrorText([&] { manager.finish(); }), "AsrManager not initialized. Call initialize() first.");
}

TEST_F(NemotronMultilingualStreaming, ACallbackCannotStartAnotherOperation) {
  Manager manager;
  load(manager, "b1");
  std::string nested;
  // The inner call throws, and asrErrorText catches it inside the callback, so the outer call goes
  // on undisturbed. The callback runs while the outer operation is still changing the stream,
  // which is what a nested call would break into. Frame 2 holds a token so that the callback is
  // sure to run.
  manager.setPartialCallback([&](const std::string&) {
    nested = testing::asrErrorText([&] { manager.processSamples(std::vector<float>(10)); });
  });
  manager.processSamples(toneScript(14, {{2, 1}}));
  EXPECT_EQ(nested,
            "ASR processing failed: StreamingNemotronMultilingualAsrManager operation called from inside a "
            "running one");
}

// ---- Tensor operations ----

MultiArray melOf(std::int64_t frames, float base) {
  MultiArray mel({1, 128, frames}, MultiArrayDataType::float32);
  for (std::int64_t f = 0; f < 128; ++f) {
    // Every mel bin holds the same ramp, so a value tells which frame it came from. Base 1 keeps
    // chunk frames apart from zero padding, and base 1000 keeps cached frames apart from both.
    for (std::int64_t j = 0; j < frames; ++j) mel.data<float>()[f * frames + j] = base + static_cast<float>(j);
  }
  return mel;
}

TEST_F(NemotronMultilingualStreaming, MelInputsAndCachesHoldTheRightFrames) {
  // The input is 9 cached frames followed by 112 chunk frames, 121 in all. The rows are: no cache,
  // so the first 9 stay zero; a short chunk, which ends at 9 + 100 = 109; a long one, of which the
  // last 18 frames are cut; and a short cache, which is laid at the front, so that frames 5 to 8
  // stay zero while the chunk still starts at 9.
  const struct {
    std::int64_t cacheFrames;  // 0: none
    std::int64_t chunkFrames;
    std::int64_t zeroFrom, zeroTo;  // input frames that stay 0, [from, to)
    std::int64_t nextCache;
  } cases[] = {{0, 112, 0, 9, 9}, {0, 100, 109, 121, 9}, {9, 130, 0, 0, 9}, {5, 5, 5, 9, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunkFrames);
    std::optional<MultiArray> cache;
    if (c.cacheFrames > 0) cache = melOf(c.cacheFrames, 1000);
    const MultiArray mel = melOf(c.chunkFrames, 1);
    const MultiArray input = Manager::assembleMelInput(cache, mel, 121, 128, 9);
    ASSERT_EQ(input.shape(), (platform::ml::Shape{1, 128, 121}));
    for (std::int64_t j = 0; j < 121; ++j) {
      // Reads bin 5 rather than bin 0, so an error in the row step of 121 shows up as well.
      const float v = input.data<float>()[5 * 121 + j];
      if (j >= c.zeroFrom && j < c.zeroTo) {
        EXPECT_EQ(v, 0) << j;
      } else if (j < c.cacheFrames) {
        EXPECT_EQ(v, 1000 + j) << j;
      } else if (j >= 9 && j - 9 < c.chunkFrames) {
        EXPECT_EQ(v, 1 + (j - 9)) << j;
      }
    }
    const MultiArray next = Manager::melTail(mel, 128, 9);
    ASSERT_EQ(next.shape()[2], c.nextCache);
    // The next cache comes from the end of the chunk itself, even from frames that did not fit the
    // input: with 130 frames it starts at frame 121, whose value is 122. A chunk of 5 frames gives
    // a cache of 5, without padding.
    EXPECT_EQ(next.data<float>()[0], 1 + (c.chunkFrames - c.nextCache));
  }
}

TEST_F(NemotronMultilingualStreaming, SingleFramesAreReadThroughTheStrides) {
  // A [1, 1024, 14] view over a wider buffer: not dense.
  std::vector<float> storage(1024 * 20);
  for (std::size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<float>(i);
  // Each row is 20 values wide but only 14 belong to the view, so channel i of frame 3 lies at i *
  // 20 + 3. Code that took the shape for the layout would read i * 14 + 3 and go wrong from
  // channel 1 on.
  const MultiArray encoded(storage.data(), {1, 1024, 14}, MultiArrayDataType::float32, {1024 * 20, 20, 1});
  const MultiArray frame = Manager::extractEncoderFrame(encoded, 3);
  ASSERT_EQ(frame.shape(), (platform::ml::Shape{1, 1024, 1}));
  for (std::int64_t i = 0; i < 1024; i += 97) EXPECT_EQ(frame.data<float>()[i], static_cast<float>(i * 20 + 3));
  MultiArray projection({1, 14, 640}, MultiArrayDataType::float32);
  for (std::int64_t i = 0; i < projection.count(); ++i) projection.data<float>()[i] = static_cast<float>(i);
  // The row is const and is still filled by the next call: const covers the array object, not the
  // elements it points to.
  const MultiArray row({1, 1, 640}, MultiArrayDataType::float32);
  Manager::copyProjectionFrame(row, projection, 0);
  EXPECT_EQ(row.data<float>()[639], 639.0f);
  // Here frames come before channels, so frame 13 starts at 13 * 640 = 8320 and its element 1
  // holds 8321. The encoder output above has the two axes the other way round.
  EXPECT_EQ(Manager::extractProjectionFrame(projection, 13).data<float>()[1], 13 * 640 + 1.0f);
  MultiArray decoderOut({1, 16, 3}, MultiArrayDataType::float32);
  for (std::int64_t i = 0; i < decoderOut.count(); ++i) decoderOut.data<float>()[i] = static_cast<float>(i);
  const MultiArray column = Manager::copyFirstColumn(decoderOut);
  EXPECT_EQ(column.shape(), (platform::ml::Shape{1, 16, 1}));
  // Three columns per channel put channel 2 of the first column at 2 * 3 = 6.
  EXPECT_EQ(column.data<float>()[2], 6.0f);
}

// ---- Decode paths ----

TEST_F(NemotronMultilingualStreaming, TheStepRuleFollowsTheLoadedNetworksAndTheBias) {
  using Path = Manager::DecodePath;
  // Everything a load needs apart from a decoding network, so each case below decides the path by
  // its own networks alone.
  const std::string base[] = {"b1/metadata.json", "b1/tokenizer.json", "b1/encoder.mlmodelc"};
  // B3 needs the encoder projection as well as its network; without the projection and with no
  // other network there is no path, and the choice throws. Vocabulary terms make B2 give way to
  // the bare decoder and joint if both are loaded, but B2 stays when it stands alone. Terms do not
  // move B1.
  const struct {
    std::vector<std::string> networks;
    bool bias;
    bool projection;
    std::optional<Path> expected;
  } cases[] = {
      {{"b3/decoder_joint_noencproj.mlmodelc"}, false, true, Path::b3},
      {{"b3/decoder_joint_noencproj.mlmodelc"}, false, false, std::nullopt},
      {{"b2/decoder_joint_argmax.mlmodelc", "b1/decoder.mlmodelc", "b1/joint.mlmodelc"}, false, false, Path::b2},
      {{"b2/decoder_joint_argmax.mlmodelc", "b1/decoder.mlmodelc", "b1/joint.mlmodelc"}, true, false, Path::bare},
      {{"b2/decoder_joint_argmax.mlmodelc"}, true, false, Path::b2},
      {{"b1/decoder_joint.mlmodelc"}, true, false, Path::b1},
      {{"b1/decoder.mlmodelc", "b1/joint.mlmodelc"}, false, true, Path::bare},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    std::vector<std::string> assets(std::begin(base), std::end(base));
    assets.insert(assets.end(), c.networks.begin(), c.networks.end());
    Manager manager;
    // The running number gives each case a folder of its own, so networks of an earlier case
    // cannot be picked up by a later one.
    manager.loadModels(assemble(assets, "rule" + std::to_string(n++)));
    if (c.bias) manager.setVocabularyTerms({CustomVocabularyTerm("hello")});
    if (c.expected) {
      EXPECT_EQ(manager.chooseDecodePath(c.projection), *c.expected);
    } else {
      EXPECT_EQ(testing::asrErrorText([&] { manager.chooseDecodePath(c.projection); }),
                "ASR processing failed: No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
    }
  }
}

TEST_F(NemotronMultilingualStreaming, TenTokensEndAFrameThatNeverGivesBlank) {
  Manager manager;
  manager.loadModels(testing::nemotronModels() / "multilingual" / "broken" / "never-blank");
  ASSERT_EQ(manager.chooseDecodePath(false), Manager::DecodePath::b1);
  // This set answers the tone with token 100 at every step and never with blank. The limit of 10
  // tokens per frame is what ends the loop on frame 4; all ten share that frame's time, and
  // decoding then moves on to the frames after it.
  manager.processSamples(toneScript(14, {{4, 1}}));
  const auto timings = manager.tokenTimings();
  ASSERT_EQ(timings.size(), 10u);
  for (const auto& t : timings) {
    EXPECT_EQ(t.tokenId, 100);
    EXPECT_DOUBLE_EQ(t.startTime, 4 * 0.08);
  }
  EXPECT_EQ(manager.lastToken(), 100);
}

TEST_F(NemotronMultilingualStreaming, SpeculativeWindowsCrossBlanksAndDrainTheirHit) {
  // K = 4, 14 frames, the only token at frame 5: windows at 0 (blank), 4
  // (hit on its second row, drained), 6 and 10 (blank).
  Manager manager;
  load(manager, "batched-k4");
  ASSERT_EQ(manager.jointNoEncProjBatchedK(), 4);
  PredictionLog log;
  manager.setHooks(log.hooks());
  manager.processSamples(toneScript(14, {{5, 1}}));
  // The windows cover frames 0-3, 4-7, 6-9 and 10-13. After the hit at frame 5 the rest of its
  // window is thrown away and the next one starts at frame 6, because those rows were scored with
  // the decoder state from before the token.
  EXPECT_EQ(manager.specWindowsTotal(), 4);
  EXPECT_EQ(manager.specWindowsAllBlank(), 3);
  EXPECT_EQ(manager.specWindowsHitNonBlank(), 1);
  EXPECT_EQ(log.count("joint_noencproj_batched"), 4);
  EXPECT_EQ(log.count("decoder"), 4);
  EXPECT_EQ(log.count("decoder_joint_noencproj"), 1);  // the drain's blank step
  ASSERT_EQ(manager.tokenTimings().size(), 1u);
  EXPECT_DOUBLE_EQ(manager.tokenTimings()[0].startTime, 5 * 0.08);
  // A silent chunk with K = 8: two windows, nothing emitted, state kept.
  Manager wide;
  load(wide, "b3");
  const auto h = *wide.hState();
  wide.processSamples(std::vector<float>(samplesPerChunk, 0.0f));
  // With K = 8 the windows cover frames 0-7 and 8-13, so the second one has only 6 real frames for
  // its 8 rows.
  EXPECT_EQ(wide.specWindowsTotal(), 2);
  EXPECT_EQ(wide.specWindowsAllBlank(), 2);
  // An all-blank window must not advance the decoder, so the state has to be the very same array
  // and not just an equal one.
  EXPECT_TRUE(wide.hState()->isSameArray(h));
  EXPECT_EQ(wide.lastToken(), testing::scriptedBlank);
}

TEST_F(NemotronMultilingualStreaming, ASpeculativeRowWithoutAScoreIsBlank) {
  // The batched joint of the B3 set replaced by one whose every row holds
  // only -inf, or only NaN: no window may emit token 0.
  const float rows[] = {-std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  int n = 0;
  for (const float value : rows) {
    SCOPED_TRACE(value);
    const auto folder = assemble({"b3/metadata.json", "b3/tokenizer.json", "b3/encoder.mlmodelc",
                                  "b3/decoder_joint_noencproj.mlmodelc", "b3/decoder.mlmodelc"},
                                 "no-score" + std::to_string(n++));
    // Blank is the last class, so the row length is its id plus one.
    constexpr std::int64_t classes = testing::scriptedBlank + 1;
    // A search for the maximum that starts at index 0 and compares with "greater" finds nothing
    // above -inf, and NaN compares false with everything. Either would leave index 0 as the
    // winner, so a row without a usable score has to be told apart from a win of token 0.
    const std::vector<float> table(static_cast<std::size_t>(8 * classes), value);
    // The graph takes the two inputs only to match the expected signature and returns the constant
    // table. It is written after the folder is assembled, from a list that leaves out the set's
    // own batched joint.
    platform::ml::test::writeModelFolder(
        folder, "joint_noencproj_batched",
        platform::ml::test::onnxFromText(
            R"(<ir_version: 8, opset_import: ["" : 17]>
            g (float[1, 8, 640] encoder_proj, float[1, 16, 1] decoder) => (float[1, 8, 1, )" +
                std::to_string(classes) + R"(] logits) { logits = Identity(table) })",
            {{"table", platform::onnxrt::Tensor::of<float>({1, 8, 1, classes}, std::span<const float>(table))}}));
    Manager manager;
    manager.loadModels(folder);
    // Makes sure the new network was loaded and its 8 rows recognised; without windows the checks
    // below would show nothing about them.
    ASSERT_EQ(manager.jointNoEncProjBatchedK(), 8);
    manager.processSamples(toneScript(14, {{5, 1}}));
    EXPECT_GT(manager.specWindowsTotal(), 0);
    EXPECT_EQ(manager.specWindowsHitNonBlank(), 0);
    EXPECT_TRUE(manager.tokenTimings().empty());
    EXPECT_EQ(manager.lastToken(), testing::scriptedBlank);
  }
}

TEST_F(NemotronMultilingualStreaming, TokenPreallocationOffGivesTheSameTokens) {
  const auto rows = testing::spreadScript(3, 2);
  const auto samples = toneScript(3 * testing::framesPerChunk, rows);
  std::vector<testing::StreamResult> results;
  // This switch counts as set for any value, so null keeps preallocation on and both "0" and the
  // empty string turn it off. The cast gives the list one element type, which nullptr beside
  // string literals would not.
  for (const char* value : {static_cast<const char*>(nullptr), "0", ""}) {
    ScopedEnv prealloc("DEZEREZIZI_DISABLE_TOKEN_PREALLOC", value);
    // Speculation is off, so the bare networks take every frame step by step.
    ScopedEnv speculative("DEZEREZIZI_ENABLE_SMART_SPECULATIVE", "0");
    Manager manager;
    load(manager, "bare");
    results.push_back(testing::runStream(manager, samples));
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
  EXPECT_EQ(testing::timedTokens(results[0].timings), testing::withoutTags(expectedTokens(rows, 101)));
}

// ---- Prefetch ----

TEST_F(NemotronMultilingualStreaming, TheNextChunkIsEncodedAheadUnlessSwitchedOff) {
  const auto samples = toneScript(4 * testing::framesPerChunk, testing::spreadScript(4, 4));
  for (const char* value : {static_cast<const char*>(nullptr), "0"}) {
    SCOPED_TRACE(value ? value : "unset");
    ScopedEnv prefetch("DEZEREZIZI_DISABLE_TRIPLE_STAGE", value);
    Manager manager;
    load(manager, "b3");
    PredictionLog log;
    manager.setHooks(log.hooks());
    manager.processSamples(samples);
    EXPECT_EQ(manager.processedChunks(), 4);
    // All four chunks arrive in one call. With prefetch on, only the first runs the encoder itself
    // and the other three are each encoded during the chunk before. With the switch set, even to
    // "0", each of the four runs its own.
    EXPECT_EQ(log.count("prefetch_encoder"), value ? 0 : 3);
    EXPECT_EQ(log.count("encoder"), value ? 4 : 1);
    // The last buffered chunk had no next one: nothing waits.
    EXPECT_FALSE(manager.hasPrefetchedEncoderOutput());
  }
  // A stateful encoder keeps its caches in its state: nothing is run ahead.
  {
    Manager stateful;
    load(stateful, "stateful");
    // Without a state this part would test an ordinary encoder, so that is ruled out first.
    ASSERT_TRUE(stateful.encoderState());
    PredictionLog log;
    stateful.setHooks(log.hooks());
    stateful.processSamples(samples);
    EXPECT_EQ(log.count("prefetch_encoder"), 0);
    EXPECT_EQ(log.count("encoder"), 4);
  }
  // Fed a chunk at a time, no chunk ever holds its follower.
  Manager manager;
  load(manager, "b3");
  PredictionLog log;
  manager.setHooks(log.hooks());
  for (int i = 0; i < 3; ++i)
    manager.processSamples(
        std::span<const float>(samples).subspan(static_cast<std::size_t>(i) * samplesPerChunk, samplesPerChunk));
  EXPECT_EQ(log.count("prefetch_encoder"), 0);
  EXPECT_EQ(log.count("encoder"), 3);
}

TEST_F(NemotronMultilingualStreaming, AFailedPrefetchIsLoggedAndTheNextChunkEncodesItself) {
  const auto rows = testing::spreadScript(4, 5);
  const auto samples = toneScript(4 * testing::framesPerChunk, rows);
  Manager reference;
  load(reference, "b3");
  const auto expected = testing::runStream(reference, samples);
  Manager manager;
  load(manager, "b3");
  PredictionLog log;
  // The second prefetch, number 1, is the one for the third chunk. Its error is only logged:
  // runStream must not see an exception, and the result must equal that of the run without a
  // fault.
  log.failNetwork = "prefetch_encoder";
  log.failAt = 1;
  manager.setHooks(log.hooks());
  EXPECT_EQ(testing::runStream(manager, samples), expected);
  EXPECT_EQ(loggedCount("Next-chunk prefetch failed: ASR processing failed: injected fault at prefetch_encoder"), 1u);
  // Fed three chunks, then one: the first, the one whose prefetch failed and
  // the fourth run their own encoder.
  EXPECT_EQ(log.count("encoder"), 3);
  EXPECT_EQ(log.count("prefetch_encoder"), 2);
}

// ---- Failures ----

TEST_F(NemotronMultilingualStreaming, AChunkFailedAtAnyPredictionAndRetriedEqualsAnUninterruptedRun) {
  const struct {
    std::string set;
    std::string network;
  } cases[] = {{"b3", "encoder"},
               {"b3", "decoder"},
               {"b3", "joint_noencproj_batched"},
               {"b3", "decoder_joint_noencproj"},
               {"b3", "prefetch_encoder"},
               {"b1", "decoder_joint"},
               {"b2", "decoder_joint_argmax"},
               {"bare", "joint"},
               {"stateful", "encoder"},
               {"stateful", "decoder_joint"}};
  const auto rows = testing::spreadScript(4, 6);
  const auto samples = toneScript(4 * testing::framesPerChunk, rows);
  for (const auto& c : cases) {
    // The numbers place the fault early and late in the stream. A number that a network never
    // reaches injects nothing, and the run then has to match the reference just the same.
    for (const int at : {0, 1, 2, 5}) {
      SCOPED_TRACE(c.set + " " + c.network + " #" + std::to_string(at));
      Manager reference;
      load(reference, c.set);
      const auto expected = testing::runStream(reference, samples, samplesPerChunk);
      Manager manager;
      load(manager, c.set);
      PredictionLog log;
      log.failNetwork = c.network;
      log.failAt = at;
      manager.setHooks(log.hooks());
      std::vector<std::string> partials;
      for (std::size_t offset = 0; offset < samples.size(); offset += samplesPerChunk) {
        const auto piece = std::span<const float>(samples).subspan(offset, samplesPerChunk);
        try {
          manager.processSamples(piece);
        } catch (const ASRError& error) {
          EXPECT_STREQ(error.what(), ("ASR processing failed: injected fault at " + c.network).c_str());
          const auto offsetBefore = manager.audioBufferOffset();
          // The failed chunk is still in the buffer, so a call without new audio decodes it again.
          // Sending the piece a second time would double it in the stream.
          manager.processSamples({});  // the retry of the buffered chunk
          EXPECT_GT(manager.processedChunks() * samplesPerChunk, offsetBefore - 1);
        }
      }
      auto [text, timings] = manager.finishWithTimings();
      EXPECT_EQ(text, expected.text);
      // Equal text and times mean that the failed try left nothing behind: no token emitted twice,
      // no decoder state or encoder cache moved on before the chunk was complete.
      EXPECT_EQ(timings, expected.timings);
    }
  }
}

// ---- Blank-span rescue ----

// A tag, "hello" at frame 2, a loud span at frames 5 and 6 that decodes to
// nothing live (the same symbol after its own token), "world" at frame 12.
std::vector<float> rescueScript() { return toneScript(14, {{0, 24}, {2, 1}, {5, 1}, {6, 1}, {12, 2}}); }

TEST_F(NemotronMultilingualStreaming, ASilentLoudSpanIsDecodedAgainAndMergedAtItsTime) {
  // The switch is read once per process, so it cannot be set for this test alone; the check shows
  // that the process was started with the rescue on.
  ASSERT_TRUE(Manager::blankRescueActive());
  Manager manager;
  load(manager, "b1");
  PredictionLog log;
  manager.setHooks(log.hooks());
  std::vector<std::string> partials;
  manager.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
  manager.processSamples(rescueScript());
  EXPECT_EQ(manager.accumulatedTokenIds(), (std::vector<std::int64_t>{13000, 100, 100, 101, 102}));
  std::vector<double> starts;
  for (const auto& t : manager.tokenTimings()) starts.push_back(t.startTime);
  // The recovered token goes between its neighbours by time and not at the end. There are five ids
  // and four times because the tag has none.
  EXPECT_EQ(starts, (std::vector<double>{2 * 0.08, 5 * 0.08, 12 * 0.08, 12 * 0.08}));
  EXPECT_EQ(manager.detectedBlankSpanCount(), 1);
  EXPECT_EQ(manager.blankRescueCount(), 1);
  // The span runs from frame 5 to frame 8: two loud frames and the two quiet ones that close it, 4
  // * 1280 = 5120 samples or 0.32 s.
  EXPECT_TRUE(loggedText("Blank-span rescue recovered 1 token(s) from a 0.32s span at frame 5"));
  // The pass decoded its 5120 samples as two pieces and put the live state
  // back.
  EXPECT_EQ(log.count("encoder"), 3);
  EXPECT_EQ(manager.processedChunks(), 1);
  EXPECT_EQ(manager.chunkCount(), 1);
  EXPECT_EQ(manager.absoluteFrameBase(), 14);
  EXPECT_EQ(manager.lastToken(), 102);
  // Published once, after the scan; the finish's equal text is not sent again.
  EXPECT_EQ(partials, (std::vector<std::string>{"hello hello world"}));
  manager.processSamples(std::vector<float>(samplesPerChunk, 0.0f));
  EXPECT_EQ(manager.finish(), "hello hello world");
  EXPECT_EQ(partials.size(), 1u);
}

TEST_F(NemotronMultilingualStreaming, ARescueOfOnlyTagsFindsNoLexicalContent) {
  Manager manager;
  load(manager, "b1");
  // The tag, then the tag tone again at frames 3 and 4: blank live, only the
  // tag in the pass.
  manager.processSamples(toneScript(14, {{0, 24}, {3, 24}, {4, 24}}));
  EXPECT_EQ(manager.accumulatedTokenIds(), (std::vector<std::int64_t>{13000}));
  EXPECT_EQ(manager.detectedBlankSpanCount(), 1);
  // The span was found and decoded again, but a tag is no word, so nothing is merged and the pass
  // does not count as a rescue.
  EXPECT_EQ(manager.blankRescueCount(), 0);
  EXPECT_TRUE(loggedText("Blank-span rescue found no lexical content in a 0.32s span at frame 3"));
}

TEST_F(NemotronMultilingualStreaming, AFailedRescueIsLoggedAndTheChunkStands) {
  Manager manager;
  load(manager, "b1");
  PredictionLog log;
  log.failNetwork = "encoder";
  // Call 0 is the live encoding of the chunk itself, so number 1 hits the rescue and leaves the
  // live tokens already decided.
  log.failAt = 1;  // the pass's first piece
  manager.setHooks(log.hooks());
  EXPECT_NO_THROW(manager.processSamples(rescueScript()));
  EXPECT_EQ(manager.accumulatedTokenIds(), (std::vector<std::int64_t>{13000, 100, 101, 102}));
  EXPECT_EQ(manager.tokenTimings().size(), 3u);
  EXPECT_EQ(manager.blankRescueCount(), 0);
  EXPECT_TRUE(loggedText("Blank-span rescue failed: ASR processing failed: injected fault at encoder"));
  // The failing path has to undo all that the pass changed: its own marks here, and below them the
  // chunk count and the last token, so that the next chunk goes on from the live state.
  EXPECT_EQ(manager.rescueState().inBlankRescue, false);
  EXPECT_EQ(manager.partialPublicationSuppressionDepth(), 0);
  EXPECT_EQ(manager.processedChunks(), 1);
  EXPECT_EQ(manager.lastToken(), 102);
}

TEST_F(NemotronMultilingualStreaming, SpansOverTheAudioLimitAreNotRescued) {
  // Loud windows of the same symbol after its token, closed by two quiet
  // ones: a span of 187 windows (239360 samples) is rescued, one of 188
  // (240640) outgrows the limit.
  for (const auto& [spanWindows, rescued] : {std::pair<std::int64_t, bool>{187, true}, {188, false}}) {
    // The two quiet windows that close a span belong to its length, so 187 means 185 loud ones.
    const std::int64_t windows = spanWindows - 2;
    SCOPED_TRACE(spanWindows);
    // The token at frame 0 makes the later equal tone decode to blank. Frames 1 and 2 stay quiet,
    // so the span starts at frame 3 and not at the token.
    std::vector<testing::ToneRow> rows{{0, 1}};
    for (std::int64_t f = 3; f < 3 + windows; ++f) rows.push_back({f, 1});
    Manager manager;
    load(manager, "b1");
    // 210 frames are enough for both lengths: the longer span ends at frame 190. It runs over many
    // chunks, so the scan has to carry an open span from one chunk to the next.
    manager.processSamples(toneScript(14 * 15, rows));
    EXPECT_EQ(manager.detectedBlankSpanCount(), rescued ? 1 : 0);
    const std::vector<std::int64_t> expected =
        rescued ? std::vector<std::int64_t>{100, 100} : std::vector<std::int64_t>{100};
    EXPECT_EQ(manager.accumulatedTokenIds(), expected);
  }
}

// ---- Emitted tokens ----

TEST_F(NemotronMultilingualStreaming, TimingsCountFromTheStreamsFirstFrameAndTagsHaveNone) {
  Manager manager;
  load(manager, "b1");
  manager.setLanguage("es");
  // Frame 3 of the chunk whose frame base is 100 is stream frame 103.
  std::vector<testing::ToneRow> rows{{0, 24}, {103, 1}, {110, 24}};
  // 126 frames are nine whole chunks, so everything is decoded without a finish and the live
  // timings can be read.
  const auto samples = toneScript(126, rows);
  manager.processSamples(samples);
  const auto timings = manager.tokenTimings();
  ASSERT_EQ(timings.size(), 1u);
  EXPECT_EQ(timings[0].tokenId, 100);
  EXPECT_EQ(timings[0].token, "\u2581hello");
  EXPECT_DOUBLE_EQ(timings[0].startTime, 103 * 0.08);
  EXPECT_DOUBLE_EQ(timings[0].endTime, 103 * 0.08 + 0.08);
  EXPECT_EQ(timings[0].confidence, 1.0f);
  // Both tags are kept among the ids, in stream order around the word, though neither has a
  // timing. Code that pairs ids with timings by index would go wrong here.
  EXPECT_EQ(manager.accumulatedTokenIds(), (std::vector<std::int64_t>{13003, 100, 13003}));
  EXPECT_EQ(manager.detectedLanguage(), "es");
}

// ---- Four managers, one model set ----

TEST_F(NemotronMultilingualStreaming, FourManagersOnOneSharedSetMatchSingleRuns) {
  const auto shared = SharedNemotronMultilingualModels::preload(testing::scriptedSet("b3"));
  std::vector<std::vector<float>> scripts;
  std::vector<testing::StreamResult> alone;
  const std::string languages[] = {"en", "de", "fr", "es"};
  // The reference runs come one after the other, each with its own script and language, so tokens
  // or a prompt leaking from one manager to another would show. Pieces of two chunks give the
  // first chunk of a call its follower, which brings prefetch into play.
  for (int i = 0; i < 4; ++i) {
    scripts.push_back(toneScript(6 * testing::framesPerChunk, testing::spreadScript(6, 10 + i)));
    Manager manager;
    manager.loadSharedModels(shared);
    manager.setLanguage(languages[i]);
    alone.push_back(testing::runStream(manager, scripts.back(), samplesPerChunk * 2));
  }
  // Sized before the threads start, so each writes its own element and the vector never moves. No
  // lock is needed, because the elements are read only after the joins.
  std::vector<testing::StreamResult> together(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // The index is copied because the loop changes it while the threads run. The rest is taken by
    // reference and lives past the joins.
    threads.emplace_back([&, i] {
      Manager manager;
      manager.loadSharedModels(shared);
      manager.setLanguage(languages[i]);
      together[static_cast<std::size_t>(i)] =
          testing::runStream(manager, scripts[static_cast<std::size_t>(i)], samplesPerChunk * 2);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(together[static_cast<std::size_t>(i)], alone[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(alone[static_cast<std::size_t>(i)].language, languages[i]);
  }
}

// ---- Switch grammars ----

TEST(NemotronMultilingualSwitches, ValuesParseAsTheirWholeText) {
  using M = Manager;
  // The variable switches the rescue off, so an unset one or a word for "no", in any case, leaves
  // it on. Any other value turns it off, the empty string included.
  for (const auto& [value, on] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {std::nullopt, true}, {"FALSE", true}, {"No", true}, {"0", true}, {"", false}, {"1", false}, {"yes", false}})
    EXPECT_EQ(M::blankRescueGrammar(value), on) << value.value_or("unset");
  // The whole text must be a number: a space before or after it gives the default of 0.0025, not
  // the number inside. A sign is accepted, and zero and negative values are passed on as they are.
  for (const auto& [value, threshold] :
       std::vector<std::pair<std::optional<std::string>, float>>{{std::nullopt, 0.0025f},
                                                                 {" 0.01", 0.0025f},
                                                                 {"abc", 0.0025f},
                                                                 {"0.01", 0.01f},
                                                                 {"0", 0.0f},
                                                                 {"-1", -1.0f},
                                                                 {"1e-3", 0.001f},
                                                                 {"+0.5", 0.5f},
                                                                 {"0.01 ", 0.0025f}})
    EXPECT_EQ(M::rescueThresholdGrammar(value), threshold) << value.value_or("unset");
  // Only values strictly between 0 and 1 are taken; the limits, negative values and malformed text
  // all give 0.
  for (const auto& [value, threshold] : std::vector<std::pair<std::optional<std::string>, float>>{
           {std::nullopt, 0.0f}, {"0.5", 0.5f}, {"1", 0.0f}, {"0", 0.0f}, {"-0.2", 0.0f}, {"x", 0.0f}, {"0.5x", 0.0f}})
    EXPECT_EQ(M::vadThresholdGrammar(value), threshold) << value.value_or("unset");
  // Whole positive numbers only, with an optional plus sign. "3a" gives the default 2 and is not
  // read as 3.
  for (const auto& [value, chunks] : std::vector<std::pair<std::optional<std::string>, std::int64_t>>{
           {std::nullopt, 2}, {"3", 3}, {"0", 2}, {"-1", 2}, {"3a", 2}, {"+4", 4}, {" 3", 2}})
    EXPECT_EQ(M::vadHangoverGrammar(value), chunks) << value.value_or("unset");
}

TEST(NemotronMultilingualSwitches, ConsultedSwitchesAreReadEveryTime) {
  {
    // No load or manager is needed between the values: each call looks at the environment anew, so
    // a change takes effect within the same process.
    ScopedEnv v("DEZEREZIZI_ENABLE_SMART_SPECULATIVE", nullptr);
    EXPECT_TRUE(Manager::smartSpeculativeEnabled());
  }
  // Speculation is on by default and the empty string leaves it on, in contrast to the rescue
  // grammar above, where it turns the rescue off.
  for (const char* on : {"1", "yes", ""}) {
    ScopedEnv v("DEZEREZIZI_ENABLE_SMART_SPECULATIVE", on);
    EXPECT_TRUE(Manager::smartSpeculativeEnabled()) << on;
  }
  for (const char* off : {"0", "FALSE", "nO"}) {
    ScopedEnv v("DEZEREZIZI_ENABLE_SMART_SPECULATIVE", off);
    EXPECT_FALSE(Manager::smartSpeculativeEnabled()) << off;
  }
  // For these two only the presence of the variable counts, so "0" disables as well. Unsetting it
  // is the only way back.
  for (const char* set : {"0", "", "1"}) {
    ScopedEnv a("DEZEREZIZI_DISABLE_TOKEN_PREALLOC", set);
    ScopedEnv b("DEZEREZIZI_DISABLE_TRIPLE_STAGE", set);
    EXPECT_TRUE(Manager::tokenPreallocDisabled());
    EXPECT_TRUE(Manager::tripleStageDisabled());
  }
  ScopedEnv a("DEZEREZIZI_DISABLE_TOKEN_PREALLOC", nullptr);
  EXPECT_FALSE(Manager::tokenPreallocDisabled());
}

}  // namespace
}  // namespace dezerezizi

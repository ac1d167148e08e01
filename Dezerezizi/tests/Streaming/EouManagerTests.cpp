// The end-of-utterance recogniser step by step on the generated scripted
// folders: window arithmetic, token times, the debounced end, re-arming with
// its replay, finishing, failures that change nothing, and the calls that
// go through while a step waits on the encoder.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <latch>
#include <sstream>
#include <thread>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Streaming/StreamingError.h"
#include "Dezerezizi/tests/Streaming/StreamingTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Json/JsonCoding.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;

namespace {

// A blocking point in a step: `arrive` stops the step until `release`.
class Gate {
 public:
  void arrive() {
    arrived_.set_value();
    released_.get_future().wait();
  }
  void waitUntilArrived() { arrivedFuture_.wait(); }
  void release() { released_.set_value(); }

 private:
  std::promise<void> arrived_;
  std::shared_future<void> arrivedFuture_ = arrived_.get_future().share();
  std::promise<void> released_;
};

// Blocks the encoder prediction of step `step` (counted from the first).
StreamingEouAsrManager::Hooks blockStep(std::shared_ptr<Gate> gate, std::int64_t step) {
  auto encoderCalls = std::make_shared<std::int64_t>(0);
  StreamingEouAsrManager::Hooks hooks;
  hooks.beforePrediction = [gate, step, encoderCalls](std::string_view model, const platform::ml::FeatureProvider&) {
    if (model == "streaming_encoder" && (*encoderCalls)++ == step) gate->arrive();
  };
  return hooks;
}

// A deadlock fails the test instead of hanging it.
template <class Future>
void expectReady(Future& future) {
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

class EouManager : public LogCapture {
 protected:
  bool logged(const std::string& message) const {
    for (const auto& text : loggedMessages()) {
      if (text == message) return true;
    }
    return false;
  }
  bool loggedStarting(const std::string& prefix) const {
    for (const auto& text : loggedMessages()) {
      if (text.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
};

TEST_F(EouManager, NamesAndLogsItsWindow) {
  const struct {
    StreamingChunkSize chunk;
    const char* name;
    const char* line;
  } cases[] = {
      {StreamingChunkSize::ms160, "Parakeet EOU 120M (160ms)", "Initialized with chunk size: 160ms, EOU debounce: 1280ms"},
      {StreamingChunkSize::ms320, "Parakeet EOU 120M (630ms)", "Initialized with chunk size: 630ms, EOU debounce: 1280ms"},
      {StreamingChunkSize::ms1280, "Parakeet EOU 120M (1280ms)",
       "Initialized with chunk size: 1280ms, EOU debounce: 1280ms"},
  };
  for (const auto& c : cases) {
    StreamingEouAsrManager manager({}, c.chunk);
    EXPECT_EQ(manager.displayName(), c.name);
    EXPECT_TRUE(logged(c.line)) << c.line;
    EXPECT_EQ(manager.eouDebounceMs(), 1280);
    EXPECT_EQ(manager.getPartialTranscript(), "");
  }
}

TEST_F(EouManager, ThreeWindowsOfAudioGiveFiveStepsAtTheirTimes) {
  // Tones on frames 0 ... 5; 3 x 2560 samples.
  auto manager = loadedManager(StreamingChunkSize::ms160);
  const auto audio = toneScript(6, {{0, 1}, {1, 4}, {2, 5}, {3, 6}, {4, 15}, {5, 14}});
  feed(*manager, std::span(audio).first(3 * 2560));
  EXPECT_EQ(manager->processedChunks(), 5);
  EXPECT_EQ(manager->bufferedSampleCount(), 1280);
  EXPECT_EQ(manager->totalSamplesProcessed(), 5 * 1280);
  EXPECT_EQ(manager->getTokenTimestampsMs(), (std::vector<std::int64_t>{0, 80, 160, 240, 320}));
  EXPECT_EQ(manager->getPartialTranscript(), "hello this is a go");
}

TEST_F(EouManager, TokenTimesCountFramesOfEachWindowSize) {
  // A token on frame 9: step and frame within it differ per window size.
  for (const StreamingChunkSize chunk : allChunkSizes) {
    auto manager = loadedManager(chunk);
    feed(*manager, toneScript(40, {{9, 1}}));
    EXPECT_EQ(manager->getTokenTimestampsMs(), (std::vector<std::int64_t>{720})) << chunk.subfolderName();
    EXPECT_EQ(manager->getRawTokenStrings(), (std::vector<std::string>{"\u2581hello"}));
  }
}

TEST_F(EouManager, LessThanAWindowDoesNothing) {
  auto manager = loadedManager(StreamingChunkSize::ms320);
  feed(*manager, toneScript(7, {{1, 1}}));  // 8960 of 10080 samples
  EXPECT_EQ(manager->processedChunks(), 0);
  EXPECT_EQ(manager->bufferedSampleCount(), 7 * 1280);
  EXPECT_EQ(manager->getPartialTranscript(), "");
}

TEST_F(EouManager, TheEndIsConfirmedOnceAfterTheDebounce) {
  // hello on frame 0; four quiet 40 ms frames later (step 2) the end is
  // first seen, 16 steps (1280 ms) later it is confirmed, once.
  struct Case {
    std::int64_t debounceMs;
    std::vector<std::int64_t> confirmedAt;
  };
  for (const Case& c : {Case{1280, {1520}}, Case{0, {240}}, Case{640, {880}}}) {
    auto manager = loadedManager(StreamingChunkSize::ms160, c.debounceMs);
    std::vector<std::string> ends;
    manager->setEouCallback([&](const std::string& text) { ends.push_back(text); });
    feed(*manager, toneScript(100, {{0, 1}}));
    EXPECT_EQ(manager->getEouTimestampsMs(), c.confirmedAt) << c.debounceMs;
    EXPECT_EQ(ends, (std::vector<std::string>{"hello"}));
    EXPECT_TRUE(manager->eouDetected());
    EXPECT_TRUE(logged("EOU confirmed at chunk " + std::to_string(c.confirmedAt[0] / 80 - 1) + " (" +
                       std::to_string(c.confirmedAt[0]) + "ms)"));
  }
}

TEST_F(EouManager, TokensBeforeTheEndInOneWindowStartNoDebounce) {
  // 1280 ms windows: hello on frame 0 and the end on frame 4 share window 0,
  // which starts nothing; window 1 (end only) starts it, window 2 confirms.
  auto manager = loadedManager(StreamingChunkSize::ms1280);
  feed(*manager, toneScript(64, {{0, 1}}));
  EXPECT_EQ(manager->getEouTimestampsMs(), (std::vector<std::int64_t>{3840}));
}

TEST_F(EouManager, ATokenAfterTheEndWasSeenStartsTheDebounceAgain) {
  // hello, 0.64 s of quiet (the end seen, not confirmed), go, quiet.
  auto manager = loadedManager(StreamingChunkSize::ms160);
  feed(*manager, toneScript(60, {{0, 1}, {9, 15}}));
  // go on frame 9: first seen at step 11 (after 4 quiet 40 ms frames),
  // confirmed 16 steps later.
  EXPECT_EQ(manager->getEouTimestampsMs(), (std::vector<std::int64_t>{(11 + 16 + 1) * 80}));
  EXPECT_EQ(manager->getPartialTranscript(), "hello go");
}

TEST_F(EouManager, RearmReplaysTheTailWithTheSameTimes) {
  // hello, 2.4 s of quiet (confirmed at 1.52 s), world, quiet.
  const auto audio = toneScript(60, {{0, 1}, {30, 2}, {31, 3}});
  auto plain = loadedManager(StreamingChunkSize::ms160);
  feed(*plain, audio);
  const auto times = plain->getTokenTimestampsMs();
  ASSERT_EQ(times, (std::vector<std::int64_t>{0, 2400, 2480}));

  for (const bool keep : {true, false}) {
    auto manager = loadedManager(StreamingChunkSize::ms160);
    std::int64_t replayed = 0;
    std::int64_t chunksAtEnd = 0;
    int ends = 0;
    manager->setEouCallback([&](const std::string&) {
      if (ends++ > 0) return;  // the first end only
      replayed = static_cast<std::int64_t>(manager->replayTail().shiftLengths.size());
      chunksAtEnd = manager->processedChunks();
      manager->rearm(keep);
    });
    feed(*manager, std::span(audio).first(20 * 1280));
    ASSERT_EQ(replayed, 17);  // the shifts since the end was first seen
    // Re-armed after the confirming step: the replay went back and decoded
    // those shifts again from a clean state.
    EXPECT_FALSE(manager->eouDetected());
    EXPECT_TRUE(manager->replayTail().samples.empty());
    EXPECT_EQ(manager->processedChunks(), 19);
    EXPECT_EQ(chunksAtEnd, 19);
    feed(*manager, std::span(audio).subspan(20 * 1280));
    if (keep) {
      EXPECT_EQ(manager->getTokenTimestampsMs(), times);
      EXPECT_EQ(manager->getPartialTranscript(), "hello world");
      EXPECT_EQ(manager->getEouTimestampsMs().front(), 1520);
    } else {
      EXPECT_EQ(manager->getTokenTimestampsMs(), (std::vector<std::int64_t>{2400, 2480}));
      EXPECT_EQ(manager->getPartialTranscript(), "world");
    }
    // The second end: world on frame 31, first seen at step 33.
    ASSERT_EQ(ends, 2);
    EXPECT_EQ(manager->getEouTimestampsMs().back(), (33 + 16 + 1) * 80);
  }
}

TEST_F(EouManager, AnIdleRearmReplaysAtOnce) {
  // Confirmed, not re-armed in the callback: the tail grows with every
  // quiet shift until `rearm` replays it then and there.
  auto manager = loadedManager(StreamingChunkSize::ms160);
  const auto audio = toneScript(40, {{0, 1}, {36, 15}});
  feed(*manager, std::span(audio).first(30 * 1280));
  ASSERT_TRUE(manager->eouDetected());
  const std::int64_t chunks = manager->processedChunks();
  const auto tail = manager->replayTail();
  ASSERT_EQ(tail.shiftLengths.size(), 27u);  // steps 2 ... 28
  int replayedSteps = 0;
  StreamingEouAsrManager::Hooks hooks;
  hooks.beforePrediction = [&](std::string_view model, const platform::ml::FeatureProvider&) {
    if (model == "streaming_encoder") ++replayedSteps;
  };
  manager->setHooks(hooks);
  manager->rearm(true);
  EXPECT_EQ(replayedSteps, 27);
  EXPECT_EQ(manager->processedChunks(), chunks);
  EXPECT_FALSE(manager->eouDetected());
  EXPECT_TRUE(manager->replayTail().samples.empty());
  feed(*manager, std::span(audio).subspan(30 * 1280));
  EXPECT_EQ(manager->getPartialTranscript(), "hello go");
  EXPECT_EQ(manager->getTokenTimestampsMs(), (std::vector<std::int64_t>{0, 2880}));
}

TEST_F(EouManager, AnEndInReplayedSilenceIsNotSeenAgain) {
  // An encoder that ends in any silence: re-armed on every end, the replay
  // of the quiet tail would confirm the same end again, and again. Ends
  // come once per debounce instead, each replaying only its own tail.
  StreamingEouAsrManager manager({}, StreamingChunkSize::ms160);
  manager.loadModelsFrom(brokenEouFolder("end-without-speech"));
  int ends = 0;
  manager.setEouCallback([&](const std::string&) {
    ++ends;
    manager.rearm(true);
  });
  std::int64_t steps = 0;
  StreamingEouAsrManager::Hooks hooks;
  hooks.beforePrediction = [&](std::string_view model, const platform::ml::FeatureProvider&) {
    if (model == "streaming_encoder") ++steps;
  };
  manager.setHooks(hooks);
  auto done = std::async(std::launch::async, [&] { feed(manager, toneScript(64, {})); });
  expectReady(done);
  done.get();
  // 63 windows; four quiet 40 ms frames in, the end is first seen at step 1
  // and confirmed 16 steps later (18 x 80 ms); after each replay of those 17
  // shifts it is first seen at the next new step.
  EXPECT_EQ(manager.getEouTimestampsMs(), (std::vector<std::int64_t>{1440, 2800, 4160}));
  EXPECT_EQ(ends, 3);
  EXPECT_EQ(manager.processedChunks(), 63);
  EXPECT_EQ(steps, 63 + 3 * 17);
}

TEST_F(EouManager, TheReplayTailKeepsWholeShiftsUpToThirtySeconds) {
  for (const StreamingChunkSize chunk : {StreamingChunkSize::ms160, StreamingChunkSize::ms320}) {
    auto manager = loadedManager(chunk);
    feed(*manager, toneScript(520, {{0, 1}}));  // 41.6 s, never re-armed
    const EouReplayTail tail = manager->replayTail();
    const auto shift = chunk.shiftSamples();
    EXPECT_EQ(static_cast<std::int64_t>(tail.samples.size()), 480000 / shift * shift) << chunk.subfolderName();
    EXPECT_EQ(tail.shiftLengths, std::vector<std::int64_t>(480000 / shift, shift));
  }
}

TEST_F(EouManager, RearmDuringAStepAppliesAfterItTheLastRequestWinning) {
  // hello on frame 0, go on frame 5, world on frames 10 and 11. The drain
  // is held in step 5 (go); two re-arms arrive meanwhile.
  auto manager = loadedManager(StreamingChunkSize::ms160);
  auto gate = std::make_shared<Gate>();
  manager->setHooks(blockStep(gate, 5));
  manager->appendAudio(monoBuffer(toneScript(20, {{0, 1}, {5, 15}, {10, 2}, {11, 3}})));
  auto drain = std::async(std::launch::async, [&] { manager->processBufferedAudio(); });
  gate->waitUntilArrived();
  manager->rearm(true);
  manager->rearm(false);
  gate->release();
  expectReady(drain);
  drain.get();
  // Applied once, after step 5: hello and go are gone, world stays; the
  // re-armed stream kept its position.
  EXPECT_EQ(manager->getPartialTranscript(), "world");
  EXPECT_EQ(manager->getTokenTimestampsMs(), (std::vector<std::int64_t>{800, 880}));
}

TEST_F(EouManager, CallsGoThroughWhileAStepWaitsOnTheEncoder) {
  auto manager = loadedManager(StreamingChunkSize::ms160);
  auto gate = std::make_shared<Gate>();
  manager->setHooks(blockStep(gate, 2));
  manager->appendAudio(monoBuffer(toneScript(10, {{0, 1}, {2, 15}})));
  auto drain = std::async(std::launch::async, [&] { manager->processBufferedAudio(); });
  gate->waitUntilArrived();
  auto calls = std::async(std::launch::async, [&] {
    manager->appendAudio(monoBuffer(toneScript(4, {})));
    EXPECT_EQ(manager->getPartialTranscript(), "hello");
    manager->setPartialCallback({});
    manager->rearm(true);
    manager->reset();
  });
  expectReady(calls);
  calls.get();
  gate->release();
  expectReady(drain);
  drain.get();
  // The step that waited belonged to the stream before the reset: its go
  // is not part of the new stream.
  EXPECT_EQ(manager->getPartialTranscript(), "");
  EXPECT_EQ(manager->processedChunks(), 0);
  EXPECT_EQ(manager->bufferedSampleCount(), 0);
}

TEST_F(EouManager, DrainWaitersGoOnInTheOrderTheyCame) {
  // The first drain is held in its first step; two callers of `finish`
  // come while it waits. The first drain decodes the complete windows, the
  // caller that came first the padded rest, the other finds nothing.
  auto manager = loadedManager(StreamingChunkSize::ms160);
  auto gate = std::make_shared<Gate>();
  auto steps = std::make_shared<std::vector<std::thread::id>>();
  auto hooks = blockStep(gate, 0);
  auto block = hooks.beforePrediction;
  hooks.beforePrediction = [block, steps](std::string_view model, const platform::ml::FeatureProvider& inputs) {
    if (model == "streaming_encoder") steps->push_back(std::this_thread::get_id());
    block(model, inputs);
  };
  std::mutex arrivals;
  std::condition_variable arrived;
  int waiting = 0;
  hooks.drainWait = [&] {
    std::lock_guard lock(arrivals);
    ++waiting;
    arrived.notify_all();
  };
  manager->setHooks(hooks);
  const auto waitFor = [&](int count) {
    std::unique_lock lock(arrivals);
    arrived.wait(lock, [&] { return waiting >= count; });
  };
  manager->appendAudio(monoBuffer(toneScript(2, {{0, 1}})));  // one window
  auto first = std::async(std::launch::async, [&] { manager->processBufferedAudio(); });
  gate->waitUntilArrived();
  std::thread::id secondId, thirdId;
  auto second = std::async(std::launch::async, [&] {
    secondId = std::this_thread::get_id();
    manager->appendAudio(monoBuffer(toneScript(1, {{0, 15}})));
    return manager->finish();
  });
  waitFor(1);
  auto third = std::async(std::launch::async, [&] {
    thirdId = std::this_thread::get_id();
    manager->appendAudio(monoBuffer(toneScript(1, {{0, 14}})));
    return manager->finish();
  });
  waitFor(2);
  gate->release();
  expectReady(first);
  expectReady(second);
  expectReady(third);
  first.get();
  EXPECT_EQ(second.get(), "hello go well");
  EXPECT_EQ(third.get(), "");
  ASSERT_EQ(steps->size(), 4u);
  EXPECT_NE((*steps)[2], secondId);
  EXPECT_EQ((*steps)[3], secondId);
}

TEST_F(EouManager, CallbacksRunWithNoLockHeld) {
  auto manager = loadedManager(StreamingChunkSize::ms160);
  std::vector<std::string> partials;
  manager->setPartialCallback([&](const std::string& text) {
    partials.push_back(manager->getPartialTranscript() + "|" + text);
    EXPECT_EQ(manager->getRawTokenStrings().size(), manager->getTokenTimestampsMs().size());
  });
  int ends = 0;
  manager->setEouCallback([&](const std::string&) {
    ++ends;
    manager->setEouDebounceMs(manager->eouDebounceMs());
    manager->rearm(true);
  });
  feed(*manager, toneScript(40, {{0, 1}, {2, 15}}));
  EXPECT_EQ(partials, (std::vector<std::string>{"hello|hello", "hello go|hello go"}));
  EXPECT_EQ(ends, 1);
}

TEST_F(EouManager, AnIdWithoutTextGetsARawMarkerAndNoText) {
  // Symbol 24 gives id 1025, which the vocabulary does not hold.
  auto manager = loadedManager(StreamingChunkSize::ms320);
  feed(*manager, toneScript(12, {{1, 1}, {3, 24}, {5, 15}}));
  EXPECT_EQ(manager->getRawTokenStrings(), (std::vector<std::string>{"\u2581hello", "<id:1025>", "\u2581go"}));
  EXPECT_EQ(manager->accumulatedTokenIds(), (std::vector<std::int64_t>{100, 1025, 110}));
  EXPECT_EQ(manager->getPartialTranscript(), "hello go");
}

TEST_F(EouManager, TheDecoderTakesAtMostTwoTokensAFrame) {
  // Symbol 10 scripts "▁Don", "’" and "t"; the third is cut.
  for (const StreamingChunkSize chunk : allChunkSizes) {
    auto manager = loadedManager(chunk);
    feed(*manager, toneScript(40, {{2, 10}}));
    EXPECT_EQ(manager->getRawTokenStrings(), (std::vector<std::string>{"\u2581Don", "\u2019"})) << chunk.subfolderName();
    EXPECT_EQ(manager->getTokenTimestampsMs(), (std::vector<std::int64_t>{160, 160}));
  }
}

TEST_F(EouManager, FinishDecodesEveryBufferedSample) {
  struct Case {
    std::int64_t samples;
    std::int64_t steps;
    std::string text;
  };
  // hello on frame 0, go on frame 3: 160 ms windows shift 1280 samples, so
  // steps go on until every sample has been shifted out.
  const auto audio = toneScript(4, {{0, 1}, {3, 15}});
  for (const Case& c : {Case{0, 0, ""}, Case{100, 1, ""}, Case{5120, 4, "hello go"}, Case{4800, 4, "hello go"}}) {
    auto manager = loadedManager(StreamingChunkSize::ms160);
    manager->appendAudio(monoBuffer(std::span(audio).first(static_cast<std::size_t>(c.samples))));
    EXPECT_EQ(manager->finish(), c.text) << c.samples;
    EXPECT_EQ(manager->processedChunks(), c.steps) << c.samples;
    EXPECT_EQ(manager->bufferedSampleCount(), 0);
    EXPECT_TRUE(manager->getTokenTimestampsMs().empty());
    EXPECT_EQ(manager->getPartialTranscript(), "");
  }
  // Finishing keeps the stream's position and caches; reset starts over.
  auto manager = loadedManager(StreamingChunkSize::ms1280);
  manager->appendAudio(monoBuffer(audio));
  EXPECT_EQ(manager->finish(), "hello go");
  EXPECT_EQ(manager->totalSamplesProcessed(), 20480);
  manager->reset();
  EXPECT_EQ(manager->totalSamplesProcessed(), 0);
  EXPECT_EQ(manager->processedChunks(), 0);
}

TEST_F(EouManager, SilenceIsAppendedOnlyForAFiniteNonNegativeDuration) {
  auto manager = loadedManager(StreamingChunkSize::ms160);
  manager->appendSilence(0.5);
  EXPECT_EQ(manager->bufferedSampleCount(), 8000);
  for (const double bad : {-0.1, std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
    try {
      manager->appendSilence(bad);
      ADD_FAILURE() << bad;
    } catch (const StreamingError& error) {
      EXPECT_EQ(error.kind(), StreamingError::Kind::invalidSilenceDuration);
    }
    EXPECT_EQ(manager->bufferedSampleCount(), 8000);
  }
}

TEST_F(EouManager, WithoutModelsAStepIsRefused) {
  StreamingEouAsrManager manager({}, StreamingChunkSize::ms160);
  const std::vector<float> window(2560, 0.0f);
  try {
    manager.processChunk(window);
    ADD_FAILURE();
  } catch (const ASRError& error) {
    EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
  }
  manager.appendAudio(monoBuffer(window));
  EXPECT_EQ(manager.bufferedSampleCount(), 2560);
  EXPECT_THROW(manager.processBufferedAudio(), ASRError);
  EXPECT_THROW(manager.finish(), ASRError);
  EXPECT_EQ(manager.bufferedSampleCount(), 2560);
  manager.reset();
  EXPECT_EQ(manager.finish(), "");
}

TEST_F(EouManager, AFailedStepChangesNothing) {
  struct Case {
    const char* folder;
    std::string message;
  };
  const Case cases[] = {
      {"encoder-no-output", "ASR processing failed: Missing encoder output"},
      {"decoder-no-decoder", "RNNT decoder missing expected output: decoder"},
      {"decoder-no-h_out", "RNNT decoder missing expected output: h_out"},
      {"decoder-no-c_out", "RNNT decoder missing expected output: c_out"},
      {"joint-no-token_id", "RNNT decoder missing expected output: token_id"},
  };
  const auto audio = toneScript(4, {{1, 1}});
  for (const Case& c : cases) {
    StreamingEouAsrManager manager({}, StreamingChunkSize::ms160);
    manager.loadModelsFrom(brokenEouFolder(c.folder));
    manager.appendAudio(monoBuffer(audio));
    const auto before = manager.encoderState();
    try {
      manager.processBufferedAudio();
      ADD_FAILURE() << c.folder;
    } catch (const std::exception& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
    EXPECT_EQ(manager.bufferedSampleCount(), 4 * 1280) << c.folder;
    EXPECT_EQ(manager.processedChunks(), 0);
    EXPECT_EQ(manager.totalSamplesProcessed(), 0);
    const auto after = manager.encoderState();
    EXPECT_TRUE(after.cacheLastTime->isSameArray(*before.cacheLastTime)) << c.folder;
    EXPECT_TRUE(after.cacheLastChannel->isSameArray(*before.cacheLastChannel));
    EXPECT_TRUE(after.preCache->isSameArray(*before.preCache));
    EXPECT_EQ(manager.rnntDecoder()->lastToken(), 1026);
  }
}

TEST_F(EouManager, TheEncoderTakesItsOwnOutputsAsTheNextCaches) {
  // No cache bytes are copied: what a step's encoder returned is what the
  // next step's encoder reads.
  auto manager = loadedManager(StreamingChunkSize::ms160);
  std::vector<platform::ml::MultiArray> given;
  StreamingEouAsrManager::Hooks hooks;
  hooks.beforePrediction = [&](std::string_view model, const platform::ml::FeatureProvider& inputs) {
    if (model != "streaming_encoder") return;
    for (const char* name : {"pre_cache", "cache_last_channel", "cache_last_time", "cache_last_channel_len"}) {
      given.push_back(inputs.featureValue(name)->multiArrayValue());
    }
  };
  manager->setHooks(hooks);
  feed(*manager, toneScript(2, {}));
  const auto state = manager->encoderState();
  feed(*manager, toneScript(1, {}));
  ASSERT_EQ(given.size(), 8u);
  EXPECT_TRUE(given[4].isSameArray(*state.preCache));
  EXPECT_TRUE(given[5].isSameArray(*state.cacheLastChannel));
  EXPECT_TRUE(given[6].isSameArray(*state.cacheLastTime));
  EXPECT_TRUE(given[7].isSameArray(*state.cacheLastChannelLen));
  EXPECT_FALSE(given[0].isSameArray(given[4]));
  EXPECT_FALSE(given[1].isSameArray(given[5]));
}

TEST_F(EouManager, TheAttentionCacheLengthCountsFramesUpToSeventy) {
  auto manager = loadedManager(StreamingChunkSize::ms320);
  const struct {
    std::int64_t steps;
    double length;
  } cases[] = {{1, 4}, {5, 20}, {17, 68}, {18, 70}, {30, 70}};
  std::int64_t done = 0;
  for (const auto& c : cases) {
    feed(*manager, toneScript(4 * (c.steps - done) + (done == 0 ? 4 : 0), {}));
    done = c.steps;
    ASSERT_EQ(manager->processedChunks(), c.steps);
    EXPECT_EQ(manager->encoderState().cacheLastChannelLen->value(std::int64_t{0}), c.length) << c.steps;
  }
  manager->resetEncoderCaches();
  EXPECT_EQ(manager->encoderState().cacheLastChannelLen->value(std::int64_t{0}), 0);
}

TEST_F(EouManager, CancellationStopsBeforeAWindow) {
  auto manager = loadedManager(StreamingChunkSize::ms160);
  manager->appendAudio(monoBuffer(toneScript(4, {{0, 1}})));
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(manager->processBufferedAudio(stop.get_token()), platform::Cancelled);
  EXPECT_THROW(manager->finish(stop.get_token()), platform::Cancelled);
  EXPECT_EQ(manager->processedChunks(), 0);
  EXPECT_EQ(manager->bufferedSampleCount(), 4 * 1280);
  manager->processBufferedAudio();
  EXPECT_EQ(manager->getPartialTranscript(), "hello");
}

TEST_F(EouManager, DebugFeaturesAreDumpedAsJson) {
  auto manager = loadedManager(StreamingChunkSize::ms160, 1280, true);
  feed(*manager, toneScript(3, {{0, 1}}));  // two steps of 17 frames
  const auto features = manager->debugFeatureBuffer();
  ASSERT_EQ(features.size(), 2u * 128 * 17);
  platform::PrivateTempFolder temp = platform::PrivateTempFolder::create("eou-debug-");
  const auto file = temp.path() / "features.json";
  manager->dumpDebugFeatures(file);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const auto document = platform::json::parse(text.str());
  EXPECT_EQ(document["count"].get<std::int64_t>(), 2 * 128 * 17);
  EXPECT_NE(text.str().find("\n  \"mel_features\""), std::string::npos);
  const platform::json::Decoder decoder(document);
  const auto values = decoder.required<std::vector<double>>("mel_features");
  ASSERT_EQ(values.size(), features.size());
  EXPECT_FLOAT_EQ(static_cast<float>(values[5]), features[5]);
  EXPECT_TRUE(loggedStarting("Dumped 4352 features to "));
  manager->reset();
  EXPECT_TRUE(manager->debugFeatureBuffer().empty());
}

TEST_F(EouManager, CleanupReleasesTheModels) {
  auto manager = loadedManager(StreamingChunkSize::ms160);
  feed(*manager, toneScript(3, {{0, 1}}));
  manager->cleanup();
  EXPECT_TRUE(logged("StreamingEouAsrManager resources cleaned up"));
  EXPECT_EQ(manager->getPartialTranscript(), "");
  EXPECT_FALSE(manager->rnntDecoder().has_value());
  EXPECT_THROW(manager->processChunk(std::vector<float>(2560, 0.0f)), ASRError);
  manager->loadModelsFrom(eouFolder(StreamingChunkSize::ms160));
  feed(*manager, toneScript(3, {{0, 15}}));
  EXPECT_EQ(manager->getPartialTranscript(), "go");
}

}  // namespace

// The LocalVQE stream on the scripted models through the real runtime:
// buffering and the latency drop, exact output for any feed split, state
// carrying and resets, the operation lock's order and cancellation, and
// every broken model's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/LocalVqe/LocalVqeError.h"
#include "Dezerezizi/LocalVqe/LocalVqeStream.h"
#include "Dezerezizi/tests/LocalVqe/LocalVqeTestSupport.h"
#include "Dezerezizi/tests/support/PieceSweep.h"
#include "platform/foundation/Concurrency/Cancellation.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
using platform::ml::FeatureProvider;

namespace {

// What one prediction was fed.
struct Call {
  // The microphone's first sample, which tells the HeldStream tests whose feed is running.
  float firstMic = 0;
  // The count held in the model's 'calls' state as it goes in: 0 for the first prediction after a
  // reset, 1 for the next.
  float calls = 0;
  // True while the 'delay' state going in is all zeros, as it is at a fresh start; it also stays
  // true for a model without that input.
  bool delayZero = true;
};

// Reads the inputs before the model runs, so the states seen are those left by the call before. A
// state the model does not have keeps its default.
Call readCall(const FeatureProvider& inputs) {
  Call call;
  call.firstMic = static_cast<float>(inputs.featureValue("mic")->multiArrayValue().value(0));
  if (const auto calls = inputs.featureValue("in_calls")) call.calls = static_cast<float>(calls->multiArrayValue().value(0));
  if (const auto delay = inputs.featureValue("in_delay")) {
    const auto& array = delay->multiArrayValue();
    for (std::int64_t i = 0; i < array.count(); ++i) call.delayZero = call.delayZero && array.value(i) == 0.0;
  }
  return call;
}

std::int64_t samples(LocalVqeChunk chunk) { return samplesPerCall(chunk); }

// --- A live stream at a device's rate -------------------------------------------------

// Microphone and reference pieces of any size at a device's rate, each
// signal through its own live resampler, give what the whole recordings
// converted at once give.
TEST(LocalVqeStreamAtADeviceRate, PiecesGiveTheWholeConversion) {
  for (const double rate : sweepRates()) {
    const auto mic = sweepSignal(rate, 0.25);
    auto ref = sweepSignal(rate, 0.25);
    // Reversing gives a reference of the same length but other content; with two equal signals the
    // expected output would be zeros throughout.
    std::reverse(ref.begin(), ref.end());
    const AudioConverter whole(16000, AudioConverter::ResamplerQuality::balanced);
    const auto expected = difference(whole.resample(mic, rate), whole.resample(ref, rate));
    // One stream serves all the cuts of a rate. That works because the flush ending each round
    // leaves it as good as new.
    LocalVqeStream stream(scriptedModel(LocalVqeChunk::realtime16ms), samples(LocalVqeChunk::realtime16ms));
    for (const auto& cut : pieceCuts()) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, pieces of " + cut.name);
      StreamingAudioConverter micLive(16000), refLive(16000);
      std::vector<float> out;
      std::size_t at = 0;
      // `at` keeps the reference at the microphone's position. Both converters get pieces of the
      // same length, so they release equal counts, which process requires.
      forEachPiece(mic, cut, [&](std::span<const float> piece) {
        const auto m = micLive.convert(piece, rate);
        const auto r = refLive.convert(std::span<const float>(ref).subspan(at, piece.size()), rate);
        at += piece.size();
        const auto got = stream.process(m, r);
        out.insert(out.end(), got.begin(), got.end());
      });
      // The converters still hold back samples at the end of the input; these must go in before
      // the flush, or the output would come out short.
      const auto got = stream.process(micLive.finish(), refLive.finish());
      out.insert(out.end(), got.begin(), got.end());
      const auto tail = stream.flush();
      out.insert(out.end(), tail.begin(), tail.end());
      // Asserting the size first keeps a length error from being reported as two long unequal
      // vectors.
      ASSERT_EQ(out.size(), expected.size());
      EXPECT_EQ(out, expected);
    }
  }
}

// --- Buffering and the latency drop ---------------------------------------------------

struct FeedCase {
  const char* name;
  LocalVqeChunk chunk;
  // Needs one entry in `returned` for each feed. The returned counts and `flushed` together add up
  // to the samples fed.
  std::vector<std::size_t> feeds;
  std::vector<std::size_t> returned;  // per feed
  std::size_t flushed;
};

class StreamFeeds : public ::testing::TestWithParam<FeedCase> {};

// Checks how many samples each feed gives back, then that everything joined together is the plain
// difference, with no gap, shift or padding left in it.
TEST_P(StreamFeeds, ReturnWhatIsReadyAndFlushTheRest) {
  const auto& c = GetParam();
  LocalVqeStream stream(scriptedModel(c.chunk), samples(c.chunk));
  std::size_t total = 0;
  for (const auto n : c.feeds) total += n;
  const auto mic = gridSignal(total, 1), ref = gridSignal(total, 2);
  const auto expected = difference(mic, ref);
  std::vector<float> out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < c.feeds.size(); ++i) {
    const auto got = stream.process(slice(mic, at, c.feeds[i]), slice(ref, at, c.feeds[i]));
    EXPECT_EQ(got.size(), c.returned[i]) << "feed " << i;
    out.insert(out.end(), got.begin(), got.end());
    at += c.feeds[i];
  }
  const auto tail = stream.flush();
  EXPECT_EQ(tail.size(), c.flushed);
  out.insert(out.end(), tail.begin(), tail.end());
  EXPECT_EQ(out, expected);
}

// The first 256 output samples are dropped, so n whole chunks give n times the chunk size less
// 256. Feeds of 256, 1, 255 and 300 complete one, one, two and three chunks and return 0, 0, 256
// and 256; the flush owes the other 300 of the 812. Two chunks of 4096 give 8192 - 256 = 7936.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamFeeds,
    ::testing::Values(FeedCase{"hundred_of_4096", LocalVqeChunk::batch256ms, {100}, {0}, 100},
                      FeedCase{"nothing", LocalVqeChunk::batch256ms, {0}, {0}, 0},
                      FeedCase{"fresh_flush", LocalVqeChunk::realtime16ms, {}, {}, 0},
                      FeedCase{"one_short_of_a_chunk", LocalVqeChunk::realtime16ms, {255}, {0}, 255},
                      FeedCase{"two_chunks", LocalVqeChunk::realtime16ms, {512}, {256}, 256},
                      FeedCase{"one_chunk_then_more", LocalVqeChunk::realtime16ms, {256, 1, 255, 300}, {0, 0, 256, 256}, 300},
                      FeedCase{"whole_chunks_of_4096", LocalVqeChunk::batch256ms, {8192}, {7936}, 256},
                      FeedCase{"just_past_the_drop", LocalVqeChunk::batch256ms, {4096, 4096, 1}, {3840, 4096, 0}, 257}),
    [](const auto& info) { return std::string(info.param.name); });

class StreamSplits : public ::testing::TestWithParam<LocalVqeChunk> {};

TEST_P(StreamSplits, AnyFeedSplitGivesMicMinusRefSampleForSample) {
  const LocalVqeChunk chunk = GetParam();
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> length(1, 10000);
    std::vector<std::size_t> feeds;
    std::size_t total = 0;
    // emplace_back returns the new element, so the length is stored and added to the total in one
    // step.
    for (int i = 0; i < 12; ++i) total += feeds.emplace_back(length(rng));
    const auto mic = gridSignal(total, seed * 11), ref = gridSignal(total, seed * 13);
    LocalVqeStream stream(scriptedModel(chunk), samples(chunk));
    std::vector<float> out;
    std::size_t at = 0;
    for (const auto n : feeds) {
      const auto got = stream.process(slice(mic, at, n), slice(ref, at, n));
      out.insert(out.end(), got.begin(), got.end());
      at += n;
      // Never ahead of the input, and behind it by less than a chunk plus the drop.
      EXPECT_LE(out.size(), at);
      // With 256-sample chunks at most 255 samples wait in the buffer and 256 are held by the
      // latency, so the lag is at most 511, below 512. With 4096 the limit is 4352.
      EXPECT_LT(at - out.size(), static_cast<std::size_t>(samples(chunk) + LocalVqeStream::latencySamples));
    }
    const auto tail = stream.flush();
    out.insert(out.end(), tail.begin(), tail.end());
    ASSERT_EQ(out.size(), total) << "seed " << seed;
    EXPECT_EQ(out, difference(mic, ref)) << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(BothChunks, StreamSplits,
                         ::testing::Values(LocalVqeChunk::realtime16ms, LocalVqeChunk::batch256ms),
                         [](const auto& info) { return std::string(info.param == LocalVqeChunk::realtime16ms ? "n256" : "n4096"); });

TEST(LocalVqeStream, AfterAFlushTheFirstSamplesAreDroppedAgain) {
  LocalVqeStream stream(scriptedModel(LocalVqeChunk::realtime16ms), 256);
  const auto mic = gridSignal(1024, 5), ref = gridSignal(1024, 6);
  const auto first = stream.process(slice(mic, 0, 512), slice(ref, 0, 512));
  // 512 samples went in and 256 came out, so the flush owes 256 and then puts the stream back to
  // its start.
  EXPECT_EQ(stream.flush().size(), 256u);
  const auto again = stream.process(slice(mic, 512, 512), slice(ref, 512, 512));
  // A fresh start: the second signal's own first 256 samples, nothing of the first.
  EXPECT_EQ(first, slice(difference(mic, ref), 0, 256));
  EXPECT_EQ(again, slice(difference(mic, ref), 512, 256));
  EXPECT_EQ(stream.flush(), slice(difference(mic, ref), 768, 256));
}

// --- State --------------------------------------------------------------------------------

TEST(LocalVqeStream, CarriesTheStatesAndAResetRestartsCallCountAndDelay) {
  LocalVqeStream stream(scriptedModel(LocalVqeChunk::realtime16ms), 256);
  EXPECT_EQ(stream.stateCount(), 2u);
  EXPECT_EQ(stream.stateNames(), (std::vector<std::string>{"calls", "delay"}));
  std::vector<Call> calls;
  // The hook runs before each prediction, so `calls` records the states going into the model, in
  // call order.
  stream.setHooks({.beforePrediction = [&](const FeatureProvider& inputs) { calls.push_back(readCall(inputs)); }});
  const auto mic = gridSignal(2000, 7), ref = gridSignal(2000, 8);
  (void)stream.process(slice(mic, 0, 900), slice(ref, 0, 900));
  // 900 samples are three chunks of 256 with 132 left in the buffer.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].calls, 0);
  EXPECT_TRUE(calls[0].delayZero);
  EXPECT_EQ(calls[2].calls, 2);
  // By the third call the delay holds samples of the earlier ones, which shows that the output
  // state is fed back in.
  EXPECT_FALSE(calls[2].delayZero);

  stream.reset();
  calls.clear();
  const auto out = stream.process(slice(mic, 900, 600), slice(ref, 900, 600));
  // 600 samples are two chunks with 88 left over. Had the 132 survived the reset, the buffer would
  // hold 732, still two chunks but starting at the wrong sample, which the output comparison below
  // would catch.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].calls, 0);
  EXPECT_TRUE(calls[0].delayZero);
  EXPECT_EQ(calls[1].calls, 1);
  // The buffered 132 samples went with the reset: the output starts at sample 900.
  EXPECT_EQ(out, slice(difference(mic, ref), 900, 256));
  // 600 fed less 256 returned leaves 344, starting at sample 900 + 256 = 1156.
  EXPECT_EQ(stream.flush(), slice(difference(mic, ref), 1156, 344));
}

TEST(LocalVqeStream, ALengthMismatchChangesNothing) {
  LocalVqeStream stream(scriptedModel(LocalVqeChunk::realtime16ms), 256);
  const auto mic = gridSignal(1000, 9), ref = gridSignal(1000, 10);
  auto out = stream.process(slice(mic, 0, 300), slice(ref, 0, 300));
  try {
    (void)stream.process(slice(mic, 300, 10), slice(ref, 300, 9));
    FAIL() << "no error";
  } catch (const LocalVqeError& error) {
    EXPECT_EQ(error.kind(), LocalVqeError::Kind::lengthMismatch);
    EXPECT_EQ(error.mic(), 10);
    EXPECT_EQ(error.reference(), 9);
    EXPECT_STREQ(error.what(), "LocalVQE mic (10) and reference (9) sample counts differ");
  }
  // Carries on from sample 300 with 44 samples still buffered. Had the refused call appended
  // either signal or touched the states, everything from here on would be shifted or wrong.
  const auto more = stream.process(slice(mic, 300, 700), slice(ref, 300, 700));
  out.insert(out.end(), more.begin(), more.end());
  const auto tail = stream.flush();
  out.insert(out.end(), tail.begin(), tail.end());
  EXPECT_EQ(out, difference(mic, ref));
}

TEST(LocalVqeStream, StateNamesAreSortedWhateverTheDeclaredOrder) {
  LocalVqeStream declared(
      platform::ml::Model::load(declaredOrderLocalVqe() / localVqeFile(LocalVqeVariant::v13, LocalVqeChunk::realtime16ms)),
      256);
  EXPECT_EQ(declared.stateNames(), (std::vector<std::string>{"calls", "delay"}));
  std::vector<Call> calls;
  declared.setHooks({.beforePrediction = [&](const FeatureProvider& inputs) { calls.push_back(readCall(inputs)); }});
  const auto mic = gridSignal(3000, 11), ref = gridSignal(3000, 12);
  auto out = declared.process(mic, ref);
  const auto tail = declared.flush();
  out.insert(out.end(), tail.begin(), tail.end());
  EXPECT_EQ(out, difference(mic, ref));
  ASSERT_FALSE(calls.empty());
  // The count going into the last call equals the number of calls before it, the flush's own
  // included. With the states matched to the wrong inputs it could not run on like this.
  EXPECT_EQ(calls.back().calls, static_cast<float>(calls.size() - 1));
}

// --- Failures -----------------------------------------------------------------------------

struct CreationCase {
  // Names the broken model to load, and with its hyphens replaced also the test.
  const char* failure;
  // The part of the message after the prefix shared by all loading errors.
  const char* text;
};

class BrokenAtCreation : public ::testing::TestWithParam<CreationCase> {};

TEST_P(BrokenAtCreation, FailsWithItsText) {
  const auto& c = GetParam();
  try {
    LocalVqeStream stream(brokenModel(c.failure), 256);
    FAIL() << "no error";
  } catch (const LocalVqeError& error) {
    EXPECT_EQ(error.kind(), LocalVqeError::Kind::modelLoadingFailed);
    EXPECT_EQ(error.what(), std::string("Failed to load LocalVQE model: ") + c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Models, BrokenAtCreation,
    ::testing::Values(CreationCase{"mic-512", "model consumes 512 samples per call, expected 256"},
                      CreationCase{"ref-shape", "model consumes 256 samples per call, expected 256"},
                      CreationCase{"no-ref", "model lacks 'mic'/'ref' inputs"},
                      CreationCase{"state-without-output", "state 'x' has no matching output"},
                      CreationCase{"no-state", "model exposes no in_*/out_* state tensors"}),
    [](const auto& info) {
      std::string name = info.param.failure;
      // gtest does not accept hyphens in a parameter's name.
      for (auto& ch : name) ch = ch == '-' ? '_' : ch;
      return name;
    });

TEST(LocalVqeStream, AScriptedModelAtTheWrongChunkSizeIsRefused) {
  try {
    // The model itself is sound; what is refused is the disagreement between its input size and
    // the count passed by the caller.
    LocalVqeStream stream(scriptedModel(LocalVqeChunk::batch256ms), 256);
    FAIL() << "no error";
  } catch (const LocalVqeError& error) {
    EXPECT_STREQ(error.what(), "Failed to load LocalVQE model: model consumes 4096 samples per call, expected 256");
  }
}

TEST(LocalVqeStream, AMissingEnhancedOutputFailsAndLeavesTheStreamReset) {
  LocalVqeStream stream(brokenModel("no-enhanced"), 256);
  const auto mic = gridSignal(600, 13), ref = gridSignal(600, 14);
  try {
    (void)stream.process(mic, ref);
    FAIL() << "no error";
  } catch (const LocalVqeError& error) {
    // The constructor accepted this model, so a missing output shows up at the first prediction,
    // as a processing error and not a loading one.
    EXPECT_EQ(error.kind(), LocalVqeError::Kind::modelProcessingFailed);
    EXPECT_STREQ(error.what(), "LocalVQE processing failed: missing 'enhanced' output");
  }
  // Nothing is owed any more: the flush runs no model call.
  EXPECT_TRUE(stream.flush().empty());
}

TEST(LocalVqeStream, AShortEnhancedOutputIsFollowedByZeros) {
  LocalVqeStream stream(brokenModel("enhanced-100"), 256);
  const auto mic = gridSignal(512, 15), ref = gridSignal(512, 16);
  const auto out = stream.process(mic, ref);
  // 512 samples make two calls. The drop swallows the first call's 256 places, so what is returned
  // is the second call's 100 values and the zeros that fill them up to 256.
  ASSERT_EQ(out.size(), 256u);
  // The second call's first 100 values are the first call's difference.
  EXPECT_EQ(slice(out, 0, 100), slice(difference(mic, ref), 0, 100));
  EXPECT_EQ(slice(out, 100, 156), std::vector<float>(156, 0.0f));
}

TEST(LocalVqeStream, AHalfPrecisionEnhancedOutputIsConverted) {
  LocalVqeStream stream(brokenModel("enhanced-float16"), 256);
  const auto mic = gridSignal(700, 17), ref = gridSignal(700, 18);
  auto out = stream.process(mic, ref);
  const auto tail = stream.flush();
  out.insert(out.end(), tail.begin(), tail.end());
  // The exact comparison relies on the differences of these signals fitting half precision without
  // rounding.
  EXPECT_EQ(out, difference(mic, ref));
}

TEST(LocalVqeStream, AFailedFeedDropsItsChunksAndResets) {
  LocalVqeStream stream(scriptedModel(LocalVqeChunk::realtime16ms), 256);
  int predictions = 0;
  // 1024 samples are four chunks and the third call throws. The second call had already produced
  // 256 samples; they are lost with the feed, because process leaves by the exception.
  stream.setHooks({.beforePrediction = [&](const FeatureProvider&) {
    if (++predictions == 3) throw std::runtime_error("held");
  }});
  const auto mic = gridSignal(1024, 19), ref = gridSignal(1024, 20);
  EXPECT_THROW((void)stream.process(mic, ref), std::runtime_error);
  // The stream kept neither the unprocessed chunks nor the owed latency, otherwise the flush would
  // return samples.
  EXPECT_TRUE(stream.flush().empty());
  stream.setHooks({});
  // Afresh afterwards.
  auto out = stream.process(mic, ref);
  const auto tail = stream.flush();
  out.insert(out.end(), tail.begin(), tail.end());
  EXPECT_EQ(out, difference(mic, ref));
}

// --- The operation lock -------------------------------------------------------------------

// Holds the first prediction of the signal whose samples are all `held`
// until released, and reports every caller that joins the line.
class HeldStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hooks run on the feeding threads while the test waits on its own, so both take mutex_
    // before touching the shared fields. They are set before any feed starts.
    stream_.setHooks({.beforePrediction =
                          [this](const FeatureProvider& inputs) {
                            const float first = readCall(inputs).firstMic;
                            // Has to be a unique_lock: the wait below gives the mutex back while
                            // the prediction is held, so that waiterQueued and the test can take
                            // it.
                            std::unique_lock lock(mutex_);
                            order_.push_back(first);
                            // Matches on the feed's value, not on which thread comes first;
                            // `entered_` limits the hold to one prediction.
                            if (first == held_ && !entered_) {
                              entered_ = true;
                              changed_.notify_all();
                              changed_.wait(lock, [this] { return released_; });
                            }
                          },
                      .waiterQueued =
                          [this](std::size_t waiting) {
                            // Runs while the held prediction is still waiting, so a test can see
                            // the line grow before it releases anything.
                            std::lock_guard lock(mutex_);
                            waiting_ = waiting;
                            changed_.notify_all();
                          }});
  }
  // The condition is evaluated with mutex_ held, so it may read the fields directly but must not
  // lock the mutex itself.
  void waitUntil(const std::function<bool()>& condition) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, condition);
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Feeds exactly one chunk of a constant against a silent reference, so the output is the
  // constant itself and shows whose samples came back. Value and stop token are captured by copy,
  // since this function returns before the thread needs them.
  std::future<std::vector<float>> feed(float value, std::stop_token stop = {}) {
    return std::async(std::launch::async, [this, value, stop] {
      const std::vector<float> mic(256, value), ref(256, 0.0f);
      return stream_.process(mic, ref, stop);
    });
  }

  LocalVqeStream stream_{scriptedModel(LocalVqeChunk::realtime16ms), 256};
  const float held_ = 1.0f;
  std::mutex mutex_;
  std::condition_variable changed_;
  // The first microphone sample of each prediction, in the order the predictions ran.
  std::vector<float> order_;
  // Set once the held prediction has begun, which means its feed owns the operation lock.
  bool entered_ = false;
  bool released_ = false;
  // The length of the line as reported when a caller last joined it.
  std::size_t waiting_ = 0;
};

TEST_F(HeldStream, WaitersRunInArrivalOrder) {
  auto a = feed(1.0f);
  // Waits until the first feed owns the lock; otherwise the second could overtake it and the
  // arrival order would be left to chance.
  waitUntil([this] { return entered_; });
  auto b = feed(2.0f);
  // The second feed must be in line before the third starts, for the same reason.
  waitUntil([this] { return waiting_ == 1; });
  auto c = feed(3.0f);
  waitUntil([this] { return waiting_ == 2; });
  release();
  EXPECT_TRUE(a.get().empty());
  // Each feed returns the previous feed's chunk.
  EXPECT_EQ(b.get(), std::vector<float>(256, 1.0f));
  EXPECT_EQ(c.get(), std::vector<float>(256, 2.0f));
  // The three futures are done, so no feed writes order_ any longer. The comparison comes before
  // the flush, whose own predictions pass through the same hook.
  EXPECT_EQ(order_, (std::vector<float>{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(stream_.flush(), std::vector<float>(256, 3.0f));
}

TEST_F(HeldStream, ACancelledWaiterThrowsAndNeverRunsWhileTheOtherRuns) {
  auto a = feed(1.0f);
  waitUntil([this] { return entered_; });
  std::stop_source cancel;
  auto b = feed(2.0f, cancel.get_token());
  waitUntil([this] { return waiting_ == 1; });
  auto c = feed(3.0f);
  waitUntil([this] { return waiting_ == 2; });
  cancel.request_stop();
  // Must come before release(): the cancelled waiter has to leave the line while the first feed
  // still holds the lock.
  EXPECT_THROW((void)b.get(), platform::Cancelled);
  release();
  EXPECT_TRUE(a.get().empty());
  // The third feed gets the first one's chunk, so the cancelled feed's samples never entered the
  // buffer.
  EXPECT_EQ(c.get(), std::vector<float>(256, 1.0f));
  EXPECT_EQ(order_, (std::vector<float>{1.0f, 3.0f}));
}

TEST_F(HeldStream, AnOwnerCancelledDuringItsPredictionThrowsAndResets) {
  std::stop_source cancel;
  auto a = feed(1.0f, cancel.get_token());
  waitUntil([this] { return entered_; });
  auto b = feed(2.0f);
  waitUntil([this] { return waiting_ == 1; });
  // The stop comes before the release, so it is already set when the held prediction goes on.
  cancel.request_stop();
  release();
  EXPECT_THROW((void)a.get(), platform::Cancelled);
  // The waiter gets the lock on a stream reset by the failure: its own chunk is dropped.
  EXPECT_TRUE(b.get().empty());
  // The second feed's own samples are still owed after the drop, and the flush brings them out.
  EXPECT_EQ(stream_.flush(), std::vector<float>(256, 2.0f));
}

TEST(LocalVqeStream, AnAlreadyCancelledCallChangesNothing) {
  LocalVqeStream stream(scriptedModel(LocalVqeChunk::realtime16ms), 256);
  const auto mic = gridSignal(600, 21), ref = gridSignal(600, 22);
  auto out = stream.process(slice(mic, 0, 300), slice(ref, 0, 300));
  std::stop_source cancel;
  cancel.request_stop();
  // The lock is free here, yet the stopped call must throw before it takes in samples.
  EXPECT_THROW((void)stream.process(slice(mic, 300, 300), slice(ref, 300, 300), cancel.get_token()),
               platform::Cancelled);
  // A reset that went through would lose the 300 samples already fed, and the final comparison
  // would fail.
  EXPECT_THROW(stream.reset(cancel.get_token()), platform::Cancelled);
  EXPECT_THROW((void)stream.flush(cancel.get_token()), platform::Cancelled);
  // Feeds the same samples 300 to 599 the cancelled call was given. The result equals an
  // uninterrupted run only if none of the three cancelled calls touched the buffer, the states or
  // the latency drop.
  const auto more = stream.process(slice(mic, 300, 300), slice(ref, 300, 300));
  out.insert(out.end(), more.begin(), more.end());
  const auto tail = stream.flush();
  out.insert(out.end(), tail.begin(), tail.end());
  EXPECT_EQ(out, difference(mic, ref));
}

}  // namespace

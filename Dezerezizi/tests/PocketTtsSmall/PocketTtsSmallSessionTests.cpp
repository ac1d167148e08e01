// The PocketTtsSmall session's generation loop, driven by a scripted engine
// that gives chosen end-of-speech values, fails chosen calls, can hold a
// step, and records every call: end of speech and its tail, the fade-in,
// the cache room and frame budgets, the calls per chunk, the order of
// texts, stopping, and the noise a seed draws.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallSession.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsSynthesisSupport.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"

namespace dezerezizi::testing {
namespace {

using S = PocketTtsSynthesizer;
using Frame = S::AudioFrame;
using Session = PocketTtsSmallSession;
using pockettts_test::collect;
using pockettts_test::endsWithoutHanging;
using pockettts_test::Outcome;
using namespace std::chrono_literals;

// NaN makes every ordered comparison false, so a check that only looks for values too small or too
// large lets it through. It serves both as an end-of-speech value and as a voice position, which
// must each be handled explicitly.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Stands in for the model behind the session. The loop's thread drives the overrides while the
// test's thread may read calls(), names() and count(), so one mutex guards the call list and the
// counters. The script members (eos, failing, failingCall, audioSize, beforeGenerate) are not
// guarded when set and must be filled in before a session starts on the engine.
class ScriptedEngine : public PocketTtsSmallSessionEngine {
 public:
  // One recorded call. Only the fields that the named call uses are filled in; the others keep
  // their defaults.
  struct Call {
    std::string name;
    std::int64_t count = 0;     // prefill: rows
    std::vector<float> values;  // prefill: the rows; generate: the noise
    // For generate, the input latent: the BOS embedding at a chunk's first step, then what the
    // previous step returned.
    std::vector<float> sequence;
    float position = 0;  // restore: the snapshot's
  };

  // The end-of-speech value of a chunk's step; chunks count restores.
  std::function<float(std::int64_t chunk, std::int64_t step)> eos = [](std::int64_t, std::int64_t) { return -1.0f; };
  // The call (by name and 1-based number) that throws.
  std::string failing;
  // Zero matches no call, since call numbers start at 1, so an untouched engine never throws.
  int failingCall = 0;
  std::size_t audioSize = 1920;
  // Runs at the start of every generate, on the loop's thread.
  std::function<void(std::int64_t number)> beforeGenerate;

  void resetMimi() override { record("resetMimi", {}); }
  void restore(const PocketTtsStateEngine::Fp16Snapshot &snapshot) override {
    record("restore", {.position = snapshot.position});
    // Taken only after record() has released the mutex, which is not recursive. A scripted failure
    // has already thrown by here and leaves the position and counters as they were.
    std::lock_guard lock(mutex_);
    position_ = snapshot.position;
    // Counts restores over the engine's whole life, not per text: after two chunks of a first
    // text, the second text's first chunk is passed to eos as chunk 2. Prefill and generate never
    // change it.
    ++chunk_;
    step_ = 0;
  }
  void prefill(std::span<const float> embeddings, std::int64_t count) override {
    record("prefill", {.count = count, .values = {embeddings.begin(), embeddings.end()}});
    std::lock_guard lock(mutex_);
    // Only prefill moves the position on; generate leaves it alone. After a voice of 64 and 11
    // rows, position() therefore reads 75 for the whole chunk, however many steps run.
    position_ += static_cast<float>(count);
  }
  Frame generate(std::span<const float> sequence, std::span<const float> noise) override {
    const auto number =
        record("generate", {.values = {noise.begin(), noise.end()}, .sequence = {sequence.begin(), sequence.end()}});
    // Called with the mutex free. StepGate blocks here while the test's thread calls count(), and
    // holding the lock would hang both. The call is already recorded, so a step held at the gate
    // is included in count("generate").
    if (beforeGenerate) beforeGenerate(number);
    std::lock_guard lock(mutex_);
    Frame frame;
    frame.latent.assign(sequence.begin(), sequence.end());
    // Returning the input plus one makes each latent differ from the last, so a test can tell
    // whether a step was really fed the one before it.
    for (auto &value : frame.latent) value += 1.0f;
    // Constant ones make any scaling visible: after a fade-in, the samples equal the ramp's own
    // values.
    frame.audio.assign(audioSize, 1.0f);
    // chunk_ was already raised by restore, hence the minus one: the first restore gives chunk 0.
    // The script runs under the mutex, so it must not call back into this engine.
    frame.eos = eos(chunk_ - 1, step_++);
    return frame;
  }
  float position() const override {
    std::lock_guard lock(mutex_);
    return position_;
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    // calls() returns a copy made under the lock, so the loop works on a fixed list and must not
    // take the mutex itself.
    for (const auto &call : calls()) out.push_back(call.name);
    return out;
  }
  std::int64_t count(const std::string &name) const {
    std::int64_t n = 0;
    for (const auto &call : calls()) n += call.name == name;
    return n;
  }

 private:
  // Stores the call, then returns its 1-based number among calls of the same name, found by
  // counting the list including the new entry. With resetMimi, restore, prefill, generate,
  // generate recorded, the last one returns 2.
  std::int64_t record(const std::string &name, Call call) {
    std::int64_t number = 0;
    {
      std::lock_guard lock(mutex_);
      call.name = name;
      calls_.push_back(std::move(call));
      for (const auto &c : calls_) number += c.name == name;
    }
    // The throw comes after the call was stored, so count() includes the failed call. A test that
    // fails the first restore still sees one resetMimi before it.
    if (name == failing && number == failingCall)
      throw PocketTTSError::processingFailed("scripted " + name + " failure");
    return number;
  }

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  float position_ = 0;
  std::int64_t chunk_ = 0;
  std::int64_t step_ = 0;
};

// A gate the loop's thread waits at before each step the test has not
// allowed yet.
class StepGate {
 public:
  // Sets the highest step number that may run; it does not add to the previous limit. allow(3)
  // followed by allow(1000) lets steps up to 1000 through.
  void allow(std::int64_t steps) {
    {
      std::lock_guard lock(mutex_);
      allowed_ = steps;
    }
    changed_.notify_all();
  }
  void wait(std::int64_t number) {
    std::unique_lock lock(mutex_);
    // Noted even when the step is already allowed, so waitUntilWaiting tells that a step was
    // reached. It is held there only if its number is above the limit.
    waiting_ = number;
    // One condition variable serves both directions, the loop waiting for permission and the test
    // waiting for arrival, so both sides notify all waiters.
    changed_.notify_all();
    changed_.wait(lock, [&] { return number <= allowed_; });
  }
  // Until the loop waits before step `number`.
  void waitUntilWaiting(std::int64_t number) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ >= number; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t allowed_ = 0;
  std::int64_t waiting_ = 0;
};

// Frame indexes of one chunk in the order received. Chunk indexes start again at 0 with each text,
// so the result describes a single chunk only when one text was spoken.
std::vector<std::int64_t> steps(const std::vector<Frame> &frames, std::int64_t chunk = 0) {
  std::vector<std::int64_t> out;
  for (const auto &frame : frames) {
    if (frame.chunkIndex == chunk) out.push_back(frame.frameIndex);
  }
  return out;
}

// The indexes 0 to n - 1. Comparing them with steps() checks the number of frames and also that
// none is missing, repeated or out of order.
std::vector<std::int64_t> upTo(std::int64_t n) {
  std::vector<std::int64_t> out;
  for (std::int64_t i = 0; i < n; ++i) out.push_back(i);
  return out;
}

// The tokens a chunk's prepared speech gives.
std::vector<std::int64_t> tokensOf(const PocketTtsSmallConstants &constants, const std::string &speech) {
  std::string pieces = "\u2581" + speech;
  for (std::size_t at = pieces.find(' '); at != std::string::npos; at = pieces.find(' '))
    pieces.replace(at, 1, "\u2581");
  return constants.tokenizer.viterbiEncode(pieces);
}

const std::string shortText = "Hi there.";                // a short sentence start: base tail 3
const std::string fiveWords = pockettts_test::fiveWords;  // base tail 1
// Two sentences too long for one 50-token chunk.
const std::string twoChunks =
    "Alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima "
    "mike november oscar papa. "
    "Quebec romeo sierra tango uniform victor whiskey xray yankee zulu alpha "
    "bravo charlie delta echo.";

// Runs real sessions over the scripted engine with constants loaded from the test model. Tests
// adjust constants_ and engine_ first and then call speak() or session(), because a session gets
// its own copy of the constants when it is made and later changes do not reach it.
class PocketTtsSmallSessionLoop : public LogCapture {
 protected:
  void SetUp() override {
    LogCapture::SetUp();
    // With the threshold at 0, the scripts' -1 means speech goes on and 1 means it ended. The
    // minimum frame count and the fade-in are switched off so that tests turn on only what they
    // examine.
    constants_.arch.eosThreshold = 0.0f;
    constants_.arch.minFramesBeforeEos = 0;
    constants_.arch.eosTailExtra.reset();
    constants_.arch.fadeIn = false;
    // The expected positions and messages below are worked out for 96 slots, so another model size
    // must stop the tests here and not fail them obscurely later.
    ASSERT_EQ(constants_.state.kvCacheLen, 96);
    engine_ = std::make_shared<ScriptedEngine>();
  }

  // Makes and starts a session whose voice is only a position: the snapshot has no buffers, as
  // ScriptedEngine::restore reads nothing else from it. The default seed 7 and temperature 0.5 are
  // repeated by the noise test, so they must change together.
  std::shared_ptr<Session> session(float voicePosition = 4, std::uint64_t seed = 7, float temperature = 0.5f) {
    auto made = Session::make(
        {.engine = engine_,
         .constants = std::make_shared<const PocketTtsSmallConstants>(constants_),
         .voiceSnapshot = std::make_shared<const PocketTtsStateEngine::Fp16Snapshot>(
             PocketTtsStateEngine::Fp16Snapshot{.kBuffers = {}, .vBuffers = {}, .position = voicePosition}),
         .temperature = temperature,
         .rng = SeededRNG(seed),
         .textNormalizer = {}});
    made->start();
    return made;
  }
  Outcome speak(const std::vector<std::string> &texts, float voicePosition = 4) {
    Outcome outcome;
    // The session lives inside the guarded body, so its destruction is covered by the time limit
    // as well as its output.
    endsWithoutHanging([&] {
      auto made = session(voicePosition);
      for (const auto &text : texts) made->enqueue(text);
      made->finish();
      outcome = collect(made->frames());
    });
    return outcome;
  }
  std::vector<std::string> sessionLines() const {
    std::vector<std::string> out;
    for (const auto &entry : sink_->entries()) {
      if (entry.category == "PocketTtsSmallSession") out.push_back(entry.message);
    }
    return out;
  }
  // Compares the whole message, so the numbers and quotes within it have to match exactly.
  bool logged(const std::string &message) const {
    const auto lines = sessionLines();
    return std::find(lines.begin(), lines.end(), message) != lines.end();
  }

  PocketTtsSmallConstants constants_ = PocketTtsSmallConstants::load(pockettts_test::models() / "small" / "speaking");
  std::shared_ptr<ScriptedEngine> engine_;
};

TEST_F(PocketTtsSmallSessionLoop, EndOfSpeechAndItsTail) {
  struct Case {
    const char *name;
    std::string text;
    std::int64_t minFrames;
    std::function<float(std::int64_t)> eos;
    // First step with end of speech, or minFrames if that is later, plus the tail: 10 + 1 + 2 = 13
    // for five words, 10 + 3 + 2 = 15 for the short sentence, 5 + 1 + 2 = 8 with a minimum of 5.
    // Where speech never ends, it is the limit of 50.
    std::int64_t frames;
  };
  const auto from = [](std::int64_t first, float value) {
    return [=](std::int64_t step) { return step >= first ? value : -1.0f; };
  };
  for (const auto &c : {
           Case{"first seen at 10, tail 1 + 2", fiveWords, 0, from(10, 1.0f), 13},
           Case{"short sentence start, tail 3 + 2", shortText, 0, from(10, 1.0f), 15},
           Case{"minFramesBeforeEos 5", fiveWords, 5, from(0, 1.0f), 8},
           Case{"NaN never ends speech", shortText, 0, from(0, nan), 50},
           Case{"the threshold itself never ends speech", shortText, 0, from(0, 0.0f), 50},
       }) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the frame-limit line checked after the loop can only come from the
    // last one, the value equal to the threshold.
    sink_->clear();
    constants_.arch.minFramesBeforeEos = c.minFrames;
    engine_ = std::make_shared<ScriptedEngine>();
    engine_->eos = [&](std::int64_t, std::int64_t step) { return c.eos(step); };
    const auto outcome = speak({c.text});
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(steps(outcome.frames), upTo(c.frames));
    // The step after the last frame ran and was not emitted.
    if (c.frames < 50) {
      EXPECT_EQ(engine_->count("generate"), c.frames + 1);
    }
  }
  EXPECT_TRUE(logged("Small chunk 0 reached the frame limit (50) without EOS"));
}

TEST_F(PocketTtsSmallSessionLoop, TheFadeInScalesEveryChunksFirstFrame) {
  constants_.arch.fadeIn = true;
  constants_.arch.fadeInMs = 1.0;     // 24 samples
  constants_.state.kvCacheLen = 400;  // room for every chunk
  const auto ramp = constants_.arch.fadeInRamp();
  ASSERT_EQ(ramp.size(), 24u);
  engine_->eos = [](std::int64_t, std::int64_t step) { return step >= 1 ? 1.0f : -1.0f; };
  const auto outcome = speak({twoChunks});
  ASSERT_EQ(outcome.error, "");
  // With a single chunk the loop below could not show that later chunks are faded in too.
  ASSERT_GE(outcome.frames.front().chunkCount, 2);
  for (const auto &frame : outcome.frames) {
    std::vector<float> expected(1920, 1.0f);
    if (frame.frameIndex == 0) {
      std::copy(ramp.begin(), ramp.end(), expected.begin());
    }
    EXPECT_EQ(frame.samples, expected) << frame.chunkIndex << "/" << frame.frameIndex;
  }

  // A frame shorter than the ramp is scaled over its own length.
  engine_ = std::make_shared<ScriptedEngine>();
  // The ramp has 24 values and the frame 10 samples. The expected result is the ramp's first 10
  // values, neither squeezed to fit nor carried over to the next frame.
  engine_->audioSize = 10;
  engine_->eos = [](std::int64_t, std::int64_t) { return 1.0f; };
  const auto shortFrames = speak({fiveWords});
  ASSERT_FALSE(shortFrames.frames.empty());
  EXPECT_EQ(shortFrames.frames[0].samples, std::vector<float>(ramp.begin(), ramp.begin() + 10));
}

TEST_F(PocketTtsSmallSessionLoop, VoiceRoom) {
  // 96 - 95 leaves one slot. The text is refused before the engine is touched, which the missing
  // restore confirms.
  const auto full = speak({shortText}, 95);
  EXPECT_TRUE(full.frames.empty());
  EXPECT_EQ(full.error,
            "PocketTTS voice conditioning uses 95 of 96 cache "
            "positions, leaving too little room for generation");
  EXPECT_EQ(engine_->count("restore"), 0);

  // One token of room: every chunk is one word of one token (the first
  // then padded as a sentence start, which the cache cannot take).
  engine_ = std::make_shared<ScriptedEngine>();
  engine_->eos = [](std::int64_t, std::int64_t) { return 1.0f; };
  const auto tight = speak({"a b c d e f"}, 94);
  EXPECT_TRUE(logged("Small session enqueued 'a b c d e f', 6 chunk(s)"));
  EXPECT_TRUE(tight.frames.empty());
  // 94 voice positions plus the 11 tokens of the padded first chunk give 105. The enqueue still
  // succeeds and logs its six chunks; the error reaches the caller through the stream.
  EXPECT_EQ(tight.error, "PocketTTS small: model position 105 is outside the 96-slot KV cache");

  // Positions the session cannot convert are refused when it is made.
  for (const float position : {-1.0f, 97.0f, nan, std::numeric_limits<float>::infinity()}) {
    EXPECT_THROW(session(position), PocketTTSError) << position;
  }
  EXPECT_EQ(pockettts_test::processingMessage([&] { session(97.0f); }),
            "PocketTTS small: model position 97 is outside the 96-slot KV cache");
}

TEST_F(PocketTtsSmallSessionLoop, Budgets) {
  // The first chunk never ends speech and stops at its estimate; the
  // second runs.
  engine_->eos = [](std::int64_t chunk, std::int64_t step) { return chunk == 1 && step >= 2 ? 1.0f : -1.0f; };
  // With room for 400 positions, the cache cannot be what stops the first chunk, which leaves the
  // frame estimate as the limit under test.
  constants_.state.kvCacheLen = 400;
  const auto estimated = speak({twoChunks});
  constants_.state.kvCacheLen = 96;
  EXPECT_EQ(estimated.error, "");
  const auto firstChunk = steps(estimated.frames, 0);
  ASSERT_FALSE(firstChunk.empty());
  // The estimate is not written out here: the limit in the log has to equal the number of frames
  // that arrived.
  EXPECT_TRUE(logged("Small chunk 0 reached the frame limit (" + std::to_string(firstChunk.size()) + ") without EOS"));
  const auto secondChunk = steps(estimated.frames, 1);
  // End of speech at step 2 plus a tail of 1 + 2 or 3 + 2. Which base applies depends on where the
  // text was split, so both are accepted.
  EXPECT_TRUE(secondChunk == upTo(2 + 3) || secondChunk == upTo(2 + 5));

  // The cache bounds the first chunk ("        Hi." after a voice of 64).
  struct Case {
    const char *name;
    std::function<float(std::int64_t)> eos;
    bool fails;
  };
  const std::int64_t position = 64 + static_cast<std::int64_t>(tokensOf(constants_, "        Hi.").size());
  // Steps the cache can still hold after the conditioning. It must be below the estimate of 37, or
  // the estimate would end the chunk first, and above 7, the frames that the fitting case needs.
  const std::int64_t free = 96 - position;
  ASSERT_LT(free, 37);  // its estimate
  ASSERT_GT(free, 7);
  for (const auto &c :
       {Case{"tail fits", [](std::int64_t step) { return step >= 2 ? 1.0f : -1.0f; }, false},
        Case{"no end of speech", [](std::int64_t) { return -1.0f; }, true},
        Case{"tail does not fit", [&](std::int64_t step) { return step >= free - 4 ? 1.0f : -1.0f; }, true}}) {
    SCOPED_TRACE(c.name);
    sink_->clear();
    engine_ = std::make_shared<ScriptedEngine>();
    engine_->eos = [&](std::int64_t, std::int64_t step) { return c.eos(step); };
    const auto outcome = speak({shortText}, 64);
    // So near the cache's end, "Hi there." is cut and chunk 0 speaks only "Hi." behind its
    // padding. This pins down the chunk from which position and free were computed.
    ASSERT_TRUE(logged("Small chunk 0: '        Hi.' (" + std::to_string(position - 64) + " tokens, KV at " +
                       std::to_string(position) + ")"));
    if (c.fails) {
      EXPECT_EQ(outcome.error,
                "PocketTTS generation exhausted the KV cache before completing "
                "the text: conditioning ended at "
                "position " +
                    std::to_string(position) + ", capacity 96");
      // The frames that fitted are delivered before the error, so a listener hears the cut-off
      // part.
      EXPECT_EQ(steps(outcome.frames), upTo(free));
    } else {
      EXPECT_EQ(outcome.error, "");
      EXPECT_EQ(steps(outcome.frames), upTo(2 + 5));
    }
  }
}

TEST_F(PocketTtsSmallSessionLoop, CallsOfEachChunk) {
  constants_.state.kvCacheLen = 400;
  engine_->eos = [](std::int64_t, std::int64_t step) { return step >= 1 ? 1.0f : -1.0f; };
  const auto outcome = speak({twoChunks, shortText});
  ASSERT_EQ(outcome.error, "");
  // Per text one Mimi reset; per chunk a restore, the prefill and one step
  // more than its frames.
  std::vector<std::string> expected;
  std::int64_t chunks = 0;
  for (std::size_t i = 0; i < outcome.frames.size(); ++i) {
    const auto &frame = outcome.frames[i];
    // Frame index 0 marks the start of a chunk, and chunk index 0 there marks a new text. The
    // expected call list is rebuilt from these marks alone.
    if (frame.frameIndex != 0) continue;
    if (frame.chunkIndex == 0) expected.push_back("resetMimi");
    expected.insert(expected.end(), {"restore", "prefill"});
    std::size_t last = i;
    while (last + 1 < outcome.frames.size() && outcome.frames[last + 1].frameIndex != 0) ++last;
    // Frames i to last are last - i + 1, and one more step runs without being emitted. Frames 0 to
    // 3 thus expect five generate calls.
    expected.insert(expected.end(), last - i + 2, "generate");
    ++chunks;
  }
  EXPECT_GE(chunks, 3);
  EXPECT_EQ(engine_->names(), expected);

  // Each prefill holds the chunk's tokens, read from its log line.
  std::vector<std::string> speeches;
  for (const auto &line : sessionLines()) {
    const auto open = line.find(": '");
    // The speech lies between the first ": '" and the last "' (". Searching for the end from the
    // right keeps quotes inside the speech from cutting it short.
    if (line.rfind("Small chunk ", 0) == 0 && open != std::string::npos)
      speeches.push_back(line.substr(open + 3, line.rfind("' (") - open - 3));
  }
  ASSERT_EQ(static_cast<std::int64_t>(speeches.size()), chunks);
  std::size_t k = 0;
  for (const auto &call : engine_->calls()) {
    if (call.name == "restore") {
      EXPECT_EQ(call.position, 4.0f);
    }
    if (call.name != "prefill") continue;
    const auto ids = tokensOf(constants_, speeches[k++]);
    EXPECT_EQ(call.count, static_cast<std::int64_t>(ids.size()));
    EXPECT_EQ(call.values, constants_.textEmbeddings(ids));
  }
  // The first step reads the BOS latent, later ones the previous latent.
  const auto calls = engine_->calls();
  // Calls 0 to 2 are resetMimi, restore and prefill, so 3 and 4 are the first chunk's first two
  // steps.
  EXPECT_EQ(calls[3].sequence, constants_.bosEmbedding);
  auto next = constants_.bosEmbedding;
  for (auto &value : next) value += 1.0f;
  EXPECT_EQ(calls[4].sequence, next);
}

TEST_F(PocketTtsSmallSessionLoop, TextsInOrder) {
  engine_->eos = [](std::int64_t, std::int64_t) { return 1.0f; };
  auto outcome = speak({"", " \n\t\u00a0", shortText, "\u2003", fiveWords, shortText});
  EXPECT_EQ(outcome.error, "");
  std::vector<std::int64_t> utterances;
  for (const auto &frame : outcome.frames) {
    // Keeps one entry per run of equal indexes, so a text whose frames were mixed with another's
    // would show up twice.
    if (utterances.empty() || utterances.back() != frame.utteranceIndex) utterances.push_back(*frame.utteranceIndex);
  }
  // Six texts are sent but three are blank, counting the no-break and em spaces. Blank ones take
  // no utterance index and cause no Mimi reset.
  EXPECT_EQ(utterances, (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(engine_->count("resetMimi"), 3);

  // Dashes and curly quotes are rewritten before trimming.
  sink_->clear();
  speak({"  Well\u2013yes\u2014it\u2019s \u2018odd\u2019.  "});
  EXPECT_TRUE(logged("Small session enqueued 'Well,yes,it's 'odd'.', 1 chunk(s)"));

  // Nothing sent after finish is spoken.
  engine_ = std::make_shared<ScriptedEngine>();
  engine_->eos = [](std::int64_t, std::int64_t) { return 1.0f; };
  endsWithoutHanging([&] {
    auto made = session();
    made->enqueue(shortText);
    made->finish();
    made->enqueue(fiveWords);
    outcome = collect(made->frames());
  });
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(engine_->count("resetMimi"), 1);
}

TEST_F(PocketTtsSmallSessionLoop, DroppingTheFramesStopsWithinOneStep) {
  StepGate gate;
  engine_->beforeGenerate = [&](std::int64_t number) { gate.wait(number); };
  endsWithoutHanging([&] {
    auto made = session();
    made->enqueue(fiveWords);
    made->enqueue(shortText);
    {
      auto frames = made->frames();
      gate.allow(3);
      // Receiving three frames shows that the allowed steps were delivered. The fourth is then
      // held at the gate when the frames are dropped at the end of this block.
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(frames.receive());
      gate.waitUntilWaiting(4);
    }
    gate.allow(1000);
    made->cancel();
  });
  // The held step had already begun and may finish, but no fifth may start. The single reset shows
  // that the second text was never begun.
  EXPECT_LE(engine_->count("generate"), 4);
  EXPECT_EQ(engine_->count("resetMimi"), 1);
}

TEST_F(PocketTtsSmallSessionLoop, CancelStopsTheLoop) {
  // From another thread while a step runs: the step completes first.
  StepGate gate;
  engine_->beforeGenerate = [&](std::int64_t number) { gate.wait(number); };
  Outcome outcome;
  endsWithoutHanging([&] {
    auto made = session();
    made->enqueue(fiveWords);
    auto frames = made->frames();
    gate.allow(2);
    gate.waitUntilWaiting(3);
    std::atomic<bool> returned = false;
    std::thread canceller([&] {
      made->cancel();
      returned = true;
    });
    // Gives a cancel that does not wait the time to return and set the flag. The gate must stay
    // shut until the flag has been read.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned);  // waits for the step in progress
    gate.allow(1000);
    canceller.join();
    const auto generated = engine_->count("generate");
    outcome = collect(std::move(frames));
    // Frames delivered before the cancel can still be read, and reading them must not set off
    // further steps.
    EXPECT_EQ(engine_->count("generate"), generated);
  });
  EXPECT_EQ(outcome.error, "");
  EXPECT_EQ(engine_->count("generate"), 3);
  // An upper bound only, as the test does not fix whether the frame of the step in progress is
  // still delivered.
  EXPECT_LE(outcome.frames.size(), 3u);

  // After the end: at once.
  endsWithoutHanging([&] {
    auto made = session();
    made->enqueue(shortText);
    made->finish();
    collect(made->frames());
    // Nothing is left to wait for: the cancels run no step and return (a
    // wait would hang past endsWithoutHanging's limit).
    const auto generated = engine_->count("generate");
    made->cancel();
    made->cancel();
    EXPECT_EQ(engine_->count("generate"), generated);
  });
}

TEST_F(PocketTtsSmallSessionLoop, EngineErrorsEndTheStream) {
  struct Case {
    // Name and 1-based number of the failing call, followed by the frames expected before it. A
    // third generate that fails leaves the 2 frames of the steps before it.
    const char *call;
    int number;
    std::size_t frames;
  };
  for (const auto &c : {Case{"resetMimi", 1, 0}, Case{"restore", 1, 0}, Case{"prefill", 1, 0}, Case{"generate", 3, 2},
                        Case{"restore", 2, 0}}) {
    SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.number));
    engine_ = std::make_shared<ScriptedEngine>();
    engine_->eos = [](std::int64_t, std::int64_t step) { return step >= 5 ? 1.0f : -1.0f; };
    engine_->failing = c.call;
    engine_->failingCall = c.number;
    // With two texts the second restore belongs to the second text.
    const auto outcome = speak({shortText, fiveWords, shortText});
    EXPECT_EQ(outcome.error, std::string("scripted ") + c.call + " failure");
    // Only the failing second restore has number 2. By then the first text is complete, with end
    // of speech at step 5 and a tail of 3 + 2, so 10 frames replace the table's 0.
    const auto spoken = c.number == 2 ? std::size_t{5 + 5} : c.frames;
    EXPECT_EQ(outcome.frames.size(), spoken);
    // Two resets mean the second text had begun when its restore failed; the third text is never
    // reached in any case.
    EXPECT_EQ(engine_->count("resetMimi"), c.number == 2 ? 2 : 1);
  }
}

TEST_F(PocketTtsSmallSessionLoop, OneSeedDrawsTheSameNoise) {
  std::vector<std::vector<std::vector<float>>> noises;
  for (int run = 0; run < 2; ++run) {
    engine_ = std::make_shared<ScriptedEngine>();
    engine_->eos = [](std::int64_t, std::int64_t step) { return step >= 3 ? 1.0f : -1.0f; };
    speak({fiveWords, shortText});
    noises.emplace_back();
    for (const auto &call : engine_->calls()) {
      if (call.name == "generate") noises.back().push_back(call.values);
    }
  }
  // End of speech at step 3 gives 3 + 3 = 6 frames for five words and 3 + 5 = 8 for the short
  // sentence, each with its extra step.
  ASSERT_EQ(noises[0].size(), 7u + 9u);  // one step past each chunk's last frame
  EXPECT_EQ(noises[0], noises[1]);
  // One generator across texts, ldim values a step at the temperature.
  SeededRNG rng(7);
  // Drawing all 16 steps from one generator fails if the session reseeds between texts or skips
  // the draw for a step it does not emit.
  for (const auto &noise : noises[0]) EXPECT_EQ(noise, rng.latentNoise(8, 0.5f));
}

}  // namespace
}  // namespace dezerezizi::testing

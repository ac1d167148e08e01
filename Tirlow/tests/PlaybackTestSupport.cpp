/*
 * Supplies playback tests with graphs of predictable samples and with the means to hold, fail and
 * await them. TestBuilder makes a pair of TestGraphs, each hands out a TestStream, and the stream
 * passes its gate before it produces a block. The waiting helpers run the main executor from the
 * test's own thread and check that playback threads have ended.
 */
#include "PlaybackTestSupport.h"

#include <cmath>

#include "TirlowEngine/Audio/AudioError.h"

namespace tirlow::testing {

void Gate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  // Notified after the lock is released, so a woken stream can take it at once; all of them, since
  // many may wait at one gate.
  changed_.notify_all();
}

void Gate::close() {
  std::lock_guard lock(mutex_);
  // Needs no notification, as closing lets nobody through. Streams that already passed finish
  // their block and stop at the next one.
  open_ = false;
}

bool Gate::pass(const std::stop_token& token) {
  std::unique_lock lock(mutex_);
  // A stop request also wakes this wait. The result is the state of the gate at that moment, so an
  // open gate gives true even with a stopped token.
  return changed_.wait(lock, token, [&] { return open_; });
}

bool Gate::isOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

// Needs at least one channel; those after the third stay at 0. Floats hold whole numbers exactly
// up to 16,777,216, far above the 2,646,000 frames of a minute at 44100 Hz.
std::vector<std::vector<float>> testSamples(std::int64_t start, std::int64_t frames, int channels, float mode,
                                            float tag) {
  std::vector<std::vector<float>> out(std::size_t(channels), std::vector<float>(static_cast<std::size_t>(frames)));
  for (std::int64_t i = 0; i < frames; ++i) {
    out[0][std::size_t(i)] = float(start + i);
    if (channels > 1) out[1][std::size_t(i)] = mode;
    if (channels > 2) out[2][std::size_t(i)] = tag;
  }
  return out;
}

namespace {

class TestStream final : public PlaybackBlockStream {
 public:
  TestStream(TestGraphShape shape, std::int64_t start, std::int64_t frames)
      : shape_(std::move(shape)), next_(start), frames_(frames) {}

  std::optional<AudioBlock> next(std::stop_token token) override {
    // Comes before the gate, so a stream at its end finishes even while the gate is closed.
    if (token.stop_requested() || next_ >= shape_.totalFrames) return std::nullopt;
    if (shape_.gate && !shape_.gate->pass(token)) return std::nullopt;
    // Comes after the gate, so a closed gate also holds back the failure.
    if (shape_.failingBlock && block_ == *shape_.failingBlock) std::rethrow_exception(shape_.failure());
    ++block_;
    // The last block may be short: 19000 frames in blocks of 8192 come as 8192, 8192 and 2616.
    const std::int64_t n = std::min(frames_, shape_.totalFrames - next_);
    AudioBlock block(next_, testSamples(next_, n, shape_.channels, shape_.mode, shape_.tag));
    next_ += n;
    return block;
  }

 private:
  TestGraphShape shape_;
  std::int64_t next_;
  std::int64_t frames_;
  int block_ = 0;
};

}  // namespace

std::unique_ptr<PlaybackBlockStream> TestGraph::blocks(bool, std::int64_t framesPerBlock, double startSeconds) const {
  // A start that is not finite becomes 0, because llround has no defined result for it. The clamp
  // below turns a start past the end into a stream without blocks.
  std::int64_t start = std::isfinite(startSeconds) ? std::llround(startSeconds * shape_.sampleRate) : 0;
  start = std::clamp<std::int64_t>(start, 0, shape_.totalFrames);
  return std::make_unique<TestStream>(shape_, start, shape_.blockFrames > 0 ? shape_.blockFrames : framesPerBlock);
}

PlaybackGraphPair TestBuilder::pairOf(std::int64_t totalFrames, float tag, std::shared_ptr<Gate> gate) const {
  TestGraphShape shape;
  shape.sampleRate = rate;
  shape.totalFrames = totalFrames;
  shape.channels = channels;
  shape.tag = tag;
  shape.gate = std::move(gate);
  PlaybackGraphPair pair;
  pair.original = std::make_shared<TestGraph>(shape);
  // The first graph holds its own copy of the shape, so this changes only the cleaned one. Both
  // still share one gate.
  shape.mode = 1;
  pair.cleaned = std::make_shared<TestGraph>(shape);
  return pair;
}

PlaybackGraphPair TestBuilder::buildPair(const EditPlan& plan, const RenderSettings& settings) {
  // Held before anything is recorded, so a build stuck here does not show in plansBuilt or pairs
  // yet. The empty token can never be stopped; only opening the gate lets the build go on.
  buildGate->pass({});
  {
    std::lock_guard guard(lock);
    plansBuilt.push_back(plan);
  }
  ++pairs;
  if (make) return make(plan, settings);
  return pairOf(std::llround(plan.duration() * rate));
}

std::optional<LevelPlan> TestBuilder::levels() {
  ++levelCalls;
  return measured;
}

EditPlan planOf(double seconds) { return EditPlan({KeptSegment(TimeRange(0, seconds), 0)}); }

bool eventually(platform::ManualExecutor& main, const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Queued work runs before the check, so done sees its results. The deadline comes after the
    // check, so done is tried at least once even with a limit of zero.
    main.runPending();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void expectNoThreadsLeft() {
  EXPECT_TRUE(playbackThreads::waitUntilNoneRunning(std::chrono::milliseconds(20000)))
      << playbackThreads::running() << " playback threads still running";
}

}  // namespace tirlow::testing

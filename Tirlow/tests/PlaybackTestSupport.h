// Test graphs whose sound tells where it came from: channel 0 carries the
// edit frame, channel 1 the mode (0 original, 1 cleaned) and a third channel,
// when there is one, the graph's tag. A gate holds a graph's blocks until a
// test opens it; a fault makes block k fail. A builder makes pairs of them
// from a plan and counts what it is asked.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "Tirlow/Playback/PlaybackEngine.h"
#include "Tirlow/Playback/PlaybackGraph.h"
#include "Tirlow/Playback/PlaybackThreads.h"

namespace tirlow::testing {

// A gate many streams wait at; open lets them through.
class Gate {
 public:
  void open();
  void close();
  // False when stopped while closed.
  bool pass(const std::stop_token& token);
  bool isOpen() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  bool open_ = true;
};

struct TestGraphShape {
  double sampleRate = 44100;
  std::int64_t totalFrames = 44100 * 5;
  int channels = 2;
  float mode = 0;   // the value of channel 1
  float tag = 0;    // the value of channel 2
  std::shared_ptr<Gate> gate;                 // held before each block when set
  std::optional<int> failingBlock;            // this block throws `failure`
  std::function<std::exception_ptr()> failure;
  std::int64_t blockFrames = 0;               // 0: as asked
};

class TestGraph final : public PlaybackGraph {
 public:
  explicit TestGraph(TestGraphShape shape) : shape_(std::move(shape)) {}
  double sampleRate() const override { return shape_.sampleRate; }
  std::int64_t totalFrames() const override { return shape_.totalFrames; }
  int mixdownChannelCount() const override { return shape_.channels; }
  std::unique_ptr<PlaybackBlockStream> blocks(bool mixdown, std::int64_t framesPerBlock,
                                              double startSeconds) const override;
  const TestGraphShape& shape() const { return shape_; }

 private:
  TestGraphShape shape_;
};

// The samples of an edit frame in the test graphs' channels.
std::vector<std::vector<float>> testSamples(std::int64_t start, std::int64_t frames, int channels, float mode,
                                            float tag);

class TestBuilder final : public PlaybackGraphBuilding {
 public:
  double rate = 44100;
  int channels = 3;
  // Called for each pair; by default the edit's length at the rate.
  std::function<PlaybackGraphPair(const EditPlan&, const RenderSettings&)> make;
  std::shared_ptr<Gate> buildGate = std::make_shared<Gate>();
  std::atomic<int> pairs{0};
  std::atomic<int> levelCalls{0};
  std::optional<LevelPlan> measured;
  std::mutex lock;
  std::vector<EditPlan> plansBuilt;

  double sampleRate() const override { return rate; }
  int channelCount() const override { return channels; }
  PlaybackGraphPair buildPair(const EditPlan& plan, const RenderSettings& settings) override;
  std::optional<LevelPlan> levels() override;

  // A pair of test graphs of a length; tag goes in channel 2.
  PlaybackGraphPair pairOf(std::int64_t totalFrames, float tag = 0, std::shared_ptr<Gate> gate = nullptr) const;
};

// An edit of `seconds` seconds, one kept stretch.
EditPlan planOf(double seconds);

// Runs the main queue and checks `done` until it holds; a fault that never
// lets it hold fails after a generous limit instead of hanging.
bool eventually(platform::ManualExecutor& main, const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::milliseconds(20000));

// Ends every detached playback thread before the test's objects go.
void expectNoThreadsLeft();

}  // namespace tirlow::testing

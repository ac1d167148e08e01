// One LocalVQE model run over microphone and reference audio that arrives in
// pieces of any length. The stream buffers both signals up to whole model
// chunks, carries the model's recurrent state tensors ("in_<name>" fed,
// "out_<name>" read back) from call to call, drops the first 256 output
// samples so that output sample k belongs to input sample k, and on flush()
// pads and drains what is left: up to a flush, exactly as many samples come
// out as went in.
//
//   LocalVqeStream stream(model, 256);
//   auto ready = stream.process(micPiece, refPiece);  // any length, possibly nothing
//   auto tail = stream.flush();                        // the rest; the stream starts afresh
//
// Feeds, flushes and resets are serialised by an operation lock whose
// waiters are served first come, first served; a waiter whose stop token
// fires leaves the line and throws platform::Cancelled without running.
// Predictions run on the caller's thread while it holds the lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/ml/Model/Model.h"

namespace dezerezizi {

class LocalVqeStream {
 public:
  // Output samples dropped at the start (16 ms) and input padded at the end.
  static constexpr std::int64_t latencySamples = 256;

  // Seams for tests and benchmarks, never called with the lock's mutex held.
  struct Hooks {
    // Before every prediction, with the features it is about to read; may
    // block (a test holds a prediction until released) or throw.
    std::function<void(const platform::ml::FeatureProvider& inputs)> beforePrediction;
    // When a caller joins the line of waiters, with the line's new length.
    std::function<void(std::size_t waiting)> waiterQueued;
  };

  // Checks the model's interface. Throws LocalVqeError modelLoadingFailed
  // for a missing or mismatched "mic"/"ref", a state input without its
  // output, or no state at all; ModelError allocationFailed.
  LocalVqeStream(platform::ml::Model model, std::int64_t samplesPerCall);
  LocalVqeStream(const LocalVqeStream&) = delete;
  LocalVqeStream& operator=(const LocalVqeStream&) = delete;

  std::int64_t samplesPerCall() const noexcept { return samplesPerCall_; }
  std::size_t stateCount() const noexcept { return stateNames_.size(); }
  // Ascending.
  const std::vector<std::string>& stateNames() const noexcept { return stateNames_; }

  // Forgets every buffered sample and the recurrent state, under the lock.
  // Throws platform::Cancelled.
  void reset(std::stop_token stop = {});

  // Feeds equal-length pieces; returns the enhanced samples that became
  // ready (possibly none). Unequal lengths throw LocalVqeError
  // lengthMismatch with nothing changed. A failed prediction throws
  // LocalVqeError modelProcessingFailed, cancellation platform::Cancelled;
  // either resets the stream, and the output of chunks already run in this
  // call is dropped with it.
  std::vector<float> process(std::span<const float> mic, std::span<const float> reference, std::stop_token stop = {});

  // Pads and drains the buffers and returns what is still owed, so that the
  // stream's whole output is as long as its input; then resets. Failures as
  // for process(); the stream is reset either way.
  std::vector<float> flush(std::stop_token stop = {});

  // Before the stream is shared between threads.
  void setHooks(Hooks hooks);

 private:
  struct Waiter {
    std::condition_variable_any wake;
    bool granted = false;
  };

  void resetState();
  void acquireOperation(const std::stop_token& stop);
  void releaseOperation();
  // Runs `work` under the lock; a failure resets the stream.
  std::vector<float> locked(const std::stop_token& stop, const std::function<std::vector<float>()>& work);
  std::vector<float> processLocked(std::span<const float> mic, std::span<const float> reference,
                                   const std::stop_token& stop);
  std::vector<float> flushLocked(const std::stop_token& stop);
  std::vector<float> trimLeading(std::vector<float> output);
  void fillZeroStates();
  // One model call on samplesPerCall samples of each signal, appended to `output`.
  void runChunk(const float* mic, const float* reference, std::vector<float>& output, const std::stop_token& stop);

  platform::ml::Model model_;
  std::int64_t samplesPerCall_;
  platform::ml::MultiArray micInput_;
  platform::ml::MultiArray refInput_;
  std::vector<std::string> stateNames_;
  std::map<std::string, platform::ml::Shape> stateShapes_;

  // Touched only by the owner of the operation lock.
  std::map<std::string, platform::ml::MultiArray> states_;
  std::vector<float> pendingMic_;
  std::vector<float> pendingRef_;
  std::int64_t leadingSamplesToDrop_ = latencySamples;
  std::int64_t samplesIn_ = 0;
  std::int64_t samplesOut_ = 0;
  Hooks hooks_;

  // The operation lock.
  std::mutex mutex_;
  bool operationInProgress_ = false;
  std::list<std::shared_ptr<Waiter>> operationWaiters_;
};

}  // namespace dezerezizi

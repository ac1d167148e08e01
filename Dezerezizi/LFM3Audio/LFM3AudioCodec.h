// Speech output's codec: decided frames become 24 kHz mono samples while
// generation goes on. Codes map to FSQ latents, a streaming codec decoder
// (1, 4 or 25 frames per call, its state alternating between two output
// sets) yields six rows of 512 per frame, the codec head turns each row
// into a windowed 1280-sample segment, and overlap-add at a hop of 320
// gives 1920 samples per frame. A frame queue hands frames from the
// generation loop to the one decoding task.
#pragma once

#include <array>
#include <chrono>
#include <complex>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Dezerezizi/LFM3Audio/LFM3AudioCarriedState.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioDepthDecoder.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioInputs.h"
#include "platform/dsp/Fft/Fft.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

namespace LFM3AudioCodecSizes {
inline constexpr std::int64_t codes = 2016;
inline constexpr std::int64_t rowsPerFrame = 6;
inline constexpr std::int64_t latent = 512;
inline constexpr std::int64_t bins = 641;
inline constexpr std::int64_t segment = 1280;
inline constexpr std::int64_t hop = 320;
inline constexpr std::int64_t cached = 29;
inline constexpr std::int64_t headFloats = 2 * bins * latent + 2 * bins + segment;  // 658,946
}  // namespace LFM3AudioCodecSizes

// d0 ... d3 of every code, 2016 x 4.
std::vector<float> lfm3FsqTable();

struct LFM3AudioCodecHead {
  std::vector<float> linearWeight;  // 1282 x 512
  std::vector<float> linearBias;    // 1282
  std::vector<float> basis;         // 1282 x 1280, derived from the window
  std::vector<float> window;        // 1280

  static LFM3AudioCodecHead load(const std::filesystem::path& file);
  static LFM3AudioCodecHead fromFloats(std::span<const float> values);
};

class LFM3AudioOverlapAdd {
 public:
  LFM3AudioOverlapAdd(std::span<const float> window, std::int64_t maxRows);

  // count rows of 1280 samples; the samples now finished. Where the summed
  // squared window is below 1e-11 the sample is 0.
  std::vector<float> add(const float* rows, std::int64_t count, bool final);
  void reset() noexcept;
  std::int64_t maxRows() const noexcept { return maxRows_; }

 private:
  std::int64_t maxRows_;
  std::int64_t n_;
  std::vector<float> windowSquared_;
  std::vector<float> audio_, envelope_;
  std::vector<float> audioTail_, envelopeTail_;
  bool started_ = false;
  bool hasTail_ = false;
};

class LFM3AudioCodecWorker {
 public:
  struct Function {
    LFM3AudioAlternatingFunction calls;
    // The mask input holds the mask that no longer changes.
    bool steadyMask = false;
  };

  LFM3AudioCodecWorker(const std::map<std::int64_t, platform::ml::Model>& models, LFM3AudioCodecHead head);
  virtual ~LFM3AudioCodecWorker() = default;

  virtual void reset();
  // Calls of 25, 4 or 1 frames; final goes with the last, and with no
  // frames a final call flushes.
  virtual std::vector<float> decode(std::span<const LFM3AudioFrame> frames, bool final);
  virtual std::vector<float> decodeChunk(std::span<const LFM3AudioFrame> frames, bool final);
  // count hidden rows into the scratch frames.
  virtual void renderRows(const std::uint16_t* hidden, std::int64_t count);

  std::int64_t maxRows() const noexcept { return overlapAdd_.maxRows(); }
  // What the last call of that size was given, and the frames it rendered.
  const LFM3AudioInputs::Arrays& inputsOf(std::int64_t callSize) const;
  std::span<const float> renderedFrames(std::int64_t rows) const;

 private:
  mutable std::recursive_mutex mutex_;
  std::map<std::int64_t, Function> functions_;
  LFM3AudioCodecHead head_;
  std::vector<float> fsq_;
  struct Scratch {
    std::int64_t rows = 0;
    std::vector<float> latents, projected, spectrum, magnitude, sine, cosine, frames;
    std::vector<std::complex<float>> bins;
  } scratch_;
  // The product with the head's basis, done as an inverse real DFT and the
  // window: the same sums in far fewer operations.
  std::unique_ptr<platform::dsp::RealFft> inverse_;
  LFM3AudioOverlapAdd overlapAdd_;
  std::optional<LFM3AudioCarriedState> state_;
  std::int64_t decodedRows_ = 0;
};

// One writer pushes frames; the one reader waits for them.
class LFM3AudioFrameQueue {
 public:
  void push(const LFM3AudioFrame& frame);
  void finish();
  // Every pending frame; none once finished and empty.
  std::optional<std::vector<LFM3AudioFrame>> next();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<LFM3AudioFrame> pending_;
  bool finished_ = false;
};

struct LFM3AudioDecodedAudio {
  std::vector<float> samples;
  std::optional<std::chrono::steady_clock::time_point> firstAudio;
};

// The decoding task's body: reads the queue until it ends, then flushes.
LFM3AudioDecodedAudio decodeFrames(LFM3AudioFrameQueue& queue, LFM3AudioCodecWorker& worker,
                                   const std::function<void(std::span<const float>)>& onAudio = {});

}  // namespace dezerezizi

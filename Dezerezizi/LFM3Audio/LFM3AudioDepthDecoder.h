// Speech output's depth decoding: a backbone hidden state becomes one
// frame of twelve codec codes, decided four at a time in three passes in a
// fresh random order per frame, each code sampled with a temperature, a
// repetition penalty over recent frames, a top-k cut and Gumbel noise. Also
// the noise and order generator, the presence history and the codebook
// embedding that turns a frame back into a backbone input row.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Dezerezizi/LFM3Audio/LFM3AudioInputs.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

namespace LFM3AudioDepth {
inline constexpr std::int64_t codebooks = 12;
inline constexpr std::int64_t vocab = 2017;  // codes 0 ... 2015, and 2016 for the end of audio
inline constexpr std::int32_t endOfAudio = 2016;
inline constexpr std::int64_t flatSize = codebooks * vocab;  // 24204
inline constexpr std::int64_t hiddenSize = 2048;
inline constexpr std::int64_t slotWidth = 1024;
inline constexpr std::int64_t tableRows = flatSize + 1;  // the last: a slot not decided yet
}  // namespace LFM3AudioDepth

using LFM3AudioFrame = std::array<std::int32_t, LFM3AudioDepth::codebooks>;

// Halves kept alive by their owner (a mapped file or a vector).
struct LFM3AudioHalfTable {
  std::span<const std::uint16_t> values;
  std::shared_ptr<const void> owner;

  static LFM3AudioHalfTable of(std::shared_ptr<const platform::MappedFile> file);
  static LFM3AudioHalfTable of(std::vector<std::uint16_t> values);
};

struct LFM3AudioSpeechSampling {
  float temperature = 1.0f;
  std::int64_t topK = 128;
  float penalty = 1.1f;
  std::int64_t window = 4096;
  bool operator==(const LFM3AudioSpeechSampling&) const = default;
};

// SplitMix64: the state advances by the golden-ratio step per draw.
std::uint64_t lfm3SplitMix64(std::uint64_t& state) noexcept;

struct LFM3AudioDepthDraw {
  std::array<std::int32_t, LFM3AudioDepth::codebooks> order{};
  std::vector<std::uint16_t> noise;  // flatSize halves of Gumbel noise
};

// 11 draws for the order, then 12,102 for the noise; `uniforms` is scratch
// (resized to flatSize) and is left holding the Gumbel values.
LFM3AudioDepthDraw drawDepthNoise(std::uint64_t& rng, std::vector<float>& uniforms);

// The k-th largest (k clamped to 1 ... count) by an in-place quickselect;
// -inf for an empty buffer. NaNs count as -inf.
float kthLargest(float* values, std::int64_t count, std::int64_t k);

struct LFM3AudioPresenceHistory {
  std::int64_t window = 4096;
  std::vector<LFM3AudioFrame> ring;
  std::int64_t head = 0;
  std::vector<std::int32_t> counts = std::vector<std::int32_t>(LFM3AudioDepth::flatSize, 0);

  void record(const LFM3AudioFrame& frame);
};

// 1.0 where a count is at least 1, else 0, as halves.
std::vector<std::uint16_t> presenceMask(std::span<const std::int32_t> counts);

struct LFM3AudioCodebookEmbedding {
  LFM3AudioHalfTable table;  // flatSize rows of hiddenSize halves

  // The sum of the frame's twelve rows, rounded to halves.
  std::vector<std::uint16_t> embed(const LFM3AudioFrame& frame) const;
};

// A depth decoder on another back end; none is built in.
class LFM3AudioDepthModel {
 public:
  virtual ~LFM3AudioDepthModel() = default;
  virtual LFM3AudioFrame decode(std::span<const std::uint16_t> hidden,
                                const std::array<std::int32_t, LFM3AudioDepth::codebooks>& order,
                                std::span<const std::uint16_t> noise, std::span<const std::uint16_t> presence) = 0;
};

class LFM3AudioDepthDecoder {
 public:
  // tables: tableRows rows of slotWidth halves.
  LFM3AudioDepthDecoder(platform::ml::Model depthIn, platform::ml::Model depthPass, LFM3AudioHalfTable tables,
                        LFM3AudioSpeechSampling sampling);

  LFM3AudioFrame decode(std::span<const std::uint16_t> hidden,
                        const std::array<std::int32_t, LFM3AudioDepth::codebooks>& order,
                        std::span<const std::uint16_t> noise, std::span<const std::int32_t> counts);

  // The slot inputs of the last pass.
  const platform::ml::MultiArray& slots() const noexcept { return slots_; }
  const LFM3AudioSpeechSampling& sampling() const noexcept { return sampling_; }

  // One codebook's code from its logits (vocab values); row and selection
  // are vocab floats of scratch.
  static std::int32_t sample(const std::uint16_t* logits, const std::uint16_t* noise, const std::int32_t* counts,
                             const LFM3AudioSpeechSampling& sampling, float* row, float* selection);

 private:
  struct Bound {
    platform::ml::Model model;
    LFM3AudioInputs::Arrays inputs;
    LFM3AudioInputs::Arrays outputs;
    LFM3AudioInputs provider;
    platform::ml::PredictionOptions options;
    explicit Bound(platform::ml::Model model);
  };
  static Bound bind(platform::ml::Model model);

  Bound in_;
  Bound pass_;
  platform::ml::MultiArray hidden_;
  platform::ml::MultiArray depthInput_;
  platform::ml::MultiArray slots_;
  platform::ml::MultiArray logits_;
  LFM3AudioHalfTable tables_;
  LFM3AudioSpeechSampling sampling_;
  std::vector<float> row_;
  std::vector<float> selection_;
  std::vector<float> depthFloats_;
  std::vector<float> slotFloats_;
};

}  // namespace dezerezizi

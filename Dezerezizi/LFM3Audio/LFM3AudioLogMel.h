// The audio language model's ears: 128 log-mel bands every 10 ms from
// 16 kHz mono, 25 ms windows, for a whole recording or for samples that
// arrive in pieces. Frame data is bin-major: band b of frame t of a block
// of F frames sits at b * F + t.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace dezerezizi {

struct LFM3AudioMelBlock {
  std::vector<float> data;  // 128 x frames, bin-major
  std::int64_t frames = 0;
};

struct LFM3AudioLogMel {
  static constexpr std::int64_t sampleRate = 16000;
  static constexpr std::int64_t window = 400;
  static constexpr std::int64_t hop = 160;
  static constexpr std::int64_t bins = 201;
  static constexpr std::int64_t bands = 128;

  // 402 x 400 row-major: Hann-windowed cosines, then negated sines.
  std::vector<float> basis;
  // 128 x 201 row-major.
  std::vector<float> filters;
  // The basis folded twice by its symmetries, the same values in a
  // quarter of the products: x[j] and x[400 - j] meet the same cosine and
  // opposite sines, and bins k and 200 - k the same values up to the sign
  // of odd (cosines) or even (sines) samples. Rows for bins 0 ... 100:
  // cosines of even and odd samples over x[j] + x[400 - j] (101 and 100
  // columns), sines of even and odd samples over x[j] - x[400 - j] (99
  // and 100 columns).
  std::array<std::vector<float>, 4> folds;

  LFM3AudioLogMel();

  // Zero-padded at the end to the next frame boundary; fewer than 400
  // samples give one frame.
  LFM3AudioMelBlock compute(std::span<const float> samples) const;
  // Whole frames only: none below 400 samples.
  LFM3AudioMelBlock melFrames(const float* samples, std::int64_t count) const;

  // `frames` frames from the samples, zeros past `count`.
  LFM3AudioMelBlock framesOf(const float* samples, std::int64_t count, std::int64_t frames) const;

  // Slaney-scale triangles of equal area over the 201 bins, bands x 201.
  static std::vector<float> melFilterbank(std::int64_t bands, double sampleRate);
};

struct LFM3AudioMelBuffer {
  std::vector<float> data;  // 128 x frames, bin-major
  std::int64_t frames = 0;

  void append(std::span<const float> block, std::int64_t count);
  // Frames from ..< to of every band.
  LFM3AudioMelBlock slice(std::int64_t from, std::int64_t to) const;
};

// The front end is its owner's: a stream is copied with every live append
// (for rollback), and the front end's tables are large.
struct LFM3AudioMelStream {
  const LFM3AudioLogMel* mel;
  std::vector<float> pending;  // starts at sample emittedFrames * 160
  std::int64_t totalSamples = 0;
  std::int64_t emittedFrames = 0;
  bool finished = false;

  explicit LFM3AudioMelStream(const LFM3AudioLogMel& mel) : mel(&mel) {}

  // The frames this push completes; the final push pads the end as
  // compute does. Nothing after the final push.
  LFM3AudioMelBlock push(std::span<const float> samples, bool final);
};

}  // namespace dezerezizi

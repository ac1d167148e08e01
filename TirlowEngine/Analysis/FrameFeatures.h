// Acoustic rows of the 16 kHz mono mix, one per 10 ms frame. Streaming
// computes 19 base values per frame (15 band levels, energy, voicing, pitch,
// spectral change); finishing normalises them against the whole recording and
// widens every frame to 61 values (the base values, their mean and deviation
// over +-20 frames, short means of four of them). The index of every value is
// the contract with the filler scorers and the sound finders.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/dsp/Fft/RealFftDouble.h"

namespace tirlow {

namespace FrameFeatures {

inline constexpr std::int64_t sampleRate = 16000;
inline constexpr std::int64_t hop = 160;
inline constexpr std::int64_t frameLength = 640;
inline constexpr std::int64_t fftLength = 1024;
inline constexpr int bandCount = 30;
inline constexpr int baseCount = 19;
inline constexpr int featureCount = 61;

// FFT bins (15.625 Hz each) of the 30 triangular bands' edges and peaks.
inline constexpr std::array<int, 32> bandEdges = {5,   8,   12,  16,  21,  25,  30,  36,  42,  48,  55,
                                                  62,  70,  78,  87,  96,  106, 117, 129, 141, 155, 169,
                                                  185, 201, 219, 238, 258, 280, 303, 328, 355, 384};

// Called per block with the first frame, the rows (61 floats a frame) valid
// only during the call, and the number of floats. May throw to stop.
using BlockHandler = std::function<void(std::int64_t first, const float* rows, std::size_t count)>;

// floor(max(samples, 0) / 160).
std::int64_t frameCount(std::int64_t samples);

// Value at f * (count - 1) of an ascending list, linearly interpolated.
double percentile(std::span<const double> ascending, double fraction);
// Middle entry, or the mean of the two middle entries.
double median(std::span<const float> ascending);

class Extractor {
 public:
  explicit Extractor(std::int64_t rowsPerChunk);
  ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  void append(std::span<const float> samples);
  void append(const float* samples, std::size_t count) { append(std::span<const float>(samples, count)); }
  // Base rows of every frame below the limit whose window is complete.
  void computeReadyRows(std::int64_t limit);
  void notePeakBytes(std::int64_t extra);

  // Delivers the rows in blocks of blockSize frames; the handler's exception
  // stops the delivery and is passed on. Once only.
  void finish(std::int64_t blockSize, const BlockHandler& handler);

  std::int64_t frameCount() const { return FrameFeatures::frameCount(sampleCount_); }
  std::int64_t sampleCount() const { return sampleCount_; }
  std::int64_t peakHeldBytes() const { return peakHeldBytes_; }
  std::int64_t rowsDone() const { return rowsDone_; }
  bool finished() const { return finished_; }

 private:
  void computeRow(const float* window);
  float* rowSlot(std::int64_t row);
  const float* baseRow(std::int64_t row) const;
  void releaseChunks();

  std::int64_t peakHeldBytes_ = 0;
  std::int64_t sampleCount_ = 0;
  bool finished_ = false;
  std::vector<float> pending_;
  std::int64_t pendingStart_ = -240;
  std::int64_t rowsDone_ = 0;
  std::vector<std::unique_ptr<float[]>> chunks_;
  std::int64_t rowsPerChunk_;
  platform::dsp::RealFftDouble fft_;
  std::vector<double> time_;
  std::vector<std::complex<double>> spectrum_;
  std::vector<double> power_;
  std::vector<double> normalised_;
  std::vector<double> levels_;
  std::vector<double> difference_;
  std::int64_t fixedBytes_;
};

// The whole mix at once: every row, copied.
std::vector<std::vector<float>> rows(std::span<const float> samples);

}  // namespace FrameFeatures

}  // namespace tirlow

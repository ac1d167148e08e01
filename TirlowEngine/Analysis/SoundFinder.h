// Non-word sounds: loud voiced stretches anywhere, and gaps between words
// that sustained spectral lines (a peak holding one FFT bin for 0.5 s or
// more outside words) cover for at least 40 %, but not the recording's own
// steady lines (its hum), which are its noise floor. The scanner streams the mix
// in the same pass as the frame features.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "TirlowEngine/Model/TimeRange.h"
#include "TirlowEngine/Model/Word.h"
#include "platform/dsp/Fft/Fft.h"

namespace tirlow::SoundFinder {

struct Line {
  std::int32_t bin = 0;  // counted from the first examined bin
  std::int32_t start = 0;
  std::int32_t end = 0;  // exclusive
  bool operator==(const Line&) const = default;
};

class Scanner {
 public:
  static constexpr std::int64_t firstBin = 26;
  static constexpr std::int64_t binCount = 615;

  Scanner(std::vector<Word> words, std::int64_t rows);

  void feed(std::span<const float> samples);
  std::vector<TimeRange> finish(std::span<const float> levels, std::span<const float> voicing);

  const std::vector<Line>& lines() const noexcept { return lines_; }

 private:
  void scanRow(std::int64_t row);
  void closeRun(std::int64_t bin, std::int64_t row);
  std::vector<TimeRange> tonalGaps() const;

  std::int64_t rows_;
  std::vector<Word> words_;
  std::vector<bool> inWord_;
  std::int64_t nonWordRows_ = 0;
  platform::dsp::RealFft fft_;
  std::vector<float> window_;
  std::vector<float> frame_;
  std::vector<std::complex<float>> bins_;
  std::vector<float> pending_;
  std::int64_t pendingStart_ = -944;
  std::int64_t received_ = 0;
  std::int64_t nextRow_ = 0;
  std::vector<std::int64_t> runStart_;
  std::vector<std::int64_t> markedRows_;  // non-word rows each bin peaks in
  std::vector<Line> lines_;
  std::vector<float> level_;
  std::vector<float> band_;
};

std::vector<TimeRange> find(std::span<const float> samples, std::span<const Word> words);
std::vector<TimeRange> voicedRegions(std::span<const float> levels, std::span<const float> voicing);
std::vector<TimeRange> merged(std::vector<TimeRange> ranges);
// Row sink: column 16 of each row.
void takeVoicing(std::int64_t first, const float* rows, std::size_t count, std::vector<float>& voicing);

}  // namespace tirlow::SoundFinder

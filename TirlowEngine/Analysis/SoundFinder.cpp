/*
 * Finds sounds in two ways and merges the results: loud voiced runs, read from per-row columns,
 * and gaps between words that are largely filled by narrow spectral lines. Scanner does the second
 * from a stream: feed takes pieces of any size, scanRow transforms a row's frame once its last
 * sample is in, and peaks that stay in a bin build up lines. finish belongs after the last feed,
 * because it pads the end with silence and closes what is still open. find runs the whole path on
 * samples held in memory.
 */
#include "TirlowEngine/Analysis/SoundFinder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "TirlowEngine/Analysis/FrameFeatures.h"
#include "TirlowEngine/Analysis/RegionFinder.h"
#include "platform/foundation/Ordering/TotalOrder.h"

namespace tirlow::SoundFinder {

namespace {

constexpr std::int64_t fftSize = 2048;
// lead and frameReach add up to fftSize (944 + 1104 = 2048); changing one means changing the
// other.
constexpr std::int64_t lead = 944;        // samples of a row's frame before the row
constexpr std::int64_t frameReach = 1104;  // from a row's first sample to its frame's end
constexpr std::int64_t bandWidth = 24;
constexpr std::int64_t shortestLine = 50;
constexpr std::int64_t steadyReach = 2;  // bins either side of a steady line

// Row index of a time, saturated far outside any recording.
std::int64_t rowOf(double seconds) { return static_cast<std::int64_t>(std::clamp(seconds * 100, -1e18, 1e18)); }

}  // namespace

// The lead zeros in pending_ stand for the time before the first sample, which row 0's frame
// reaches into. A runStart_ of -1 means that the bin has no open run. The body reads words_, as
// the parameter has been moved from.
Scanner::Scanner(std::vector<Word> words, std::int64_t rows)
    : rows_(std::max<std::int64_t>(rows, 0)),
      words_(std::move(words)),
      inWord_(static_cast<std::size_t>(rows_), false),
      fft_(static_cast<int>(fftSize)),
      window_(fftSize),
      frame_(fftSize),
      bins_(fftSize / 2 + 1),
      pending_(lead, 0.0f),
      runStart_(binCount, -1),
      markedRows_(binCount, 0),
      level_(binCount),
      band_(bandWidth) {
  for (const auto& w : words_) {
    if (!std::isfinite(w.start) || !std::isfinite(w.end) || !(w.start < w.end)) continue;
    const std::int64_t a = std::max<std::int64_t>(0, rowOf(w.start));
    const std::int64_t b = std::min(rows_ - 1, rowOf(w.end));
    for (std::int64_t i = a; i <= b; ++i) inWord_[i] = true;
  }
  // Equals the number of rows scanRow will transform, which tonalGaps uses as the whole when it
  // looks for steady lines.
  nonWordRows_ = static_cast<std::int64_t>(std::count(inWord_.begin(), inWord_.end(), false));
  for (std::int64_t i = 0; i < fftSize; ++i) {
    // A Hann window; dividing by 2047 brings both its first and last value to zero.
    window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / 2047));
  }
}

// Row 0 can be scanned after 1104 samples, row 1 after 1264. Samples before the next row's frame
// are then dropped, so fewer than 2048 stay buffered while rows remain.
void Scanner::feed(std::span<const float> samples) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  received_ += static_cast<std::int64_t>(samples.size());
  while (nextRow_ < rows_ && received_ >= 160 * nextRow_ + frameReach) scanRow(nextRow_++);
  const std::int64_t d = (160 * nextRow_ - lead) - pendingStart_;
  if (d > 0) {
    pending_.erase(pending_.begin(), pending_.begin() + std::min<std::int64_t>(d, static_cast<std::int64_t>(pending_.size())));
    pendingStart_ += d;
  }
}

// The run covers the rows from start up to, but not including, `row`, and leaves a line only if it
// lasted 50 rows, half a second. Without an open run nothing happens, so callers need not check.
void Scanner::closeRun(std::int64_t bin, std::int64_t row) {
  const std::int64_t start = runStart_[bin];
  if (start < 0) return;
  if (row - start >= shortestLine) {
    lines_.push_back({static_cast<std::int32_t>(bin), static_cast<std::int32_t>(start), static_cast<std::int32_t>(row)});
  }
  runStart_[bin] = -1;
}

// Rows have to come in ascending order, since open runs are measured by row number.
void Scanner::scanRow(std::int64_t r) {
  if (inWord_[r]) {
    // A word ends the runs of all bins, so no line stretches across it and the sound on either
    // side has to be long enough by itself.
    for (std::int64_t j = 0; j < binCount; ++j) closeRun(j, r);
    return;
  }
  const std::int64_t from = 160 * r - lead;
  const auto held = static_cast<std::int64_t>(pending_.size());
  for (std::int64_t i = 0; i < fftSize; ++i) {
    const std::int64_t index = from + i - pendingStart_;
    frame_[i] = (index >= 0 && index < held ? pending_[index] : 0.0f) * window_[i];
  }
  fft_.forward(frame_, bins_);
  // The levels are taken on twice the transform, the scale the 1e-14 floor
  // was chosen for.
  for (std::int64_t j = 0; j < binCount; ++j) {
    const std::complex<float> x = bins_[firstBin + j] * 2.0f;
    level_[j] = 10.0f * std::log10(x.real() * x.real() + x.imag() * x.imag() + 1e-14f);
  }
  const std::int64_t bands = binCount < bandWidth ? 1 : binCount / bandWidth;
  std::array<float, binCount / bandWidth + 1> medians{};
  for (std::int64_t k = 0; k < bands; ++k) {
    const std::int64_t lo = bandWidth * k, hi = std::min(bandWidth * k + bandWidth, binCount);
    std::vector<float> values(level_.begin() + lo, level_.begin() + hi);
    std::sort(values.begin(), values.end(), platform::NanLastLess{});
    medians[k] = static_cast<float>(FrameFeatures::median(values));
  }
  std::vector<bool> marked(binCount, false);
  const float minus = -std::numeric_limits<float>::infinity();
  for (std::int64_t j = 0; j < binCount; ++j) {
    const float left = j == 0 ? minus : level_[j - 1];
    const float right = j + 1 == binCount ? minus : level_[j + 1];
    // Bins left over after the last whole band use that band's median. Were binCount 50, bins 48
    // and 49 would use band 1.
    const float median = medians[std::min(j / bandWidth, bands - 1)];
    // A peak is at least as high as both neighbours and 8 dB above its band's median. Marking the
    // neighbours too keeps a run alive when the tone drifts: a peak moving from bin 10 to 11 marks
    // 9 to 11, then 10 to 12, so bins 10 and 11 carry on.
    if (level_[j] >= left && level_[j] >= right && level_[j] - median >= 8.0f) {
      for (std::int64_t m = std::max<std::int64_t>(0, j - 1); m <= std::min(binCount - 1, j + 1); ++m) marked[m] = true;
    }
  }
  for (std::int64_t j = 0; j < binCount; ++j) {
    if (marked[j]) {
      ++markedRows_[j];
      if (runStart_[j] < 0) runStart_[j] = r;
    } else {
      closeRun(j, r);
    }
  }
}

std::vector<TimeRange> Scanner::tonalGaps() const {
  if (nonWordRows_ <= 0) return {};
  // The recording's own steady lines (mains hum and its harmonics, a fan's
  // whine) are its noise floor, not sounds: a bin that peaks in more than
  // half of the time outside words, counted row by row so that the short
  // gaps between words count too, and the bins next to it, which a tone
  // between two bins or a slow wobble also lights.
  std::vector<bool> steady(binCount, false);
  for (std::int64_t j = 0; j < binCount; ++j) {
    // Strictly more than half: of 1000 rows outside words, 501 have to be marked.
    if (2 * markedRows_[j] <= nonWordRows_) continue;
    for (std::int64_t m = std::max<std::int64_t>(0, j - steadyReach); m <= std::min(binCount - 1, j + steadyReach); ++m)
      steady[m] = true;
  }
  std::vector<bool> tonal(static_cast<std::size_t>(rows_), false);
  for (const auto& line : lines_) {
    if (steady[line.bin]) continue;
    for (std::int64_t i = line.start; i < line.end && i < rows_; ++i) tonal[i] = true;
  }
  std::vector<Word> words;
  for (const auto& w : words_)
    if (std::isfinite(w.start) && std::isfinite(w.end) && w.start < w.end) words.push_back(w);
  if (words.size() < 2) return {};
  std::stable_sort(words.begin(), words.end(), [](const Word& a, const Word& b) {
    return a.start < b.start || (a.start == b.start && a.end < b.end);
  });
  std::vector<TimeRange> gaps;
  // Holds the latest end so far, not the previous word's end, so a short word inside a longer one
  // does not open a gap that isn't there.
  double e = words[0].end;
  for (std::size_t k = 1; k < words.size(); ++k) {
    const auto& w = words[k];
    if (w.start - e >= 0.3) {
      // Leaves out 5 rows at both edges, where the words may still sound. A gap from 1.0 to 1.5 s
      // is judged on rows 105 to 144 and needs 16 tonal rows of those 40, but is reported at its
      // full length.
      const std::int64_t lo = std::max<std::int64_t>(0, rowOf(e) + 5);
      const std::int64_t hi = std::min(rowOf(w.start) - 5, rows_);
      if (hi > lo) {
        const auto covered = std::count(tonal.begin() + lo, tonal.begin() + hi, true);
        if (static_cast<double>(covered) >= 0.4 * static_cast<double>(hi - lo)) gaps.emplace_back(e, w.start);
      }
    }
    e = std::max(e, w.end);
  }
  return gaps;
}

std::vector<TimeRange> Scanner::finish(std::span<const float> levels, std::span<const float> voicing) {
  if (nextRow_ < rows_) {
    const std::int64_t end = 160 * (rows_ - 1) + frameReach;
    if (end > received_) {
      // The last frames reach past the recording, so silence fills them. For 100 rows and 16000
      // samples the last frame ends at 16944, which takes 944 zeros.
      pending_.insert(pending_.end(), static_cast<std::size_t>(end - received_), 0.0f);
      received_ = end;
    }
    while (nextRow_ < rows_) scanRow(nextRow_++);
  }
  // Turns runs that last to the end into lines; tonalGaps reads lines_, so this has to come first.
  for (std::int64_t j = 0; j < binCount; ++j) closeRun(j, rows_);
  auto ranges = voicedRegions(levels, voicing);
  const auto tonal = tonalGaps();
  ranges.insert(ranges.end(), tonal.begin(), tonal.end());
  return merged(std::move(ranges));
}

// Does not look at words, so loud voiced speech gives ranges as well. If the two columns differ in
// length, the shorter one sets the number of rows.
std::vector<TimeRange> voicedRegions(std::span<const float> levels, std::span<const float> voicing) {
  const auto n = static_cast<std::int64_t>(std::min(levels.size(), voicing.size()));
  std::vector<double> loud;
  for (std::int64_t i = 0; i < n; ++i)
    if (levels[i] > -90.0f) loud.push_back(levels[i]);
  if (loud.empty()) return {};
  std::sort(loud.begin(), loud.end());
  const double floor = FrameFeatures::percentile(loud, 0.1);
  const auto meets = [&](std::int64_t i) { return levels[i] - floor >= 10 && voicing[i] >= 0.5f; };
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;
  for (std::int64_t i = 0; i < n;) {
    if (!meets(i)) {
      ++i;
      continue;
    }
    std::int64_t e = i;
    while (e < n && meets(e)) ++e;
    // Up to 5 failing rows between two runs are bridged, and they count towards the length tested
    // below.
    if (!runs.empty() && i - runs.back().second <= 5) {
      runs.back().second = e;
    } else {
      runs.emplace_back(i, e);
    }
    i = e;
  }
  std::vector<TimeRange> ranges;
  for (const auto& [s, e] : runs) {
    // Keeps runs of 10 rows or more and widens them by 0.1 s, within the recording: rows 20 to 30
    // become 0.1 to 0.4 s. Neighbouring ranges may then overlap, which merged sorts out.
    if (e - s <= 9) continue;
    ranges.emplace_back(std::max(0.0, static_cast<double>(s) / 100 - 0.1),
                        std::min(static_cast<double>(n) / 100, static_cast<double>(e) / 100 + 0.1));
  }
  return ranges;
}

// Joins ranges that overlap or touch. Unlike RegionFinder::mergedRanges it filters nothing out;
// the ordering puts NaN last so that the sort stays well defined.
std::vector<TimeRange> merged(std::vector<TimeRange> ranges) {
  std::stable_sort(ranges.begin(), ranges.end(), [](const TimeRange& a, const TimeRange& b) {
    return platform::compareNanLastSeq(a.start, b.start, a.end, b.end) < 0;
  });
  std::vector<TimeRange> out;
  for (const auto& r : ranges) {
    if (!out.empty() && r.start <= out.back().end) {
      out.back().end = std::max(out.back().end, r.end);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

// Copies column 16 of the whole rows; rows past the end of `voicing` are dropped.
void takeVoicing(std::int64_t first, const float* rows, std::size_t count, std::vector<float>& voicing) {
  for (std::size_t k = 0; (k + 1) * FrameFeatures::featureCount <= count; ++k) {
    const auto index = static_cast<std::size_t>(first) + k;
    if (index < voicing.size()) voicing[index] = rows[k * FrameFeatures::featureCount + 16];
  }
}

// Scanner, voicing and levels share one row count, so row i is the same 10 ms in all three.
// Samples after the last whole row add no row of their own.
std::vector<TimeRange> find(std::span<const float> samples, std::span<const Word> words) {
  if (samples.size() < 160) return {};
  const auto rows = static_cast<std::int64_t>(samples.size() / 160);
  Scanner scanner(std::vector<Word>(words.begin(), words.end()), rows);
  std::vector<float> voicing(static_cast<std::size_t>(rows), 0.0f);
  FrameFeatures::Extractor extractor(65536);
  for (std::size_t at = 0; at < samples.size(); at += 16384) {
    extractor.append(samples.data() + at, std::min<std::size_t>(16384, samples.size() - at));
  }
  extractor.finish(4096, [&](std::int64_t first, const float* block, std::size_t count) {
    takeVoicing(first, block, count, voicing);
  });
  scanner.feed(samples);
  return scanner.finish(RegionFinder::rowLevels(samples, rows), voicing);
}

}  // namespace tirlow::SoundFinder

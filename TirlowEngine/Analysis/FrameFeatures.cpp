/*
 * Turns 16 kHz samples into rows of acoustic features in two passes. While samples are appended,
 * each frame whose window is complete gets a base row, and samples that no later window needs are
 * dropped. Finishing pads the tail with zeros, takes statistics over all base rows, then widens
 * the rows block by block and hands each block to a callback. Base rows stay in memory until then,
 * so the memory held grows with the recording, while the sample buffer stays small. An extractor
 * may be fed many times but finished only once.
 */
#include "TirlowEngine/Analysis/FrameFeatures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "TirlowEngine/SoundChain/Precondition.h"
#include "platform/foundation/Ordering/TotalOrder.h"

namespace tirlow::FrameFeatures {

namespace {

// Frame i sees samples 160 * i - 240 up to, but not including, 160 * i + 400. Lead and reach must
// add up to frameLength, because computeRow reads that many samples from the window's start.
constexpr std::int64_t windowLead = 240;    // samples of look-back before a hop
constexpr std::int64_t windowReach = 400;   // samples from a hop's start to its window's end
constexpr std::int64_t pieceLength = 16384;
// computeReadyRows leaves at most 639 samples behind, so one more piece fits without reallocating.
constexpr std::int64_t pendingRoom = pieceLength + frameLength;
// Lags run from 40 to 239 samples, which at 16 kHz are pitches from 400 Hz down to about 67 Hz.
constexpr int lowestLag = 40;
constexpr int lagCount = 200;
constexpr int contextFrames = 20;
constexpr int shortFrames = 5;
// Keeps the logarithms finite and the division by r0 defined; pure silence comes out as -100 dB.
constexpr double floorPower = 1e-10;

struct Tables {
  std::array<double, frameLength> hann{};
  std::vector<double> weights;
  std::array<int, bandCount + 1> offsets{};

  Tables() {
    for (int m = 0; m < frameLength; ++m) hann[m] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * m / 639.0);
    // The weights of all bands lie end to end, and band k owns those from offsets[k] up to
    // offsets[k + 1]. Band 0, with edges 5, 8 and 12, gets 0, 1/3, 2/3 for bins 5 to 7 and 1, 3/4,
    // 1/2, 1/4 for bins 8 to 11, so offsets[1] is 7.
    for (int k = 0; k < bandCount; ++k) {
      offsets[k] = static_cast<int>(weights.size());
      const int lo = bandEdges[k], peak = bandEdges[k + 1], hi = bandEdges[k + 2];
      for (int b = lo; b < peak; ++b) weights.push_back(static_cast<double>(b - lo) / (peak - lo));
      for (int b = peak; b < hi; ++b) weights.push_back(static_cast<double>(hi - b) / (hi - peak));
    }
    offsets[bandCount] = static_cast<int>(weights.size());
  }
};

const Tables& tables() {
  static const Tables shared;
  return shared;
}

}  // namespace

std::int64_t frameCount(std::int64_t samples) { return std::max<std::int64_t>(samples, 0) / hop; }

double percentile(std::span<const double> ascending, double fraction) {
  precondition(!ascending.empty(), "FrameFeatures.percentile", "a non-empty list");
  const auto last = static_cast<std::int64_t>(ascending.size()) - 1;
  // For 1, 2, 3, 4 and a fraction of 0.1 the position is 0.3, giving 1.3. At fraction 1, i0 is
  // already the last index, and the min keeps i1 inside the list.
  const double position = fraction * static_cast<double>(last);
  const auto i0 = static_cast<std::int64_t>(std::floor(position));
  const auto i1 = std::min(last, i0 + 1);
  return ascending[i0] + (position - static_cast<double>(i0)) * (ascending[i1] - ascending[i0]);
}

double median(std::span<const float> ascending) {
  precondition(!ascending.empty(), "FrameFeatures.median", "a non-empty list");
  const std::size_t n = ascending.size();
  if (n % 2 == 1) return ascending[n / 2];
  return (static_cast<double>(ascending[n / 2 - 1]) + static_cast<double>(ascending[n / 2])) / 2;
}

Extractor::Extractor(std::int64_t rowsPerChunk)
    : rowsPerChunk_((precondition(rowsPerChunk > 0, "FrameFeatures.Extractor", "rows per chunk above 0"), rowsPerChunk)),
      fft_(static_cast<int>(fftLength)),
      time_(fftLength, 0.0),
      spectrum_(fftLength / 2 + 1),
      power_(fftLength / 2 + 1, 0.0),
      normalised_(lagCount, 0.0),
      levels_(3 * bandCount, 0.0),
      difference_(bandCount, 0.0) {
  fixedBytes_ = 8 * static_cast<std::int64_t>(tables().weights.size()) + 24072;
  pending_.reserve(pendingRoom);
  // Zeros stand in for the 240 samples before the recording, matching pendingStart_ = -240, so
  // frame 0 has a full window. The capacity reserved above is kept.
  pending_.assign(windowLead, 0.0f);
  notePeakBytes(0);
}

Extractor::~Extractor() = default;

// Keeps a running maximum of an estimate: 4 bytes for each sample of capacity, 76 for each stored
// row (19 floats), plus what the caller is about to hold for a while.
void Extractor::notePeakBytes(std::int64_t extra) {
  const std::int64_t held = fixedBytes_ + 4 * static_cast<std::int64_t>(pending_.capacity()) +
                            76 * rowsPerChunk_ * static_cast<std::int64_t>(chunks_.size()) + extra;
  peakHeldBytes_ = std::max(peakHeldBytes_, held);
}

void Extractor::append(std::span<const float> samples) {
  precondition(!finished_, "FrameFeatures.Extractor.append", "an extractor that is not finished");
  // Working in pieces keeps pending_ within its reserved room however long the input is.
  // sampleCount_ counts real samples only, not the leading zeros or the padding added by finish.
  for (std::size_t at = 0; at < samples.size(); at += pieceLength) {
    const std::size_t length = std::min<std::size_t>(pieceLength, samples.size() - at);
    pending_.insert(pending_.end(), samples.begin() + static_cast<std::ptrdiff_t>(at),
                    samples.begin() + static_cast<std::ptrdiff_t>(at + length));
    sampleCount_ += static_cast<std::int64_t>(length);
    computeReadyRows(std::numeric_limits<std::int64_t>::max());
  }
  notePeakBytes(0);
}

// After 560 samples, rows 0 and 1 are complete (they end at 400 and 560). Row 2 starts at sample
// 80, so the 320 entries from -240 to 79 are dropped and pendingStart_ becomes 80.
void Extractor::computeReadyRows(std::int64_t limit) {
  const std::int64_t end = pendingStart_ + static_cast<std::int64_t>(pending_.size());
  for (std::int64_t i = rowsDone_; i < limit; ++i) {
    if (hop * i + windowReach > end) break;
    computeRow(pending_.data() + (hop * i - windowLead - pendingStart_));
    // Must come after computeRow, which takes rowsDone_ as the index of the frame it is working
    // on.
    ++rowsDone_;
  }
  const std::int64_t next = hop * rowsDone_ - windowLead;
  if (next > pendingStart_) {
    const auto drop = std::min<std::int64_t>(static_cast<std::int64_t>(pending_.size()), next - pendingStart_);
    pending_.erase(pending_.begin(), pending_.begin() + drop);
    pendingStart_ = next;
  }
}

float* Extractor::rowSlot(std::int64_t row) {
  const auto chunk = static_cast<std::size_t>(row / rowsPerChunk_);
  const std::int64_t position = row % rowsPerChunk_;
  // A chunk is added when its first row is asked for, so rows must be requested once each and in
  // ascending order. Growing moves only the pointers, never the stored rows.
  if (position == 0) {
    chunks_.push_back(std::make_unique<float[]>(static_cast<std::size_t>(rowsPerChunk_ * baseCount)));
    notePeakBytes(0);
  }
  return chunks_[chunk].get() + position * baseCount;
}

const float* Extractor::baseRow(std::int64_t row) const {
  return chunks_[static_cast<std::size_t>(row / rowsPerChunk_)].get() + (row % rowsPerChunk_) * baseCount;
}

void Extractor::computeRow(const float* window) {
  const Tables& t = tables();
  double energy = 0;
  for (int m = 0; m < frameLength; ++m) {
    const double y = static_cast<double>(window[m]) * t.hann[m];
    time_[m] = y;
    energy += y * y;
  }
  fft_.forward(time_, spectrum_);
  for (std::size_t b = 0; b < power_.size(); ++b) power_[b] = std::norm(spectrum_[b]);

  // A ring of the last three frames' levels. Frame 5 writes slot 2 and is compared with frame 3 in
  // slot 0; frames 0 and 1 have nothing two frames back and keep a change of 0.
  double* levels = levels_.data() + (rowsDone_ % 3) * bandCount;
  for (int k = 0; k < bandCount; ++k) {
    double sum = 0;
    const int lo = bandEdges[k];
    for (int w = t.offsets[k]; w < t.offsets[k + 1]; ++w) sum += t.weights[w] * power_[lo + (w - t.offsets[k])];
    levels[k] = 10 * std::log10(sum + floorPower);
  }
  double change = 0;
  if (rowsDone_ > 1) {
    const double* earlier = levels_.data() + ((rowsDone_ - 2) % 3) * bandCount;
    for (int k = 0; k < bandCount; ++k) difference_[k] = std::abs(levels[k] - earlier[k]);
    double sum = 0;
    for (int k = 0; k < bandCount; ++k) sum += difference_[k];
    change = sum / bandCount;
  }

  // The power spectrum's inverse is the autocorrelation, times the length.
  for (std::size_t b = 0; b < power_.size(); ++b) spectrum_[b] = std::complex<double>(power_[b], 0.0);
  fft_.inverse(spectrum_, time_);
  const double r0 = time_[0] / static_cast<double>(fftLength) + floorPower;
  // The window fills 640 of the 1024 points, so lags up to 384 are free of wrap-around and the
  // largest one used, 239, is well inside.
  for (int j = 0; j < lagCount; ++j) normalised_[j] = time_[lowestLag + j] / static_cast<double>(fftLength) / r0;
  // The inverse transform has overwritten the whole buffer. The next frame fills only the first
  // 640 entries and relies on the rest being zero.
  std::fill(time_.begin() + frameLength, time_.end(), 0.0);
  int best = 0;
  for (int j = 1; j < lagCount; ++j)
    if (normalised_[j] > normalised_[best]) best = j;
  const double voicing = normalised_[best];
  const int lag = best + lowestLag;

  float* row = rowSlot(rowsDone_);
  // Only every second band is stored, 0 to 28, though the spectral change above uses all 30.
  for (int j = 0; j < 15; ++j) row[j] = static_cast<float>(levels[2 * j]);
  row[15] = static_cast<float>(10 * std::log10(energy / frameLength + floorPower));
  row[16] = static_cast<float>(voicing);
  // Semitones above 100 Hz: a lag of 80 is 200 Hz and gives 12. Frames with voicing of 0.5 or less
  // get 0, the same value as a voiced 100 Hz.
  row[17] = voicing > 0.5 ? static_cast<float>(12 * std::log2((16000.0 / lag) / 100)) : 0.0f;
  row[18] = static_cast<float>(change);
}

void Extractor::releaseChunks() {
  chunks_.clear();
  chunks_.shrink_to_fit();
}

void Extractor::finish(std::int64_t blockSize, const BlockHandler& handler) {
  precondition(blockSize > 0, "FrameFeatures.Extractor.finish", "a block size above 0");
  precondition(!finished_, "FrameFeatures.Extractor.finish", "an extractor that is not finished");
  // Set before any work, so an extractor whose handler threw cannot be fed or finished again.
  finished_ = true;

  const std::int64_t n = frameCount();
  const std::int64_t end = pendingStart_ + static_cast<std::int64_t>(pending_.size());
  // With 480 samples n is 3 and the buffer is padded up to sample 880. That would complete a row 3
  // as well, which is why the limit n is passed below.
  if (hop * n + windowReach > end) pending_.insert(pending_.end(), static_cast<std::size_t>(hop * n + windowReach - end), 0.0f);
  computeReadyRows(n);
  pending_.clear();
  pending_.shrink_to_fit();
  // Without a single frame the handler is not called; going on would break median's precondition
  // of a non-empty list.
  if (sampleCount_ < hop) {
    releaseChunks();
    return;
  }

  try {
    // Medians of the band levels, the 10th percentile of the energy.
    std::array<double, baseCount> statistic{};
    {
      notePeakBytes(4 * n);
      std::vector<float> column(static_cast<std::size_t>(n));
      // One column at a time, so only n floats are copied out beside the chunks. Columns 16 to 18
      // keep a statistic of 0 and are not shifted.
      for (int k = 0; k <= 15; ++k) {
        for (std::int64_t i = 0; i < n; ++i) column[i] = baseRow(i)[k];
        // Plain < is no strict weak ordering once a NaN is present, and std::sort requires one.
        std::sort(column.begin(), column.end(), platform::NanLastLess{});
        if (k < 15) {
          statistic[k] = median(column);
        } else {
          const std::vector<double> wide(column.begin(), column.end());
          statistic[k] = percentile(wide, 0.1);
        }
      }
    }

    const auto width = static_cast<std::size_t>(std::min(blockSize, n));
    // Room for 20 context frames on both sides of a block. Each base value has its own run of span
    // entries, so the sums below walk through adjacent memory.
    const std::size_t span = width + 2 * contextFrames;
    std::vector<double> columns(baseCount * span);
    std::vector<double> mean(width), deviation(width), sum(width);
    std::vector<float> out(featureCount * width);
    notePeakBytes(static_cast<std::int64_t>(8 * (columns.size() + 3 * width) + 4 * out.size()));

    for (std::int64_t s = 0; s < n; s += blockSize) {
      const std::int64_t d = std::min(s + blockSize, n);
      const std::int64_t lo = std::max<std::int64_t>(0, s - contextFrames);
      const std::int64_t hi = std::min<std::int64_t>(d + contextFrames, n);
      const auto frames = static_cast<std::size_t>(d - s);
      for (std::int64_t i = lo; i < hi; ++i) {
        const float* base = baseRow(i);
        for (int k = 0; k < baseCount; ++k) {
          double x = base[k];
          if (statistic[k] != 0) x -= statistic[k];
          columns[k * span + static_cast<std::size_t>(i - lo)] = x;
        }
      }
      // x(t + offset) for frame s + j lies at column index j + (s - lo) + offset.
      const std::int64_t shift = s - lo;
      // Adds x(t + offset), or its squared distance from frame t's own mean, for every offset
      // within reach. The bounds from and to leave out neighbours outside the recording: at s = 0
      // and offset -3 the first frame served is 3, which reads column entry 0.
      auto windowSum = [&](const double* column, int reach, const std::vector<double>* centre, std::vector<double>& into) {
        std::fill(into.begin(), into.begin() + static_cast<std::ptrdiff_t>(frames), 0.0);
        for (int offset = -reach; offset <= reach; ++offset) {
          const std::int64_t from = std::max<std::int64_t>(s, -offset) - s;
          const std::int64_t to = std::min<std::int64_t>(d, n - offset) - s;
          const double* x = column + shift + offset;
          if (centre) {
            const double* c = centre->data();
            for (std::int64_t j = from; j < to; ++j) into[j] += (x[j] - c[j]) * (x[j] - c[j]);
          } else {
            for (std::int64_t j = from; j < to; ++j) into[j] += x[j];
          }
        }
      };
      // Number of real frames in the window: 41 in the middle of a long recording but 21 at frame
      // 0, so the means at the ends are not pulled towards zero.
      auto count = [&](std::int64_t t, int reach) {
        return static_cast<double>(std::min(n - 1, t + reach) - std::max<std::int64_t>(0, t - reach) + 1);
      };
      for (int k = 0; k < baseCount; ++k) {
        const double* column = columns.data() + k * span;
        windowSum(column, contextFrames, nullptr, sum);
        for (std::size_t j = 0; j < frames; ++j) mean[j] = sum[j] / count(s + static_cast<std::int64_t>(j), contextFrames);
        // Reuses sum, so the means must already have been taken from it; they also serve as the
        // centres here.
        windowSum(column, contextFrames, &mean, sum);
        for (std::size_t j = 0; j < frames; ++j)
          deviation[j] = std::sqrt(sum[j] / count(s + static_cast<std::int64_t>(j), contextFrames));
        for (std::size_t j = 0; j < frames; ++j) {
          float* row = out.data() + j * featureCount;
          row[k] = static_cast<float>(column[shift + static_cast<std::int64_t>(j)]);
          row[baseCount + k] = static_cast<float>(mean[j]);
          row[2 * baseCount + k] = static_cast<float>(deviation[j]);
        }
        // Output layout: 0 to 18 base values, 19 to 37 means, 38 to 56 deviations, and 57 to 60
        // the short means of base values 15 to 18 over 5 frames either side.
        if (k >= 15) {
          windowSum(column, shortFrames, nullptr, sum);
          for (std::size_t j = 0; j < frames; ++j)
            out[j * featureCount + 3 * baseCount + (k - 15)] =
                static_cast<float>(sum[j] / count(s + static_cast<std::int64_t>(j), shortFrames));
        }
      }
      // The same buffer is refilled for the next block, so a handler that wants to keep rows must
      // copy them.
      handler(s, out.data(), featureCount * frames);
    }
  } catch (...) {
    releaseChunks();
    throw;
  }
  releaseChunks();
}

std::vector<std::vector<float>> rows(std::span<const float> samples) {
  Extractor extractor(65536);
  extractor.append(samples);
  std::vector<std::vector<float>> result;
  result.reserve(static_cast<std::size_t>(extractor.frameCount()));
  extractor.finish(4096, [&](std::int64_t, const float* block, std::size_t count) {
    for (std::size_t at = 0; at < count; at += featureCount) result.emplace_back(block + at, block + at + featureCount);
  });
  return result;
}

}  // namespace tirlow::FrameFeatures

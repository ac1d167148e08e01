#include "TirlowEngine/SoundChain/TruePeak.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "TirlowEngine/SoundChain/Precondition.h"
#include "platform/dsp/Vector/VectorOps.h"

namespace tirlow {

namespace {

// Modified Bessel function of the first kind, order 0, by its series.
double besselI0(double x) {
  double sum = 1;
  double term = 1;
  for (int k = 1;; ++k) {
    const double factor = (x / 2) / k;
    term *= factor * factor;
    sum += term;
    if (term <= 1e-17 * sum) break;
  }
  return sum;
}

}  // namespace

const std::vector<TruePeak::Kernel>& TruePeak::bs1770Kernels() {
  // ITU-R BS.1770-4, Annex 2: the 48-tap filter, one phase per row.
  static const std::vector<Kernel> kernels = {
      {0.0017089843750f, 0.0109863281250f, -0.0196533203125f, 0.0332031250000f, -0.0594482421875f,
       0.1373291015625f, 0.9721679687500f, -0.1022949218750f, 0.0476074218750f, -0.0266113281250f,
       0.0148925781250f, -0.0083007812500f},
      {-0.0291748046875f, 0.0292968750000f, -0.0517578125000f, 0.0891113281250f, -0.1665039062500f,
       0.4650878906250f, 0.7797851562500f, -0.2003173828125f, 0.1015625000000f, -0.0582275390625f,
       0.0330810546875f, -0.0189208984375f},
      {-0.0189208984375f, 0.0330810546875f, -0.0582275390625f, 0.1015625000000f, -0.2003173828125f,
       0.7797851562500f, 0.4650878906250f, -0.1665039062500f, 0.0891113281250f, -0.0517578125000f,
       0.0292968750000f, -0.0291748046875f},
      {-0.0083007812500f, 0.0148925781250f, -0.0266113281250f, 0.0476074218750f, -0.1022949218750f,
       0.9721679687500f, 0.1373291015625f, -0.0594482421875f, 0.0332031250000f, -0.0196533203125f,
       0.0109863281250f, 0.0017089843750f},
  };
  return kernels;
}

TruePeak::Kernel TruePeak::windowedSincPhase(int factor, int taps, double beta, int phase) {
  const double half = taps / 2.0;
  const double norm = besselI0(beta);
  std::vector<double> h(std::size_t(taps), 0.0);
  double sum = 0;
  for (int k = 0; k < taps; ++k) {
    const double t = k - (half - 1) - double(phase) / factor;
    const double r = t / half;
    const double window = besselI0(beta * std::sqrt(std::max(0.0, 1 - r * r))) / norm;
    h[std::size_t(k)] = t == 0 ? window : window * std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
    sum += h[std::size_t(k)];
  }
  Kernel kernel(h.size());
  for (std::size_t k = 0; k < h.size(); ++k) kernel[k] = float(h[k] / sum);
  return kernel;
}

TruePeak::Kernel TruePeak::halfSampleKernel() { return windowedSincPhase(2, 12, 4.5, 1); }

const std::vector<TruePeak::Kernel>& TruePeak::kernelsForRate(double sampleRate) {
  static const std::vector<Kernel> twice = {halfSampleKernel()};
  static const std::vector<Kernel> none;
  if (sampleRate < 96000) return bs1770Kernels();
  if (sampleRate < 192000) return twice;
  return none;
}

float TruePeak::peakMagnitude(const float* samples, std::size_t count, const std::vector<Kernel>& kernels,
                              float* scratch) {
  float peak = platform::dsp::maxMagnitude(samples, count);
  if (count <= kernelTaps - 1 || kernels.empty()) return peak;
  const std::size_t windows = count - (kernelTaps - 1);
  for (std::size_t start = 0; start < windows; start += chunkOutputs) {
    const std::size_t n = std::min(chunkOutputs, windows - start);
    for (const Kernel& kernel : kernels) {
      platform::dsp::correlate(samples + start, n, kernel.data(), kernelTaps, scratch);
      peak = std::max(peak, platform::dsp::maxMagnitude(scratch, n));
    }
  }
  return peak;
}

double TruePeak::measure(const std::vector<std::vector<float>>& buffers, double sampleRate) {
  const auto& kernels = kernelsForRate(sampleRate);
  std::size_t longest = 0;
  for (const auto& buffer : buffers) longest = std::max(longest, buffer.size());
  std::vector<float> scratch(std::min(longest, chunkOutputs));
  float peak = 0;
  for (const auto& buffer : buffers) {
    if (buffer.empty()) continue;
    peak = std::max(peak, peakMagnitude(buffer.data(), buffer.size(), kernels, scratch.data()));
  }
  return peak > 0 ? 20 * std::log10(double(peak)) : -std::numeric_limits<double>::infinity();
}

TruePeakMeter::TruePeakMeter(std::int64_t channelCount, double sampleRate)
    : sampleRate(sampleRate), tails(std::size_t(std::max<std::int64_t>(channelCount, 0))) {}

void TruePeakMeter::add(const std::vector<std::vector<float>>& channels) {
  precondition(channels.size() <= tails.size(), "TruePeakMeter.add",
               "the block has more channels than the meter");
  if (channels.empty() || channels.front().empty()) return;
  const auto& kernels = TruePeak::kernelsForRate(sampleRate);
  std::size_t longest = 0;
  for (const auto& channel : channels) longest = std::max(longest, channel.size());
  std::vector<float> scratch(std::min(longest + tailLength, TruePeak::chunkOutputs));
  float peak = 0;
  std::vector<float> seam;
  seam.reserve(2 * tailLength);
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const auto& block = channels[c];
    auto& tail = tails[c];
    // The windows of tail + block are those that begin in the tail (all
    // inside tail + the block's first 11 samples) and those of the block
    // itself; measuring them apart spares copying the block.
    seam.assign(tail.begin(), tail.end());
    seam.insert(seam.end(), block.begin(), block.begin() + long(std::min(block.size(), tailLength)));
    peak = std::max(peak, TruePeak::peakMagnitude(seam.data(), seam.size(), kernels, scratch.data()));
    peak = std::max(peak, TruePeak::peakMagnitude(block.data(), block.size(), kernels, scratch.data()));
    if (block.size() >= tailLength) {
      tail.assign(block.end() - long(tailLength), block.end());
    } else {
      // Tail and block together are at most 22 samples: keep the last 11.
      seam.assign(tail.begin(), tail.end());
      seam.insert(seam.end(), block.begin(), block.end());
      const std::size_t keep = std::min(seam.size(), tailLength);
      tail.assign(seam.end() - long(keep), seam.end());
    }
  }
  if (peak > 0) dbtp = std::max(dbtp, 20 * std::log10(double(peak)));
}

}  // namespace tirlow

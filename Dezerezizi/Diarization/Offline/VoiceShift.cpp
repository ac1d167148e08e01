/*
 * Measures how far one voice lies above or below another, and moves audio by such an amount. Pitch
 * comes from single frames, reduced to a median, while a log-frequency spectrum is averaged over
 * the same kind of frames. On both scales a resampling appears as a plain offset, so
 * `measuredShift` can compare the two offsets and accept them only when they agree. An empty
 * optional or vector means that no measurement was possible.
 */
#include "Dezerezizi/Diarization/Offline/VoiceShift.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <span>

#include "Dezerezizi/Foundation/AudioConverter.h"
#include "platform/dsp/Fft/Fft.h"

namespace dezerezizi::VoiceShift {

// Compares the frame with itself at each lag; a lag where the difference nearly vanishes is a
// period.
std::optional<double> framePitch(const float* x, double sampleRate) {
  const auto shortest = static_cast<std::int64_t>(std::floor(sampleRate / 500.0));
  const auto longest = static_cast<std::int64_t>(std::ceil(sampleRate / 60.0));
  // Leaves room for the longest lag plus one, so no read passes the frame. At 16 kHz the lags run
  // from 32 to 267 and the width is 512, so the last sample read is 779. At 48 kHz the longest lag
  // is 800, the width falls to 222, and the next test gives up.
  const std::int64_t width = std::min<std::int64_t>(pitchFrameSamples - longest - 2, 512);
  if (shortest < 2 || width < longest) return std::nullopt;
  double energy = 0;
  for (std::int64_t i = 0; i < width; ++i) energy += double(x[i]) * x[i];
  // Rejects near silence, where differences are small at every lag; the negated form rejects NaN
  // as well.
  if (!(energy / static_cast<double>(width) > 1e-8)) return std::nullopt;
  // Holds one lag past the longest, because the parabola reads a neighbour on each side.
  std::vector<double> d(static_cast<std::size_t>(longest + 2), 0.0);
  for (std::int64_t lag = 1; lag <= longest + 1; ++lag) {
    // Four sums side by side, so that the adds need not wait on each other.
    float s[4] = {0, 0, 0, 0};
    const float* y = x + lag;
    std::int64_t i = 0;
    for (; i + 4 <= width; i += 4)
      for (int k = 0; k < 4; ++k) {
        const float v = x[i + k] - y[i + k];
        s[k] += v * v;
      }
    for (; i < width; ++i) s[0] += (x[i] - y[i]) * (x[i] - y[i]);
    d[static_cast<std::size_t>(lag)] = double(s[0]) + s[1] + s[2] + s[3];
  }
  // Normalised by the running mean, so that the dip of the period stands
  // out whatever the level.
  std::vector<double> n(d.size(), 1.0);
  double running = 0;
  // Divides each difference by the mean of all differences up to that lag. Lag 1 therefore comes
  // out as 1, and short lags are not favoured for being close to zero.
  for (std::size_t lag = 1; lag < d.size(); ++lag) {
    running += d[lag];
    n[lag] = running > 0 ? d[lag] * static_cast<double>(lag) / running : 1.0;
  }
  constexpr double voicing = 0.15;
  // Takes the first dip under the threshold, not the deepest: multiples of the period dip too and
  // would give an octave or more too low. The inner loop then walks down to the bottom of that
  // dip.
  for (auto lag = static_cast<std::size_t>(shortest); lag <= static_cast<std::size_t>(longest); ++lag) {
    if (n[lag] >= voicing) continue;
    while (lag + 1 <= static_cast<std::size_t>(longest) && n[lag + 1] < n[lag]) ++lag;
    const double a = n[lag - 1], b = n[lag], c = n[lag + 1];
    const double curve = a - 2 * b + c;
    // Vertex of the parabola through the three points. With 0.12, 0.05 and 0.08 the curve is 0.1
    // and the offset 0.2, so lag 80 becomes 80.2, or about 199.5 Hz at 16 kHz.
    const double offset = curve > 0 ? std::clamp(0.5 * (a - c) / curve, -0.5, 0.5) : 0.0;
    return std::log2(sampleRate / (static_cast<double>(lag) + offset));
  }
  return std::nullopt;
}

std::optional<double> medianPitch(const std::vector<float>& audio, const std::vector<std::int64_t>& frameStarts,
                                  double sampleRate, std::size_t fewestVoiced) {
  std::vector<double> pitches;
  const auto size = static_cast<std::int64_t>(audio.size());
  for (const auto start : frameStarts) {
    // Starts whose frame would leave the audio are skipped, and do not count as voiced.
    if (start < 0 || start + pitchFrameSamples > size) continue;
    if (const auto p = framePitch(audio.data() + start, sampleRate)) pitches.push_back(*p);
  }
  // At least one pitch is needed even if fewestVoiced is 0, since the median below dereferences an
  // element.
  if (pitches.size() < std::max<std::size_t>(fewestVoiced, 1)) return std::nullopt;
  // For an even count this is the upper of the two middle values: 7.0, 7.2, 7.4, 7.6 gives 7.4.
  const auto middle = pitches.begin() + static_cast<std::ptrdiff_t>(pitches.size() / 2);
  std::nth_element(pitches.begin(), middle, pitches.end());
  return *middle;
}

std::vector<double> longTermSpectrum(const std::vector<float>& audio, const std::vector<std::int64_t>& frameStarts,
                                     double sampleRate) {
  const auto N = static_cast<int>(pitchFrameSamples);
  platform::dsp::RealFft fft(N);
  std::vector<float> frame(static_cast<std::size_t>(N));
  std::vector<std::complex<float>> bins(static_cast<std::size_t>(fft.binCount()));
  std::vector<double> power(bins.size(), 0.0);
  std::size_t used = 0;
  for (const auto start : frameStarts) {
    if (start < 0 || start + N > static_cast<std::int64_t>(audio.size())) continue;
    // A Hann window fades both ends of the frame, which limits leakage between frequencies.
    for (int i = 0; i < N; ++i)
      frame[static_cast<std::size_t>(i)] =
          audio[static_cast<std::size_t>(start + i)] * static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / N));
    fft.forward(frame, bins);
    for (std::size_t k = 0; k < bins.size(); ++k) power[k] += std::norm(bins[k]);
    ++used;
  }
  if (used == 0) return {};
  // 250 to 5000 Hz is about 5186 cents, so the axis has 518 bins of 10 cents.
  const auto count = static_cast<std::size_t>(std::floor(1200 * std::log2(spectrumHighestHz / spectrumLowestHz) / spectrumBinCents));
  std::vector<double> out(count);
  const double hzPerBin = sampleRate / N;
  for (std::size_t b = 0; b < count; ++b) {
    // Fractional FFT bin for this point of the axis. At 16 kHz a bin is 15.625 Hz, so the first
    // point, 250 Hz, falls exactly on bin 16.
    const double at = spectrumLowestHz * std::exp2(double(b) * spectrumBinCents / 1200) / hzPerBin;
    const auto k = static_cast<std::size_t>(std::floor(at));
    const double t = at - double(k);
    // Interpolates between neighbouring bins. Where the sample rate is too low to reach the
    // frequency, the last bin stands in.
    const double p = k + 1 < power.size() ? (1 - t) * power[k] + t * power[k + 1] : power.back();
    // The small addend keeps the logarithm finite for silent input.
    out[b] = std::log(p / double(used) + 1e-12);
  }
  return out;
}

std::optional<double> spectrumShift(const std::vector<double>& from, const std::vector<double>& to, double rangeCents) {
  const auto n = static_cast<std::int64_t>(std::min(from.size(), to.size()));
  const auto reach = static_cast<std::int64_t>(std::floor(rangeCents / spectrumBinCents));
  // Demands that even the furthest move leaves about three quarters of the bins overlapping. With
  // 518 bins the reach can be at most 127 bins, or 1270 cents.
  if (n < 4 * reach + 8) return std::nullopt;
  // The correlation of from[b] with to[b + s] over where both lie.
  const auto correlation = [&](std::int64_t s) {
    // For n = 518, a move of 10 compares b from 0 to 507 and a move of -10 compares b from 10 to
    // 517. Means are taken over that overlap alone, so an overall level difference has no effect.
    const std::int64_t first = std::max<std::int64_t>(0, -s), last = std::min(n, n - s);
    double ma = 0, mb = 0;
    for (std::int64_t b = first; b < last; ++b) ma += from[static_cast<std::size_t>(b)], mb += to[static_cast<std::size_t>(b + s)];
    const double m = double(last - first);
    ma /= m, mb /= m;
    double ab = 0, aa = 0, bb = 0;
    for (std::int64_t b = first; b < last; ++b) {
      const double a = from[static_cast<std::size_t>(b)] - ma, c = to[static_cast<std::size_t>(b + s)] - mb;
      ab += a * c, aa += a * a, bb += c * c;
    }
    // A flat spectrum has no variance to divide by and counts as uncorrelated.
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
  };
  std::vector<double> r(static_cast<std::size_t>(2 * reach + 1));
  for (std::int64_t s = -reach; s <= reach; ++s) r[static_cast<std::size_t>(s + reach)] = correlation(s);
  const auto best = static_cast<std::int64_t>(std::max_element(r.begin(), r.end()) - r.begin());
  double offset = 0;
  // At either end of the range a neighbour is missing, so the move stays on a whole bin.
  if (best > 0 && best < 2 * reach) {
    const double a = r[static_cast<std::size_t>(best - 1)], b = r[static_cast<std::size_t>(best)], c = r[static_cast<std::size_t>(best + 1)];
    const double curve = a - 2 * b + c;
    offset = curve < 0 ? std::clamp(0.5 * (a - c) / curve, -0.5, 0.5) : 0.0;
  }
  // Positive when `to` lies higher than `from`, the same sign as `cents` gives.
  return (double(best - reach) + offset) * spectrumBinCents;
}

std::optional<double> measuredShift(std::optional<double> pitchFrom, std::optional<double> pitchTo,
                                    const std::vector<double>& spectrumFrom, const std::vector<double>& spectrumTo,
                                    double agreementCents) {
  if (!pitchFrom || !pitchTo) return std::nullopt;
  const double byPitch = cents(*pitchFrom, *pitchTo);
  // The spectrum is searched a little past what could still agree.
  const auto bySpectrum = spectrumShift(spectrumFrom, spectrumTo, std::abs(byPitch) + agreementCents + 50);
  // With a pitch move of 200 cents, a spectral move of 180 and an agreement of 50, the difference
  // of 20 passes and the result is 190.
  if (!bySpectrum || !(std::abs(*bySpectrum - byPitch) < agreementCents)) return std::nullopt;
  return (byPitch + *bySpectrum) / 2;
}

std::vector<float> resampled(const std::vector<float>& audio, double ratio) {
  // Rejects zero, negative and NaN ratios.
  if (!(ratio > 0) || audio.empty()) return {};
  // Read as if recorded at ratio times the rate and brought back to it.
  constexpr double rate = 16000;
  // Only the ratio of the two rates shapes the result. A ratio of 1.25 declares the input as 20000
  // Hz, so the output has about 0.8 times as many samples.
  return AudioConverter(rate, AudioConverter::ResamplerQuality::best).resample(audio, rate * ratio);
}

}  // namespace dezerezizi::VoiceShift

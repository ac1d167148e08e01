#include "Dezerezizi/Diarization/Offline/VoiceShift.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dezerezizi::VoiceShift {

std::optional<double> framePitch(const float* x, double sampleRate) {
  const auto shortest = static_cast<std::int64_t>(std::floor(sampleRate / 500.0));
  const auto longest = static_cast<std::int64_t>(std::ceil(sampleRate / 60.0));
  const std::int64_t width = pitchFrameSamples - longest - 2;
  if (shortest < 2 || width < longest) return std::nullopt;
  double energy = 0;
  for (std::int64_t i = 0; i < width; ++i) energy += double(x[i]) * x[i];
  if (!(energy / static_cast<double>(width) > 1e-8)) return std::nullopt;
  std::vector<double> d(static_cast<std::size_t>(longest + 2), 0.0);
  for (std::int64_t lag = 1; lag <= longest + 1; ++lag) {
    double s = 0;
    for (std::int64_t i = 0; i < width; ++i) {
      const double v = double(x[i]) - x[i + lag];
      s += v * v;
    }
    d[static_cast<std::size_t>(lag)] = s;
  }
  // Normalised by the running mean, so that the dip of the period stands
  // out whatever the level.
  std::vector<double> n(d.size(), 1.0);
  double running = 0;
  for (std::size_t lag = 1; lag < d.size(); ++lag) {
    running += d[lag];
    n[lag] = running > 0 ? d[lag] * static_cast<double>(lag) / running : 1.0;
  }
  constexpr double voicing = 0.15;
  for (auto lag = static_cast<std::size_t>(shortest); lag <= static_cast<std::size_t>(longest); ++lag) {
    if (n[lag] >= voicing) continue;
    while (lag + 1 <= static_cast<std::size_t>(longest) && n[lag + 1] < n[lag]) ++lag;
    const double a = n[lag - 1], b = n[lag], c = n[lag + 1];
    const double curve = a - 2 * b + c;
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
    if (start < 0 || start + pitchFrameSamples > size) continue;
    if (const auto p = framePitch(audio.data() + start, sampleRate)) pitches.push_back(*p);
  }
  if (pitches.size() < std::max<std::size_t>(fewestVoiced, 1)) return std::nullopt;
  const auto middle = pitches.begin() + static_cast<std::ptrdiff_t>(pitches.size() / 2);
  std::nth_element(pitches.begin(), middle, pitches.end());
  return *middle;
}

std::vector<float> resampled(const std::vector<float>& audio, double ratio) {
  if (!(ratio > 0) || audio.empty()) return {};
  const auto count = static_cast<std::size_t>(std::floor(static_cast<double>(audio.size()) / ratio));
  const double band = std::min(1.0, 1.0 / ratio);
  constexpr int half = 16;
  const double reach = half / band;
  std::vector<float> out(count, 0.0f);
  const auto size = static_cast<std::int64_t>(audio.size());
  for (std::size_t i = 0; i < count; ++i) {
    const double at = static_cast<double>(i) * ratio;
    const auto first = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::ceil(at - reach)));
    const auto last = std::min<std::int64_t>(size - 1, static_cast<std::int64_t>(std::floor(at + reach)));
    double sum = 0;
    for (std::int64_t j = first; j <= last; ++j) {
      const double t = static_cast<double>(j) - at;
      const double u = t * band;
      const double sinc = std::abs(u) < 1e-9 ? 1.0 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
      const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * t / reach);
      sum += audio[static_cast<std::size_t>(j)] * band * sinc * window;
    }
    out[i] = static_cast<float>(sum);
  }
  return out;
}

}  // namespace dezerezizi::VoiceShift

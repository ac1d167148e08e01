#include "TirlowEngine/SoundChain/LevelPlan.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/dsp/Vector/VectorOps.h"

namespace tirlow {

namespace {

// Step 5 of reading a curve: between points i and i + 1 (times differ).
float interpolate(const GainCurve& curve, std::size_t i, double time) {
  const float g0 = curve.gains[i];
  const float g1 = curve.gains[i + 1];
  if (g0 == g1) return g0;
  const double fraction = (time - curve.times[i]) / (curve.times[i + 1] - curve.times[i]);
  return float(double(g0) + double(g1 - g0) * fraction);
}

float factorOf(float gainDB) {
  if (gainDB == 0) return 1;
  return std::exp(gainDB * float(std::numbers::ln10 / 20));
}

}  // namespace

void GainCurve::append(double time, float gainDB) {
  const std::size_t n = times.size();
  if (n >= 2 && gains[n - 1] == gainDB && gains[n - 2] == gainDB) {
    times[n - 1] = time;
    return;
  }
  if (n >= 1 && times[n - 1] == time && gains[n - 1] == gainDB) return;
  times.push_back(time);
  gains.push_back(gainDB);
}

float GainCurve::gain(double time) const {
  if (times.empty()) return 0;
  const auto upper = std::upper_bound(times.begin(), times.end(), time);
  const std::ptrdiff_t i = (upper - times.begin()) - 1;
  if (i < 0) return gains.front();
  if (std::size_t(i) + 1 >= times.size()) return gains.back();
  return interpolate(*this, std::size_t(i), time);
}

const LevelPlan& LevelPlan::none() {
  static const LevelPlan empty;
  return empty;
}

float LevelPlan::gain(std::int64_t track, double time) const {
  if (track < 0 || std::size_t(track) >= curves.size()) return 0;
  return curves[std::size_t(track)].gain(time);
}

void LevelPlan::apply(AudioBlock& block, std::int64_t track, double sampleRate) const {
  if (track < 0 || std::size_t(track) >= curves.size()) return;
  if (!(sampleRate > 0) || block.channels.empty()) return;
  const GainCurve& curve = curves[std::size_t(track)];
  if (curve.empty() || block.channels.front().empty()) return;

  const std::size_t n = block.channels.front().size();
  const double a = double(block.start);
  const auto timeOf = [&](std::size_t k) { return (a + double(k)) / sampleRate; };
  // The first sample whose time is not before t.
  const auto firstAtOrAfter = [&](double t) {
    double guess = std::ceil(sampleRate * t - a);
    std::size_t e = guess <= 0 ? 0 : guess >= double(n) ? n : std::size_t(guess);
    while (e > 0 && timeOf(e - 1) >= t) --e;
    while (e < n && timeOf(e) < t) ++e;
    return e;
  };

  std::vector<float> factors(n, 1.0f);
  const std::size_t points = curve.size();
  // The last point at or before the block's first sample, or none.
  const auto upper = std::upper_bound(curve.times.begin(), curve.times.end(), timeOf(0));
  std::ptrdiff_t i = (upper - curve.times.begin()) - 1;
  std::size_t k = 0;
  while (k < n) {
    if (i < 0) {
      const std::size_t end = firstAtOrAfter(curve.times[0]);
      std::fill(factors.begin() + long(k), factors.begin() + long(std::max(k, end)), factorOf(curve.gains[0]));
      k = std::max(k, end);
      i = 0;
      continue;
    }
    const std::size_t p = std::size_t(i);
    if (p + 1 >= points) {
      std::fill(factors.begin() + long(k), factors.end(), factorOf(curve.gains[p]));
      break;
    }
    const std::size_t end = std::max(k, firstAtOrAfter(curve.times[p + 1]));
    if (curve.gains[p] == curve.gains[p + 1]) {
      std::fill(factors.begin() + long(k), factors.begin() + long(end), factorOf(curve.gains[p]));
    } else {
      for (std::size_t s = k; s < end; ++s) factors[s] = factorOf(interpolate(curve, p, timeOf(s)));
    }
    k = end;
    ++i;
  }
  for (auto& channel : block.channels) {
    platform::dsp::multiply(channel.data(), factors.data(), channel.data(), std::min(n, channel.size()));
  }
}

}  // namespace tirlow

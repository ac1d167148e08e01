#include "TirlowEngine/SoundChain/LaneContext.h"

#include <algorithm>

#include "TirlowEngine/SoundChain/Leveller.h"

namespace tirlow {

void LaneContext::prepareVoicedSums() {
  const std::size_t n = energy.size();
  voicedEnergy.assign(n + 1, 0.0);
  voicedCount.assign(n + 1, 0);
  for (std::size_t k = 0; k < n; ++k) {
    const bool on = k < voiced.size() && voiced[k];
    voicedEnergy[k + 1] = voicedEnergy[k] + (on ? double(energy[k]) : 0.0);
    voicedCount[k + 1] = voicedCount[k] + (on ? 1 : 0);
  }
}

std::optional<VoicedLoudness> LaneContext::voicedLoudness(std::int64_t a, std::int64_t b) const {
  const std::int64_t n = std::int64_t(voicedCount.empty() ? 0 : voicedCount.size() - 1);
  a = std::clamp<std::int64_t>(a, 0, n);
  b = std::clamp<std::int64_t>(b, a, n);
  const std::int64_t count = voicedCount.empty() ? 0 : voicedCount[std::size_t(b)] - voicedCount[std::size_t(a)];
  if (count <= 0) return std::nullopt;
  const double sum = voicedEnergy[std::size_t(b)] - voicedEnergy[std::size_t(a)];
  return VoicedLoudness{Leveller::frameLoudness(sum / double(count)), count};
}

}  // namespace tirlow

// The engine's step implementations. The reading step mixes the tracks into
// the 16 kHz mix through `mixSources`, which the edge refinement and the
// filler reanalysis also stream through with consumers of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "TirlowEngine/Preparing/PrepareRun.h"

namespace tirlow {

inline constexpr double kMixRate = 16000;
inline constexpr std::int64_t kMixBlockFrames = 65536;

// Streams the sources in lock-step, one block each per turn, and hands each
// mixed block to `consume`: the sources summed (no clipping), the channels
// of one source averaged, a source past its own length silent. Throws the
// sources' AudioErrors, AudioError::damaged (file name) for a source that
// ends early, and platform::Cancelled, polled before and after each block.
void mixSources(const AudioSources& sources, double rate, std::int64_t blockFrames,
                const std::function<void(std::span<const float>)>& consume, std::stop_token token);

// The 5 ms energy levels of the mixed sources that edge refinement moves
// word edges onto: the sources mixed at the highest source rate R, one level
// 20 log10(sqrt(mean square + 1e-12)) dB per whole window of floor(R * 0.005)
// samples (a remainder is dropped). Reports the share of samples mixed.
// Nothing when the window would be empty.
struct SourceLevels {
  std::vector<double> levels;
  double frameSeconds = 0;  // the window's length in seconds
};
std::optional<SourceLevels> sourceLevels(const AudioSources& sources, const ProgressSink& progress,
                                         std::stop_token token);

namespace EngineSteps {

struct Reading final : ReadingStep {
  // Mixes at 16 kHz in 65536-sample blocks into the writer, reporting the
  // share of samples written.
  void read(const AudioSources& sources, MixWriter& writer, const ProgressSink& progress,
            std::stop_token token) const override;
};

}  // namespace EngineSteps

}  // namespace tirlow

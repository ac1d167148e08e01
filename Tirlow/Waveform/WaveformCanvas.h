// The drawing of the waveform strip's body: the time ruler, the removed
// stretches behind the lanes, and per lane a row of thin bars (one every 3
// points) tinted by what happens to each moment. `ticks` and `bars` are the
// pure arithmetic of the drawing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Tirlow/Waveform/WaveformModel.h"
#include "TirlowEngine/Audio/WaveformPeaks.h"

namespace tirlow {

struct WaveformBar {
  enum class Style { plain, suggested, removed, outside };
  double x = 0;  // left edge in points
  float low = 0;
  float high = 0;
  Style style = Style::plain;
  bool operator==(const WaveformBar&) const = default;
};

namespace WaveformCanvas {

constexpr double kBarPitch = 3;
constexpr double kBarReach = 12;  // points above and below a lane's centre line

// Times of the ruler's ticks, one step apart, at least 70 points apart.
std::vector<double> ticks(double start, double span, double width);
// The bars of one lane; none without peaks.
std::vector<WaveformBar> bars(const WaveformPeaks* peaks, std::int64_t speaker,
                              const std::optional<std::vector<TimeRange>>& turns,
                              const std::vector<WaveformMark>& marks, double start, double span, double width);
// 1 / the loudest level of the whole track (at most twenty-fold); 1 without peaks.
double gain(const WaveformPeaks* peaks);

}  // namespace WaveformCanvas
}  // namespace tirlow

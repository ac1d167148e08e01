/*
 * Turns a stretch of source time and a width into what the strip paints: tick times, one bar per 3
 * points, and a loudness scale for a track. `bars` reads the peaks once per bar and picks the
 * style at the bar's middle, walking turns and marks with cursors that only move forward. No state
 * is kept between calls, and sizes that can't be drawn give an empty list.
 */
#include "Tirlow/Waveform/WaveformCanvas.h"

#include <algorithm>
#include <cmath>

namespace tirlow::WaveformCanvas {
namespace {

constexpr double kTickTolerance = 1e-9;

std::vector<TimeRange> sortedRanges(const std::vector<WaveformMark>& marks, WaveformMark::Style style,
                                    std::optional<std::int64_t> speaker) {
  std::vector<TimeRange> ranges;
  for (const auto& mark : marks) {
    if (mark.style != style) continue;
    if (speaker && mark.speaker && *mark.speaker != *speaker) continue;
    ranges.push_back(mark.range);
  }
  // The cursors in `bars` stop at the first range that has not ended yet, so they need the ranges
  // in start order.
  std::stable_sort(ranges.begin(), ranges.end(), [](const TimeRange& a, const TimeRange& b) { return a.start < b.start; });
  return ranges;
}

}  // namespace

std::vector<double> ticks(double start, double span, double width) {
  // Written as `!(x > 0)` so that NaN is turned away too.
  if (!(span > 0) || !(width > 0) || !std::isfinite(start) || !std::isfinite(span)) return {};
  const double perSecond = width / span;
  double step = 14400;
  // 600 points for 60 s are 10 per second: 5 s would give 50 points, so the step is 10 s. From
  // 12.5 s the first tick is then 20.
  for (double candidate : {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200}) {
    if (perSecond * candidate >= 70) {
      step = candidate;
      break;
    }
  }
  std::vector<double> list;
  for (double t = step * std::ceil(start / step); t <= start + span + kTickTolerance; t += step) list.push_back(t);
  return list;
}

std::vector<WaveformBar> bars(const WaveformPeaks* peaks, std::int64_t speaker,
                              const std::optional<std::vector<TimeRange>>& turns,
                              const std::vector<WaveformMark>& marks, double start, double span, double width) {
  if (!peaks || peaks->levelCount() == 0 || !(width > 0) || !(span > 0) || !std::isfinite(width)) return {};
  const double count = std::floor(width / kBarPitch);
  if (count < 1) return {};
  const auto n = static_cast<std::int64_t>(count);
  // 600 points for 60 s make 200 bars of 0.3 s each.
  const double dt = span * kBarPitch / width;
  const int level = peaks->levelFor(dt);
  const auto removed = sortedRanges(marks, WaveformMark::Style::removed, std::nullopt);
  const auto suggested = sortedRanges(marks, WaveformMark::Style::suggested, speaker);

  std::size_t turn = 0;
  if (turns)
    turn = std::size_t(std::partition_point(turns->begin(), turns->end(), [&](const TimeRange& r) { return r.end < start; }) -
                       turns->begin());
  std::size_t cut = 0, open = 0;
  std::vector<WaveformBar> list;
  list.reserve(std::size_t(n));
  for (std::int64_t i = 0; i < n; ++i) {
    const double t0 = start + dt * double(i), t1 = t0 + dt, m = (t0 + t1) / 2;
    const double x = kBarPitch * double(i);
    if (turns) {
      while (turn < turns->size() && (*turns)[turn].end < m) ++turn;
      if (turn == turns->size() || (*turns)[turn].start > m) {
        // A flat bar holds the place, so the row goes on outside the turns.
        list.push_back({x, 0, 0, WaveformBar::Style::outside});
        continue;
      }
    }
    auto style = WaveformBar::Style::plain;
    while (cut < removed.size() && removed[cut].end < m) ++cut;
    // A removed stretch hides a suggestion at the same moment; `open` catches up at the next bar
    // that isn't removed.
    if (cut < removed.size() && removed[cut].start <= m) {
      style = WaveformBar::Style::removed;
    } else {
      while (open < suggested.size() && suggested[open].end < m) ++open;
      if (open < suggested.size() && suggested[open].start <= m) style = WaveformBar::Style::suggested;
    }
    const auto [low, high] = peaks->minMax(level, t0, t1);
    list.push_back({x, low, high, style});
  }
  return list;
}

double gain(const WaveformPeaks* peaks) {
  if (!peaks || peaks->levelCount() == 0) return 1;
  const double end = peaks->sampleRate > 0 ? double(peaks->frames) / peaks->sampleRate : 0;
  const auto [low, high] = peaks->minMax(peaks->levelCount() - 1, 0, end);
  // A loudest level of 0.25 gives 4; the floor of 0.05 keeps near silence from being blown up.
  return 1 / std::max(0.05, double(std::max(std::abs(low), std::abs(high))));
}

}  // namespace tirlow::WaveformCanvas

// The loudness search of one export output: from the gain a plain
// measurement asks for, each encoding render is measured as written (or as
// decoded, for lossy formats) and the gain steps toward the target until it
// is within 0.25 LU, the gain reaches its top, or the render budget is
// spent. Lossy outputs whose decoded peak is still above −1.5 dBTP are
// trimmed and get one more render.
//
// Loudness need not rise with gain: once the limiter holds the speech, the
// noise in the pauses can rise past the loudness gate and the loudness
// falls. So the export keeps the render closest to the target rather than
// the last one, and once a gain has given less loudness than a smaller one
// the search looks only below that gain. Only a fall larger than the meter's
// rounding and a lossy encoder's noise counts: smaller wobbles between close
// gains are the curve flattening, and the search climbs on.
#pragma once

#include <limits>
#include <optional>

#include "TirlowEngine/SoundChain/LoudnessFit.h"

namespace tirlow {

struct ExportSearch {
  static constexpr double referenceCeiling = -1.5;
  static constexpr double losslessCeiling = -1.5;
  static constexpr double lossyCeiling = -1.8;
  static constexpr double aim = 0.25;
  static constexpr double reachedTolerance = 0.5;
  static constexpr double trimMargin = 0.3;
  static constexpr int losslessRenders = 3;
  static constexpr int lossyRenders = 4;
  // LU a larger gain must lose to count as a fall.
  static constexpr double fallMargin = 0.05;

  struct Render {
    double gain = 0;
    double loudness = 0;
    double peak = 0;
    bool operator==(const Render&) const = default;
  };

  double target = 0;
  bool isLossy = false;
  double limiterCeiling = losslessCeiling;
  GainSearch search;
  double trimDB = 0;
  int renders = 0;
  std::optional<Render> last;
  // The render the export keeps: of those whose true peak respects the
  // ceiling, the one closest to the target (the later of two equally
  // close); the latest when none respects it. keptRender counts from 1.
  std::optional<Render> kept;
  int keptRender = 0;
  // The loudest render so far, in LUFS as written.
  double loudest = -std::numeric_limits<double>::infinity();
  // The first render's gain, when chosen before the search began.
  std::optional<double> start;

  // The search after the measuring render found `measuredLoudness` (LUFS,
  // −infinity when nothing was measurable).
  ExportSearch(double target, bool isLossy, double measuredLoudness);

  // Gain of the first encoding render: the plain gain, or 0 dB when the
  // output is not measurable, unless startFrom() chose another.
  double firstGain() const { return start ? *start : search.measurable ? search.plain : 0; }

  // Before any render: the first encoding render uses `gain` and `trim`
  // (dB, at most 0), as a search that had trimmed by `trim` would go on.
  void startFrom(double gain, double trim);

  // Records one encoding render; the gain of the next, or nothing when the
  // output is done.
  std::optional<double> record(double gain, double loudness, double peak);

  // The gain the search proposes after the renders recorded so far.
  std::optional<double> nextGain() const;
  // The smallest recorded gain whose loudness fell more than fallMargin
  // below that of a smaller gain, if any.
  std::optional<double> fallingGain() const;

  // The verdict on the kept render. Too much limiting only when no render
  // came up to the target and the search reached its top gain or a gain
  // where the loudness fell.
  LoudnessFit::Outcome outcome() const;
  bool peakOverCeiling() const { return kept && kept->peak > referenceCeiling; }
  double gainDB() const { return kept ? kept->gain : 0; }
};

}  // namespace tirlow

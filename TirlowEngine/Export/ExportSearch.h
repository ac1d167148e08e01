// The loudness search of one export output: from the gain a plain
// measurement asks for, each encoding render is measured as written (or as
// decoded, for lossy formats) and the gain steps toward the target until it
// is within 0.25 LU, the gain reaches its top, or the render budget is
// spent. Lossy outputs whose decoded peak is still above −1.5 dBTP are
// trimmed and get one more render.
#pragma once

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

  // The search after the measuring render found `measuredLoudness` (LUFS,
  // −infinity when nothing was measurable).
  ExportSearch(double target, bool isLossy, double measuredLoudness);

  // Gain of the first encoding render: the plain gain, or 0 dB when the
  // output is not measurable.
  double firstGain() const { return search.measurable ? search.plain : 0; }

  // Records one encoding render; the gain of the next, or nothing when the
  // output is done.
  std::optional<double> record(double gain, double loudness, double peak);

  // The verdict of the finished search.
  LoudnessFit::Outcome outcome() const;
  bool peakOverCeiling() const { return last && last->peak > referenceCeiling; }
  double gainDB() const { return last ? last->gain : 0; }
};

}  // namespace tirlow

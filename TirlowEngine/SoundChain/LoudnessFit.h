// Bringing an export to its loudness target through the true-peak limiter:
// GainSearch proposes the gain of each render from the points measured so
// far, LoudnessFit is its verdict, and LimitedLoudnessMeter measures what a
// gain does through the limiter.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "TirlowEngine/SoundChain/LoudnessMeter.h"
#include "TirlowEngine/SoundChain/LoudnessTarget.h"
#include "TirlowEngine/SoundChain/TruePeakLimiter.h"

namespace tirlow {

struct LoudnessFit {
  enum class Outcome {
    reached,               // within 0.5 LU of the target
    needsTooMuchLimiting,  // still too quiet at the largest allowed make-up
    missed,
    noLoudness,            // nothing measurable
  };

  static constexpr double reachedTolerance = 0.5;

  Outcome outcome = Outcome::noLoudness;
  double gainDB = 0;
  double loudness = 0;
  double makeUpDB = 0;
  std::int64_t passes = 0;

  bool operator==(const LoudnessFit&) const = default;

  // Runs a whole search with the built-in defaults (aim 0.1 LU, at most
  // four passes, no extra make-up), measuring each gain with measure
  // (double gain dB → double loudness LUFS). Its errors propagate.
  template <class Measure>
  static LoudnessFit search(const LoudnessTarget& target, double plainLoudness, Measure&& measure);
};

struct GainSearch {
  struct Point {
    double gain = 0;
    double loudness = 0;
    bool operator==(const Point&) const = default;
  };

  // Make-up allowed over the plain gain before extraMakeUpDB.
  static constexpr double builtInMakeUpDB = 2;
  static constexpr double lowestSlope = 0.1;
  static constexpr double highestSlope = 1;

  double target = 0;
  double plain = 0;
  bool measurable = false;
  double aim = 0.1;
  std::int64_t maximumPasses = 4;
  double extraMakeUpDB = 0;
  std::vector<Point> points;

  bool operator==(const GainSearch&) const = default;

  // The gain of the next render, or nothing when the search is over.
  std::optional<double> nextGain() const;
  LoudnessFit fit() const;

  // The largest gain the search may propose.
  double largestGain() const { return plain + builtInMakeUpDB + extraMakeUpDB; }
};

template <class Measure>
LoudnessFit LoudnessFit::search(const LoudnessTarget& target, double plainLoudness, Measure&& measure) {
  const double level = target.lufs();
  GainSearch gainSearch;
  gainSearch.target = level;
  gainSearch.measurable = std::isfinite(plainLoudness);
  gainSearch.plain = gainSearch.measurable ? level - plainLoudness : 0;
  gainSearch.aim = 0.1;
  gainSearch.maximumPasses = 4;
  gainSearch.extraMakeUpDB = 0;
  while (const auto gain = gainSearch.nextGain()) {
    const double loudness = measure(*gain);
    gainSearch.points.push_back({*gain, loudness});
  }
  return gainSearch.fit();
}

// Loudness of a signal after a gain and the export's limiter, with the
// limiter's delay taken out.
class LimitedLoudnessMeter {
 public:
  LimitedLoudnessMeter(double gainDB, std::int64_t channelCount, double ceilingDBTP, double sampleRate);

  void add(const std::vector<std::vector<float>>& channels);
  // Pushes the delayed end through, resets the limiter and returns the
  // integrated loudness in LUFS.
  double finish();

  float gain() const noexcept { return gain_; }
  const TruePeakLimiter& limiter() const noexcept { return limiter_; }
  const LoudnessMeter& meter() const noexcept { return meter_; }

 private:
  void measureLimited();

  float gain_;
  TruePeakLimiter limiter_;
  std::int64_t delayLeft_;
  LoudnessMeter meter_;
  std::vector<std::vector<float>> scaled_;
};

}  // namespace tirlow

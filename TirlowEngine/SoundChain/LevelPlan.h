// The result of levelling: each speaker's speech loudness and level change,
// the common target, and per track a gain curve in dB over source time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "TirlowEngine/Audio/AudioBlock.h"

namespace tirlow {

// A gain in dB over the source time of one track: linear in dB between
// points, the first gain before the first point, the last gain from the
// last point on, 0 dB everywhere when empty.
struct GainCurve {
  std::vector<double> times;  // seconds, never decreasing
  std::vector<float> gains;   // dB

  bool operator==(const GainCurve&) const = default;

  // Adds a point at the end; time must not be before the last point's.
  // A flat run keeps only its two end points.
  void append(double time, float gainDB);

  // The gain in dB at a time.
  float gain(double time) const;

  bool empty() const noexcept { return times.empty(); }
  std::size_t size() const noexcept { return times.size(); }
};

struct LevelPlan {
  std::map<std::int64_t, float> speakerGainsDB;
  std::map<std::int64_t, float> speakerLoudness;
  std::optional<float> targetLoudness;
  std::vector<GainCurve> curves;

  bool operator==(const LevelPlan&) const = default;

  // The empty plan: no speakers, no target, no curves.
  static const LevelPlan& none();

  // The gain of a track's curve at a time; 0 dB for a track without one.
  float gain(std::int64_t track, double time) const;

  // Multiplies a block of the track in place by the track's curve; the
  // block's start frame and the sample rate place its samples in source
  // time. Nothing happens for a track without a curve, an empty curve, a
  // rate not above 0 or an empty block.
  void apply(AudioBlock& block, std::int64_t track, double sampleRate) const;
};

}  // namespace tirlow

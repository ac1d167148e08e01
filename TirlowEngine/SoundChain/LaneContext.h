// What the leveller knows about one lane (one track) after measuring: the
// 10 ms frame energies, the turns of the analysis with their measured
// loudness, and the rule that says which frames count for the lane.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "TirlowEngine/Model/SpeakerTurn.h"

namespace tirlow {

// Frames of a lane, half open.
struct FrameRange {
  std::int64_t lower = 0;
  std::int64_t upper = 0;

  bool operator==(const FrameRange&) const = default;
  bool empty() const noexcept { return upper <= lower; }
};

// The measurement of one speaker turn.
struct Measured {
  std::int64_t lane = 0;
  std::int64_t speaker = 0;
  FrameRange range;
  std::optional<float> loudness;  // LUFS; none when no frame passed the gates
  std::int64_t voiced = 0;        // frames that made up the loudness
  double center = 0;              // middle of the turn, seconds
  float gain = 0;                 // dB, set by the planning

  bool operator==(const Measured&) const = default;
};

struct VoicedLoudness {
  float loudness = 0;
  std::int64_t count = 0;
};

struct LaneContext {
  enum class Edge { quietStarts, quietEnds, middle };

  std::int64_t lane = 0;
  std::vector<float> energy;
  std::vector<float> voiceEnergy;
  std::vector<bool> voiced;
  std::vector<SpeakerTurn> turns;
  std::vector<std::optional<Measured>> measured;
  std::map<std::int64_t, float> speakerLoudness;
  bool single = false;
  std::function<bool(std::int64_t lane, std::int64_t frame)> counts;
  std::vector<double> voicedEnergy;     // prefix sums over voiced frames, frame count + 1
  std::vector<std::int32_t> voicedCount;

  // Fills the prefix sums from energy and voiced.
  void prepareVoicedSums();

  std::int64_t frameCount() const noexcept { return std::int64_t(energy.size()); }

  // The loudness of the voiced frames in [a, b), with their number; none
  // when no frame there is voiced.
  std::optional<VoicedLoudness> voicedLoudness(std::int64_t a, std::int64_t b) const;
};

}  // namespace tirlow

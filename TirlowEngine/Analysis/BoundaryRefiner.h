// Moves aligned word edges onto the edges of the sound: voiced runs of ~5 ms
// loudness frames well above the recording's floor, within fixed limits;
// neighbours that share a run meet at its quietest frame near their middle.
// Every word keeps at least `shortestWordSeconds` where the audio has room
// for it. Only `start` and `end` change. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "TirlowEngine/Model/Word.h"

namespace tirlow::BoundaryRefiner {

inline constexpr double shortestWordSeconds = 0.02;
// dB above the recording's floor down to which a voiced run's edges reach;
// the run itself needs 8 dB.
inline constexpr double tailAboveFloor = 4;

struct Run {
  std::int64_t start = 0;
  std::int64_t end = 0;  // exclusive
  bool operator==(const Run&) const = default;
};

// trunc(0.005 x rate) samples, or nothing for a rate that gives no hop.
std::optional<std::int64_t> hop(double sampleRate);
// 20 log10(sqrt(mean square + 1e-12)) per whole frame of `hop` samples.
std::vector<double> loudness(std::span<const float> samples, std::int64_t hop);
std::vector<double> smooth(std::span<const double> loudness);
double percentile(std::span<const double> values, double percent);
std::vector<Run> voicedRuns(std::span<const double> smoothed, double frameSeconds);
std::vector<Word> refine(std::span<const Word> words, std::span<const double> smoothed, double frameSeconds);

}  // namespace tirlow::BoundaryRefiner

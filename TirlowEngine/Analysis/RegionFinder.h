// Music (long loud steady stretches outside words), cross-talk (two or more
// speakers or tracks at once) and held sounds (0.25 to 1.5 s of loud,
// strongly voiced sound of almost constant pitch outside words), on rows of
// 10 ms. Pure functions; short input gives empty lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "TirlowEngine/Model/FillerRegions.h"
#include "TirlowEngine/Model/SpeakerTurn.h"
#include "TirlowEngine/Model/TimeRange.h"
#include "TirlowEngine/Model/Word.h"

namespace tirlow {

namespace RegionFinder {

// 10 log10((p[i-1] + p[i] + p[i+1]) / 480 + 1e-10) over per-row sums of squares.
std::vector<float> decibelLevels(std::span<const float> sumsOfSquares);
std::vector<float> rowLevels(std::span<const float> samples, std::int64_t rows);
std::vector<TimeRange> music(std::span<const float> samples, std::span<const Word> words);
std::vector<TimeRange> musicInColumns(std::span<const float> levels, std::span<const float> fluxMean,
                                      std::span<const float> levelSpread, std::span<const Word> words);
// Row sink: columns 37 and 53 of each row.
void takeColumns(std::int64_t first, const float* rows, std::size_t count, std::vector<float>& fluxMean,
                 std::vector<float>& levelSpread);
std::vector<TimeRange> crossTalk(std::span<const SpeakerTurn> turns,
                                 const std::optional<std::vector<std::vector<TimeRange>>>& trackRegions = std::nullopt);
std::vector<TimeRange> mergedRanges(std::vector<TimeRange> ranges);
std::vector<std::pair<std::int64_t, std::int64_t>> trueRuns(const std::vector<bool>& values);

}  // namespace RegionFinder

namespace HeldSounds {

std::vector<TimeRange> find(std::span<const float> samples, std::span<const Word> words);
std::vector<TimeRange> findInColumns(std::span<const Word> words, std::span<const float> level,
                                     std::span<const float> voicing, std::span<const float> pitch,
                                     std::span<const float> flux);
bool isHeld(std::int64_t first, std::int64_t end, std::span<const float> voicing, std::span<const float> pitch,
            std::span<const float> flux);
// Row sink: columns 15, 16, 17 and 18 of each row.
void takeColumns(std::int64_t first, const float* rows, std::size_t count, std::vector<float>& level,
                 std::vector<float>& voicing, std::vector<float>& pitch, std::vector<float>& flux);

}  // namespace HeldSounds

}  // namespace tirlow

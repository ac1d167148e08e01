// Runs the filler part of preparing again on a prepared recording with the
// filler models the engine carries now: filler flags, probabilities, the
// filler model identifier, music, sounds and hesitations are found afresh;
// everything else of the analysis stays as it was. No checkpoints, no mix
// file, no progress.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

#include "TirlowEngine/Model/Analysis.h"
#include "TirlowEngine/Preparing/FillerServices.h"

namespace tirlow::Reanalysis {

inline constexpr std::int64_t kExtractorChunkRows = 65536;
inline constexpr std::size_t kExtractorPieceSamples = 16384;

// Throws the tracks' AudioErrors, platform::Cancelled while mixing, the
// scorers' and speech head's load errors and speech scoring's errors. A
// speech encoder that cannot be made only drops speech scoring.
Analysis findFillers(const Analysis& analysis, const std::vector<std::filesystem::path>& tracks,
                     const std::optional<std::filesystem::path>& modelsRoot, const FillerServices& services,
                     std::stop_token token = {});
// The same with the engine's own filler services.
Analysis findFillers(const Analysis& analysis, const std::vector<std::filesystem::path>& tracks,
                     const std::optional<std::filesystem::path>& modelsRoot, std::stop_token token = {});

}  // namespace tirlow::Reanalysis

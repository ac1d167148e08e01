// The engine's step implementations. The reading step mixes the tracks into
// the 16 kHz mix through `mixSources`, which the edge refinement and the
// filler reanalysis also stream through with consumers of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "TirlowEngine/Analysis/SpeechScoring.h"
#include "TirlowEngine/Preparing/PrepareRun.h"

namespace tirlow {

inline constexpr double kMixRate = 16000;
inline constexpr std::int64_t kMixBlockFrames = 65536;

// Streams the sources in lock-step, one block each per turn, and hands each
// mixed block to `consume`: the sources summed (no clipping), the channels
// of one source averaged, a source past its own length silent. Throws the
// sources' AudioErrors, AudioError::damaged (file name) for a source that
// ends early, and platform::Cancelled, polled before and after each block.
void mixSources(const AudioSources& sources, double rate, std::int64_t blockFrames,
                const std::function<void(std::span<const float>)>& consume, std::stop_token token);

// The 5 ms energy levels of the mixed sources that edge refinement moves
// word edges onto: the sources mixed at the highest source rate R, one level
// 20 log10(sqrt(mean square + 1e-12)) dB per whole window of floor(R * 0.005)
// samples (a remainder is dropped). Reports the share of samples mixed.
// Nothing when the window would be empty.
struct SourceLevels {
  std::vector<double> levels;
  double frameSeconds = 0;  // the window's length in seconds
};
std::optional<SourceLevels> sourceLevels(const AudioSources& sources, const ProgressSink& progress,
                                         std::stop_token token);

namespace EngineSteps {

struct Reading final : ReadingStep {
  // Mixes at 16 kHz in 65536-sample blocks into the writer, reporting the
  // share of samples written.
  void read(const AudioSources& sources, MixWriter& writer, const ProgressSink& progress,
            std::stop_token token) const override;
};

// Finds, in one pass over the mix file, a filler probability per 10 ms
// frame (the frame network for "ru" and "uk", else the tree ensemble,
// fused with the language's speech head when one ships and the recogniser
// pack's encoder loads), the music, the other sounds and the held sounds.
struct FindingFillers final : FillerStep {
  // Makes the speech encoder of the recogniser pack under a models root;
  // throws when it cannot be loaded.
  using EncoderFactory = std::function<SpeechScoring::Encode(const std::filesystem::path& modelsRoot)>;

  // Where the recogniser pack lives; without it no speech scoring.
  std::optional<std::filesystem::path> modelsRoot;
  // Empty: the installed recogniser pack's encoder.
  EncoderFactory makeEncoder;

  static constexpr std::int64_t chunkSamples = 163840;
  static constexpr std::size_t extractorPieceSamples = 16384;
  static constexpr std::int64_t extractorChunkRows = 65536;
  static constexpr double readingShare = 0.9;

  // Digest of "filler-model.json" + network + speech heads + "sounds-4".
  // Throws AnalysisError (no such file) without the tree ensemble, the
  // file's read error, the network's and the heads' load errors.
  std::string model() const override;
  // Throws the scorers' load errors, posixError or the file-domain
  // readCorruptFile for the mix, and platform::Cancelled. A failing speech
  // encoder or speech window only turns the fusion off.
  FillerFindings find(const MixFile& mix, const std::vector<Word>& words, const std::string& language,
                      const ProgressSink& progress, std::stop_token token) const override;
};

}  // namespace EngineSteps

}  // namespace tirlow

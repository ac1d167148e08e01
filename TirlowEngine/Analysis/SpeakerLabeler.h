// The step "Telling the speakers apart": who said each word, and the
// speaker turns made from those answers. With one mixed track the installed
// speaker pack "diarizer" is loaded and the offline diarizer splits the mix
// into speaker segments; with one track per speaker each word goes to the
// track loudest during it.
//
//   const auto folder = SpeakerLabeler::locateModels(layout);   // SpeakerLabelerError
//   const auto turns = SpeakerLabeler::label(mix, folder);       // diarizer turns (cross-talk)
//   auto words = SpeakerLabeler::assignSpeakers(turns, alignedWords);
//   auto wordTurns = SpeakerLabeler::turnsFromWords(words);
//
// Stateless; everything but label may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/Diarization/Offline/OfflineDiarizerConfig.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizerModels.h"
#include "Dezerezizi/Foundation/AudioSampleSource.h"
#include "TirlowEngine/Analysis/SpeakerLabelerError.h"
#include "TirlowEngine/LanguagePacks/Layout.h"
#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "TirlowEngine/Model/SpeakerTurn.h"
#include "TirlowEngine/Model/Word.h"

namespace tirlow::SpeakerLabeler {

inline constexpr std::string_view packID = PackKinds::speakersID;
// Words shorter than this are judged on a window this long around their
// middle.
inline constexpr double shortestWindow = 0.05;
// Words of one speaker at most this far apart share a turn.
inline constexpr double turnGap = 3.0;
// A track counts for a word only above this mean square.
inline constexpr float silentEnergy = 1e-10f;

// The speech package's offline diarization repository, computed once.
const std::string& repositoryID();
// The four model folders and the PLDA parameter file, sorted.
std::vector<std::string> requiredFiles();

// The first revision folder (by name) of the installed pack holding every
// required file. Throws SpeakerLabelerError.
std::filesystem::path locateModels(const Layout& layout);
// The four models (FBank on the CPU only) and the PLDA variances; the
// duration is the whole load's. Throws the model loader's errors and those
// of readPldaPsi. `reducedPrecision` overrides the models' own metadata.
// A stop of `token` ends it between two models with platform::Cancelled.
dezerezizi::OfflineDiarizerModels loadModels(const std::filesystem::path& revision,
                                             std::optional<bool> reducedPrecision = std::nullopt,
                                             std::stop_token token = {});
// "tensors"/"psi"/"data_base64" as little-endian float32 values widened to
// doubles. A read or JSON error passes as it is; any other fault is
// OfflineDiarizationError::processingFailed.
std::vector<double> readPldaPsi(const std::filesystem::path& file);
// The diarizer's configuration for a revision: the defaults, with the
// clustering values of the pack's optional "clustering.json" beside the
// models ("threshold", "warmStartFa", "warmStartFb", "constrainedAssignment",
// and "embedShortSpeakers" for the embedding) in their place. A read or JSON error passes as it is; a value of the wrong
// kind or one the diarizer rejects is OfflineDiarizationError::processingFailed.
inline constexpr std::string_view clusteringFile = "clustering.json";
dezerezizi::OfflineDiarizerConfig configurationFor(const std::filesystem::path& revision);

// The diarizer's turns over the mix (no samples: none, nothing loaded; no
// speech: none). Throws loadModels' errors and the diarizer's, and
// platform::Cancelled within a window, an embedding chunk or a clustering
// pass of `token`'s stop.
std::vector<SpeakerTurn> label(const std::vector<float>& samples, const std::filesystem::path& revision,
                               std::optional<bool> reducedPrecision = std::nullopt, std::stop_token token = {});
// The same over samples the diarizer reads window by window.
std::vector<SpeakerTurn> labelFromSource(std::shared_ptr<const dezerezizi::AudioSampleSource> samples,
                                         const std::filesystem::path& revision,
                                         std::optional<bool> reducedPrecision = std::nullopt,
                                         std::stop_token token = {});

struct Segment {
  std::string speakerId;
  double start = 0;
  double end = 0;
};
// Usable segments (finite, start before end) sorted by start, end and
// identifier; speakers numbered in order of first appearance.
std::vector<SpeakerTurn> turnsFromSegments(std::vector<Segment> segments);

// Each word's speaker from the turns covering it most (or the nearest
// turn); every other field and the order unchanged.
std::vector<Word> assignSpeakers(std::vector<SpeakerTurn> turns, std::vector<Word> words);
// Over turns sorted by (start, end) and the running maximum of their ends.
std::int64_t speakerOfWord(double start, double end, std::span<const SpeakerTurn> turns,
                           std::span<const double> runningMaximumEnds);
std::vector<SpeakerTurn> turnsFromWords(const std::vector<Word>& words);

// Mean square of the track's samples under each word (0 for a window that
// is not finite or holds no sample).
std::vector<float> wordEnergies(std::span<const float> samples, const std::vector<Word>& words);

struct Labelled {
  std::vector<Word> words;
  std::vector<SpeakerTurn> turns;
  bool operator==(const Labelled&) const = default;
};
// The track index of the loudest track is the speaker; a word silent on
// every track keeps the previous word's speaker (0 at the start).
Labelled assignByLoudestTrack(const std::vector<std::vector<float>>& energies, std::vector<Word> words);
Labelled labelTracks(const std::vector<std::vector<float>>& tracks, std::vector<Word> words);
// One mixed track end to end; no words: nothing located or loaded.
Labelled labelWords(const std::vector<float>& mix, std::vector<Word> words, const Layout& layout);

}  // namespace tirlow::SpeakerLabeler

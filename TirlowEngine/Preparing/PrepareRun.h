// The fixed inputs of a preparing run (the tracks, the preparing cache, the
// free-space function and the five step implementations), the records a
// run stores for its steps, and the run itself: open the tracks, find the
// checkpoint folder, plan what can be reused, check free space, then take
// or compute the five steps in order and assemble the analysis.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/Model/Analysis.h"
#include "TirlowEngine/Model/Word.h"
#include "TirlowEngine/Preparing/Checkpoints.h"
#include "TirlowEngine/Preparing/PrepareStep.h"
#include "TirlowEngine/Preparing/ProgressReporter.h"
#include "TirlowEngine/Preparing/StepFindings.h"

namespace tirlow {

using AudioSources = std::vector<std::shared_ptr<const AudioSource>>;

// The step interfaces. Each operation runs on the run's thread, may spread
// its work over other threads, polls `token` between blocks of work and then
// throws platform::Cancelled. Implementations hold no mutable state.

class ReadingStep {
 public:
  virtual ~ReadingStep() = default;
  // Mixes the sources to mono 16 kHz into the writer.
  virtual void read(const AudioSources& sources, MixWriter& writer, const ProgressSink& progress,
                    std::stop_token token) const = 0;
};

class TranscribingStep {
 public:
  virtual ~TranscribingStep() = default;
  // The installed recogniser pack's version; nullopt when unreadable.
  virtual std::optional<std::string> model() const = 0;
  virtual std::vector<Word> transcribe(const MixFile& mix, const ProgressSink& progress,
                                       std::stop_token token) const = 0;
  // `transcribe`, telling `workAhead` as it goes how much work is foreseen
  // after the share of `progress` below kTranscriptionWindowsShare, in
  // shares of that part's own work; without it: `transcribe`.
  virtual std::vector<Word> transcribeForeseeing(const MixFile& mix, const ProgressSink& progress,
                                                 const ProgressSink& workAhead, std::stop_token token) const {
    (void)workAhead;
    return transcribe(mix, progress, token);
  }
  // The language of a text, when the recogniser of languages is sure.
  virtual std::optional<std::string> detectLanguage(const std::string& text) const = 0;
};

class AligningStep {
 public:
  virtual ~AligningStep() = default;
  // The installed alignment pack's version for the language; nullopt when
  // none is installed. Throws when an installed pack is malformed.
  virtual std::optional<std::string> model(const std::string& language) const = 0;
  // Marks fillers from the language's lexicon and, when `aligned`, moves the
  // word edges to the alignment pack's alignment.
  virtual std::vector<Word> align(const std::vector<Word>& words, const MixFile& mix, const std::string& language,
                                  bool aligned, const ProgressSink& progress, std::stop_token token) const = 0;
  // Moves word edges onto 5 ms level frames of the source tracks.
  virtual std::vector<Word> refine(const std::vector<Word>& words, const AudioSources& sources,
                                   const ProgressSink& progress, std::stop_token token) const = 0;
  // The seconds refine() is foreseen to take over the sources on this
  // machine, reading them having taken `readingSeconds`: by default as long
  // as the reading.
  virtual double foreseenRefineSeconds(const AudioSources& sources, double readingSeconds) const {
    (void)sources;
    return readingSeconds;
  }
};

class FillerStep {
 public:
  virtual ~FillerStep() = default;
  // The identifier of the filler models in use. Throws when they are absent.
  virtual std::string model() const = 0;
  virtual FillerFindings find(const MixFile& mix, const std::vector<Word>& words, const std::string& language,
                              const ProgressSink& progress, std::stop_token token) const = 0;
};

class SpeakerStep {
 public:
  virtual ~SpeakerStep() = default;
  // "tracks-1" for two or more tracks, else the speaker pack's version.
  virtual std::optional<std::string> model(std::int64_t trackCount) const = 0;
  virtual SpeakerFindings label(const std::vector<Word>& words, const AudioSources& sources, const MixFile& mix,
                                const ProgressSink& progress, std::stop_token token) const = 0;

  // The part of `label` that needs only the mix (with one track, the
  // diarization of the mix), begun on a thread of its own while the earlier
  // steps compute. Dropping it stops and waits for that thread.
  class EarlyWork {
   public:
    virtual ~EarlyWork() = default;
    // Wall seconds from its start to its end, once it has ended (0 before).
    virtual double seconds() const { return 0; }
  };
  // Null when nothing can begin early (the default).
  virtual std::unique_ptr<EarlyWork> beginEarly(const MixFile& mix, std::int64_t trackCount,
                                                std::stop_token token) const {
    (void)mix, (void)trackCount, (void)token;
    return nullptr;
  }
  // `label` with what beginEarly began for the same mix (null: nothing);
  // the same findings and errors as `label`.
  virtual SpeakerFindings label(const std::vector<Word>& words, const AudioSources& sources, const MixFile& mix,
                                const ProgressSink& progress, std::stop_token token, EarlyWork* early) const {
    (void)early;
    return label(words, sources, mix, progress, token);
  }
};

struct PrepareRun {
  struct Steps {
    std::shared_ptr<const ReadingStep> reading;
    std::shared_ptr<const TranscribingStep> transcribing;
    std::shared_ptr<const AligningStep> aligning;
    std::shared_ptr<const FillerStep> findingFillers;
    std::shared_ptr<const SpeakerStep> labellingSpeakers;
  };

  // The five step records, stored as the body of their step's checkpoint.
  struct Reading {
    std::int64_t sampleCount = 0;
    double duration = 0;  // compared exactly
    std::int64_t trackCount = 0;
    bool operator==(const Reading&) const = default;
    platform::json::Value toJson(const platform::json::Encoder& encoder) const;
    static Reading fromJson(const platform::json::Decoder& decoder);
  };
  struct Transcribing {
    std::string model;
    std::vector<Word> words;
    std::optional<std::string> detectedLanguage;  // left out of the JSON when absent
    bool operator==(const Transcribing&) const = default;
    platform::json::Value toJson(const platform::json::Encoder& encoder) const;
    static Transcribing fromJson(const platform::json::Decoder& decoder);
  };
  struct Aligning {
    std::string model;  // "none" without an alignment pack
    std::string language;
    bool aligned = false;
    std::vector<Word> words;
    bool operator==(const Aligning&) const = default;
    platform::json::Value toJson(const platform::json::Encoder& encoder) const;
    static Aligning fromJson(const platform::json::Decoder& decoder);
  };
  struct Fillers {
    std::string model;
    std::string language;
    FillerFindings findings;
    bool operator==(const Fillers&) const = default;
    platform::json::Value toJson(const platform::json::Encoder& encoder) const;
    static Fillers fromJson(const platform::json::Decoder& decoder);
  };
  struct Speakers {
    std::string model;  // "tracks-1" with several tracks
    std::string language;
    SpeakerFindings findings;
    bool operator==(const Speakers&) const = default;
    platform::json::Value toJson(const platform::json::Encoder& encoder) const;
    static Speakers fromJson(const platform::json::Decoder& decoder);
  };

  std::vector<std::filesystem::path> tracks;
  std::filesystem::path cache;
  // Free bytes on the cache's volume; asked at most once per run. Any thread.
  std::function<std::int64_t()> freeSpace;
  Steps steps;
};

inline constexpr std::string_view kNoAlignmentModel = "none";
inline constexpr std::string_view kTrackSpeakerModel = "tracks-1";
inline constexpr double kAlignmentProgressSplit = 0.8;
// The transcribing step's bar: the recogniser's windows up to here, then
// the probes that re-decode gaps at their seams. Each part's time left
// comes from its own pace, whatever this share; while the windows run, the
// probes' foreseen work is added at the windows' pace.
inline constexpr double kTranscriptionWindowsShare = 0.6;
inline constexpr std::size_t kLanguageDetectionWords = 600;

// What a run hands back to its preparer while it goes; each returns once
// the value is stored (or found stale).
struct PrepareCallbacks {
  std::function<void(const Checkpoints&)> setFolder;
  std::function<void(const std::string&)> setLanguage;
};

// One preparing run. Throws the first error it meets: AudioError,
// PrepareError (notEnoughSpace, missingPack, noSpeech), PlatformError, the
// steps' errors and platform::Cancelled, unchanged.
Analysis runPreparation(const PrepareRun& work, ProgressReporter& reporter, const PrepareCallbacks& callbacks,
                        const std::optional<std::string>& requestedLanguage, PrepareStep from, bool withoutPack,
                        std::stop_token token);

// The mix length in samples at `rate` of one source: round(rate * frames /
// sampleRate), halves away from zero.
std::int64_t lengthAtRate(const AudioInfo& info, double rate);

}  // namespace tirlow

// The engine's step implementations. The reading step mixes the tracks into
// the 16 kHz mix through `mixSources`, which the edge refinement and the
// filler reanalysis also stream through with consumers of their own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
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

// One decibel level per whole 10 ms frame (160 samples) of a 16 kHz track.
std::vector<float> trackLevels(std::span<const float> samples);

// Where each track carries its speaker's speech: frames whose level (at
// least -60 dB) is within `relativeMargin` dB of the track's reference (the
// median of the first second of its own words' levels) and within
// `loudestMargin` dB of the loudest track's; runs closer than `bridgingGap`
// seconds joined, runs under 10 frames dropped. A track without words of
// its own is never active.
std::vector<std::vector<TimeRange>> activeRanges(const std::vector<std::vector<float>>& levels,
                                                 const std::vector<Word>& words, double relativeMargin,
                                                 double loudestMargin, double bridgingGap);

namespace EngineSteps {

struct Reading final : ReadingStep {
  // Mixes at 16 kHz in 65536-sample blocks into the writer, reporting the
  // share of samples written.
  void read(const AudioSources& sources, MixWriter& writer, const ProgressSink& progress,
            std::stop_token token) const override;
};

// Runs the installed recogniser pack (PackKinds::recogniserID) over the mix.
struct Transcribing final : TranscribingStep {
  Transcribing() = default;
  explicit Transcribing(std::filesystem::path root) : modelsRoot(std::move(root)) {}

  std::filesystem::path modelsRoot;
  // Overrides the models' own compute precision; none: as their metadata says.
  std::optional<bool> reducedPrecision;

  // The recogniser pack's installed version; nullopt without a readable
  // marker.
  std::optional<std::string> model() const override;
  // Throws TranscriberError, the recogniser's and the mix file's errors and
  // platform::Cancelled.
  std::vector<Word> transcribe(const MixFile& mix, const ProgressSink& progress, std::stop_token token) const override;
  // The seam probes' work foreseen from the windows decoded so far.
  std::vector<Word> transcribeForeseeing(const MixFile& mix, const ProgressSink& progress,
                                         const ProgressSink& workAhead, std::stop_token token) const override;
  std::optional<std::string> detectLanguage(const std::string& text) const override;

  // The windows and the probes' stretches are decoded side by side, a round
  // of `perRound` at a time, so that their time goes in whole rounds: a last
  // round of a few takes as long as a full one. The rounds `decodes` take;
  // the share of the rounds of `count` decodes that `done` of them end.
  static double roundsOf(double decodes, std::int64_t perRound);
  static double sharedInRounds(double done, double count, std::int64_t perRound);
  // The probes' work foreseen (in shares of the windows') from `searched` of
  // `count` windows' stretches: the gaps cluster, so the rate of the first
  // few stretches says little of the rest (the first windows of a talk may
  // hold twice its rate). The stretches searched count as found; the rest
  // at their rate only as it settles, in full from three rounds of
  // `perRound` on.
  static double settledProbeWork(double windowsWorth, double searched, double count, std::int64_t perRound);
  // The decodes again foreseen per stretch, before any has been decoded.
  static constexpr double kProbeRetries = 0.1;
  // What the window reported after `before` others of `count` hands on as
  // the probes' work ahead, in rounds of the windows' rounds: the
  // stretches' expected share of rounds while some are still unsearched,
  // whole rounds once all are, and the decodes again besides.
  static double probesShare(double windowsWorth, double before, double count, std::int64_t perRound);

  // The windows are decoded `perRound` side by side, each one ending
  // starting the next: the first round's all start together and end over a
  // spread, its last well after a typical window's time, while later
  // rounds' windows start and end staggered. A count of rounds ended takes
  // the first round's spread for the pace of every round. The share done is
  // instead the time so far against the time the windows will take: each
  // window in flight ending its mean time so far after it started (half
  // of it from now, past it), those not started taken by the workers as
  // they free.
  class WindowRounds {
   public:
    // The first `perRound` windows start at `began` (seconds).
    WindowRounds(std::int64_t perRound, double began);
    // A window ended at `now` of `count` in all.
    double heard(std::int64_t count, double now);

   private:
    std::int64_t perRound_;
    double began_;
    std::int64_t done_ = 0, started_ = 0;
    double spent_ = 0;             // the ended windows' time
    std::deque<double> inFlight_;  // their starts, oldest first
    double shown_ = 0;
  };

  // When `jobs` more decodes of `each` seconds end on workers free at
  // `free` (each taking the next as it frees): the latest free time when
  // there are none.
  static double allEnded(std::vector<double> free, std::int64_t jobs, double each);

  // The probes' stretches of a pass start `perRound` at once, each one
  // ending starting the next, and take their times unevenly: a stretch whose
  // decode comes back empty over speech is decoded again, one policy after
  // another on its worker, for up to six decodes' time, while stretches
  // decoded once end in about one whatever their length. The share of the
  // probes' time done at `now` (seconds) is the time so far against the
  // time the passes will take: each stretch in flight ending its current
  // decode a decode's mean time after that decode started (half of one from
  // now, past it), and after it, once a retry has failed as well, the
  // retries left, a decode's time each (a first retry mostly mends the
  // decode; one it does not mend goes through every policy); the pass's
  // stretches not started each taken by the first worker to free, at the
  // mean time of the stretches ended, their decodes again among it; and
  // the next pass foreseen starting as this one ends, a round of it the
  // mean time of a stretch decoded once (its few stretches take as long as
  // those beside many others: each decode runs on one worker). It never
  // falls: a stretch running long holds it.
  class ProbeStretches {
   public:
    explicit ProbeStretches(std::int64_t perRound) : perRound_(std::max<std::int64_t>(perRound, 1)) {}
    // What the recogniser tells of a stretch (numbered over all passes) and
    // of the next pass (its stretches foreseen so far).
    void started(std::int64_t stretch, double now);
    void decodingAgain(std::int64_t stretch, std::int64_t retriesAfter, double now);
    void ended(std::int64_t stretch, double now);
    void foreseeNextPass(std::int64_t stretches);
    // As the recogniser counts them: a pass planned (done as before, more
    // planned) or a stretch ended; the share done.
    double heard(std::int64_t done, std::int64_t planned, double now);

   private:
    struct InFlight {
      double started = 0, decodeStarted = 0;
      std::int64_t decodes = 1, after = 0;
    };
    std::int64_t perRound_;
    std::int64_t done_ = 0, planned_ = 0, nextPass_ = 0;
    double began_ = -1;  // the first pass's start
    std::map<std::int64_t, InFlight> inFlight_;
    std::int64_t ended_ = 0, endedDecodes_ = 0, endedOnce_ = 0;
    double endedSeconds_ = 0, endedOnceSeconds_ = 0, quickest_ = 0;
    double shown_ = 0;
  };

};

// Marks filler words from the language's lexicon, aligns the words with the
// language's pack "align-<key>" when asked, and moves the word edges onto
// 5 ms level frames of the source tracks.
struct Aligning final : AligningStep {
  Aligning() = default;
  explicit Aligning(std::filesystem::path root) : modelsRoot(std::move(root)) {}

  std::filesystem::path modelsRoot;
  // Overrides the model's own compute precision; none: as its metadata says.
  std::optional<bool> reducedPrecision;

  // The alignment pack's installed version; nullopt when none is installed
  // or its marker does not read. Throws CTCAlignerError::invalidPack for a
  // malformed installed pack.
  std::optional<std::string> model(const std::string& language) const override;
  // Throws CTCAlignerError, the aligner model's and the mix file's errors
  // and platform::Cancelled.
  std::vector<Word> align(const std::vector<Word>& words, const MixFile& mix, const std::string& language, bool aligned,
                          const ProgressSink& progress, std::stop_token token) const override;
  // Throws the mixing errors of the sources; without words nothing is read.
  std::vector<Word> refine(const std::vector<Word>& words, const AudioSources& sources, const ProgressSink& progress,
                           std::stop_token token) const override;
  // The reading again, the meter's pace on a short stretch over every
  // frame, and its levels as modelled.
  double foreseenRefineSeconds(const AudioSources& sources, double readingSeconds) const override;

  // The lexicon's verdict; never a filler for an empty language.
  static bool isLexiconFiller(const std::string& text, const std::string& language);

  // What an aligner job costs besides its audio, in samples of the 16 kHz
  // mix: a model run takes about as long as two seconds of audio do on top
  // of its own, so that a job of one second takes twice the time a second
  // of a job of fifteen does.
  static constexpr double kAlignerJobSamples = 2 * 16000;

  // The aligner's jobs run `workers` side by side, taken in order, and its
  // fraction counts the work of the jobs answered only: while a long job
  // runs beside short ones that end, its time goes unseen until it ends.
  // The share done counts the jobs in flight too, each for the time it has
  // run at the pace of the jobs answered so far (work in seconds per unit),
  // at most nine tenths of it: a job past its time may run on.
  class JobsInFlight {
   public:
    // The jobs' work in order (their samples); the first `workers` start at
    // `now`. Each job also costs `eachJob` units of work whatever its length.
    JobsInFlight(std::vector<double> work, std::int64_t workers, double now, double eachJob = 0);
    // The aligner's fraction at `now` (seconds): a job ended. A report older
    // than one heard before changes nothing.
    double heard(double answered, double now);

   private:
    std::vector<double> work_;
    double total_ = 0;
    std::size_t next_ = 0;
    std::vector<std::pair<std::size_t, double>> inFlight_;  // job, start
    double eachJob_ = 0;
    double answered_ = 0, spent_ = 0, ended_ = 0, shown_ = 0;
    std::size_t endedJobs_ = 0;
  };
};

// Finds, in one pass over the mix file, a filler probability per 10 ms
// frame (the frame network for "ru" and "uk", else the tree ensemble,
// fused with the language's speech head when one ships and the recogniser
// pack's encoder loads), the music, the other sounds and the held sounds.
struct FindingFillers final : FillerStep {
  // Makes the speech encoder of the recogniser pack under a models root;
  // throws when it cannot be loaded.
  using EncoderFactory = std::function<SpeechScoring::Encode(const std::filesystem::path& modelsRoot)>;

  FindingFillers() = default;
  explicit FindingFillers(std::optional<std::filesystem::path> root) : modelsRoot(std::move(root)) {}

  // Where the recogniser pack lives; without it no speech scoring.
  std::optional<std::filesystem::path> modelsRoot;
  // Empty: the installed recogniser pack's encoder.
  EncoderFactory makeEncoder;

  // The speech encoder of the installed recogniser pack. Throws
  // TranscriberError and the models' load errors.
  static SpeechScoring::Encode recogniserEncoder(const std::filesystem::path& modelsRoot);

  static constexpr std::int64_t chunkSamples = 163840;
  static constexpr std::size_t extractorPieceSamples = 16384;
  static constexpr std::int64_t extractorChunkRows = 65536;
  static constexpr double readingShare = 0.9;

  // Digest of "filler-model.json" + network + speech heads + "sounds-5".
  // Throws AnalysisError (no such file) without the tree ensemble, the
  // file's read error, the network's and the heads' load errors.
  std::string model() const override;
  // Throws the scorers' load errors, posixError or the file-domain
  // readCorruptFile for the mix, and platform::Cancelled. A failing speech
  // encoder or speech window only turns the fusion off.
  FillerFindings find(const MixFile& mix, const std::vector<Word>& words, const std::string& language,
                      const ProgressSink& progress, std::stop_token token) const override;
};

// Diarizes one mixed track with the installed speaker pack "diarizer", or
// labels one track per speaker by loudness.
struct LabellingSpeakers final : SpeakerStep {
  LabellingSpeakers() = default;
  explicit LabellingSpeakers(std::filesystem::path root) : modelsRoot(std::move(root)) {}

  std::filesystem::path modelsRoot;
  // Overrides the models' own compute precision; none: as their metadata says.
  std::optional<bool> reducedPrecision;

  static constexpr double kRelativeMargin = 12;
  static constexpr double kLoudestMargin = 14;
  static constexpr double kBridgingGap = 0.2;

  // "tracks-1" for two or more tracks, else the speaker pack's installed
  // version (nullopt without a readable marker).
  std::optional<std::string> model(std::int64_t trackCount) const override;
  // One track: the mix file's errors, SpeakerLabelerError and the
  // diarizer's; several: the tracks' AudioErrors and platform::Cancelled.
  SpeakerFindings label(const std::vector<Word>& words, const AudioSources& sources, const MixFile& mix,
                        const ProgressSink& progress, std::stop_token token) const override;
  // One track: the diarization of the mix (its models loaded there too) on
  // a thread of its own; null with several tracks.
  std::unique_ptr<EarlyWork> beginEarly(const MixFile& mix, std::int64_t trackCount,
                                        std::stop_token token) const override;
  SpeakerFindings label(const std::vector<Word>& words, const AudioSources& sources, const MixFile& mix,
                        const ProgressSink& progress, std::stop_token token, EarlyWork* early) const override;
};

// The five engine steps over one models root; `reducedPrecision` overrides
// the compute precision the models' metadata asks for.
PrepareRun::Steps make(const std::filesystem::path& modelsRoot, std::optional<bool> reducedPrecision = std::nullopt);

}  // namespace EngineSteps

}  // namespace tirlow

// The speaker labelling step: one mixed track is diarized with the
// installed speaker pack; one track per speaker gives each word to the track
// loudest under it, and cross-talk is where two tracks carry speech at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <thread>

#include "TirlowEngine/Analysis/RegionFinder.h"
#include "TirlowEngine/Analysis/SpeakerLabeler.h"
#include "TirlowEngine/LanguagePacks/Layout.h"
#include "TirlowEngine/LanguagePacks/ModelManifest.h"
#include "TirlowEngine/Preparing/EngineSteps.h"
#include "TirlowEngine/Preparing/MixFileSamples.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace tirlow {

namespace {

// Level frames are 160 samples at 16 kHz, so 10 ms each.
constexpr double kFramesPerSecond = 100;
constexpr float kQuietestActive = -60;

// Keeps a finite but huge time within what a 64-bit integer holds, as converting a double beyond
// that range is undefined. NaN passes through, so callers test for finite times first.
double clampedFrame(double value) { return std::clamp(value, -1e15, 1e15); }

}  // namespace

// One level per whole frame of 160 samples; a shorter tail is dropped, so 16,100 samples give 100
// levels.
std::vector<float> trackLevels(std::span<const float> samples) {
  const std::size_t frames = samples.size() / 160;
  std::vector<float> sums(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (std::size_t k = 0; k < 160; ++k) sum += samples[160 * f + k] * samples[160 * f + k];
    sums[f] = sum;
  }
  return RegionFinder::decibelLevels(sums);
}

// Finds where each track carries speech, judging it against its own usual speech level and against
// the other tracks at the same moment. The words must already carry track indices as speakers,
// because the references come from them.
std::vector<std::vector<TimeRange>> activeRanges(const std::vector<std::vector<float>>& levels,
                                                 const std::vector<Word>& words, double relativeMargin,
                                                 double loudestMargin, double bridgingGap) {
  const std::size_t tracks = levels.size();
  // Each track's reference: the median level of the first second of its
  // own words.
  std::vector<std::optional<float>> reference(tracks);
  for (std::size_t k = 0; k < tracks; ++k) {
    std::vector<float> collected;
    const auto count = static_cast<std::int64_t>(levels[k].size());
    for (const auto& word : words) {
      if (word.speaker != static_cast<std::int64_t>(k) || !std::isfinite(word.start) || !std::isfinite(word.end)) continue;
      const auto from = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(clampedFrame(word.start * kFramesPerSecond))));
      // At most the first second of a word counts, cut at the track's end: a word from 2.304 to
      // 3.9 s gives frames 230 up to, but not including, 331.
      const auto to = std::min<std::int64_t>(
          count, static_cast<std::int64_t>(std::ceil(clampedFrame(std::min(word.start + 1, word.end) * kFramesPerSecond))));
      for (std::int64_t f = from; f < to; ++f) collected.push_back(levels[k][static_cast<std::size_t>(f)]);
    }
    // A track that was given no words has no reference and stays inactive throughout.
    if (collected.empty()) continue;
    std::sort(collected.begin(), collected.end());
    reference[k] = collected[collected.size() / 2];
  }

  std::size_t longest = 0;
  for (const auto& track : levels) longest = std::max(longest, track.size());
  const double minusInfinity = -std::numeric_limits<double>::infinity();
  std::vector<std::vector<bool>> active(tracks, std::vector<bool>(longest, false));
  std::vector<double> relative(tracks);
  for (std::size_t f = 0; f < longest; ++f) {
    double highest = minusInfinity;
    for (std::size_t k = 0; k < tracks; ++k) {
      relative[k] = minusInfinity;
      // Tracks may differ in length; past its end, or below the quietest level, a track stays at
      // minus infinity and cannot be active.
      if (reference[k] && f < levels[k].size() && levels[k][f] >= kQuietestActive) {
        relative[k] = static_cast<double>(levels[k][f]) - static_cast<double>(*reference[k]);
      }
      highest = std::max(highest, relative[k]);
    }
    for (std::size_t k = 0; k < tracks; ++k) {
      // With margins of 10 and 6, tracks at -2 and -9 relative to their references both pass the
      // first test, but -9 lies below -2 - 6 = -8, so only the first is active.
      active[k][f] = relative[k] >= -relativeMargin && relative[k] >= highest - loudestMargin;
    }
  }

  const auto gapFrames = static_cast<std::int64_t>(std::round(bridgingGap * kFramesPerSecond));
  std::vector<std::vector<TimeRange>> result(tracks);
  for (std::size_t k = 0; k < tracks; ++k) {
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    for (const auto& run : RegionFinder::trueRuns(active[k])) {
      // Gaps are bridged before short runs are dropped, so brief bursts close together can survive
      // as one. With a gap of 30 frames, runs 100-120 and 140-150 become 100-150.
      if (!runs.empty() && run.first - runs.back().second <= gapFrames) {
        runs.back().second = run.second;
      } else {
        runs.push_back(run);
      }
    }
    for (const auto& [start, end] : runs) {
      // Runs under 10 frames, a tenth of a second, are dropped.
      if (end - start >= 10) {
        result[k].emplace_back(static_cast<double>(start) / kFramesPerSecond, static_cast<double>(end) / kFramesPerSecond);
      }
    }
  }
  return result;
}

namespace EngineSteps {

// Separate tracks are labelled without the speaker pack, so their identifier is a constant and
// does not depend on what is installed.
std::optional<std::string> LabellingSpeakers::model(std::int64_t trackCount) const {
  if (trackCount >= 2) return std::string(kTrackSpeakerModel);
  return Layout{modelsRoot}.installedVersion(SpeakerLabeler::packID);
}

namespace {

// The diarizer's turns over the mix file, as labelling computes them.
std::vector<SpeakerTurn> mixTurns(const MixFile& mix, const std::filesystem::path& modelsRoot,
                                  std::optional<bool> reducedPrecision, std::stop_token token) {
  auto samples = std::make_shared<const MixFileSamples>(mix);
  const auto revision = SpeakerLabeler::locateModels(Layout{modelsRoot});
  platform::throwIfCancelled(token);
  return SpeakerLabeler::labelFromSource(std::move(samples), revision, reducedPrecision, token);
}

// Cross-talk is taken from the diarizer's own turns, not from those rebuilt out of the words,
// where overlaps may be lost because a word carries a single speaker.
SpeakerFindings fromTurns(const std::vector<SpeakerTurn>& turns, const std::vector<Word>& words) {
  SpeakerFindings findings;
  findings.words = SpeakerLabeler::assignSpeakers(turns, words);
  findings.turns = SpeakerLabeler::turnsFromWords(findings.words);
  findings.crossTalk = RegionFinder::crossTalk(turns);
  return findings;
}

// The mix's diarization on its own thread: stopped by the run's token or
// when dropped, and waited for then.
class EarlyTurns final : public SpeakerStep::EarlyWork {
 public:
  // If the token is already stopped, the callback runs right here in the constructor, so the stop
  // source it uses has to exist by then.
  EarlyTurns(const MixFile& mix, std::filesystem::path modelsRoot, std::optional<bool> reducedPrecision,
             std::stop_token token)
      : relay_(token, [this] { stop_.request_stop(); }) {
    auto task = std::packaged_task<std::vector<SpeakerTurn>()>(
        [this, mix, root = std::move(modelsRoot), reducedPrecision, stop = stop_.get_token()] {
          const auto start = std::chrono::steady_clock::now();
          // Writing the time in a destructor records it when the diarization throws or is
          // cancelled too. It happens before the future becomes ready, so whoever has taken the
          // result reads the final figure.
          struct Timed {
            std::atomic<double>& seconds;
            std::chrono::steady_clock::time_point start;
            ~Timed() { seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); }
          } timed{seconds_, start};
          return mixTurns(mix, root, reducedPrecision, stop);
        });
    // The future has to be taken before the task is moved into the thread.
    turns_ = task.get_future();
    thread_ = std::thread(std::move(task));
  }
  // The task writes to a member through the captured pointer, so the thread is joined before any
  // member is destroyed. Dropping the object therefore blocks until the diarization notices the
  // stop request.
  ~EarlyTurns() override {
    stop_.request_stop();
    if (thread_.joinable()) thread_.join();
  }
  // The turns, or the error the diarization ended with.
  std::vector<SpeakerTurn> take() { return turns_.get(); }
  double seconds() const override { return seconds_; }

 private:
  // Zero until the diarization has ended.
  std::atomic<double> seconds_{0};
  // Must stay declared before the callback that uses it: members are built in this order and
  // destroyed in reverse, so the callback is unregistered first.
  std::stop_source stop_;
  std::stop_callback<std::function<void()>> relay_;
  std::future<std::vector<SpeakerTurn>> turns_;
  std::thread thread_;
};

}  // namespace

// Only the diarization can start before the words are known; labelling separate tracks measures
// energies under the words, so there is nothing to begin for two or more.
std::unique_ptr<SpeakerStep::EarlyWork> LabellingSpeakers::beginEarly(const MixFile& mix, std::int64_t trackCount,
                                                                      std::stop_token token) const {
  if (trackCount >= 2) return nullptr;
  return std::make_unique<EarlyTurns>(mix, modelsRoot, reducedPrecision, token);
}

SpeakerFindings LabellingSpeakers::label(const std::vector<Word>& words, const AudioSources& sources, const MixFile& mix,
                                         const ProgressSink& progress, std::stop_token token, EarlyWork* early) const {
  // A null or foreign early work fails the cast and the labelling starts from scratch below.
  if (auto* turns = dynamic_cast<EarlyTurns*>(early); turns && sources.size() < 2) {
    platform::throwIfCancelled(token);
    // Waits for the thread if it is still running and rethrows its error. The result can be taken
    // only once, so the same early work must not be passed to a second call. No progress is
    // reported on this path.
    return fromTurns(turns->take(), words);
  }
  return label(words, sources, mix, progress, token);
}

SpeakerFindings LabellingSpeakers::label(const std::vector<Word>& words, const AudioSources& sources, const MixFile& mix,
                                         const ProgressSink& progress, std::stop_token token) const {
  SpeakerFindings findings;
  if (sources.size() < 2) return fromTurns(mixTurns(mix, modelsRoot, reducedPrecision, token), words);

  // One track in memory at a time: only its word energies and levels stay.
  std::vector<std::vector<float>> energies;
  std::vector<std::vector<float>> levels;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    platform::throwIfCancelled(token);
    const auto samples = sources[i]->readMono16k(token);
    energies.push_back(SpeakerLabeler::wordEnergies(samples, words));
    levels.push_back(trackLevels(samples));
    // Reported after each finished track: with two tracks, 0.5 and then 1.
    if (progress) progress(static_cast<double>(i + 1) / static_cast<double>(sources.size()));
  }
  auto labelled = SpeakerLabeler::assignByLoudestTrack(energies, words);
  // Has to follow the assignment, whose speakers supply the reference levels, and precede the
  // moves below, which empty the labelled words and turns.
  const auto ranges = activeRanges(levels, labelled.words, kRelativeMargin, kLoudestMargin, kBridgingGap);
  findings.crossTalk = RegionFinder::crossTalk(labelled.turns, ranges);
  findings.words = std::move(labelled.words);
  findings.turns = std::move(labelled.turns);
  return findings;
}

}  // namespace EngineSteps

}  // namespace tirlow

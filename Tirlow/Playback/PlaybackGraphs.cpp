/*
 * Builds the original and the cleaned render graph of an edit and wraps each so that playback can
 * pull blocks from it. buildPair runs build twice at once, on a helper thread and on its own;
 * build gathers the levels and room tones it needs, then makes the graph. Both measurements sit in
 * measured_, are filled on first need and are touched only under measuredLock_. That lock is not
 * recursive: levels takes it itself, while roomTones expects it to be held already.
 */
#include "Tirlow/Playback/PlaybackGraphs.h"

#include <cmath>
#include <stdexcept>
#include <thread>

#include "TirlowEngine/SoundChain/Denoiser.h"
#include "TirlowEngine/SoundChain/Leveller.h"

namespace tirlow {

namespace {

class RenderPlaybackStream final : public PlaybackBlockStream {
 public:
  explicit RenderPlaybackStream(RenderStream stream) : stream_(std::move(stream)) {}
  std::optional<AudioBlock> next(std::stop_token token) override { return stream_.next(std::move(token)); }

 private:
  RenderStream stream_;
};

// round(), halves away from zero.
std::int64_t rounded(double x) { return std::int64_t(std::llround(x)); }

}  // namespace

std::unique_ptr<PlaybackBlockStream> RenderPlaybackGraph::blocks(bool mixdown, std::int64_t framesPerBlock,
                                                                 double startSeconds) const {
  return std::make_unique<RenderPlaybackStream>(graph_->blocks(startSeconds, framesPerBlock, mixdown));
}

PlaybackGraphs::PlaybackGraphs(Tracks tracks, Analysis analysis, std::filesystem::path models,
                               MeasureLevels measureLevels, SurveyRoomTone surveyRoomTone)
    : tracks_(std::move(tracks)),
      analysis_(std::move(analysis)),
      models_(std::move(models)),
      measureLevels_(std::move(measureLevels)),
      surveyRoomTone_(std::move(surveyRoomTone)) {
  // Checks the member, because the parameter has been moved from by now.
  if (tracks_.empty()) throw std::invalid_argument("a graph builder needs at least one track");
  // The highest rate and channel count win: 44100 Hz mono beside 48000 Hz stereo gives 48000 and
  // 2.
  for (const auto& track : tracks_) {
    sampleRate_ = std::max(sampleRate_, track->info().sampleRate);
    channelCount_ = std::max(channelCount_, int(track->info().channels));
  }
}

PlaybackGraphs::MeasureLevels PlaybackGraphs::chainLevels() {
  return [](const Tracks& tracks, const Analysis& analysis) {
    return Leveller::plan(tracks, analysis.transcript.words, analysis.transcript.turns, analysis.music);
  };
}

PlaybackGraphs::SurveyRoomTone PlaybackGraphs::chainRoomTone(const Analysis& analysis) {
  // The busy ranges are worked out once here and shared by the surveys of all tracks.
  return [busy = RoomTone::busyRanges(analysis)](const std::shared_ptr<const AudioSource>& track,
                                                 double rate) -> std::optional<RoomTone> {
    return RoomTone::survey(track, rate, {}, busy);
  };
}

// models_ may name a folder or the model file itself. With the error code, a path that can't be
// examined counts as a file instead of throwing.
std::filesystem::path PlaybackGraphs::noiseModelLocation() const {
  std::error_code error;
  if (std::filesystem::is_directory(models_, error)) return models_ / RenderGraph::noiseModelFileName;
  return models_;
}

bool PlaybackGraphs::needsRoomTone(const EditPlan& plan, double sampleRate) {
  double sum = 0;
  for (const auto& segment : plan.kept) {
    const double before = sum;
    sum += std::max(0.0, segment.roomToneAfter);
    if (rounded(sampleRate * sum) - rounded(sampleRate * before) >= 1) return true;
  }
  return false;
}

std::optional<LevelPlan> PlaybackGraphs::levels() {
  std::lock_guard lock(measuredLock_);
  // If this throws, nothing is stored and the next call measures again.
  if (measured_.levels) return measured_.levels;
  // Measured under the lock: a second caller waits and takes the result.
  measured_.levels = measureLevels_(tracks_, analysis_);
  return measured_.levels;
}

// The outer optional says whether the survey has run, the inner ones whether a track gave a tone,
// so a track without one isn't surveyed again. Stored only once all tracks are done.
std::vector<std::optional<RoomTone>> PlaybackGraphs::roomTones() {
  if (measured_.tones) return *measured_.tones;
  std::vector<std::optional<RoomTone>> tones;
  tones.reserve(tracks_.size());
  for (const auto& track : tracks_) tones.push_back(surveyRoomTone_(track, sampleRate_));
  measured_.tones = tones;
  return tones;
}

std::pair<std::shared_ptr<const RenderGraph>, bool> PlaybackGraphs::build(RenderMode mode, const EditPlan& plan,
                                                                          const RenderSettings& settings) {
  const bool cleaned = mode == RenderMode::cleaned;
  std::optional<LevelPlan> levelPlan;
  // Must stay outside the lock taken below, since levels locks the same mutex.
  if (cleaned && settings.evenVoices) levelPlan = levels();
  std::optional<RenderGraph::RoomTones> tones;
  if (settings.roomTone && needsRoomTone(plan, sampleRate_)) {
    std::lock_guard lock(measuredLock_);
    tones = roomTones();
  }
  auto make = [&](const RenderSettings& used) {
    return RenderGraph::make(tracks_, plan, analysis_, used, mode, models_, levelPlan, sampleRate_, tones);
  };
  if (cleaned && settings.noiseReduction) {
    RenderSettings without = settings;
    without.noiseReduction = false;
    std::error_code error;
    if (std::filesystem::exists(noiseModelLocation(), error)) {
      try {
        // Only a DenoiserError leads to the second attempt without noise reduction; other errors
        // reach the caller.
        return {make(settings), false};
      } catch (const DenoiserError&) {
        return {make(without), true};
      }
    }
    return {make(without), true};
  }
  return {make(settings), false};
}

PlaybackGraphPair PlaybackGraphs::buildPair(const EditPlan& plan, const RenderSettings& settings) {
  // The two graphs share nothing but the measurements (under their lock),
  // so the original one is built beside the cleaned one. Its error, when
  // both fail, is the one reported, as if it had been built first.
  std::pair<std::shared_ptr<const RenderGraph>, bool> original;
  std::exception_ptr originalError;
  // An exception leaving a thread's function would end the process, so it is carried out in
  // originalError.
  std::thread beside([&] {
    try {
      original = build(RenderMode::original, plan, settings);
    } catch (...) {
      originalError = std::current_exception();
    }
  });
  std::pair<std::shared_ptr<const RenderGraph>, bool> cleaned;
  std::exception_ptr cleanedError;
  // Caught here as well, because unwinding past the still joinable thread would also end the
  // process.
  try {
    cleaned = build(RenderMode::cleaned, plan, settings);
  } catch (...) {
    cleanedError = std::current_exception();
  }
  // Until this returns, original and originalError belong to the other thread.
  beside.join();
  if (originalError) std::rethrow_exception(originalError);
  if (cleanedError) std::rethrow_exception(cleanedError);
  PlaybackGraphPair pair;
  pair.original = std::make_shared<RenderPlaybackGraph>(std::move(original.first));
  pair.cleaned = std::make_shared<RenderPlaybackGraph>(std::move(cleaned.first));
  pair.noiseReductionUnavailable = cleaned.second;
  {
    std::lock_guard lock(measuredLock_);
    // Holds whatever has been measured so far, even by an earlier build; empty if no build has
    // needed levels yet.
    pair.levels = measured_.levels;
  }
  return pair;
}

}  // namespace tirlow

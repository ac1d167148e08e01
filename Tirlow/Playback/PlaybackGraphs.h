// The graph builder of one project's open sources: original and cleaned
// render graphs for any plan and settings, with the speakers' levels and the
// tracks' room tones measured once and kept for every later build. Noise
// reduction is left out (and said so) when its model is missing or unusable.
// Safe to use from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Tirlow/Playback/PlaybackGraph.h"
#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/Model/Analysis.h"
#include "TirlowEngine/SoundChain/RenderGraph.h"
#include "TirlowEngine/SoundChain/RoomTone.h"

namespace tirlow {

// A render graph as playback sees it.
class RenderPlaybackGraph final : public PlaybackGraph {
 public:
  explicit RenderPlaybackGraph(std::shared_ptr<const RenderGraph> graph) : graph_(std::move(graph)) {}
  double sampleRate() const override { return graph_->sampleRate(); }
  std::int64_t totalFrames() const override { return graph_->totalFrames(); }
  int mixdownChannelCount() const override { return int(graph_->mixdownChannelCount()); }
  std::unique_ptr<PlaybackBlockStream> blocks(bool mixdown, std::int64_t framesPerBlock,
                                              double startSeconds) const override;
  const std::shared_ptr<const RenderGraph>& graph() const noexcept { return graph_; }

 private:
  std::shared_ptr<const RenderGraph> graph_;
};

class PlaybackGraphs final : public PlaybackGraphBuilding {
 public:
  using Tracks = std::vector<std::shared_ptr<const AudioSource>>;
  using MeasureLevels = std::function<LevelPlan(const Tracks&, const Analysis&)>;
  using SurveyRoomTone = std::function<std::optional<RoomTone>(const std::shared_ptr<const AudioSource>&, double)>;

  struct Measured {
    std::optional<LevelPlan> levels;
    std::optional<std::vector<std::optional<RoomTone>>> tones;
  };

  // At least one track (throws std::invalid_argument otherwise).
  PlaybackGraphs(Tracks tracks, Analysis analysis, std::filesystem::path models, MeasureLevels measureLevels,
                 SurveyRoomTone surveyRoomTone);

  // The sound chain's own measurements: the leveller's plan and the
  // room-tone survey of one track, clear of what the analysis found.
  static MeasureLevels chainLevels();
  static SurveyRoomTone chainRoomTone(const Analysis& analysis);

  double sampleRate() const override { return sampleRate_; }
  int channelCount() const override { return channelCount_; }

  // One graph for a mode, and whether noise reduction had to be left out.
  std::pair<std::shared_ptr<const RenderGraph>, bool> build(RenderMode mode, const EditPlan& plan,
                                                            const RenderSettings& settings);
  PlaybackGraphPair buildPair(const EditPlan& plan, const RenderSettings& settings) override;
  std::optional<LevelPlan> levels() override;
  std::filesystem::path noiseModelLocation() const;
  static bool needsRoomTone(const EditPlan& plan, double sampleRate);

  const Tracks& tracks() const noexcept { return tracks_; }

 private:
  // With measuredLock_ held.
  std::vector<std::optional<RoomTone>> roomTones();

  Tracks tracks_;
  Analysis analysis_;
  std::filesystem::path models_;
  double sampleRate_ = 0;
  int channelCount_ = 0;
  MeasureLevels measureLevels_;
  SurveyRoomTone surveyRoomTone_;
  std::mutex measuredLock_;
  Measured measured_;
};

}  // namespace tirlow

// One edit of one project as sound. Building plans everything once: the
// cut points and splice pieces, the level plan, the room tone of every
// track and the check of the noise model archive. Each stream then renders
// per track (a splice renderer over a track reader, with a noise reducer
// for cleaned sound) and combines the tracks into one block. Playback and
// export both render through it (it is the exporter's render source).
// Immutable once built; share it freely.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/Model/Analysis.h"
#include "TirlowEngine/Model/EditPlan.h"
#include "TirlowEngine/SoundChain/ExportRenderSource.h"
#include "TirlowEngine/SoundChain/LevelPlan.h"
#include "TirlowEngine/SoundChain/RenderSettings.h"
#include "TirlowEngine/SoundChain/RenderStream.h"
#include "TirlowEngine/SoundChain/RoomTone.h"
#include "TirlowEngine/SoundChain/SpliceRenderer.h"
#include "TirlowEngine/SoundChain/Splicer.h"

namespace tirlow {

enum class RenderMode { original, cleaned };

// The producer behind one render stream: it makes one renderer per track on
// the first block and combines their blocks, one block at a time.
class RenderProducer final : public BlockProducing {
 public:
  using MakeRenderers = std::function<std::vector<std::unique_ptr<SpliceRenderer>>()>;

  RenderProducer(MakeRenderers make, bool mixdown, std::int64_t channels)
      : make_(std::move(make)), mixdown_(mixdown), channels_(channels) {}

  // The next combined block; nothing at the end of the edit (the first
  // renderer that has none ends it) and, without an error, once `token` is
  // stopped. Rendering errors propagate.
  std::optional<AudioBlock> next(const std::stop_token& token) override;

  // Blocks of one start and length, one per track in track order: the
  // tracks' channels side by side, or mixed down to `channels` channels
  // (track channel min(k, its count − 1) added unscaled into channel k).
  static AudioBlock combine(std::vector<AudioBlock> blocks, bool mixdown, std::int64_t channels);

 private:
  std::optional<AudioBlock> end();

  std::mutex lock_;
  MakeRenderers make_;
  bool mixdown_;
  std::int64_t channels_;
  std::optional<std::vector<std::unique_ptr<SpliceRenderer>>> renderers_;
  bool finished_ = false;
};

class RenderGraph final : public ExportRenderSource, public std::enable_shared_from_this<RenderGraph> {
 public:
  static constexpr std::int64_t defaultBlockFrames = 8192;
  static constexpr const char* noiseModelFileName = "NoiseModel3_onnx.tar.gz";
  static constexpr double crossfadeMilliseconds = 10;
  static constexpr double zeroCrossMilliseconds = 2;

  using Tracks = std::vector<std::shared_ptr<const AudioSource>>;
  using RoomTones = std::vector<std::optional<RoomTone>>;

  // Builds the graph for the tracks (at least one, recorded together) at
  // `sampleRate` (finite, above 0). `models` is the folder that holds the
  // noise model archive, or the archive itself. `levels` and `roomTones`
  // (one entry per track) are measurements made earlier for these tracks;
  // absent, the build makes them when it needs them, reading every track.
  // Synchronous and possibly slow. Throws NoiseReducerError::invalidStrength
  // (cleaned with noise reduction and a strength outside 0...1),
  // DenoiserError (the archive check), AudioError (reading; cancelled when
  // `token` is stopped), SpliceError::roomToneRate (a given room tone at
  // another rate) and the errors of cleaning room tone.
  static std::shared_ptr<const RenderGraph> make(Tracks tracks, EditPlan plan, const Analysis& analysis,
                                                 RenderSettings settings, RenderMode mode,
                                                 const std::filesystem::path& models,
                                                 std::optional<LevelPlan> levels, double sampleRate,
                                                 std::optional<RoomTones> roomTones, std::stop_token token = {});

  // The settings as a graph can use them: a stored noise strength outside
  // 0...1 is clamped into it (one that is not a number takes the default),
  // so that a damaged project still plays and exports cleaned sound.
  static RenderSettings usableSettings(RenderSettings settings);

  // The archive: `models` plus noiseModelFileName when it names an existing
  // folder, otherwise `models` itself.
  static std::filesystem::path noiseModelLocation(const std::filesystem::path& models);

  // The edit from `startSeconds` (rounded to a frame, clamped to the edit;
  // not finite counts as 0) in blocks of `frames` frames (> 0), the last one
  // shorter: mixed down to mixdownChannelCount() channels, or the tracks'
  // channels side by side as trackChannels() says. Nothing happens before
  // the first block is asked for; every stream is independent.
  RenderStream blocks(double startSeconds, std::int64_t frames, bool mixdown) const;
  // The same from a frame (clamped to the edit).
  RenderStream blocksFromFrame(std::int64_t startFrame, std::int64_t frames, bool mixdown) const;
  // The same, for the exporter.
  std::unique_ptr<RenderBlockStream> render(std::int64_t startFrame, std::int64_t blockFrames,
                                            bool mixdown) const override;

  // One renderer per track, in track order, at a start frame (clamped by
  // the caller) with blocks of `frames` frames: what a stream's producer
  // makes on its first block. Throws what making a noise reducer throws.
  std::vector<std::unique_ptr<SpliceRenderer>> makeRenderers(std::int64_t startFrame, std::int64_t frames) const;

  // The start frame of a stream from a time in seconds.
  std::int64_t startFrameOf(double seconds) const;

  const Tracks& tracks() const noexcept { return tracks_; }
  const EditPlan& plan() const noexcept { return plan_; }
  const RenderSettings& settings() const noexcept { return settings_; }
  RenderMode mode() const noexcept { return mode_; }
  double sampleRate() const noexcept override { return sampleRate_; }
  std::int64_t totalFrames() const noexcept override { return totalFrames_; }
  // Track i covers the channels after those of tracks 0 ... i − 1.
  std::vector<ChannelRange> trackChannels() const override { return trackChannels_; }
  // The largest channel count among the tracks.
  std::int64_t mixdownChannelCount() const noexcept override { return mixdownChannelCount_; }
  const LevelPlan& levelPlan() const noexcept { return *levelPlan_; }
  const std::vector<SplicePiece>& pieces() const noexcept { return *pieces_; }
  const std::vector<CutPoint>& cutPoints() const noexcept { return cutPoints_; }
  // One entry per track; none where no room tone is needed or found.
  std::vector<std::optional<RoomTone>> roomTones() const;
  const std::vector<std::map<std::size_t, RoomToneGain>>& roomToneGainsDB() const noexcept { return roomToneGains_; }
  const std::optional<std::filesystem::path>& noiseModel() const noexcept { return noiseModel_; }
  const std::vector<TimeRange>& music() const noexcept { return music_; }

 private:
  RenderGraph() = default;

  Tracks tracks_;
  EditPlan plan_;
  RenderSettings settings_;
  RenderMode mode_ = RenderMode::original;
  double sampleRate_ = 0;
  std::int64_t totalFrames_ = 0;
  std::vector<ChannelRange> trackChannels_;
  std::int64_t mixdownChannelCount_ = 0;
  std::shared_ptr<const LevelPlan> levelPlan_;
  std::vector<CutPoint> cutPoints_;
  std::shared_ptr<const std::vector<SplicePiece>> pieces_;
  std::vector<std::shared_ptr<const RoomTone>> roomTones_;
  std::vector<std::map<std::size_t, RoomToneGain>> roomToneGains_;
  std::optional<std::filesystem::path> noiseModel_;
  std::vector<TimeRange> music_;
};

}  // namespace tirlow

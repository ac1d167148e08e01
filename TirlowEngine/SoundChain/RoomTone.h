// Room tone of one track: one second of steady background sound found by a
// survey of the track, made into a seamless loop that plays for any length
// into the pauses an edit inserts. For cleaned sound the loop is rebuilt
// from the noise-reduced stretch, and with even voices each room-tone piece
// follows the gain curve of its neighbours, attenuated only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "TirlowEngine/Model/Analysis.h"
#include "TirlowEngine/Model/TimeRange.h"
#include "TirlowEngine/SoundChain/LevelPlan.h"
#include "TirlowEngine/SoundChain/Splicer.h"

namespace tirlow {

class AudioSource;

struct RoomToneGain {
  float start = 0;  // dB at the piece's window start, never above 0
  float end = 0;    // dB at its window end

  bool operator==(const RoomToneGain&) const = default;
};

struct RoomTone {
  static constexpr double windowSeconds = 0.05;
  static constexpr std::int64_t windowsPerSecond = 20;
  static constexpr double audibleFloorDB = -85;
  static constexpr double steadyVarianceDB2 = 9;
  static constexpr double nearP10DB = 3;
  static constexpr std::int64_t surveyBlockFrames = 32768;
  static constexpr std::int64_t cleaningBlockFrames = 8192;
  static constexpr double cleaningLeadSeconds = 2;
  static constexpr double cleaningTailSeconds = 0.1;
  // Below one step of 16-bit audio a window counts as digital silence.
  static constexpr float silentPeak = 1.0f / 32768.0f;
  // The survey around known sounds: 10 ms frames, a stretch kept this far
  // from every one of them, no frame louder than the background by more
  // than the steadiness limit, one second long where the pauses allow and
  // never under the shortest stretch.
  static constexpr double frameSeconds = 0.01;
  static constexpr double busyMarginSeconds = 0.2;
  static constexpr double steadyAboveDB = 3;
  static constexpr double shortestStretchSeconds = 0.4;

  double sampleRate = 0;
  std::int64_t channelCount = 0;
  std::optional<std::int64_t> sourceStart;  // first frame of the stretch; none without one
  std::vector<std::vector<float>> cycle;    // the loop per channel; empty without a stretch
  std::int64_t pieceFrames = 0;             // frames of the stretch; the loop is pieceFrames − fadeFrames
  std::int64_t fadeFrames = 0;              // the loop's inner crossfade

  bool operator==(const RoomTone&) const = default;

  bool hasLoop() const noexcept { return !cycle.empty() && !cycle.front().empty(); }
  std::int64_t loopFrames() const noexcept { return cycle.empty() ? 0 : std::int64_t(cycle.front().size()); }

  // Finds the stretch of a track at `rate` (the track's own rate when
  // absent; above 0). Finding none is a normal result. Throws AudioError
  // from reading, AudioError::cancelled when `token` is stopped during the
  // scan, AudioError::damaged (the file name) when the stretch cannot be
  // read back.
  static RoomTone survey(const std::shared_ptr<const AudioSource>& track, std::optional<double> rate = std::nullopt,
                         std::stop_token token = {});
  // The same, knowing where the track holds words and other sounds (in
  // seconds): the stretch slides freely between them, keeps
  // `busyMarginSeconds` clear of each, and holds no 10 ms frame more than
  // `steadyAboveDB` above the background (the median level of the frames
  // clear of them). A track without such a stretch gets none. Without busy
  // ranges this is the survey above.
  static RoomTone survey(const std::shared_ptr<const AudioSource>& track, std::optional<double> rate,
                         std::stop_token token, std::span<const TimeRange> busy);

  // Everything of an analysis that is not room tone: words, hesitations,
  // sounds, music and cross-talk.
  static std::vector<TimeRange> busyRanges(const Analysis& analysis);

  // `count` samples per channel of the loop from `offset` (modulo the
  // loop's length; negative offsets wrap backwards). Without a loop:
  // channelCount channels of zeros; a count below 1 gives empty channels.
  std::vector<std::vector<float>> samples(std::int64_t offset, std::int64_t count) const;
  std::vector<std::vector<float>> samples(std::int64_t count) const { return samples(0, count); }

  // The same room tone with its loop rebuilt from the noise-reduced
  // stretch; one without a stretch is returned unchanged. Throws what
  // making the noise reducer and reading the track throw, and
  // AudioError::cancelled.
  static RoomTone cleaned(const RoomTone& tone, const std::shared_ptr<const AudioSource>& track,
                          const std::filesystem::path& model, const std::vector<TimeRange>& music, double strength,
                          double rate, std::stop_token token = {});

  // The level-plan gains of the room-tone pieces of one track, by piece
  // index; only pieces with a gain other than 0 dB get an entry.
  static std::map<std::size_t, RoomToneGain> gains(const std::vector<SplicePiece>& pieces, const LevelPlan& levels,
                                                   std::int64_t track, double rate);

  // A loop from n frames per channel with an inner crossfade of at most
  // `fadeLimit` frames (and at most n/2). All channels hold n frames.
  static RoomTone loop(double rate, std::int64_t channelCount, std::optional<std::int64_t> sourceStart,
                       const std::vector<std::vector<float>>& frames, std::int64_t fadeLimit);
};

}  // namespace tirlow

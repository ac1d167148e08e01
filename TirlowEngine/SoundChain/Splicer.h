// The layout of an edited programme: where each cut of a plan lies in the
// source, snapped to a nearby zero crossing of a reference track, and the
// pieces of source audio and room tone that follow each other in the
// output, with the crossfades at their boundaries. Positions are frames at
// the splicer's rate: from the start of the source for cut points and piece
// contents, from the start of the programme for output starts.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "TirlowEngine/Model/EditPlan.h"

namespace tirlow {

class AudioSource;
class RenderStream;
struct RoomTone;

struct CutPoint {
  std::int64_t sourceFrame = 0;

  bool operator==(const CutPoint&) const = default;
};

struct SplicePiece {
  // A piece either plays the track from a source frame or plays room tone.
  struct Content {
    enum class Kind { track, roomTone };

    Kind kind = Kind::roomTone;
    std::int64_t sourceFrame = 0;  // where a track piece starts; 0 for room tone

    static Content track(std::int64_t sourceFrame) { return {Kind::track, sourceFrame}; }
    static Content roomTone() { return {Kind::roomTone, 0}; }
    bool isTrack() const noexcept { return kind == Kind::track; }

    bool operator==(const Content&) const = default;
  };

  Content content;
  std::int64_t outputStart = 0;
  std::int64_t length = 0;
  std::int64_t fadeIn = 0;   // frames of the crossfade at the start, 0 for none
  std::int64_t fadeOut = 0;  // frames of the crossfade at the end
  bool linearIn = false;     // linear instead of equal power
  bool linearOut = false;

  bool operator==(const SplicePiece&) const = default;

  // A crossfade of d frames is centred on its boundary: a piece sounds from
  // ⌊fadeIn/2⌋ frames before its output start to fadeOut − ⌊fadeOut/2⌋
  // frames past its end.
  std::int64_t end() const noexcept { return outputStart + length; }
  std::int64_t windowStart() const noexcept { return outputStart - fadeIn / 2; }
  std::int64_t windowEnd() const noexcept { return end() + (fadeOut - fadeOut / 2); }
  std::int64_t fadeOutStart() const noexcept { return end() - fadeOut / 2; }
};

class SpliceError : public std::exception {
 public:
  enum class Kind { cutsDoNotMatchPlan, roomToneRate };

  static SpliceError cutsDoNotMatchPlan(std::int64_t expected, std::int64_t got) {
    return {Kind::cutsDoNotMatchPlan, expected, got, 0};
  }
  static SpliceError roomToneRate(double rate) { return {Kind::roomToneRate, 0, 0, rate}; }

  Kind kind() const noexcept { return kind_; }
  std::int64_t expected() const noexcept { return expected_; }
  std::int64_t got() const noexcept { return got_; }
  double rate() const noexcept { return rate_; }

  bool operator==(const SpliceError& other) const {
    return kind_ == other.kind_ && expected_ == other.expected_ && got_ == other.got_ && rate_ == other.rate_;
  }

  // A short diagnostic naming the case and its numbers.
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  SpliceError(Kind kind, std::int64_t expected, std::int64_t got, double rate);

  Kind kind_;
  std::int64_t expected_;
  std::int64_t got_;
  double rate_;
  std::string message_;
};

struct Splicer {
  double sampleRate = 0;
  std::int64_t crossfadeFrames = 0;  // the longest crossfade at a boundary
  std::int64_t zeroCrossRadius = 0;  // frames searched on each side of a cut

  // Lengths in milliseconds become round(ms × rate ÷ 1000) frames; a length
  // that is 0, negative or not finite gives 0. The rate must be above 0.
  Splicer(double sampleRate, double crossfadeMilliseconds, double radiusMilliseconds);

  static std::int64_t framesOf(double milliseconds, double sampleRate);

  // Two cut points per kept segment, snapped on `track`. Throws AudioError
  // from reading, AudioError::cancelled when `token` is stopped.
  std::vector<CutPoint> cutPoints(const EditPlan& plan, const std::shared_ptr<const AudioSource>& track,
                                  std::stop_token token = {}) const;

  // The programme's pieces. At least two cut points per kept segment
  // (precondition).
  std::vector<SplicePiece> pieces(const EditPlan& plan, const std::vector<CutPoint>& cuts) const;

  // The whole edited programme of one track from frame 0, read straight
  // from the file: no level plan, no room-tone gains. A cut list that does
  // not hold two points per kept segment, or a room tone at another rate,
  // fails the first block with a SpliceError. blockFrames > 0.
  RenderStream blocks(std::shared_ptr<const AudioSource> track, const EditPlan& plan, std::vector<CutPoint> cuts,
                      std::optional<RoomTone> roomTone, std::int64_t blockFrames) const;

  // The snap of one planned cut (exposed for the tests): the rounded planned
  // frame, the lowest allowed frame, the exact target and the reference
  // track's length at this rate.
  std::int64_t snap(const AudioSource& track, std::int64_t planned, std::int64_t lowest, double target,
                    std::int64_t length) const;
};

}  // namespace tirlow

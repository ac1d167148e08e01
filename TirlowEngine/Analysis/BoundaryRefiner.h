// Moves aligned word edges onto the edges of the sound: voiced runs of ~5 ms
// frames well above the recording's floor (of their speech presence, or of
// their loudness), within fixed limits;
// neighbours that share a run meet at its quietest frame near their middle.
// Every word keeps at least `shortestWordSeconds` where the audio has room
// for it. Only `start` and `end` change. Pure functions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "TirlowEngine/Model/Word.h"

namespace tirlow::BoundaryRefiner {

inline constexpr double shortestWordSeconds = 0.02;
// dB above the recording's floor down to which a voiced run's edges reach;
// the run itself needs 8 dB.
inline constexpr double tailAboveFloor = 3;
// Dips below that of at most this long do not end an edge: the closure
// before a word's last plosive, filled by a room's noise.
inline constexpr double tailDipSeconds = 0.04;

// The longest run a filler word alone on it takes whole (`isFillerWord`):
// a hesitation held on one sound.
inline constexpr double heldFillerSeconds = 3;

struct Run {
  std::int64_t start = 0;
  std::int64_t end = 0;  // exclusive
  bool operator==(const Run&) const = default;
};

// Under a room's noise a word's last sound (a breathy or voiced tail, a
// last plosive's release after its closure) lies between the noise's own
// ups and downs and the level a run's edge follows. Both are judged against
// the quiet of the recording: frames at least `quietSeconds` from every run,
// when there are `leastQuietSeconds` of them. From the end of a word's run,
// a tail is followed over frames above their 90th percentile (at least
// 0.5 dB above the floor) while at least `tailDensity` of the frames since
// are, `tailSeconds` at a time; a release is two frames 1.5 dB above their
// 99.9th percentile (at least 4 dB above the floor), within the reach of a
// swallowed run; in all at most `lastSoundSeconds`. A word's soft onset is
// followed back from the start of its run as a tail is, at most
// `onsetSeconds`. None of them takes in sound
// `tailBelowSpeech` under the recording's loud frames (its 97th
// percentile): in a quiet room the runs' own edges stand.
inline constexpr double quietSeconds = 0.1;
inline constexpr double leastQuietSeconds = 1;
inline constexpr double tailDensity = 0.75;
inline constexpr double tailSeconds = 0.3;
inline constexpr double lastSoundSeconds = 2;
inline constexpr double onsetSeconds = 0.15;
inline constexpr double tailBelowSpeech = 30;

struct QuietLevels {
  double tail;   // a tail's frames stand above this
  double burst;  // a release's frames stand above this
};
QuietLevels quietLevels(std::span<const double> smoothed, std::span<const Run> runs, double frameSeconds);

// trunc(0.005 x rate) samples, or nothing for a rate that gives no hop.
std::optional<std::int64_t> hop(double sampleRate);
// 20 log10(sqrt(mean square + 1e-12)) per whole frame of `hop` samples.
std::vector<double> loudness(std::span<const float> samples, std::int64_t hop);

// Speech presence per frame, in dB above the recording's own noise floor:
// each frame's power in equal bands up to 8 kHz (a Hann window of four
// frames around it), every band against that band's floor (its
// `floorPercentile` over the recording; digital silence counts as 1e-12),
// taken two ways: the band ratios averaged, and the power above the lowest
// band (hum, rumble) against its floor; the larger of the two, each above
// its own `floorPercentile`. A steady noise or hum then counts the same in
// every band, so a word's quiet fricative or voiced tail stands above it
// where the broadband loudness of the noise hides it; where the recording
// is silent between words it follows the loudness. Fed in blocks of any
// size: the levels are the same however the samples are split.
class PresenceMeter {
 public:
  static constexpr int bands = 32;
  static constexpr double floorPercentile = 10;

  // `hop` samples per frame at `sampleRate` (a hop from `hop`).
  PresenceMeter(std::int64_t hop, double sampleRate);
  ~PresenceMeter();
  PresenceMeter(PresenceMeter&&) noexcept;
  PresenceMeter& operator=(PresenceMeter&&) noexcept;

  void add(std::span<const float> samples);
  // One level per whole frame of the samples added; the meter is spent.
  std::vector<double> levels();

  // The share of the meter's time that adding `frames` frames takes, the
  // rest being levels(): its selections of every band's floor grow as n,
  // as the adding does, so the share is the same for any length (about a
  // quarter of the adding again).
  static double addedShare(std::int64_t frames);
  // The seconds adding one frame takes on this machine now, from a short
  // stretch of noise metered at the best of three tries.
  static double secondsPerFrame(std::int64_t hop, double sampleRate);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
// The levels of PresenceMeter over all of `samples` at once.
std::vector<double> presence(std::span<const float> samples, std::int64_t hop, double sampleRate);
std::vector<double> smooth(std::span<const double> loudness);
double percentile(std::span<const double> values, double percent);
std::vector<Run> voicedRuns(std::span<const double> smoothed, double frameSeconds);
std::vector<Word> refine(std::span<const Word> words, std::span<const double> smoothed, double frameSeconds);

}  // namespace tirlow::BoundaryRefiner

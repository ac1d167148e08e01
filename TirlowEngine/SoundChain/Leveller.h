// The leveller evens out the speakers of a recording: it measures each
// speaker's speech loudness on 10 ms frames of every track (read as mono
// 16 kHz), labels each speech frame with its turn, chooses the speaker who
// talks most as the target, and draws one gain curve per track.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "TirlowEngine/Model/SpeakerTurn.h"
#include "TirlowEngine/Model/TimeRange.h"
#include "TirlowEngine/Model/Word.h"
#include "TirlowEngine/SoundChain/LaneContext.h"
#include "TirlowEngine/SoundChain/LevelPlan.h"

namespace tirlow {

class Leveller {
 public:
  Leveller() = delete;

  static constexpr double sampleRate = 16000;
  static constexpr std::int64_t frameSamples = 160;
  static constexpr double frameSeconds = 0.01;
  static constexpr std::int64_t chunkSamples = 40960;
  static constexpr float speechFloorLUFS = -50;
  static constexpr float gainLimitDB = 12;

  struct Stretch {
    double start = 0;
    double end = 0;
    std::set<std::int64_t> turns;
    bool isMusic = false;
    float gain = 0;
    std::optional<float> voice;

    bool operator==(const Stretch&) const = default;
  };

  // The energy of each 10 ms frame of one lane (mono 16 kHz samples): the
  // mean square of the K-weighted signal, a last partial frame included.
  static std::vector<float> measure(const std::vector<float>& samples);

  // The plan from measured energies, one list per track in track order.
  static LevelPlan makePlan(const std::vector<std::vector<float>>& energies, const std::vector<Word>& words,
                            const std::vector<SpeakerTurn>& turns, const std::vector<TimeRange>& music);

  // Reads every track whole (readMono16k) and measures it, then plans.
  // A read error propagates unchanged; no partial plan is returned.
  template <class Track>
  static LevelPlan plan(const std::vector<Track>& tracks, const std::vector<Word>& words,
                        const std::vector<SpeakerTurn>& turns, const std::vector<TimeRange>& music) {
    std::vector<std::vector<float>> energies;
    energies.reserve(tracks.size());
    for (const auto& track : tracks) energies.push_back(measure(readTrack(track)));
    return makePlan(energies, words, turns, music);
  }

  // Frame labels of a lane after the first measuring pass: −2 for no
  // counted speech, −1 for speech no turn of the lane takes, else a turn.
  static std::vector<std::int64_t> labels(const LaneContext& context, const std::vector<Word>& words,
                                          std::int64_t trackCount);

  // The gain curve of a lane from its context (after the planning set the
  // turn gains) and its labels; music ranges stay at 0 dB.
  static GainCurve curve(const LaneContext& context, const std::vector<std::int64_t>& labels,
                         const std::vector<TimeRange>& music);

  // Building blocks, shared by the steps and the tests.
  static float frameLoudness(double energy);
  static std::int64_t frameOfTime(double time, std::int64_t frameCount);
  static FrameRange framesOfSpan(double start, double end, std::int64_t frameCount);
  static std::vector<float> voiceEnergy(const std::vector<float>& energy);
  static std::vector<TimeRange> joinedMusic(const std::vector<TimeRange>& music);

 private:
  template <class Track>
  static std::vector<float> readTrack(const Track& track) {
    if constexpr (requires { track->readMono16k(); }) {
      return track->readMono16k();
    } else {
      return track.readMono16k();
    }
  }
};

}  // namespace tirlow

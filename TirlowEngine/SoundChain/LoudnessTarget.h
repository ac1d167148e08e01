// The integrated loudness an export aims at: podcast stereo (−16 LUFS),
// podcast mono (−19 LUFS) or a custom level, clamped to −30 … −10 LUFS when
// it is read.
#pragma once

#include "platform/foundation/Json/JsonCoding.h"

namespace tirlow {

class LoudnessTarget {
 public:
  enum class Case { podcastStereo, podcastMono, custom };

  static constexpr double podcastStereoLUFS = -16;
  static constexpr double podcastMonoLUFS = -19;
  static constexpr double lowestCustomLUFS = -30;
  static constexpr double highestCustomLUFS = -10;

  static LoudnessTarget podcastStereo() { return LoudnessTarget(Case::podcastStereo, 0); }
  static LoudnessTarget podcastMono() { return LoudnessTarget(Case::podcastMono, 0); }
  // The payload is kept as given; clamping happens in lufs().
  static LoudnessTarget custom(double lufs) { return LoudnessTarget(Case::custom, lufs); }

  Case kind() const noexcept { return case_; }
  // The stored payload of a custom target (0 for the others).
  double payload() const noexcept { return payload_; }

  // The level in LUFS; a NaN custom payload gives −16.
  double lufs() const;
  // The gain in dB that brings a measurement to the level; 0 when the
  // measurement is not finite (silence measures −infinity).
  double gain(double measuredLUFS) const;

  // Custom payloads compare numerically, so two NaN payloads differ.
  bool operator==(const LoudnessTarget& other) const {
    return case_ == other.case_ && (case_ != Case::custom || payload_ == other.payload_);
  }

  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static LoudnessTarget fromJson(const platform::json::Decoder& decoder);

 private:
  LoudnessTarget(Case c, double payload) : case_(c), payload_(payload) {}

  Case case_;
  double payload_;
};

}  // namespace tirlow

// Noise reduction of one track for cleaned rendering. Each channel is
// converted to the model's 48 kHz, cleaned hop by hop by its own Denoiser,
// converted back, and shifted by the library's latency, so that cleaned
// frame k lines up with input frame k. In the given regions (the music of
// the recording) the input passes unprocessed, with raised-cosine fades of
// 50 ms on both sides. Every input frame comes out exactly once, in order
// and on the input's own frame numbering. One caller at a time.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TirlowEngine/Audio/AudioBlock.h"
#include "TirlowEngine/Model/TimeRange.h"
#include "TirlowEngine/SoundChain/Denoiser.h"

namespace tirlow {

class NoiseReducerError : public std::exception {
 public:
  enum class Kind { invalidStrength, invalidSampleRate, resamplingFailed };

  static NoiseReducerError invalidStrength(double strength) { return {Kind::invalidStrength, strength}; }
  static NoiseReducerError invalidSampleRate(double rate) { return {Kind::invalidSampleRate, rate}; }
  static NoiseReducerError resamplingFailed() { return {Kind::resamplingFailed, 0}; }

  Kind kind() const noexcept { return kind_; }
  // The refused strength or rate.
  double value() const noexcept { return value_; }

  // Case and payload, numerically.
  bool operator==(const NoiseReducerError& other) const { return kind_ == other.kind_ && value_ == other.value_; }

  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  NoiseReducerError(Kind kind, double value);

  Kind kind_;
  double value_;
  std::string message_;
};

class NoiseReducer {
 public:
  static constexpr double modelRate = Denoiser::modelSampleRate;
  static constexpr double fadeSeconds = 0.05;
  static constexpr std::int64_t smallestBuffer = 4096;

  // Throws NoiseReducerError (invalidStrength for a strength that is not a
  // finite number in 0...1, tested first; invalidSampleRate for a rate that
  // is not a finite number above 0) or, from the first channel's Denoiser,
  // DenoiserError.
  NoiseReducer(const std::filesystem::path& model, const std::vector<TimeRange>& regions, double strength,
               double sampleRate);
  ~NoiseReducer();
  NoiseReducer(const NoiseReducer&) = delete;
  NoiseReducer& operator=(const NoiseReducer&) = delete;

  // 6 dB at strength 0 up to 40 dB at strength 1; NaN for a strength that
  // is not finite.
  static float attenuationLimit(double strength);

  // Takes one input block and returns the output frames that are ready,
  // possibly none. Blocks follow each other without gaps and keep the first
  // block's channel count (at least 1), all channels of one length
  // (preconditions). Throws DenoiserError (a further channel's state) and
  // NoiseReducerError::resamplingFailed.
  AudioBlock process(std::int64_t start, const std::vector<std::vector<float>>& channels);

  // Ends the input and returns every remaining output frame; start 0 and no
  // channels when no block came. Once only (precondition).
  AudioBlock finish();

  double sampleRate() const noexcept { return sampleRate_; }
  float attenuationLimitDB() const noexcept { return attenuationLimitDB_; }
  // Where the input passes unprocessed, in frames, sorted and merged.
  const std::vector<std::pair<double, double>>& regions() const noexcept { return regions_; }

 private:
  class ChannelPipeline;

  std::optional<std::vector<float>> dryWeights(std::int64_t count, std::int64_t from);
  AudioBlock readyOutput();

  double sampleRate_;
  std::filesystem::path model_;
  float attenuationLimitDB_;
  std::vector<std::pair<double, double>> regions_;
  double fadeFrames_;
  std::unique_ptr<Denoiser> firstFilter_;
  std::vector<std::unique_ptr<ChannelPipeline>> pipelines_;
  std::vector<std::vector<float>> dry_;
  std::optional<std::int64_t> nextIn_;
  std::int64_t nextOut_ = 0;
  bool finished_ = false;
  std::size_t regionCursor_ = 0;
};

}  // namespace tirlow

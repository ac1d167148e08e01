// The constants of Nemotron 3.5 Transcribe Lite: front end, encoder and
// CTC-head windows, vocabulary and speaker labelling. The recogniser uses
// them as fixed numbers; they stand here so that callers can read them.
#pragma once

#include <cstdint>
#include <string_view>

namespace dezerezizi {

struct NemotronTranscribeLiteConfig {
  NemotronTranscribeLiteConfig() = delete;

  static constexpr std::int64_t sampleRate = 16000;
  static constexpr std::int64_t hopLength = 160;
  static constexpr std::int64_t nFFT = 512;
  static constexpr std::int64_t winLength = 400;
  static constexpr std::int64_t nMels = 128;
  static constexpr std::int64_t subsamplingFactor = 8;
  static constexpr std::int64_t encoderWindowFrames = 4000;
  static constexpr std::int64_t encoderContextFrames = 400;
  static constexpr std::int64_t encoderInputFrames = 4800;
  static constexpr std::int64_t ctcWindowFrames = 500;
  static constexpr std::int64_t ctcContextFrames = 50;
  static constexpr std::int64_t ctcInputFrames = 600;
  static constexpr std::int64_t encoderHiddenSize = 1280;
  static constexpr double encoderFrameSeconds = 0.08;
  static constexpr double ctcFrameSeconds = 0.04;
  // Also the exact vocabulary size: ids 0 ... 23861 are pieces.
  static constexpr std::int64_t blankId = 23862;
  static constexpr std::string_view wordBoundary = "\u2581";
  static constexpr float speakerThreshold = 0.5f;
  static constexpr std::int64_t minSpeakerFrames = 25;
  static constexpr std::int64_t speakerSearchRadius = 12;
};

}  // namespace dezerezizi

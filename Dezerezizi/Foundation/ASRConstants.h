// Named constants of the speech recogniser: input rate, model window,
// feature and encoder frame sizes, decoder width and the special tokens.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace dezerezizi {

// Token id to token text.
using Vocabulary = std::unordered_map<std::int64_t, std::string>;

struct ASRConstants {
  static constexpr int sampleRate = 16000;
  static constexpr double maxModelSeconds = 15.0;
  static constexpr int maxModelSamples = 240000;
  static constexpr double minimumAudioSeconds = 0.3;
  static constexpr int melHopLength = 160;
  static constexpr int encoderSubsampling = 8;
  static constexpr int samplesPerEncoderFrame = 1280;
  static constexpr double secondsPerEncoderFrame = 0.08;
  static constexpr int decoderHiddenSize = 640;
  static constexpr std::string_view wordBoundaryMarker = "\u2581";
  static constexpr std::string_view unknownToken = "<unk>";
  static constexpr std::array<int, 3> defaultPunctuationTokenIds = {7883, 7956, 8020};
  static constexpr std::array<std::string_view, 6> sentenceEndingPunctuation = {
      ".", "?", "!", "\u3002", "\uFF1F", "\uFF01"};

  // Further tuning values of the decoding parts, which use them where they
  // need them.
  static constexpr int tokenBudget = 1024;
  static constexpr double boundaryToleranceSeconds = 0.15;
  static constexpr int leftContextFrames = 25;
  static constexpr int rightContextFrames = 25;
  static constexpr float minimumTokenConfidence = 0.1f;
  static constexpr float maximumTokenConfidence = 1.0f;

  // The shortest audio that is transcribed at a rate: the whole part of
  // rate x 0.3 (4800 at 16 kHz).
  static std::int64_t minimumSampleCount(double rate);
  // Encoder frames for n samples: n / 1280 rounded up.
  static std::int64_t encoderFrameCount(std::int64_t samples);

  // Ids whose text, after one leading word marker or else one leading
  // blank, is exactly one of the sentence-ending texts.
  static std::set<std::int64_t> punctuationTokenIds(const Vocabulary& vocabulary);
};

}  // namespace dezerezizi

// The published constants of the Chatterbox Nano engine; names as in
// ChatterboxConstants where the meaning is the same.
#pragma once

#include <string_view>

namespace dezerezizi {

struct ChatterboxNanoConstants {
  static constexpr int sampleRate = 24000;
  static constexpr int samplesPerFrame = 480;
  // Conditioning rows + text tokens + 1 must fit the prefill.
  static constexpr int prefillWindow = 512;
  static constexpr int cacheLength = 1536;
  static constexpr int hiddenSize = 768;
  static constexpr int layerCount = 12;
  static constexpr int headCount = 12;
  static constexpr int headDimension = 64;
  static constexpr int textVocabularySize = 50276;
  static constexpr int startOfSpeechToken = 6561;
  static constexpr int stopSpeechToken = 6562;
  static constexpr int speechVocabularySize = 6563;
  // Appended three times after generation.
  static constexpr int silenceSpeechToken = 4299;
  // Flow-bucket tokens kept free for the silence tokens.
  static constexpr int flowMargin = 3;
  // The standard capacity's flow and vocoder sizes.
  static constexpr int flowTokens = 500;
  static constexpr int vocoderFrames = 1000;
  static constexpr int vocoderSourceChannels = 9;
  static constexpr float defaultTemperature = 0.8f;
  static constexpr int defaultTopK = 1000;
  static constexpr float defaultTopP = 0.95f;
  static constexpr float defaultRepetitionPenalty = 1.2f;
  static constexpr int maxNewTokens = 1000;
  static constexpr std::string_view defaultVoice = "default";
  // Published but read by no operation: the speech codebook size.
  static constexpr int speechCodebookSize = 6561;
};

}  // namespace dezerezizi

// The published constants of the multilingual Chatterbox engine: output
// rate, model windows and widths, special token ids, sampling defaults and
// the languages its grapheme front end handles.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace dezerezizi {

struct ChatterboxConstants {
  static constexpr int sampleRate = 24000;
  static constexpr int samplesPerFrame = 480;
  // Conditioning rows + text ids + 2 must fit the prefill.
  static constexpr int prefillWindow = 256;
  static constexpr int cacheLength = 1024;
  static constexpr int hiddenSize = 1024;
  static constexpr int layerCount = 30;
  static constexpr int headCount = 16;
  static constexpr int headDimension = 64;
  static constexpr int textVocabularySize = 2454;
  static constexpr int startOfTextToken = 255;
  static constexpr int endOfTextToken = 0;
  static constexpr int startOfSpeechToken = 6561;
  static constexpr int stopSpeechToken = 6562;
  static constexpr int speechVocabularySize = 8194;
  // Prompt tokens plus generated tokens.
  static constexpr int flowTokens = 500;
  // Also the largest allowed prompt-feature row count.
  static constexpr int vocoderFrames = 1000;
  static constexpr int vocoderSourceChannels = 9;
  static constexpr float defaultCfgWeight = 0.5f;
  static constexpr float defaultTemperature = 0.8f;
  static constexpr float defaultRepetitionPenalty = 2.0f;
  static constexpr float defaultMinP = 0.05f;
  static constexpr float defaultTopP = 1.0f;
  static constexpr int maxNewTokens = 1000;
  static constexpr std::string_view defaultLanguage = "en";
  // "tables/voice-default.safetensors".
  static constexpr std::string_view defaultVoice = "default";

  // Published but read by no operation: the conditioning rows of the
  // shipped voice (speaker row, perceiver rows, emotion row) and the size of
  // the speech codebook, whose first id past the end opens the speech part.
  static constexpr int shippedConditioningRows = 34;
  static constexpr int speechCodebookSize = 6561;

  // The 18 codes of the grapheme front end, built once.
  static const std::set<std::string>& supportedLanguages();
  // Five codes that still need their own text preprocessing; no operation
  // consults them.
  static const std::set<std::string>& pendingLanguages();
};

}  // namespace dezerezizi

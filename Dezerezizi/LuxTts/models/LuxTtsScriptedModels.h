// The behaviour of the generated scripted LuxTts models, our own: the
// vocabulary they are written for, the embedding that carries each token's
// id, the planted silent gap and the level the vocoder sounds. Generators
// and tests include this header rather than copy it.
//
// - The text encoder's row of a token with id k holds 0.1 × k in all 100
//   values.
// - The decoder's velocity is (target − x) / (1 − t), target being the
//   frame's "text_condition" + "speech_condition", so the fourth step lands
//   on the target: a generated frame holds its token's embedding. When the
//   noise of frame 0, band 0 (recovered from x, t and the target) exceeds
//   gapNoiseThreshold, the target of the gapFrames generated frames around
//   the middle of the generated ones is 0.
// - The vocoder gives each mel column 512 samples of 0.01 × round(level),
//   the level being band 0; silent for the ids of silentSymbols, for
//   levels outside the vocabulary and for the padding.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace dezerezizi::luxtts_models {

inline constexpr float embeddingPerId = 0.1f;
inline constexpr float samplePerLevel = 0.01f;
inline constexpr float gapNoiseThreshold = 0.8f;
inline constexpr int gapFrames = 12;

// "tokens.txt" in id order: the pad, the space, punctuation, then the IPA
// symbols and stress marks the English front end writes.
inline const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> symbols = {
      "_", " ", "!", "\"", "'", "(", ")", ",", "-", ".", ":", ";", "?", "\u2026", "a", "b", "d", "e", "f", "h",
      "i", "j", "k", "l", "m", "n", "o", "p", "s", "t", "u", "v", "w", "z", "æ", "ð", "ŋ", "ɐ", "ɑ", "ɒ",
      "ɔ", "ə", "ɚ", "ɛ", "ɜ", "ɡ", "ɪ", "ɹ", "ɾ", "ʃ", "ʉ", "ʊ", "ʌ", "ʒ", "ʔ", "ʤ", "ʧ", "θ", "ᵻ", "ˈ",
      "ˌ"};
  return symbols;
}

// Tokens the vocoder keeps silent: the pad and the pause marks.
inline constexpr std::array<std::string_view, 8> silentSymbols = {"_", ",", ".", ";", ":", "!", "?", "-"};

inline std::string tokensText() {
  std::string text;
  const auto& symbols = vocabulary();
  for (std::size_t id = 0; id < symbols.size(); ++id) text += symbols[id] + "\t" + std::to_string(id) + "\n";
  return text;
}

}  // namespace dezerezizi::luxtts_models

// A pronunciation for one English word, as the Kokoro English phonemiser
// asks for it from a grapheme-to-phoneme model of another engine (the
// Paradee G2P implements it), so neither engine depends on the other.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dezerezizi {

class WordG2P {
 public:
  virtual ~WordG2P() = default;
  // The phoneme string of `word` in British (true) or American English;
  // none when the model has no pronunciation. May throw the model's error.
  virtual std::optional<std::string> phonemize(std::string_view word, bool british) const = 0;
};

}  // namespace dezerezizi

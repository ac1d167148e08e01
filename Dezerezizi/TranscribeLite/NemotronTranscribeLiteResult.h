// What Transcribe Lite returns: timed words (with a speaker when speaker
// labelling ran), the audio's length and the seconds per stage, and the
// views a caller reads: the text, the speaker turns and the real-time
// factor. The views are computed on every call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {

struct NemotronTranscribeLiteWord {
  std::string text;
  double start = 0;  // seconds: the CTC step of its first piece × 0.04
  std::optional<std::int64_t> speaker;

  // "text", "start" and, when present, "speaker"; a null or missing
  // "speaker" reads as absent.
  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static NemotronTranscribeLiteWord fromJson(const platform::json::Decoder& decoder);

  friend bool operator==(const NemotronTranscribeLiteWord&, const NemotronTranscribeLiteWord&) = default;
};

struct NemotronTranscribeLiteResult {
  struct Timings {
    double encoderSeconds = 0;
    double ctcSeconds = 0;
    std::optional<double> diarizerSeconds;
    double totalSeconds = 0;
    friend bool operator==(const Timings&, const Timings&) = default;
  };
  struct Turn {
    std::optional<std::int64_t> speaker;
    double start = 0;
    std::vector<NemotronTranscribeLiteWord> words;  // never empty

    std::string text() const;
    friend bool operator==(const Turn&, const Turn&) = default;
  };

  std::vector<NemotronTranscribeLiteWord> words;
  double durationSeconds = 0;
  Timings timings;

  // The words joined by single spaces.
  std::string text() const;
  // Consecutive words of one speaker (absent counts as a speaker of its own).
  std::vector<Turn> turns() const;
  // durationSeconds ÷ totalSeconds; 0 unless totalSeconds > 0.
  double rtfx() const;
};

}  // namespace dezerezizi

// One transcribed word on the source time axis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/foundation/Json/JsonCoding.h"

namespace tirlow {

struct Word {
  std::string text;
  double start = 0;
  double end = 0;
  float confidence = 0;
  bool isFillerWord = false;
  std::int64_t speaker = 0;

  Word() = default;
  Word(std::string text, double start, double end, float confidence, bool isFillerWord, std::int64_t speaker)
      : text(std::move(text)), start(start), end(end), confidence(confidence), isFillerWord(isFillerWord),
        speaker(speaker) {}

  bool operator==(const Word&) const = default;

  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static Word fromJson(const platform::json::Decoder& decoder);
};

}  // namespace tirlow

template <>
struct std::hash<tirlow::Word> {
  std::size_t operator()(const tirlow::Word& word) const noexcept;
};

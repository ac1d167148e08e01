// Text that may hold the SSML phoneme, sub and say-as tags made plain for a
// synthesis engine, with one phonetic override per phoneme tag. Everything
// else (other tags, entities, markup) stays exactly as written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dezerezizi {

struct TtsPhoneticOverride {
  // Words of the result text before the overridden word.
  std::int64_t wordIndex = 0;
  // The ph value trimmed and split at spaces (one piece when it holds none).
  std::vector<std::string> tokens;
  // Every scalar of the ph value as written, spaces included.
  std::vector<std::string> scalarTokens;
  // The ph value exactly as written.
  std::string raw;
  // The tag's content, trimmed.
  std::string word;

  bool operator==(const TtsPhoneticOverride&) const = default;
};

struct SSMLProcessingResult {
  std::string text;
  // In ascending wordIndex order; equal indexes keep the later tag first.
  std::vector<TtsPhoneticOverride> phoneticOverrides;

  bool operator==(const SSMLProcessingResult&) const = default;
};

struct SSMLProcessor {
  // Never fails.
  static SSMLProcessingResult process(std::string_view text);
};

}  // namespace dezerezizi

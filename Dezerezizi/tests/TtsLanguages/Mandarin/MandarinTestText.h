// Helpers of the Mandarin tests: characters as owned strings, and the
// warnings a log capture holds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinText.h"
#include "platform/foundation/Logging/Log.h"

namespace dezerezizi::testing {

inline std::vector<std::string> characterStrings(std::string_view text) {
  std::vector<std::string> out;
  for (auto c : mandarin::characters(text)) out.emplace_back(c);
  return out;
}

// The warnings a sink holds (AppLogger writes them as errors), without the
// model layer's notes on what it loaded.
inline std::vector<std::string> warningMessages(const platform::log::MemorySink& sink) {
  std::vector<std::string> out;
  for (const auto& entry : sink.entries()) {
    if (entry.type == platform::log::LogType::error) out.push_back(entry.message);
  }
  return out;
}

}  // namespace dezerezizi::testing

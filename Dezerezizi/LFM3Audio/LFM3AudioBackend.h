// Which runtime a pack runs on. Only Core ML runs here; Core AI is named so
// that asking for it fails with its own message.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace dezerezizi {

enum class LFM3AudioBackend { coreML, coreAI };

inline constexpr std::array<LFM3AudioBackend, 2> allLFM3AudioBackends{LFM3AudioBackend::coreML,
                                                                      LFM3AudioBackend::coreAI};

// "coreml" or "coreai".
constexpr std::string_view rawValue(LFM3AudioBackend backend) noexcept {
  return backend == LFM3AudioBackend::coreML ? "coreml" : "coreai";
}

// None for any other text.
constexpr std::optional<LFM3AudioBackend> lfm3AudioBackend(std::string_view raw) noexcept {
  if (raw == "coreml") return LFM3AudioBackend::coreML;
  if (raw == "coreai") return LFM3AudioBackend::coreAI;
  return std::nullopt;
}

}  // namespace dezerezizi

// The shared vocabulary of the synthesis engines: which engine, the package's
// default voice, and the presets that place an engine's model stages on the
// processors.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi {

enum class TtsBackend {
  pocketTts,
  pocketTtsSmall,
  kokoroAne,
  styletts2,
  supertonic3,
  luxtts,
  neuTts,
  inflect,
  chatterbox,
  chatterboxNano,
  paradee,
};

struct TtsConstants {
  static constexpr std::string_view defaultVoice = "af_heart";
};

class TtsComputeUnitPreset {
 public:
  // `default` is a keyword, so its case is spelled default_; its raw value
  // and label are "default".
  enum class Case { default_, allAne, cpuAndGpu, cpuOnly, aneTailGpu };
  static constexpr std::size_t caseCount = 5;

  constexpr TtsComputeUnitPreset(Case value) noexcept : value_(value) {}  // NOLINT: cases convert like enum values

  // Exact, case-sensitive match of a raw value ("allAne"); else none.
  static std::optional<TtsComputeUnitPreset> fromRawValue(std::string_view rawValue) noexcept;
  // The user's spelling, lower-cased but not trimmed: "ane", "neural-engine",
  // "gpu", "cpu", "m5" and the labels; else none.
  static std::optional<TtsComputeUnitPreset> parse(std::string_view text);
  // In declaration order.
  static std::span<const TtsComputeUnitPreset> allCases() noexcept;

  constexpr Case value() const noexcept { return value_; }
  // The case's name: "default", "allAne", "cpuAndGpu", "cpuOnly", "aneTailGpu".
  std::string_view rawValue() const noexcept;
  // Lower-case and hyphenated: "default", "all-ane", "cpu-and-gpu", "cpu-only", "ane-tail-gpu".
  std::string_view label() const noexcept;
  // The one setting for every stage; none for `default` and `aneTailGpu`,
  // which leave the choice per stage to the engine.
  std::optional<platform::ml::ComputeUnits> computeUnits() const noexcept;

  friend constexpr bool operator==(TtsComputeUnitPreset a, TtsComputeUnitPreset b) noexcept {
    return a.value_ == b.value_;
  }

 private:
  Case value_;
};

}  // namespace dezerezizi

template <>
struct std::hash<dezerezizi::TtsComputeUnitPreset> {
  std::size_t operator()(dezerezizi::TtsComputeUnitPreset preset) const noexcept {
    return std::hash<int>{}(static_cast<int>(preset.value()));
  }
};

#include "Dezerezizi/TtsFrontEnd/TtsSettings.h"

#include <string>

#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {
using Case = TtsComputeUnitPreset::Case;

struct PresetRow {
  std::string_view rawValue;
  std::string_view label;
  std::optional<platform::ml::ComputeUnits> computeUnits;
};

constexpr std::array<PresetRow, TtsComputeUnitPreset::caseCount> presetRows{{
    {"default", "default", std::nullopt},
    {"allAne", "all-ane", platform::ml::ComputeUnits::cpuAndNeuralEngine},
    {"cpuAndGpu", "cpu-and-gpu", platform::ml::ComputeUnits::cpuAndGPU},
    {"cpuOnly", "cpu-only", platform::ml::ComputeUnits::cpuOnly},
    {"aneTailGpu", "ane-tail-gpu", std::nullopt},
}};

constexpr std::array<TtsComputeUnitPreset, TtsComputeUnitPreset::caseCount> allPresets{
    Case::default_, Case::allAne, Case::cpuAndGpu, Case::cpuOnly, Case::aneTailGpu};

const PresetRow& row(TtsComputeUnitPreset preset) noexcept {
  return presetRows[static_cast<std::size_t>(preset.value())];
}
}  // namespace

std::optional<TtsComputeUnitPreset> TtsComputeUnitPreset::fromRawValue(std::string_view rawValue) noexcept {
  for (auto preset : allPresets) {
    if (row(preset).rawValue == rawValue) return preset;
  }
  return std::nullopt;
}

std::optional<TtsComputeUnitPreset> TtsComputeUnitPreset::parse(std::string_view text) {
  struct Spelling {
    std::string_view text;
    Case preset;
  };
  static constexpr std::array<Spelling, 13> spellings{{
      {"default", Case::default_},
      {"all-ane", Case::allAne},
      {"ane", Case::allAne},
      {"neural-engine", Case::allAne},
      {"cpu-and-gpu", Case::cpuAndGpu},
      {"cpuandgpu", Case::cpuAndGpu},
      {"gpu", Case::cpuAndGpu},
      {"cpu-only", Case::cpuOnly},
      {"cpu", Case::cpuOnly},
      {"cpuonly", Case::cpuOnly},
      {"ane-tail-gpu", Case::aneTailGpu},
      {"anetailgpu", Case::aneTailGpu},
      {"m5", Case::aneTailGpu},
  }};
  const std::string lowered = platform::unicode::toLower(text);
  for (const auto& spelling : spellings) {
    if (spelling.text == lowered) return TtsComputeUnitPreset(spelling.preset);
  }
  return std::nullopt;
}

std::span<const TtsComputeUnitPreset> TtsComputeUnitPreset::allCases() noexcept { return allPresets; }

std::string_view TtsComputeUnitPreset::rawValue() const noexcept { return row(*this).rawValue; }
std::string_view TtsComputeUnitPreset::label() const noexcept { return row(*this).label; }
std::optional<platform::ml::ComputeUnits> TtsComputeUnitPreset::computeUnits() const noexcept {
  return row(*this).computeUnits;
}

}  // namespace dezerezizi

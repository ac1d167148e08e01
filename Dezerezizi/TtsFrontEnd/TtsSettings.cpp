/*
 * Maps compute-unit presets to and from text, and to processor settings, through two constant
 * tables. One holds a row per preset, indexed by the enum value, and serves the accessors and the
 * exact raw-value search; the other lists the looser spellings a user may type, several to a
 * preset. Text that matches nothing gives an empty optional, not the default preset.
 */
#include "Dezerezizi/TtsFrontEnd/TtsSettings.h"

#include <string>

#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {
using PresetCase = TtsComputeUnitPreset::Case;

struct PresetTableRow {
  std::string_view rawValue;
  std::string_view label;
  std::optional<platform::ml::ComputeUnits> computeUnits;
};

// Rows stand in the order of the enumerators, since presetRow indexes by value: cpuOnly is 3, so
// it must be the fourth row. One row too few would still compile and leave an empty row at the
// end.
constexpr std::array<PresetTableRow, TtsComputeUnitPreset::caseCount> presetTable{{
    {"default", "default", std::nullopt},
    {"allAne", "all-ane", platform::ml::ComputeUnits::cpuAndNeuralEngine},
    {"cpuAndGpu", "cpu-and-gpu", platform::ml::ComputeUnits::cpuAndGPU},
    {"cpuOnly", "cpu-only", platform::ml::ComputeUnits::cpuOnly},
    {"aneTailGpu", "ane-tail-gpu", std::nullopt},
}};

constexpr std::array<TtsComputeUnitPreset, TtsComputeUnitPreset::caseCount> allPresets{
    PresetCase::default_, PresetCase::allAne, PresetCase::cpuAndGpu, PresetCase::cpuOnly, PresetCase::aneTailGpu};

const PresetTableRow& presetRow(TtsComputeUnitPreset preset) noexcept {
  return presetTable[static_cast<std::size_t>(preset.value())];
}
}  // namespace

std::optional<TtsComputeUnitPreset> TtsComputeUnitPreset::fromRawValue(std::string_view rawValue) noexcept {
  for (auto preset : allPresets) {
    if (presetRow(preset).rawValue == rawValue) return preset;
  }
  return std::nullopt;
}

std::optional<TtsComputeUnitPreset> TtsComputeUnitPreset::parse(std::string_view text) {
  struct Spelling {
    std::string_view text;
    PresetCase preset;
  };
  static constexpr std::array<Spelling, 13> spellings{{
      {"default", PresetCase::default_},
      {"all-ane", PresetCase::allAne},
      {"ane", PresetCase::allAne},
      {"neural-engine", PresetCase::allAne},
      {"cpu-and-gpu", PresetCase::cpuAndGpu},
      {"cpuandgpu", PresetCase::cpuAndGpu},
      {"gpu", PresetCase::cpuAndGpu},
      {"cpu-only", PresetCase::cpuOnly},
      {"cpu", PresetCase::cpuOnly},
      {"cpuonly", PresetCase::cpuOnly},
      {"ane-tail-gpu", PresetCase::aneTailGpu},
      {"anetailgpu", PresetCase::aneTailGpu},
      {"m5", PresetCase::aneTailGpu},
  }};
  // Only the input is lowered, so the table's keys must be lower-case to match: "CPU-Only" becomes
  // "cpu-only" and gives cpuOnly, while " gpu" keeps its space and gives none.
  const std::string lowered = platform::unicode::toLower(text);
  for (const auto& spelling : spellings) {
    if (spelling.text == lowered) return TtsComputeUnitPreset(spelling.preset);
  }
  return std::nullopt;
}

// The span views a constant of static storage, so it never dangles.
std::span<const TtsComputeUnitPreset> TtsComputeUnitPreset::allCases() noexcept { return allPresets; }

std::string_view TtsComputeUnitPreset::rawValue() const noexcept { return presetRow(*this).rawValue; }
std::string_view TtsComputeUnitPreset::label() const noexcept { return presetRow(*this).label; }
std::optional<platform::ml::ComputeUnits> TtsComputeUnitPreset::computeUnits() const noexcept {
  return presetRow(*this).computeUnits;
}

}  // namespace dezerezizi

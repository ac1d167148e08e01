/*
 * Maps a length in milliseconds to one of three fixed chunk sizes, and a chunk size to its
 * repository and model name.
 */
#include "Dezerezizi/Nemotron/NemotronChunkSize.h"

#include <array>

namespace dezerezizi {

namespace {
constexpr std::array<NemotronChunkSize, 3> nemotronChunkSizes{NemotronChunkSize::ms2240, NemotronChunkSize::ms1120,
                                                 NemotronChunkSize::ms560};
}  // namespace

std::optional<NemotronChunkSize> NemotronChunkSize::fromRawValue(std::int64_t milliseconds) noexcept {
  for (const NemotronChunkSize size : nemotronChunkSizes) {
    if (size.rawValue() == milliseconds) return size;
  }
  return std::nullopt;
}

std::span<const NemotronChunkSize> NemotronChunkSize::allCases() noexcept { return nemotronChunkSizes; }

Repo NemotronChunkSize::repo() const noexcept {
  switch (value_) {
    case ms2240: return Repo::nemotronStreaming2240;
    case ms1120: return Repo::nemotronStreaming1120;
    case ms560: return Repo::nemotronStreaming560;
  }
  // Reached only when value_ holds none of the three enumerators, which a cast to Case can
  // produce; without it the function would then end without returning a value.
  return Repo::nemotronStreaming2240;
}

std::string NemotronChunkSize::modelName() const { return "nemotron_coreml_" + std::to_string(rawValue()) + "ms"; }

}  // namespace dezerezizi

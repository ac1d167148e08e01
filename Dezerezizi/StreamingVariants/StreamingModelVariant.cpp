/*
 * Maps each streaming model variant to its names, engine family, repository and chunk setting, and
 * builds the matching recogniser. Most accessors index one constant table directly with the enum
 * value, while the EOU and Nemotron chunk sizes come from switches. The factory asks the chunk
 * accessors in turn, and the first one that holds a value decides which recogniser is made.
 */
#include "Dezerezizi/StreamingVariants/StreamingModelVariant.h"

#include <array>

#include "Dezerezizi/Nemotron/StreamingNemotronAsrManager.h"
#include "Dezerezizi/Streaming/StreamingEouAsrManager.h"
#include "Dezerezizi/Streaming/StreamingError.h"
#include "Dezerezizi/Unified/StreamingUnifiedAsrManager.h"
#include "Dezerezizi/Unified/UnifiedAsrManager.h"

namespace dezerezizi {

namespace {

using V = StreamingModelVariant;
using Family = StreamingModelVariant::EngineFamily;

// One row of the variant table. Its strings are views of literals, so the views handed out by the
// accessors stay valid for the whole program.
struct VariantRow {
  V::Case value;
  std::string_view rawValue;
  std::string_view displayName;
  Family::Case family;
  Repo::Case repo;
  std::int64_t chunkFrames;  // unified only
  std::int64_t rightFrames;
};

// Row order must equal the order of the Case enumerators, because the accessors use the enum value
// as the index; a row out of place would give a variant another one's names and repository. In the
// four streaming unified rows the milliseconds in the name are 80 times the two frame counts
// added: 13 + 13 gives 2080, 7 + 1 gives 640. A chunkFrames of 0 means the row has no streaming
// unified configuration.
constexpr std::array<VariantRow, 11> variantRows{{
    {V::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", Family::parakeetEou, Repo::parakeetEou160,
     0, 0},
    {V::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", Family::parakeetEou, Repo::parakeetEou320,
     0, 0},
    {V::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", Family::parakeetEou,
     Repo::parakeetEou1280, 0, 0},
    {V::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", Family::nemotron, Repo::nemotronStreaming2240, 0,
     0},
    {V::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", Family::nemotron, Repo::nemotronStreaming1120, 0,
     0},
    {V::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", Family::nemotron, Repo::nemotronStreaming560, 0, 0},
    {V::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)", Family::parakeetUnified,
     Repo::parakeetUnified, 13, 13},
    {V::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)", Family::parakeetUnified,
     Repo::parakeetUnified, 7, 7},
    {V::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", Family::parakeetUnified,
     Repo::parakeetUnified, 2, 2},
    {V::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", Family::parakeetUnified,
     Repo::parakeetUnified, 7, 1},
    {V::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)",
     Family::parakeetUnified, Repo::parakeetUnified, 0, 0},
}};

// Kept separately from the table, so a new variant needs an entry here as well as a row there;
// otherwise allCases() would leave it out.
constexpr std::array<StreamingModelVariant, 11> variantCases{
    V::parakeetEou160ms,      V::parakeetEou320ms,      V::parakeetEou1280ms,   V::nemotron2240ms,
    V::nemotron1120ms,        V::nemotron560ms,         V::parakeetUnified2080ms, V::parakeetUnified1120ms,
    V::parakeetUnified320ms,  V::parakeetUnified640ms,  V::parakeetUnifiedOffline15s,
};

// The unified variants differ only in these two frame counts; the remaining settings are shared by
// all of them.
UnifiedConfig englishConfig(std::int64_t chunkFrames, std::int64_t rightFrames) {
  return UnifiedConfig::make(70, chunkFrames, rightFrames, 16000, 1280, 128, 2, 640, 1024, 10, true,
                             UnifiedModelFamily::parakeetEnglish());
}

}  // namespace

std::optional<Family> Family::fromRawValue(std::string_view rawValue) noexcept {
  // Compares against rawValue() of each family, so the spellings are kept in one place. A new
  // family must be added to this list to be found.
  for (const Family family : {Family(parakeetEou), Family(nemotron), Family(parakeetUnified)}) {
    if (family.rawValue() == rawValue) return family;
  }
  return std::nullopt;
}

std::string_view Family::rawValue() const noexcept {
  switch (value_) {
    case parakeetEou: return "parakeet-eou";
    case nemotron: return "nemotron";
    case parakeetUnified: return "parakeet-unified";
  }
  // Reached only by a value outside the three enumerators; the switch has no default, which lets
  // compilers warn when a new family is not handled.
  return "parakeet-eou";
}

std::optional<StreamingModelVariant> StreamingModelVariant::fromRawValue(std::string_view rawValue) noexcept {
  for (const VariantRow& row : variantRows) {
    if (row.rawValue == rawValue) return StreamingModelVariant(row.value);
  }
  return std::nullopt;
}

// The span refers to a constant array with static storage, so callers may keep it.
std::span<const StreamingModelVariant> StreamingModelVariant::allCases() noexcept { return variantCases; }

std::string_view StreamingModelVariant::rawValue() const noexcept { return variantRows[value_].rawValue; }

std::string_view StreamingModelVariant::displayName() const noexcept { return variantRows[value_].displayName; }

Family StreamingModelVariant::engineFamily() const noexcept { return variantRows[value_].family; }

Repo StreamingModelVariant::repo() const noexcept { return variantRows[value_].repo; }

std::optional<StreamingChunkSize> StreamingModelVariant::eouChunkSize() const noexcept {
  switch (value_) {
    case parakeetEou160ms: return StreamingChunkSize::ms160;
    case parakeetEou320ms: return StreamingChunkSize::ms320;
    case parakeetEou1280ms: return StreamingChunkSize::ms1280;
    default: return std::nullopt;
  }
}

std::optional<NemotronChunkSize> StreamingModelVariant::nemotronChunkSize() const noexcept {
  switch (value_) {
    case nemotron2240ms: return NemotronChunkSize::ms2240;
    case nemotron1120ms: return NemotronChunkSize::ms1120;
    case nemotron560ms: return NemotronChunkSize::ms560;
    default: return std::nullopt;
  }
}

std::optional<UnifiedConfig> StreamingModelVariant::unifiedConfig() const {
  const VariantRow& row = variantRows[value_];
  // Empty for the EOU and Nemotron variants and also for the offline one, whose row holds 0.
  // createManager relies on this to tell offline from streaming.
  if (row.chunkFrames == 0) return std::nullopt;
  return englishConfig(row.chunkFrames, row.rightFrames);
}

std::optional<UnifiedConfig> StreamingModelVariant::unifiedManagerConfig() const {
  // The offline row stores no frame counts, so its 13 and 13 are supplied here; other variants get
  // the same answer as unifiedConfig().
  if (value_ == parakeetUnifiedOffline15s) return englishConfig(13, 13);
  return unifiedConfig();
}

std::unique_ptr<StreamingAsrManager> StreamingModelVariant::createManager(
    std::optional<platform::ml::ModelConfiguration> configuration) const {
  // An absent configuration becomes a default-constructed one, so each recogniser below receives a
  // real value.
  const platform::ml::ModelConfiguration config = configuration.value_or(platform::ml::ModelConfiguration{});
  if (const auto chunk = eouChunkSize()) {
    return std::make_unique<StreamingEouAsrManager>(config, *chunk, StreamingEouAsrManager::defaultEouDebounceMs,
                                                    false);
  }
  if (const auto chunk = nemotronChunkSize()) return std::make_unique<StreamingNemotronAsrManager>(config, *chunk);
  if (const auto unified = unifiedConfig())
    return std::make_unique<StreamingUnifiedAsrManager>(config, *unified, UnifiedEncoderPrecision::int8);
  // Must come after the unifiedConfig() test: unifiedManagerConfig() also holds a value for the
  // streaming unified variants, which would otherwise get the batch recogniser.
  // parakeetUnified640ms stops at the test above with 7 and 1, while parakeetUnifiedOffline15s
  // falls through to here with 13 and 13.
  if (const auto offline = unifiedManagerConfig())
    return std::make_unique<UnifiedAsrManager>(config, *offline, UnifiedEncoderPrecision::int8);
  // None of the eleven listed variants gets this far; a new one does until an accessor above
  // returns a setting for it.
  throw StreamingError::engineUnavailable(std::string(displayName()));
}

}  // namespace dezerezizi

// The Parakeet token-and-duration model versions and everything that depends
// only on the version: repository, files, vocabulary size and blank id,
// decoder depth, encoder width and platform requirement.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/Repo.h"

namespace dezerezizi {

enum class AsrModelVersion { v2, v3, redux, ultra, phonon2, phonon25, bark3, bark3Clean, tdtCtc110m, tdtJa };

inline constexpr std::array<AsrModelVersion, 10> allAsrModelVersions{
    AsrModelVersion::v2,      AsrModelVersion::v3,    AsrModelVersion::redux,      AsrModelVersion::ultra,
    AsrModelVersion::phonon2, AsrModelVersion::phonon25, AsrModelVersion::bark3, AsrModelVersion::bark3Clean,
    AsrModelVersion::tdtCtc110m, AsrModelVersion::tdtJa};

// The case name ("v2", "tdtCtc110m" …).
std::string_view caseName(AsrModelVersion version) noexcept;
Repo repo(AsrModelVersion version) noexcept;
// Also the vocabulary size: ids 0 … blankId − 1 are tokens.
std::int64_t blankId(AsrModelVersion version) noexcept;
std::int64_t decoderLayers(AsrModelVersion version) noexcept;
std::int64_t encoderHiddenSize(AsrModelVersion version) noexcept;
bool isV3Family(AsrModelVersion version) noexcept;
bool hasFusedEncoder(AsrModelVersion version) noexcept;

// File names; the encoder of v3 by precision, none for the fused version.
std::string_view preprocessorFileName(AsrModelVersion version) noexcept;
std::optional<std::string_view> encoderFileName(AsrModelVersion version,
                                                ParakeetEncoderPrecision precision = ParakeetEncoderPrecision::int8) noexcept;
std::string_view decoderFileName(AsrModelVersion version) noexcept;
std::string_view jointFileName(AsrModelVersion version) noexcept;
std::string_view vocabularyFileName(AsrModelVersion version) noexcept;
// The hub variant text: v3 only ("int8", "int8-v2", "int4").
std::optional<std::string_view> hubVariant(AsrModelVersion version, ParakeetEncoderPrecision precision) noexcept;

// Throws AsrModelsError::loadingFailed for the versions whose compressed
// encoder needs a newer system than the one running.
void requireSupportedPlatform(AsrModelVersion version);
// By the folder's last component, then anywhere in the path, in detection
// order; case-insensitive.
std::optional<AsrModelVersion> detectAsrModelVersion(const std::filesystem::path& folder);

}  // namespace dezerezizi

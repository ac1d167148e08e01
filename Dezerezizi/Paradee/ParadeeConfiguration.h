// The Paradee synthesiser's configuration values: the weight variant, the
// model version, the language and the voice. Each has its raw value, the
// text callers and files name it by; any other text gives none.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "Dezerezizi/ModelRegistry/Repo.h"

namespace dezerezizi {

enum class ParadeeVariant { int8, fp32 };
enum class ParadeeVersion { v10, v12, v13 };
// The raw values are the language codes of the G2P data file.
enum class ParadeeLanguage { americanEnglish, britishEnglish, hindi, french, spanish };
// The position in allParadeeVoices is the synthesis voice id.
enum class ParadeeVoice { afHeart, bfIsabella, amPuck, bmFable, hfAlpha, hmOmega, ffSiwis, emAlex };

inline constexpr std::array<ParadeeVariant, 2> allParadeeVariants = {ParadeeVariant::int8, ParadeeVariant::fp32};
inline constexpr std::array<ParadeeVersion, 3> allParadeeVersions = {ParadeeVersion::v10, ParadeeVersion::v12,
                                                                     ParadeeVersion::v13};
inline constexpr std::array<ParadeeLanguage, 5> allParadeeLanguages = {
    ParadeeLanguage::americanEnglish, ParadeeLanguage::britishEnglish, ParadeeLanguage::hindi, ParadeeLanguage::french,
    ParadeeLanguage::spanish};
inline constexpr std::array<ParadeeVoice, 8> allParadeeVoices = {
    ParadeeVoice::afHeart, ParadeeVoice::bfIsabella, ParadeeVoice::amPuck,  ParadeeVoice::bmFable,
    ParadeeVoice::hfAlpha, ParadeeVoice::hmOmega,    ParadeeVoice::ffSiwis, ParadeeVoice::emAlex};

// "int8", "fp32".
std::string_view rawValue(ParadeeVariant variant) noexcept;
// "1.0", "1.2", "1.3".
std::string_view rawValue(ParadeeVersion version) noexcept;
// "en-us", "en-gb", "hi", "fr", "es".
std::string_view rawValue(ParadeeLanguage language) noexcept;
// "af_heart" ... "em_alex".
std::string_view rawValue(ParadeeVoice voice) noexcept;

// Exactly the raw values (case-sensitive); anything else gives none.
std::optional<ParadeeVariant> paradeeVariantFromRawValue(std::string_view raw) noexcept;
std::optional<ParadeeVersion> paradeeVersionFromRawValue(std::string_view raw) noexcept;
std::optional<ParadeeLanguage> paradeeLanguageFromRawValue(std::string_view raw) noexcept;
std::optional<ParadeeVoice> paradeeVoiceFromRawValue(std::string_view raw) noexcept;

// The version 1.0 folder of the variant.
Repo repo(ParadeeVariant variant) noexcept;
Repo repo(ParadeeVariant variant, ParadeeVersion version) noexcept;

// The version's voices, in order.
std::span<const ParadeeVoice> voices(ParadeeVersion version) noexcept;
// Only version 1.3 ships the G2P for the Hindi, French and Spanish voices.
bool hasG2P(ParadeeVersion version) noexcept;

// The voice id of the synthesis: the position in allParadeeVoices.
int position(ParadeeVoice voice) noexcept;
ParadeeLanguage language(ParadeeVoice voice) noexcept;
bool isBritish(ParadeeVoice voice) noexcept;

}  // namespace dezerezizi

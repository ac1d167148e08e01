// The Kokoro synthesiser's five language variants, in the order every
// per-variant table uses.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "Dezerezizi/ModelRegistry/Repo.h"

namespace dezerezizi {

enum class KokoroAneVariant { english, mandarin, japanese, spanish, french };

inline constexpr std::array<KokoroAneVariant, 5> allKokoroAneVariants = {
    KokoroAneVariant::english, KokoroAneVariant::mandarin, KokoroAneVariant::japanese, KokoroAneVariant::spanish,
    KokoroAneVariant::french};

// "english", "mandarin", "japanese", "spanish", "french".
std::string_view rawValue(KokoroAneVariant variant) noexcept;
// Exactly the five raw values (case-sensitive); anything else gives none.
std::optional<KokoroAneVariant> kokoroAneVariantFromRawValue(std::string_view raw) noexcept;

// English, Spanish and French share the "ANE" part of the repository;
// Mandarin and Japanese have their own.
Repo repo(KokoroAneVariant variant) noexcept;
bool hasLanguageRepository(KokoroAneVariant variant) noexcept;
std::string_view defaultVoice(KokoroAneVariant variant) noexcept;
std::span<const std::string_view> availableVoices(KokoroAneVariant variant) noexcept;

}  // namespace dezerezizi

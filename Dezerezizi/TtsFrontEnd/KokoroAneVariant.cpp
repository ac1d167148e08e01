/*
 * Gives each language variant its raw name, repository, default voice and voice list. The
 * functions are stateless lookups. Their switches have no default label, so a compiler that warns
 * about unhandled enumerators can point at each switch a new variant must be added to. A value
 * outside the enumeration falls past the switch and gets the English answer.
 */
#include "Dezerezizi/TtsFrontEnd/KokoroAneVariant.h"

#include "Dezerezizi/TtsFrontEnd/KokoroAneConstants.h"

namespace dezerezizi {

namespace K = KokoroAneConstants;

std::string_view rawValue(KokoroAneVariant variant) noexcept {
  switch (variant) {
    case KokoroAneVariant::english: return "english";
    case KokoroAneVariant::mandarin: return "mandarin";
    case KokoroAneVariant::japanese: return "japanese";
    case KokoroAneVariant::spanish: return "spanish";
    case KokoroAneVariant::french: return "french";
  }
  return "english";
}

// Searches through rawValue, so a variant is found here once it stands in both
// allKokoroAneVariants and that switch.
std::optional<KokoroAneVariant> kokoroAneVariantFromRawValue(std::string_view raw) noexcept {
  for (const KokoroAneVariant variant : allKokoroAneVariants) {
    if (rawValue(variant) == raw) return variant;
  }
  return std::nullopt;
}

Repo repo(KokoroAneVariant variant) noexcept {
  switch (variant) {
    case KokoroAneVariant::mandarin: return Repo::kokoroAneZh;
    case KokoroAneVariant::japanese: return Repo::kokoroAneJa;
    case KokoroAneVariant::english:
    case KokoroAneVariant::spanish:
    case KokoroAneVariant::french: break;
  }
  // English, Spanish and French arrive here through their break.
  return Repo::kokoroAne;
}

// Must agree with repo: true for the two variants that repo sends somewhere other than
// Repo::kokoroAne.
bool hasLanguageRepository(KokoroAneVariant variant) noexcept {
  return variant == KokoroAneVariant::mandarin || variant == KokoroAneVariant::japanese;
}

std::string_view defaultVoice(KokoroAneVariant variant) noexcept {
  switch (variant) {
    case KokoroAneVariant::english: return K::englishDefaultVoice;
    case KokoroAneVariant::mandarin: return K::mandarinDefaultVoice;
    case KokoroAneVariant::japanese: return K::japaneseDefaultVoice;
    case KokoroAneVariant::spanish: return K::spanishDefaultVoice;
    case KokoroAneVariant::french: return K::frenchDefaultVoice;
  }
  return K::englishDefaultVoice;
}

std::span<const std::string_view> availableVoices(KokoroAneVariant variant) noexcept {
  switch (variant) {
    case KokoroAneVariant::english: return K::englishVoices;
    case KokoroAneVariant::mandarin: return K::mandarinVoices;
    case KokoroAneVariant::japanese: return K::japaneseVoices;
    case KokoroAneVariant::spanish: return K::spanishVoices;
    case KokoroAneVariant::french: return K::frenchVoices;
  }
  return K::englishVoices;
}

}  // namespace dezerezizi

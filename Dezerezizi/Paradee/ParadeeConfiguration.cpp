/*
 * Turns the configuration enums into their texts and back, and maps them to model folders, voice
 * lists and languages. Parsing has no table of its own: it runs rawValue over the header's arrays,
 * so a text is accepted when one of the listed values produces it. The functions keep no state,
 * and the views and spans they return point at string literals or constant arrays, so callers may
 * hold them for the whole program.
 */
#include "Dezerezizi/Paradee/ParadeeConfiguration.h"

namespace dezerezizi {

namespace {

// A linear search, so each text is spelled once and reading cannot drift from writing. For "1.2"
// it compares "1.0", then "1.2", and returns v12. An enumerator left out of its array could be
// written but never read back.
template <class Enum, std::size_t N>
std::optional<Enum> fromRaw(const std::array<Enum, N>& all, std::string_view raw) noexcept {
  for (const Enum value : all) {
    if (rawValue(value) == raw) return value;
  }
  return std::nullopt;
}

// Both lists are prefixes of allParadeeVoices, so an index into either is also the voice's
// position(). They need static storage because voices() returns spans over them.
constexpr std::array<ParadeeVoice, 1> kV10Voices = {ParadeeVoice::afHeart};
constexpr std::array<ParadeeVoice, 4> kV12Voices = {ParadeeVoice::afHeart, ParadeeVoice::bfIsabella,
                                                    ParadeeVoice::amPuck, ParadeeVoice::bmFable};

}  // namespace

std::string_view rawValue(ParadeeVariant variant) noexcept { return variant == ParadeeVariant::int8 ? "int8" : "fp32"; }

std::string_view rawValue(ParadeeVersion version) noexcept {
  switch (version) {
    case ParadeeVersion::v10:
      return "1.0";
    case ParadeeVersion::v12:
      return "1.2";
    case ParadeeVersion::v13:
      return "1.3";
  }
  return "";
}

std::string_view rawValue(ParadeeLanguage language) noexcept {
  switch (language) {
    case ParadeeLanguage::americanEnglish:
      return "en-us";
    case ParadeeLanguage::britishEnglish:
      return "en-gb";
    case ParadeeLanguage::hindi:
      return "hi";
    case ParadeeLanguage::french:
      return "fr";
    case ParadeeLanguage::spanish:
      return "es";
  }
  return "";
}

std::string_view rawValue(ParadeeVoice voice) noexcept {
  switch (voice) {
    case ParadeeVoice::afHeart:
      return "af_heart";
    case ParadeeVoice::bfIsabella:
      return "bf_isabella";
    case ParadeeVoice::amPuck:
      return "am_puck";
    case ParadeeVoice::bmFable:
      return "bm_fable";
    case ParadeeVoice::hfAlpha:
      return "hf_alpha";
    case ParadeeVoice::hmOmega:
      return "hm_omega";
    case ParadeeVoice::ffSiwis:
      return "ff_siwis";
    case ParadeeVoice::emAlex:
      return "em_alex";
  }
  return "";
}

std::optional<ParadeeVariant> paradeeVariantFromRawValue(std::string_view raw) noexcept {
  return fromRaw(allParadeeVariants, raw);
}
std::optional<ParadeeVersion> paradeeVersionFromRawValue(std::string_view raw) noexcept {
  return fromRaw(allParadeeVersions, raw);
}
std::optional<ParadeeLanguage> paradeeLanguageFromRawValue(std::string_view raw) noexcept {
  return fromRaw(allParadeeLanguages, raw);
}
std::optional<ParadeeVoice> paradeeVoiceFromRawValue(std::string_view raw) noexcept {
  return fromRaw(allParadeeVoices, raw);
}

// Callers that give only a variant stay on 1.0, although later versions exist.
Repo repo(ParadeeVariant variant) noexcept { return repo(variant, ParadeeVersion::v10); }

Repo repo(ParadeeVariant variant, ParadeeVersion version) noexcept {
  const bool int8 = variant == ParadeeVariant::int8;
  switch (version) {
    case ParadeeVersion::v10:
      return int8 ? Repo::paradeeInt8 : Repo::paradeeFp32;
    case ParadeeVersion::v12:
      return int8 ? Repo::paradeeV12Int8 : Repo::paradeeV12Fp32;
    case ParadeeVersion::v13:
      // v13 shares the return after the switch, which also answers for a value outside the
      // enumerators.
      break;
  }
  return int8 ? Repo::paradeeV13Int8 : Repo::paradeeV13Fp32;
}

std::span<const ParadeeVoice> voices(ParadeeVersion version) noexcept {
  switch (version) {
    case ParadeeVersion::v10:
      return kV10Voices;
    case ParadeeVersion::v12:
      return kV12Voices;
    case ParadeeVersion::v13:
      break;
  }
  return allParadeeVoices;
}

bool hasG2P(ParadeeVersion version) noexcept { return version == ParadeeVersion::v13; }

// The declaration order is the id: afHeart is 0, emAlex is 7. Reordering the enum would select
// other voices in the synthesis.
int position(ParadeeVoice voice) noexcept { return static_cast<int>(voice); }

// Spelled out by voice because languages are not contiguous in id order: American English has
// positions 0 and 2, British English 1 and 3.
ParadeeLanguage language(ParadeeVoice voice) noexcept {
  switch (voice) {
    case ParadeeVoice::afHeart:
    case ParadeeVoice::amPuck:
      return ParadeeLanguage::americanEnglish;
    case ParadeeVoice::bfIsabella:
    case ParadeeVoice::bmFable:
      return ParadeeLanguage::britishEnglish;
    case ParadeeVoice::hfAlpha:
    case ParadeeVoice::hmOmega:
      return ParadeeLanguage::hindi;
    case ParadeeVoice::ffSiwis:
      return ParadeeLanguage::french;
    case ParadeeVoice::emAlex:
      break;
  }
  return ParadeeLanguage::spanish;
}

bool isBritish(ParadeeVoice voice) noexcept { return language(voice) == ParadeeLanguage::britishEnglish; }

}  // namespace dezerezizi

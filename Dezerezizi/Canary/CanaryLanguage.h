// The 25 languages the Canary recogniser hears and writes, by two-letter
// code, with the id of each language's token in the model vocabulary.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dezerezizi {

// The order of the enumerators is part of the contract: rawValue and tokenId turn the enumerator
// into a row number of languageTable, and no enumerator sets its own value. A language added,
// removed or moved here needs the same change at the same place in that table.
enum class CanaryLanguage {
  bulgarian,
  croatian,
  czech,
  danish,
  dutch,
  english,
  estonian,
  finnish,
  french,
  german,
  greek,
  hungarian,
  italian,
  latvian,
  lithuanian,
  maltese,
  polish,
  portuguese,
  romanian,
  russian,
  slovak,
  slovenian,
  spanish,
  swedish,
  ukrainian,
};

namespace canary {

struct LanguageEntry {
  CanaryLanguage language;
  std::string_view code;
  std::int32_t tokenId;
};

// Rows stand in the declaration order of the enum. For example, german is the tenth enumerator, so
// its value is 9 and it reads row 9, "de" with token 78. The stated size of 25 rejects a surplus
// row at compile time, but a missing one would leave a zeroed row at the end with an empty code
// and token 0.
inline constexpr std::array<LanguageEntry, 25> languageTable{{
    {CanaryLanguage::bulgarian, "bg", 46},   {CanaryLanguage::croatian, "hr", 58},
    {CanaryLanguage::czech, "cs", 59},       {CanaryLanguage::danish, "da", 60},
    {CanaryLanguage::dutch, "nl", 62},       {CanaryLanguage::english, "en", 64},
    {CanaryLanguage::estonian, "et", 66},    {CanaryLanguage::finnish, "fi", 70},
    {CanaryLanguage::french, "fr", 71},      {CanaryLanguage::german, "de", 78},
    {CanaryLanguage::greek, "el", 79},       {CanaryLanguage::hungarian, "hu", 89},
    {CanaryLanguage::italian, "it", 99},     {CanaryLanguage::latvian, "lv", 117},
    {CanaryLanguage::lithuanian, "lt", 120}, {CanaryLanguage::maltese, "mt", 127},
    {CanaryLanguage::polish, "pl", 150},     {CanaryLanguage::portuguese, "pt", 151},
    {CanaryLanguage::romanian, "ro", 154},   {CanaryLanguage::russian, "ru", 157},
    {CanaryLanguage::slovak, "sk", 167},     {CanaryLanguage::slovenian, "sl", 168},
    {CanaryLanguage::spanish, "es", 171},    {CanaryLanguage::swedish, "sv", 175},
    {CanaryLanguage::ukrainian, "uk", 192},
}};

}  // namespace canary

// Declaration order.
inline constexpr std::array<CanaryLanguage, 25> allCanaryLanguages = [] {
  std::array<CanaryLanguage, 25> all{};
  // Built from the table at compile time, so the list follows its rows.
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = canary::languageTable[i].language;
  return all;
}();

// The value must be a declared enumerator, since it is used as an index without a range check.
constexpr std::string_view rawValue(CanaryLanguage language) noexcept {
  return canary::languageTable[static_cast<std::size_t>(language)].code;
}

constexpr std::int32_t tokenId(CanaryLanguage language) noexcept {
  return canary::languageTable[static_cast<std::size_t>(language)].tokenId;
}

// Exact and case-sensitive: "en" is English, "EN" is nothing.
constexpr std::optional<CanaryLanguage> canaryLanguageFromRawValue(std::string_view code) noexcept {
  for (const auto& entry : canary::languageTable) {
    if (entry.code == code) return entry.language;
  }
  return std::nullopt;
}

}  // namespace dezerezizi

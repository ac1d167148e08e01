// One language Tirlow can prepare, as listed in the resource languages.json.
// One bad entry empties the whole list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <nlohmann/json.hpp>

namespace tirlow {

struct AppLanguage {
  std::string code;
  bool beta = false;
  std::string pack;

  bool operator==(const AppLanguage&) const = default;
  const std::string& id() const { return code; }

  nlohmann::json toJson() const;
  // Throws nlohmann::json::exception when a key is missing or mistyped.
  static AppLanguage fromJson(const nlohmann::json& value);

  // Decodes a languages.json text; any failure gives an empty list.
  static std::vector<AppLanguage> decodeList(std::string_view text);
  // The process-wide list from the bundle, decoded once.
  static const std::vector<AppLanguage>& all();
};

// The locale the views write language names in: the bundle's first preferred
// localisation, or "en".
std::string appDisplayLocale();

// The name under which a language code is shown in `locale`: "Not detected"
// for an empty code; the locale's name of the language with each word
// capitalised; the code itself when the locale has none.
QString languageDisplayName(const std::string& code, const std::string& locale);

// Why a language offers no download: no source serves its alignment pack.
// The Welcome window, the Languages tab and the preparing window all say it
// in these words.
QString noAlignmentPackText(const std::string& code, const std::string& locale);

}  // namespace tirlow

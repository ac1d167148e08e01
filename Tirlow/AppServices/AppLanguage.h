// One language Tirlow can prepare, as listed in the resource languages.json.
// One bad entry empties the whole list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

}  // namespace tirlow

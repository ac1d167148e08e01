#include "Tirlow/AppServices/AppLanguage.h"

#include <fstream>
#include <sstream>

#include "Tirlow/AppServices/Bundle.h"

namespace tirlow {

nlohmann::json AppLanguage::toJson() const { return {{"code", code}, {"beta", beta}, {"pack", pack}}; }

AppLanguage AppLanguage::fromJson(const nlohmann::json& value) {
  const auto& code = value.at("code");
  const auto& beta = value.at("beta");
  const auto& pack = value.at("pack");
  if (!code.is_string() || !beta.is_boolean() || !pack.is_string())
    throw nlohmann::json::type_error::create(302, "AppLanguage: a value of the wrong type", &value);
  return {code.get<std::string>(), beta.get<bool>(), pack.get<std::string>()};
}

std::vector<AppLanguage> AppLanguage::decodeList(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_array()) return {};
  std::vector<AppLanguage> list;
  try {
    for (const auto& entry : value) {
      if (!entry.is_object()) return {};
      list.push_back(fromJson(entry));
    }
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  return list;
}

const std::vector<AppLanguage>& AppLanguage::all() {
  static const std::vector<AppLanguage> list = [] {
    auto path = Bundle::resource("languages", "json");
    if (!path) return std::vector<AppLanguage>{};
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::vector<AppLanguage>{};
    std::stringstream text;
    text << in.rdbuf();
    return decodeList(text.str());
  }();
  return list;
}

std::string appDisplayLocale() { return Bundle::preferredLocalization().value_or("en"); }

}  // namespace tirlow

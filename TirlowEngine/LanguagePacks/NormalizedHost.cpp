#include "TirlowEngine/LanguagePacks/NormalizedHost.h"

namespace tirlow {

std::optional<std::string> normalizedHost(const std::optional<std::string>& host) {
  if (!host) return std::nullopt;
  std::string text = *host;
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace tirlow

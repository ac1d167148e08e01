// The key-value store behind the person's defaults. Normal runs keep it in
// $XDG_CONFIG_HOME/Tirlow/settings.json (JSON types kept, rewritten
// atomically on every change); scripted runs in memory.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tirlow {

class SettingsStoring {
 public:
  virtual ~SettingsStoring() = default;
  virtual std::optional<nlohmann::json> value(const std::string& key) const = 0;
  // None removes the key.
  virtual void set(std::optional<nlohmann::json> value, const std::string& key) = 0;
};

class MemorySettings final : public SettingsStoring {
 public:
  std::map<std::string, nlohmann::json> values;
  std::optional<nlohmann::json> value(const std::string& key) const override;
  void set(std::optional<nlohmann::json> value, const std::string& key) override;
};

// The user defaults: one JSON object in a file. An unreadable file reads as
// empty; a failed write keeps the values in memory for this run.
class FileSettings final : public SettingsStoring {
 public:
  explicit FileSettings(std::filesystem::path file);
  std::optional<nlohmann::json> value(const std::string& key) const override;
  void set(std::optional<nlohmann::json> value, const std::string& key) override;
  const std::filesystem::path& file() const { return file_; }

  // $XDG_CONFIG_HOME/Tirlow/settings.json ($HOME/.config when unset or relative).
  static std::filesystem::path defaultFile();

 private:
  std::filesystem::path file_;
  nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace tirlow

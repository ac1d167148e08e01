/*
 * Keeps settings as JSON values by key, either in a plain map or in a file. The file version reads
 * its file once, when constructed, and answers from memory after that; a change updates memory
 * first and then rewrites the whole object.
 */
#include "Tirlow/AppServices/SettingsStore.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/foundation/Files/AppFolders.h"
#include "platform/foundation/Files/AtomicFile.h"

namespace tirlow {

std::optional<nlohmann::json> MemorySettings::value(const std::string& key) const {
  auto found = values.find(key);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

void MemorySettings::set(std::optional<nlohmann::json> value, const std::string& key) {
  if (value)
    values[key] = std::move(*value);
  else
    values.erase(key);
}

FileSettings::FileSettings(std::filesystem::path file) : file_(std::move(file)) {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
  // values_ has to stay an object, because look-ups and changes go by key. Broken JSON is
  // discarded without an exception, and an array or a bare number is passed over too.
  if (!parsed.is_discarded() && parsed.is_object()) values_ = std::move(parsed);
}

std::optional<nlohmann::json> FileSettings::value(const std::string& key) const {
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  // A stored JSON null comes back as a value; nullopt means the key is absent.
  return *found;
}

void FileSettings::set(std::optional<nlohmann::json> value, const std::string& key) {
  if (value)
    values_[key] = std::move(*value);
  else
    values_.erase(key);
  // The try also covers dump, which throws on text that is not valid UTF-8.
  try {
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    platform::files::writeFileAtomically(file_, values_.dump(2) + "\n", 0600);
  } catch (const std::exception&) {
    // The value stays in memory for this run.
  }
}

std::filesystem::path FileSettings::defaultFile() {
  std::filesystem::path base;
  // An empty variable fails the slash test too, as its first character is the terminator.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
    base = config;
  else
    base = platform::folders::home() / ".config";
  return base / "Tirlow" / "settings.json";
}

}  // namespace tirlow

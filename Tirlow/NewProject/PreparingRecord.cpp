/*
 * Keeps the projects being prepared as a JSON array in one file. Nothing is cached: save() and
 * remove() read the whole list through entries(), change it and hand it to write(). Calls on the
 * same file must therefore run one after another, or a later write would drop an earlier change.
 * Read and write errors are logged, not passed to the caller.
 */
#include "Tirlow/NewProject/PreparingRecord.h"
#include "Tirlow/AppServices/ErrorReason.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/foundation/Files/AtomicFile.h"
#include "platform/foundation/Logging/Log.h"

namespace tirlow {
namespace {

platform::log::Logger& preparingRecordLogger() {
  static platform::log::Logger log("com.tirlow.tirlow", "PreparingRecord");
  return log;
}

// A missing key throws from at() and a wrong type throws here with the key's name; entries()
// catches both.
std::string requiredString(const nlohmann::json& object, const char* key) {
  const auto& value = object.at(key);
  if (!value.is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not a string");
  return value.get<std::string>();
}

}  // namespace

std::vector<ProjectTrack> PreparingRecord::Entry::projectTracks() const {
  std::vector<ProjectTrack> list;
  for (const auto& track : tracks) list.push_back({std::filesystem::path(track.path), track.speaker});
  return list;
}

std::vector<PreparingRecord::Entry> PreparingRecord::entries() const {
  std::ifstream in(file, std::ios::binary);
  // A file that can't be opened, as when nothing has been saved, counts as an empty list and is
  // not logged.
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof()) return {};
  try {
    auto value = nlohmann::json::parse(text.str());
    if (!value.is_array()) throw std::runtime_error("the record is not a list");
    std::vector<Entry> list;
    for (const auto& object : value) {
      Entry entry;
      entry.id = requiredString(object, "id");
      entry.name = requiredString(object, "name");
      for (const auto& track : object.at("tracks"))
        entry.tracks.push_back({requiredString(track, "path"), requiredString(track, "speaker")});
      // The language may be absent or null and then stays empty. A value of another type throws in
      // get().
      if (auto found = object.find("language"); found != object.end() && !found->is_null())
        entry.language = found->get<std::string>();
      const auto& flag = object.at("withoutPack");
      if (!flag.is_boolean()) throw std::runtime_error("\"withoutPack\" is not a boolean");
      entry.withoutPack = flag.get<bool>();
      list.push_back(std::move(entry));
    }
    return list;
  } catch (const std::exception& error) {
    // One bad entry ends the whole read, and the entries already collected are dropped. The
    // exception's text is logged as private because a parse error can quote the record's content.
    preparingRecordLogger().error("The record of the projects being prepared cannot be read: {} ({})",
                                  platform::log::pub(errorReason(std::current_exception())),
                                  platform::log::priv(std::string(error.what())));
    return {};
  }
}

void PreparingRecord::save(const Entry& entry) const {
  auto list = entries();
  // A known id is replaced in place, so the order stays: saving B into A, B, C keeps B second,
  // while D goes to the end.
  auto found = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.id == entry.id; });
  if (found != list.end())
    *found = entry;
  else
    list.push_back(entry);
  write(list);
}

void PreparingRecord::remove(const std::string& id) const {
  auto list = entries();
  // An unknown id leaves the file untouched.
  if (std::none_of(list.begin(), list.end(), [&](const Entry& e) { return e.id == id; })) return;
  std::erase_if(list, [&](const Entry& e) { return e.id == id; });
  write(list);
}

void PreparingRecord::write(const std::vector<Entry>& list) const {
  try {
    // An empty list is stored as no file at all, which entries() reads back as empty.
    if (list.empty()) {
      std::error_code error;
      if (std::filesystem::exists(file, error)) {
        std::filesystem::remove(file, error);
        if (error) throw std::filesystem::filesystem_error("deleting the record", file, error);
      }
      return;
    }
    std::filesystem::create_directories(file.parent_path());
    // Keys in the entry's order, compact, "/" escaped as the platform's
    // default encoder writes them.
    std::string text = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& entry = list[i];
      // ordered_json keeps the order of insertion; plain json would sort the keys.
      nlohmann::ordered_json object;
      object["id"] = entry.id;
      object["name"] = entry.name;
      auto tracks = nlohmann::ordered_json::array();
      for (const auto& track : entry.tracks) {
        nlohmann::ordered_json t;
        t["path"] = track.path;
        t["speaker"] = track.speaker;
        tracks.push_back(t);
      }
      object["tracks"] = tracks;
      // Left out when empty, which entries() accepts; withoutPack is written each time because
      // entries() requires it.
      if (entry.language) object["language"] = *entry.language;
      object["withoutPack"] = entry.withoutPack;
      if (i) text += ",";
      // dump() throws on text that is not valid UTF-8. The file is written only after the loop, so
      // the existing record then stays as it was.
      text += object.dump();
    }
    text += "]";
    std::string escaped;
    for (char c : text) {
      // JSON has "/" only inside strings, so the whole text can be escaped at once: /a/b becomes
      // \/a\/b, and parsing turns it back.
      if (c == '/') escaped += "\\/";
      else escaped.push_back(c);
    }
    platform::files::writeFileAtomically(file, escaped);
  } catch (const std::exception& error) {
    preparingRecordLogger().error("The record of the projects being prepared cannot be written: {} ({})",
                                  platform::log::pub(errorReason(std::current_exception())),
                                  platform::log::priv(std::string(error.what())));
  }
}

}  // namespace tirlow

/*
 * Turns the JSON credits document into Credits values and checks it on the way. loadFromBundle
 * finds and reads the file, and decode walks the tree with small helpers that each check one kind
 * of value. The helpers carry the path of the value along, so that a failure names its spot, as in
 * "$.items[2].lines[0].by: missing". The first failure throws a CreditsError and nothing partial
 * is returned.
 */
#include "Tirlow/About/Credits.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Tirlow/AppServices/Bundle.h"
#include "platform/foundation/Net/Url.h"

namespace tirlow {

namespace {

using nlohmann::json;

[[noreturn]] void malformed(const std::string& path, const std::string& why) {
  throw CreditsError(CreditsError::Kind::malformed, path + ": " + why);
}

// A key set to null counts as missing, the same rule optional follows. The returned reference
// points into the document, which must stay alive while it is used.
const json& required(const json& object, const char* key, const std::string& path) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) malformed(path + "." + key, "missing");
  return *found;
}

std::string text(const json& value, const std::string& path) {
  if (!value.is_string()) malformed(path, "not a string");
  return value.get<std::string>();
}

// The parser is used just as a check: the address is kept as it was written, not in a normalised
// form.
std::string url(const json& value, const std::string& path) {
  auto address = text(value, path);
  if (!platform::net::Url::parse(address)) malformed(path, "not a URL");
  return address;
}

const json& object(const json& value, const std::string& path) {
  if (!value.is_object()) malformed(path, "not an object");
  return value;
}

const json& array(const json& value, const std::string& path) {
  if (!value.is_array()) malformed(path, "not an array");
  return value;
}

// Absent or null gives nullopt, but a value that is present must pass read: "url": 5 fails the
// whole document instead of being dropped. The result type follows from what read returns, so
// text, url and the lambda for models all fit.
template <class F>
auto optional(const json& object, const char* key, const std::string& path, F read) -> std::optional<decltype(read(object, path))> {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::nullopt;
  return read(*found, path + "." + key);
}

Credits::Line line(const json& value, const std::string& path) {
  object(value, path);
  Credits::Line made;
  made.by = text(required(value, "by", path), path + ".by");
  made.work = optional(value, "work", path, text);
  made.url = optional(value, "url", path, url);
  return made;
}

// Reads one work; keys not asked for here are ignored. An empty "lines" array is accepted.
Credits::Item item(const json& value, const std::string& path) {
  object(value, path);
  Credits::Item made;
  made.id = text(required(value, "id", path), path + ".id");
  made.name = text(required(value, "name", path), path + ".name");
  const auto& lines = array(required(value, "lines", path), path + ".lines");
  for (std::size_t i = 0; i < lines.size(); ++i) made.lines.push_back(line(lines[i], path + ".lines[" + std::to_string(i) + "]"));
  made.licence = text(required(value, "licence", path), path + ".licence");
  made.licenceID = text(required(value, "licenceID", path), path + ".licenceID");
  made.licenceURL = url(required(value, "licenceURL", path), path + ".licenceURL");
  made.url = optional(value, "url", path, url);
  // models is a plain vector, so an absent list and an empty one both end up empty.
  if (auto models = optional(value, "models", path, [](const json& list, const std::string& at) {
        std::vector<std::string> names;
        for (std::size_t i = 0; i < array(list, at).size(); ++i) names.push_back(text(list[i], at + "[" + std::to_string(i) + "]"));
        return names;
      }))
    made.models = std::move(*models);
  made.note = optional(value, "note", path, text);
  made.sourceOffer = optional(value, "sourceOffer", path, text);
  made.bundledLicence = optional(value, "bundledLicence", path, text);
  return made;
}

}  // namespace

Credits Credits::decode(std::string_view bytes) {
  json document;
  try {
    document = json::parse(bytes.begin(), bytes.end());
  } catch (const json::exception& e) {
    // Wraps the JSON library's exception, so that callers need to catch CreditsError alone. "$"
    // stands for the document's root.
    malformed("$", e.what());
  }
  object(document, "$");
  Credits credits;
  const auto& links = object(required(document, "links", "$"), "$.links");
  credits.links.website = url(required(links, "website", "$.links"), "$.links.website");
  credits.links.privacy = url(required(links, "privacy", "$.links"), "$.links.privacy");
  credits.links.licences = url(required(links, "licences", "$.links"), "$.links.licences");
  const auto& items = array(required(document, "items", "$"), "$.items");
  for (std::size_t i = 0; i < items.size(); ++i) credits.items.push_back(item(items[i], "$.items[" + std::to_string(i) + "]"));
  // An empty array passes the type check above and gets its own kind here.
  if (credits.items.empty()) throw CreditsError(CreditsError::Kind::fileReadCorruptFile, "The credits list no works.");
  return credits;
}

Credits Credits::loadFromBundle() {
  auto path = Bundle::resource("Credits", "json");
  if (!path) throw CreditsError(CreditsError::Kind::fileNoSuchFile, "Credits.json is missing.");
  std::ifstream in(*path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // Catches a file that could not be opened. An empty file gets past this and fails in decode as
  // malformed.
  if (!in.good() && !in.eof()) throw CreditsError(CreditsError::Kind::unreadable, "Credits.json cannot be read.");
  return decode(bytes.str());
}

std::optional<std::filesystem::path> Credits::Item::licenceFileURL() const {
  if (!bundledLicence) return std::nullopt;
  const auto& name = *bundledLicence;
  // Splits at the last dot: "MIT.txt" becomes "MIT" and "txt", "a.b.txt" becomes "a.b" and "txt".
  const auto dot = name.find_last_of('.');
  // A name that ends in its only dot, or starts with it, has no extension to split.
  if (dot == std::string::npos || dot == 0) return Bundle::resource(name, "");
  return Bundle::resource(std::string_view(name).substr(0, dot), std::string_view(name).substr(dot + 1));
}

std::optional<std::filesystem::path> Credits::noticesURL() {
  auto path = Bundle::resource("THIRD-PARTY-NOTICES", "txt");
  if (!path) return std::nullopt;
  // Folds "." and ".." parts by text alone, without asking the file system.
  return path->lexically_normal();
}

}  // namespace tirlow

#include "TirlowEngine/LanguagePacks/Layout.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/foundation/Files/AtomicFile.h"

namespace tirlow {

namespace json = platform::json;

json::Value Layout::Marker::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder).field("version", version).done();
}

Layout::Marker Layout::Marker::fromJson(const json::Decoder& decoder) {
  decoder.expectObject();
  return Marker{decoder.required<std::string>("version")};
}

std::optional<std::int64_t> fileSize(const std::filesystem::path& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::int64_t>(info.st_size);
}

std::filesystem::path partialPath(const std::filesystem::path& destination) {
  auto path = destination;
  path += std::string(partialSuffix);
  return path;
}

std::optional<Layout::Marker> Layout::readMarker(const std::filesystem::path& packFolder) {
  std::ifstream in(packFolder / std::string(installMarkerName), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  try {
    return json::decodeText<Marker>(text.str());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void Layout::writeMarker(const std::filesystem::path& packFolder, const Marker& marker) {
  platform::files::writeFileAtomically(packFolder / std::string(installMarkerName), json::dump(json::encode(marker)),
                                       0644);
}

std::optional<std::filesystem::path> Layout::installedFolder(std::string_view id) const {
  try {
    validateComponent(id);
  } catch (const ModelManifestError&) {
    return std::nullopt;
  }
  const auto folder = packFolder(id);
  if (!readMarker(folder)) return std::nullopt;
  return folder;
}

std::optional<std::string> Layout::installedVersion(std::string_view id) const {
  try {
    validateComponent(id);
  } catch (const ModelManifestError&) {
    return std::nullopt;
  }
  auto marker = readMarker(packFolder(id));
  if (!marker) return std::nullopt;
  return marker->version;
}

std::set<std::string> Layout::installedIDs() const {
  std::set<std::string> ids;
  std::error_code error;
  std::filesystem::directory_iterator entries(root, error);
  if (error) return ids;
  for (const auto& entry : entries) {
    const auto name = entry.path().filename().string();
    if (readMarker(entry.path())) ids.insert(name);
  }
  return ids;
}

std::int64_t Layout::presentBytes(const ModelItem& item) const {
  const auto folder = packFolder(item.id);
  if (auto marker = readMarker(folder); marker && marker->version != item.version) return 0;
  std::int64_t sum = 0;
  for (const auto& file : item.files) {
    const auto destination = folder / file.path;
    if (fileSize(destination) == file.bytes) {
      sum += file.bytes;
      continue;
    }
    const auto partial = fileSize(partialPath(destination));
    if (partial && *partial <= file.bytes) sum += *partial;
  }
  return sum;
}

std::int64_t Layout::missingBytes(const std::vector<ModelItem>& items) const {
  std::int64_t sum = 0;
  for (const auto& item : items) {
    if (installedVersion(item.id) == item.version) continue;
    sum += item.totalBytes() - presentBytes(item);
  }
  return sum;
}

}  // namespace tirlow

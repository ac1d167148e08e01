#include "TirlowEngine/LanguagePacks/ModelManifest.h"

#include <limits>
#include <unordered_set>

namespace tirlow {

namespace json = platform::json;

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

bool addWouldOverflow(std::int64_t sum, std::int64_t value) { return value > 0 && sum > int64Max - value; }

bool marginWouldOverflow(std::int64_t bytes) { return addWouldOverflow(bytes, roomMargin(bytes)); }

}  // namespace

void validatePath(const std::string& path) {
  auto refuse = [&] { throw ModelManifestError::invalidEntry(path); };
  if (path.empty()) refuse();
  if (path.front() == '/') refuse();
  if (path.find('\0') != std::string::npos) refuse();
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    const auto piece = std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (piece.empty() || piece == "." || piece == "..") refuse();
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // A pack file there would stand in for the marker that says the pack is
  // complete.
  if (path == installMarkerName) refuse();
}

json::Value ModelFile::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder).field("path", path).field("sha256", sha256).field("bytes", bytes).done();
}

ModelFile ModelFile::fromJson(const json::Decoder& decoder) {
  decoder.expectObject();
  ModelFile file;
  file.path = decoder.required<std::string>("path");
  file.sha256 = decoder.required<std::string>("sha256");
  file.bytes = decoder.required<std::int64_t>("bytes");
  return file;
}

std::int64_t ModelItem::totalBytes() const {
  // A validated manifest cannot overflow; anything else saturates rather
  // than wrapping into a small number.
  std::int64_t sum = 0;
  for (const auto& file : files) {
    if (addWouldOverflow(sum, file.bytes)) return int64Max;
    sum += file.bytes;
  }
  return sum;
}

json::Value ModelItem::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder)
      .field("id", id)
      .field("version", version)
      .field("files", files)
      .field("licence", licence)
      .field("credit", credit)
      .done();
}

ModelItem ModelItem::fromJson(const json::Decoder& decoder) {
  decoder.expectObject();
  ModelItem item;
  item.id = decoder.required<std::string>("id");
  item.version = decoder.required<std::string>("version");
  item.files = decoder.required<std::vector<ModelFile>>("files");
  item.licence = decoder.required<std::string>("licence");
  item.credit = decoder.required<std::string>("credit");
  return item;
}

json::Value ModelManifest::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder).field("version", version).field("items", items).done();
}

ModelManifest ModelManifest::fromJson(const json::Decoder& decoder) {
  decoder.expectObject();
  ModelManifest manifest;
  manifest.version = decoder.required<std::int64_t>("version");
  manifest.items = decoder.required<std::vector<ModelItem>>("items");
  return manifest;
}

void ModelManifest::validate() const {
  // Sizes are checked here too: a negative size, or sums that do not fit 64
  // bits (per pack, and over all packs with the download margin), would
  // make every later byte count meaningless.
  std::int64_t allPacks = 0;
  for (const auto& item : items) {
    validateComponent(item.id);
    std::int64_t pack = 0;
    for (const auto& file : item.files) {
      validatePath(file.path);
      if (file.bytes < 0 || addWouldOverflow(pack, file.bytes)) throw ModelManifestError::invalidEntry(file.path);
      pack += file.bytes;
    }
    if (addWouldOverflow(allPacks, pack) || marginWouldOverflow(allPacks + pack)) {
      throw ModelManifestError::invalidEntry(item.id);
    }
    allPacks += pack;
  }
}

const char* ModelManifestError::what() const noexcept {
  switch (kind_) {
    case Kind::unknownItem: return "unknownItem";
    case Kind::invalidEntry: return "invalidEntry";
  }
  return "manifest error";
}

void validateComponent(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.find('/') != std::string_view::npos ||
      text.find('\0') != std::string_view::npos) {
    throw ModelManifestError::invalidEntry(std::string(text));
  }
}

std::vector<ModelItem> resolveItems(const std::vector<std::string>& ids, const std::vector<ModelItem>& items) {
  std::vector<ModelItem> resolved;
  std::unordered_set<std::string> seen;
  for (const auto& id : ids) {
    if (!seen.insert(id).second) continue;
    bool found = false;
    for (const auto& item : items) {
      if (item.id == id) {
        resolved.push_back(item);
        found = true;
        break;
      }
    }
    if (!found) throw ModelManifestError::unknownItem(id);
  }
  return resolved;
}

std::vector<std::string> hexDigest(const platform::Sha256::Digest& digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::vector<std::string> pieces;
  pieces.reserve(digest.size());
  for (auto byte : digest) pieces.push_back({digits[byte >> 4], digits[byte & 15]});
  return pieces;
}

}  // namespace tirlow

// The catalogue of installable language packs that the model host publishes
// as "manifest.json", the rules a manifest must pass before anything uses it,
// and the small helpers every pack reader shares: the component rule for pack
// identifiers, pack sizes, resolving requested packs and digest text.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Crypto/Sha256.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace tirlow {

struct ModelFile {
  // "/"-separated path below the pack's folder and below the host's base address.
  std::string path;
  // Expected SHA-256 as 64 hexadecimal digits, either case.
  std::string sha256;
  std::int64_t bytes = 0;

  bool operator==(const ModelFile&) const = default;
  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static ModelFile fromJson(const platform::json::Decoder& decoder);
};

struct ModelItem {
  std::string id;
  std::string version;
  std::vector<ModelFile> files;
  std::string licence;
  std::string credit;

  // The sum of the files' sizes; 0 without files.
  std::int64_t totalBytes() const;

  bool operator==(const ModelItem&) const = default;
  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static ModelItem fromJson(const platform::json::Decoder& decoder);
};

struct ModelManifest {
  std::int64_t version = 0;
  std::vector<ModelItem> items;

  // Applies the entry rules to the items, in order; throws
  // ModelManifestError::invalidEntry with the first offending text.
  void validate() const;

  bool operator==(const ModelManifest&) const = default;
  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static ModelManifest fromJson(const platform::json::Decoder& decoder);
};

class ModelManifestError : public std::exception {
 public:
  enum class Kind { unknownItem, invalidEntry };

  static ModelManifestError unknownItem(std::string id) { return {Kind::unknownItem, std::move(id)}; }
  static ModelManifestError invalidEntry(std::string text) { return {Kind::invalidEntry, std::move(text)}; }

  Kind kind() const noexcept { return kind_; }
  // The requested identifier, or the offending identifier or file path.
  const std::string& text() const noexcept { return text_; }

  bool operator==(const ModelManifestError& other) const { return kind_ == other.kind_ && text_ == other.text_; }
  // The case's name, for diagnostics only; the application words the error.
  const char* what() const noexcept override;

 private:
  ModelManifestError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// The name of the install marker inside a pack folder.
inline constexpr std::string_view installMarkerName = ".installed";

// Throws invalidEntry(text) unless the text can name one folder: not empty,
// not beginning with ".", without "/" and without NUL.
void validateComponent(std::string_view text);

// Throws invalidEntry(path) unless the path is relative and stays inside
// its folder: no empty, "." or ".." piece, no NUL, not the install marker.
void validatePath(const std::string& path);

// The items for the requested identifiers: repeats dropped, request order
// kept, the first item of each identifier. Throws unknownItem for the first
// identifier the manifest lacks.
std::vector<ModelItem> resolveItems(const std::vector<std::string>& ids, const std::vector<ModelItem>& items);

// The room beyond its size that a download or build of `bytes` asks for:
// a tenth, rounded up. Manifest sizes are refused when size and margin
// would overflow.
constexpr std::int64_t roomMargin(std::int64_t bytes) { return bytes / 10 + (bytes % 10 != 0 ? 1 : 0); }
// What must be free to write `bytes`: they and their margin.
constexpr std::int64_t roomNeeded(std::int64_t bytes) { return bytes + roomMargin(bytes); }

// One two-digit lower-case string per digest byte, in byte order.
std::vector<std::string> hexDigest(const platform::Sha256::Digest& digest);

}  // namespace tirlow

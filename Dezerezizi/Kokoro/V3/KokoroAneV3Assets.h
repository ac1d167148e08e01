// The third-generation Kokoro asset set on disk, proven before anything is
// loaded: a pinned manifest per language, its files by size and digest, the
// base packages by the hub's tree listing at a pinned revision, the English
// vocabulary and the default voice; the manifest is written last, so its
// presence means a complete set.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/Kokoro/V3/KokoroAneV3Pins.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneVariant.h"
#include "platform/foundation/Net/Url.h"

namespace dezerezizi::KokoroAneV3Assets {

inline constexpr std::string_view repositoryId = "Zoviva/kokoro-82m-coreml";
inline constexpr std::size_t voiceByteCount = 522'240;

struct File {
  std::string path;
  std::int64_t bytes = 0;
  std::string sha256;
  friend bool operator==(const File&, const File&) = default;
};

struct Manifest {
  struct Base {
    std::string repoId;
    std::string revision;
    std::string directory;
    std::vector<std::string> models;
    friend bool operator==(const Base&, const Base&) = default;
  };
  int schemaVersion = 0;
  std::string language;
  Base base;
  std::vector<File> files;
  friend bool operator==(const Manifest&, const Manifest&) = default;

  // Keys "schema_version", "language", "base" {"repo_id", "revision",
  // "directory", "models"}, "files" [{"path", "bytes", "sha256"}]; every key
  // required, others ignored. Throws the JSON reader's error.
  static Manifest decode(std::string_view bytes);
  std::string encode() const;
};

struct TreeFile {
  struct LFS {
    std::string oid;
    friend bool operator==(const LFS&, const LFS&) = default;
  };
  std::string type;
  std::string path;
  std::optional<std::int64_t> size;
  std::optional<std::string> oid;
  std::optional<LFS> lfs;
  friend bool operator==(const TreeFile&, const TreeFile&) = default;

  // A JSON array of entries; absent optional fields are left out.
  static std::vector<TreeFile> decodeList(std::string_view bytes);
  static std::string encodeList(const std::vector<TreeFile>& files);
};

// Downloads and voices.
// Refuses "", a leading "/", "\\", "?", "#", "%", control characters and
// empty, "." or ".." pieces: downloadFailed("Unsafe asset path: " + path).
void validateAssetPath(std::string_view path);
// base + "/" + repositoryId + "/resolve/" + revision + "/" + the path, its
// components percent-encoded; the hub's repository overrides do not apply.
platform::net::Url assetURL(std::string_view path, std::string_view revision);
std::string fetchAsset(std::string_view path, std::string_view revision, std::stop_token stop = {});
void validateVoiceName(std::string_view name, KokoroAneVariant variant);
// 522,240 bytes, with no infinite or NaN value.
bool isSoundVoicePack(std::string_view bytes) noexcept;
// Rows "1" to "510" of an English JSON voice as a binary pack.
std::string decodeEnglishVoiceRows(std::string_view json);
// A sound pack of the voice for the asset directory, fetched when needed.
std::filesystem::path ensureVoice(std::string_view name, KokoroAneVariant variant,
                                  const std::filesystem::path& assetDirectory, std::stop_token stop = {});

// Assets.
void requireSupportedVariant(KokoroAneVariant variant);
std::filesystem::path assetDirectory(KokoroAneVariant variant, const std::optional<std::filesystem::path>& models);
std::string remoteDirectory(KokoroAneVariant variant);
std::string baseDirectory(KokoroAneVariant variant);
std::string manifestLanguage(KokoroAneVariant variant);
std::vector<File> selectManifestFiles(const Manifest& manifest, bool tailOnGpu);
// The size first: data of another size is never hashed.
bool matchesDigest(std::string_view data, std::int64_t expectedSize, std::string_view expectedDigest);
bool matchesTreeEntry(std::string_view data, const TreeFile& entry);
std::string basePackagePrefix(std::string_view name, const Manifest& manifest);
std::vector<TreeFile> listBaseFiles(const Manifest& manifest, const std::filesystem::path& assetDirectory,
                                    std::stop_token stop = {});
// An existing folder holding "coremldata.bin".
bool isCompiledModel(const std::filesystem::path& folder);
// Makes the variant's asset directory complete and returns it.
std::filesystem::path prepareAssets(KokoroAneVariant variant, const std::optional<std::filesystem::path>& models,
                                    bool tailOnGpu, std::stop_token stop = {});

namespace testing {
// SHA-256 digests computed by `matchesDigest` since the process started.
std::uint64_t digestCount();
}  // namespace testing

}  // namespace dezerezizi::KokoroAneV3Assets

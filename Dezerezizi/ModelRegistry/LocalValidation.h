// Whether a cached file or compiled model folder may be trusted: one file
// against its listing entry (type, size, digest), a compiled model folder on
// its own (its program text and the weights it names), and the quick
// missing-or-incomplete test the loaders apply to every required name.
// Nothing here deletes or downloads anything.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Dezerezizi/ModelRegistry/RemoteFile.h"

namespace dezerezizi {

// Lower-case hexadecimal, two digits per byte.
std::string hexString(std::span<const std::uint8_t> bytes);

namespace ModelHub {

// An initialised digest state over OpenSSL, fed before `fileDigestHex`
// finishes it.
class HashState {
 public:
  enum class Algorithm { sha1, sha256 };
  explicit HashState(Algorithm algorithm);
  ~HashState();
  HashState(HashState&&) noexcept;
  HashState& operator=(HashState&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  std::string finishHex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Feeds the whole file (1 MiB reads) into `state` and returns the digest.
// Throws the open or read error.
std::string fileDigestHex(const std::filesystem::path& file, HashState& state);

struct FileAttributes {
  std::filesystem::file_type type = std::filesystem::file_type::none;
  std::optional<std::uint64_t> size;
};

// The item's own attributes (a symbolic link is not followed); none when no
// item exists there. Other errors are thrown.
std::optional<FileAttributes> fileAttributesIfPresent(const std::filesystem::path& path);
// Size after following symbolic links; none when missing or unreadable.
std::optional<std::uint64_t> localFileSize(const std::filesystem::path& path);
// Any item (a dangling link included) at the path.
bool itemExists(const std::filesystem::path& path);
// The bytes of a regular file; none when it is missing, not a regular
// file or unreadable.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// Cocoa "no such file" (4, 260) or POSIX ENOENT, at any depth.
bool isFileNotFoundError(const std::exception_ptr& error);

// A regular file of the listed size whose digest equals the identifier.
// Throws only read errors other than a vanished file.
bool localFileMatchesRemote(std::int64_t expectedSize, const std::optional<RemoteFile::ContentID>& contentID,
                            const std::filesystem::path& file);

// The first missing or truncated part of a compiled model folder,
// relative to it, or none when it is complete.
std::optional<std::string> missingCompiledModelPart(const std::filesystem::path& folder);
// Throws a Cocoa file error (4 or 259) naming `modelName` when the folder
// is not a sound compiled model.
void validateCompiledModel(const std::filesystem::path& folder, std::string_view modelName);
// A compiled model that fails validation or still holds a ".partial" item,
// or any other name that does not exist.
bool isModelMissingOrIncomplete(std::string_view name, const std::filesystem::path& repositoryFolder);
// Nothing exists at folder / name.
bool isRequiredFileMissing(std::string_view name, const std::filesystem::path& folder);

}  // namespace ModelHub
}  // namespace dezerezizi

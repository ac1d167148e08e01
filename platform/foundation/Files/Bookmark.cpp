#include "platform/foundation/Files/Bookmark.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "platform/foundation/Errors/PlatformError.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKind = "tirlow.bookmark";

struct FileFacts {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;

  bool operator==(const FileFacts&) const = default;
};

FileFacts factsOf(const struct stat& info) {
  return FileFacts{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                   static_cast<std::int64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
                   static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

[[noreturn]] void corrupt() { throw PlatformError(ErrorDomain::file, fileError::readCorruptFile); }

// A file in `folder` with the same device, inode and size, as a rename leaves it.
std::optional<fs::path> findRenamed(const fs::path& folder, const FileFacts& facts) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return std::nullopt;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_ino != facts.inode) continue;
    const fs::path candidate = folder / entry->d_name;
    struct stat info{};
    if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const FileFacts found = factsOf(info);
    if (found.device == facts.device && found.inode == facts.inode && found.size == facts.size) return candidate;
  }
  return std::nullopt;
}

}  // namespace

Bytes makeBookmark(const fs::path& path, bool securityScoped) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) throw PlatformError::fromErrorCode(error, FileOperation::read, path);
  absolute = absolute.lexically_normal();
  struct stat info{};
  if (::stat(absolute.c_str(), &info) != 0) throw PlatformError::fromErrno(errno, FileOperation::read, path);
  const FileFacts facts = factsOf(info);
  json::Value value = json::Value::object();
  value["kind"] = kKind;
  value["path"] = absolute.string();
  value["device"] = facts.device;
  value["inode"] = facts.inode;
  value["size"] = facts.size;
  value["modifiedSeconds"] = facts.modifiedSeconds;
  value["modifiedNanoseconds"] = facts.modifiedNanoseconds;
  value["securityScoped"] = securityScoped;
  const std::string text = json::dump(value, {.sortedKeys = true});
  return Bytes{std::vector<std::uint8_t>(text.begin(), text.end())};
}

BookmarkResolution resolveBookmark(const Bytes& bookmark, bool) {
  fs::path path;
  FileFacts facts;
  try {
    const json::Value value =
        json::parse(std::string_view(reinterpret_cast<const char*>(bookmark.data.data()), bookmark.data.size()));
    const json::Decoder decoder(value);
    if (decoder.required<std::string>("kind") != kKind) corrupt();
    path = decoder.required<std::string>("path");
    facts.device = decoder.required<std::uint64_t>("device");
    facts.inode = decoder.required<std::uint64_t>("inode");
    facts.size = decoder.required<std::int64_t>("size");
    facts.modifiedSeconds = decoder.required<std::int64_t>("modifiedSeconds");
    facts.modifiedNanoseconds = decoder.required<std::int64_t>("modifiedNanoseconds");
  } catch (const json::DecodingError&) {
    corrupt();
  }
  if (!path.is_absolute()) corrupt();

  struct stat info{};
  if (::stat(path.c_str(), &info) == 0) return BookmarkResolution{path, factsOf(info) != facts};
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR) {
    if (auto renamed = findRenamed(path.parent_path(), facts)) return BookmarkResolution{*renamed, true};
    throw PlatformError(ErrorDomain::file, fileError::noSuchFile, path,
                        std::make_shared<const PlatformError>(PlatformError::posix(error, path)));
  }
  throw PlatformError::fromErrno(error, FileOperation::read, path);
}

bool startAccessingSecurityScopedResource(const fs::path&) { return true; }

void stopAccessingSecurityScopedResource(const fs::path&) {}

}  // namespace platform

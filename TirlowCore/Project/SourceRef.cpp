#include "TirlowCore/Project/SourceRef.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/foundation/Crypto/Sha256.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Files/Bookmark.h"
#include "platform/foundation/Files/RegularFile.h"
#include "platform/foundation/Files/UniqueFd.h"

namespace tirlow {

namespace fs = std::filesystem;
using platform::FileOperation;
using platform::PlatformError;

namespace {

constexpr std::size_t kPiece = static_cast<std::size_t>(SourceRef::kMiB);
// A date moved by at most this much is the same date.
constexpr double kDateTolerance = 0.001;
// Dates are doubles of seconds since 2001, good to about 0.1 µs today; a
// date moved by exactly the tolerance on disk must not read as moved.
constexpr double kDateNoise = 1e-6;

class ReadFile {
 public:
  explicit ReadFile(const fs::path& path) : path_(path), fd_(platform::files::openRegularFile(path)) {}

  std::uint64_t size() {
    const off_t end = ::lseek(fd_.get(), 0, SEEK_END);
    if (end < 0) fail();
    return static_cast<std::uint64_t>(end);
  }

  void seek(std::uint64_t offset) {
    if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) fail();
  }

  // Feeds up to `count` bytes (all when count is absent) in pieces of at most
  // 1 MiB; stops early when a read returns nothing.
  void feed(platform::Sha256& digest, std::optional<std::uint64_t> count) {
    std::vector<std::uint8_t> piece(kPiece);
    std::uint64_t left = count.value_or(std::numeric_limits<std::uint64_t>::max());
    while (left > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
      const ssize_t got = ::read(fd_.get(), piece.data(), want);
      if (got < 0) {
        if (errno == EINTR) continue;
        fail();
      }
      if (got == 0) return;
      digest.update(std::span<const std::uint8_t>(piece.data(), static_cast<std::size_t>(got)));
      left -= static_cast<std::uint64_t>(got);
    }
  }

 private:
  [[noreturn]] void fail() const { throw PlatformError::fromErrno(errno, FileOperation::read, path_); }

  fs::path path_;
  platform::UniqueFd fd_;
};

std::string hashText(const platform::Sha256::Digest& digest) { return "sha256:" + platform::Sha256::hex(digest); }

fs::path resolvingSymlinks(const fs::path& url) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(url, error);
  if (error) throw PlatformError::fromErrorCode(error, FileOperation::read, url);
  return resolved;
}

std::optional<platform::Date> modificationDate(const fs::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return platform::Date::fromTimespec(info.st_mtim);
}

}  // namespace

SourceRef::Fingerprint SourceRef::makeFingerprint(const fs::path& url) {
  ReadFile file(url);
  const std::uint64_t size = file.size();
  platform::Sha256 digest;
  std::uint8_t sizeBytes[8];
  for (int i = 0; i < 8; ++i) sizeBytes[i] = static_cast<std::uint8_t>(size >> (56 - 8 * i));
  digest.update(std::span<const std::uint8_t>(sizeBytes, 8));

  const auto mib = static_cast<std::uint64_t>(kMiB);
  file.seek(0);
  file.feed(digest, std::min(size, mib));
  const std::uint64_t tail = size > mib ? std::max(size - mib, mib) : size;
  if (tail < size) {
    file.seek(tail);
    file.feed(digest, std::nullopt);
  }
  const auto clamped = static_cast<std::int64_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::int64_t>::max()));
  return Fingerprint{clamped, hashText(digest.finish())};
}

std::string SourceRef::makeContentHash(const fs::path& url) {
  ReadFile file(url);
  platform::Sha256 digest;
  file.feed(digest, std::nullopt);
  return hashText(digest.finish());
}

platform::Bytes SourceRef::makeBookmark(const fs::path& url) {
  try {
    return platform::makeBookmark(url, true);
  } catch (const PlatformError&) {
    return platform::makeBookmark(url, false);
  }
}

SourceRef::Resolution SourceRef::resolve(const platform::Bytes& bookmark) {
  std::exception_ptr first;
  try {
    auto resolved = platform::resolveBookmark(bookmark, true);
    return Resolution{std::move(resolved.path), resolved.isStale};
  } catch (const PlatformError&) {
    first = std::current_exception();
  }
  try {
    auto resolved = platform::resolveBookmark(bookmark, false);
    return Resolution{std::move(resolved.path), resolved.isStale};
  } catch (const PlatformError& second) {
    // The more telling of the two: a corrupt-data error only when both are.
    try {
      std::rethrow_exception(first);
    } catch (const PlatformError& error) {
      if (!error.is(platform::ErrorDomain::file, platform::fileError::readCorruptFile)) throw;
    }
    throw;
  }
}

SourceRef SourceRef::make(const fs::path& url) {
  const fs::path file = resolvingSymlinks(url);
  const Fingerprint print = makeFingerprint(file);
  struct stat info{};
  if (::stat(file.c_str(), &info) != 0) throw PlatformError::fromErrno(errno, FileOperation::read, file);
  SourceRef source;
  source.bookmark = makeBookmark(file);
  source.name = url.filename().string();
  source.bytes = print.size;
  source.modified = platform::Date::fromTimespec(info.st_mtim);
  source.fingerprint = print.fingerprint;
  source.contentHash = makeContentHash(file);
  return source;
}

std::variant<ResolvedSource, ProjectError> SourceRef::verify(const ProjectErrorReport& report,
                                                             const BookmarkMaker& bookmarkMaker) const {
  const auto tell = [&](ProjectErrorCause cause) {
    if (report) report(cause);
  };
  Resolution resolution;
  try {
    resolution = resolve(bookmark);
  } catch (const std::exception& error) {
    tell(ProjectErrorCause::from(error));
    return ProjectError::missingSource(name);
  }
  const bool accessing = platform::startAccessingSecurityScopedResource(resolution.url);
  const auto stop = [&] {
    if (accessing) platform::stopAccessingSecurityScopedResource(resolution.url);
  };

  Fingerprint print;
  try {
    print = makeFingerprint(resolution.url);
  } catch (const std::exception& error) {
    stop();
    tell(ProjectErrorCause::from(error));
    return ProjectError::missingSource(name);
  }
  if (print.size != bytes) {
    stop();
    tell({ProjectErrorCause::Kind::changed, "the file is " + std::to_string(print.size) + " bytes, the project has " +
                                                std::to_string(bytes)});
    return ProjectError::sourceChanged(name);
  }
  if (print.fingerprint != fingerprint) {
    stop();
    tell({ProjectErrorCause::Kind::changed, "the first or last MiB of the file differ from the project's fingerprint"});
    return ProjectError::sourceChanged(name);
  }

  const std::optional<platform::Date> date = modificationDate(resolution.url);
  // Written so that a stored date that is not a number counts as changed.
  const bool dateChanged =
      date && !(std::fabs(date->secondsSinceReference - modified.secondsSinceReference) <= kDateTolerance + kDateNoise);
  if (dateChanged && contentHash) {
    std::string hash;
    try {
      hash = makeContentHash(resolution.url);
    } catch (const std::exception& error) {
      stop();
      tell(ProjectErrorCause::from(error));
      return ProjectError::missingSource(name);
    }
    if (hash != *contentHash) {
      stop();
      tell({ProjectErrorCause::Kind::changed, "the file has a new date and its content differs from the project's hash"});
      return ProjectError::sourceChanged(name);
    }
  }

  std::optional<SourceRef> refreshed;
  if (resolution.isStale) {
    try {
      SourceRef renewed = *this;
      renewed.bookmark = bookmarkMaker(resolution.url);
      renewed.name = resolution.url.filename().string();
      refreshed = std::move(renewed);
    } catch (...) {
      // The old bookmark still led here; keep it.
    }
  }
  if (dateChanged) {
    if (!refreshed) refreshed = *this;
    refreshed->modified = *date;
  }
  return ResolvedSource{resolution.url, resolution.isStale, std::move(refreshed)};
}

SourceRef SourceRef::relocated(const fs::path& candidate) const {
  fs::path file;
  Fingerprint print;
  try {
    file = resolvingSymlinks(candidate);
    print = makeFingerprint(file);
  } catch (const std::exception&) {
    throw ProjectError::missingSource(name);
  }
  if (print.size != bytes || print.fingerprint != fingerprint) throw ProjectError::sourceChanged(name);
  if (contentHash) {
    std::string hash;
    try {
      hash = makeContentHash(file);
    } catch (const std::exception&) {
      throw ProjectError::missingSource(name);
    }
    if (hash != *contentHash) throw ProjectError::sourceChanged(name);
  }
  SourceRef moved = *this;
  try {
    moved.bookmark = makeBookmark(file);
  } catch (const std::exception&) {
    throw ProjectError::missingSource(name);
  }
  moved.name = candidate.filename().string();
  if (auto date = modificationDate(file)) moved.modified = *date;
  return moved;
}

std::optional<fs::path> SourceRef::open() const {
  try {
    auto resolution = resolve(bookmark);
    platform::startAccessingSecurityScopedResource(resolution.url);
    return resolution.url;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::variant<fs::path, ProjectError> SourceRef::verifiedURL() const {
  auto result = verify();
  if (auto* error = std::get_if<ProjectError>(&result)) return *error;
  return std::get<ResolvedSource>(result).url;
}

platform::json::Value SourceRef::toJson(const platform::json::Encoder& encoder) const {
  return platform::json::ObjectWriter(encoder)
      .field("bookmark", bookmark)
      .field("name", name)
      .field("bytes", bytes)
      .field("modified", modified)
      .field("fingerprint", fingerprint)
      .optionalField("contentHash", contentHash)
      .done();
}

SourceRef SourceRef::fromJson(const platform::json::Decoder& decoder) {
  SourceRef source;
  source.bookmark = decoder.required<platform::Bytes>("bookmark");
  source.name = decoder.required<std::string>("name");
  source.bytes = decoder.required<std::int64_t>("bytes");
  source.modified = decoder.required<platform::Date>("modified");
  source.fingerprint = decoder.required<std::string>("fingerprint");
  source.contentHash = decoder.optional<std::string>("contentHash");
  return source;
}

}  // namespace tirlow

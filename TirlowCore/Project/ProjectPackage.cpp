#include "TirlowCore/Project/ProjectPackage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "TirlowCore/Project/ProjectError.h"
#include "platform/foundation/Crypto/Uuid.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Files/AppFolders.h"
#include "platform/foundation/Files/AtomicFile.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Files/RegularFile.h"
#include "platform/foundation/Files/UniqueFd.h"

namespace tirlow::ProjectPackage {

namespace fs = std::filesystem;
namespace files = platform::files;
using platform::ErrorDomain;
using platform::FileOperation;
using platform::PlatformError;

namespace {

void tell(const ProjectErrorReport& report, const ProjectErrorCause& cause) {
  if (report) report(cause);
}

[[noreturn]] void tooLarge(const fs::path& path) {
  // No real project comes near it, so the file is damaged, not merely large.
  throw platform::json::DecodingError(platform::json::DecodingError::Kind::dataCorrupted, "",
                                      path.filename().string() + " is larger than " +
                                          std::to_string(kMaxDocumentBytes >> 20) + " MiB");
}

std::string readAll(const fs::path& path) {
  const platform::UniqueFd fd = files::openRegularFile(path);
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) throw PlatformError::fromErrno(errno, FileOperation::read, path);
  if (static_cast<std::uint64_t>(info.st_size) > kMaxDocumentBytes) tooLarge(path);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw PlatformError::fromErrno(errno, FileOperation::read, path);
    }
    if (got == 0) return bytes;
    // The file may grow while it is read.
    if (bytes.size() + static_cast<std::size_t>(got) > kMaxDocumentBytes) tooLarge(path);
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

bool isDirectory(const fs::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool pathExists(const fs::path& path) {
  struct stat info{};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

platform::json::Value VersionOnly::toJson(const platform::json::Encoder& encoder) const {
  return platform::json::ObjectWriter(encoder).field("version", version).done();
}

VersionOnly VersionOnly::fromJson(const platform::json::Decoder& decoder) {
  return VersionOnly{decoder.required<std::int64_t>("version")};
}

platform::json::CodingOptions codingOptions() { return platform::json::CodingOptions{.nonFiniteAsStrings = true}; }

namespace {

// The analysis never changes while a project is edited, yet it is most of
// the document: every autosave would encode it again. Its text is kept for
// the few analyses encoded last; a stored analysis is never changed in place,
// so its address names its content for as long as it lives.
class AnalysisTextCache {
 public:
  std::string textOf(const std::shared_ptr<const Analysis>& analysis) {
    {
      std::lock_guard lock(mutex_);
      std::erase_if(entries_, [](const Entry& entry) { return entry.analysis.expired(); });
      for (const auto& entry : entries_) {
        if (entry.analysis.lock() == analysis) return entry.text;
      }
    }
    std::string text =
        platform::json::dump(platform::json::encode(*analysis, codingOptions()), {.sortedKeys = true});
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kEntries) entries_.erase(entries_.begin());
    entries_.push_back(Entry{analysis, text});
    return text;
  }

 private:
  static constexpr std::size_t kEntries = 4;
  struct Entry {
    std::weak_ptr<const Analysis> analysis;
    std::string text;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

AnalysisTextCache& analysisTexts() {
  static AnalysisTextCache cache;
  return cache;
}

}  // namespace

std::string encode(const ProjectFile& project) {
  if (!project.analysis) {
    return platform::json::dump(platform::json::encode(project, codingOptions()), {.sortedKeys = true});
  }
  // "analysis" sorts first among the members: its text opens the object.
  ProjectFile rest = project;
  rest.analysis.reset();
  const std::string others = platform::json::dump(platform::json::encode(rest, codingOptions()), {.sortedKeys = true});
  const std::string analysis = analysisTexts().textOf(project.analysis.shared());
  std::string text;
  text.reserve(analysis.size() + others.size() + 16);
  text += "{\"analysis\":";
  text += analysis;
  text += ',';
  text.append(others, 1);  // past its own "{"
  return text;
}

ProjectFile read(const fs::path& package, const ProjectErrorReport& report) {
  struct stat info{};
  if (::lstat(package.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
    throw PlatformError::fromErrno(errno, FileOperation::read, package);
  }
  std::string bytes;
  try {
    bytes = readAll(package / kDocumentName);
  } catch (const std::exception& error) {
    tell(report, ProjectErrorCause::from(error));
    throw ProjectError::damaged();
  }

  platform::json::Value document;
  std::int64_t version = 0;
  try {
    document = platform::json::parse(bytes);
    version = platform::json::decode<VersionOnly>(document, codingOptions()).version;
  } catch (const std::exception& error) {
    tell(report, ProjectErrorCause::from(error));
    throw ProjectError::damaged();
  }
  if (version >= 2) throw ProjectError::newerVersion(version);
  if (version <= 0) {
    tell(report, {ProjectErrorCause::Kind::invalidContents, "the project format version is " + std::to_string(version)});
    throw ProjectError::damaged();
  }

  ProjectFile::DecodingNotes notes;
  ProjectFile project;
  try {
    project = ProjectFile::fromJson(platform::json::Decoder(document, codingOptions()), &notes);
  } catch (const std::exception& error) {
    tell(report, ProjectErrorCause::from(error));
    throw ProjectError::damaged();
  }
  if (notes.analysisError) {
    tell(report, {ProjectErrorCause::Kind::invalidContents, "analysis unreadable, so dropped: " + *notes.analysisError});
  }
  return project;
}

// The document ends up as the user's own file, so the umask decides who
// may read it, as for any document they save.
void writeSynced(std::string_view bytes, const fs::path& file) { files::writeNewFileSynced(file, bytes, 0666); }

bool sameVolume(const fs::path& a, const fs::path& b) {
  struct stat first{}, second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev;
}

fs::path stagingDirectory(const fs::path& directory) {
  // The temporary folder when it is on the same volume, so a crash leaves
  // nothing in the person's own folder.
  const fs::path temporary = platform::folders::temporary();
  if (sameVolume(temporary, directory)) {
    try {
      auto folder = platform::PrivateTempFolder::create(kTemporaryStagingPrefix, temporary);
      folder.keep();
      return folder.path();
    } catch (const std::exception&) {
      // Fall back to a folder beside the package.
    }
  }
  const fs::path staging = directory / (std::string(kStagingPrefix) + platform::randomUuidText());
  files::makeFolder(staging, 0700);
  return staging;
}

void removeStaleTemporaries(const fs::path& package, platform::Date now) {
  std::error_code error;
  fs::directory_iterator entries(package, error);
  if (error) return;
  const double oldest = now.secondsSinceReference - kStaleTemporarySeconds;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kTemporaryPrefix, 0) != 0) continue;
    struct stat info{};
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    if (platform::Date::fromTimespec(info.st_mtim).secondsSinceReference < oldest) {
      std::error_code ignored;
      fs::remove(entry.path(), ignored);
    }
  }
}

namespace {

// The newest change time of `path` and, for a folder, of what it holds
// `levels` deep; nullopt when something in it cannot be looked at.
std::optional<double> newestChange(const fs::path& path, int levels) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  double newest = platform::Date::fromTimespec(info.st_mtim).secondsSinceReference;
  if (!S_ISDIR(info.st_mode) || levels == 0) return newest;
  std::error_code error;
  fs::directory_iterator entries(path, error);
  if (error) return std::nullopt;
  for (const auto& entry : entries) {
    const auto inner = newestChange(entry.path(), levels - 1);
    if (!inner) return std::nullopt;
    newest = std::max(newest, *inner);
  }
  return newest;
}

// A staging folder of ours left by a crash while staging `name`: a real
// folder we own, holding at most a folder of that name, and unchanged (its
// staged document included) since `oldest`.
bool isStaleStaging(const fs::path& folder, const fs::path& name, double oldest) {
  struct stat info{};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return false;
  for (const auto& entry : entries) {
    if (entry.path().filename() != name) return false;
  }
  const auto newest = newestChange(folder, 3);
  return newest && *newest < oldest;
}

void removeStaleStagingIn(const fs::path& directory, std::string_view prefix, const fs::path& name, double oldest) {
  std::error_code error;
  fs::directory_iterator entries(directory, error);
  if (error) return;
  std::vector<fs::path> stale;
  for (const auto& entry : entries) {
    if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    if (isStaleStaging(entry.path(), name, oldest)) stale.push_back(entry.path());
  }
  for (const auto& folder : stale) removeQuietly(folder);
}

}  // namespace

void removeStaleStaging(const fs::path& package, platform::Date now) {
  const fs::path name = package.filename();
  if (name.empty()) return;
  fs::path parent = package.parent_path();
  if (parent.empty()) parent = ".";
  const double oldest = now.secondsSinceReference - kStaleTemporarySeconds;
  removeStaleStagingIn(parent, kStagingPrefix, name, oldest);
  removeStaleStagingIn(platform::folders::temporary(), kTemporaryStagingPrefix, name, oldest);
}

void writeDocument(std::string_view bytes, const fs::path& package) {
  removeStaleTemporaries(package);
  const fs::path temporary = package / (std::string(kTemporaryPrefix) + platform::randomUuidText());
  const fs::path document = package / kDocumentName;
  writeSynced(bytes, temporary);
  try {
    if (pathExists(document)) {
      files::replaceItem(document, temporary);
    } else {
      try {
        files::moveItem(temporary, document);
      } catch (const PlatformError&) {
        // Another writer put a document there meanwhile: replace it. When
        // ours was moved in and only the folder sync failed, that failure
        // stands.
        if (!pathExists(document) || !pathExists(temporary)) throw;
        files::replaceItem(document, temporary);
      }
    }
  } catch (...) {
    removeQuietly(temporary);
    throw;
  }
  removeQuietly(temporary);
}

void write(const ProjectFile& project, const fs::path& package) {
  const std::string bytes = encode(project);
  removeStaleStaging(package);
  struct stat info{};
  if (::stat(package.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) {
      throw PlatformError(ErrorDomain::file, platform::fileError::writeFileExists, package,
                          std::make_shared<const PlatformError>(PlatformError::posix(EEXIST, package)));
    }
    writeDocument(bytes, package);
    return;
  }

  fs::path parent = package.parent_path();
  if (parent.empty()) parent = ".";
  const fs::path staging = stagingDirectory(parent);
  const fs::path staged = staging / package.filename();
  try {
    files::makeFolder(staged);
    writeSynced(bytes, staged / kDocumentName);
    files::syncFolder(staged);
  } catch (...) {
    removeQuietly(staging);
    throw;
  }
  try {
    files::moveItem(staged, package);
  } catch (const PlatformError&) {
    // Moved but not synced, or the package is not a folder: nothing to mend.
    if (!pathExists(staged) || !isDirectory(package)) {
      removeQuietly(staging);
      throw;
    }
    // Another writer made the package meanwhile: update it in place.
    removeQuietly(staging);
    writeDocument(bytes, package);
    return;
  }
  removeQuietly(staging);
}

}  // namespace tirlow::ProjectPackage

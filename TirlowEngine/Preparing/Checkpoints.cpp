#include "TirlowEngine/Preparing/Checkpoints.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Audio/InputFingerprint.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Files/AtomicFile.h"
#include "platform/foundation/Files/UniqueFd.h"

namespace tirlow {

namespace fs = std::filesystem;
using platform::PlatformError;

namespace {

void makeFolders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw PlatformError::fromErrorCode(error, platform::FileOperation::write, folder);
}

std::string readSmallFile(const fs::path& path) {
  platform::UniqueFd fd(platform::retryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) throw posixError(errno, path);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const auto got = platform::retryOnInterrupt([&] { return ::read(fd.get(), buffer, sizeof buffer); });
    if (got < 0) throw posixError(errno, path);
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// Removes `name` inside the folder `parent` and, when it is a real folder,
// everything in it. Symbolic links are removed as links, never followed.
void removeEntry(int parent, const char* name, const fs::path& path) {
  struct stat info {};
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    throw posixError(errno, path);
  }
  if (!S_ISDIR(info.st_mode)) {
    if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT) throw posixError(errno, path);
    return;
  }
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw posixError(errno, path);
  DIR* folder = ::fdopendir(fd);
  if (folder == nullptr) {
    const int error = errno;
    ::close(fd);
    throw posixError(error, path);
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view entryName(entry->d_name);
    if (entryName != "." && entryName != "..") names.emplace_back(entryName);
  }
  const int readError = errno;
  if (readError != 0) {
    ::closedir(folder);
    throw posixError(readError, path);
  }
  try {
    for (const auto& child : names) removeEntry(::dirfd(folder), child.c_str(), path / child);
  } catch (...) {
    ::closedir(folder);
    throw;
  }
  ::closedir(folder);
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) throw posixError(errno, path);
}

std::mutex& hookMutex() {
  static std::mutex mutex;
  return mutex;
}

MixWriter::WriteHook& writeHook() {
  static MixWriter::WriteHook hook;
  return hook;
}

ssize_t writeBytes(int fd, const void* data, std::size_t size) {
  MixWriter::WriteHook hook;
  {
    std::lock_guard lock(hookMutex());
    hook = writeHook();
  }
  return hook ? hook(fd, data, size) : ::write(fd, data, size);
}

// Step records a full disk kept from their files, by file: the run that
// comes after room is freed saves and reuses them, and the step's work
// is not done again.
std::mutex& unsavedMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<fs::path, std::string>& unsavedRecords() {
  static std::map<fs::path, std::string> records;
  return records;
}

void keepUnsaved(const fs::path& file, std::string text) {
  std::lock_guard lock(unsavedMutex());
  unsavedRecords()[file] = std::move(text);
}

void forgetUnsaved(const fs::path& file) {
  std::lock_guard lock(unsavedMutex());
  unsavedRecords().erase(file);
}

std::optional<std::string> unsaved(const fs::path& file) {
  std::lock_guard lock(unsavedMutex());
  const auto& records = unsavedRecords();
  const auto found = records.find(file);
  if (found == records.end()) return std::nullopt;
  return found->second;
}

bool isDiskFullNumber(int error) { return error == ENOSPC || error == EDQUOT; }

bool isDiskFullError(const PlatformError& error) {
  if (error.is(platform::ErrorDomain::file, platform::fileError::writeOutOfSpace)) return true;
  if (error.domain() == platform::ErrorDomain::posix && isDiskFullNumber(error.code())) return true;
  return error.underlying() && isDiskFullError(*error.underlying());
}

}  // namespace

PlatformError posixError(int error, const fs::path& url) { return PlatformError::posix(error, url); }

bool isDiskFull(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const AudioError& audio) {
    return audio.kind() == AudioError::Kind::diskFull;
  } catch (const PlatformError& platformError) {
    return isDiskFullError(platformError);
  } catch (const std::system_error& system) {
    const auto& code = system.code();
    return (code.category() == std::generic_category() || code.category() == std::system_category()) &&
           isDiskFullNumber(code.value());
  } catch (...) {
    return false;
  }
}

// ---- Checkpoints ----

std::string Checkpoints::folderName(const std::vector<fs::path>& tracks) {
  try {
    return inputFingerprint(tracks);
  } catch (const fs::filesystem_error& error) {
    throw PlatformError::fromErrorCode(error.code(), platform::FileOperation::read, error.path1());
  }
}

bool Checkpoints::isFolderName(std::string_view name) {
  if (name.size() != 64) return false;
  for (const char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

fs::path Checkpoints::fileURL(PrepareStep step) const { return folder / (std::string(rawValue(step)) + ".json"); }

void Checkpoints::saveBody(platform::json::Value body, PrepareStep step) const {
  platform::json::Value envelope = platform::json::Value::object();
  envelope["format"] = kCheckpointFormat;
  envelope["step"] = std::string(rawValue(step));
  envelope["body"] = std::move(body);
  const auto file = fileURL(step);
  auto text = platform::json::dump(envelope);
  try {
    makeFolders(folder);
    platform::files::writeFileAtomically(file, text);
  } catch (const PlatformError& error) {
    if (isDiskFullError(error)) keepUnsaved(file, std::move(text));
    throw;
  }
  forgetUnsaved(file);
}

std::optional<platform::json::Value> Checkpoints::loadBody(PrepareStep step) const {
  const auto file = fileURL(step);
  std::string text;
  try {
    text = readSmallFile(file);
    // What is on disk is newer than anything kept here.
    forgetUnsaved(file);
  } catch (const PlatformError&) {
    auto kept = unsaved(file);
    if (!kept) throw;
    text = std::move(*kept);
    // Saved now if there is room again; kept here, and used, if not.
    try {
      makeFolders(folder);
      platform::files::writeFileAtomically(file, text);
      forgetUnsaved(file);
    } catch (const PlatformError&) {
    }
  }
  const auto document = platform::json::parse(text);
  const platform::json::Decoder decoder(document, codingOptions());
  decoder.expectObject();
  if (decoder.required<std::int64_t>("format") != kCheckpointFormat) return std::nullopt;
  if (decoder.required<PrepareStep>("step") != step) return std::nullopt;
  decoder.child("body").expectObject();
  return document.at("body");
}

void Checkpoints::clear(PrepareStep from) const noexcept {
  for (const auto step : kAllPrepareSteps) {
    if (stepIndex(step) < stepIndex(from)) continue;
    ::unlink(fileURL(step).c_str());
    forgetUnsaved(fileURL(step));
  }
  if (from == PrepareStep::reading) ::unlink((folder / std::string(kMixFileName)).c_str());
}

void Checkpoints::removeAll() const {
  const auto name = folder.filename().empty() ? folder.parent_path().filename() : folder.filename();
  const auto target = folder.filename().empty() ? folder.parent_path() : folder;
  if (!isFolderName(name.string())) {
    throw PlatformError(platform::ErrorDomain::file, platform::fileError::writeNoPermission, target);
  }
  for (const auto step : kAllPrepareSteps) forgetUnsaved(fileURL(step));
  const auto parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) {
    if (errno == ENOENT) return;
    throw posixError(errno, parent);
  }
  platform::UniqueFd owned(parentFd);
  removeEntry(parentFd, name.c_str(), target);
}

std::int64_t Checkpoints::requiredSpace(std::int64_t sampleCount, bool mixPresent, double duration) {
  const std::int64_t mix = mixPresent ? 0 : sampleCount * 4;
  const auto perSecond = static_cast<std::int64_t>(std::ceil(duration * static_cast<double>(kPreparingBytesPerSecond)));
  return mix + perSecond + kPreparingSpaceMargin;
}

// ---- MixFile ----

std::optional<MixFile> MixFile::open(const fs::path& folder, std::int64_t count) {
  const auto url = folder / std::string(kMixFileName);
  struct stat info {};
  if (::stat(url.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (count < 0 || static_cast<std::int64_t>(info.st_size) != count * 4) return std::nullopt;
  return MixFile{url, count};
}

std::vector<float> MixFile::read() const {
  platform::UniqueFd fd(platform::retryOnInterrupt([&] { return ::open(url.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) throw posixError(errno, url);
  std::vector<float> samples(static_cast<std::size_t>(count));
  auto* bytes = reinterpret_cast<char*>(samples.data());
  const std::size_t total = samples.size() * sizeof(float);
  std::size_t done = 0;
  while (done < total) {
    const auto got = platform::retryOnInterrupt(
        [&] { return ::pread(fd.get(), bytes + done, total - done, static_cast<off_t>(done)); });
    if (got < 0) throw posixError(errno, url);
    if (got == 0) throw PlatformError(platform::ErrorDomain::file, platform::fileError::readCorruptFile, url);
    done += static_cast<std::size_t>(got);
  }
  return samples;
}

// ---- MixWriter ----

static_assert(sizeof(float) == 4, "the mix file holds 32-bit floats");

MixWriter::MixWriter(fs::path url) : url_(std::move(url)) {
  partial_ = url_;
  partial_ += ".partial";
  makeFolders(url_.parent_path());
  descriptor_ = platform::retryOnInterrupt([&] {
    return ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  });
  if (descriptor_ < 0) throw posixError(errno, partial_);
}

MixWriter::~MixWriter() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
    ::unlink(partial_.c_str());
  }
}

void MixWriter::append(std::span<const float> samples) {
  const auto* bytes = reinterpret_cast<const char*>(samples.data());
  const std::size_t total = samples.size_bytes();
  std::size_t done = 0;
  while (done < total) {
    const ssize_t wrote = writeBytes(descriptor_, bytes + done, total - done);
    if (wrote < 0 && errno == EINTR) continue;
    // A write that moves nothing leaves errno stale: it is an I/O error.
    const int error = wrote < 0 ? errno : (wrote == 0 ? EIO : 0);
    if (error == ENOSPC || error == EDQUOT) throw AudioError::diskFull();
    if (error != 0) throw posixError(error, partial_);
    done += static_cast<std::size_t>(wrote);
  }
  count_ += static_cast<std::int64_t>(samples.size());
}

MixFile MixWriter::finish() {
  const int fd = std::exchange(descriptor_, -1);
  if (::close(fd) != 0 && errno != EINTR) throw posixError(errno, partial_);
  if (::rename(partial_.c_str(), url_.c_str()) != 0) throw posixError(errno, url_);
  return MixFile{url_, count_};
}

void MixWriter::setWriteHookForTesting(WriteHook hook) {
  std::lock_guard lock(hookMutex());
  writeHook() = std::move(hook);
}

// ---- CheckpointLock ----

namespace {

// Whether the open file is the one the path names now: a lock file removed
// (and perhaps made again) while it was waited for locks nothing.
bool namesTheOpenFile(int descriptor, const fs::path& path) {
  struct stat held {}, named {};
  if (::fstat(descriptor, &held) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

fs::path CheckpointLock::lockFile(const Checkpoints& checkpoints) {
  auto folder = checkpoints.folder.filename().empty() ? checkpoints.folder.parent_path() : checkpoints.folder;
  auto file = folder;
  file += ".lock";
  return file;
}

CheckpointLock::CheckpointLock(const Checkpoints& checkpoints, std::stop_token token) : file_(lockFile(checkpoints)) {
  makeFolders(file_.parent_path());
  for (;;) {
    descriptor_ = platform::retryOnInterrupt(
        [&] { return ::open(file_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644); });
    if (descriptor_ < 0) throw posixError(errno, file_);
    for (;;) {
      if (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0) break;
      const int error = errno;
      if (error != EWOULDBLOCK && error != EINTR) {
        ::close(std::exchange(descriptor_, -1));
        throw posixError(error, file_);
      }
      if (token.stop_requested()) {
        ::close(std::exchange(descriptor_, -1));
        throw platform::Cancelled();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (namesTheOpenFile(descriptor_, file_)) return;
    // Its holder removed it on release: lock the file that is there now.
    ::close(std::exchange(descriptor_, -1));
  }
}

CheckpointLock::~CheckpointLock() {
  if (descriptor_ < 0) return;
  // Removed while still held: a waiter that then locks the removed file
  // sees that it is gone and takes the path's new one.
  if (namesTheOpenFile(descriptor_, file_)) ::unlink(file_.c_str());
  ::close(descriptor_);
}

int Checkpoints::removeUnneeded(const fs::path& cache, const std::function<bool(const std::string&)>& needed) noexcept {
  int removed = 0;
  try {
    std::vector<std::string> names;
    DIR* folder = ::opendir(cache.c_str());
    if (folder == nullptr) return 0;
    while (const dirent* entry = ::readdir(folder)) {
      if (isFolderName(entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(folder);
    for (const auto& name : names) {
      const Checkpoints checkpoints{cache / name};
      struct stat info {};
      if (::lstat(checkpoints.folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
      const auto lock = CheckpointLock::lockFile(checkpoints);
      platform::UniqueFd fd(platform::retryOnInterrupt(
          [&] { return ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644); }));
      if (!fd) continue;
      // Held: a run of it goes on, here or in another process.
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !namesTheOpenFile(fd.get(), lock)) continue;
      bool keep = true;
      try {
        keep = needed(name);
      } catch (...) {
      }
      if (!keep) {
        try {
          checkpoints.removeAll();
          ++removed;
        } catch (...) {
        }
      }
      // Let go as a holder does: a run waiting for it takes the path's new file.
      ::unlink(lock.c_str());
    }
  } catch (...) {
  }
  CheckpointLock::removeUnheld(cache);
  return removed;
}

void CheckpointLock::removeUnheld(const fs::path& cache) noexcept {
  DIR* folder = ::opendir(cache.c_str());
  if (folder == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name(entry->d_name);
    if (name.size() == 69 && name.ends_with(".lock") && Checkpoints::isFolderName(name.substr(0, 64))) {
      names.emplace_back(name);
    }
  }
  ::closedir(folder);
  for (const auto& name : names) {
    const fs::path file = cache / name;
    platform::UniqueFd fd(
        platform::retryOnInterrupt([&] { return ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC); }));
    if (!fd) continue;
    // Locked: a live preparation holds it. Otherwise removed under the
    // lock, as a releasing holder removes its own.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (namesTheOpenFile(fd.get(), file)) ::unlink(file.c_str());
  }
}

}  // namespace tirlow

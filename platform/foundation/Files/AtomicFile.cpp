#include "platform/foundation/Files/AtomicFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/foundation/Crypto/Uuid.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Files/UniqueFd.h"

namespace platform::files {

namespace fs = std::filesystem;

namespace {

std::mutex hookMutex;
std::shared_ptr<const FaultHook> hook;

// 0, or the errno a test wants this step to fail with.
int injected(WriteStep step, const fs::path& path) {
  std::shared_ptr<const FaultHook> current;
  {
    std::lock_guard lock(hookMutex);
    current = hook;
  }
  return current && *current ? (*current)(step, path) : 0;
}

[[noreturn]] void fail(int error, FileOperation operation, const fs::path& path) {
  throw PlatformError::fromErrno(error, operation, path);
}

void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

void renameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) fail(errno, FileOperation::write, to);
  // A file system without no-replace renames: a hard link cannot overwrite,
  // and folders are checked just before the rename.
  struct stat info{};
  if (::lstat(from.c_str(), &info) != 0) fail(errno, FileOperation::write, from);
  if (!S_ISDIR(info.st_mode)) {
    if (::link(from.c_str(), to.c_str()) != 0) fail(errno, FileOperation::write, to);
    ::unlink(from.c_str());
    return;
  }
  if (::lstat(to.c_str(), &info) == 0) fail(EEXIST, FileOperation::write, to);
  if (::rename(from.c_str(), to.c_str()) != 0) fail(errno, FileOperation::write, to);
}

fs::path parentOf(const fs::path& path) {
  auto parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

void setFaultHookForTesting(FaultHook newHook) {
  std::lock_guard lock(hookMutex);
  hook = newHook ? std::make_shared<const FaultHook>(std::move(newHook)) : nullptr;
}

void writeNewFileSynced(const fs::path& path, std::string_view bytes, int mode) {
  if (int error = injected(WriteStep::create, path)) fail(error, FileOperation::write, path);
  UniqueFd fd(retryOnInterrupt(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)); }));
  if (!fd) fail(errno, FileOperation::write, path);
  // From here on the file is ours, and it goes again on every failure.
  const auto failAndRemove = [&](int error) {
    fd.reset();
    removeQuietly(path);
    fail(error, FileOperation::write, path);
  };
  if (int error = injected(WriteStep::write, path)) failAndRemove(error);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      failAndRemove(errno);
    }
    written += static_cast<std::size_t>(count);
  }
  if (int error = injected(WriteStep::sync, path)) failAndRemove(error);
  if (retryOnInterrupt([&] { return ::fsync(fd.get()); }) != 0) failAndRemove(errno);
  if (int error = injected(WriteStep::close, path)) failAndRemove(error);
  // The data is on the device; a failing close has nothing left to lose.
  ::close(fd.release());
}

void syncFolder(const fs::path& folder) {
  if (int error = injected(WriteStep::syncFolder, folder)) fail(error, FileOperation::write, folder);
  UniqueFd fd(retryOnInterrupt([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd) fail(errno, FileOperation::write, folder);
  if (retryOnInterrupt([&] { return ::fsync(fd.get()); }) != 0 && errno != EINVAL) {
    fail(errno, FileOperation::write, folder);
  }
}

void replaceItem(const fs::path& target, const fs::path& replacement) {
  if (int error = injected(WriteStep::rename, target)) fail(error, FileOperation::write, target);
  if (::rename(replacement.c_str(), target.c_str()) != 0) fail(errno, FileOperation::write, target);
  syncFolder(parentOf(target));
}

void moveItem(const fs::path& from, const fs::path& to) {
  if (int error = injected(WriteStep::rename, to)) fail(error, FileOperation::write, to);
  renameNoReplace(from, to);
  syncFolder(parentOf(to));
}

void makeFolder(const fs::path& path, int mode) {
  if (int error = injected(WriteStep::makeFolder, path)) fail(error, FileOperation::write, path);
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) fail(errno, FileOperation::write, path);
}

void writeFileAtomically(const fs::path& path, std::string_view bytes, int mode) {
  const fs::path temporary = parentOf(path) / ("." + path.filename().string() + ".writing-" + randomUuidText());
  writeNewFileSynced(temporary, bytes, mode);
  try {
    replaceItem(path, temporary);
  } catch (...) {
    removeQuietly(temporary);
    throw;
  }
}

}  // namespace platform::files

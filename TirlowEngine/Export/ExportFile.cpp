#include "TirlowEngine/Export/ExportFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace tirlow {

namespace {

std::mutex faultLock;
ExportFile::WriteFault* installedFault = nullptr;

int injectedFault(const std::filesystem::path& path, std::int64_t offset, std::size_t size) {
  ExportFile::WriteFault fault;
  {
    std::lock_guard lock(faultLock);
    if (!installedFault) return 0;
    fault = *installedFault;
  }
  return fault ? fault(path, offset, size) : 0;
}

}  // namespace

ExportFile ExportFile::create(const std::filesystem::path& path, int mode, int& error) {
  ExportFile file;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    error = errno;
    return file;
  }
  error = 0;
  file.path_ = path;
  file.fd_.reset(fd);
  return file;
}

int ExportFile::writeAll(int fd, const std::filesystem::path& path, std::int64_t offset, const void* data,
                         std::size_t size) {
  if (size == 0) return 0;
  if (const int fault = injectedFault(path, offset, size)) return fault;
  const char* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += std::size_t(n);
  }
  return 0;
}

int ExportFile::write(const void* data, std::size_t size) {
  if (!fd_) return EBADF;
  const int error = writeAll(fd_.get(), path_, position_, data, size);
  if (error != 0) {
    // Part of the bytes may have gone out: learn where the descriptor is.
    const off_t at = ::lseek(fd_.get(), 0, SEEK_CUR);
    if (at >= 0) {
      position_ = at;
      size_ = std::max(size_, position_);
    }
    return error;
  }
  position_ += std::int64_t(size);
  size_ = std::max(size_, position_);
  return 0;
}

int ExportFile::seek(std::int64_t offset) {
  if (!fd_) return EBADF;
  if (::lseek(fd_.get(), off_t(offset), SEEK_SET) < 0) return errno;
  position_ = offset;
  return 0;
}

int ExportFile::sync() {
  if (!fd_) return EBADF;
  return ::fsync(fd_.get()) == 0 ? 0 : errno;
}

int ExportFile::close() {
  if (!fd_) return 0;
  const int fd = fd_.release();
  return ::close(fd) == 0 ? 0 : errno;
}

ExportFile::FaultOverride::FaultOverride(WriteFault fault) {
  std::lock_guard lock(faultLock);
  delete installedFault;
  installedFault = new WriteFault(std::move(fault));
}

ExportFile::FaultOverride::~FaultOverride() {
  std::lock_guard lock(faultLock);
  delete installedFault;
  installedFault = nullptr;
}

}  // namespace tirlow

#include "platform/foundation/Files/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/foundation/Files/UniqueFd.h"

namespace platform {

namespace {
[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}
}  // namespace

std::shared_ptr<const MappedFile> MappedFile::open(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) fail("cannot open file", path, errno);
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) fail("cannot read file attributes", path, errno);
  if (!S_ISREG(info.st_mode)) fail("cannot map file", path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);

  std::shared_ptr<MappedFile> file(new MappedFile());
  const auto size = static_cast<std::size_t>(info.st_size);
  if (size == 0) return file;

  if (void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0); address != MAP_FAILED) {
    file->data_ = static_cast<const std::byte*>(address);
    file->size_ = size;
    file->mapped_ = true;
    return file;
  }

  // Mapping refused (some file systems do): read the whole file instead.
  file->copy_.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd.get(), file->copy_.data() + done, size - done, static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("cannot read file", path, errno);
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  file->copy_.resize(done);
  file->data_ = file->copy_.data();
  file->size_ = done;
  return file;
}

MappedFile::~MappedFile() {
  if (mapped_) ::munmap(const_cast<std::byte*>(data_), size_);
}

}  // namespace platform

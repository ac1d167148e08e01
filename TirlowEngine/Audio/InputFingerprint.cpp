#include "TirlowEngine/Audio/InputFingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "platform/foundation/Crypto/Sha256.h"
#include "platform/foundation/Time/Date.h"

namespace tirlow {

namespace {

constexpr std::uint64_t kChunk = 1 << 20;

[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

void addBigEndian(platform::Sha256& sha, std::uint64_t value) {
  std::array<std::uint8_t, 8> bytes{};
  for (int i = 7; i >= 0; --i, value >>= 8) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
  sha.update(bytes);
}

// Adds up to `count` bytes from `offset`, read in 1 MiB chunks.
void addContents(platform::Sha256& sha, int fd, std::uint64_t offset, std::uint64_t count, std::vector<std::uint8_t>& buffer,
                 const std::filesystem::path& path) {
  while (count > 0) {
    const auto want = static_cast<std::size_t>(std::min(count, kChunk));
    const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      fail("cannot read", path);
    }
    if (got == 0) return;  // the file got shorter
    sha.update(std::span(buffer.data(), static_cast<std::size_t>(got)));
    offset += static_cast<std::uint64_t>(got);
    count -= static_cast<std::uint64_t>(got);
  }
}

}  // namespace

std::string inputFingerprint(const std::vector<std::filesystem::path>& files) {
  platform::Sha256 sha;
  std::vector<std::uint8_t> buffer(kChunk);
  for (const auto& path : files) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open", path);
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0) fail("cannot read attributes", path);
    const auto size = static_cast<std::uint64_t>(status.st_size);
    addBigEndian(sha, size);
    addBigEndian(sha, std::bit_cast<std::uint64_t>(platform::Date::fromTimespec(status.st_mtim).secondsSinceReference));
    if (size <= 2 * kChunk) {
      addContents(sha, fd, 0, size, buffer, path);
    } else {
      addContents(sha, fd, 0, kChunk, buffer, path);
      addContents(sha, fd, size - kChunk, kChunk, buffer, path);
    }
  }
  return platform::Sha256::hex(sha.finish());
}

}  // namespace tirlow

#include "TirlowEngine/Audio/Mp3GaplessInfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tirlow {

namespace {

std::uint32_t bigEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

// Reads up to `count` bytes at `offset`; nullopt when the read fails.
std::optional<std::size_t> readUpTo(int fd, std::uint64_t offset, std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace

std::optional<Mp3GaplessInfo> parseMp3GaplessInfo(std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  std::size_t i = 0;
  bool found = false;
  for (; i + 4 <= n; ++i) {
    if (b[i] != 0xFF || (b[i + 1] & 0xE0) != 0xE0) continue;
    const int version = (b[i + 1] >> 3) & 3;
    const int layer = (b[i + 1] >> 1) & 3;
    if (version == 1 || layer != 1) continue;
    if ((b[i + 2] >> 4) == 15 || ((b[i + 2] >> 2) & 3) == 3) continue;
    found = true;
    break;
  }
  if (!found) return std::nullopt;

  const bool mpeg1 = ((b[i + 1] >> 3) & 3) == 3;
  const bool mono = (b[i + 3] >> 6) == 3;
  const std::size_t crc = (b[i + 1] & 1) == 0 ? 2 : 0;
  const std::size_t sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  const std::size_t t = i + 4 + crc + sideInfo;
  if (t + 8 > n) return std::nullopt;
  if (std::memcmp(&b[t], "Xing", 4) != 0 && std::memcmp(&b[t], "Info", 4) != 0) return std::nullopt;

  const std::uint32_t flags = bigEndian32(&b[t + 4]);
  if ((flags & 1) == 0) return std::nullopt;
  std::size_t p = t + 8;
  if (p + 4 > n) return std::nullopt;
  const std::uint32_t frameCount = bigEndian32(&b[p]);
  p += 4;

  Mp3GaplessInfo info;
  if (flags & 2) {
    if (p + 4 > n) return std::nullopt;
    info.byteCount = bigEndian32(&b[p]);
    info.byteCountUnknown = info.byteCount == 0;
    p += 4;
  }
  if (flags & 4) p += 100;
  if (flags & 8) p += 4;
  if (p + 24 > n) return std::nullopt;
  if (std::memcmp(&b[p], "LAME", 4) != 0 && std::memcmp(&b[p], "Lav", 3) != 0) return std::nullopt;

  const std::uint32_t d = std::uint32_t{b[p + 21]} << 16 | std::uint32_t{b[p + 22]} << 8 | b[p + 23];
  info.encoderDelay = d >> 12;
  info.encoderPadding = d & 0xFFF;
  info.totalSamples = static_cast<std::int64_t>(frameCount) * (mpeg1 ? 1152 : 576);
  return info;
}

std::optional<Mp3GaplessInfo> readMp3GaplessInfo(const std::filesystem::path& url) {
  const int fd = ::open(url.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  std::array<std::uint8_t, 10> head{};
  const auto got = readUpTo(fd, 0, head.data(), head.size());
  if (!got || *got == 0) return std::nullopt;
  std::uint64_t offset = 0;
  if (*got == 10 && std::memcmp(head.data(), "ID3", 3) == 0) {
    std::uint64_t size = 0;
    for (int i = 6; i < 10; ++i) size = size * 128 + (head[i] & 0x7F);
    offset = size + ((head[5] & 0x10) ? 20 : 10);
  }
  std::vector<std::uint8_t> bytes(4096);
  const auto read = readUpTo(fd, offset, bytes.data(), bytes.size());
  if (!read || *read == 0) return std::nullopt;
  bytes.resize(*read);
  return parseMp3GaplessInfo(bytes);
}

}  // namespace tirlow

#include "Dezerezizi/Foundation/WavHeader.h"

#include <algorithm>
#include <cstring>

namespace dezerezizi {

namespace {
std::uint32_t u32(std::span<const std::byte> b, std::uint64_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t u16(std::span<const std::byte> b, std::uint64_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned>(b[at]) | static_cast<unsigned>(b[at + 1]) << 8);
}

bool is(std::span<const std::byte> b, std::uint64_t at, const char (&id)[5]) {
  return std::memcmp(b.data() + at, id, 4) == 0;
}
}  // namespace

std::optional<WavLayout> inspectWavHeader(std::span<const std::byte> bytes, std::int64_t targetRate) {
  const std::uint64_t length = bytes.size();
  if (length < 12 || !is(bytes, 0, "RIFF") || !is(bytes, 8, "WAVE")) return std::nullopt;
  if (length < 20) return std::nullopt;

  bool formatMatches = false;
  std::uint64_t header = 12;
  for (;;) {
    const std::uint64_t body = header + 8;
    if (body > length) return std::nullopt;
    const std::uint64_t size = u32(bytes, header + 4);
    if (is(bytes, header, "fmt ")) {
      if (body + 16 > length) return std::nullopt;
      std::uint16_t tag = u16(bytes, body);
      const std::uint16_t channels = u16(bytes, body + 2);
      const std::uint32_t rate = u32(bytes, body + 4);
      const std::uint16_t bits = u16(bytes, body + 14);
      // Extensible: the sub-format's first two bytes name the real format.
      if (tag == 0xFFFE && size >= 40 && body + 26 <= length) tag = u16(bytes, body + 24);
      formatMatches = tag == 1 && channels == 1 && targetRate >= 0 && rate == static_cast<std::uint64_t>(targetRate) &&
                      bits == 16;
    } else if (is(bytes, header, "data")) {
      if (!formatMatches) return std::nullopt;
      const std::uint64_t present = std::min(length - body, size);
      return WavLayout{static_cast<std::int64_t>(body), static_cast<std::int64_t>(present / 2)};
    }
    // Chunks are padded to an even size.
    header = body + size + (size % 2);
  }
}

}  // namespace dezerezizi

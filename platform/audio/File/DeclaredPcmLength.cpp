#include "platform/audio/File/DeclaredPcmLength.h"

#include <cstring>

#include "platform/audio/File/AudioFileError.h"

namespace platform::audio {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::uint64_t le64(const std::uint8_t* p) { return std::uint64_t{le32(p)} | std::uint64_t{le32(p + 4)} << 32; }

std::uint64_t be64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

[[noreturn]] void malformed(const char* what) { throw AudioFileError(AudioFileError::Kind::cannotOpen, what); }

std::uint64_t advance(std::uint64_t offset, std::uint64_t header, std::uint64_t body) {
  std::uint64_t next = 0;
  if (__builtin_add_overflow(offset, header, &next) || __builtin_add_overflow(next, body, &next)) {
    malformed("chunk size out of range");
  }
  return next;
}

}  // namespace

std::optional<std::uint64_t> declaredWavDataBytes(FileWindow& file) {
  auto head = file.bytes(0, 12);
  if (head.empty() || std::memcmp(head.data() + 8, "WAVE", 4) != 0) return std::nullopt;
  const bool rf64 = std::memcmp(head.data(), "RF64", 4) == 0 || std::memcmp(head.data(), "BW64", 4) == 0;
  if (!rf64 && std::memcmp(head.data(), "RIFF", 4) != 0) return std::nullopt;

  std::optional<std::uint64_t> ds64DataBytes;
  std::uint64_t offset = 12;
  while (offset < file.fileSize()) {
    auto chunk = file.bytes(offset, 8);
    if (chunk.empty()) break;
    const std::uint32_t size = le32(chunk.data() + 4);
    if (rf64 && std::memcmp(chunk.data(), "ds64", 4) == 0) {
      auto body = file.bytes(offset + 8, 16);
      if (body.empty()) return std::nullopt;
      ds64DataBytes = le64(body.data() + 8);
    } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
      if (rf64 && size == 0xFFFFFFFFu) return ds64DataBytes;
      if (size == 0 || size == 0xFFFFFFFFu) return std::nullopt;  // left open by a streaming writer
      return size;
    }
    offset = advance(offset, 8, std::uint64_t{size} + (size & 1));
  }
  return std::nullopt;
}

std::optional<std::uint64_t> declaredCafDataBytes(FileWindow& file) {
  auto head = file.bytes(0, 8);
  if (head.empty() || std::memcmp(head.data(), "caff", 4) != 0) return std::nullopt;
  std::uint64_t offset = 8;
  while (offset < file.fileSize()) {
    auto chunk = file.bytes(offset, 12);
    if (chunk.empty()) break;
    const auto size = static_cast<std::int64_t>(be64(chunk.data() + 4));
    if (std::memcmp(chunk.data(), "data", 4) == 0) {
      if (size == -1) return std::nullopt;  // runs to the end of the file
      if (size < 4) malformed("data chunk too small");
      return static_cast<std::uint64_t>(size) - 4;  // after the edit count
    }
    if (size < 0) malformed("negative chunk size");
    offset = advance(offset, 12, static_cast<std::uint64_t>(size));
  }
  return std::nullopt;
}

}  // namespace platform::audio

// Walks the members of a tar stream in order (POSIX ustar with its name
// prefix, GNU long names, pax extended headers for path and size). Nothing
// is written to disk: a member's content is read into memory, up to a
// limit, or skipped. Untrusted input: header checksums, number fields and
// sizes are checked, and a stream that ends inside a member is an error.
#pragma once

#include "noisereducer/src/runtime/gzip_reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace noisereducer {

struct tar_member {
  std::string path;
  char type = '0';  // the header's type flag ('0' or '\0' for a regular file)
  std::uint64_t size = 0;
};

class tar_reader {
 public:
  static constexpr std::size_t block_bytes = 512;
  static constexpr std::size_t max_long_name_bytes = 64 * 1024;
  static constexpr std::size_t max_extended_header_bytes = 1024 * 1024;

  explicit tar_reader(byte_source& source) : source_(source) {}

  // The next member, or nullopt at the end of the archive (a zero block,
  // or the end of the stream between members). Skips what is left of the
  // previous member's content. Throws noisereducer::error.
  std::optional<tar_member> next();

  // The current member's whole content. Throws when it is larger than
  // `max_bytes` (before reading any of it) or when the stream ends early.
  std::vector<std::byte> read_content(std::uint64_t max_bytes);

 private:
  // Exactly `size` bytes, or an error; `at_boundary` allows a clean end
  // before the first byte (returns false).
  bool read_exact(std::byte* out, std::size_t size, bool at_boundary);
  void skip(std::uint64_t size);
  void finish_member();

  byte_source& source_;
  std::uint64_t remaining_ = 0;  // content bytes of the current member not yet read
  std::uint64_t padding_ = 0;    // bytes up to the next block boundary
  bool ended_ = false;
};

// The path between double quotes, with quotes, backslashes, control
// characters and bytes that are not UTF-8 escaped.
std::string quoted_path(const std::string& path);

}  // namespace noisereducer

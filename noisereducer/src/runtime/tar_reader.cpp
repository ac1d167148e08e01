#include "noisereducer/src/runtime/tar_reader.h"

#include "noisereducer/src/runtime/error.h"
#include "noisereducer/src/runtime/ini_document.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>

namespace noisereducer {

namespace {

using block = std::array<std::byte, tar_reader::block_bytes>;

std::string_view field(const block& header, std::size_t offset, std::size_t length) {
  const char* start = reinterpret_cast<const char*>(header.data()) + offset;
  const std::size_t used = std::find(start, start + length, '\0') - start;
  return {start, used};
}

// An octal field (leading spaces, digits, then NUL or space), or a
// base-256 one (high bit of the first byte set).
std::uint64_t number_field(const block& header, std::size_t offset, std::size_t length, const char* name) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(header.data()) + offset;
  if (bytes[0] & 0x80) {
    if (bytes[0] != 0x80) throw error(std::string("damaged archive header: negative ") + name);
    std::uint64_t value = 0;
    for (std::size_t i = 1; i < length; ++i) {
      if (value >> 56) throw error(std::string("damaged archive header: ") + name + " too large");
      value = (value << 8) | bytes[i];
    }
    return value;
  }
  std::size_t i = 0;
  while (i < length && bytes[i] == ' ') ++i;
  std::uint64_t value = 0;
  for (; i < length && bytes[i] >= '0' && bytes[i] <= '7'; ++i) {
    if (value >> 60) throw error(std::string("damaged archive header: ") + name + " too large");
    value = value * 8 + (bytes[i] - '0');
  }
  for (; i < length; ++i) {
    if (bytes[i] != ' ' && bytes[i] != '\0') throw error(std::string("damaged archive header: bad ") + name + " field");
  }
  return value;
}

bool checksum_matches(const block& header) {
  const std::uint64_t stored = number_field(header, 148, 8, "checksum");
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const bool in_field = i >= 148 && i < 156;
    const auto byte = in_field ? static_cast<unsigned char>(' ') : static_cast<unsigned char>(header[i]);
    unsigned_sum += byte;
    signed_sum += static_cast<signed char>(byte);
  }
  return stored == unsigned_sum || static_cast<std::int64_t>(stored) == signed_sum;
}

bool all_zero(const block& header) {
  return std::all_of(header.begin(), header.end(), [](std::byte b) { return b == std::byte{0}; });
}

struct extended_values {
  std::optional<std::string> path;
  std::optional<std::uint64_t> size;
};

// pax records: "<length> <key>=<value>\n", the length counting the whole record.
extended_values parse_extended(std::string_view text) {
  extended_values values;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos || space == 0) throw error("damaged extended header");
    std::uint64_t length = 0;
    for (char c : text.substr(0, space)) {
      if (c < '0' || c > '9' || length > text.size()) throw error("damaged extended header");
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (length <= space + 1 || length > text.size() || text[length - 1] != '\n') {
      throw error("damaged extended header");
    }
    const std::string_view record = text.substr(space + 1, length - space - 2);
    text.remove_prefix(length);
    const std::size_t equals = record.find('=');
    if (equals == std::string_view::npos) throw error("damaged extended header");
    const std::string_view key = record.substr(0, equals);
    const std::string_view value = record.substr(equals + 1);
    if (key == "path") {
      values.path = std::string(value);
    } else if (key == "size") {
      std::uint64_t size = 0;
      if (value.empty()) throw error("damaged extended header: empty size");
      for (char c : value) {
        if (c < '0' || c > '9' || size > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) {
          throw error("damaged extended header: bad size");
        }
        size = size * 10 + static_cast<std::uint64_t>(c - '0');
      }
      values.size = size;
    }
  }
  return values;
}

}  // namespace

bool tar_reader::read_exact(std::byte* out, std::size_t size, bool at_boundary) {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t got = source_.read(out + done, size - done);
    if (got == 0) {
      if (done == 0 && at_boundary) return false;
      throw error("the archive ends inside a member");
    }
    done += got;
  }
  return true;
}

void tar_reader::skip(std::uint64_t size) {
  std::array<std::byte, 16 * 1024> scratch;
  while (size > 0) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, scratch.size()));
    read_exact(scratch.data(), piece, false);
    size -= piece;
  }
}

void tar_reader::finish_member() {
  skip(remaining_);
  remaining_ = 0;
  skip(padding_);
  padding_ = 0;
}

std::optional<tar_member> tar_reader::next() {
  if (ended_) return std::nullopt;
  finish_member();
  std::optional<std::string> long_name;
  extended_values extended;
  for (;;) {
    block header;
    if (!read_exact(header.data(), header.size(), true) || all_zero(header)) {
      ended_ = true;
      if (long_name || extended.path || extended.size) throw error("the archive ends after an extended header");
      return std::nullopt;
    }
    if (!checksum_matches(header)) throw error("damaged archive header (checksum mismatch)");
    const char type = static_cast<char>(header[156]);
    std::uint64_t size = number_field(header, 124, 12, "size");
    if (extended.size && type != 'x' && type != 'g' && type != 'L' && type != 'K') size = *extended.size;
    remaining_ = size;
    padding_ = (block_bytes - size % block_bytes) % block_bytes;

    if (type == 'L' || type == 'x' || type == 'g' || type == 'K') {
      const std::uint64_t limit = type == 'L' || type == 'K' ? max_long_name_bytes : max_extended_header_bytes;
      const std::vector<std::byte> content = read_content(limit);
      finish_member();
      const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
      if (type == 'L') {
        long_name = std::string(text.substr(0, text.find('\0')));
      } else if (type == 'x') {
        const extended_values values = parse_extended(text);
        if (values.path) extended.path = values.path;
        if (values.size) extended.size = values.size;
      }
      continue;  // global headers and long link names change no path we read
    }

    tar_member member;
    member.type = type;
    member.size = size;
    if (extended.path) {
      member.path = *extended.path;
    } else if (long_name) {
      member.path = *long_name;
    } else {
      const std::string_view name = field(header, 0, 100);
      const std::string_view magic(reinterpret_cast<const char*>(header.data()) + 257, 6);
      const std::string_view prefix = magic == std::string_view("ustar\0", 6) ? field(header, 345, 155) : "";
      member.path = prefix.empty() ? std::string(name) : std::string(prefix) + "/" + std::string(name);
    }
    return member;
  }
}

std::vector<std::byte> tar_reader::read_content(std::uint64_t max_bytes) {
  if (remaining_ > max_bytes) {
    throw error("an archive member holds " + std::to_string(remaining_) + " bytes, more than the " +
                std::to_string(max_bytes) + " allowed");
  }
  // Grown as the data arrives, so that a size field alone allocates little.
  constexpr std::uint64_t piece = 1024 * 1024;
  std::vector<std::byte> content;
  while (remaining_ > 0) {
    const auto now = static_cast<std::size_t>(std::min(remaining_, piece));
    const std::size_t at = content.size();
    content.resize(at + now);
    read_exact(content.data() + at, now, false);
    remaining_ -= now;
  }
  return content;
}

std::string quoted_path(const std::string& path) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  std::size_t i = 0;
  while (i < path.size()) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c >= 0x80) {
      // Keep a well-formed UTF-8 sequence, escape a stray byte.
      std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (length > 1 && i + length <= path.size() && is_valid_utf8(std::string_view(path).substr(i, length))) {
        out.append(path, i, length);
        i += length;
      } else {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 16) out += hex[c >> 4];
          out += hex[c & 15];
          out += "}";
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += "\"";
  return out;
}

}  // namespace noisereducer

// Standard Base64 (RFC 4648, with padding), as JSON stores binary data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Json/JsonCoding.h"

namespace platform {

std::string base64Encode(std::span<const std::uint8_t> bytes);
// Strict: padding required, no whitespace, no other alphabet; nullopt otherwise.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

// Binary data that JSON writes as one Base64 string.
struct Bytes {
  std::vector<std::uint8_t> data;
  bool operator==(const Bytes&) const = default;
};

}  // namespace platform

namespace platform::json {
template <>
struct Codec<Bytes> {
  static Value encode(const Bytes& bytes, const Encoder&) { return Value(base64Encode(bytes.data)); }
  static Bytes decode(const Decoder& decoder);
};
}  // namespace platform::json

// The person's verdict on one suggestion, stored per suggestion identifier.
// A suggestion without an entry is undecided and counts as kept.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/foundation/Json/JsonCoding.h"

namespace tirlow {

enum class Decision { remove, keep };

// Decisions by suggestion identifier.
using Decisions = std::map<std::string, Decision>;

std::string_view rawValue(Decision decision);

}  // namespace tirlow

template <>
struct platform::json::Codec<tirlow::Decision> {
  static Value encode(tirlow::Decision decision, const Encoder& encoder);
  static tirlow::Decision decode(const Decoder& decoder);
};

template <>
struct std::hash<tirlow::Decision> {
  std::size_t operator()(tirlow::Decision decision) const noexcept {
    return std::hash<int>{}(static_cast<int>(decision));
  }
};

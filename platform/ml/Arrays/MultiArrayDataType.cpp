#include "platform/ml/Arrays/MultiArrayDataType.h"

namespace platform::ml {

std::optional<MultiArrayDataType> dataTypeFromCode(std::int64_t value) noexcept {
  for (auto type : {MultiArrayDataType::float16, MultiArrayDataType::float32, MultiArrayDataType::float64,
                    MultiArrayDataType::int32}) {
    if (code(type) == value) return type;
  }
  return std::nullopt;
}

std::string_view name(MultiArrayDataType type) noexcept {
  switch (type) {
    case MultiArrayDataType::float16: return "float16";
    case MultiArrayDataType::float32: return "float32";
    case MultiArrayDataType::float64: return "float64";
    case MultiArrayDataType::int32: return "int32";
  }
  return "unknown";
}

std::optional<MultiArrayDataType> dataTypeFromName(std::string_view text) noexcept {
  for (auto type : {MultiArrayDataType::float16, MultiArrayDataType::float32, MultiArrayDataType::float64,
                    MultiArrayDataType::int32}) {
    if (name(type) == text) return type;
  }
  return std::nullopt;
}

}  // namespace platform::ml

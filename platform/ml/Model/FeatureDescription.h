// What a model says about one of its inputs, outputs or states: name, data
// type, the default shape and which shapes it accepts (the fixed one, one
// of an enumerated list, or any shape whose extents lie in ranges).
#pragma once

#include "platform/ml/Arrays/MultiArray.h"
#include "platform/ml/Features/FeatureValue.h"
#include "platform/foundation/Json/JsonCoding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::ml {

enum class ShapeConstraintType { fixed, enumerated, range };

struct SizeRange {
  std::int64_t lowerBound = 0;
  std::optional<std::int64_t> upperBound;  // none: unbounded

  bool contains(std::int64_t extent) const noexcept {
    return extent >= lowerBound && (!upperBound || extent <= *upperBound);
  }
  bool operator==(const SizeRange&) const = default;
  json::Value toJson(const json::Encoder& encoder) const;
  static SizeRange fromJson(const json::Decoder& decoder);
};

struct ShapeConstraint {
  ShapeConstraintType type = ShapeConstraintType::fixed;
  std::vector<Shape> enumeratedShapes;           // type enumerated
  std::vector<SizeRange> sizeRangeForDimension;  // type range, one per dimension

  bool operator==(const ShapeConstraint&) const = default;
  json::Value toJson(const json::Encoder& encoder) const;
  static ShapeConstraint fromJson(const json::Decoder& decoder);
};

struct MultiArrayConstraint {
  MultiArrayDataType dataType = MultiArrayDataType::float32;
  // The default shape; for a fixed constraint the only one. Outputs whose
  // shape depends on the inputs may leave it empty.
  Shape shape;
  ShapeConstraint shapeConstraint;

  // Whether an array of `candidate` shape fits.
  bool allows(std::span<const std::int64_t> candidate) const noexcept;
  // The values the constraint leaves for one dimension: one value when
  // every accepted shape has the same extent there, else none.
  std::optional<std::int64_t> pinnedExtent(std::size_t dimension) const noexcept;
  // "[1, 80, 1...]" style text for messages.
  std::string describe() const;

  bool operator==(const MultiArrayConstraint&) const = default;
  json::Value toJson(const json::Encoder& encoder) const;
  static MultiArrayConstraint fromJson(const json::Decoder& decoder);
};

struct FeatureDescription {
  std::string name;
  FeatureType type = FeatureType::multiArray;
  MultiArrayConstraint multiArrayConstraint;

  bool operator==(const FeatureDescription&) const = default;
  // The type is not stored: the list a description stands in says it.
  json::Value toJson(const json::Encoder& encoder) const;
  static FeatureDescription fromJson(const json::Decoder& decoder);
};

}  // namespace platform::ml

template <>
struct platform::json::Codec<platform::ml::MultiArrayDataType> {
  static Value encode(platform::ml::MultiArrayDataType type, const Encoder&);
  static platform::ml::MultiArrayDataType decode(const Decoder& decoder);
};

template <>
struct platform::json::Codec<platform::ml::ShapeConstraintType> {
  static Value encode(platform::ml::ShapeConstraintType type, const Encoder&);
  static platform::ml::ShapeConstraintType decode(const Decoder& decoder);
};

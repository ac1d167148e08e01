#include "platform/ml/Model/FeatureDescription.h"

#include <algorithm>

namespace platform::ml {

json::Value SizeRange::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder).field("lowerBound", lowerBound).optionalField("upperBound", upperBound).done();
}

SizeRange SizeRange::fromJson(const json::Decoder& decoder) {
  SizeRange range;
  range.lowerBound = decoder.required<std::int64_t>("lowerBound");
  range.upperBound = decoder.optional<std::int64_t>("upperBound");
  return range;
}

json::Value ShapeConstraint::toJson(const json::Encoder& encoder) const {
  json::ObjectWriter writer(encoder);
  writer.field("type", type);
  if (type == ShapeConstraintType::enumerated) writer.field("enumeratedShapes", enumeratedShapes);
  if (type == ShapeConstraintType::range) writer.field("sizeRangeForDimension", sizeRangeForDimension);
  return writer.done();
}

ShapeConstraint ShapeConstraint::fromJson(const json::Decoder& decoder) {
  ShapeConstraint constraint;
  constraint.type = decoder.required<ShapeConstraintType>("type");
  if (constraint.type == ShapeConstraintType::enumerated) {
    constraint.enumeratedShapes = decoder.required<std::vector<Shape>>("enumeratedShapes");
  } else if (constraint.type == ShapeConstraintType::range) {
    constraint.sizeRangeForDimension = decoder.required<std::vector<SizeRange>>("sizeRangeForDimension");
  }
  return constraint;
}

bool MultiArrayConstraint::allows(std::span<const std::int64_t> candidate) const noexcept {
  switch (shapeConstraint.type) {
    case ShapeConstraintType::fixed:
      return std::equal(candidate.begin(), candidate.end(), shape.begin(), shape.end());
    case ShapeConstraintType::enumerated:
      return std::any_of(shapeConstraint.enumeratedShapes.begin(), shapeConstraint.enumeratedShapes.end(),
                         [&](const Shape& s) { return std::equal(candidate.begin(), candidate.end(), s.begin(), s.end()); });
    case ShapeConstraintType::range: {
      const auto& ranges = shapeConstraint.sizeRangeForDimension;
      if (candidate.size() != ranges.size()) return false;
      for (std::size_t d = 0; d < ranges.size(); ++d) {
        if (!ranges[d].contains(candidate[d])) return false;
      }
      return true;
    }
  }
  return false;
}

std::optional<std::int64_t> MultiArrayConstraint::pinnedExtent(std::size_t dimension) const noexcept {
  switch (shapeConstraint.type) {
    case ShapeConstraintType::fixed:
      if (dimension < shape.size()) return shape[dimension];
      return std::nullopt;
    case ShapeConstraintType::enumerated: {
      std::optional<std::int64_t> extent;
      for (const Shape& s : shapeConstraint.enumeratedShapes) {
        if (dimension >= s.size()) return std::nullopt;
        if (extent && *extent != s[dimension]) return std::nullopt;
        extent = s[dimension];
      }
      return extent;
    }
    case ShapeConstraintType::range: {
      const auto& ranges = shapeConstraint.sizeRangeForDimension;
      if (dimension >= ranges.size()) return std::nullopt;
      const SizeRange& r = ranges[dimension];
      if (r.upperBound && *r.upperBound == r.lowerBound) return r.lowerBound;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string MultiArrayConstraint::describe() const {
  std::string text(name(dataType));
  text += " ";
  switch (shapeConstraint.type) {
    case ShapeConstraintType::fixed: text += shapeText(shape); break;
    case ShapeConstraintType::enumerated:
      text += "one of";
      for (const Shape& s : shapeConstraint.enumeratedShapes) text += " " + shapeText(s);
      break;
    case ShapeConstraintType::range: {
      text += "[";
      const auto& ranges = shapeConstraint.sizeRangeForDimension;
      for (std::size_t d = 0; d < ranges.size(); ++d) {
        if (d) text += ", ";
        text += std::to_string(ranges[d].lowerBound);
        if (ranges[d].upperBound != ranges[d].lowerBound) {
          text += "...";
          if (ranges[d].upperBound) text += std::to_string(*ranges[d].upperBound);
        }
      }
      text += "]";
      break;
    }
  }
  return text;
}

json::Value MultiArrayConstraint::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder)
      .field("dataType", dataType)
      .field("shape", shape)
      .field("shapeConstraint", shapeConstraint)
      .done();
}

MultiArrayConstraint MultiArrayConstraint::fromJson(const json::Decoder& decoder) {
  MultiArrayConstraint constraint;
  constraint.dataType = decoder.required<MultiArrayDataType>("dataType");
  constraint.shape = decoder.required<Shape>("shape");
  constraint.shapeConstraint = decoder.optional<ShapeConstraint>("shapeConstraint", ShapeConstraint{});
  return constraint;
}

json::Value FeatureDescription::toJson(const json::Encoder& encoder) const {
  return json::ObjectWriter(encoder).field("name", name).field("multiArrayConstraint", multiArrayConstraint).done();
}

FeatureDescription FeatureDescription::fromJson(const json::Decoder& decoder) {
  FeatureDescription description;
  description.name = decoder.required<std::string>("name");
  description.multiArrayConstraint = decoder.required<MultiArrayConstraint>("multiArrayConstraint");
  return description;
}

}  // namespace platform::ml

namespace platform::json {

Value Codec<ml::MultiArrayDataType>::encode(ml::MultiArrayDataType type, const Encoder&) {
  return Value(std::string(ml::name(type)));
}

ml::MultiArrayDataType Codec<ml::MultiArrayDataType>::decode(const Decoder& decoder) {
  const std::string text = decoder.decode<std::string>();
  if (auto type = ml::dataTypeFromName(text)) return *type;
  decoder.fail(DecodingError::Kind::dataCorrupted, "unknown data type \"" + text + "\"");
}

Value Codec<ml::ShapeConstraintType>::encode(ml::ShapeConstraintType type, const Encoder&) {
  switch (type) {
    case ml::ShapeConstraintType::fixed: return Value("fixed");
    case ml::ShapeConstraintType::enumerated: return Value("enumerated");
    case ml::ShapeConstraintType::range: return Value("range");
  }
  return Value("fixed");
}

ml::ShapeConstraintType Codec<ml::ShapeConstraintType>::decode(const Decoder& decoder) {
  const std::string text = decoder.decode<std::string>();
  if (text == "fixed") return ml::ShapeConstraintType::fixed;
  if (text == "enumerated") return ml::ShapeConstraintType::enumerated;
  if (text == "range") return ml::ShapeConstraintType::range;
  decoder.fail(DecodingError::Kind::dataCorrupted, "unknown shape constraint \"" + text + "\"");
}

}  // namespace platform::json

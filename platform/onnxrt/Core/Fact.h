// What analysis knows about a value: element type, shape (possibly
// symbolic), and for constants the value itself. Small integer tensors
// computed from shapes carry their contents as dimensions, so that shape
// arithmetic in a graph (Shape, Gather, Concat, Reshape) stays symbolic.
#pragma once

#include "platform/onnxrt/Core/DataType.h"
#include "platform/onnxrt/Core/Dim.h"
#include "platform/onnxrt/Core/Tensor.h"

#include <memory>
#include <optional>
#include <string>

namespace platform::onnxrt {

struct Fact {
  std::optional<DataType> type;
  std::optional<DimShape> shape;
  // The constant value, in storage type (float16 widened to float32).
  std::shared_ptr<const Tensor> value;
  // Contents of a rank-0 or rank-1 integer tensor as dimensions.
  std::optional<std::vector<Dim>> dims;
  // An optional input that the node leaves out.
  bool absent = false;

  Fact() = default;
  Fact(DataType t, DimShape s) : type(t), shape(std::move(s)) {}
  // Type known, shape not.
  static Fact typeOnly(DataType t) {
    Fact f;
    f.type = t;
    return f;
  }
  static Fact missing() {
    Fact f;
    f.absent = true;
    return f;
  }
  // A constant; `logical` is the declared type when the value was widened.
  static Fact constant(Tensor value, std::optional<DataType> logical = std::nullopt);

  bool isComplete() const noexcept { return type.has_value() && shape.has_value(); }
  bool isConcrete() const noexcept { return isComplete() && onnxrt::isConcrete(*shape); }
  bool isConstant() const noexcept { return value != nullptr; }
  int rank() const noexcept { return shape ? static_cast<int>(shape->size()) : -1; }

  std::string toString(const SymbolTable& symbols) const;
};

// The integer contents of a fact as dimensions, from its value or its
// symbolic contents; nullopt when neither is known.
std::optional<std::vector<Dim>> integerContents(const Fact& fact);
// The same when every entry is a plain integer.
std::optional<std::vector<std::int64_t>> constantIntegers(const Fact& fact);

// Combines two descriptions of one value, keeping what either knows.
// Returns nullopt when they contradict each other.
std::optional<Fact> unify(const Fact& a, const Fact& b);

}  // namespace platform::onnxrt

// Element-wise operator kinds, for rewrites that recognise them.
#pragma once

#include "platform/onnxrt/Ops/Op.h"

#include <optional>

namespace platform::onnxrt {

enum class UnaryKind {
  abs, neg, sqrt, exp, log, erf, relu, leakyRelu, sigmoid, tanh, softplus, logicalNot,
  swish,      // x * sigmoid(x), made by fusion
  roundHalf,  // rounding through float16
};
enum class BinaryKind { add, sub, mul, div, pow, equal, less, greater, logicalAnd, min, max };

OpPtr makeUnaryOp(UnaryKind kind, float alpha = 0.0f);
std::optional<UnaryKind> unaryKindOf(const Op& op);
std::optional<BinaryKind> binaryKindOf(const Op& op);

}  // namespace platform::onnxrt

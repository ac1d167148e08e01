// Element-wise operator kinds, for rewrites that recognise them.
#pragma once

#include "platform/onnxrt/Ops/Op.h"

#include <optional>

namespace platform::onnxrt {

enum class UnaryKind {
  abs, neg, sqrt, exp, log, erf, relu, leakyRelu, sigmoid, tanh, softplus, logicalNot,
  swish,      // x * sigmoid(x), made by fusion
  erfGelu,    // (x (erf(x / sqrt 2) + 1)) / 2, made by fusion, as its five nodes round
  roundHalf,  // rounding through float16
};
enum class BinaryKind { add, sub, mul, div, pow, equal, less, greater, logicalAnd, min, max };

OpPtr makeUnaryOp(UnaryKind kind, float alpha = 0.0f);
std::optional<UnaryKind> unaryKindOf(const Op& op);
std::optional<BinaryKind> binaryKindOf(const Op& op);
// a * b + c * d over float32 with broadcasting, made by fusion of two Mul
// nodes into the Add of their products: each product is rounded to float
// before the sum, so the values are those of the three nodes. Operands may
// be float16 (read as the floats that hold them, as a cast to float32
// leaves them).
OpPtr makeMulAddOp();

}  // namespace platform::onnxrt

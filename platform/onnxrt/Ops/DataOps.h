// Questions rewrites ask of data-moving operators.
#pragma once

#include "platform/onnxrt/Ops/Op.h"

#include <optional>
#include <vector>

namespace platform::onnxrt {

// The permutation of a Transpose (absent: reversed axes); nullptr for other ops.
const std::optional<std::vector<std::int64_t>>* transposePermutation(const Op& op);
// A constant-mode Pad with fill 0 and known pads.
bool isConstantZeroPad(const Op& op, std::span<const Fact> inputs, std::vector<std::int64_t>& pads);
OpPtr makeTransposeOp(std::vector<std::int64_t> perm);

}  // namespace platform::onnxrt

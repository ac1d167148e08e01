// Fusions of neighbouring nodes, offered by the operators concerned.
// Each returns nullptr when the pair does not fuse.
#pragma once

#include "platform/onnxrt/Ops/Op.h"

#include <optional>

namespace platform::onnxrt {

// Constant zero padding of the spatial axes taken into a convolution.
OpPtr fusePadIntoConv(const Op& pad, std::span<const Fact> padInputs, const Op& conv);
// Inference-mode batch normalisation after a convolution with constant
// weights: new weights and bias (returned through the two tensors).
OpPtr fuseBatchNormIntoConv(const Op& conv, std::span<const Fact> convInputs, const Op& norm,
                            std::span<const Fact> normInputs, Tensor& weights, Tensor& bias);
// A bias added after a matrix product (over its last axis).
OpPtr fuseBiasIntoMatMul(const Op& matmul, std::span<const Fact> matmulInputs, const Fact& bias);
// A transpose taken into a matrix product's operand: of the last two axes
// as a flag, of other axes (heads) read through strides.
OpPtr fuseTransposeIntoMatMul(const Op& matmul, std::span<const Fact> matmulInputs, int operand, const Op& transpose,
                              const Fact& transposeInput);
// A transpose of a matrix product's output that keeps its last axis, the
// product then written through strides.
OpPtr fuseTransposeAfterMatMul(const Op& matmul, std::span<const Fact> matmulInputs, const Op& transpose,
                               const Fact& product);
// A two-dimensional float32 convolution's output summed with another value
// of the sum's shape (a residual), the sum written by the convolution.
OpPtr fuseResidualIntoConv(const Op& conv, std::span<const Fact> convInputs, const Fact& residual, const Fact& sum);
// A strided convolution of one input channel into many filters, then a
// strided depthwise convolution of its output (a subsampling's first two
// layers), each with a Relu or none: one node whose inputs are the first's
// (input, weights, bias) and the second's weights and bias. Only for an
// intermediate value nothing else reads.
OpPtr fuseConvPair(const Op& first, std::span<const Fact> firstInputs, const Op& second,
                   std::span<const Fact> secondInputs);
// An activation applied by the producer as it writes its output.
OpPtr fuseActivation(const Op& producer, const Op& activation);
// A one-dimensional depthwise convolution with constant taps, stride 1,
// over the transpose of time-major activations, and transposed back: one
// convolution over the time-major rows (its input and weights are the
// Conv's, the Conv's input taken before the transpose).
OpPtr fuseTransposesIntoDepthwiseConv(const Op& conv, std::span<const Fact> convInputs);
// An activation written by the time-major depthwise convolution.
OpPtr fuseActivationIntoTimeConv(const Op& producer, const Op& activation);
// x (1 + erf(x kInvSqrt2)) / 2 after a convolution (a signal encoder's
// activation), written by it with the values of the five nodes.
inline constexpr float kInvSqrt2 = 0.70710678118654752440f;
OpPtr fuseErfGeluIntoConv(const Op& producer);
// The same after an instance norm (the first convolution's group norm).
OpPtr fuseErfGeluIntoInstanceNorm(const Op& producer);
// The epsilon of an inference-mode BatchNormalization; nullopt otherwise.
std::optional<float> batchNormEpsilon(const Op& op);

}  // namespace platform::onnxrt

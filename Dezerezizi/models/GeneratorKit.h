// What the C++ model generators share: small tensors, a graph piece that
// makes a model read every input it declares, and the command line (a
// profile name and the folder it is written into).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/onnxrt/Graph/ModelBuilder.h"

namespace dezerezizi::generators {

using platform::onnxrt::DataType;
using platform::onnxrt::Tensor;

inline Tensor ints(std::vector<std::int64_t> values) {
  const auto n = static_cast<std::int64_t>(values.size());
  return Tensor::of<std::int64_t>({n}, std::span<const std::int64_t>(values));
}
inline Tensor floats(std::vector<std::int64_t> shape, const std::vector<float>& values) {
  return Tensor::of<float>(std::move(shape), std::span<const float>(values));
}

// 0 × the first element of `input` (float [1]), so the graph reads every
// input it declares.
inline std::string touch(platform::onnxrt::ModelBuilder& b, const std::string& input, DataType type,
                         std::size_t rank) {
  const std::string first = b.fresh(input + "_first");
  b.initializer(first + "_starts", ints(std::vector<std::int64_t>(rank, 0)));
  b.initializer(first + "_ends", ints(std::vector<std::int64_t>(rank, 1)));
  b.node("Slice", {input, first + "_starts", first + "_ends"}, {first});
  std::string value = first;
  if (type != DataType::float32) {
    value = b.fresh(input + "_float");
    b.node("Cast", {first}, {value}, {{"to", std::int64_t{1}}});
  }
  const std::string flat = b.fresh(input + "_flat");
  b.initializer(flat + "_shape", ints({1}));
  b.node("Reshape", {value, flat + "_shape"}, {flat});
  const std::string zero = b.fresh(input + "_zero");
  b.initializer(zero + "_k", Tensor::of<float>({1}, {0.0f}));
  b.node("Mul", {flat, zero + "_k"}, {zero});
  return zero;
}

using ProfileWriter = std::function<void(const std::filesystem::path&)>;

// Runs the writer of the profile named on the command line; 2 for a bad
// command line, 1 when the writer throws.
inline int runProfiles(int argc, char** argv, const std::string& program,
                       const std::vector<std::pair<std::string, ProfileWriter>>& profiles) {
  if (argc != 3) {
    std::cerr << "usage: " << program << ' ';
    for (std::size_t i = 0; i < profiles.size(); ++i) std::cerr << (i ? "|" : "") << profiles[i].first;
    std::cerr << " <folder>\n";
    return 2;
  }
  const std::string profile = argv[1];
  for (const auto& [name, writer] : profiles) {
    if (name != profile) continue;
    try {
      writer(std::filesystem::path(argv[2]));
    } catch (const std::exception& error) {
      std::cerr << program << ": " << error.what() << "\n";
      return 1;
    }
    return 0;
  }
  std::cerr << "unknown profile " << profile << "\n";
  return 2;
}

}  // namespace dezerezizi::generators

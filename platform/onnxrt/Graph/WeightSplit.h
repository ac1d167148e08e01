// Reading a model without copying its large weights: the protobuf bytes
// are walked once (every length checked against what is left), and each
// large floating initializer of the main graph loses its raw bytes to a
// one-byte stand-in (the ONNX checker wants a value field), so that parsing
// copies only the small rest. The weights stay where they are, in bytes
// the caller keeps alive. Internal to the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::onnxrt {

struct WeightSplit {
  // The model's bytes with the large weights' raw bytes left out.
  std::string rest;
  struct Place {
    std::uint64_t offset = 0, bytes = 0;  // in the original bytes
  };
  // Per initializer of the main graph, in file order: where its raw bytes
  // are when they were left out.
  std::vector<std::optional<Place>> initializers;
  // A digest of `rest` and a few bytes at each end of every weight left
  // out: the same for the same file, without reading the weights whole.
  std::uint64_t digest = 0;
};

// Raw bytes of at least `fromBytes` are left out. Null when the bytes are
// not well-formed protobuf (the parser then says what is wrong).
std::optional<WeightSplit> splitLargeWeights(std::span<const std::byte> bytes, std::size_t fromBytes);

// A 64-bit digest of bytes (not cryptographic: it tells files apart).
std::uint64_t byteDigest(std::span<const std::byte> bytes, std::uint64_t seed = 0) noexcept;

}  // namespace platform::onnxrt

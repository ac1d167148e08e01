// Packed product weights kept in a file beside the graph they were made
// from, so that a later plan of that graph maps them instead of reading
// and packing the weights (most of a large model's load). A packing is
// found by where its weights lie in the graph file (Tensor::origin) with
// the product's parameters, and is used only where this processor and
// precision would pack it so, and only for the graph file the file was
// made for (its digest, which reads the file but not its weights whole).
// The file is as untrusted as the graph: every size and offset is checked
// before anything is mapped or read.
#pragma once

#include "platform/onnxrt/Kernels/PackedGemm.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace platform::onnxrt {

class PackedWeightFile {
 public:
  // Maps the file. Null when it was made for another graph file than the
  // one of `graphDigest`. Throws OnnxError(malformedModel) where it is not
  // a packed weight file, or a damaged or cut short one.
  static std::shared_ptr<const PackedWeightFile> open(const std::filesystem::path& path, std::uint64_t graphDigest);

  // Writes the packings `weights` recorded (PackedWeights::record), to a
  // temporary file beside `path` moved over it when whole. Returns how
  // many it wrote; throws std::filesystem::filesystem_error.
  static std::size_t write(const std::filesystem::path& path, std::uint64_t graphDigest, PackedWeights& weights);

  // The packing kept for alpha * op(B) (B^T when transB) of k x n, the
  // weights (matrix `batch` of them) at `originOffset` of the graph file,
  // as pack would make it on this thread now; null where none is.
  std::shared_ptr<const PackedMatrix> find(std::uint64_t originOffset, std::uint64_t originBytes, bool transB,
                                           std::int64_t k, std::int64_t n, float alpha, std::int64_t batch) const;
  std::size_t size() const noexcept { return entries_.size(); }

  struct Entry {
    std::uint64_t originOffset = 0, originBytes = 0;
    std::int64_t k = 0, n = 0, batch = 0;
    std::uint32_t alphaBits = 0;
    std::uint8_t transB = 0, storage = 0, reserved[2] = {};
    std::uint64_t offset = 0, bytes = 0;  // of the packing in the file, slack included
  };

 private:
  std::shared_ptr<const void> mapping_;
  const std::byte* base_ = nullptr;
  std::vector<Entry> entries_;
};

}  // namespace platform::onnxrt

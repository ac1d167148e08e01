// The filler classifier for languages without a frame network: a sum of
// binary regression trees over one 61-value feature row, through the
// logistic. Loaded from "filler-model.json" into a flat node table whose
// indexes are all checked, so the walk needs no checks of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "platform/foundation/Json/JsonCoding.h"

namespace tirlow {

class TreeEnsemble {
 public:
  struct Node {
    std::int32_t feature = -1;  // -1 for a leaf
    std::int32_t left = -1;     // taken when the value is at most the threshold
    std::int32_t right = -1;
    float number = 0;  // threshold of a split, value of a leaf
  };

  // The file's records, as decoded.
  struct FileNode {
    std::int64_t f = -1;
    float t = 0;
    std::int64_t l = -1;
    std::int64_t r = -1;
    float v = 0;
  };
  struct FileTree {
    std::vector<FileNode> nodes;
  };
  struct FileModel {
    std::int64_t features = 0;
    double base = 0;
    std::vector<FileTree> trees;
  };

  // The resource "filler-model.json", read and checked anew on every call.
  // Throws AnalysisError (missing), a platform file error (unreadable) or
  // platform::json::DecodingError (malformed or failing a check).
  static TreeEnsemble loadBundled();
  static TreeEnsemble load(const std::filesystem::path& path);
  static TreeEnsemble decodeText(std::string_view json);
  // Checks and flattens; a failed check is a data-corrupted DecodingError
  // "filler model: ..." at the decoder's path.
  static TreeEnsemble fromFile(const FileModel& file, const std::string& codingPath = {});
  static FileModel decodeFile(const platform::json::Decoder& decoder);

  // Exactly featureCount values; any other count stops the program.
  float probability(std::span<const float> features) const;
  // The same walk without the count check, for rows known to be as wide.
  float probabilityOfRow(const float* features) const noexcept;
  // The same for `count` consecutive rows of featureCount values (at most
  // 128 at a time), tree after tree so that one tree's nodes stay in cache,
  // the rows walking level by level without branches; each row's sum runs
  // in the same order as probabilityOfRow and gives the same bits.
  void probabilitiesOfRows(const float* rows, std::size_t count, float* out) const noexcept;

  std::int64_t featureCount() const noexcept { return featureCount_; }
  double base() const noexcept { return base_; }
  const std::vector<Node>& nodes() const noexcept { return nodes_; }
  const std::vector<std::int32_t>& roots() const noexcept { return roots_; }

 private:
  // The node table laid out for walks without branches: the two children of
  // every split side by side (left, then right), so a step is
  // next + (value not at most threshold), and every leaf with a pair of its
  // own that leads back to itself, so a tree's walk is always its depth in
  // steps and ends on a leaf. Step k is the root of tree k.
  struct Step {
    std::int32_t feature = 0;
    float threshold = 0;
    std::int32_t next = 0;
    float value = 0;  // a leaf's value at its steps; 16 bytes, so no step straddles a cache line
  };
  void layOutSteps();

  std::int64_t featureCount_ = 0;
  double base_ = 0;
  std::vector<Node> nodes_;
  std::vector<std::int32_t> roots_;
  std::vector<Step> steps_;
  std::vector<std::int32_t> depths_;       // per tree: the longest walk
};

}  // namespace tirlow

#include "TirlowEngine/Analysis/TreeEnsemble.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "TirlowEngine/Analysis/AnalysisError.h"
#include "TirlowEngine/Analysis/EngineResources.h"
#include "TirlowEngine/SoundChain/Precondition.h"

namespace tirlow {

namespace {

constexpr std::int64_t largestIndex = std::numeric_limits<std::int32_t>::max();

[[noreturn]] void corrupted(const std::string& path, const std::string& detail) {
  throw platform::json::DecodingError(platform::json::DecodingError::Kind::dataCorrupted, path, "filler model: " + detail);
}

std::string at(std::size_t tree, std::size_t node) {
  return "tree " + std::to_string(tree) + " node " + std::to_string(node);
}

}  // namespace

TreeEnsemble::FileModel TreeEnsemble::decodeFile(const platform::json::Decoder& decoder) {
  decoder.expectObject();
  FileModel file;
  file.features = decoder.required<std::int64_t>("features");
  file.base = decoder.required<double>("base");
  const auto trees = decoder.child("trees");
  const std::size_t treeCount = trees.arraySize();
  file.trees.resize(treeCount);
  for (std::size_t k = 0; k < treeCount; ++k) {
    const auto tree = trees.element(k);
    tree.expectObject();
    const auto nodes = tree.child("nodes");
    const std::size_t count = nodes.arraySize();
    auto& into = file.trees[k].nodes;
    into.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      const auto node = nodes.element(i);
      node.expectObject();
      into[i] = FileNode{node.required<std::int64_t>("f"), node.required<float>("t"), node.required<std::int64_t>("l"),
                         node.required<std::int64_t>("r"), node.required<float>("v")};
    }
  }
  return file;
}

TreeEnsemble TreeEnsemble::fromFile(const FileModel& file, const std::string& codingPath) {
  if (file.features < 1 || file.features > largestIndex) corrupted(codingPath, std::to_string(file.features) + " features");
  if (file.trees.empty()) corrupted(codingPath, "no trees");
  if (!std::isfinite(file.base)) corrupted(codingPath, "base is not a number");

  TreeEnsemble ensemble;
  std::size_t total = 0;
  for (const auto& tree : file.trees) total += tree.nodes.size();
  ensemble.nodes_.reserve(total);
  ensemble.roots_.reserve(file.trees.size());
  for (std::size_t k = 0; k < file.trees.size(); ++k) {
    const auto& nodes = file.trees[k].nodes;
    const auto n = static_cast<std::int64_t>(nodes.size());
    const auto s = static_cast<std::int64_t>(ensemble.nodes_.size());
    if (n == 0 || s + n > largestIndex) {
      corrupted(codingPath, "tree " + std::to_string(k) + " has " + std::to_string(n) + " nodes");
    }
    ensemble.roots_.push_back(static_cast<std::int32_t>(s));
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const FileNode& node = nodes[i];
      const auto self = static_cast<std::int64_t>(i);
      if (node.f == -1) {
        if (!std::isfinite(node.v)) corrupted(codingPath, at(k, i) + ": leaf value is not finite");
        ensemble.nodes_.push_back(Node{-1, -1, -1, node.v});
        continue;
      }
      if (node.f < 0 || node.f >= file.features) {
        corrupted(codingPath, at(k, i) + " reads feature " + std::to_string(node.f) + " of " + std::to_string(file.features));
      }
      if (!(self < node.l && node.l < n && self < node.r && node.r < n)) {
        corrupted(codingPath, at(k, i) + " has children " + std::to_string(node.l) + " and " + std::to_string(node.r));
      }
      if (std::isnan(node.t)) corrupted(codingPath, at(k, i) + ": threshold is not a number");
      ensemble.nodes_.push_back(Node{static_cast<std::int32_t>(node.f), static_cast<std::int32_t>(s + node.l),
                                     static_cast<std::int32_t>(s + node.r), node.t});
    }
  }
  ensemble.featureCount_ = file.features;
  ensemble.base_ = file.base;
  return ensemble;
}

TreeEnsemble TreeEnsemble::decodeText(std::string_view json) {
  const auto document = platform::json::parse(json);
  const platform::json::Decoder decoder(document);
  return fromFile(decodeFile(decoder), decoder.path());
}

TreeEnsemble TreeEnsemble::load(const std::filesystem::path& path) { return decodeText(EngineResources::readFile(path)); }

TreeEnsemble TreeEnsemble::loadBundled() {
  const auto path = EngineResources::locate("filler-model", "json");
  if (!path) {
    throw AnalysisError(AnalysisError::Kind::fileNoSuchFile, "filler-model.json is not in the bundle",
                        EngineResources::folder() / "filler-model.json");
  }
  return load(*path);
}

float TreeEnsemble::probabilityOfRow(const float* features) const noexcept {
  double margin = base_;
  const Node* nodes = nodes_.data();
  for (const std::int32_t root : roots_) {
    const Node* node = nodes + root;
    while (node->feature >= 0) node = nodes + (features[node->feature] <= node->number ? node->left : node->right);
    margin += static_cast<double>(node->number);
  }
  return static_cast<float>(1.0 / (1.0 + std::exp(-margin)));
}

void TreeEnsemble::probabilitiesOfRows(const float* rows, std::size_t count, float* out) const noexcept {
  constexpr std::size_t most = 128;
  const auto width = static_cast<std::size_t>(featureCount_);
  for (std::size_t first = 0; first < count; first += most) {
    const std::size_t n = std::min(most, count - first);
    double margins[most];
    for (std::size_t r = 0; r < n; ++r) margins[r] = base_;
    const Node* nodes = nodes_.data();
    for (const std::int32_t root : roots_) {
      // Four rows walk together, so their loads overlap.
      std::size_t r = 0;
      for (; r + 4 <= n; r += 4) {
        const float* x0 = rows + (first + r) * width;
        const float* x1 = x0 + width;
        const float* x2 = x1 + width;
        const float* x3 = x2 + width;
        const Node* a = nodes + root;
        const Node* b = a;
        const Node* c = a;
        const Node* d = a;
        while (a->feature >= 0 || b->feature >= 0 || c->feature >= 0 || d->feature >= 0) {
          if (a->feature >= 0) a = nodes + (x0[a->feature] <= a->number ? a->left : a->right);
          if (b->feature >= 0) b = nodes + (x1[b->feature] <= b->number ? b->left : b->right);
          if (c->feature >= 0) c = nodes + (x2[c->feature] <= c->number ? c->left : c->right);
          if (d->feature >= 0) d = nodes + (x3[d->feature] <= d->number ? d->left : d->right);
        }
        margins[r] += static_cast<double>(a->number);
        margins[r + 1] += static_cast<double>(b->number);
        margins[r + 2] += static_cast<double>(c->number);
        margins[r + 3] += static_cast<double>(d->number);
      }
      for (; r < n; ++r) {
        const float* x = rows + (first + r) * width;
        const Node* node = nodes + root;
        while (node->feature >= 0) node = nodes + (x[node->feature] <= node->number ? node->left : node->right);
        margins[r] += static_cast<double>(node->number);
      }
    }
    for (std::size_t r = 0; r < n; ++r) out[first + r] = static_cast<float>(1.0 / (1.0 + std::exp(-margins[r])));
  }
}

float TreeEnsemble::probability(std::span<const float> features) const {
  precondition(static_cast<std::int64_t>(features.size()) == featureCount_, "TreeEnsemble.probability",
               "exactly featureCount values");
  return probabilityOfRow(features.data());
}

}  // namespace tirlow

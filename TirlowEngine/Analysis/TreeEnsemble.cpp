/*
 * Turns a JSON model of regression trees into flat tables and scores feature rows with them. Text
 * is parsed, decoded into plain records, then checked and flattened into one node table, from
 * which a second table for branch-free walks is derived. Single rows walk the first table and
 * blocks of rows the second. Neither walk checks an index, so both rely on the checks made while
 * flattening, and the second table must be built after the first is complete.
 */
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

// Settles only the shape and types of the file; ranges and links between nodes are left to
// fromFile.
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
    // Links in the file count from the start of their tree, so s shifts them to the shared table:
    // after a first tree of 3 nodes, children 1 and 2 of the next become 4 and 5. Checking s + n
    // here keeps the later casts to 32 bits from losing anything.
    const auto s = static_cast<std::int64_t>(ensemble.nodes_.size());
    if (n == 0 || s + n > largestIndex) {
      corrupted(codingPath, "tree " + std::to_string(k) + " has " + std::to_string(n) + " nodes");
    }
    ensemble.roots_.push_back(static_cast<std::int32_t>(s));
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const FileNode& node = nodes[i];
      const auto self = static_cast<std::int64_t>(i);
      // A leaf's f of -1 decides alone: its links and threshold are ignored, and v takes the place
      // of the threshold in number.
      if (node.f == -1) {
        if (!std::isfinite(node.v)) corrupted(codingPath, at(k, i) + ": leaf value is not finite");
        ensemble.nodes_.push_back(Node{-1, -1, -1, node.v});
        continue;
      }
      if (node.f < 0 || node.f >= file.features) {
        corrupted(codingPath, at(k, i) + " reads feature " + std::to_string(node.f) + " of " + std::to_string(file.features));
      }
      // Children must lie after their parent and inside the same tree. That rules out cycles, so
      // every walk ends, and it lets layOutSteps find depths in one backward pass.
      if (!(self < node.l && node.l < n && self < node.r && node.r < n)) {
        corrupted(codingPath, at(k, i) + " has children " + std::to_string(node.l) + " and " + std::to_string(node.r));
      }
      // Comparing with NaN is false for every value, so such a split would send all rows right.
      // Infinite thresholds are accepted.
      if (std::isnan(node.t)) corrupted(codingPath, at(k, i) + ": threshold is not a number");
      ensemble.nodes_.push_back(Node{static_cast<std::int32_t>(node.f), static_cast<std::int32_t>(s + node.l),
                                     static_cast<std::int32_t>(s + node.r), node.t});
    }
  }
  ensemble.featureCount_ = file.features;
  ensemble.base_ = file.base;
  ensemble.layOutSteps();
  return ensemble;
}

// Gives each node a pair of slots after the root slots. One tree with a split and two leaves has 1
// + 2 * 3 = 7 steps and pairs at 1, 3 and 5: slot 0 holds the root, slots 1 and 2 its children,
// and each leaf fills both slots of its own pair.
void TreeEnsemble::layOutSteps() {
  // Children come after their parent, so one pass backwards gives depths;
  // a node shared by two parents gets one pair, never a copy of its subtree.
  const auto count = nodes_.size();
  std::vector<std::int32_t> depth(count, 0);
  for (std::size_t i = count; i-- > 0;) {
    const Node& node = nodes_[i];
    if (node.feature >= 0) {
      depth[i] = 1 + std::max(depth[static_cast<std::size_t>(node.left)], depth[static_cast<std::size_t>(node.right)]);
    }
  }
  steps_.assign(roots_.size() + 2 * count, Step{});
  std::vector<std::int32_t> pair(count);
  for (std::size_t i = 0; i < count; ++i) pair[i] = static_cast<std::int32_t>(roots_.size() + 2 * i);
  const auto place = [&](std::size_t at, std::size_t node) {
    const Node& n = nodes_[node];
    // A leaf step still reads a value and compares it. Feature 0 exists in every accepted model,
    // and both outcomes land on the same leaf, so the comparison changes nothing.
    steps_[at] = n.feature >= 0 ? Step{n.feature, n.number, pair[node], 0} : Step{0, 0, pair[node], n.number};
  };
  for (std::size_t i = 0; i < count; ++i) {
    const Node& node = nodes_[i];
    const auto at = static_cast<std::size_t>(pair[i]);
    if (node.feature >= 0) {
      place(at, static_cast<std::size_t>(node.left));
      place(at + 1, static_cast<std::size_t>(node.right));
    } else {
      place(at, i);
      place(at + 1, i);
    }
  }
  depths_.resize(roots_.size());
  // A root has no parent to place it, so it gets its slot here. Depth 0 means that the tree is a
  // single leaf.
  for (std::size_t k = 0; k < roots_.size(); ++k) {
    place(k, static_cast<std::size_t>(roots_[k]));
    depths_[k] = depth[static_cast<std::size_t>(roots_[k])];
  }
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

// Sums base and one leaf per tree in double, then applies the logistic; a sum of 0 gives 0.5. A
// NaN feature fails the comparison and goes right.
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
  const Step* steps = steps_.data();
  // Blocks keep the working arrays small and on the stack: 300 rows run as 128, 128 and 44. A
  // count of 0 writes nothing.
  for (std::size_t first = 0; first < count; first += most) {
    const std::size_t n = std::min(most, count - first);
    const float* block = rows + first * width;
    double margins[most];
    std::int32_t at[most];
    for (std::size_t r = 0; r < n; ++r) margins[r] = base_;
    for (std::size_t k = 0; k < depths_.size(); ++k) {
      // Every row takes one step of the tree before any takes the next, so
      // the walks' loads overlap; a step adds the comparison, never jumps.
      const auto root = static_cast<std::int32_t>(k);
      const std::int32_t depth = depths_[k];
      if (depth == 0) {
        for (std::size_t r = 0; r < n; ++r) at[r] = root;
      } else {
        // All rows start at the root: its step is the same for every row.
        const Step s = steps[root];
        const float* x = block + s.feature;
        // Written as not-at-most rather than greater-than so that NaN goes right, as in
        // probabilityOfRow. With next 5 and threshold 0.3, a value of 0.2 leads to 5 and 0.7 to 6.
        for (std::size_t r = 0; r < n; ++r, x += width) at[r] = s.next + static_cast<std::int32_t>(!(*x <= s.threshold));
      }
      // Starts at 1 because the root's step is already taken. Rows that reach a leaf early circle
      // in its pair until the deepest walk is done.
      for (std::int32_t d = 1; d < depth; ++d) {
        const float* x = block;
        for (std::size_t r = 0; r < n; ++r, x += width) {
          const Step& s = steps[at[r]];
          at[r] = s.next + static_cast<std::int32_t>(!(x[static_cast<std::size_t>(s.feature)] <= s.threshold));
        }
      }
      // By now each row stands on a leaf step, whose value is the leaf's; the steps of splits
      // carry 0.
      for (std::size_t r = 0; r < n; ++r) margins[r] += static_cast<double>(steps[at[r]].value);
    }
    for (std::size_t r = 0; r < n; ++r) out[first + r] = static_cast<float>(1.0 / (1.0 + std::exp(-margins[r])));
  }
}

float TreeEnsemble::probability(std::span<const float> features) const {
  // The walk behind this call reads the row unchecked, so the width has to be settled first.
  precondition(static_cast<std::int64_t>(features.size()) == featureCount_, "TreeEnsemble.probability",
               "exactly featureCount values");
  return probabilityOfRow(features.data());
}

}  // namespace tirlow

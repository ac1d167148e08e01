#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "TirlowEngine/Analysis/AnalysisError.h"
#include "TirlowEngine/Analysis/EngineResources.h"
#include "TirlowEngine/Analysis/TreeEnsemble.h"

using namespace tirlow;
using platform::json::DecodingError;

namespace {

const std::string leaf0 = R"({"f":-1,"t":0,"l":0,"r":0,"v":0})";

std::string model(const std::string& features, const std::string& trees, const std::string& base = "0") {
  return R"({"features":)" + features + R"(,"base":)" + base + R"(,"trees":[)" + trees + "]}";
}

std::string detailOf(const std::string& json) {
  try {
    TreeEnsemble::decodeText(json);
  } catch (const DecodingError& error) {
    EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted) << json;
    return error.detail();
  }
  return "loaded";
}

}  // namespace

TEST(TreeEnsemble, ValidationMessages) {
  const std::string split = R"({"nodes":[{"f":3,"t":0.5,"l":1,"r":2,"v":0},)" + leaf0 + "," + leaf0 + "]}";
  struct Case {
    std::string json;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {model("0", split), "filler model: 0 features"},
      {model("-3", split), "filler model: -3 features"},
      {model("2147483648", split), "filler model: 2147483648 features"},
      {model("61", ""), "filler model: no trees"},
      {model("61", split + R"(,{"nodes":[]})"), "filler model: tree 1 has 0 nodes"},
      {model("61", R"({"nodes":[{"f":-2,"t":0,"l":1,"r":2,"v":0},)" + leaf0 + "," + leaf0 + "]}"),
       "filler model: tree 0 node 0 reads feature -2 of 61"},
      {model("61", split + R"(,{"nodes":[)" + leaf0 + "," + leaf0 + R"(,{"f":70,"t":0,"l":3,"r":4,"v":0}]})"),
       "filler model: tree 1 node 2 reads feature 70 of 61"},
      {model("61", R"({"nodes":[{"f":61,"t":0,"l":1,"r":2,"v":0},)" + leaf0 + "," + leaf0 + "]}"),
       "filler model: tree 0 node 0 reads feature 61 of 61"},
      {model("61", R"({"nodes":[{"f":1,"t":0,"l":0,"r":2,"v":0},)" + leaf0 + "," + leaf0 + "]}"),
       "filler model: tree 0 node 0 has children 0 and 2"},
      {model("61", R"({"nodes":[{"f":1,"t":0,"l":1,"r":3,"v":0},)" + leaf0 + "," + leaf0 + "]}"),
       "filler model: tree 0 node 0 has children 1 and 3"},
      {model("61", R"({"nodes":[)" + leaf0 + R"(,{"f":1,"t":0,"l":0,"r":2,"v":0},)" + leaf0 + "]}"),
       "filler model: tree 0 node 1 has children 0 and 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(detailOf(c.json), c.detail) << c.json;
  // JSON cannot spell a non-finite number; a decoded model can hold one.
  TreeEnsemble::FileModel infinite{61, 0, {{{{-1, 0, 0, 0, std::numeric_limits<float>::infinity()}}}}};
  try {
    TreeEnsemble::fromFile(infinite);
    FAIL();
  } catch (const DecodingError& error) {
    EXPECT_EQ(error.detail(), "filler model: tree 0 node 0: leaf value is not finite");
  }
  TreeEnsemble::FileModel nan{61, 0, {{{{0, std::numeric_limits<float>::quiet_NaN(), 1, 2, 0}, {}, {}}}}};
  try {
    TreeEnsemble::fromFile(nan);
    FAIL();
  } catch (const DecodingError& error) {
    EXPECT_EQ(error.detail(), "filler model: tree 0 node 0: threshold is not a number");
  }
  infinite.base = std::numeric_limits<double>::infinity();
  EXPECT_THROW(TreeEnsemble::fromFile(infinite), DecodingError);
  // The largest count passes the count check (and loads).
  EXPECT_EQ(detailOf(model("2147483647", split)), "loaded");
  // A leaf's "t", "l" and "r" are not looked at.
  EXPECT_EQ(detailOf(model("61", R"({"nodes":[{"f":-1,"t":0,"l":-7,"r":99,"v":0.5}]})")), "loaded");
}

TEST(TreeEnsemble, MissingKeysFailAsTheDecoderReportsThem) {
  try {
    TreeEnsemble::decodeText(model("61", R"({"nodes":[{"f":-1,"t":0,"l":0,"v":0}]})"));
    FAIL();
  } catch (const DecodingError& error) {
    EXPECT_EQ(error.kind(), DecodingError::Kind::keyNotFound);
    EXPECT_EQ(error.path(), "trees[0].nodes[0]");
  }
  EXPECT_THROW(TreeEnsemble::decodeText(R"({"features":61,"trees":[]})"), DecodingError);
  EXPECT_THROW(TreeEnsemble::decodeText("{"), DecodingError);
}

TEST(TreeEnsemble, FlatteningAndEvaluation) {
  // Trees of 3, 5 and 1 nodes start at 0, 3 and 8; the second tree's "l": 2
  // is stored as 5.
  const std::string first = R"({"nodes":[{"f":0,"t":0.5,"l":1,"r":2,"v":0},{"f":-1,"t":0,"l":0,"r":0,"v":-1},{"f":-1,"t":0,"l":0,"r":0,"v":1}]})";
  const std::string second = R"({"nodes":[{"f":1,"t":1e38,"l":2,"r":1,"v":0},{"f":-1,"t":0,"l":0,"r":0,"v":3},)"
                             R"({"f":-1,"t":0,"l":0,"r":0,"v":0.25},)" + leaf0 + "," + leaf0 + "]}";
  const std::string third = R"({"nodes":[{"f":-1,"t":0,"l":0,"r":0,"v":0.5}]})";
  const auto ensemble = TreeEnsemble::decodeText(model("2", first + "," + second + "," + third, "-0.75"));
  EXPECT_EQ(ensemble.roots(), (std::vector<std::int32_t>{0, 3, 8}));
  EXPECT_EQ(ensemble.nodes()[3].left, 5);
  EXPECT_EQ(ensemble.nodes()[3].right, 4);

  // An infinite threshold takes every number left.
  auto file = TreeEnsemble::FileModel{1, 0, {{{{0, std::numeric_limits<float>::infinity(), 1, 2, 0}, {-1, 0, 0, 0, 1}, {-1, 0, 0, 0, 2}}}}};
  const auto open = TreeEnsemble::fromFile(file);
  EXPECT_EQ(open.probability(std::vector<float>{3e38f}), static_cast<float>(1 / (1 + std::exp(-1.0))));

  const auto logistic = [](double m) { return static_cast<float>(1 / (1 + std::exp(-m))); };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Equal to the threshold goes left; NaN goes right.
  const std::vector<float> equal{0.5f, 7.0f};
  EXPECT_EQ(ensemble.probability(equal), logistic(-0.75 - 1 + 0.25 + 0.5));
  const std::vector<float> both{nan, nan};
  EXPECT_EQ(ensemble.probability(both), logistic(-0.75 + 1 + 3 + 0.5));

  const auto zero = TreeEnsemble::decodeText(model("61", R"({"nodes":[{"f":-1,"t":0,"l":0,"r":0,"v":0}]})"));
  EXPECT_EQ(zero.probability(std::vector<float>(61, 1.0f)), 0.5f);
}

TEST(TreeEnsemble, BundledResourceIsFoundOrNamedMissing) {
  const auto previous = EngineResources::folder();
  EngineResources::setFolder("/nonexistent-tirlow-resources");
  try {
    TreeEnsemble::loadBundled();
    FAIL();
  } catch (const AnalysisError& error) {
    EXPECT_EQ(error.kind(), AnalysisError::Kind::fileNoSuchFile);
    EXPECT_EQ(std::string(error.what()), "filler-model.json is not in the bundle");
  }
  EngineResources::setFolder(previous);
}

TEST(TreeEnsemble, RowsTreeByTreeEqualRowByRow) {
  std::mt19937 random(9);
  std::uniform_int_distribution<int> feature(0, 4);
  std::normal_distribution<float> value(0, 1);
  TreeEnsemble::FileModel file{5, 0.125, {}};
  for (int k = 0; k < 20; ++k) {
    TreeEnsemble::FileTree tree;
    for (int i = 0; i < 7; ++i) tree.nodes.push_back({feature(random), value(random), 2 * i + 1, 2 * i + 2, 0});
    for (int i = 0; i < 8; ++i) tree.nodes.push_back({-1, 0, 0, 0, value(random)});
    file.trees.push_back(std::move(tree));
  }
  file.trees.push_back({{{-1, 0, 0, 0, 0.5f}}});
  const auto ensemble = TreeEnsemble::fromFile(file);
  std::vector<float> rows(5 * 131);
  for (auto& v : rows) v = value(random);
  rows[7] = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> out(131);
  ensemble.probabilitiesOfRows(rows.data(), 131, out.data());
  for (std::size_t r = 0; r < 131; ++r) EXPECT_EQ(out[r], ensemble.probabilityOfRow(rows.data() + 5 * r)) << r;
}

TEST(TreeEnsemble, RowsOfIrregularTreesEqualRowByRow) {
  // Unbalanced trees of random shape (leaves at every depth), a split whose
  // children are one shared node, infinite thresholds, single leaves, and
  // rows with NaN and infinities; a count that is no multiple of 128.
  std::mt19937 random(21);
  std::uniform_int_distribution<int> feature(0, 60), coin(0, 2);
  std::normal_distribution<float> value(0, 1);
  const float inf = std::numeric_limits<float>::infinity();
  TreeEnsemble::FileModel file{61, -0.25, {}};
  for (int k = 0; k < 40; ++k) {
    TreeEnsemble::FileTree tree;
    // Grown breadth first: each open node becomes a leaf or a split.
    std::vector<std::size_t> open = {0};
    tree.nodes.push_back({});
    for (std::size_t o = 0; o < open.size(); ++o) {
      const std::size_t i = open[o];
      if (tree.nodes.size() > 60 || (o > 0 && coin(random) == 0)) {
        tree.nodes[i] = {-1, 0, 0, 0, value(random)};
        continue;
      }
      const float threshold = k == 3 ? inf : (k == 4 ? -inf : value(random));
      const auto l = static_cast<std::int64_t>(tree.nodes.size());
      tree.nodes[i] = {feature(random), threshold, l, l + 1, 0};
      tree.nodes.push_back({});
      tree.nodes.push_back({});
      open.push_back(static_cast<std::size_t>(l));
      open.push_back(static_cast<std::size_t>(l + 1));
    }
    file.trees.push_back(std::move(tree));
  }
  // Both children the same node, itself a split over two leaves.
  file.trees.push_back({{{5, 0.0f, 1, 1, 0}, {7, 0.5f, 2, 3, 0}, {-1, 0, 0, 0, 0.25f}, {-1, 0, 0, 0, -0.5f}}});
  file.trees.push_back({{{-1, 0, 0, 0, 0.125f}}});
  const auto ensemble = TreeEnsemble::fromFile(file);
  const std::size_t count = 300;
  std::vector<float> rows(61 * count);
  for (auto& v : rows) v = value(random);
  for (std::size_t i = 0; i < rows.size(); i += 17) rows[i] = std::numeric_limits<float>::quiet_NaN();
  for (std::size_t i = 5; i < rows.size(); i += 29) rows[i] = i % 2 ? inf : -inf;
  std::vector<float> out(count);
  ensemble.probabilitiesOfRows(rows.data(), count, out.data());
  for (std::size_t r = 0; r < count; ++r) EXPECT_EQ(out[r], ensemble.probabilityOfRow(rows.data() + 61 * r)) << r;
}

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "TirlowEngine/Analysis/AnalysisError.h"
#include "TirlowEngine/Analysis/EngineResources.h"
#include "TirlowEngine/Analysis/FrameNetwork.h"
#include "TirlowEngine/tests/FrameNetworkFixture.h"

using namespace tirlow;

TEST(HaloScoring, RadiusFiveTotalTwelveInBatchesOfFour) {
  std::vector<std::pair<std::int64_t, std::int64_t>> windows;
  HaloScoring halo(1, 5, 12, [&](const float* rows, std::int64_t first, std::int64_t count) {
    windows.emplace_back(first, count);
    std::vector<float> v(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) v[i] = rows[i] * 10;
    return v;
  });
  std::vector<float> rows(12);
  for (int i = 0; i < 12; ++i) rows[i] = static_cast<float>(i);
  std::vector<float> out(12, -1.0f);
  halo.feed(rows.data(), 4, out);
  EXPECT_TRUE(windows.empty());
  halo.feed(rows.data() + 4, 4, out);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0], (std::pair<std::int64_t, std::int64_t>{0, 8}));
  EXPECT_EQ(out[2], 20.0f);
  EXPECT_EQ(out[3], -1.0f);
  halo.feed(rows.data() + 8, 4, out);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[1], (std::pair<std::int64_t, std::int64_t>{0, 12}));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], 10.0f * i);
  EXPECT_EQ(halo.next, 12);
  // Rows beyond the total are ignored.
  halo.feed(rows.data(), 4, out);
  EXPECT_EQ(windows.size(), 2u);
}

TEST(HaloScoring, RadiusZeroShortFeedsAndFailures) {
  int calls = 0;
  bool fail = false;
  HaloScoring halo(2, 0, 5, [&](const float*, std::int64_t, std::int64_t count) {
    ++calls;
    if (fail) throw std::runtime_error("model");
    return std::vector<float>(static_cast<std::size_t>(count), 1.0f);
  });
  std::vector<float> rows(10, 0.0f);
  std::vector<float> out(5, 0.0f);
  halo.feed(rows.data(), 4, out);  // two frames scored as they came
  EXPECT_EQ(halo.next, 2);
  EXPECT_TRUE(halo.kept.empty());
  halo.feed(rows.data(), 1, out);  // less than a row: nothing
  EXPECT_EQ(calls, 1);
  fail = true;
  EXPECT_THROW(halo.feed(rows.data(), 6, out), std::runtime_error);
  EXPECT_EQ(halo.next, 2);
  EXPECT_EQ(out[2], 0.0f);

  // A short feed after everything arrived flushes the rest.
  HaloScoring wait(1, 3, 4, [&](const float*, std::int64_t, std::int64_t count) {
    return std::vector<float>(static_cast<std::size_t>(count), 2.0f);
  });
  std::vector<float> tail(4, 0.0f);
  wait.feed(rows.data(), 4, tail);
  EXPECT_EQ(wait.next, 4);
}

TEST(FrameNetwork, WordFeatures) {
  const std::vector<Word> words{Word("hello", 1.004, 1.996, 1, false, 0), Word("um", 3.0, 3.5, 1, true, 0),
                                Word("ab", 2.5, 3.0, 1, false, 0), Word("bad", 4.0, 4.0, 1, false, 0)};
  const auto f = FrameNetwork::wordFeatures(400, words);
  auto at = [&](int frame, int k) { return f[4 * frame + k]; };
  EXPECT_EQ(at(99, 0), 0.0f);
  EXPECT_EQ(at(100, 0), 1.0f);
  EXPECT_EQ(at(199, 0), 1.0f);
  EXPECT_EQ(at(200, 0), 0.0f);
  EXPECT_EQ(at(150, 1), 0.0f);  // five letters, almost a second
  EXPECT_NEAR(at(150, 3), 0.992f, 1e-5);
  EXPECT_EQ(at(260, 1), 1.0f);  // two letters
  EXPECT_FLOAT_EQ(at(260, 3), 0.5f);
  EXPECT_FLOAT_EQ(at(130, 2), 30.0f / 50);
  EXPECT_EQ(at(20, 2), 1.0f);  // 80 frames from the nearest edge
  // The filler word leaves no edge: frame 340 is 40 frames after 300.
  EXPECT_FLOAT_EQ(at(340, 2), 40.0f / 50);
  EXPECT_EQ(at(320, 0), 0.0f);
  const auto none = FrameNetwork::wordFeatures(3, {});
  EXPECT_EQ(none, (std::vector<float>{0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0}));
}

TEST(FrameNetwork, ContractChecksOnLoad) {
  test::NetworkFolder folder;
  const auto good = FrameNetwork(folder.network("good", 3, "+3", "ruuk-test"));
  EXPECT_EQ(good.radius(), 3);
  EXPECT_EQ(good.identifier(), "ruuk-test");
  EXPECT_EQ(good.inputWidth(), 65);
  int index = 0;
  for (const char* radius : {"-1", "3.0", " 3", "", "3x"}) {
    try {
      FrameNetwork network(folder.network("bad" + std::to_string(index++), 3, radius, "ruuk-test"));
      FAIL() << radius;
    } catch (const AnalysisError& error) {
      EXPECT_EQ(std::string(error.what()), "filler network: no radius or identifier") << radius;
    }
  }
  try {
    FrameNetwork network(folder.network("noname", 1, "1", ""));
    FAIL();
  } catch (const AnalysisError& error) {
    EXPECT_EQ(std::string(error.what()), "filler network: no radius or identifier");
  }
  // A folder that does not load passes the model layer's error.
  EXPECT_ANY_THROW(FrameNetwork(folder.path() / "Missing.mlmodelc"));
  const auto previous = EngineResources::folder();
  EngineResources::setFolder(folder.path());
  try {
    FrameNetwork::loadBundled();
    FAIL();
  } catch (const AnalysisError& error) {
    EXPECT_EQ(error.kind(), AnalysisError::Kind::fileNoSuchFile);
    EXPECT_TRUE(error.localizedDescription().empty());
  }
  EngineResources::setFolder(previous);
  try {
    FrameNetwork network(folder.rankTwo());
    FAIL();
  } catch (const AnalysisError& error) {
    EXPECT_EQ(std::string(error.what()), "filler network: no rows input");
  }
}

TEST(FrameNetwork, PredictsOneValuePerFrameWithinItsRadius) {
  test::NetworkFolder folder;
  const FrameNetwork network(folder.network("sum", 2, "2", "ruuk-sum"));
  // The network sums value 0 of the frames within 2 of each frame.
  const auto p = network.predict(6, [](float* storage, std::int64_t, std::int64_t valueStride, std::int64_t frameStride) {
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 65; ++j) storage[frameStride * i + valueStride * j] = j == 0 ? static_cast<float>(i == 3) : 0.0f;
  });
  EXPECT_EQ(p, (std::vector<float>{0, 1, 1, 1, 1, 1}));
  EXPECT_TRUE(network.predict(0, {}).empty());

  const FrameNetwork wrong(folder.wrongOutput());
  try {
    wrong.predict(4, [](float*, std::int64_t, std::int64_t, std::int64_t) {});
    FAIL();
  } catch (const AnalysisError& error) {
    EXPECT_EQ(error.kind(), AnalysisError::Kind::coderValueNotFound);
    EXPECT_EQ(std::string(error.what()), "filler network: no output");
  }
}

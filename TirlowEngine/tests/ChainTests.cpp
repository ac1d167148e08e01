#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>

#include "TirlowEngine/Export/Chain.h"
#include "TirlowEngine/Export/ExportError.h"

namespace tirlow {
namespace {

using Channels = std::vector<std::vector<float>>;

// Keeps what it is given.
class RecordingEncoder final : public AudioEncoder {
 public:
  const std::filesystem::path& url() const override { return url_; }
  double fileSampleRate() const override { return 48000; }
  void write(const Channels& channels) override {
    if (failWrites) throw ExportError::encoderFailed("x.wav", -1);
    if (written.empty()) written.resize(channels.size());
    for (std::size_t c = 0; c < channels.size(); ++c) {
      written[c].insert(written[c].end(), channels[c].begin(), channels[c].end());
    }
  }
  void finish() override { ++finished; }
  void abandon() noexcept override {}

  Channels written;
  int finished = 0;
  bool failWrites = false;

 private:
  std::filesystem::path url_ = "x.wav";
};

struct ChainFixture {
  std::shared_ptr<RecordingEncoder> encoder = std::make_shared<RecordingEncoder>();
  Chain chain{0, 0, 1, -1.5, 48000, encoder};
};

TEST(Chain, NothingFedWritesNothing) {
  ChainFixture f;
  EXPECT_EQ(f.chain.finish(), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(f.encoder->written.empty());
  EXPECT_EQ(f.encoder->finished, 1);
}

TEST(Chain, ShortOutputsAreFadedAtBothEdges) {
  for (const std::size_t m : {3u, 8u, 20u}) {
    ChainFixture f;
    f.chain.process({std::vector<float>(m, 0.01f)});
    f.chain.finish();
    ASSERT_EQ(f.encoder->written.size(), 1u);
    const auto& out = f.encoder->written[0];
    ASSERT_EQ(out.size(), m);  // exactly the frames that went in
    for (std::size_t j = 0; j < m; ++j) {
      double factor = 1;
      if (j < 8) factor *= double(j) / 8;
      if (m - 1 - j < 8) factor *= double(m - 1 - j) / 8;
      EXPECT_NEAR(out[j], 0.01 * factor, 1e-7) << m << " " << j;
    }
    EXPECT_EQ(out.front(), 0.0f);
    EXPECT_EQ(out.back(), 0.0f);
  }
}

TEST(Chain, KeepsLengthAndAlignmentAcrossBlocks) {
  ChainFixture f;
  std::vector<float> ramp(30000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = 0.001f * float(i % 100);
  for (std::size_t at = 0; at < ramp.size(); at += 7000) {
    f.chain.process({std::vector<float>(ramp.begin() + long(at), ramp.begin() + long(std::min(ramp.size(), at + 7000)))});
  }
  f.chain.finish();
  const auto& out = f.encoder->written.at(0);
  ASSERT_EQ(out.size(), ramp.size());
  for (std::size_t i = 8; i + 8 < ramp.size(); ++i) ASSERT_NEAR(out[i], ramp[i], 1e-6) << i;
}

TEST(Chain, GainTrimAndMetersSeeWhatIsWritten) {
  auto encoder = std::make_shared<RecordingEncoder>();
  Chain chain(6, -6, 1, -1.5, 48000, encoder);
  chain.process({std::vector<float>(48000, 0.01f)});
  chain.finish();
  EXPECT_NEAR(encoder->written[0][24000], 0.01, 1e-6);  // +6 then −6 dB
  EXPECT_NEAR(chain.peak.dbtp, 20 * std::log10(0.01), 0.2);  // the fade-in step overshoots a little
}

TEST(Chain, AFailedWriteHasBeenMeasured) {
  ChainFixture f;
  f.encoder->failWrites = true;
  EXPECT_THROW(f.chain.process({std::vector<float>(48000, 0.5f)}), ExportError);
  EXPECT_GT(f.chain.peak.dbtp, -10);
}

TEST(EdgeFade, HoldsBackTheLastFrames) {
  EdgeFade fade(8, 1);
  EXPECT_TRUE(fade.process({std::vector<float>(5, 1.0f)})[0].empty());
  const auto released = fade.process({std::vector<float>(5, 1.0f)});
  ASSERT_EQ(released[0].size(), 2u);
  EXPECT_EQ(released[0][0], 0.0f);
  EXPECT_EQ(released[0][1], 1.0f / 8);
  EXPECT_EQ(fade.held[0].size(), 8u);
  EXPECT_EQ(fade.process({{}}).size(), 1u);
  const auto end = fade.finish();
  ASSERT_EQ(end[0].size(), 8u);
  EXPECT_EQ(end[0][0], 2.0f / 8 * 7.0f / 8);
  EXPECT_EQ(end[0][7], 0.0f);
}

TEST(FoldChannels, MeansOfEveryNthChannel) {
  const Channels three = {{1, 2}, {10, 20}, {3, 4}};
  EXPECT_EQ(foldChannels(three, 2), (Channels{{2, 3}, {10, 20}}));
  const auto mono = foldChannels(three, 1);
  ASSERT_EQ(mono.size(), 1u);
  EXPECT_NEAR(mono[0][0], 14.0 / 3, 1e-5);
  EXPECT_NEAR(mono[0][1], 26.0 / 3, 1e-5);
  EXPECT_EQ(foldChannels(three, 3), three);
  EXPECT_EQ(foldChannels(three, 5), three);
  EXPECT_TRUE(foldChannels(three, 0).empty());
  const Channels six = {{0}, {1}, {2}, {3}, {4}, {5}};
  EXPECT_EQ(foldChannels(six, 2), (Channels{{2}, {3}}));
}

}  // namespace
}  // namespace tirlow

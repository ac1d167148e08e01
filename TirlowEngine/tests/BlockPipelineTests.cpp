#include <gtest/gtest.h>

#include <cmath>
#include <stop_token>
#include <string>
#include <vector>

#include "AudioTestSupport.h"
#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/Audio/BlockPipeline.h"
#include "platform/foundation/Files/PrivateTemp.h"

using namespace tirlow;
using tirlow::testing::audioErrorOf;
using tirlow::testing::fixture;

namespace {

std::vector<AudioBlock> allBlocks(BlockPipeline& pipeline) {
  std::vector<AudioBlock> blocks;
  while (auto block = pipeline.next()) blocks.push_back(std::move(*block));
  EXPECT_EQ(pipeline.next(), std::nullopt);
  return blocks;
}

std::vector<float> joined(const std::vector<AudioBlock>& blocks, std::size_t channel = 0) {
  std::vector<float> out;
  for (const auto& block : blocks) out.insert(out.end(), block.channels[channel].begin(), block.channels[channel].end());
  return out;
}

}  // namespace

TEST(BlockPipeline, EqualRatesCutTheSourceIntoBlocks) {
  const auto source = AudioSource::open(fixture("frames-10000.wav"));
  BlockPipeline pipeline(source, 4096, 0, 44100);
  const auto blocks = allBlocks(pipeline);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].start, 0);
  EXPECT_EQ(blocks[1].start, 4096);
  EXPECT_EQ(blocks[2].start, 8192);
  EXPECT_EQ(blocks[0].frames(), 4096);
  EXPECT_EQ(blocks[1].frames(), 4096);
  EXPECT_EQ(blocks[2].frames(), 1808);
  EXPECT_EQ(joined(blocks), tirlow::testing::wavSamples(fixture("frames-10000.wav"))[0]);

  // From the middle, the same samples.
  BlockPipeline middle(source, 1000, 6543, 44100);
  const auto rest = allBlocks(middle);
  EXPECT_EQ(rest.front().start, 6543);
  const auto all = joined(blocks);
  EXPECT_EQ(joined(rest), std::vector<float>(all.begin() + 6543, all.end()));
}

TEST(BlockPipeline, MidFileStartLinesUpWithAWholeRun) {
  const struct {
    const char* file;
    double rate;
    std::int64_t from, sourceStart, toSkip;
  } cases[] = {
      {"sweep-44k.wav", 48000, 48000, 39984, 4480},
      {"sweep-48k.wav", 16000, 1000, 0, 1000},
      {"sweep-48k.wav", 44100, 30000, 28480, 3834},
      {"sweep-44k.wav", 16000.5, 20000, 0, 20000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.rate));
    const auto source = AudioSource::open(fixture(c.file));
    BlockPipeline whole(source, 5000, 0, c.rate);
    const auto reference = joined(allBlocks(whole));
    const auto total = static_cast<std::size_t>(std::round(c.rate * source->info().frames / source->info().sampleRate));
    EXPECT_EQ(reference.size(), total);

    BlockPipeline middle(source, 3000, c.from, c.rate);
    EXPECT_EQ(middle.sourceStart(), c.sourceStart);
    EXPECT_EQ(middle.framesToSkip(), c.toSkip);
    const auto blocks = allBlocks(middle);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.front().start, c.from);
    const auto samples = joined(blocks);
    ASSERT_EQ(samples.size(), total - static_cast<std::size_t>(c.from));
    float worst = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      worst = std::max(worst, std::abs(samples[i] - reference[static_cast<std::size_t>(c.from) + i]));
    }
    EXPECT_LT(worst, 1e-5f);
  }
}

TEST(BlockPipeline, StartAtOrPastTheEndGivesNothing) {
  const auto source = AudioSource::open(fixture("sweep-48k.wav"));
  for (std::int64_t from : {16000, 16001, 1000000}) {
    BlockPipeline pipeline(source, 512, from, 16000);
    EXPECT_EQ(pipeline.next(), std::nullopt);
  }
  BlockPipeline last(source, 512, 15999, 16000);
  const auto block = last.next();
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->frames(), 1);
  EXPECT_EQ(block->start, 15999);
}

TEST(BlockPipeline, StreamEndsOnCancellationWithoutAnError) {
  const auto source = AudioSource::open(fixture("chirp.wav"));
  auto stream = source->blocks(0, 4096, 16000);
  ASSERT_TRUE(stream.next().has_value());
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(stream.next(stop.get_token()), std::nullopt);
  EXPECT_EQ(stream.next(), std::nullopt);  // finished for good
}

TEST(BlockPipeline, StreamGivesEveryFrameOnce) {
  const auto source = AudioSource::open(fixture("chirp.mp3"));
  auto stream = source->blocks(0, 4096, 48000);
  std::int64_t expectedStart = 0;
  while (auto block = stream.next()) {
    EXPECT_EQ(block->start, expectedStart);
    EXPECT_EQ(block->channels.size(), 2u);
    expectedStart += block->frames();
  }
  EXPECT_EQ(expectedStart, 48000);
}

TEST(BlockPipeline, FileDeletedDuringReadingFailsOnceThenEnds) {
  auto folder = platform::PrivateTempFolder::create("pipeline-test-");
  const auto path = folder.path() / "talk.flac";
  std::filesystem::copy_file(fixture("chirp.flac"), path);
  const auto source = AudioSource::open(path);
  auto stream = source->blocks(0, 1024, 44100);
  ASSERT_TRUE(stream.next().has_value());
  std::filesystem::remove(path);
  EXPECT_EQ(audioErrorOf([&] { stream.next(); }), AudioError::missing("talk.flac"));
  EXPECT_EQ(stream.next(), std::nullopt);

  // A stream on a file that is gone before the first request fails there.
  auto late = source->blocks(0, 1024, 44100);
  EXPECT_EQ(audioErrorOf([&] { late.next(); }), AudioError::missing("talk.flac"));
}

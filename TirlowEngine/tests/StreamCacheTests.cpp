/*
 * Exercises a disk cache of audio frames by writing ramps whose every sample encodes its frame and
 * channel, then reading them back through a separate reader. Appended frames wait in memory until
 * a chunk of 65536 is complete; finish writes the remainder and closes the file, so the tests
 * finish a cache before opening a reader on it. The reader is told the frame count it should find,
 * and that is how truncated and absent files are detected. Write errors and low disk space are
 * simulated with scoped overrides, which must end before the real write is expected to succeed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Export/DiskSpace.h"
#include "TirlowEngine/Export/ExportError.h"
#include "TirlowEngine/Export/ExportFile.h"
#include "TirlowEngine/Export/StreamCache.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace tirlow {
namespace {

using Channels = std::vector<std::vector<float>>;

// Sample value is start + frame + 0.5 per channel, so frame 7 of channel 1 from start 1000 is
// 1007.5. Values of this size are exact in a float, which lets the tests compare with equality
// instead of a tolerance.
Channels ramp(std::size_t frames, std::size_t channels, float start) {
  Channels block(channels, std::vector<float>(frames));
  for (std::size_t c = 0; c < channels; ++c) {
    for (std::size_t i = 0; i < frames; ++i) block[c][i] = start + float(i) + float(c) * 0.5f;
  }
  return block;
}

class StreamCacheTest : public ::testing::Test {
 protected:
  // Must stay declared before url, whose initialiser reads the folder's path; members are
  // initialised in declaration order.
  platform::PrivateTempFolder folder = platform::PrivateTempFolder::create("cache-");
  std::filesystem::path url = folder.path() / ".tirlow-export-X.cache";
};

TEST_F(StreamCacheTest, ChunksOf65536FramesRoundTrip) {
  const std::int64_t total = 65536 * 2 + 10;
  StreamCache cache(url, 2);
  // Uneven blocks, so chunks are cut across them.
  std::int64_t written = 0;
  // The sizes sum to 131082, two full chunks and 10 frames. The 70000 block starts at frame 1000
  // and crosses the boundary at 65536, so one append both completes a chunk and leaves a
  // remainder.
  for (std::int64_t size : {1000, 70000, 60000, 82}) {
    cache.append(ramp(std::size_t(size), 2, float(written)));
    written += size;
  }
  ASSERT_EQ(written, total);
  cache.finish();
  EXPECT_EQ(cache.frames(), total);
  EXPECT_FALSE(cache.isOpen());
  // Two channels of 4-byte floats and no header: 131082 * 8 = 1048656 bytes.
  EXPECT_EQ(std::filesystem::file_size(url), std::uintmax_t(total * 2 * 4));
  EXPECT_EQ(std::filesystem::status(url).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  StreamCache::Reader reader(url, 2, total);
  std::vector<std::size_t> sizes;
  std::int64_t at = 0;
  // An empty result marks the end; a short last chunk does not.
  for (auto chunk = reader.next(); !chunk.empty(); chunk = reader.next()) {
    sizes.push_back(chunk[0].size());
    for (std::size_t i = 0; i < chunk[0].size(); ++i) {
      ASSERT_EQ(chunk[0][i], float(at + std::int64_t(i)));
      ASSERT_EQ(chunk[1][i], float(at + std::int64_t(i)) + 0.5f);
    }
    at += std::int64_t(chunk[0].size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{65536, 65536, 10}));
}

// Frames read from anywhere match what was appended: inside a chunk, across
// chunk boundaries into the short last chunk, cut at the end; a file
// shorter than its frame count fails where it runs out.
TEST_F(StreamCacheTest, FramesAreReadFromAnywhere) {
  const std::int64_t total = 65536 * 2 + 300;
  {
    StreamCache cache(url, 2);
    cache.append(ramp(std::size_t(total), 2, 0));
    cache.finish();
  }
  StreamCache::Reader reader(url, 2, total);
  struct Case {
    std::int64_t from, count, got;
  };
  // The third case ends exactly at the total, 1000 + 130372 = 131372, and covers parts of all
  // three chunks. A start at the total still yields two channels, both empty.
  for (const Case& c : {Case{0, 10, 10}, Case{65530, 12, 12}, Case{1000, 130372, 130372}, Case{131070, 300, 300},
                        Case{total - 5, 100, 5}, Case{total, 10, 0}}) {
    SCOPED_TRACE(std::to_string(c.from) + " + " + std::to_string(c.count));
    const auto block = reader.read(c.from, c.count);
    ASSERT_EQ(block.size(), 2u);
    ASSERT_EQ(std::int64_t(block[0].size()), c.got);
    for (std::int64_t i = 0; i < c.got; ++i) {
      ASSERT_EQ(block[0][std::size_t(i)], float(c.from + i));
      ASSERT_EQ(block[1][std::size_t(i)], float(c.from + i) + 0.5f);
    }
  }
  // Leaves 131172 frames while the open reader still expects 131372. The read below needs frames
  // up to 131272, and the error reports 131072, the start of the chunk that fell short, not the
  // frames present.
  std::filesystem::resize_file(url, std::uintmax_t((65536 * 2 + 100) * 2 * 4));
  try {
    (void)reader.read(65536, 65536 + 200);
    FAIL() << "read past the end of the file";
  } catch (const ExportError& error) {
    EXPECT_EQ(error, ExportError::renderIncomplete(65536 * 2, total));
  }
}

TEST_F(StreamCacheTest, AppendFlushesAtEveryChunkBoundary) {
  StreamCache cache(url, 1);
  cache.append(ramp(50000, 1, 0));
  EXPECT_EQ(cache.frames(), 0);
  cache.append(ramp(100000, 1, 50000));
  EXPECT_EQ(cache.frames(), 2 * 65536);
  // 150000 appended less 131072 written; frames() counts only what has reached the file.
  EXPECT_EQ(cache.pendingFrames(), 18928);
  cache.finish();
  EXPECT_EQ(cache.frames(), 150000);
}

TEST_F(StreamCacheTest, FinishWithNothingPendingWritesNothing) {
  StreamCache cache(url, 2);
  cache.finish();
  EXPECT_EQ(cache.frames(), 0);
  EXPECT_EQ(std::filesystem::file_size(url), 0u);
  StreamCache::Reader reader(url, 2, 0);
  EXPECT_TRUE(reader.next().empty());
}

TEST_F(StreamCacheTest, AnExistingFileIsRefusedAsDiskFull) {
  // The temporary stream closes at the end of this statement, so the file exists before the cache
  // is constructed.
  std::ofstream(url) << "x";
  try {
    StreamCache cache(url, 2);
    FAIL() << "created over an existing file";
  } catch (const AudioError& error) {
    EXPECT_EQ(error.kind(), AudioError::Kind::diskFull);
  }
}

TEST_F(StreamCacheTest, AShortFileFailsOnTheChunkThatRunsPastItsEnd) {
  {
    StreamCache cache(url, 1);
    cache.append(ramp(65536 + 100, 1, 0));
    cache.finish();
  }
  // The file holds 65636 frames but 131072 are promised, so the second chunk has only 100.
  StreamCache::Reader reader(url, 1, 65536 * 2);
  EXPECT_EQ(reader.next().at(0).size(), 65536u);
  try {
    (void)reader.next();
    FAIL() << "read past the end";
  } catch (const ExportError& error) {
    EXPECT_EQ(error, ExportError::renderIncomplete(65536, 65536 * 2));
  }
  // The partial chunk is not counted after the failure.
  EXPECT_EQ(reader.done(), 65536);
  try {
    // A file that cannot be found fails at construction, with zero frames done.
    StreamCache::Reader missing(folder.path() / "none", 1, 5);
    FAIL();
  } catch (const ExportError& error) {
    EXPECT_EQ(error, ExportError::renderIncomplete(0, 5));
  }
}

TEST_F(StreamCacheTest, WriteFailuresAreClassified) {
  StreamCache cache(url, 1);
  // Too few frames to fill a chunk, so nothing is written until the explicit flush.
  cache.append(ramp(100, 1, 0));
  {
    ExportFile::FaultOverride fault([](const auto&, auto, auto) { return ENOSPC; });
    try {
      cache.flush();
      FAIL();
    } catch (const AudioError& error) {
      EXPECT_EQ(error.kind(), AudioError::Kind::diskFull);
    }
  }
  // A failed flush keeps its frames pending, so a later attempt can still write them.
  EXPECT_EQ(cache.frames(), 0);
  EXPECT_EQ(cache.pendingFrames(), 100);
  {
    ExportFile::FaultOverride fault([](const auto&, auto, auto) { return EIO; });
    try {
      cache.flush();
      FAIL();
    } catch (const ExportError& error) {
      EXPECT_EQ(error, ExportError::cannotWrite("cache"));
    }
  }
  {
    // The pending data takes just 400 bytes, yet 1000 free bytes are refused: the space check asks
    // for more than the data itself. The cache stays open so finish can be called again.
    DiskSpace::Override space({[](const auto&) { return std::optional<std::int64_t>(1000); },
                               [](const auto&) { return std::optional<std::int64_t>(1000); }});
    EXPECT_THROW(cache.finish(), AudioError);
    EXPECT_TRUE(cache.isOpen());
  }
  cache.finish();
  EXPECT_EQ(cache.frames(), 100);
  cache.remove();
  EXPECT_FALSE(std::filesystem::exists(url));
}

}  // namespace
}  // namespace tirlow

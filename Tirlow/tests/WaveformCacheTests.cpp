// The peak cache over real recordings in a scratch folder.
#include <gtest/gtest.h>

#include "Tirlow/Waveform/WaveformCache.h"
#include "Tirlow/tests/support/AppTestSupport.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Audio/AudioSource.h"

namespace tirlow {
namespace {

using testing::await;

// Each test gets its own folder with two recordings of different length, so their peaks can't be
// mistaken for each other. folder comes first because the other members build their paths from it.
// The cache folder doesn't exist yet at this point.
struct WaveformCacheTest : ::testing::Test {
  testing::ScratchFolder folder;
  WaveformCache cache{folder / "caches" / "Waveforms"};
  std::filesystem::path a = folder / "a.wav";
  std::filesystem::path b = folder / "b.wav";

  WaveformCacheTest() {
    testing::writeWav(a, 2.0);
    testing::writeWav(b, 3.0);
  }
  // Computes the peaks straight from the audio without the cache, as the reference for what the
  // cache returns.
  static WaveformPeaks computed(const std::filesystem::path& url) {
    return WaveformPeaks::build(*AudioSource::open(url));
  }
  // The key depends on the source's present state, so the same source can give another path after
  // it is touched. Tests that need the old path must keep it.
  std::filesystem::path fileOf(const std::filesystem::path& url) const {
    return cache.fileFor(WaveformPeaks::cacheKey(url));
  }
  std::vector<WaveformPeaks> peaks(std::vector<std::filesystem::path> urls) { return await(cache.peaks(urls)); }
};

TEST_F(WaveformCacheTest, AnEmptyListTouchesNothing) {
  EXPECT_TRUE(peaks({}).empty());
  EXPECT_FALSE(std::filesystem::exists(cache.folder));
}

TEST_F(WaveformCacheTest, OnePeakValuePerSourceInOrderCachedOrComputed) {
  // Stores a alone, so that the next call has to read one source from the cache and compute the
  // other.
  cache.load(a);
  ASSERT_TRUE(std::filesystem::exists(fileOf(a)));
  EXPECT_FALSE(std::filesystem::exists(fileOf(b)));
  const auto list = peaks({a, b});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], computed(a));
  EXPECT_EQ(list[1], computed(b));
  EXPECT_TRUE(std::filesystem::exists(fileOf(b)));
  // The stored file is what is read next time.
  const auto bytes = testing::readText(fileOf(b));
  EXPECT_EQ(WaveformPeaks::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())),
            list[1]);
}

TEST_F(WaveformCacheTest, ADamagedOrTruncatedFileIsReplacedWhole) {
  cache.load(a);
  const auto good = testing::readText(fileOf(a));
  // Three kinds of damage: wrong content, a good start that breaks off halfway, and an empty file.
  // In each case the file must end up byte for byte as it was.
  for (const std::string& damage : {std::string("TRWP garbage"), good.substr(0, good.size() / 2), std::string()}) {
    testing::writeText(fileOf(a), damage);
    EXPECT_EQ(peaks({a})[0], computed(a));
    EXPECT_EQ(testing::readText(fileOf(a)), good);
  }
}

TEST_F(WaveformCacheTest, ATouchedSourceGetsANewFileAndTheOldOneStays) {
  cache.load(a);
  const auto old = fileOf(a);
  // Moves the time by a full 10 seconds, well above the resolution of file times. The audio stays
  // the same, so the new path comes from the time alone.
  std::filesystem::last_write_time(a, std::filesystem::last_write_time(a) + std::chrono::seconds(10));
  const auto fresh = fileOf(a);
  ASSERT_NE(fresh, old);
  peaks({a});
  EXPECT_TRUE(std::filesystem::exists(old));
  EXPECT_TRUE(std::filesystem::exists(fresh));
}

TEST_F(WaveformCacheTest, AFolderThatCannotBeMadeStillGivesThePeaks) {
  // A plain file stands where the parent folder would be, so creating the cache folder must fail.
  testing::writeText(folder / "blocked", "a file where the folder should be");
  WaveformCache blocked{folder / "blocked" / "Waveforms"};
  const auto list = await(blocked.peaks({a, b}));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], computed(a));
  EXPECT_FALSE(std::filesystem::is_directory(blocked.folder));
}

TEST_F(WaveformCacheTest, AMissingSourceFailsTheCallAndLaterSourcesAreNotWritten) {
  // The missing source comes first. That b has no file afterwards shows that the sources are
  // handled in order and that the first failure ends the call.
  auto task = cache.peaks({folder / "gone.wav", b});
  ASSERT_TRUE(testing::runUntil([&] { return task.isDone(); }));
  EXPECT_ANY_THROW(task.result());
  EXPECT_FALSE(std::filesystem::exists(fileOf(b)));

  testing::writeText(folder / "noise.wav", "not audio");
  // This file exists, so the failure comes from reading it as audio and has to be an AudioError.
  // For the missing file above the type is left open.
  auto unreadable = cache.peaks({folder / "noise.wav"});
  ASSERT_TRUE(testing::runUntil([&] { return unreadable.isDone(); }));
  EXPECT_THROW(unreadable.result(), AudioError);
}

TEST_F(WaveformCacheTest, CancellingEndsTheCallWithCancelled) {
  std::stop_source stop;
  // The stop is requested before the call begins, so the result doesn't depend on how fast the
  // peaks are computed.
  stop.request_stop();
  auto task = cache.peaks({a, b}, stop.get_token());
  ASSERT_TRUE(testing::runUntil([&] { return task.isDone(); }));
  try {
    task.result();
    ADD_FAILURE() << "no error";
  } catch (const AudioError& error) {
    EXPECT_EQ(error.kind(), AudioError::Kind::cancelled);
  }
  EXPECT_FALSE(std::filesystem::exists(fileOf(a)));
}

}  // namespace
}  // namespace tirlow

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Files/Bookmark.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace fs = std::filesystem;
using platform::PlatformError;

namespace {

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class BookmarkTest : public ::testing::Test {
 protected:
  platform::PrivateTempFolder folder = platform::PrivateTempFolder::create("tirlow-bookmark-");
  fs::path file = folder.path() / "take.wav";
  void SetUp() override { writeFile(file, "RIFF1234"); }
};

}  // namespace

TEST_F(BookmarkTest, AnUntouchedFileResolvesFresh) {
  const auto bookmark = platform::makeBookmark(file, true);
  const auto resolved = platform::resolveBookmark(bookmark, true);
  EXPECT_EQ(resolved.path, file);
  EXPECT_FALSE(resolved.isStale);
  // A relative path is remembered as an absolute one.
  const auto here = fs::current_path();
  fs::current_path(folder.path());
  const auto relative = platform::makeBookmark("take.wav");
  fs::current_path(here);
  EXPECT_EQ(platform::resolveBookmark(relative).path, file);
}

TEST_F(BookmarkTest, AReplacedOrChangedFileIsStale) {
  const auto bookmark = platform::makeBookmark(file);
  // Replaced: a new file (a new inode) under the same name.
  writeFile(folder.path() / "other.wav", "RIFF1234");
  fs::rename(folder.path() / "other.wav", file);
  auto resolved = platform::resolveBookmark(bookmark);
  EXPECT_EQ(resolved.path, file);
  EXPECT_TRUE(resolved.isStale);

  // Changed in place: same inode, new size.
  const auto fresh = platform::makeBookmark(file);
  writeFile(file, "RIFF123456");
  EXPECT_TRUE(platform::resolveBookmark(fresh).isStale);
}

TEST_F(BookmarkTest, ARenamedFileIsFoundInItsFolder) {
  const auto bookmark = platform::makeBookmark(file);
  fs::rename(file, folder.path() / "take-renamed.wav");
  const auto resolved = platform::resolveBookmark(bookmark);
  EXPECT_EQ(resolved.path, folder.path() / "take-renamed.wav");
  EXPECT_TRUE(resolved.isStale);
}

TEST_F(BookmarkTest, AMissingFileAndBadBytesFailWithTheirCodes) {
  const auto bookmark = platform::makeBookmark(file);
  fs::remove(file);
  try {
    platform::resolveBookmark(bookmark);
    FAIL() << "a missing file resolved";
  } catch (const PlatformError& error) {
    EXPECT_EQ(error.code(), platform::fileError::noSuchFile);
    EXPECT_EQ(error.path(), file);
  }
  for (const std::string bytes : {"", "not a bookmark", "{\"kind\":\"tirlow.bookmark\"}"}) {
    try {
      platform::resolveBookmark(platform::Bytes{std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
      FAIL() << "resolved " << bytes;
    } catch (const PlatformError& error) {
      EXPECT_EQ(error.code(), platform::fileError::readCorruptFile) << bytes;
    }
  }
  try {
    platform::makeBookmark(folder.path() / "nothing.wav");
    FAIL() << "a bookmark of nothing";
  } catch (const PlatformError& error) {
    EXPECT_EQ(error.code(), platform::fileError::readNoSuchFile);
  }
}

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <fstream>

#include "platform/foundation/Crypto/Sha256.h"
#include "platform/foundation/Files/AppFolders.h"
#include "platform/foundation/Files/FreeSpace.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace fs = std::filesystem;

namespace {
mode_t modeOf(const fs::path& path) {
  struct stat info{};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};
}  // namespace

TEST(PrivateTemp, FolderAndFilesArePrivateAndRemoved) {
  fs::path folderPath, kept, dropped;
  {
    auto folder = platform::PrivateTempFolder::create("tirlow-test-");
    folderPath = folder.path();
    EXPECT_EQ(modeOf(folderPath), 0700u);
    auto file = folder.createFile("part-", ".raw");
    EXPECT_EQ(modeOf(file.path()), 0600u);
    EXPECT_EQ(file.path().filename().string().rfind("part-", 0), 0u);
    dropped = file.path();
    {
      auto other = folder.createFile("x");
      kept = other.release();
    }
    EXPECT_TRUE(fs::exists(kept));
    file.remove();
    EXPECT_FALSE(fs::exists(dropped));
  }
  EXPECT_FALSE(fs::exists(folderPath));
}

TEST(PrivateTemp, ExclusiveCreationRefusesAnExistingFile) {
  auto folder = platform::PrivateTempFolder::create("tirlow-test-");
  const auto path = folder.path() / "taken";
  { auto fd = platform::createExclusiveFile(path); }
  EXPECT_THROW(platform::createExclusiveFile(path), fs::filesystem_error);
}

TEST(FreeSpace, ReadsTheVolumeOfTheNearestExistingFolder) {
  auto folder = platform::PrivateTempFolder::create("tirlow-space-");
  struct statvfs info{};
  ASSERT_EQ(::statvfs(folder.path().c_str(), &info), 0);
  const auto expected = static_cast<std::int64_t>(info.f_bavail * info.f_frsize);
  const auto missing = folder.path() / "Models" / "deeper";
  // The volume's free space moves a little while the test runs.
  EXPECT_NEAR(static_cast<double>(platform::availableSpace(missing)), static_cast<double>(expected), 64e6);
  EXPECT_GT(platform::availableSpace(missing), 0);
  EXPECT_EQ(platform::availableSpace(""), 0);
}

TEST(AppFolders, FollowXdgVariablesAndIgnoreRelativeOnes) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv data("XDG_DATA_HOME", "/data");
    ScopedEnv cache("XDG_CACHE_HOME", "relative/cache");
    EXPECT_EQ(platform::folders::tirlowData(), fs::path("/data/Tirlow"));
    EXPECT_EQ(platform::folders::dezereziziModels(), fs::path("/data/Dezerezizi/Models"));
    EXPECT_EQ(platform::folders::tirlowCache(), fs::path("/home/someone/.cache/Tirlow"));
  }
  ScopedEnv data("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(platform::folders::tirlowData(), fs::path("/home/someone/.local/share/Tirlow"));
}

TEST(Sha256, MatchesKnownDigestsWholeAndIncremental) {
  using platform::Sha256;
  EXPECT_EQ(Sha256::hex(Sha256::of(std::string_view(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256::hex(Sha256::of(std::string_view("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 sha;
  sha.update(std::string_view("a"));
  sha.update(std::string_view("bc"));
  EXPECT_EQ(sha.finish(), Sha256::of(std::string_view("abc")));
  // The object starts over after finish.
  EXPECT_EQ(sha.finish(), Sha256::of(std::string_view("")));

  auto folder = platform::PrivateTempFolder::create("tirlow-test-");
  const auto path = folder.path() / "big";
  std::string content(3 << 20, 'x');
  std::ofstream(path, std::ios::binary) << content;
  EXPECT_EQ(platform::sha256OfFile(path), Sha256::of(std::string_view(content)));
  EXPECT_THROW(platform::sha256OfFile(folder.path() / "missing"), fs::filesystem_error);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_ANY_THROW(platform::sha256OfFile(path, stop.get_token()));
}

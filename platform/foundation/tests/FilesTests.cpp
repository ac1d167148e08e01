#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <fstream>

#include "platform/foundation/Crypto/Sha256.h"
#include "platform/foundation/Crypto/Uuid.h"
#include "platform/foundation/Files/AppFolders.h"
#include "platform/foundation/Files/FreeSpace.h"
#include "platform/foundation/Files/MappedFile.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/tests/support/ScopedEnv.h"

namespace fs = std::filesystem;

namespace {
mode_t modeOf(const fs::path& path) {
  struct stat info{};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}

using platform::test::ScopedEnv;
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

TEST(PrivateTemp, MoveAssignmentRemovesTheOldFolderAndTakesTheNewOne) {
  auto folder = platform::PrivateTempFolder::create("tirlow-test-old-folder-");
  const fs::path oldPath = folder.path();
  auto other = platform::PrivateTempFolder::create("tirlow-test-new-folder-");
  const fs::path newPath = other.path();
  folder = std::move(other);
  EXPECT_FALSE(fs::exists(oldPath));
  EXPECT_EQ(folder.path(), newPath);
  EXPECT_TRUE(other.path().empty());
  auto file = folder.createFile("after-move-");
  EXPECT_EQ(file.path().parent_path(), newPath);
  file.remove();
  {
    auto kept = platform::PrivateTempFolder::create("tirlow-test-kept-folder-");
    kept.keep();
    auto replaced = platform::PrivateTempFolder::create("tirlow-test-");
    const fs::path keptPath = kept.path();
    kept = std::move(replaced);
    EXPECT_TRUE(fs::exists(keptPath));
    fs::remove_all(keptPath);
  }
  folder = platform::PrivateTempFolder::create("tirlow-test-again-");
  EXPECT_FALSE(fs::exists(newPath));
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

TEST(FreeSpace, AFolderTakesTheBytesOfItsFilesAtEveryDepth) {
  auto folder = platform::PrivateTempFolder::create("tirlow-bytes-");
  fs::create_directories(folder.path() / "a" / "b");
  std::ofstream(folder.path() / "one.bin") << std::string(1000, 'x');
  std::ofstream(folder.path() / "a" / "b" / "two.bin") << std::string(234, 'y');
  EXPECT_EQ(platform::folderBytes(folder.path()), 1234);
  EXPECT_EQ(platform::folderBytes(folder.path() / "a"), 234);
  EXPECT_EQ(platform::folderBytes(folder.path() / "missing"), 0);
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

TEST(MappedFile, GivesTheWholeFileAndRefusesWhatIsNotAFile) {
  auto folder = platform::PrivateTempFolder::create("tirlow-map-test-");
  const auto path = folder.path() / "data.bin";
  {
    std::ofstream out(path, std::ios::binary);
    out << "abcdef";
  }
  auto file = platform::MappedFile::open(path);
  ASSERT_EQ(file->size(), 6u);
  EXPECT_TRUE(file->isMapped());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file->bytes().data()), 6), "abcdef");
  // The bytes stay readable after the file is gone.
  fs::remove(path);
  EXPECT_EQ(static_cast<char>(file->bytes()[5]), 'f');

  const auto empty = folder.path() / "empty.bin";
  std::ofstream(empty).close();
  EXPECT_EQ(platform::MappedFile::open(empty)->size(), 0u);
  EXPECT_THROW(platform::MappedFile::open(folder.path() / "missing"), fs::filesystem_error);
  EXPECT_THROW(platform::MappedFile::open(folder.path()), fs::filesystem_error);
}

TEST(WholeFile, BytesAndStrictUtf8TextWithFileErrors) {
  auto folder = platform::PrivateTempFolder::create("tirlow-whole-test-");
  const auto write = [&](const char* name, const std::string& bytes) {
    const auto path = folder.path() / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  };
  std::string big(300000, 'x');
  big[123456] = '\0';
  EXPECT_EQ(platform::files::readWholeFile(write("big.bin", big)), big);
  EXPECT_EQ(platform::files::readWholeFile(write("empty.bin", "")), "");
  EXPECT_EQ(platform::files::readUtf8TextFile(write("text.txt", "caf\u00e9 \U0001F600\n")), "caf\u00e9 \U0001F600\n");

  const auto codeOf = [](const auto& read) {
    try {
      read();
    } catch (const platform::PlatformError& error) {
      EXPECT_EQ(error.domain(), platform::ErrorDomain::file);
      return error.code();
    }
    return 0;
  };
  const auto latin1 = write("latin1.txt", "caf\xE9");
  EXPECT_EQ(platform::files::readWholeFile(latin1), "caf\xE9");
  EXPECT_EQ(codeOf([&] { platform::files::readUtf8TextFile(latin1); }),
            platform::fileError::readInapplicableStringEncoding);
  EXPECT_EQ(codeOf([&] { platform::files::readUtf8TextFile(write("cut.txt", "ok\xF0\x9F\x98")); }),
            platform::fileError::readInapplicableStringEncoding);
  EXPECT_EQ(codeOf([&] { platform::files::readWholeFile(folder.path() / "missing"); }),
            platform::fileError::readNoSuchFile);
  EXPECT_EQ(codeOf([&] { platform::files::readUtf8TextFile(folder.path() / "missing"); }),
            platform::fileError::readNoSuchFile);
  EXPECT_EQ(codeOf([&] { platform::files::readWholeFile(folder.path()); }), platform::fileError::readCorruptFile);
  EXPECT_EQ(platform::PlatformError(platform::ErrorDomain::file, platform::fileError::readInapplicableStringEncoding,
                                    "/x/notes.txt")
                .localizedDescription(),
            "The file “notes.txt” couldn’t be opened because the text encoding of its contents can’t be determined.");
}

TEST(Uuid, RandomVersionFourInUpperCase) {
  const auto a = platform::randomUuidText();
  const auto b = platform::randomUuidText();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(a[i], '-');
    } else {
      EXPECT_TRUE((a[i] >= '0' && a[i] <= '9') || (a[i] >= 'A' && a[i] <= 'F')) << a;
    }
  }
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89AB").find(a[19]), std::string::npos);
}

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <limits>
#include <random>

#include "TirlowCore/Project/SourceRef.h"
#include "platform/foundation/Crypto/Sha256.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace fs = std::filesystem;
using tirlow::ProjectError;
using tirlow::ProjectErrorCause;
using tirlow::ResolvedSource;
using tirlow::SourceRef;

namespace {

constexpr std::size_t MiB = 1'048'576;

std::string bytesOf(std::size_t size, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::string text(size, '\0');
  for (auto& c : text) c = static_cast<char>(random());
  return text;
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Changes one byte without changing the size, in place.
void patchByte(const fs::path& path, std::size_t offset) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekg(static_cast<std::streamoff>(offset));
  char c = 0;
  file.get(c);
  file.seekp(static_cast<std::streamoff>(offset));
  file.put(static_cast<char>(c ^ 0x5A));
}

// Moves the file's date by whole nanoseconds, as a file system stores it.
void moveModified(const fs::path& path, long nanoseconds) {
  struct stat info{};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  struct timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  long long seconds = info.st_mtim.tv_sec;
  long long total = static_cast<long long>(info.st_mtim.tv_nsec) + nanoseconds;
  while (total < 0) {
    total += 1'000'000'000;
    --seconds;
  }
  times[1].tv_sec = static_cast<time_t>(seconds + total / 1'000'000'000);
  times[1].tv_nsec = static_cast<long>(total % 1'000'000'000);
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void setModified(const fs::path& path, double unixSeconds) {
  struct timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(unixSeconds);
  times[1].tv_nsec = static_cast<long>((unixSeconds - static_cast<double>(times[1].tv_sec)) * 1e9);
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::string expectedFingerprint(const std::string& content) {
  const std::uint64_t size = content.size();
  std::string fed;
  for (int i = 0; i < 8; ++i) fed.push_back(static_cast<char>(size >> (56 - 8 * i)));
  if (size <= MiB) {
    fed += content;
  } else if (size <= 2 * MiB) {
    fed += content;
  } else {
    fed += content.substr(0, MiB);
    fed += content.substr(size - MiB);
  }
  return "sha256:" + platform::Sha256::hex(platform::Sha256::of(fed));
}

class SourceRefTest : public ::testing::Test {
 protected:
  platform::PrivateTempFolder folder = platform::PrivateTempFolder::create("tirlow-source-");
  fs::path path(const char* name) const { return folder.path() / name; }

  // Verifies and collects the reported causes.
  std::variant<ResolvedSource, ProjectError> verify(const SourceRef& source) {
    causes.clear();
    return source.verify([&](const ProjectErrorCause& cause) { causes.push_back(cause); });
  }
  std::vector<ProjectErrorCause> causes;
};

}  // namespace

TEST_F(SourceRefTest, FingerprintCoversTheSizeAndTheFirstAndLastMiB) {
  for (std::size_t size : {std::size_t{0}, std::size_t{10}, MiB, MiB + MiB / 2, 3 * MiB}) {
    const std::string content = bytesOf(size, static_cast<unsigned>(size));
    writeFile(path("a.wav"), content);
    const auto print = SourceRef::makeFingerprint(path("a.wav"));
    EXPECT_EQ(print.size, static_cast<std::int64_t>(size));
    EXPECT_EQ(print.fingerprint, expectedFingerprint(content)) << size;
    EXPECT_EQ(SourceRef::makeContentHash(path("a.wav")), "sha256:" + platform::Sha256::hex(platform::Sha256::of(content)));
  }
  // The middle of a 3 MiB file does not count.
  const std::string content = bytesOf(3 * MiB);
  writeFile(path("b.wav"), content);
  const auto before = SourceRef::makeFingerprint(path("b.wav"));
  patchByte(path("b.wav"), MiB + MiB / 2);
  EXPECT_EQ(SourceRef::makeFingerprint(path("b.wav")).fingerprint, before.fingerprint);
  EXPECT_NE(SourceRef::makeContentHash(path("b.wav")), SourceRef::makeContentHash(path("a.wav")));
}

TEST_F(SourceRefTest, MakingAReferenceThroughALinkKeepsTheLinksName) {
  writeFile(path("real.wav"), bytesOf(1000));
  fs::create_symlink(path("real.wav"), path("link.wav"));
  const auto source = SourceRef::make(path("link.wav"));
  EXPECT_EQ(source.name, "link.wav");
  EXPECT_EQ(source.bytes, 1000);
  ASSERT_TRUE(source.contentHash);
  EXPECT_EQ(SourceRef::resolve(source.bookmark).url, path("real.wav"));
  EXPECT_THROW(SourceRef::make(path("none.wav")), platform::PlatformError);
}

TEST_F(SourceRefTest, OnlyRegularFilesBecomeReferences) {
  // A named pipe nobody writes to, directly and through a link, and a folder:
  // none may block or be taken for a recording.
  ASSERT_EQ(::mkfifo(path("pipe.wav").c_str(), 0600), 0);
  fs::create_symlink(path("pipe.wav"), path("link.wav"));
  fs::create_directory(path("folder.wav"));
  for (const char* name : {"pipe.wav", "link.wav", "folder.wav"}) {
    SCOPED_TRACE(name);
    try {
      SourceRef::make(path(name));
      ADD_FAILURE() << "made a reference";
    } catch (const platform::PlatformError& error) {
      EXPECT_TRUE(error.is(platform::ErrorDomain::file, platform::fileError::readCorruptFile));
    }
  }
  // A recording replaced by a pipe after it was added is missing, not waited on.
  writeFile(path("talk.wav"), bytesOf(1000));
  const auto source = SourceRef::make(path("talk.wav"));
  fs::remove(path("talk.wav"));
  ASSERT_EQ(::mkfifo(path("talk.wav").c_str(), 0600), 0);
  const auto result = verify(source);
  ASSERT_TRUE(std::holds_alternative<ProjectError>(result));
  EXPECT_EQ(std::get<ProjectError>(result), ProjectError::missingSource("talk.wav"));
}

TEST_F(SourceRefTest, AnUnchangedFileVerifiesAndStaysOpen) {
  writeFile(path("a.wav"), bytesOf(5000));
  const auto source = SourceRef::make(path("a.wav"));
  const auto result = verify(source);
  ASSERT_TRUE(std::holds_alternative<ResolvedSource>(result));
  EXPECT_EQ(std::get<ResolvedSource>(result), (ResolvedSource{path("a.wav"), false, std::nullopt}));
  EXPECT_TRUE(causes.empty());
  EXPECT_EQ(source.open(), path("a.wav"));
  EXPECT_EQ(std::get<fs::path>(source.verifiedURL()), path("a.wav"));
}

TEST_F(SourceRefTest, ChangedFilesFailWithTheirCauses) {
  writeFile(path("a.wav"), bytesOf(3 * MiB));
  const auto source = SourceRef::make(path("a.wav"));
  const double date = source.modified.unixSeconds();
  const auto original = fs::last_write_time(path("a.wav"));

  // A byte in the middle changes neither size nor fingerprint; with the date
  // kept the file passes, with a new date the content hash catches it.
  patchByte(path("a.wav"), MiB + 10);
  const auto movedBy = [&](long nanoseconds) {
    fs::last_write_time(path("a.wav"), original);
    moveModified(path("a.wav"), nanoseconds);
    return verify(source);
  };
  EXPECT_TRUE(std::holds_alternative<ResolvedSource>(movedBy(0)));
  EXPECT_TRUE(std::holds_alternative<ResolvedSource>(movedBy(1'000'000)));  // exactly the tolerance
  EXPECT_TRUE(std::holds_alternative<ResolvedSource>(movedBy(-1'000'000)));
  EXPECT_TRUE(std::holds_alternative<ProjectError>(movedBy(1'010'000)));
  EXPECT_TRUE(std::holds_alternative<ProjectError>(movedBy(-1'010'000)));
  setModified(path("a.wav"), date + 5);
  EXPECT_EQ(std::get<ProjectError>(verify(source)), ProjectError::sourceChanged("a.wav"));
  EXPECT_EQ(causes, (std::vector<ProjectErrorCause>{
                        {ProjectErrorCause::Kind::changed,
                         "the file has a new date and its content differs from the project's hash"}}));
  // A damaged project whose date is not a number still gets the hash check.
  auto noDate = source;
  noDate.modified.secondsSinceReference = std::numeric_limits<double>::quiet_NaN();
  movedBy(0);
  EXPECT_EQ(std::get<ProjectError>(verify(noDate)), ProjectError::sourceChanged("a.wav"));
  setModified(path("a.wav"), date + 5);
  // Without a stored hash a new date is accepted and refreshed.
  auto noHash = source;
  noHash.contentHash.reset();
  const auto accepted = std::get<ResolvedSource>(verify(noHash));
  ASSERT_TRUE(accepted.refreshed);
  EXPECT_EQ(accepted.refreshed->modified.unixSeconds(), date + 5);
  // Our bookmarks remember the date too, so they come back renewed.
  EXPECT_TRUE(accepted.isStale);
  EXPECT_FALSE(SourceRef::resolve(accepted.refreshed->bookmark).isStale);

  patchByte(path("a.wav"), 10);
  EXPECT_EQ(std::get<ProjectError>(verify(source)), ProjectError::sourceChanged("a.wav"));
  EXPECT_EQ(causes.at(0).description, "the first or last MiB of the file differ from the project's fingerprint");

  {
    std::ofstream append(path("a.wav"), std::ios::binary | std::ios::app);
    append.put('x');
  }
  EXPECT_EQ(std::get<ProjectError>(verify(source)), ProjectError::sourceChanged("a.wav"));
  EXPECT_EQ(causes.at(0).description, "the file is 3145729 bytes, the project has 3145728");

  fs::remove(path("a.wav"));
  EXPECT_EQ(std::get<ProjectError>(verify(source)), ProjectError::missingSource("a.wav"));
  ASSERT_EQ(causes.size(), 1u);
  EXPECT_EQ(causes[0].kind, ProjectErrorCause::Kind::notFound);
  EXPECT_FALSE(source.open());
}

TEST_F(SourceRefTest, AStaleBookmarkIsRefreshedWithTheCurrentName) {
  const std::string content = bytesOf(2000);
  writeFile(path("take.wav"), content);
  auto source = SourceRef::make(path("take.wav"));
  fs::rename(path("take.wav"), path("take-final.wav"));
  const double date = source.modified.unixSeconds();
  setModified(path("take-final.wav"), date);

  const auto result = std::get<ResolvedSource>(verify(source));
  EXPECT_TRUE(result.isStale);
  EXPECT_EQ(result.url, path("take-final.wav"));
  ASSERT_TRUE(result.refreshed);
  EXPECT_EQ(result.refreshed->name, "take-final.wav");
  EXPECT_EQ(SourceRef::resolve(result.refreshed->bookmark).url, path("take-final.wav"));
  EXPECT_FALSE(SourceRef::resolve(result.refreshed->bookmark).isStale);

  // A bookmark maker that fails leaves the old reference in place.
  const auto failing = source.verify({}, [](const fs::path&) -> platform::Bytes { throw std::runtime_error("no"); });
  const auto kept = std::get<ResolvedSource>(failing);
  EXPECT_TRUE(kept.isStale);
  EXPECT_FALSE(kept.refreshed);
}

TEST_F(SourceRefTest, RelocationChecksTheCandidate) {
  const std::string content = bytesOf(4000);
  writeFile(path("a.wav"), content);
  const auto source = SourceRef::make(path("a.wav"));
  writeFile(path("copy.wav"), content);
  const auto moved = source.relocated(path("copy.wav"));
  EXPECT_EQ(moved.name, "copy.wav");
  EXPECT_EQ(moved.fingerprint, source.fingerprint);
  EXPECT_EQ(SourceRef::resolve(moved.bookmark).url, path("copy.wav"));

  writeFile(path("other.wav"), bytesOf(4000, 9));
  EXPECT_THROW(
      {
        try {
          source.relocated(path("other.wav"));
        } catch (const ProjectError& error) {
          EXPECT_EQ(error, ProjectError::sourceChanged("a.wav"));
          throw;
        }
      },
      ProjectError);
  try {
    source.relocated(path("none.wav"));
    FAIL();
  } catch (const ProjectError& error) {
    EXPECT_EQ(error, ProjectError::missingSource("a.wav"));
  }
}

TEST_F(SourceRefTest, JsonLeavesOutAMissingContentHash) {
  writeFile(path("a.wav"), bytesOf(100));
  auto source = SourceRef::make(path("a.wav"));
  const platform::json::CodingOptions options{.nonFiniteAsStrings = true};
  auto value = platform::json::encode(source, options);
  EXPECT_TRUE(value.contains("contentHash"));
  EXPECT_EQ(platform::json::decode<SourceRef>(value, options), source);
  source.contentHash.reset();
  value = platform::json::encode(source, options);
  EXPECT_FALSE(value.contains("contentHash"));
  EXPECT_EQ(platform::json::decode<SourceRef>(value, options), source);
  value["contentHash"] = nullptr;
  EXPECT_EQ(platform::json::decode<SourceRef>(value, options), source);
  value.erase("fingerprint");
  EXPECT_THROW(platform::json::decode<SourceRef>(value, options), platform::json::DecodingError);
}

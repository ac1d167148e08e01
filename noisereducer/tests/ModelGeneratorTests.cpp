// The model archive generator: the same bytes on every run, no times or
// owners in the archive headers, and the build's digest of the shipped one.

#include "noisereducer/NoiseModelDigest.h"
#include "noisereducer/src/runtime/gzip_reader.h"
#include "noisereducer/tests/support/TestSupport.h"

#include "platform/foundation/Crypto/Sha256.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace noisereducer {
namespace {

namespace fs = std::filesystem;

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ModelGenerator, ASecondRunWritesTheSameBytes) {
  std::string pattern = ::testing::TempDir() + "noise-models-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  const std::string command = "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) +
                              "/noisereducer/models/make_noise_models.py' '" + (folder / "models").string() + "' '" +
                              (folder / "digest.h").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const fs::path built = test::archive_path("");
  std::size_t compared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder / "models")) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), folder / "models");
    SCOPED_TRACE(relative.string());
    EXPECT_EQ(file_bytes(entry.path()), file_bytes(built / relative));
    ++compared;
  }
  EXPECT_GT(compared, 40u);
  EXPECT_NE(file_bytes(folder / "digest.h").find(NOISE_MODEL_ARCHIVE_SHA256), std::string::npos);
  fs::remove_all(folder);
}

TEST(ModelGenerator, TheDigestHeaderNamesTheShippedArchive) {
  EXPECT_STREQ(NOISE_MODEL_ARCHIVE_NAME, "NoiseModel3_onnx.tar.gz");
  const std::string path = test::archive_path(NOISE_MODEL_ARCHIVE_NAME);
  EXPECT_EQ(fs::path(NOISE_MODEL_ARCHIVE_BUILD_PATH), fs::path(path));
  EXPECT_EQ(platform::Sha256::hex(platform::sha256OfFile(path)), NOISE_MODEL_ARCHIVE_SHA256);
}

TEST(ModelGenerator, ArchiveHeadersCarryNoTimeNameOrOwner) {
  const std::string path = test::archive_path(NOISE_MODEL_ARCHIVE_NAME);
  const std::string compressed = file_bytes(path);
  ASSERT_GE(compressed.size(), 10u);
  EXPECT_EQ(compressed.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));  // deflate, no name or comment
  EXPECT_EQ(compressed.substr(4, 4), std::string(4, '\0'));                // no time

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  gzip_reader reader(fd);
  std::string tar;
  char buffer[4096];
  while (const std::size_t got = reader.read(reinterpret_cast<std::byte*>(buffer), sizeof buffer)) tar.append(buffer, got);
  ::close(fd);
  std::size_t at = 0, members = 0;
  while (at + 512 <= tar.size() && tar[at] != '\0') {
    const std::string header = tar.substr(at, 512);
    EXPECT_EQ(header.substr(108, 8), std::string("0000000\0", 8));       // uid
    EXPECT_EQ(header.substr(116, 8), std::string("0000000\0", 8));       // gid
    EXPECT_EQ(header.substr(136, 12), std::string("00000000000\0", 12));  // mtime
    EXPECT_EQ(header[265], '\0');                                         // no owner name
    const std::size_t size = std::stoul(header.substr(124, 11), nullptr, 8);
    at += 512 + (size + 511) / 512 * 512;
    ++members;
  }
  EXPECT_EQ(members, 4u);
}

}  // namespace
}  // namespace noisereducer

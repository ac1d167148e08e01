#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <bit>
#include <vector>

#include "AudioTestSupport.h"
#include "TirlowEngine/Audio/InputFingerprint.h"
#include "platform/foundation/Crypto/Sha256.h"
#include "platform/foundation/Files/PrivateTemp.h"

using namespace tirlow;

namespace {

constexpr std::size_t MiB = 1 << 20;

// Writes `bytes` and sets the modification time to `seconds` after
// 2001-01-01 (with a quarter second).
std::filesystem::path make(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, long seconds) {
  tirlow::testing::writeBytes(path, bytes);
  const struct timespec times[2] = {{978307200 + seconds, 250000000}, {978307200 + seconds, 250000000}};
  EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  return path;
}

void addBigEndian(platform::Sha256& sha, std::uint64_t value) {
  std::vector<std::uint8_t> bytes(8);
  for (int i = 7; i >= 0; --i, value >>= 8) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
  sha.update(bytes);
}

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

}  // namespace

TEST(InputFingerprint, HashesSizeDateAndContentsInOrder) {
  auto folder = platform::PrivateTempFolder::create("fingerprint-test-");
  const auto small = make(folder.path() / "a.wav", {1, 2, 3}, 100);
  const auto exact = make(folder.path() / "b.wav", pattern(2 * MiB), 200);

  platform::Sha256 sha;
  addBigEndian(sha, 3);
  addBigEndian(sha, std::bit_cast<std::uint64_t>(100.25));
  sha.update(std::vector<std::uint8_t>{1, 2, 3});
  addBigEndian(sha, 2 * MiB);
  addBigEndian(sha, std::bit_cast<std::uint64_t>(200.25));
  sha.update(pattern(2 * MiB));
  EXPECT_EQ(inputFingerprint({small, exact}), platform::Sha256::hex(sha.finish()));
  EXPECT_NE(inputFingerprint({exact, small}), inputFingerprint({small, exact}));
  EXPECT_EQ(inputFingerprint({}), platform::Sha256::hex(platform::Sha256::of(std::string_view{})));
}

TEST(InputFingerprint, LargeFilesCountOnlyTheirFirstAndLastMiB) {
  auto folder = platform::PrivateTempFolder::create("fingerprint-test-");
  auto bytes = pattern(3 * MiB + 5);
  const auto path = make(folder.path() / "long.wav", bytes, 300);
  platform::Sha256 sha;
  addBigEndian(sha, bytes.size());
  addBigEndian(sha, std::bit_cast<std::uint64_t>(300.25));
  sha.update(std::span(bytes.data(), MiB));
  sha.update(std::span(bytes.data() + bytes.size() - MiB, MiB));
  const auto key = inputFingerprint({path});
  EXPECT_EQ(key, platform::Sha256::hex(sha.finish()));

  bytes[MiB + 10] ^= 0xFF;  // the middle does not count
  make(path, bytes, 300);
  EXPECT_EQ(inputFingerprint({path}), key);
  bytes.back() ^= 0xFF;
  make(path, bytes, 300);
  EXPECT_NE(inputFingerprint({path}), key);
  make(path, bytes, 301);
  const auto touched = inputFingerprint({path});
  EXPECT_NE(touched, key);
}

TEST(InputFingerprint, UnreadableFileFails) {
  auto folder = platform::PrivateTempFolder::create("fingerprint-test-");
  EXPECT_THROW(inputFingerprint({folder.path() / "absent.wav"}), std::filesystem::filesystem_error);
}

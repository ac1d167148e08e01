#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include <unistd.h>

#include "SoundChainSupport.h"
#include "TirlowEngine/SoundChain/Denoiser.h"
#include "platform/foundation/Crypto/Sha256.h"
#include "platform/foundation/Files/PrivateTemp.h"

using namespace tirlow;
using tirlow::testing::FakeDenoise;
using tirlow::testing::FakeNoiseModel;

namespace {

template <class F>
DenoiserError denoiserErrorOf(F&& body) {
  try {
    body();
  } catch (const DenoiserError& error) {
    return error;
  }
  ADD_FAILURE() << "no DenoiserError";
  return DenoiserError::libraryNotLinked();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

TEST(Denoiser, LimitMustBeAFiniteNumberFromZeroUp) {
  FakeNoiseModel model;
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float limit;
    const char* ending;
  } refused[] = {{-1, "not -1.0"}, {nan, "not nan"}, {inf, "not inf"}, {-inf, "not -inf"}, {-0.5f, "not -0.5"}};
  for (const auto& c : refused) {
    const auto error = denoiserErrorOf([&] { Denoiser(model.archive(), c.limit); });
    EXPECT_EQ(error.kind(), DenoiserError::Kind::invalidAttenuationLimit);
    EXPECT_TRUE(error.message().ends_with(c.ending)) << error.message();
    EXPECT_TRUE(error.message().starts_with("the attenuation limit must be a number of decibels from 0 up (100 or "
                                            "more means no limit), not "));
  }
  EXPECT_EQ(FakeDenoise::settings().creates, 0);  // refused before the library is asked
  // The limit is refused before the archive is looked at.
  EXPECT_EQ(denoiserErrorOf([] { Denoiser("/no/such/archive.tar.gz", -1); }), DenoiserError::invalidAttenuationLimit(-1));
  EXPECT_NO_THROW(Denoiser(model.archive(), -0.0f));
}

TEST(Denoiser, LatencyIsThreeHopsUnlessTheInputPassesThrough) {
  FakeNoiseModel model;
  FakeDenoise::settings().hop = 480;
  const struct {
    float limit;
    std::int64_t latency;
  } cases[] = {{0.005f, 0}, {0, 0}, {0.01f, 1440}, {14.5f, 1440}, {100, 1440}};
  for (const auto& c : cases) {
    Denoiser denoiser(model.archive(), c.limit);
    EXPECT_EQ(denoiser.hopSize(), 480);
    EXPECT_EQ(denoiser.latencySamples(), c.latency) << c.limit;
    EXPECT_EQ(FakeDenoise::settings().lastLimit, c.limit);
  }
  EXPECT_EQ(FakeDenoise::settings().liveStates, 0);  // every state was freed
}

TEST(Denoiser, ArchiveCheckDecidesOnTheFirstFailingTest) {
  FakeNoiseModel model;
  const auto& folder = model.folder();
  writeFile(folder / "empty.tar.gz", "");
  writeFile(folder / "one.tar.gz", "\x1f");
  writeFile(folder / "plain.tar.gz", "plain text");
  writeFile(folder / "other.tar.gz", std::string("\x1f\x8b\x08\x00other", 9));
  std::filesystem::create_directory(folder / "folder.tar.gz");

  const auto check = [](const std::filesystem::path& path) { return denoiserErrorOf([&] { Denoiser::verifyArchive(path); }); };
  EXPECT_EQ(check(""), DenoiserError::modelMissing(""));
  EXPECT_EQ(check(folder / "missing.tar.gz"), DenoiserError::modelMissing(folder / "missing.tar.gz"));
  EXPECT_EQ(check(folder / "folder.tar.gz"), DenoiserError::notAModelArchive(folder / "folder.tar.gz"));
  EXPECT_EQ(check(folder / "plain.tar.gz"), DenoiserError::notAModelArchive(folder / "plain.tar.gz"));
  EXPECT_EQ(check(folder / "other.tar.gz"), DenoiserError::checksumMismatch(folder / "other.tar.gz"));
  EXPECT_NO_THROW(Denoiser::verifyArchive(model.archive()));

  // A wrong start decides even when the digest would match.
  for (const char* name : {"empty.tar.gz", "one.tar.gz", "plain.tar.gz"}) {
    const auto bytes = [&] {
      std::ifstream in(folder / name, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    const auto digest = platform::Sha256::hex(platform::Sha256::of(std::string_view(bytes)));
    Denoiser::ScopedBinding matching({FakeDenoise::entries(), digest});
    EXPECT_EQ(check(folder / name).kind(), DenoiserError::Kind::notAModelArchive) << name;
  }

  const auto mismatch = check(folder / "other.tar.gz");
  EXPECT_EQ(mismatch.message(), "not the version 3 noise model this build supports (NoiseModel3_onnx.tar.gz, "
                                "SHA-256 mismatch): " + (folder / "other.tar.gz").string());
  EXPECT_EQ(check(folder / "missing.tar.gz").message(),
            "the noise model file is missing: " + (folder / "missing.tar.gz").string());
  EXPECT_EQ(check(folder / "plain.tar.gz").message(),
            "not a noise model archive (a .tar.gz file): " + (folder / "plain.tar.gz").string());
}

TEST(Denoiser, UnreadableFileAndRefusedCreation) {
  FakeNoiseModel model;
  const auto locked = model.folder() / "locked.tar.gz";
  std::filesystem::copy_file(model.archive(), locked);
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  if (::access(locked.c_str(), R_OK) != 0) {  // root reads it anyway
    EXPECT_EQ(denoiserErrorOf([&] { Denoiser::verifyArchive(locked); }), DenoiserError::unreadable(locked));
    EXPECT_EQ(DenoiserError::unreadable(locked).message(),
              "the noise model file is there but could not be read: " + locked.string());
  }

  // One refusal is retried; two in a row make the archive unreadable.
  FakeDenoise::settings().failingCreates = 1;
  EXPECT_NO_THROW(Denoiser(model.archive(), 10));
  FakeDenoise::settings().failingCreates = 2;
  EXPECT_EQ(denoiserErrorOf([&] { Denoiser(model.archive(), 10); }), DenoiserError::unreadable(model.archive()));
}

TEST(Denoiser, WithoutTheLibraryNoiseReductionIsUnavailable) {
  FakeNoiseModel model;
  Denoiser::ScopedBinding unlinked({DenoiseEntries{}, model.digest()});
  EXPECT_EQ(denoiserErrorOf([&] { Denoiser::verifyArchive(model.archive()); }), DenoiserError::libraryNotLinked());
  EXPECT_EQ(denoiserErrorOf([&] { Denoiser(model.archive(), 10); }), DenoiserError::libraryNotLinked());
}

TEST(Denoiser, LinkedEntriesAndTheBuildDigest) {
  // This test program does not link the library; the build's digest is
  // either absent or 64 hexadecimal digits.
  EXPECT_FALSE(DenoiseEntries::linked().complete());
  const auto digest = Denoiser::binding().expectedDigest;
  EXPECT_TRUE(digest.empty() || digest.size() == 64) << digest;
}

TEST(Denoiser, ProcessReplacesTheHopUnderItsLock) {
  FakeNoiseModel model;
  FakeDenoise::settings().hop = 4;
  FakeDenoise::settings().gain = 2;
  Denoiser denoiser(model.archive(), 20);
  std::vector<float> hops[4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
  for (auto& hop : hops) denoiser.process(hop);
  EXPECT_EQ(hops[3], (std::vector<float>{2, 4, 6, 8}));  // three hops late, doubled

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      std::vector<float> hop(4, 1.0f);
      for (int i = 0; i < 2000; ++i) denoiser.process(hop);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(FakeDenoise::settings().overlapped);
}

TEST(DenoiserDeathTest, HopOfTheWrongLengthStopsTheProcess) {
  FakeNoiseModel model;
  FakeDenoise::settings().hop = 480;
  Denoiser denoiser(model.archive(), 20);
  std::vector<float> hop(479);
  EXPECT_DEATH(denoiser.process(hop), "hopSize");
}

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include <unistd.h>

#include "SignalFixtures.h"
#include "SoundChainSupport.h"
#include "TirlowEngine/SoundChain/Denoiser.h"
#include "TirlowEngine/SoundChain/RenderGraph.h"
#include "platform/foundation/Files/PrivateTemp.h"

using namespace tirlow;
using tirlow::testing::FakeDenoise;
using tirlow::testing::FakeNoiseModel;
using tirlow::testing::NoiseModel;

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
  NoiseModel model(NoiseModel::identity);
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
  // The limit is refused before the archive is looked at.
  EXPECT_EQ(denoiserErrorOf([] { Denoiser("/no/such/archive.tar.gz", -1); }), DenoiserError::invalidAttenuationLimit(-1));
  EXPECT_NO_THROW(Denoiser(model.archive(), -0.0f));
}

TEST(Denoiser, LatencyIsThreeHopsUnlessTheInputPassesThrough) {
  NoiseModel model(NoiseModel::identity);
  const struct {
    float limit;
    std::int64_t latency;
  } cases[] = {{0.005f, 0}, {0, 0}, {0.01f, 1440}, {14.5f, 1440}, {100, 1440}};
  for (const auto& c : cases) {
    Denoiser denoiser(model.archive(), c.limit);
    EXPECT_EQ(denoiser.hopSize(), 480);
    EXPECT_EQ(denoiser.latencySamples(), c.latency) << c.limit;
  }
}

TEST(Denoiser, ProcessReplacesTheHopWithTheLibrarysOutput) {
  // The identity model gives its input back, latencySamples late; below
  // 0.01 dB the library passes the input through at once.
  NoiseModel model(NoiseModel::identity);
  const auto input = tirlow::testing::sine(440, 0.3, 0.5, 48000);
  for (const float limit : {20.0f, 0.0f}) {
    Denoiser denoiser(model.archive(), limit);
    const std::size_t hop = std::size_t(denoiser.hopSize());
    std::vector<float> output;
    for (std::size_t at = 0; at + hop <= input.size(); at += hop) {
      std::vector<float> piece(input.begin() + std::ptrdiff_t(at), input.begin() + std::ptrdiff_t(at + hop));
      denoiser.process(piece);
      output.insert(output.end(), piece.begin(), piece.end());
    }
    const std::size_t latency = std::size_t(denoiser.latencySamples());
    double worst = 0;
    for (std::size_t i = 0; i < latency; ++i) worst = std::max(worst, double(std::abs(output[i])));
    for (std::size_t i = latency; i < output.size(); ++i) {
      worst = std::max(worst, double(std::abs(output[i] - input[i - latency])));
    }
    EXPECT_LT(worst, 1e-5) << limit;
  }
}

TEST(Denoiser, ArchiveCheckDecidesOnTheFirstFailingTest) {
  platform::PrivateTempFolder scratch = platform::PrivateTempFolder::create("tirlow-archives-");
  const auto& folder = scratch.path();
  writeFile(folder / "one.tar.gz", "\x1f");
  std::filesystem::create_directory(folder / "folder.tar.gz");
  const auto generated = [](const char* name) { return NoiseModel::generated(name); };
  const auto check = [](const std::filesystem::path& path) { return denoiserErrorOf([&] { Denoiser::verifyArchive(path); }); };

  // Against the digest this build ships.
  EXPECT_EQ(check(""), DenoiserError::modelMissing(""));
  EXPECT_EQ(check(folder / "missing.tar.gz"), DenoiserError::modelMissing(folder / "missing.tar.gz"));
  EXPECT_EQ(check(folder / "folder.tar.gz"), DenoiserError::notAModelArchive(folder / "folder.tar.gz"));
  EXPECT_EQ(check(generated("broken/not_gzip.tar.gz")), DenoiserError::notAModelArchive(generated("broken/not_gzip.tar.gz")));
  EXPECT_EQ(check(generated("identity.tar.gz")), DenoiserError::checksumMismatch(generated("identity.tar.gz")));
  EXPECT_NO_THROW(Denoiser::verifyArchive(generated("NoiseModel3_onnx.tar.gz")));

  // A wrong start decides even when the digest would match.
  for (const auto& path : {generated("broken/empty.tar.gz"), folder / "one.tar.gz", generated("broken/not_gzip.tar.gz")}) {
    Denoiser::ScopedBinding matching({DenoiseEntries::library(), tirlow::testing::digestOfFile(path)});
    EXPECT_EQ(check(path), DenoiserError::notAModelArchive(path)) << path;
  }

  const auto mismatch = check(generated("identity.tar.gz"));
  EXPECT_EQ(mismatch.message(), "not the version 3 noise model this build supports (NoiseModel3_onnx.tar.gz, "
                                "SHA-256 mismatch): " + generated("identity.tar.gz").string());
  EXPECT_EQ(check(folder / "missing.tar.gz").message(),
            "the noise model file is missing: " + (folder / "missing.tar.gz").string());
  EXPECT_EQ(check(folder / "folder.tar.gz").message(),
            "not a noise model archive (a .tar.gz file): " + (folder / "folder.tar.gz").string());
}

TEST(Denoiser, TheShippedArchiveIsInTheResourcesAndPassesTheBuildsCheck) {
  const auto resources = std::filesystem::path(TIRLOW_BINARY_DIR) / "share/tirlow";
  const auto archive = RenderGraph::noiseModelLocation(resources);
  EXPECT_EQ(archive, resources / "NoiseModel3_onnx.tar.gz");
  EXPECT_EQ(Denoiser::binding().expectedDigest, tirlow::testing::digestOfFile(archive));
  EXPECT_NO_THROW(Denoiser::verifyArchive(archive));
  Denoiser denoiser(archive, 40);
  EXPECT_EQ(denoiser.hopSize(), 480);
}

TEST(Denoiser, UnreadableFileAndRefusedCreation) {
  NoiseModel model(NoiseModel::identity);
  const auto locked = model.folder() / "locked.tar.gz";
  std::filesystem::copy_file(model.archive(), locked);
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  if (::access(locked.c_str(), R_OK) != 0) {  // root reads it anyway
    EXPECT_EQ(denoiserErrorOf([&] { Denoiser::verifyArchive(locked); }), DenoiserError::unreadable(locked));
  }
  EXPECT_EQ(DenoiserError::unreadable(locked).message(),
            "the noise model file is there but could not be read: " + locked.string());

  // An archive that passes the check but that the library cannot load: it
  // refuses twice, and the archive counts as unreadable.
  const auto truncated = NoiseModel::generated("broken/truncated.tar.gz");
  {
    Denoiser::ScopedBinding accepted({DenoiseEntries::library(), tirlow::testing::digestOfFile(truncated)});
    EXPECT_NO_THROW(Denoiser::verifyArchive(truncated));
    EXPECT_EQ(denoiserErrorOf([&] { Denoiser(truncated, 10); }), DenoiserError::unreadable(truncated));
  }

  // With a stand-in that refuses on cue: one refusal is retried, and every
  // state made is freed again.
  FakeNoiseModel fake;
  FakeDenoise::settings().failingCreates = 1;
  EXPECT_NO_THROW(Denoiser(fake.archive(), 10));
  FakeDenoise::settings().failingCreates = 2;
  EXPECT_EQ(denoiserErrorOf([&] { Denoiser(fake.archive(), 10); }), DenoiserError::unreadable(fake.archive()));
  EXPECT_EQ(FakeDenoise::settings().creates, 1);
  EXPECT_EQ(FakeDenoise::settings().liveStates, 0);
}

TEST(Denoiser, CallsOnOneStateNeverOverlap) {
  // The stand-in notices two calls inside one state at once.
  FakeNoiseModel model;
  FakeDenoise::settings().hop = 4;
  Denoiser denoiser(model.archive(), 20);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      std::vector<float> hop(4, 1.0f);
      for (int i = 0; i < 2000; ++i) denoiser.process(hop);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(FakeDenoise::settings().frames, 8000);
  EXPECT_FALSE(FakeDenoise::settings().overlapped);
}

TEST(DenoiserDeathTest, HopOfTheWrongLengthStopsTheProcess) {
  NoiseModel model(NoiseModel::identity);
  Denoiser denoiser(model.archive(), 20);
  std::vector<float> hop(479);
  EXPECT_DEATH(denoiser.process(hop), "hopSize");
}

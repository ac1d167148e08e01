#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "TirlowEngine/Analysis/AnalysisError.h"
#include "TirlowEngine/Analysis/EngineResources.h"
#include "TirlowEngine/Analysis/FillerDetector.h"
#include "TirlowEngine/Analysis/RegionFinder.h"
#include "TirlowEngine/Analysis/SoundFinder.h"
#include "TirlowEngine/LanguagePacks/ModelManifest.h"
#include "TirlowEngine/Preparing/EngineSteps.h"
#include "TirlowEngine/tests/FrameNetworkFixture.h"
#include "TirlowEngine/tests/PreparingSupport.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Crypto/Sha256.h"

using namespace tirlow;
namespace fs = std::filesystem;

namespace {

// Speech-like bursts of a wandering voiced tone, a held hum, a stretch of
// steady two-tone "music" and noise, long enough for three read chunks.
std::vector<float> busyMix(std::size_t n) {
  std::vector<float> out(n);
  std::mt19937 random(5);
  std::normal_distribution<float> noise(0, 0.002f);
  double phase = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000;
    double value = 0;
    if (t < 8) {
      const double f0 = 140 * (1 + 0.1 * std::sin(2 * std::numbers::pi * 0.9 * t));
      phase += 2 * std::numbers::pi * f0 / 16000;
      const double envelope = std::max(0.0, std::sin(2 * std::numbers::pi * 2.5 * t));
      value = 0.3 * envelope * (std::sin(phase) + 0.4 * std::sin(2 * phase));
    } else if (t < 9) {
      value = 0.3 * std::sin(2 * std::numbers::pi * 180 * t);
    } else if (t < 16) {
      value = 0.2 * (std::sin(2 * std::numbers::pi * 440 * t) + std::sin(2 * std::numbers::pi * 660 * t));
    }
    out[i] = static_cast<float>(value) + noise(random);
  }
  return out;
}

MixFile writeMix(const fs::path& folder, const std::vector<float>& samples) {
  MixWriter writer(folder / std::string(kMixFileName));
  writer.append(samples);
  return writer.finish();
}

std::vector<Word> someWords() {
  return {{"well", 0.2, 0.6, 0.9f, false, 0}, {"um", 1.0, 1.3, 0.8f, true, 0}, {"so", 2.1, 2.4, 0.9f, false, 0},
          {"then", 4.0, 4.5, 0.9f, false, 0}};
}

// The engine's resources copied into a folder of the test's own, for adding
// a speech head; restored on destruction.
class ResourceFolder {
 public:
  ResourceFolder() : previous_(EngineResources::folder()) {
    fs::copy(previous_ / "filler-model.json", folder_.path() / "filler-model.json");
    fs::copy(previous_ / "filler-ruuk.mlmodelc", folder_.path() / "filler-ruuk.mlmodelc", fs::copy_options::recursive);
    EngineResources::setFolder(folder_.path());
  }
  ~ResourceFolder() { EngineResources::setFolder(previous_); }
  // A head that passes speech value through, equally weighted.
  void addHead(const std::string& name, const std::string& identifier) {
    test::NetworkFolder networks;
    const auto made = networks.network(name, 0, "0", identifier, 1024, 0, 1, 0, true,
                                       {{"networkWeight", "1"}, {"speechWeight", "1"}, {"bias", "0"}});
    fs::copy(made, folder_.path() / (name + ".mlmodelc"), fs::copy_options::recursive);
  }

 private:
  fs::path previous_;
  platform::PrivateTempFolder folder_ = platform::PrivateTempFolder::create("filler-resources-");
};

// Channel 0 of every frame holds 0.5; `failAt` fails that window.
struct FlatEncoder {
  int failAt = -1;
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  std::vector<float> operator()(const float*, std::int64_t) const {
    if ((*calls)++ == failAt) throw std::runtime_error("encoder window failed");
    std::vector<float> out(137 * 1024, 0.0f);
    for (int t = 0; t < 137; ++t) out[1024 * static_cast<std::size_t>(t)] = 2.0f;
    return out;
  }
};

}  // namespace

// The step adds and loses nothing: its findings equal the services run
// alone over the same samples, for the trees and for the frame network.
TEST(FillerStep, EqualsTheServicesRunAlone) {
  tirlow::testing::Scratch scratch;
  const auto samples = busyMix(2 * 163840 + 4321);
  const auto mix = writeMix(scratch.path("mix"), samples);
  const auto words = someWords();
  for (const std::string language : {"en", "ru"}) {
    SCOPED_TRACE(language);
    std::vector<double> reports;
    const EngineSteps::FindingFillers step;
    const auto findings = step.find(mix, words, language, [&](double f) { reports.push_back(f); }, {});

    const FillerDetector detector(language);
    const auto alone = detector.frameProbabilities(std::span<const float>(samples), words);
    EXPECT_EQ(findings.probabilities, alone.probabilities);
    EXPECT_EQ(findings.probabilities.size(), samples.size() / 160);
    EXPECT_EQ(findings.music, RegionFinder::music(samples, words));
    EXPECT_EQ(findings.sounds, SoundFinder::find(samples, words));
    EXPECT_EQ(findings.hesitations, HeldSounds::find(samples, words));
    EXPECT_EQ(findings.fillerModel, detector.networkIdentifier());
    if (language == "ru") EXPECT_TRUE(findings.fillerModel);
    else EXPECT_FALSE(findings.fillerModel);

    // Three chunks of reading to 0.9, then scoring above it; never back.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_NEAR(reports[0], 0.9 * 163840 / static_cast<double>(samples.size()), 1e-12);
    EXPECT_DOUBLE_EQ(reports[2], 0.9);
    for (std::size_t i = 3; i < reports.size(); ++i) {
      EXPECT_GE(reports[i], 0.9);
      EXPECT_LT(reports[i], 1.0);
    }
  }
  // The music stretch and some non-word sound were found at all.
  const EngineSteps::FindingFillers step;
  const auto findings = step.find(mix, words, "en", {}, {});
  EXPECT_FALSE(findings.music.empty());
}

TEST(FillerStep, ChunksShortMixesAndBadFiles) {
  tirlow::testing::Scratch scratch;
  const EngineSteps::FindingFillers step;

  // One sample past a chunk is read in two pieces.
  const auto mix = writeMix(scratch.path("long"), busyMix(163841));
  std::vector<double> reports;
  step.find(mix, {}, "", [&](double f) { reports.push_back(f); }, {});
  ASSERT_GE(reports.size(), 2u);
  EXPECT_DOUBLE_EQ(reports[0], 0.9 * 163840 / 163841);
  EXPECT_DOUBLE_EQ(reports[1], 0.9);

  // Fewer than 160 samples give no frames at all.
  const auto tiny = step.find(writeMix(scratch.path("tiny"), std::vector<float>(159, 0.1f)), someWords(), "en", {}, {});
  EXPECT_EQ(tiny, FillerFindings{});

  // A mix file shorter than its count is corrupt; a missing one is ENOENT.
  MixFile shortened = mix;
  shortened.count += 1000;
  try {
    step.find(shortened, {}, "en", {}, {});
    FAIL() << "a short mix file was read";
  } catch (const platform::PlatformError& error) {
    EXPECT_EQ(error.domain(), platform::ErrorDomain::file);
    EXPECT_EQ(error.code(), platform::fileError::readCorruptFile);
    EXPECT_EQ(error.path(), mix.url);
  }
  try {
    step.find(MixFile{scratch.path("absent.f32"), 10}, {}, "en", {}, {});
    FAIL() << "a missing mix file was read";
  } catch (const platform::PlatformError& error) {
    EXPECT_EQ(error.domain(), platform::ErrorDomain::posix);
    EXPECT_EQ(error.code(), ENOENT);
    EXPECT_EQ(error.path(), scratch.path("absent.f32"));
  }

  // Cancellation while reading and while scoring.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(step.find(mix, {}, "en", {}, stop.get_token()), platform::Cancelled);
  std::stop_source late;
  EXPECT_THROW(step.find(mix, {}, "en",
                         [&](double f) {
                           if (f > 0.85) late.request_stop();
                         },
                         late.get_token()),
               platform::Cancelled);
}

TEST(FillerStep, ModelIdentifier) {
  const EngineSteps::FindingFillers step;
  const auto bytes = EngineResources::readFile(EngineResources::folder() / "filler-model.json");
  std::string digest;
  for (const auto& pair : hexDigest(platform::Sha256::of(bytes))) digest += pair;
  // No speech heads ship: the third part is empty.
  EXPECT_EQ(step.model(), digest + "+" + FrameNetwork::loadBundled()->identifier() + "++sounds-5");
  {
    ResourceFolder resources;
    resources.addHead("filler-de-speech", "de-head");
    resources.addHead("filler-en-speech", "en-head");
    EXPECT_EQ(step.model(), digest + "+" + FrameNetwork::loadBundled()->identifier() + "+de-head+en-head+sounds-5");
  }
  const auto previous = EngineResources::folder();
  EngineResources::setFolder("/nonexistent-tirlow-resources");
  try {
    (void)step.model();
    ADD_FAILURE() << "no filler model, yet an identifier";
  } catch (const AnalysisError& error) {
    EXPECT_EQ(error.kind(), AnalysisError::Kind::fileNoSuchFile);
  }
  EngineResources::setFolder(previous);
}

// With a head for the language, a models root and an encoder, the
// probabilities are fused and the identifier names both; a failing
// encoder or window leaves the detector's probabilities alone.
TEST(FillerStep, SpeechFusionAndItsFailures) {
  tirlow::testing::Scratch scratch;
  const auto samples = busyMix(300000);
  const auto mix = writeMix(scratch.path("mix"), samples);
  ResourceFolder resources;
  resources.addHead("filler-de-speech", "de-head");
  resources.addHead("filler-ruuk-speech", "ruuk-head");
  const auto words = someWords();
  const auto plain = FillerDetector("de").frameProbabilities(std::span<const float>(samples), words).probabilities;

  EngineSteps::FindingFillers step;
  step.modelsRoot = scratch.path("models");
  FlatEncoder encoder;
  step.makeEncoder = [&](const fs::path& root) -> SpeechScoring::Encode {
    EXPECT_EQ(root, scratch.path("models"));
    return encoder;
  };
  const auto fused = step.find(mix, words, "de", {}, {});
  EXPECT_EQ(fused.fillerModel, "trees+de-head");
  ASSERT_EQ(fused.probabilities.size(), plain.size());
  // Windows of 175360 samples from -32000 cover 300000 samples in two.
  EXPECT_EQ(*encoder.calls, 2);
  const auto head = SpeechScoring::loadBundledHead("de");
  ASSERT_TRUE(head);
  SpeechScoring alone(FlatEncoder{}, head->network, static_cast<std::int64_t>(samples.size()));
  alone.append(samples);
  alone.finish();
  EXPECT_EQ(fused.probabilities, SpeechScoring::fuse(plain, alone.values(), 1, 1, 0));
  EXPECT_NE(fused.probabilities, plain);

  const auto network = step.find(mix, words, "ru", {}, {});
  EXPECT_EQ(network.fillerModel, FrameNetwork::loadBundled()->identifier() + "+ruuk-head");

  // No head for the language, no models root, an encoder that fails to
  // load, a window that fails in the reading pass or after it.
  EXPECT_FALSE(step.find(mix, words, "fr", {}, {}).fillerModel);
  EngineSteps::FindingFillers rootless = step;
  rootless.modelsRoot.reset();
  EXPECT_EQ(rootless.find(mix, words, "de", {}, {}).probabilities, plain);
  EngineSteps::FindingFillers unloadable = step;
  unloadable.makeEncoder = [](const fs::path&) -> SpeechScoring::Encode { throw std::runtime_error("no encoder"); };
  EXPECT_EQ(unloadable.find(mix, words, "de", {}, {}).probabilities, plain);
  for (int failAt : {0, 1}) {
    EngineSteps::FindingFillers failing = step;
    failing.makeEncoder = [failAt](const fs::path&) -> SpeechScoring::Encode { return FlatEncoder{failAt}; };
    const auto findings = failing.find(mix, words, "de", {}, {});
    EXPECT_FALSE(findings.fillerModel) << failAt;
    EXPECT_EQ(findings.probabilities, plain) << failAt;
  }
}

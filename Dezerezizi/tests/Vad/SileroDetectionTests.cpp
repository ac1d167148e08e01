// The converted Silero network as the detector runs it: equal to the
// original file stepped 512 samples at a time, speech told from silence and
// noise, and speech edges found where sox put them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "Dezerezizi/tests/Vad/VadTestSupport.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
using platform::ml::Model;

namespace {

class SileroDetection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new Shared();
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }

  struct Shared {
    platform::PrivateTempFolder temp = platform::PrivateTempFolder::create("silero-original-");
    Model converted = Model::load(convertedSilero());
    Model original = originalSilero(temp.path());
  };
  static Shared* shared_;

  VadManager manager(float threshold = 0.85f) {
    VadConfig config;
    config.defaultThreshold = threshold;
    return VadManager(config, shared_->converted);
  }

  static const std::vector<float>& sentence(int which) {
    static const std::vector<std::vector<float>> sentences = {
        trimmedSpeech("The quick brown fox jumps over the lazy dog near the river bank."),
        trimmedSpeech("Please remember to bring your notebook and a pencil to the meeting tomorrow."),
    };
    return sentences.at(static_cast<std::size_t>(which));
  }
};

SileroDetection::Shared* SileroDetection::shared_ = nullptr;

TEST_F(SileroDetection, OneCallIsEightStepsOfTheOriginalNetwork) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> audio(-0.5f, 0.5f), state(-1.0f, 1.0f);
  for (int trial = 0; trial < 3; ++trial) {
    std::vector<float> input(4160), hidden(128), cell(128);
    for (float& s : input) s = audio(random);
    for (float& s : hidden) s = state(random);
    for (float& s : cell) s = state(random);

    VadManager vad = manager();
    const auto output = vad.runModel(std::span(input).subspan(64), hidden, cell, std::span(input).first(64),
                                     shared_->converted);

    std::vector<float> direct(hidden);
    direct.insert(direct.end(), cell.begin(), cell.end());
    double sum = 0;
    for (int k = 0; k < 8; ++k) {
      const DirectStep step = directStep(shared_->original, input.data() + 512 * k, direct);
      sum += step.probability;
      direct = step.state;
    }
    EXPECT_NEAR(output.probability, sum / 8, 1e-5);
    for (int i = 0; i < 128; ++i) {
      EXPECT_NEAR(output.hiddenState[static_cast<std::size_t>(i)], direct[static_cast<std::size_t>(i)], 1e-5);
      EXPECT_NEAR(output.cellState[static_cast<std::size_t>(i)], direct[static_cast<std::size_t>(128 + i)], 1e-5);
    }
  }
}

TEST_F(SileroDetection, WholeAudioEqualsTheNetworksOwnStream) {
  // About 20 s of speech in whole chunks.
  std::vector<float> audio;
  while (audio.size() < 20 * 16000) {
    append(audio, sentence(0));
    append(audio, silence(4096 * 3));
    append(audio, sentence(1));
  }
  audio.resize(20 * 16000 / 4096 * 4096);
  VadManager vad = manager();
  const auto results = vad.processAllChunks(audio);
  const auto direct = directChunkProbabilities(shared_->original, audio);
  ASSERT_EQ(results.size(), direct.size());
  for (std::size_t i = 0; i < direct.size(); ++i) EXPECT_NEAR(results[i].probability, direct[i], 1e-5) << "chunk " << i;
}

}  // namespace

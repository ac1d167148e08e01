// The CAM++ embedder: unit length and similarity, mean normalisation over
// the frames through any strides, the scripted pair on sox tones (one tone
// at any level and length embeds alike, tones of different bands apart),
// and the feature check and missing outputs of the broken models.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/SpeakerEmbedding/CampPlusEmbedder.h"
#include "Dezerezizi/tests/Vad/FsmnVadTestSupport.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/ml/Errors/ModelError.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

// Returns the message of the ASRError that the callable throws, after checking its kind and the
// prefix in its description. Another exception type passes through and fails the calling test; if
// nothing is thrown, a failure is recorded and the returned string is empty.
std::string embedderFailure(const std::function<void()>& run) {
  try {
    run();
  } catch (const ASRError& error) {
    EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
    EXPECT_EQ(error.description(), "ASR processing failed: " + error.message());
    return error.message();
  }
  ADD_FAILURE() << "no ASRError";
  return {};
}

TEST(CampPlusVectors, UnitLengthAndSimilarity) {
  // The length is sqrt(9 + 16) = 5, so the vector becomes 3/5 and 4/5, and its product with itself
  // is 0.36 + 0.64 = 1.
  std::vector<float> v{3, 4};
  CampPlusEmbedder::normaliseLength(v);
  EXPECT_EQ(v, (std::vector<float>{0.6f, 0.8f}));
  EXPECT_FLOAT_EQ(CampPlusEmbedder::similarity(v, v), 1.0f);

  // A vector of length zero has no direction and must come back unchanged; dividing by its length
  // would fill it with NaN, which never compares equal.
  std::vector<float> zeros(192, 0.0f);
  CampPlusEmbedder::normaliseLength(zeros);
  EXPECT_EQ(zeros, std::vector<float>(192, 0.0f));
  std::vector<float> empty;
  CampPlusEmbedder::normaliseLength(empty);
  EXPECT_TRUE(empty.empty());

  struct Case {
    std::vector<float> a, b;
    float expected;
  };
  // The similarity is a plain dot product over the shorter of the two sizes: 1 + 2 + 3 = 6, with
  // the trailing hundreds ignored in either argument order. Nothing is divided by the lengths, so
  // it equals the cosine only for unit vectors. The last pair is at right angles: 0.48 - 0.48 = 0.
  const std::vector<Case> cases{
      {{1, 2, 3}, {1, 1, 1, 100, 100}, 6}, {{1, 1, 1, 100, 100}, {1, 2, 3}, 6}, {{}, {1, 2, 3}, 0}, {{1, 2, 3}, {}, 0},
      {{0.6f, 0.8f}, {0.8f, -0.6f}, 0},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(CampPlusEmbedder::similarity(c.a, c.b), c.expected);
}

// Averages one feature over the frames, reading by logical index so that the result does not
// depend on the memory layout. It needs at least one frame, since the sum is divided by their
// number.
double featureMean(const MultiArray& array, std::int64_t f) {
  double sum = 0;
  for (std::int64_t t = 0; t < array.shape()[1]; ++t) {
    const std::array<std::int64_t, 3> index{0, t, f};
    sum += array.value(index);
  }
  return sum / static_cast<double>(array.shape()[1]);
}

TEST(CampPlusVectors, MeanNormalisationThroughTheStrides) {
  constexpr std::int64_t frames = 301;
  constexpr std::int64_t width = 80;
  // A fixed seed gives the same values on every run.
  std::mt19937 rng(7);
  std::normal_distribution<float> value(1.5f, 0.5f);
  // Dense, and frame-major storage seen through transposed strides.
  MultiArray dense({1, frames, width}, MultiArrayDataType::float32);
  std::vector<float> storage(static_cast<std::size_t>(frames * width));
  // The strides are {24080, 1, 301}, so element (0, t, f) lies at t + 301 * f: (0, 17, 3) is at 17
  // + 903 = 920. Code that assumed densely packed rows would look at 17 * 80 + 3 = 1363 instead
  // and average the wrong values.
  MultiArray strided(storage.data(), {1, frames, width}, MultiArrayDataType::float32, {frames * width, 1, frames});
  for (std::int64_t t = 0; t < frames; ++t) {
    for (std::int64_t f = 0; f < width; ++f) {
      const std::array<std::int64_t, 3> index{0, t, f};
      // The offset gives the features different means, about 1.5, 1.75, 2.0 and 2.25 in turn.
      // Subtracting one mean over the whole array would leave up to 0.375 behind and fail the
      // check below.
      const float v = value(rng) + static_cast<float>(f % 4) * 0.25f;
      dense.setValue(index, v);
      strided.setValue(index, v);
    }
  }
  // Both values are read first because normaliseMeans overwrites the array; they later show that
  // the mean was subtracted and nothing was scaled.
  const float before = static_cast<float>(dense.value(std::array<std::int64_t, 3>{0, 17, 3}));
  const double mean3 = featureMean(dense, 3);
  for (const MultiArray* array : {&dense, &strided}) {
    CampPlusEmbedder::normaliseMeans(*array);
    for (std::int64_t f = 0; f < width; ++f) EXPECT_NEAR(featureMean(*array, f), 0.0, 1e-6) << f;
  }
  EXPECT_NEAR(dense.value(std::array<std::int64_t, 3>{0, 17, 3}), before - mean3, 1e-5);
  // Exact equality, not a tolerance: both layouts must give the same bits, and the single index
  // must count elements in logical order, or the transposed array would not match.
  for (std::int64_t i = 0; i < frames * width; ++i) {
    EXPECT_EQ(dense.value(i), strided.value(i));
  }

  // With zero frames there is no mean to take; the call must return and leave the shape as it was.
  MultiArray none({1, 0, width}, MultiArrayDataType::float32);
  CampPlusEmbedder::normaliseMeans(none);
  EXPECT_EQ(none.shape(), (platform::ml::Shape{1, 0, width}));
}

CampPlusEmbedder scriptedEmbedder() { return CampPlusEmbedder(CampPlusModels::load(scriptedCampPlus())); }

// The product of a vector with itself is its squared length.
float norm(const std::vector<float>& v) { return std::sqrt(CampPlusEmbedder::similarity(v, v)); }

TEST(CampPlusScripted, OneToneAtAnyLevelAndLengthEmbedsAlike) {
  CampPlusEmbedder embedder = scriptedEmbedder();
  const auto loudLong = embedder.embed(toneBurst(500, 3, 0, 0, -6));
  const auto quietShort = embedder.embed(toneBurst(500, 0.5, 0, 0, -26));
  const auto loudShortOdd = embedder.embed(toneBurst(500, 0.51, 0, 0, -6));
  ASSERT_EQ(loudLong.size(), 192u);
  EXPECT_NEAR(norm(loudLong), 1.0f, 1e-5);
  // The first vector has length 1 and similarity does not normalise, so 0.99 asks for the same
  // direction and also rules out a second vector much shorter than 1.
  EXPECT_GE(CampPlusEmbedder::similarity(loudLong, quietShort), 0.99f);
  EXPECT_GE(CampPlusEmbedder::similarity(loudLong, loudShortOdd), 0.99f);
}

TEST(CampPlusScripted, TonesOfDifferentBandsLieApart) {
  CampPlusEmbedder embedder = scriptedEmbedder();
  const auto low = embedder.embed(toneBurst(500, 1, 0, 0));
  const auto mid = embedder.embed(toneBurst(2000, 1, 0, 0));
  const auto high = embedder.embed(toneBurst(5300, 1, 0, 0));
  // All three pairs are compared: if only low were checked against the others, mid and high could
  // still coincide.
  EXPECT_LE(CampPlusEmbedder::similarity(low, mid), 0.2f);
  EXPECT_LE(CampPlusEmbedder::similarity(low, high), 0.2f);
  EXPECT_LE(CampPlusEmbedder::similarity(mid, high), 0.2f);
}

TEST(CampPlusScripted, ShortClipsFilesAndSilence) {
  CampPlusEmbedder embedder = scriptedEmbedder();
  const auto clip = embedder.embed(toneBurst(500, 0.1, 0, 0));
  ASSERT_EQ(clip.size(), 192u);
  EXPECT_NEAR(norm(clip), 1.0f, 1e-5);
  EXPECT_GE(CampPlusEmbedder::similarity(clip, embedder.embed(toneBurst(500, 2, 0, 0))), 0.99f);
  // Silence embeds as zeros, not as an error.
  EXPECT_EQ(embedder.embed(std::vector<float>(1600, 0.0f)), std::vector<float>(192, 0.0f));

  auto folder = platform::PrivateTempFolder::create("campplus-file-");
  const fs::path wav = folder.path() / "tone.wav";
  // The file is stereo at 44.1 kHz, while the other clips are passed as plain samples. A match
  // with clip therefore needs embedFile to convert the audio first; read at a wrong rate, the 500
  // Hz tone would have another pitch. The options -R and -D keep the file identical between runs.
  const std::string command =
      "sox -R -D -n -r 44100 -c 2 -b 16 '" + wav.string() + "' synth 1 sine 500 gain -6 2>/dev/null";
  // sox has to be installed; the assertion ends the test here rather than at a file that was never
  // written.
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_GE(CampPlusEmbedder::similarity(embedder.embedFile(wav), clip), 0.99f);
  EXPECT_ANY_THROW((void)embedder.embedFile(folder.path() / "missing.wav"));
}

TEST(CampPlusBroken, EachFailureIsATypedError) {
  struct Case {
    std::string failure;
    std::string message;
  };
  const std::vector<Case> cases{
      {"no-features", "CAM++ preprocessor produced no `features`"},
      {"float16", "CAM++ preprocessor features: expected float32 [1, T, 80], got float16 [1, 12, 80]"},
      {"rank-2", "CAM++ preprocessor features: expected float32 [1, T, 80], got float32 [12, 80]"},
      {"no-embedding", "CAM++ produced no `embedding`"},
  };
  const auto samples = toneBurst(500, 0.12, 0, 0);
  for (const auto& c : cases) {
    CampPlusEmbedder embedder(CampPlusModels::load(brokenCampPlus(c.failure)));
    EXPECT_EQ(embedderFailure([&] { (void)embedder.embed(samples); }), c.message) << c.failure;
  }
  // Another width passes the check and is refused by the network.
  CampPlusEmbedder narrow(CampPlusModels::load(brokenCampPlus("width-79")));
  // This error comes from the model layer and is not wrapped in an ASRError, so embedderFailure,
  // which catches only that type, cannot be used.
  EXPECT_THROW((void)narrow.embed(samples), platform::ml::ModelError);
  // So is no audio at all, by the preprocessor.
  EXPECT_THROW((void)scriptedEmbedder().embed({}), platform::ml::ModelError);
}

TEST(CampPlusScripted, CallsFromSeveralThreadsTakeTurns) {
  CampPlusEmbedder embedder = scriptedEmbedder();
  const std::vector<std::vector<float>> tones{toneBurst(500, 1, 0, 0), toneBurst(2000, 1, 0, 0),
                                              toneBurst(3100, 0.5, 0, 0), toneBurst(700, 2, 0, 0)};
  std::vector<std::vector<float>> alone;
  // One call after the other gives the reference; the threads must reproduce it exactly, so no
  // state may leak from one call into another.
  for (const auto& tone : tones) alone.push_back(embedder.embed(tone));
  // Sized before the threads start, so that each writes only to its own element and nothing is
  // reallocated under them.
  std::vector<std::vector<float>> together(tones.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < tones.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      // Five rounds make the calls overlap; each round overwrites the last, so the comparison sees
      // the fifth.
      for (int k = 0; k < 5; ++k) together[i] = embedder.embed(tones[i]);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(together, alone);
}

TEST(CampPlusLoading, ComputeUnitsAndMissingModels) {
  const auto models = CampPlusModels::load(scriptedCampPlus());
  // The two models are configured differently: the preprocessor stays on the CPU, the network may
  // also use the GPU.
  EXPECT_EQ(models.preprocessor.configuration().computeUnits, platform::ml::ComputeUnits::cpuOnly);
  EXPECT_EQ(models.model.configuration().computeUnits, platform::ml::ComputeUnits::cpuAndGPU);
  EXPECT_TRUE(CampPlusModels::modelsExist(scriptedCampPlus()));

  auto folder = platform::PrivateTempFolder::create("campplus-load-");
  EXPECT_FALSE(CampPlusModels::modelsExist(folder.path()));
  // The preprocessor is looked for first, so an empty folder names it; once it has been copied in,
  // the same call gets as far as the network and names that.
  EXPECT_EQ(embedderFailure([&] { (void)CampPlusModels::load(folder.path()); }),
            "CAM++ model not found: CamPlusPreprocessor_v2");
  // A compiled model is a directory, hence the recursive copy.
  fs::copy(scriptedCampPlus() / "CamPlusPreprocessor_v2.mlmodelc", folder.path() / "CamPlusPreprocessor_v2.mlmodelc",
           fs::copy_options::recursive);
  EXPECT_EQ(embedderFailure([&] { (void)CampPlusModels::load(folder.path()); }),
            "CAM++ model not found: CamPlusPlus_v2");
}

}  // namespace

// The streaming diarizer's stages one by one: its errors and models, the
// segmentation processor, audio and embedding checks, the embedding
// extractor and the labelling of one chunk.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "Dezerezizi/Diarization/DiarizerManager/AudioValidation.h"
#include "Dezerezizi/Diarization/DiarizerManager/DiarizerError.h"
#include "Dezerezizi/Diarization/DiarizerManager/DiarizerManager.h"
#include "Dezerezizi/Diarization/DiarizerManager/DiarizerModels.h"
#include "Dezerezizi/Diarization/DiarizerManager/EmbeddingExtractor.h"
#include "Dezerezizi/Diarization/Speakers/SpeakerUtilities.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/ModelRegistry/RevisionMarker.h"
#include "Dezerezizi/tests/Diarization/ScriptedModels.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/tests/support/ScopedEnv.h"
#include "platform/ml/Errors/ModelError.h"
#include "platform/ml/testing/ModelFolderWriter.h"
#include "platform/onnxrt/testing/ModelBuilder.h"

namespace dezerezizi {
namespace diarizer_stages_tests {

namespace fs = std::filesystem;
using Kind = DiarizerError::Kind;
using platform::ml::ComputeUnits;
using platform::ml::Model;
using Segmentation = SegmentationProcessor::Segmentation;

// Drives each stage with inputs whose results can be worked out by hand: synthetic harmonic tones,
// hand-written score frames and activity tables, and model folders picked by name from a good and
// a broken set. The first helpers supply the folders and single-voice audio and turn an expected
// throw into a value to inspect. Many tests take one stage alone, while the last fixture passes
// audio through a whole DiarizerManager and checks segments, speaker count and chunk embeddings
// together. The download tests share a cache folder and hub-wide settings, so there the order of
// publishing, damaging the cache and loading matters.
fs::path voiceSet(const std::string& name = "voice") { return testing::diarizerModels() / name; }
fs::path brokenVoiceSet(const std::string& name) { return testing::diarizerModels("broken") / "voice" / name; }

// Returns the caught error by value so that a test can check its kind and message after the throw.
// Only DiarizerError is caught; another exception type passes through and fails the test.
template <class Work>
DiarizerError diarizerFailure(Work&& work) {
  try {
    work();
  } catch (const DiarizerError& error) {
    return error;
  }
  // ADD_FAILURE marks the test as failed but lets it go on, so a placeholder error must still be
  // returned.
  ADD_FAILURE() << "no diarizer error";
  return DiarizerError::processingFailed("none");
}

// A negative total ends the clip together with the speech; a larger total leaves time after it.
// For example tone(110, 3.0, 1.0, 10.0) speaks from 1 s to 4 s in a clip of 10 s.
std::vector<float> tone(double fundamental, double seconds, double start = 0, double total = -1) {
  return testing::harmonicTurns({{"s", start, start + seconds, fundamental}}, total < 0 ? start + seconds : total);
}

// ---- errors and models ----

TEST(DiarizerError, FixedTexts) {
  const std::vector<std::pair<DiarizerError, std::string>> cases = {
      {DiarizerError::processingFailed("bad frame"), "Processing failed: bad frame"},
      {DiarizerError::notInitialized(), "Diarization system not initialized. Call initialize() first."},
      {DiarizerError::modelDownloadFailed(), "Failed to download required models."},
      {DiarizerError::modelCompilationFailed(), "Failed to compile CoreML models."},
      {DiarizerError::embeddingExtractionFailed(), "Failed to extract speaker embedding from audio."},
      {DiarizerError::invalidAudioData(), "Invalid audio data provided."},
      {DiarizerError::memoryAllocationFailed(), "Failed to allocate ANE-aligned memory."},
      {DiarizerError::invalidArrayBounds(), "Array bounds exceeded for zero-copy view."},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.localizedDescription(), text);
    // EXPECT_STREQ compares the characters; EXPECT_EQ on what() and c_str() would compare two
    // pointers.
    EXPECT_STREQ(error.what(), text.c_str());
  }
  // message() is the bare detail, without the "Processing failed: " prefix that the description
  // adds.
  EXPECT_EQ(DiarizerError::processingFailed("bad frame").message(), "bad frame");
}

TEST(DiarizerModels, DefaultConfigurationReadsCiAtEveryCall) {
  {
    platform::test::ScopedEnv ci("CI", "true");
    const auto configuration = DiarizerModels::defaultConfiguration();
    EXPECT_EQ(configuration.computeUnits, ComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
  }
  // The first ScopedEnv has ended with its block. Reading the configuration again in the same
  // process would fail here if the earlier answer had been cached.
  platform::test::ScopedEnv cleared("CI", nullptr);
  EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, ComputeUnits::all);
}

TEST(DiarizerModels, NamesFolderAndLoadedSet) {
  EXPECT_EQ(DiarizerModels::requiredModelNames(),
            (NameSet{"powerset_segmentation.mlmodelc", "voice_embedding_v2.mlmodelc"}));
  EXPECT_EQ(DiarizerModels::defaultModelsDirectory().filename(), "speaker-diarization");
  const auto models = testing::loadVoiceModels(voiceSet());
  std::map<std::string, Model> onlySegmentation{{"powerset_segmentation.mlmodelc", models.segmentationModel}};
  // The map lacks one of the two required names, which is reported as a failed download even
  // though this path only takes models that are already loaded.
  EXPECT_EQ(diarizerFailure([&] { DiarizerModels::fromLoadedModels(onlySegmentation, 0); }).kind(), Kind::modelDownloadFailed);
  onlySegmentation.emplace("voice_embedding_v2.mlmodelc", models.embeddingModel);
  const auto both = DiarizerModels::fromLoadedModels(onlySegmentation, 1.5);
  // Checks identity, not just equal content: the set must hold the model it was handed, with the
  // given duration unchanged.
  EXPECT_TRUE(both.embeddingModel.isSameModel(models.embeddingModel));
  EXPECT_EQ(both.compilationDuration, 1.5);
}

TEST(DiarizerModels, LocalLoadUsesTheConfigurationAndPassesModelErrors) {
  // No configuration is passed below, so the default applies, and that depends on CI. Without
  // clearing it the expected units would differ on a build machine that sets CI.
  platform::test::ScopedEnv cleared("CI", nullptr);
  const auto models = DiarizerModels::load(voiceSet() / "powerset_segmentation.mlmodelc",
                                           voiceSet() / "voice_embedding_v2.mlmodelc");
  EXPECT_EQ(models.segmentationModel.configuration().computeUnits, ComputeUnits::all);
  EXPECT_GE(models.compilationDuration, 0.0);
  // Only the first path leads into the damaged set, so the failure comes from the segmentation
  // model. It arrives as the platform's ModelError, not wrapped in a DiarizerError.
  EXPECT_THROW(DiarizerModels::load(brokenVoiceSet("damaged") / "powerset_segmentation.mlmodelc",
                                    voiceSet() / "voice_embedding_v2.mlmodelc"),
               platform::ml::ModelError);
}

class VoiceModelHub : public testing::HubFixture {
 protected:
  const std::string repo = std::string(Repo(Repo::diarizer).remotePath());
  const std::string revision = std::string(Repo(Repo::diarizer).defaultRevision());
  fs::path cache() const { return root_ / "speaker-diarization"; }
  // Fills the cache with models that are present but do not load, leftovers of interrupted
  // downloads for both, and one foreign file. The marker carries the same revision the tests
  // publish, so the load failure is what gets exercised, not an outdated cache.
  void damageCache() {
    fs::create_directories(cache());
    fs::copy(brokenVoiceSet("damaged"), cache(), fs::copy_options::recursive);
    for (const auto* name : {"powerset_segmentation.mlmodelc", "voice_embedding_v2.mlmodelc"}) {
      std::ofstream(cache() / (std::string(name) + ".partial")) << "x";
      std::ofstream(cache() / (std::string(name) + ".partial.etag")) << "\"e\"";
    }
    std::ofstream(cache() / "unrelated.bin") << "kept";
    ModelHub::writeRevisionMarker(cache(), revision);
  }
};

TEST_F(VoiceModelHub, DownloadsThroughTheHubWithTheGivenUnits) {
  publishPack(Repo::diarizer, voiceSet(), revision);
  // The units differ from both defaults, so finding cpuOnly on the loaded model proves that the
  // argument was passed on.
  const auto models = DiarizerModels::download(cache(), platform::ml::ModelConfiguration{.computeUnits = ComputeUnits::cpuOnly});
  EXPECT_EQ(models.segmentationModel.configuration().computeUnits, ComputeUnits::cpuOnly);
  EXPECT_GT(models.compilationDuration, 0.0);
  EXPECT_TRUE(logged("Checking for diarizer models..."));
  EXPECT_TRUE(fs::exists(cache() / "voice_embedding_v2.mlmodelc"));
}

TEST_F(VoiceModelHub, CorruptCacheDeletesExactlyTheTwoEntriesAndLoadsOnceMore) {
  publishPack(Repo::diarizer, voiceSet(), revision);
  damageCache();
  const auto models = DiarizerModels::download(cache());
  // The message lists both entries, in this order, as one deletion.
  EXPECT_TRUE(logged("Deleting powerset_segmentation.mlmodelc, voice_embedding_v2.mlmodelc and re-downloading\u2026"));
  for (const auto* name : {"powerset_segmentation.mlmodelc", "voice_embedding_v2.mlmodelc"}) {
    EXPECT_FALSE(fs::exists(cache() / (std::string(name) + ".partial"))) << name;
    EXPECT_FALSE(fs::exists(cache() / (std::string(name) + ".partial.etag"))) << name;
  }
  // The foreign file sits in the same folder as the deleted entries, so its survival shows that
  // the folder is not wiped as a whole.
  EXPECT_TRUE(fs::exists(cache() / "unrelated.bin"));
  DiarizerManager diarizer;
  diarizer.initialize(models);
  // Running an extraction shows that the freshly fetched models work, not merely that loading
  // returned.
  EXPECT_EQ(diarizer.extractSpeakerEmbedding(tone(110, 4)).size(), 256u);
}

TEST_F(VoiceModelHub, ASecondFailureRunsTheDiagnosis) {
  // The hub serves the same damaged models that the cache holds, so the second load fails as well.
  // The call must then give up with the ModelError instead of fetching again.
  publishPack(Repo::diarizer, brokenVoiceSet("damaged"), revision);
  damageCache();
  EXPECT_THROW(DiarizerModels::download(cache()), platform::ml::ModelError);
  bool diagnosed = false;
  // Only a fixed part of the message is searched for, so the rest of its text may vary.
  for (const auto& m : loggedMessages()) diagnosed = diagnosed || m.find("speaker-diarization files") != std::string::npos;
  EXPECT_TRUE(diagnosed);
}

TEST_F(VoiceModelHub, OfflineAndTransientFailuresDeleteNothing) {
  damageCache();
  ModelHub::setOfflineMode(true);
  EXPECT_THROW(DiarizerModels::download(cache()), platform::ml::ModelError);
  // Offline mode is a setting of ModelHub as a whole and must be off before the second half, which
  // is about a network failure. A failed EXPECT_THROW does not leave the test, so this line is
  // still reached.
  ModelHub::setOfflineMode(false);
  bool offline = false;
  for (const auto& m : loggedMessages()) offline = offline || m.rfind("Offline mode: load failed and re-download blocked. ", 0) == 0;
  EXPECT_TRUE(offline);
  EXPECT_TRUE(fs::exists(cache() / "powerset_segmentation.mlmodelc.partial"));
  // No file was requested from the hub, so offline mode blocked the download before any transfer.
  EXPECT_TRUE(fileRequests().empty());

  // Nothing cached but interrupted downloads, and a hub nobody answers.
  fs::remove_all(cache());
  fs::create_directories(cache());
  std::ofstream(cache() / "voice_embedding_v2.mlmodelc.partial") << "x";
  ModelRegistry::setBaseURLOverride("http://127.0.0.1:9");
  // Only the fact of a throw is required here; the log line and the kept file below carry the
  // actual check.
  EXPECT_ANY_THROW(DiarizerModels::download(cache()));
  bool transient = false;
  for (const auto& m : loggedMessages())
    transient = transient || m.rfind("Load failed with transient network error; preserving model cache for resume. ", 0) == 0;
  EXPECT_TRUE(transient);
  // The partial file has to survive a transient failure, because a later download can resume from
  // it.
  EXPECT_TRUE(fs::exists(cache() / "voice_embedding_v2.mlmodelc.partial"));
}

// ---- segmentation ----

Segmentation oneFrame(std::vector<float> scores) { return {{std::move(scores)}}; }

TEST(SegmentationProcessor, PowersetTableAndTies) {
  const SegmentationProcessor processor;
  // Each row pairs seven class scores with the local speakers they switch on. Class 0 is nobody, 1
  // to 3 are single speakers, and 4 to 6 are the pairs 0+1, 0+2 and 1+2. A peak at index 5
  // therefore gives {1, 0, 1}. In the tie row indices 2 and 5 both hold 5, and index 2 wins,
  // giving speaker 1 alone.
  const std::vector<std::pair<std::vector<float>, std::vector<float>>> cases = {
      {{9, 0, 0, 0, 0, 0, 0}, {0, 0, 0}}, {{0, 9, 0, 0, 0, 0, 0}, {1, 0, 0}}, {{0, 0, 9, 0, 0, 0, 0}, {0, 1, 0}},
      {{0, 0, 0, 9, 0, 0, 0}, {0, 0, 1}}, {{0, 0, 0, 0, 9, 0, 0}, {1, 1, 0}}, {{0, 0, 0, 0, 0, 9, 0}, {1, 0, 1}},
      {{0, 0, 0, 0, 0, 0, 9}, {0, 1, 1}},
      // Equal largest scores: the lower class.
      {{0, 0, 5, 0, 0, 5, 0}, {0, 1, 0}}, {{-1, -1, -1, -1, -1, -1, -1}, {0, 0, 0}},
  };
  for (const auto& [scores, active] : cases) EXPECT_EQ(processor.powersetConversion(oneFrame(scores))[0][0], active);
  // The first batch's frame count serves every batch.
  const Segmentation two = {{{0, 9, 0, 0, 0, 0, 0}, {0, 0, 9, 0, 0, 0, 0}}, {{0, 0, 0, 9, 0, 0, 0}, {9, 0, 0, 0, 0, 0, 0}}};
  const auto out = processor.powersetConversion(two);
  ASSERT_EQ(out.size(), 2u);
  // The second batch is decoded from its own scores: class 3 gives speaker 2 alone, and class 0 in
  // the next frame gives nobody.
  EXPECT_EQ(out[1][0], (std::vector<float>{0, 0, 1}));
  EXPECT_EQ(out[1][1], (std::vector<float>{0, 0, 0}));
}

// Copies one local speaker's values from the first batch over the half-open range [from, to). The
// indexing is unchecked, so to must not exceed the frame count.
std::vector<float> localActivity(const Segmentation& s, std::size_t speaker, std::size_t from, std::size_t to) {
  std::vector<float> out;
  for (std::size_t f = from; f < to; ++f) out.push_back(s[0][f][speaker]);
  return out;
}
// With values of 0 and 1 the mean is the fraction of active frames. The empty case is answered
// first, since 0 / 0 would give NaN.
float share(const std::vector<float>& v) {
  float sum = 0;
  for (float x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<float>(v.size());
}

TEST(SegmentationProcessor, ShortChunksArePaddedLongOnesCut) {
  const SegmentationProcessor processor;
  const auto model = testing::loadVoiceModels(voiceSet()).segmentationModel;
  // 5 s of a low tone: speech in the first half, silence after it.
  const auto half = processor.getSegments(tone(110, 5.0), model, 160000);
  ASSERT_EQ(half.size(), 1u);
  ASSERT_EQ(half[0].size(), 589u);
  // At 0.016875 s a frame, 5 s falls near frame 296. The ranges 30 to 270 and 320 to 589 stay
  // clear of the edges of the speech, where the model's decision may shift by some frames.
  EXPECT_GT(share(localActivity(half, 0, 30, 270)), 0.95f);
  EXPECT_EQ(share(localActivity(half, 0, 320, 589)), 0.0f);
  // 12.5 s whose speech starts after 10 s: the model sees none of it.
  const auto cut = processor.getSegments(tone(320, 2.5, 10.0), model, 160000);
  for (int s = 0; s < 3; ++s) EXPECT_EQ(share(localActivity(cut, static_cast<std::size_t>(s), 0, 589)), 0.0f);
}

TEST(SegmentationProcessor, BrokenOutputsAreTypedErrors) {
  const SegmentationProcessor processor;
  // Each folder has one defect, and the message must name the shape that was found. The empty
  // batch has the right rank and class count, so checking those two alone would let it through.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"segments-missing", "Missing segments output from segmentation model"},
      {"segments-rank2", "Unexpected segments output shape [589, 7]"},
      {"segments-9-classes", "Unexpected segments output shape [1, 589, 9]"},
      {"segments-empty-batch", "Unexpected segments output shape [0, 589, 7]"},
  };
  const auto audio = tone(110, 4);
  for (const auto& [folder, text] : cases) {
    const auto model = testing::loadVoiceModels(brokenVoiceSet(folder)).segmentationModel;
    const auto error = diarizerFailure([&] { processor.getSegments(audio, model, 160000); });
    EXPECT_EQ(error.kind(), Kind::processingFailed) << folder;
    EXPECT_EQ(error.message(), text) << folder;
  }
}

// ---- validation ----

TEST(AudioValidation, ReportsAndEmbeddingSanity) {
  const auto empty = AudioValidation::validateAudio({});
  EXPECT_FALSE(empty.isValid);
  EXPECT_EQ(empty.durationSeconds, 0.0f);
  // Validation does not stop at the first problem: empty input collects three issues, and the
  // comparison fixes their order as well.
  EXPECT_EQ(empty.issues, (std::vector<std::string>{"Audio too short (minimum 1 second)", "No audio data", "Audio too quiet or silent"}));
  // 16,000 samples are exactly one second, and the minimum is inclusive. One sample fewer, as
  // below, is too short.
  const std::vector<float> second(16000, 0.5f);
  EXPECT_EQ(AudioValidation::validateAudio(second), (AudioValidationResult{true, 1.0f, {}}));
  const std::vector<float> short15999(15999, 0.5f);
  EXPECT_EQ(AudioValidation::validateAudio(short15999).issues, (std::vector<std::string>{"Audio too short (minimum 1 second)"}));
  // Two seconds are long enough, so the only complaint left is the level: a constant 0.005 has an
  // RMS of 0.005.
  EXPECT_EQ(AudioValidation::validateAudio(std::vector<float>(32000, 0.005f)).issues,
            (std::vector<std::string>{"Audio too quiet or silent"}));
  // The root of (9 + 16 + 0 + 0) / 4 = 6.25 is 2.5; the sign of a sample does not matter.
  EXPECT_FLOAT_EQ(AudioValidation::calculateRMS(std::vector<float>{3, -4, 0, 0}), 2.5f);

  std::vector<float> withNaN(256, 1.0f);
  withNaN[7] = std::nanf("");
  std::vector<float> withInf(256, 1.0f);
  withInf[0] = INFINITY;
  // Over 256 values, 0.01 gives a Euclidean norm of 0.16 and 0.005 gives 0.08, so the two rows lie
  // on either side of the limit. A single NaN or infinite value is enough for refusal. The
  // one-element row passes, so the length is not required to be 256.
  const std::vector<std::pair<std::vector<float>, bool>> embeddings = {
      {std::vector<float>(256, 0.01f), true}, {std::vector<float>(256, 0.005f), false}, {withNaN, false},
      {withInf, false}, {{}, false}, {{0.2f}, true},
  };
  for (const auto& [embedding, valid] : embeddings) EXPECT_EQ(AudioValidation::validateEmbedding(embedding), valid);
}

// ---- embedding extractor ----

// A model that reports what it was given: sums of row 0 of the waveform
// (both halves), of row 0 of the mask (frames 0–300, 300–600, 300–450),
// of rows 1 and 2 of the waveform, and a 1 for having run.
fs::path writeProbe(const fs::path& parent, std::int64_t frames) {
  using platform::onnxrt::DataType;
  using platform::onnxrt::Tensor;
  platform::onnxrt::test::ModelBuilder b;
  b.input("waveform", DataType::float32, {3, 160000});
  b.input("mask", DataType::float32, {3, frames});
  const auto ints = [](std::vector<std::int64_t> v) {
    const auto n = static_cast<std::int64_t>(v.size());
    return Tensor::of<std::int64_t>({n}, std::span<const std::int64_t>(v));
  };
  int k = 0;
  std::vector<std::string> parts;
  // Adds one Slice and one ReduceSum for rows [r0, r1) and columns [c0, c1). The counter k keeps
  // the names unique, and the order of the calls decides which embedding column each sum lands in.
  const auto sum = [&](const std::string& input, std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1) {
    const std::string n = "p" + std::to_string(k++);
    b.initializer(n + "_s", ints({r0, c0}));
    b.initializer(n + "_e", ints({r1, c1}));
    // Without an axes input, Slice applies the starts and ends to the leading axes in order, here
    // rows and then columns.
    b.node("Slice", {input, n + "_s", n + "_e"}, {n + "_slice"});
    // Keeping the reduced dimensions leaves a [1, 1] tensor, which Concat can join along axis 1.
    b.node("ReduceSum", {n + "_slice"}, {n}, {{"keepdims", std::int64_t{1}}});
    parts.push_back(n);
  };
  sum("waveform", 0, 1, 0, 80000);
  sum("waveform", 0, 1, 80000, 160000);
  sum("mask", 0, 1, 0, 300);
  sum("mask", 0, 1, 300, 600);
  sum("mask", 0, 1, 300, 450);
  sum("waveform", 1, 3, 0, 160000);
  // Six sums and these 250 values make up the 256 columns of a full embedding. The leading 1
  // becomes column 6, the sign that the model ran.
  std::vector<float> rest(250, 0.0f);
  rest[0] = 1.0f;
  b.initializer("rest", Tensor::of<float>({1, 250}, std::span<const float>(rest)));
  parts.push_back("rest");
  b.node("Concat", parts, {"embedding"}, {{"axis", std::int64_t{1}}});
  b.output("embedding", DataType::float32, {1, 256});
  return platform::ml::test::writeModelFolder(parent, "probe", b.bytes());
}

class EmbeddingExtractorProbe : public ::testing::Test {
 protected:
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("voice-probe-");
  // Members are initialised in the order of declaration, so temp_ must stay above this one: the
  // probe is written into that folder. On destruction the extractor goes first and the folder
  // after it.
  EmbeddingExtractor extractor_{Model::load(writeProbe(temp_.path(), 600))};
};

TEST_F(EmbeddingExtractorProbe, HalfAWindowIsTiledWithItsMask) {
  // 80,000 samples with F = 600: V = 300, the audio twice, each mask's
  // first 300 values repeated (what lies beyond them is not real audio).
  std::vector<float> audio(80000, 1.0f);
  // One pass of the audio sums to 40,000 × 1 + 40,000 × 2 = 120,000, so both halves of the row
  // must show that number. Padding with zeros would leave the second half at 0.
  std::fill(audio.begin() + 40000, audio.end(), 2.0f);
  // The 5s mark the values that must not be used. Copied as they stand, frames 300 to 600 would
  // sum to 1,500 instead of the 150 that the repeated first part gives.
  std::vector<float> mask(600, 5.0f);
  std::fill(mask.begin(), mask.begin() + 300, 0.0f);
  std::fill(mask.begin(), mask.begin() + 150, 1.0f);
  const auto e = extractor_.getEmbeddings(audio, {mask}, 10)[0];
  EXPECT_FLOAT_EQ(e[0], 120000.0f);
  EXPECT_FLOAT_EQ(e[1], 120000.0f);
  EXPECT_FLOAT_EQ(e[2], 150.0f);
  EXPECT_FLOAT_EQ(e[3], 150.0f);
  // Frames 300 to 450 hold the full 150, so the repetition starts again from the mask's first
  // frame.
  EXPECT_FLOAT_EQ(e[4], 150.0f);
  EXPECT_FLOAT_EQ(e[5], 0.0f);
}

TEST_F(EmbeddingExtractorProbe, WholeWindowsEmptyAudioAndOtherMaskLengths) {
  // 160,000 samples: V = F, nothing tiled; audio beyond fills rows 1 and 2.
  std::vector<float> audio(200000, 1.0f);
  std::vector<float> mask(600, 0.0f);
  std::fill(mask.begin() + 300, mask.end(), 1.0f);
  const std::vector<float> shortMask(400, 1.0f), longMask(700, 1.0f);
  // One call with three masks returns three embeddings in the same order, each for the same audio.
  const auto e = extractor_.getEmbeddings(audio, {mask, shortMask, longMask}, 10);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_FLOAT_EQ(e[0][1], 80000.0f);
  EXPECT_FLOAT_EQ(e[0][2], 0.0f);
  EXPECT_FLOAT_EQ(e[0][3], 300.0f);
  // 200,000 samples fill row 0 with 160,000 and leave 40,000 for the rows after it.
  EXPECT_FLOAT_EQ(e[0][5], 40000.0f);
  // A shorter mask is copied and zero-filled, a longer one cut at F.
  EXPECT_FLOAT_EQ(e[1][3], 100.0f);
  EXPECT_FLOAT_EQ(e[2][3], 300.0f);
  // No samples: the waveform and the mask stay zero, the model still runs.
  const auto none = extractor_.getEmbeddings({}, {std::vector<float>(600, 1.0f)}, 10)[0];
  // A skipped mask would yield a zero in this column too, so the 1 separates a real run from a
  // skip.
  EXPECT_EQ(none[6], 1.0f);
  EXPECT_EQ(none[0] + none[1] + none[2] + none[3], 0.0f);
}

TEST(EmbeddingExtractor, ThresholdSkipsTheModel) {
  // The segmentation model cannot take these inputs: any run would throw.
  EmbeddingExtractor extractor(testing::loadVoiceModels(voiceSet()).segmentationModel);
  const auto audio = tone(110, 2);
  EXPECT_TRUE(extractor.getEmbeddings(audio, {}, 10).empty());
  std::vector<float> weak(589, 0.0f);
  // 99 frames of 0.1 sum to just under the threshold of 10. The sum of the weights decides, not
  // the number of frames above zero.
  for (int i = 0; i < 99; ++i) weak[static_cast<std::size_t>(i)] = 0.1f;  // 9.9
  const auto skipped = extractor.getEmbeddings(audio, {weak, weak}, 10);
  // Skipped masks keep their place as 256 zeros, so the results still line up with the masks by
  // index.
  EXPECT_EQ(skipped, (std::vector<std::vector<float>>(2, std::vector<float>(256, 0.0f))));
  std::vector<float> enough(589, 0.0f);
  std::fill(enough.begin(), enough.begin() + 10, 1.0f);
  // Ten full frames sum to exactly 10, and that is enough to run. The exception is the proof that
  // the model was called.
  EXPECT_THROW(extractor.getEmbeddings(audio, {enough}, 10), platform::ml::ModelError);
}

TEST(EmbeddingExtractor, OneDirectionPerVoiceAndBrokenOutputs) {
  const auto models = testing::loadVoiceModels(voiceSet());
  EmbeddingExtractor extractor(models.embeddingModel);
  const std::vector<float> all(589, 1.0f);
  const auto low = extractor.getEmbeddings(tone(110, 10), {all}, 10)[0];
  const auto quietLow = [&] {
    auto a = tone(110, 10);
    for (auto& v : a) v *= 0.1f;
    return extractor.getEmbeddings(a, {all}, 10)[0];
  }();
  const auto high = extractor.getEmbeddings(tone(320, 10), {all}, 10)[0];
  // Scaling the audio by 0.1 must not change the embedding's direction, so the cosine distance
  // stays 0. The other voice is orthogonal to it, which gives a distance of 1.
  EXPECT_NEAR(SpeakerUtilities::cosineDistance(low, quietLow), 0.0f, 1e-5);
  EXPECT_NEAR(SpeakerUtilities::cosineDistance(low, high), 1.0f, 1e-5);

  EmbeddingExtractor missing(testing::loadVoiceModels(brokenVoiceSet("embedding-missing")).embeddingModel);
  // An absent output is tolerated and becomes a zero vector, whereas an output of the wrong width,
  // below, is an error.
  EXPECT_EQ(missing.getEmbeddings(tone(110, 10), {all}, 10)[0], std::vector<float>(256, 0.0f));
  EmbeddingExtractor narrow(testing::loadVoiceModels(brokenVoiceSet("embedding-128")).embeddingModel);
  const auto error = diarizerFailure([&] { narrow.getEmbeddings(tone(110, 10), {all}, 10); });
  EXPECT_EQ(error.kind(), Kind::processingFailed);
  EXPECT_EQ(error.message(), "embedding output [1, 128] holds 128 values in row 0, 256 needed");
}

// ---- one chunk ----

// F frames of three local speakers, speaker s active in [from, to).
Segmentation activity(std::size_t frames, const std::vector<std::tuple<std::size_t, std::size_t, std::size_t>>& runs) {
  Segmentation s(1, std::vector<std::vector<float>>(frames, std::vector<float>(3, 0.0f)));
  // A speaker may appear in several runs and speakers may overlap. Each end must stay within
  // frames, as the writes are not bounds-checked.
  for (const auto& [speaker, from, to] : runs)
    for (std::size_t f = from; f < to; ++f) s[0][f][speaker] = 1.0f;
  return s;
}

// Vectors with different positions are orthogonal and have length 1, which keeps the quality
// scores and comparisons simple.
std::vector<float> unit(std::size_t at) {
  std::vector<float> e(256, 0.0f);
  e[at] = 1.0f;
  return e;
}

TEST(ChunkLabelling, SegmentsFromFrameRuns) {
  DiarizerManager diarizer;
  const double step = DiarizerManager::frameStep;
  const auto seg = activity(589, {{0, 10, 100}});
  const std::vector<std::vector<float>> embeddings = {unit(0), unit(1), unit(2)};
  const auto activities = diarizer.speakerActivities(seg);
  EXPECT_EQ(activities, (std::vector<float>{90, 0, 0}));
  const auto segments = diarizer.createTimedSegments(seg, embeddings, {"1", "", ""}, activities, 20.0, step);
  ASSERT_EQ(segments.size(), 1u);
  // Times are the chunk offset plus frame × step: frame 10 gives 0.16875 s, and the exclusive end,
  // frame 100, gives 1.6875 s.
  EXPECT_FLOAT_EQ(segments[0].startTimeSeconds(), static_cast<float>(20.0 + 0.16875));
  EXPECT_FLOAT_EQ(segments[0].endTimeSeconds(), static_cast<float>(20.0 + 1.6875));
  EXPECT_FLOAT_EQ(segments[0].qualityScore(), 0.1f);  // 90 / 90 × min(1 / 10, 1)
  EXPECT_EQ(segments[0].speakerId(), "1");

  DiarizerConfig longer;
  longer.minSpeechDuration = 2;
  // The run lasts 90 × 0.016875 = 1.51875 s, below the minimum of 2 s, so it is dropped.
  EXPECT_TRUE(DiarizerManager(longer).createTimedSegments(seg, embeddings, {"1", "", ""}, activities, 0, step).empty());

  // Up to the last frame: the run closes at the chunk's end. Two runs of
  // one speaker share its whole activity.
  const auto toEnd = activity(589, {{1, 500, 589}, {2, 0, 100}, {2, 200, 300}});
  const auto ends = diarizer.createTimedSegments(toEnd, embeddings, {"", "b", "c"}, diarizer.speakerActivities(toEnd), 0, step);
  ASSERT_EQ(ends.size(), 3u);
  // Segments come sorted by start, at frames 0, 200 and 500, so index 2 is speaker 1 although
  // speaker 2 has the higher local index.
  EXPECT_FLOAT_EQ(ends[2].endTimeSeconds(), static_cast<float>(589 * step));
  EXPECT_FLOAT_EQ(ends[0].qualityScore(), 0.2f);  // 200 / 100 × 0.1

  // Equal starts keep local-speaker order.
  const auto together = activity(589, {{1, 10, 200}, {0, 10, 200}});
  const auto same = diarizer.createTimedSegments(together, embeddings, {"z", "a", ""}, diarizer.speakerActivities(together), 0, step);
  ASSERT_EQ(same.size(), 2u);
  // The label "z" stays ahead of "a", so a tie is not settled by the label.
  EXPECT_EQ(same[0].speakerId(), "z");
  EXPECT_EQ(same[1].speakerId(), "a");
}

TEST(ChunkLabelling, ChunkEmbeddingSpansFirstToLastActiveFrame) {
  DiarizerManager diarizer;
  // Speaker 1 is active in two runs with a gap, and one span from frame 5 up to the end of frame
  // 50 covers both. Speaker 2 is active too, but its empty label means no chunk embedding is made
  // for it.
  const auto seg = activity(589, {{1, 5, 21}, {1, 40, 51}, {2, 0, 50}});
  const std::vector<std::vector<float>> embeddings = {unit(0), unit(1), unit(2)};
  const auto out = diarizer.makeChunkEmbeddings(4, {"", "7", ""}, embeddings, seg, 30.0, DiarizerManager::frameStep);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].speakerId, "7");
  EXPECT_EQ(out[0].chunkIndex, 4);
  EXPECT_EQ(out[0].speakerIndex, 1);
  EXPECT_DOUBLE_EQ(out[0].startTimeSeconds, 30.0 + 5 * 0.016875);
  EXPECT_DOUBLE_EQ(out[0].endTimeSeconds, 30.0 + 51 * 0.016875);
  EXPECT_EQ(out[0].embedding256, unit(1));
  EXPECT_TRUE(out[0].rho128.empty());
}

class ChunkDiarization : public testing::LogCapture {
 protected:
  // Each call returns a new manager with its own speakers but the same loaded models, so two
  // managers in one test do not see each other's voices.
  DiarizerManager make(DiarizerConfig config = {}) {
    DiarizerManager diarizer(config);
    diarizer.initialize(models_);
    return diarizer;
  }
  DiarizerModels models_ = testing::loadVoiceModels(voiceSet());
};

TEST_F(ChunkDiarization, ActivityMustExceedTheMinimum) {
  const auto audio = tone(110, 3.0, 1.0, 10.0);
  auto probe = make();
  const auto activities = probe.speakerActivities(probe.segmentationProcessor.getSegments(audio, models_.segmentationModel, 160000));
  ASSERT_GT(activities[0], 100.0f);
  DiarizerConfig equal;
  // The limit is taken from the measured activity, so the test holds whatever exact frame count
  // the model yields. Equal to the limit gives nothing, not even an enrolled speaker; one below it
  // gives a segment.
  equal.minActiveFramesCount = activities[0];
  auto atMinimum = make(equal);
  EXPECT_TRUE(atMinimum.performCompleteDiarization(audio).segments.empty());
  EXPECT_EQ(atMinimum.speakerManager.speakerCount(), 0u);
  DiarizerConfig below = equal;
  below.minActiveFramesCount = activities[0] - 1;
  auto justAbove = make(below);
  EXPECT_EQ(justAbove.performCompleteDiarization(audio).segments.size(), 1u);
}

TEST_F(ChunkDiarization, FullOverlapGivesNoLabels) {
  const auto audio = testing::harmonicTurns({{"a", 0, 10, 110}, {"b", 0, 10, 320}}, 10);
  auto diarizer = make();
  const auto seg = diarizer.segmentationProcessor.getSegments(audio, models_.segmentationModel, 160000);
  // Establishes the premise first: no frame has exactly one active speaker. Without this check an
  // empty result could have another cause.
  for (const auto& frame : seg[0]) ASSERT_NE(frame[0] + frame[1] + frame[2], 1.0f);
  EXPECT_TRUE(diarizer.performCompleteDiarization(audio).segments.empty());
  EXPECT_EQ(diarizer.speakerManager.speakerCount(), 0u);
}

TEST_F(ChunkDiarization, ShortSpeechUpdatesAKnownVoiceButEnrolsNoNewOne) {
  // 90 frames' worth of speech is below 2 s.
  DiarizerConfig config;
  config.minSpeechDuration = 2;
  const auto shortLow = tone(110, 1.5, 1.0, 10.0);
  auto diarizer = make(config);
  EXPECT_TRUE(diarizer.performCompleteDiarization(shortLow).segments.empty());
  EXPECT_EQ(diarizer.speakerManager.speakerCount(), 0u);

  auto known = make(config);
  // The known voice is built from the same tone by the same extractor, so the short speech can
  // match it.
  known.initializeKnownSpeakers({Speaker(std::string("host"), std::string("Host"), known.extractSpeakerEmbedding(tone(110, 8)), 30)});
  // Copies the count before the run, so the comparison below is not made against the updated
  // speaker.
  const auto before = known.speakerManager.getSpeaker("host")->updateCount;
  EXPECT_TRUE(known.performCompleteDiarization(shortLow).segments.empty());
  EXPECT_EQ(known.speakerManager.speakerCount(), 1u);
  // The short speech yields no segment and no second speaker, yet it still refreshes the voice it
  // matched.
  EXPECT_GT(known.speakerManager.getSpeaker("host")->updateCount, before);
}

TEST_F(ChunkDiarization, AShortFinalChunkIsPaddedAndEndsWithinIt) {
  // 13 s: the second chunk holds 3 s, speech to its end.
  const auto audio = testing::harmonicTurns({{"a", 0.5, 4, 110}, {"b", 10.5, 13, 320}}, 13);
  DiarizerConfig config;
  config.exposeChunkEmbeddings = true;
  auto diarizer = make(config);
  const auto result = diarizer.performCompleteDiarization(audio);
  ASSERT_EQ(result.segments.size(), 2u);
  EXPECT_EQ(result.segments[1].speakerId(), "2");
  EXPECT_GT(result.segments[1].endTimeSeconds(), 12.5f);
  // The upper bound is the end of the padded second chunk, 10 + 589 × 0.016875, about 19.94 s.
  EXPECT_LE(result.segments[1].endTimeSeconds(), static_cast<float>(10 + 589 * DiarizerManager::frameStep));
  ASSERT_TRUE(result.chunkEmbeddings);
  ASSERT_EQ(result.chunkEmbeddings->size(), 2u);
  EXPECT_EQ((*result.chunkEmbeddings)[1].chunkIndex, 1);
  // The start counts from the beginning of the recording, not of the chunk, so for chunk 1 it
  // cannot be below 10 s.
  EXPECT_GE((*result.chunkEmbeddings)[1].startTimeSeconds, 10.0);
}

}  // namespace diarizer_stages_tests
}  // namespace dezerezizi

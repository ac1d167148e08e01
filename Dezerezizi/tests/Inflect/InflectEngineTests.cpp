// The Inflect types, symbol table and pauses; the model store on the local
// hub serving the generated trees; and the manager over function models
// (InflectDoubles.h) with the English front end from a small lexicon.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "Dezerezizi/Inflect/InflectConstants.h"
#include "Dezerezizi/Inflect/InflectError.h"
#include "Dezerezizi/Inflect/InflectManager.h"
#include "Dezerezizi/Inflect/InflectModelStore.h"
#include "Dezerezizi/Inflect/InflectVariant.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2TextCleaner.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/Inflect/InflectDoubles.h"
#include "Dezerezizi/tests/StyleTTS2/StyleTTS2Doubles.h"

namespace dezerezizi::testing::inflect_engine {
namespace {

using namespace inflecttest;
using Kind = InflectError::Kind;

fs::path generatedTree(const std::string& variant) {
  return fs::path(STYLETTS2_MODELS_DIR) / "scripted" / "hub" / "inflect-v2-coreml" / variant;
}

template <class F>
InflectError inflectErrorOf(F&& call) {
  try {
    call();
  } catch (const InflectError& error) {
    return error;
  }
  ADD_FAILURE() << "no InflectError";
  return InflectError::notInitialized();
}

TEST(InflectTypes, ErrorsVariantsAndConstants) {
  const struct {
    InflectError error;
    Kind kind;
    const char* description;
  } cases[] = {
      {InflectError::downloadFailed("offline"), Kind::downloadFailed, "Inflect model download failed: offline"},
      {InflectError::modelFileNotFound("encoder.mlmodelc"), Kind::modelFileNotFound,
       "Inflect model file not found: encoder.mlmodelc"},
      {InflectError::corruptedModel("synthesizer_f256.mlmodelc", "bad graph"), Kind::corruptedModel,
       "Inflect model synthesizer_f256.mlmodelc failed to load: bad graph"},
      {InflectError::phonemizationFailed("no words"), Kind::phonemizationFailed, "Inflect phonemization failed: no words"},
      {InflectError::inputProcessingFailed("no speakable phonemes in input"), Kind::inputProcessingFailed,
       "Inflect input processing failed: no speakable phonemes in input"},
      {InflectError::durationOverflow(2049, 2048), Kind::durationOverflow,
       "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk."},
      {InflectError::predictionFailed("missing output 'audio'"), Kind::predictionFailed,
       "Inflect CoreML prediction failed: missing output 'audio'"},
      {InflectError::notInitialized(), Kind::notInitialized, "Inflect backend is not initialized; call initialize() first."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.description;
    EXPECT_EQ(c.error.localizedDescription(), c.description);
    EXPECT_STREQ(c.error.what(), c.description);
  }
  EXPECT_EQ(cases[2].error.message(), "synthesizer_f256.mlmodelc");
  EXPECT_EQ(cases[2].error.underlying(), "bad graph");

  EXPECT_EQ(InflectVariants::allCases, (std::array{InflectVariant::micro, InflectVariant::nano}));
  EXPECT_EQ(InflectVariants::rawValue(InflectVariant::micro), "micro");
  EXPECT_EQ(InflectVariants::rawValue(InflectVariant::nano), "nano");
  EXPECT_EQ(InflectVariants::fromRawValue("nano"), InflectVariant::nano);
  for (const char* other : {"Micro", "", "nano ", "pico"}) EXPECT_EQ(InflectVariants::fromRawValue(other), std::nullopt) << other;
  EXPECT_EQ(InflectConstants::latentChannels(InflectVariant::micro), 192);
  EXPECT_EQ(InflectConstants::latentChannels(InflectVariant::nano), 128);
  EXPECT_EQ(InflectConstants::maxFrames, 2048);
  EXPECT_EQ(InflectConstants::frameBuckets, ModelNames::Inflect::synthesizerBuckets);
}

TEST(InflectSymbols, OneIdPerScalarTheLaterWinning) {
  const auto& symbols = InflectManager::inflectSymbols();
  ASSERT_EQ(symbols.size(), 178u);
  EXPECT_EQ(InflectManager::scalarToId().size(), 177u);  // the apostrophe is listed twice
  const struct {
    const char* text;
    std::vector<std::int32_t> ids;
  } cases[] = {
      {"_", {0}},         {";", {1}},  {" ", {16}},          {"A", {17}},        {"a", {43}},     {"z", {68}},
      {"\u0251", {69}},   {"'", {176}}, {"\u0329", {175}},   {"\u1D7B", {177}},  {"\u02C8", {156}},
      // A base letter and a combining mark are two ids; unknown scalars go.
      {"\u026A\u0329", {102, 175}}, {"e\u0301x", {47, 66}},   {"\u0436\u2460", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(InflectManager::encodePhonemes(c.text), c.ids) << c.text;
  // StyleTTS2 reads the same apostrophe as 175.
  EXPECT_EQ(StyleTTS2TextCleaner::encode("'", false), std::vector<std::int32_t>{175});

  EXPECT_EQ(InflectManager::intersperseBlanks({}), std::vector<std::int32_t>{0});
  EXPECT_EQ(InflectManager::intersperseBlanks(std::vector<std::int32_t>{5, 6}), (std::vector<std::int32_t>{0, 5, 0, 6, 0}));
  const std::string chunk(240, 'k');
  EXPECT_EQ(InflectManager::intersperseBlanks(InflectManager::encodePhonemes(chunk)).size(), 481u);

  const struct {
    const char* chunk;
    std::int64_t samples;
  } pauses[] = {{"ab?", 6720}, {"ab!", 5760}, {"ab.", 5280}, {"ab;", 3840}, {"ab:", 3120}, {"ab,", 2160},
                {"ab", 1920},  {"", 1920},    {"ab? \t", 6720}, {"ab?\n", 1920}, {" \t", 1920}, {"\u2026", 1920}};
  for (const auto& c : pauses) EXPECT_EQ(InflectManager::pauseSamples(c.chunk), c.samples) << c.chunk;
}

class InflectStore : public HubFixture {
 protected:
  // The real loader, counted.
  InflectModelStore::Loader countingLoader() {
    return [this](const fs::path& folder, const ModelConfiguration& configuration) {
      loads_.push_back(folder.filename().string());
      return InflectModelStore::defaultLoader()(folder, configuration);
    };
  }
  std::vector<std::string> loads_;
};

TEST_F(InflectStore, FrameCountsMapToTheEightBuckets) {
  const struct {
    std::int64_t frames;
    int bucket;
  } cases[] = {{1, 256}, {256, 256}, {257, 384}, {640, 640}, {897, 1024}, {1024, 1024}, {1025, 2048}, {2048, 2048}};
  for (const auto& c : cases) EXPECT_EQ(InflectModelStore::frameBucket(c.frames), c.bucket) << c.frames;
  const auto error = inflectErrorOf([] { InflectModelStore::frameBucket(2049); });
  EXPECT_EQ(error.kind(), Kind::durationOverflow);
  EXPECT_EQ(error.frames(), 2049);
  EXPECT_EQ(error.maxFrames(), 2048);
}

TEST_F(InflectStore, ModelsComeFromTheCacheOrTheWholeRepository) {
  const fs::path micro = root_ / "inflect-v2-coreml" / "micro";
  copyFolder(generatedTree("micro"), micro);
  InflectModelStore store(InflectVariant::micro, root_, ComputeUnits::cpuOnly, countingLoader());
  EXPECT_EQ(inflectErrorOf([&] { store.requireEncoder(); }).kind(), Kind::notInitialized);
  EXPECT_EQ(inflectErrorOf([&] { store.bucketModel(10); }).kind(), Kind::notInitialized);
  store.loadIfNeeded();
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_TRUE(logged("Inflect micro models found in cache at " + micro.string()));
  EXPECT_TRUE(logged("Inflect micro encoder loaded from " + micro.string()));
  EXPECT_EQ(store.repoDirectory(), micro);
  EXPECT_EQ(store.requireEncoder().configuration().computeUnits, ComputeUnits::cpuOnly);
  EXPECT_EQ(loads_, std::vector<std::string>{"encoder.mlmodelc"});
  store.loadIfNeeded();
  EXPECT_EQ(loads_.size(), 1u);

  // Buckets load on first need, once.
  const auto [first, bucket] = store.bucketModel(257);
  EXPECT_EQ(bucket, 384);
  EXPECT_TRUE(logged("Inflect micro synthesizer bucket f384 loaded"));
  fs::remove_all(micro / "synthesizer_f384.mlmodelc");
  const auto [again, sameBucket] = store.bucketModel(300);
  EXPECT_TRUE(again.isSameModel(first));
  EXPECT_EQ(sameBucket, 384);
  EXPECT_EQ(loads_, (std::vector<std::string>{"encoder.mlmodelc", "synthesizer_f384.mlmodelc"}));
  EXPECT_EQ(store.loadedBuckets(), std::vector<int>{384});

  // Unloaded, the encoder is gone and buckets load again from the folder.
  store.unload();
  EXPECT_EQ(inflectErrorOf([&] { store.requireEncoder(); }).kind(), Kind::notInitialized);
  EXPECT_EQ(store.repoDirectory(), micro);
  EXPECT_EQ(store.bucketModel(2048).second, 2048);

  // One bundle missing: the repository is fetched.
  publishPack(Repo::inflectNano, generatedTree("nano"));
  const fs::path nano = root_ / "inflect-v2-coreml" / "nano";
  copyFolder(generatedTree("nano"), nano);
  fs::remove_all(nano / "synthesizer_f640.mlmodelc");
  sink_->clear();
  InflectModelStore nanoStore(InflectVariant::nano, root_, ComputeUnits::all);
  nanoStore.loadIfNeeded();
  EXPECT_TRUE(logged("Downloading Inflect nano CoreML models from HuggingFace\u2026"));
  EXPECT_TRUE(fs::exists(nano / "synthesizer_f640.mlmodelc" / "weights" / "main.onnx"));
  const auto files = fileRequests();
  EXPECT_TRUE(std::any_of(files.begin(), files.end(),
                          [](const std::string& path) { return path.find("nano/synthesizer_f640.mlmodelc/") != std::string::npos; }));
  EXPECT_FALSE(listingRequests().empty());
  EXPECT_EQ(nanoStore.bucketModel(600).second, 640);
}

TEST_F(InflectStore, FailuresAreTyped) {
  // Nothing cached and nothing on the hub.
  InflectModelStore store(InflectVariant::micro, root_, ComputeUnits::cpuOnly);
  const auto download = inflectErrorOf([&] { store.loadIfNeeded(); });
  EXPECT_EQ(download.kind(), Kind::downloadFailed);
  EXPECT_FALSE(download.message().empty());
  EXPECT_FALSE(store.hasEncoder());

  const fs::path folder = root_ / "loose";
  fs::create_directories(folder);
  const auto missing = inflectErrorOf([&] { store.loadModel(folder, "encoder.mlmodelc"); });
  EXPECT_EQ(missing.kind(), Kind::modelFileNotFound);
  EXPECT_EQ(missing.localizedDescription(), "Inflect model file not found: encoder.mlmodelc");

  copyFolder(fs::path(STYLETTS2_MODELS_DIR) / "broken" / "damaged-graph" / "decoder_pre_fp16.mlmodelc",
             folder / "encoder.mlmodelc");
  const auto damaged = inflectErrorOf([&] { store.loadModel(folder, "encoder.mlmodelc"); });
  EXPECT_EQ(damaged.kind(), Kind::corruptedModel);
  EXPECT_EQ(damaged.message(), "encoder.mlmodelc");
  EXPECT_FALSE(damaged.underlying().empty());
}

TEST_F(InflectStore, GeneratedModelsWithoutAnOutputAreRefused) {
  const fs::path broken = fs::path(STYLETTS2_MODELS_DIR) / "broken";
  const struct {
    const char* folder;
    const char* bundle;
    const char* description;
  } cases[] = {
      {"inflect-without-m_p", "encoder", "Inflect CoreML prediction failed: missing output 'm_p'"},
      {"inflect-without-logs_p", "encoder", "Inflect CoreML prediction failed: missing output 'logs_p'"},
      {"inflect-without-logw", "encoder", "Inflect CoreML prediction failed: missing output 'logw'"},
      {"inflect-without-audio", "synthesizer_f256", "Inflect CoreML prediction failed: missing output 'audio'"},
  };
  for (const auto& c : cases) {
    const fs::path root = temp_.path() / c.folder;
    const fs::path micro = root / "inflect-v2-coreml" / "micro";
    copyFolder(generatedTree("micro"), micro);
    const std::string bundle = std::string(c.bundle) + ".mlmodelc";
    fs::remove_all(micro / bundle);
    fs::copy(broken / c.folder / bundle, micro / bundle, fs::copy_options::recursive);
    auto store = std::make_shared<InflectModelStore>(InflectVariant::micro, root, ComputeUnits::cpuOnly);
    store->loadIfNeeded();
    const InflectSynthesizer synthesizer{store, InflectVariant::micro};
    const auto error = inflectErrorOf([&] { synthesizer.synthesize(std::vector<std::int32_t>{0, 43, 0}, 1, 0.667f, 1.0f); });
    EXPECT_EQ(error.localizedDescription(), c.description) << c.folder;
  }
}

class InflectManagerTest : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    InflectDoubles::makeCache(root_);
  }
  std::unique_ptr<InflectManager> manager(float noiseScale = 0.667f) {
    return std::make_unique<InflectManager>(InflectVariant::micro, root_, ComputeUnits::cpuOnly, noiseScale, 1.0f,
                                            doubles_.loader());
  }
  // The ids of each encoder call, up to the mask's end.
  std::vector<std::vector<std::int32_t>> encodedIds() const {
    std::vector<std::vector<std::int32_t>> out;
    for (const auto& call : doubles_.encoderCalls()) {
      std::vector<std::int32_t> ids;
      for (std::size_t i = 0; i < call.mask.size() && call.mask[i] == 1.0f; ++i) ids.push_back(static_cast<std::int32_t>(call.tokens[i]));
      out.push_back(std::move(ids));
    }
    return out;
  }

  InflectDoubles doubles_;
};

TEST_F(InflectManagerTest, InitializesSpeaksAndCleansUp) {
  styletts2test::cacheEnglishFrontEnd(root_);
  auto engine = manager();
  EXPECT_EQ(inflectErrorOf([&] { engine->synthesize("hello", 1); }).kind(), Kind::notInitialized);
  EXPECT_EQ(inflectErrorOf([&] { engine->synthesizeIpa("h\u0259", 1); }).kind(), Kind::notInitialized);
  EXPECT_FALSE(engine->isInitialized());
  engine->initialize();
  EXPECT_TRUE(engine->isInitialized());
  EXPECT_TRUE(logged("Inflect micro ready \u2014 lexicon 2 entries, compute cpuOnly"));
  EXPECT_TRUE(hub_.requests().empty());
  const auto store = engine->store();
  engine->initialize();
  EXPECT_EQ(engine->store(), store);

  // Text through the lexicon: "hello there" as ids with blanks.
  const auto samples = engine->synthesize("hello there", 3);
  EXPECT_FALSE(samples.empty());
  EXPECT_EQ(encodedIds().back(), InflectManager::intersperseBlanks(InflectManager::encodePhonemes("h\u0259l\u02C8o\u028A \u00F0\u025B\u0279")));
  EXPECT_EQ(samples, engine->synthesize("hello there", 3));
  const struct {
    const char* text;
    const char* description;
  } empty[] = {{"", "Inflect input processing failed: no speakable phonemes in input"},
               {"  \n ", "Inflect input processing failed: no speakable phonemes in input"}};
  for (const auto& c : empty) EXPECT_EQ(inflectErrorOf([&] { engine->synthesize(c.text, 1); }).localizedDescription(), c.description);

  engine->cleanup();
  EXPECT_FALSE(engine->isInitialized());
  EXPECT_EQ(engine->store(), nullptr);
  EXPECT_FALSE(store->hasEncoder());
  EXPECT_EQ(inflectErrorOf([&] { engine->synthesizeIpa("h\u0259", 1); }).kind(), Kind::notInitialized);
  engine->initialize();
  EXPECT_NE(engine->store(), store);
  EXPECT_FALSE(engine->synthesizeIpa("h\u0259", 1).empty());

  const auto made = InflectManager::make(InflectVariant::micro, root_, ComputeUnits::cpuOnly, doubles_.loader());
  EXPECT_TRUE(made->isInitialized());
  EXPECT_EQ(made->noiseScale(), 0.667f);
  EXPECT_EQ(made->speed(), 1.0f);
  EXPECT_EQ(made->sampleRate(), 24000);
}

TEST_F(InflectManagerTest, AFailedFrontEndLeavesIpaSpeaking) {
  const fs::path cache = temp_.path() / "xdg-cache";
  platform::test::ScopedEnv xdg("XDG_CACHE_HOME", cache.c_str());
  auto engine = manager();
  engine->initialize();
  EXPECT_TRUE(engine->isInitialized());
  std::vector<std::string> frontEnd;
  for (const auto& line : loggedMessages()) {
    if (line.rfind("English frontend load failed (", 0) == 0) frontEnd.push_back(line);
  }
  ASSERT_EQ(frontEnd.size(), 1u);
  EXPECT_NE(frontEnd[0].find("); text synthesis unavailable, use synthesize(ipa:). Detail: "), std::string::npos);
  EXPECT_NE(frontEnd[0].find("StyleTTS2 download failed: kokoro G2P assets"), std::string::npos) << frontEnd[0];
  EXPECT_FALSE(engine->synthesizeIpa("h\u0259l\u02C8o\u028A", 1).empty());
  // Blank text needs no lexicon; words without one are the phonemizer's
  // error, in Inflect's type.
  EXPECT_EQ(inflectErrorOf([&] { engine->synthesize(" ", 1); }).localizedDescription(),
            "Inflect input processing failed: no speakable phonemes in input");
  const auto words = inflectErrorOf([&] { engine->synthesize("hello there", 1); });
  EXPECT_EQ(words.kind(), Kind::phonemizationFailed);
  EXPECT_EQ(words.localizedDescription().rfind(
                "Inflect phonemization failed: StyleTTS2 phonemization failed: no words resolved by lexicon or G2P", 0),
            0u)
      << words.localizedDescription();
}

TEST_F(InflectManagerTest, StoreFailuresLeaveItUninitialized) {
  fs::remove_all(root_ / "inflect-v2-coreml");
  auto engine = manager();
  EXPECT_EQ(inflectErrorOf([&] { engine->initialize(); }).kind(), Kind::downloadFailed);
  EXPECT_FALSE(engine->isInitialized());
  EXPECT_EQ(engine->store(), nullptr);
}

TEST_F(InflectManagerTest, ChunksAreJoinedByThePauseOfTheChunkBefore) {
  styletts2test::cacheEnglishFrontEnd(root_);
  auto engine = manager();
  engine->initialize();
  // The window of 240 ends inside the run of k: the first chunk is cut
  // after the blank that follows "?".
  const std::string first = std::string(199, 'a') + "?";
  const std::string second = std::string(60, 'k') + ".";
  const std::string third = std::string(239, 'b');
  const auto concat = [](std::initializer_list<std::vector<float>> parts) {
    std::vector<float> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  const auto zeros = [](std::size_t count) { return std::vector<float>(count, 0.0f); };
  const auto alone = [&](const std::string& chunk, std::uint64_t seed) { return engine->synthesizeIpa(chunk, seed); };

  doubles_.clear();
  const auto two = engine->synthesizeIpa(first + " " + second, 7);
  EXPECT_EQ(encodedIds().size(), 2u);
  EXPECT_EQ(two, concat({alone(first, 7), zeros(6720), alone(second, 8)}));
  EXPECT_EQ(two, engine->synthesizeIpa(first + " " + second, 7));

  // The second chunk's seed wraps to 0.
  EXPECT_EQ(engine->synthesizeIpa(first + " " + second, std::numeric_limits<std::uint64_t>::max()),
            concat({alone(first, std::numeric_limits<std::uint64_t>::max()), zeros(6720), alone(second, 0)}));

  // A chunk of no table scalar is skipped, but its pause still comes.
  std::string foreign;
  for (int i = 0; i < 239; ++i) foreign += "\u0436";
  EXPECT_EQ(engine->synthesizeIpa(foreign + " " + second, 5), concat({zeros(1920), alone(second, 6)}));
  EXPECT_EQ(engine->synthesizeIpa(third + "b " + second, 5), concat({alone(third + "b", 5), zeros(1920), alone(second, 6)}));
  EXPECT_EQ(inflectErrorOf([&] { engine->synthesizeIpa(foreign, 5); }).localizedDescription(),
            "Inflect input processing failed: synthesis produced no audio");
  EXPECT_EQ(inflectErrorOf([&] { engine->synthesizeIpa("", 5); }).localizedDescription(),
            "Inflect input processing failed: no speakable phonemes in input");

  // 240 table characters: 481 ids in one chunk.
  doubles_.clear();
  engine->synthesizeIpa(std::string(240, 'k'), 1);
  ASSERT_EQ(encodedIds().size(), 1u);
  EXPECT_EQ(encodedIds()[0].size(), 481u);

  // A synthesizer error ends the call.
  doubles_.failing.insert("synthesizer");
  EXPECT_EQ(inflectErrorOf([&] { engine->synthesizeIpa(first + " " + second, 7); }).kind(), Kind::predictionFailed);
}

}  // namespace
}  // namespace dezerezizi::testing::inflect_engine

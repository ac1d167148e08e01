// The Supertonic-3 model store and voices on the local hub and the
// generated trees: "tts.json", the vector-estimator families and their
// compute units, Neural Engine buckets, what is downloaded and what is not,
// the load once, and the voice files and their single downloads.
#include <gtest/gtest.h>

#include "Dezerezizi/ModelRegistry/HubSession.h"
#include "Dezerezizi/Supertonic3/Supertonic3Error.h"
#include "Dezerezizi/Supertonic3/Supertonic3ModelStore.h"
#include "Dezerezizi/Supertonic3/Supertonic3ResourceDownloader.h"
#include "Dezerezizi/Supertonic3/Supertonic3Voice.h"
#include "Dezerezizi/Supertonic3/Supertonic3VoiceStyle.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/Supertonic3/Supertonic3TestSupport.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using namespace supertonic3test;
using Kind = Supertonic3Error::Kind;
using VE = Supertonic3VectorEstimator;
using Q = Supertonic3Quantization;

// Drives the model store, the voice files and their downloader against a cache folder under root_
// and a local hub. A test either copies the generated tree into the cache, so that loading needs
// no network, or publishes it on the hub, so that files must be fetched. It then judges the
// outcome by the returned models and paths, by the errors thrown, and by two shared records: the
// log sink, which shows what was loaded, and the hub's request list, which shows what was asked
// for. Both records build up over a test unless they are cleared.
class Supertonic3Store : public testing::HubFixture {
 protected:
  fs::path cache() const { return root_ / "supertonic-3"; }
  void cacheTree() { copyFolder(scriptedTree(), cache()); }
  // The entries in skip are left out of the published pack, which lets a test stage a hub that
  // lacks a file.
  void publishTree(const std::vector<std::string>& skip = {}) {
    publishPack(Repo::supertonic3, scriptedTree(), "main", skip);
  }
  // Reads the error level of the log, where the message about an undecodable tts.json arrives.
  std::vector<std::string> warnings() const { return messagesAt(platform::log::LogType::error); }
  std::size_t loadedLines() const {
    std::size_t count = 0;
    for (const auto& entry : sink_->entries()) {
      // The comparison adds 1 or 0. Only lines that begin with "Loaded " count, so the sum is the
      // number of model loads the store has logged, reloads included.
      count += entry.category == "Supertonic3ModelStore" && entry.message.rfind("Loaded ", 0) == 0;
    }
    return count;
  }
  bool requested(const std::string& part) const {
    for (const auto& request : hub_.requests()) {
      // Path and query are joined before the search, so a folder name is found whether it was part
      // of a file's path or an argument of a listing.
      if ((request.path + "?" + request.query).find(part) != std::string::npos) return true;
    }
    return false;
  }
};

// Turns an expected throw into a value whose fields can be compared. Exceptions of other types
// pass through, and if nothing is thrown the test is marked failed and a filler error is returned.
Supertonic3Error storeFailure(const std::function<void()>& action) {
  try {
    action();
  } catch (const Supertonic3Error& error) {
    return error;
  }
  ADD_FAILURE() << "no error";
  return Supertonic3Error::emptyText();
}

TEST_F(Supertonic3Store, TtsJsonReplacesTheDefaultsOrKeepsAllOfThem) {
  // One bad field discards the whole file: every refused case here that gives 24000 as its rate
  // still ends at 44100. Even 24000.0 is refused where an integer is wanted. A rate of 192000 is
  // accepted, while 2000000000 and a latent_dim of 65537 are not.
  const struct {
    std::string name;
    std::string file;
    std::int64_t sampleRate;
    bool warns;
  } cases[] = {
      {"24 kHz", readTestFile(scripted24kTree() / "tts.json"), 24000, false},
      {"without ttl", readTestFile(brokenCase("tts-without-ttl") / "tts.json"), 44100, true},
      {"a string for an integer", readTestFile(brokenCase("tts-string-integer") / "tts.json"), 44100, true},
      {"a fraction",
       R"({"ae": {"sample_rate": 24000.0, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
       44100, true},
      {"a zero size",
       R"({"ae": {"sample_rate": 24000, "base_chunk_size": 0}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
       44100, true},
      {"not json", "{", 44100, true},
      // Past what a model of the family has.
      {"a sample rate past any audio",
       R"({"ae": {"sample_rate": 2000000000, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
       44100, true},
      {"a latent too wide",
       R"({"ae": {"sample_rate": 24000, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 65537}})",
       44100, true},
      {"the widest bounds",
       R"({"ae": {"sample_rate": 192000, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})",
       192000, false},
  };
  cacheTree();
  for (const auto& c : cases) {
    // Warnings are counted per case, so those of the case before must go first.
    sink_->clear();
    writeTestFile(cache() / "tts.json", c.file);
    // A store reads its files on the first load only, so each case needs a new one to see the
    // rewritten tts.json.
    Supertonic3ModelStore store(root_, ComputeUnits::cpuOnly, VE::fp16Dynamic());
    store.loadIfNeeded();
    // The expected config is the defaults with the sample rate replaced. Comparing it whole also
    // shows that no other field was taken from a refused file.
    Supertonic3Config expected;
    expected.ae.sampleRate = c.sampleRate;
    EXPECT_EQ(store.config(), expected) << c.name;
    // This must be an ASSERT, because the first warning is indexed below.
    ASSERT_EQ(warnings().size(), c.warns ? 1u : 0u) << c.name;
    if (c.warns) {
      // The text between the brackets comes from the decoder, so just the fixed start and end are
      // compared.
      EXPECT_EQ(warnings()[0].rfind("Failed to decode tts.json (", 0), 0u) << warnings()[0];
      EXPECT_TRUE(warnings()[0].ends_with("); using compile-time defaults")) << warnings()[0];
    }
  }
}

TEST_F(Supertonic3Store, NeuralEngineBucketsLoadOnFirstNeed) {
  cacheTree();
  Supertonic3ModelStore store(root_, ComputeUnits::cpuAndNeuralEngine, VE::aneBucketed(Q::int8));
  store.loadIfNeeded();
  // The text encoder, the duration predictor and the vocoder load at once. The bucketed estimator
  // waits, as the length that picks its file is not known yet.
  EXPECT_EQ(loadedLines(), 3u);  // no estimator yet
  // The smallest bucket that holds the length is chosen: 129 goes to 256, while 512 still fits
  // 512. Length 0 takes the smallest bucket. The last two cases ask for 128 again and must reuse
  // the loaded model.
  const struct {
    std::int64_t length;
    std::int64_t bucket;
  } cases[] = {{1, 128}, {129, 256}, {512, 512}, {100, 128}, {0, 128}};
  for (const auto& c : cases) {
    const auto estimator = store.vectorEstimator(c.length);
    // The length returned is the bucket's and not the one asked for, since the caller has to pad
    // its latent to it.
    EXPECT_EQ(estimator.latentLength, c.bucket) << c.length;
    EXPECT_EQ(estimator.model.folder(),
              cache() / ("VectorEstimatorVariants/VectorEstimator_v2_L" + std::to_string(c.bucket) + "_int8.mlmodelc"));
    EXPECT_EQ(estimator.model.configuration().computeUnits, ComputeUnits::cpuAndNeuralEngine);
  }
  // Three fixed models plus the buckets 128, 256 and 512. Five requests without reuse would have
  // made 8.
  EXPECT_EQ(loadedLines(), 6u);  // each bucket once
  EXPECT_TRUE(logged("Loaded VectorEstimatorVariants/VectorEstimator_v2_L256_int8.mlmodelc"));
  EXPECT_EQ(storeFailure([&] { store.vectorEstimator(513); }).localizedDescription(),
            "Supertonic3 vector_estimator inference failed: latent length 513 exceeds largest ANE bucket 512; use a "
            "dynamic VectorEstimator");
  // The dynamic families have no limit.
  Supertonic3ModelStore dynamic(root_, ComputeUnits::cpuOnly, VE::dynamic(Q::int8));
  dynamic.loadIfNeeded();
  // A dynamic model takes any length, so the requested one comes back unchanged and nothing is
  // padded.
  EXPECT_EQ(dynamic.vectorEstimator(5000).latentLength, 5000);
}

TEST_F(Supertonic3Store, EachFamilyLoadsItsFileOnItsComputeUnits) {
  // cpuOnly overrides everything. Otherwise the quantized dynamic family asked for
  // cpuAndNeuralEngine gets cpuAndGPU, the bucketed family asked for cpuAndGPU gets
  // cpuAndNeuralEngine, and fp16 keeps the units it was given.
  const struct {
    ComputeUnits units;
    VE option;
    std::string file;
    ComputeUnits estimatorUnits;
  } cases[] = {
      {ComputeUnits::cpuAndNeuralEngine, VE::dynamic(Q::int6),
       "VectorEstimatorVariants/VectorEstimator_v2_int6.mlmodelc", ComputeUnits::cpuAndGPU},
      {ComputeUnits::cpuOnly, VE::dynamic(Q::int6), "VectorEstimatorVariants/VectorEstimator_v2_int6.mlmodelc",
       ComputeUnits::cpuOnly},
      {ComputeUnits::all, VE::fp16Dynamic(), "VectorEstimator_v2.mlmodelc", ComputeUnits::all},
      {ComputeUnits::cpuOnly, VE::fp16Dynamic(), "VectorEstimator_v2.mlmodelc", ComputeUnits::cpuOnly},
      {ComputeUnits::cpuAndGPU, VE::aneBucketed(Q::int4),
       "VectorEstimatorVariants/VectorEstimator_v2_L128_int4.mlmodelc", ComputeUnits::cpuAndNeuralEngine},
      {ComputeUnits::cpuOnly, VE::aneBucketed(Q::int4), "VectorEstimatorVariants/VectorEstimator_v2_L128_int4.mlmodelc",
       ComputeUnits::cpuOnly},
  };
  cacheTree();
  for (const auto& c : cases) {
    Supertonic3ModelStore store(root_, c.units, c.option);
    store.loadIfNeeded();
    // The choice made for the estimator must not spread to the other three models, which keep the
    // units passed to the store.
    for (const auto& model : {store.textEncoder(), store.durationPredictor(), store.vocoder()}) {
      EXPECT_EQ(model.configuration().computeUnits, c.units) << c.file;
    }
    // 20 frames are enough to make the bucketed family pick its L128 file; the dynamic ones ignore
    // the length when choosing a file.
    const auto estimator = store.vectorEstimator(20);
    EXPECT_EQ(estimator.model.folder(), cache() / c.file);
    EXPECT_EQ(estimator.model.configuration().computeUnits, c.estimatorUnits) << c.file;
  }
  // The whole tree was cached, so loading any of the families must not contact the hub.
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(Supertonic3Store, DownloadsOnlyTheFamilysFiles) {
  publishTree();
  Supertonic3ModelStore fp16(root_, ComputeUnits::cpuOnly, VE::fp16Dynamic());
  fp16.loadIfNeeded();
  EXPECT_TRUE(logged("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026"));
  // Neither a listing nor a file request may touch the variants folder, because fp16 has its model
  // at the top level.
  EXPECT_FALSE(requested("VectorEstimatorVariants"));
  EXPECT_FALSE(requested("voice_styles"));
  EXPECT_FALSE(fs::exists(cache() / "VectorEstimatorVariants"));
  EXPECT_TRUE(fs::exists(cache() / "VectorEstimator_v2.mlmodelc"));
  EXPECT_EQ(fp16.modelDirectory(), cache());
  EXPECT_EQ(fp16.unicodeIndexerURL(), cache() / "unicode_indexer.json");

  // Another family fetches its own file and no other family's.
  hub_.clearRequests();
  // The same root is used again, so the shared models are already in the cache and the int4
  // estimator is what is lacking.
  Supertonic3ModelStore int4(root_, ComputeUnits::cpuOnly, VE::dynamic(Q::int4));
  int4.loadIfNeeded();
  std::vector<std::string> variants;
  for (const auto& entry : fs::directory_iterator(cache() / "VectorEstimatorVariants")) {
    variants.push_back(entry.path().filename().string());
  }
  // Comparing the full list also catches extra variants, which a check for the int4 folder alone
  // would miss.
  EXPECT_EQ(variants, std::vector<std::string>{"VectorEstimator_v2_int4.mlmodelc"});
}

TEST_F(Supertonic3Store, LoadsOnceAndAgainAfterUnload) {
  cacheTree();
  Supertonic3ModelStore store(root_, ComputeUnits::cpuOnly, VE::dynamic(Q::int8));
  // The accessors do not load on demand. Before loadIfNeeded they throw, and so does the model
  // directory.
  EXPECT_EQ(storeFailure([&] { store.textEncoder(); }).kind(), Kind::notInitialized);
  EXPECT_EQ(storeFailure([&] { store.vectorEstimator(3); }).kind(), Kind::notInitialized);
  EXPECT_EQ(storeFailure([&] { store.modelDirectory(); }).kind(), Kind::notInitialized);
  store.loadIfNeeded();
  // The dynamic estimator loads together with the other three, unlike the bucketed one.
  EXPECT_EQ(loadedLines(), 4u);
  EXPECT_TRUE(logged("Supertonic-3 assets found in cache at " + cache().string()));
  // With the folder gone, a second call still needs nothing from it.
  fs::rename(cache(), root_ / "moved");
  // The number of log lines stands for the work done: a second call that loaded or searched for
  // anything would log it or fail on the moved folder.
  const std::size_t lines = loggedMessages().size();
  store.loadIfNeeded();
  EXPECT_EQ(loggedMessages().size(), lines);
  // The folder has to be back before the reload after unload, which does read the files again.
  fs::rename(root_ / "moved", cache());

  store.unload();
  EXPECT_EQ(storeFailure([&] { store.vocoder(); }).kind(), Kind::notInitialized);
  // Unloading drops the models but keeps the folder found earlier, so this accessor still answers
  // while vocoder() throws.
  EXPECT_EQ(store.modelDirectory(), cache());
  store.loadIfNeeded();
  // Four loads from before and four from after the unload, as the log was not cleared.
  EXPECT_EQ(loadedLines(), 8u);
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(Supertonic3Store, MissingAndDamagedModelsNameTheirPath) {
  cacheTree();
  Supertonic3ModelStore buckets(root_, ComputeUnits::cpuOnly, VE::aneBucketed(Q::int4));
  buckets.loadIfNeeded();
  // The bucket is removed after a successful load. Since 256 has not been opened yet, its absence
  // comes to light when a length of 200 asks for it.
  fs::remove_all(cache() / "VectorEstimatorVariants/VectorEstimator_v2_L256_int4.mlmodelc");
  const auto missing = storeFailure([&] { buckets.vectorEstimator(200); });
  EXPECT_EQ(missing.localizedDescription(),
            "Supertonic3 model file not found: VectorEstimatorVariants/VectorEstimator_v2_L256_int4.mlmodelc");

  // The model folder still exists and just its graph is unreadable, so the failure comes from
  // opening the model and is reported as corrupted, not as missing.
  writeTestFile(cache() / "Vocoder.mlmodelc/weights/main.onnx", "not a graph");
  Supertonic3ModelStore damaged(root_, ComputeUnits::cpuOnly, VE::dynamic(Q::int8));
  const auto corrupted = storeFailure([&] { damaged.loadIfNeeded(); });
  EXPECT_EQ(corrupted.kind(), Kind::corruptedModel);
  EXPECT_EQ(corrupted.message(), "Vocoder.mlmodelc");
  EXPECT_FALSE(corrupted.underlying().empty());
  // What loaded before the failure stays; the load is not counted done.
  EXPECT_NO_THROW(damaged.durationPredictor());
  EXPECT_EQ(storeFailure([&] { damaged.textEncoder(); }).kind(), Kind::notInitialized);
  // The failed load left the store open to another try, which runs into the same damaged file and
  // reports the same kind again.
  EXPECT_EQ(storeFailure([&] { damaged.loadIfNeeded(); }).kind(), Kind::corruptedModel);
}

TEST_F(Supertonic3Store, DownloadFailuresAreDownloadFailed) {
  Supertonic3ModelStore store(root_, ComputeUnits::cpuOnly, VE::dynamic(Q::int8));
  // Nothing is cached and nothing has been published, so the download has no files to fetch.
  const auto absent = storeFailure([&] { store.loadIfNeeded(); });
  EXPECT_EQ(absent.kind(), Kind::downloadFailed);
  // The switch is static on ModelHub and not a setting of this store. The same store then tries
  // again, and the new message shows that the earlier failure was not remembered.
  ModelHub::setOfflineMode(true);
  EXPECT_EQ(storeFailure([&] { store.loadIfNeeded(); }).localizedDescription(),
            "Supertonic3 download failed: Dezerezizi offline mode: download(supertonic-3) blocked");
}

// ---- voices --------------------------------------------------------------------

TEST(Supertonic3Voices, NamesAndPaths) {
  std::string raw;
  for (const Supertonic3Voice voice : Supertonic3Voice::allCases()) raw += std::string(voice.rawValue()) + " ";
  EXPECT_EQ(raw, "F1 F2 F3 F4 F5 M1 M2 M3 M4 M5 ");
  EXPECT_EQ(Supertonic3Voice::defaultVoice(), Supertonic3Voice::m1);
  // named() accepts either case of the letter, while fromRawValue() wants the exact raw value, so
  // "m3" is found by the first and refused by the second.
  EXPECT_EQ(Supertonic3Voice::named("m3"), Supertonic3Voice::m3);
  EXPECT_EQ(Supertonic3Voice::named("F5"), Supertonic3Voice::f5);
  EXPECT_EQ(Supertonic3Voice::fromRawValue("m3"), std::nullopt);
  EXPECT_EQ(Supertonic3Voice::fromRawValue("M3"), Supertonic3Voice::m3);
  EXPECT_EQ(Supertonic3Voice::named("m6"), std::nullopt);
  // Ignoring case does not extend to Unicode look-alikes: the full-width letter is not folded to
  // the plain one.
  EXPECT_EQ(Supertonic3Voice::named("\uFF4D3"), std::nullopt);  // full-width m
  EXPECT_EQ(Supertonic3Voice(Supertonic3Voice::f2).relativePath(), "voice_styles/F2.json");
}

TEST_F(Supertonic3Store, VoiceFilesLoadOrAreRefused) {
  // Loading checks the declared dims and decodes the numbers: 50 × 256 = 12,800 and 8 × 16 = 128
  // values.
  const auto f1 = Supertonic3VoiceStyle::load(scriptedTree() / "voice_styles/F1.json");
  EXPECT_EQ(f1.name, "F1");
  EXPECT_EQ(f1.ttlDims, (std::vector<std::int64_t>{1, 50, 256}));
  EXPECT_EQ(f1.dpDims, (std::vector<std::int64_t>{1, 8, 16}));
  ASSERT_EQ(f1.ttlValues.size(), 12800u);
  ASSERT_EQ(f1.dpValues.size(), 128u);
  EXPECT_EQ(f1.ttlValues[0], -0.0075f);  // the first number of the file, rounded to float

  // The declared dims are compared with the fixed shape at load time, so a wrong one is named
  // before any synthesis.
  const auto wrongDims =
      storeFailure([] { Supertonic3VoiceStyle::load(brokenCase("voice-wrong-dims") / "voice_styles/F1.json"); });
  EXPECT_EQ(wrongDims.localizedDescription(),
            "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [1, 50, 128]");
  const fs::path untyped = brokenCase("voice-without-type") / "voice_styles/F1.json";
  const auto noType = storeFailure([&] { Supertonic3VoiceStyle::load(untyped); });
  EXPECT_EQ(noType.kind(), Kind::voiceStyleLoadFailed);
  EXPECT_EQ(noType.message(), untyped.string());
  // The prefix "decode: " marks a file that was read but did not have the expected form. The
  // message holds the path, so the caller can tell which file it was.
  EXPECT_EQ(noType.underlying().rfind("decode: ", 0), 0u) << noType.underlying();
  const auto missing = storeFailure([&] { Supertonic3VoiceStyle::load(root_ / "none.json"); });
  EXPECT_EQ(missing.kind(), Kind::voiceStyleLoadFailed);
  EXPECT_EQ(missing.message(), (root_ / "none.json").string());

  // Short "data" loads; the synthesis refuses it.
  EXPECT_EQ(Supertonic3VoiceStyle::load(brokenCase("voice-short-data") / "voice_styles/F1.json").ttlValues.size(),
            49u * 256);
  // Any file of the form, named after itself.
  writeTestFile(temp_.path() / "elsewhere/custom.json", readTestFile(scriptedTree() / "voice_styles/M2.json"));
  const auto custom = Supertonic3VoiceStyle::load(temp_.path() / "elsewhere/custom.json");
  // The name is the file name without its extension, so a copy of M2 under another name is no
  // longer called M2, while its values stay equal.
  EXPECT_EQ(custom.name, "custom");
  EXPECT_EQ(custom.ttlValues, Supertonic3VoiceStyle::load(scriptedTree() / "voice_styles/M2.json").ttlValues);
}

TEST_F(Supertonic3Store, ACachedVoiceNeedsNoRequest) {
  // This one voice is all that the cache holds. ensureVoice must be content with it and not ask
  // for the models as well.
  writeTestFile(cache() / "voice_styles/F2.json", readTestFile(scriptedTree() / "voice_styles/F2.json"));
  EXPECT_EQ(Supertonic3ResourceDownloader::ensureVoice(Supertonic3Voice::f2, root_), cache() / "voice_styles/F2.json");
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_TRUE(logged("Supertonic-3 voice F2 found in cache"));
  // The path to a voice is separate from the model download, so no model folder may appear.
  EXPECT_FALSE(fs::exists(cache() / "Vocoder.mlmodelc"));
}

TEST_F(Supertonic3Store, OnlyTheChosenVoiceIsFetched) {
  publishTree();
  const auto style = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m3, root_);
  EXPECT_EQ(style, Supertonic3VoiceStyle::load(scriptedTree() / "voice_styles/M3.json"));
  // The list is compared whole: one file request, with no other voice and no model among them.
  EXPECT_EQ(fileRequests(), std::vector<std::string>{"/Zoviva/supertonic-3-coreml/resolve/main/voice_styles/M3.json"});
  EXPECT_TRUE(logged("Downloading Supertonic-3 voice M3 from HuggingFace\u2026"));
  std::vector<std::string> local;
  for (const auto& entry : fs::directory_iterator(cache() / "voice_styles"))
    local.push_back(entry.path().filename().string());
  EXPECT_EQ(local, std::vector<std::string>{"M3.json"});
}

TEST_F(Supertonic3Store, AVoiceTheHubLacksIsReported) {
  // The download itself goes through, since the hub simply does not list F1. It is the check for
  // the file afterwards that notices the gap.
  publishTree({"voice_styles/F1.json"});
  EXPECT_EQ(storeFailure([&] {
              Supertonic3ResourceDownloader::ensureVoice(Supertonic3Voice::f1, root_);
            }).localizedDescription(),
            "Supertonic3 download failed: voice F1 missing after download");
  ModelHub::setOfflineMode(true);
  // F4 is published, so the refusal comes from offline mode alone. The voice's name is put in
  // front of the hub's own message.
  EXPECT_EQ(storeFailure([&] {
              Supertonic3ResourceDownloader::ensureVoice(Supertonic3Voice::f4, root_);
            }).localizedDescription(),
            "Supertonic3 download failed: voice F4: Dezerezizi offline mode: download(supertonic-3/voice_styles) "
            "blocked");
}

}  // namespace
}  // namespace dezerezizi

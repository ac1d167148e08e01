// The model store and the downloads on the local hub: the generated
// StyleTTS2 tree published in its sub-folder, the Kokoro repository's G2P
// files and US lexicon cache straight from the build tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2Error.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2ModelStore.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2ResourceDownloader.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "platform/foundation/Files/AtomicFile.h"
#include "platform/foundation/Files/WholeFile.h"

namespace dezerezizi::testing {
namespace {

namespace fs = std::filesystem;
namespace D = StyleTTS2ResourceDownloader;
using Stage = StyleTTS2ModelStore::Stage;
using Kind = StyleTTS2Error::Kind;

// Runs the model store and the resource downloader against a local hub and a cache folder owned by
// the fixture. A test first puts bundles in the cache or publishes them on the hub, then calls the
// downloader directly or through the store. Results are read from the files on disk, the requests
// the hub saw, the downloads reported to an observer and the log lines. Steps within a test depend
// on each other: later ones use what earlier ones left in the cache, on the hub and in the
// recorded lists.
const std::string styleRepo = "Zoviva/StyleTTS-2-coreml";
const std::string kokoroRepo = "Zoviva/kokoro-82m-coreml";

fs::path generatedTree() { return fs::path(STYLETTS2_MODELS_DIR) / "scripted" / "hub" / "StyleTTS-2-coreml"; }
// On the hub a bundle lies under iteration_3/compiled, while in the cache it sits directly in the
// repo folder. Helpers that copy or unpublish bundles have to respect that difference.
fs::path generatedBundle(const std::string& name) { return generatedTree() / "iteration_3" / "compiled" / name; }
fs::path copyG2P() { return fs::path(DEZEREZIZI_G2P_MODELS_DIR) / "scripted" / "copy" / "kokoro"; }

// Catches StyleTTS2Error alone, so another exception type escapes and fails the test. The recorded
// failure matters when nothing is thrown: the fallback value is notInitialized, which many callers
// expect, so their comparison would otherwise pass.
template <class F>
Kind kindOf(F&& call) {
  try {
    call();
  } catch (const StyleTTS2Error& error) {
    return error.kind();
  }
  ADD_FAILURE() << "no StyleTTS2Error";
  return Kind::notInitialized;
}

class StyleTTS2Store : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    // The callback writes into this fixture, so it is set after the base is ready and taken back
    // in TearDown. The lock lets a download be reported from another thread.
    D::testing::setDownloadObserver([this](const D::testing::RepoDownload& download) {
      std::lock_guard lock(downloadsMutex_);
      downloads_.push_back(download);
    });
  }
  void TearDown() override {
    // Cleared before the base is torn down, because the observer holds a pointer to this fixture
    // and must not be called once the fixture is gone.
    D::testing::setDownloadObserver({});
    HubFixture::TearDown();
  }

  fs::path repoFolder() const { return root_ / "styletts2"; }
  fs::path kokoroFolder() const { return root_ / "kokoro"; }
  void publishStyleTTS2() { publishFolder(styleRepo, "main", generatedTree()); }
  // The eight default bundles (and the named bucket bundles) in the cache.
  void cacheDefaults(const std::vector<std::string>& extra = {}) {
    // The names come from the registry's own list of required models, so a filled cache is by
    // definition one that needs no download.
    for (const auto& name : ModelNames::requiredModels(Repo::styletts2)) copyFolder(generatedBundle(name), repoFolder() / name);
    for (const auto& name : extra) copyFolder(generatedBundle(name), repoFolder() / name);
  }
  void publishKokoro() {
    publishFolder(kokoroRepo, "main", copyG2P(), {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"});
    // The lexicon comes from a different build folder than the G2P files but is published in the
    // same repository. A G2P download that leaves it behind therefore shows that the variant
    // filters.
    hub_.addFile(kokoroRepo, "main", "us_lexicon_cache.json",
                 platform::files::readWholeFile(fs::path(KOKORO_LEXICON_DIR) / "us_lexicon_cache.json"));
  }
  // Takes every file of a generated bundle off the hub.
  void unpublishBundle(const std::string& name) {
    // Walks the local bundle to learn which hub paths to remove. For example, weights/main.onnx
    // inside decoder_pre_fp16.mlmodelc becomes
    // iteration_3/compiled/decoder_pre_fp16.mlmodelc/weights/main.onnx, and generic_string keeps
    // the slashes forward on each platform.
    for (const auto& entry : fs::recursive_directory_iterator(generatedBundle(name))) {
      if (!entry.is_regular_file()) continue;
      hub_.removeFile(styleRepo, "main",
                      "iteration_3/compiled/" + name + "/" +
                          fs::relative(entry.path(), generatedBundle(name)).generic_string());
    }
  }
  // Hands out a copy taken under the lock, so callers can index it freely. Each call makes a new
  // copy and reflects the downloads reported up to then.
  std::vector<D::testing::RepoDownload> downloads() const {
    std::lock_guard lock(downloadsMutex_);
    return downloads_;
  }
  // Filtering by category keeps exact list comparisons free of lines logged by other components,
  // and the sink's order is preserved.
  std::vector<std::string> linesOf(const std::string& category) const {
    std::vector<std::string> out;
    for (const auto& entry : sink_->entries()) {
      if (entry.category == category) out.push_back(entry.message);
    }
    return out;
  }

  // Loads through the real loader and records each folder's name in order.
  StyleTTS2ModelStore::Loader recordingLoader(std::function<void(const std::string&)> before = {}) {
    // The returned loader captures this fixture, so a store that uses it must not outlive the
    // test. The name is noted before the real load, which means a bundle that fails to load is
    // still in the list.
    return [this, before](const fs::path& folder, const ModelConfiguration& configuration) {
      const std::string name = folder.filename().string();
      // Called before the load and outside the lock, so a hook can change the disk between two
      // bundles, or call downloads() without locking the same mutex twice.
      if (before) before(name);
      {
        std::lock_guard lock(downloadsMutex_);
        loaded_.push_back(name);
      }
      return StyleTTS2ModelStore::defaultLoader()(folder, configuration);
    };
  }

  // Guards both lists while callbacks write to them. Tests read and clear loaded_ without it,
  // which relies on the store call having returned first.
  mutable std::mutex downloadsMutex_;
  std::vector<D::testing::RepoDownload> downloads_;
  std::vector<std::string> loaded_;
};

// Follows the order of the stages array, so comparing this list with loaded_ checks the load order
// as well as the names.
std::vector<std::string> defaultNames() {
  std::vector<std::string> names;
  for (const Stage stage : StyleTTS2ModelStore::stages) names.emplace_back(StyleTTS2ModelStore::fileName(stage));
  return names;
}

// Goes through three states of the same cache: complete, one bundle missing but on the hub, and
// one bundle missing from both.
TEST_F(StyleTTS2Store, DefaultModelsComeFromTheCacheOrTheHub) {
  cacheDefaults();
  EXPECT_EQ(D::ensureDefaultModels(root_), repoFolder());
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_TRUE(downloads().empty());
  EXPECT_EQ(linesOf("StyleTTS2ResourceDownloader"),
            std::vector<std::string>{"StyleTTS2 default models found in cache at " + repoFolder().string()});

  publishStyleTTS2();
  // One missing bundle is enough to make the default set incomplete and start a download.
  fs::remove_all(repoFolder() / "decoder_pre_fp16.mlmodelc");
  sink_->clear();
  EXPECT_EQ(D::ensureDefaultModels(root_, recorder()), repoFolder());
  EXPECT_TRUE(fs::exists(repoFolder() / "decoder_pre_fp16.mlmodelc" / "weights" / "main.onnx"));
  // The whole tree is on the hub, bucket bundles included, so their absence here shows that the
  // default download takes no more than the default set.
  EXPECT_FALSE(fs::exists(repoFolder() / "bert_fp16_t64.mlmodelc"));
  ASSERT_EQ(downloads().size(), 1u);
  // Copied out by value, since the vector returned by downloads() is a temporary.
  const auto download = downloads()[0];
  EXPECT_EQ(download.repo, Repo::styletts2);
  EXPECT_EQ(download.root, root_);
  EXPECT_EQ(download.variant, std::nullopt);
  EXPECT_EQ(download.configuration, DownloadConfig::defaults());
  EXPECT_TRUE(download.withProgress);
  EXPECT_FALSE(progress().empty());
  EXPECT_TRUE(logged("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026"));

  // Nothing on the hub: the hub's error, wrapped.
  unpublishBundle("decoder_pre_fp16.mlmodelc");
  // The cached copy has to go too; with it in place the cache check would succeed and the hub
  // would not be asked.
  fs::remove_all(repoFolder() / "decoder_pre_fp16.mlmodelc");
  try {
    D::ensureDefaultModels(root_);
    ADD_FAILURE() << "no error";
  } catch (const StyleTTS2Error& error) {
    EXPECT_EQ(error.kind(), Kind::downloadFailed);
    EXPECT_FALSE(error.message().empty());
    EXPECT_EQ(error.localizedDescription(), "StyleTTS2 download failed: " + error.message());
  }
}

TEST_F(StyleTTS2Store, EachStageGetsItsComputeUnits) {
  // The 64-token bundles are cached up front because the two lookups with 60 tokens below need
  // them, and nothing is published on the hub in this test.
  cacheDefaults({"bert_fp16_t64.mlmodelc", "fused_diffusion_sampler_fp16_t64.mlmodelc"});
  using U = ComputeUnits;
  // cpuOnly forces each stage onto the CPU. The other three settings give one identical row, so
  // the stage decides its own units and the configured value works as a switch between the two
  // patterns.
  const struct {
    U configured;
    std::vector<U> stages;  // in load order
  } cases[] = {
      {U::cpuOnly, {U::cpuOnly, U::cpuOnly, U::cpuOnly, U::cpuOnly, U::cpuOnly, U::cpuOnly, U::cpuOnly, U::cpuOnly}},
      {U::cpuAndGPU, {U::cpuOnly, U::all, U::cpuAndGPU, U::all, U::cpuOnly, U::cpuOnly, U::cpuAndNeuralEngine, U::cpuOnly}},
      {U::all, {U::cpuOnly, U::all, U::cpuAndGPU, U::all, U::cpuOnly, U::cpuOnly, U::cpuAndNeuralEngine, U::cpuOnly}},
      {U::cpuAndNeuralEngine,
       {U::cpuOnly, U::all, U::cpuAndGPU, U::all, U::cpuOnly, U::cpuOnly, U::cpuAndNeuralEngine, U::cpuOnly}},
  };
  for (const auto& c : cases) {
    // The units are fixed in the constructor, so each case needs its own store.
    StyleTTS2ModelStore store(root_, c.configured);
    store.loadIfNeeded();
    for (std::size_t i = 0; i < StyleTTS2ModelStore::stages.size(); ++i) {
      EXPECT_EQ(store.model(StyleTTS2ModelStore::stages[i]).configuration().computeUnits, c.stages[i])
          << name(c.configured) << " " << StyleTTS2ModelStore::fileName(StyleTTS2ModelStore::stages[i]);
    }
    // A bucket bundle takes the units of the stage it stands in for: index 1 is the bert stage and
    // index 3 the diffusion sampler.
    EXPECT_EQ(store.bertModelForTokenCount(60).configuration().computeUnits, c.stages[1]) << name(c.configured);
    EXPECT_EQ(store.samplerModelForTokenCount(60).configuration().computeUnits, c.stages[3]) << name(c.configured);
  }
}

TEST_F(StyleTTS2Store, LoadsInOrderAndStopsAtTheFirstBadBundle) {
  cacheDefaults();
  {
    StyleTTS2ModelStore store(root_, ComputeUnits::all, recordingLoader());
    EXPECT_FALSE(store.isLoaded());
    store.loadIfNeeded();
    EXPECT_TRUE(store.isLoaded());
    EXPECT_EQ(loaded_, defaultNames());
    auto lines = linesOf("StyleTTS2ModelStore");
    // One opening line, eight lines for the bundles and one closing line with the time; hence the
    // offset of one in the loop below.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines.front(), "Loading StyleTTS2 CoreML models from " + repoFolder().string() + "\u2026");
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(lines[i + 1], "Loaded " + defaultNames()[i]);
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex("StyleTTS2 default models loaded in [0-9]+\\.[0-9]{2}s")))
        << lines.back();
    // A second call loads nothing.
    store.loadIfNeeded();
    EXPECT_EQ(loaded_.size(), 8u);
    EXPECT_EQ(store.textEncoder().folder(), repoFolder() / "text_encoder_fp16.mlmodelc");
    EXPECT_EQ(store.decoderUpsample().folder(), repoFolder() / "decoder_upsample_fp16.mlmodelc");
  }

  // A bundle gone after the cache check, then a bundle that will not load.
  loaded_.clear();
  const fs::path pre = repoFolder() / "decoder_pre_fp16.mlmodelc";
  // The hook deletes decoder_pre just before an earlier stage loads, after the cache check has
  // already found it. The flag limits this to one deletion, so the bundles put back later survive
  // further calls with the same hook.
  bool removed = false;
  StyleTTS2ModelStore store(root_, ComputeUnits::all, recordingLoader([&](const std::string& name) {
                              if (name == "fused_f0n_har_source.mlmodelc" && !removed) removed = fs::remove_all(pre) > 0;
                            }));
  try {
    store.loadIfNeeded();
    ADD_FAILURE() << "no error";
  } catch (const StyleTTS2Error& error) {
    EXPECT_EQ(error.kind(), Kind::modelFileNotFound);
    EXPECT_EQ(error.message(), "decoder_pre_fp16.mlmodelc");
  }
  // A failed load keeps the stages that came before the bad bundle, so their accessors work, while
  // the failing stage and those after it report notInitialized. isLoaded stays false until the
  // full set is in.
  EXPECT_FALSE(store.isLoaded());
  EXPECT_NO_THROW(store.fusedF0nHarSource());
  EXPECT_EQ(kindOf([&] { store.decoderPre(); }), Kind::notInitialized);
  EXPECT_EQ(kindOf([&] { store.decoderUpsample(); }), Kind::notInitialized);

  // The folder exists again, so this time the failure comes from reading the model. That is why
  // the kind changes from modelFileNotFound to corruptedModel and an underlying message appears.
  copyFolder(fs::path(STYLETTS2_MODELS_DIR) / "broken" / "damaged-graph" / "decoder_pre_fp16.mlmodelc", pre);
  try {
    store.loadIfNeeded();
    ADD_FAILURE() << "no error";
  } catch (const StyleTTS2Error& error) {
    EXPECT_EQ(error.kind(), Kind::corruptedModel);
    EXPECT_EQ(error.message(), "decoder_pre_fp16.mlmodelc");
    EXPECT_FALSE(error.underlying().empty());
    EXPECT_EQ(error.localizedDescription(),
              "StyleTTS2 model appears corrupted: decoder_pre_fp16.mlmodelc (" + error.underlying() + ")");
  }
  // Mended, the same store loads at the next call.
  fs::remove_all(pre);
  copyFolder(generatedBundle("decoder_pre_fp16.mlmodelc"), pre);
  store.loadIfNeeded();
  EXPECT_TRUE(store.isLoaded());
  EXPECT_NO_THROW(store.decoderUpsample());
}

TEST_F(StyleTTS2Store, BucketsAreFetchedAndLoadedOnFirstNeed) {
  cacheDefaults();
  publishStyleTTS2();
  StyleTTS2ModelStore store(root_, ComputeUnits::all, recordingLoader());
  store.loadIfNeeded();
  loaded_.clear();
  sink_->clear();

  // The default models serve counts up to 57, and 58 is the first that needs a bucket. Returning
  // the same model for 57 and for 1 costs neither a load nor a request.
  EXPECT_TRUE(store.bertModelForTokenCount(57).isSameModel(store.bert()));
  EXPECT_TRUE(store.samplerModelForTokenCount(1).isSameModel(store.fusedDiffusionSampler()));
  EXPECT_TRUE(hub_.requests().empty());

  // 58 tokens fall into the 64 bucket. The download brings both of its bundles, yet just the bert
  // one is loaded, since the sampler has not been asked for.
  const auto bert64 = store.bertModelForTokenCount(58);
  EXPECT_EQ(bert64.folder(), repoFolder() / "bert_fp16_t64.mlmodelc");
  ASSERT_EQ(downloads().size(), 1u);
  EXPECT_EQ(downloads()[0].repo, Repo::styletts2);
  EXPECT_EQ(downloads()[0].root, root_);
  EXPECT_EQ(downloads()[0].variant, std::optional<std::string>("t64"));
  EXPECT_EQ(downloads()[0].configuration, DownloadConfig::defaults());
  EXPECT_FALSE(downloads()[0].withProgress);
  EXPECT_EQ(linesOf("StyleTTS2ResourceDownloader"), std::vector<std::string>{"Fetching StyleTTS2 bucket T=64 (2 bundles)"});
  EXPECT_TRUE(fs::exists(repoFolder() / "fused_diffusion_sampler_fp16_t64.mlmodelc"));
  EXPECT_FALSE(fs::exists(repoFolder() / "bert_fp16_t128.mlmodelc"));
  EXPECT_EQ(linesOf("StyleTTS2ModelStore"), std::vector<std::string>{"Loaded bert_fp16_t64.mlmodelc"});

  // The sampler's bundle came with the bucket: loaded without a download.
  EXPECT_EQ(store.samplerModelForTokenCount(64).folder(), repoFolder() / "fused_diffusion_sampler_fp16_t64.mlmodelc");
  EXPECT_EQ(downloads().size(), 1u);

  // Cached: neither the disk nor the hub is asked again.
  fs::remove_all(repoFolder() / "bert_fp16_t64.mlmodelc");
  hub_.clearRequests();
  loaded_.clear();
  EXPECT_TRUE(store.bertModelForTokenCount(60).isSameModel(bert64));
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_TRUE(loaded_.empty());

  // A folder given with a trailing separator has the same parent.
  D::ensureBucket(128, repoFolder() / "");
  // Appending an empty path adds a trailing separator, and parent_path of such a path is
  // root_/styletts2 itself instead of root_. Without handling for that, the bundles would land one
  // level too deep.
  ASSERT_EQ(downloads().size(), 2u);
  EXPECT_EQ(downloads()[1].root, root_);
  EXPECT_EQ(downloads()[1].variant, std::optional<std::string>("t128"));
  EXPECT_TRUE(fs::exists(repoFolder() / "bert_fp16_t128.mlmodelc"));
  // 100 tokens map to the 128 bucket, which the direct call above has already put on disk, so the
  // download count stays at two.
  EXPECT_EQ(store.bertModelForTokenCount(100).folder(), repoFolder() / "bert_fp16_t128.mlmodelc");
  EXPECT_EQ(downloads().size(), 2u);

  // A bucket the hub lacks.
  unpublishBundle("bert_fp16_t256.mlmodelc");
  try {
    store.bertModelForTokenCount(256);
    ADD_FAILURE() << "no error";
  } catch (const StyleTTS2Error& error) {
    EXPECT_EQ(error.kind(), Kind::downloadFailed);
    // rfind with position 0 tests the start of the message alone, because the text after the dash
    // comes from the hub's own error.
    EXPECT_EQ(error.message().rfind("bucket T=256 \u2014 ", 0), 0u) << error.message();
  }

  // Unloading drops every model, the buckets' too, but keeps the folder.
  store.unload();
  EXPECT_FALSE(store.isLoaded());
  EXPECT_EQ(store.requireRepoDirectory(), repoFolder());
  EXPECT_EQ(kindOf([&] { store.textEncoder(); }), Kind::notInitialized);
  // 57 tokens need the default bert, which unload has dropped, so this fails. The 64 bucket below
  // still works, because the kept folder is enough to load its bundle from disk again without
  // loading the defaults.
  EXPECT_EQ(kindOf([&] { store.bertModelForTokenCount(57); }), Kind::notInitialized);
  loaded_.clear();
  EXPECT_EQ(store.samplerModelForTokenCount(64).folder(), repoFolder() / "fused_diffusion_sampler_fp16_t64.mlmodelc");
  EXPECT_EQ(loaded_, std::vector<std::string>{"fused_diffusion_sampler_fp16_t64.mlmodelc"});
}

TEST_F(StyleTTS2Store, BucketRulesBeforeAnyLoad) {
  // Tries each count up to the largest bucket and one beyond. The edges are inclusive: 64 gives
  // 64, 65 gives 128, 129 gives 256, and 257 is refused with the count in the error.
  for (std::int64_t n = 1; n <= 257; ++n) {
    const int expected = n <= 64 ? 64 : n <= 128 ? 128 : 256;
    if (n == 257) {
      try {
        StyleTTS2ModelStore::bucketForTokenCount(n);
        ADD_FAILURE() << "no error for 257";
      } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), Kind::noBucketAvailable);
        EXPECT_EQ(error.tokenCount(), 257);
      }
    } else {
      ASSERT_EQ(StyleTTS2ModelStore::bucketForTokenCount(n), expected) << n;
    }
  }
  // The bundles are available on the hub on purpose. The empty request list at the end then shows
  // that an unloaded store refuses before it tries to download.
  publishStyleTTS2();
  StyleTTS2ModelStore store(root_, ComputeUnits::all);
  for (const std::int64_t n : {1, 57, 58, 64, 65, 128, 200, 256}) {
    EXPECT_EQ(kindOf([&] { store.bertModelForTokenCount(n); }), Kind::notInitialized) << n;
    EXPECT_EQ(kindOf([&] { store.samplerModelForTokenCount(n); }), Kind::notInitialized) << n;
  }
  // The size is checked before the loaded state, so 257 reports the missing bucket even though the
  // store has no models yet.
  EXPECT_EQ(kindOf([&] { store.bertModelForTokenCount(257); }), Kind::noBucketAvailable);
  EXPECT_EQ(kindOf([&] { store.requireRepoDirectory(); }), Kind::notInitialized);
  EXPECT_EQ(store.repoDirectory(), std::nullopt);
  try {
    // ensureBucket expects a bucket size, not a token count. 100 is refused here, although a token
    // count of 100 would be served by the 128 bucket.
    D::ensureBucket(100, repoFolder());
    ADD_FAILURE() << "no error";
  } catch (const StyleTTS2Error& error) {
    EXPECT_EQ(error.kind(), Kind::noBucketAvailable);
    EXPECT_EQ(error.tokenCount(), 100);
  }
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_TRUE(downloads().empty());
  EXPECT_FALSE(fs::exists(repoFolder()));
}

TEST_F(StyleTTS2Store, G2PAssetsComeThroughTheG2POnlyDownload) {
  publishKokoro();
  D::ensureG2PAssets(root_, recorder());
  for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}) {
    EXPECT_TRUE(fs::exists(kokoroFolder() / name)) << name;
  }
  EXPECT_FALSE(fs::exists(kokoroFolder() / "us_lexicon_cache.json"));
  ASSERT_EQ(downloads().size(), 1u);
  EXPECT_EQ(downloads()[0].repo, Repo::kokoro);
  EXPECT_EQ(downloads()[0].root, root_);
  EXPECT_EQ(downloads()[0].variant, std::optional<std::string>("g2p-only"));
  EXPECT_EQ(downloads()[0].configuration, DownloadConfig::defaults());
  EXPECT_TRUE(downloads()[0].withProgress);
  EXPECT_TRUE(logged("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace\u2026"));

  sink_->clear();
  hub_.clearRequests();
  // With the three files present the call stays silent: no request and no log line.
  D::ensureG2PAssets(root_);
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_TRUE(loggedMessages().empty());

  // Removed from both the cache and the hub. One absent file is enough to start a download, which
  // then cannot succeed.
  fs::remove(kokoroFolder() / "g2p_vocab.json");
  hub_.removeFile(kokoroRepo, "main", "g2p_vocab.json");
  try {
    D::ensureG2PAssets(root_);
    ADD_FAILURE() << "no error";
  } catch (const StyleTTS2Error& error) {
    EXPECT_EQ(error.kind(), Kind::downloadFailed);
    EXPECT_EQ(std::string(error.what()).rfind("StyleTTS2 download failed: kokoro G2P assets: ", 0), 0u) << error.what();
  }
}

TEST_F(StyleTTS2Store, TheLexiconCacheIsOneRequestWhenMissing) {
  fs::create_directories(kokoroFolder());
  // The content is an empty object on purpose: the file's presence satisfies the check. The call
  // returns the folder, not the file.
  platform::files::writeFileAtomically(kokoroFolder() / "us_lexicon_cache.json", "{}");
  EXPECT_EQ(D::ensureLexiconCache(root_), kokoroFolder());
  EXPECT_TRUE(hub_.requests().empty());

  // Missing and not on the hub.
  fs::remove_all(kokoroFolder());
  try {
    D::ensureLexiconCache(root_);
    ADD_FAILURE() << "no error";
  } catch (const StyleTTS2Error& error) {
    EXPECT_EQ(error.kind(), Kind::downloadFailed);
    EXPECT_EQ(std::string(error.what()),
              "StyleTTS2 download failed: us_lexicon_cache.json: Unexpected response (status 404) while downloading "
              "us_lexicon_cache.json");
  }
  // The folder is created even when the download fails, but no file is left under the final name
  // that a later call could take for a cached lexicon.
  EXPECT_TRUE(fs::is_directory(kokoroFolder()));
  EXPECT_FALSE(fs::exists(kokoroFolder() / "us_lexicon_cache.json"));

  publishKokoro();
  hub_.clearRequests();
  EXPECT_EQ(D::ensureLexiconCache(root_), kokoroFolder());
  EXPECT_EQ(fileRequests(), std::vector<std::string>{"/" + kokoroRepo + "/resolve/main/us_lexicon_cache.json"});
  EXPECT_EQ(platform::files::readWholeFile(kokoroFolder() / "us_lexicon_cache.json"),
            platform::files::readWholeFile(fs::path(KOKORO_LEXICON_DIR) / "us_lexicon_cache.json"));
  // This path fetches a single file and does not go through the repository download that the
  // observer sees.
  EXPECT_TRUE(downloads().empty());
}

}  // namespace
}  // namespace dezerezizi::testing

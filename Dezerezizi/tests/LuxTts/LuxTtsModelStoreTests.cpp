// The LuxTts model store on the local hub and the generated tree: what is
// found and what is downloaded, the compute units of each model, the
// variant, the vocoder buckets, unloading and the load failures.
#include <gtest/gtest.h>

#include "Dezerezizi/LuxTts/LuxTtsManager.h"
#include "Dezerezizi/LuxTts/LuxTtsModelStore.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/LuxTts/LuxTtsDoubles.h"
#include "Dezerezizi/tests/LuxTts/LuxTtsTestHelpers.h"
#include "platform/foundation/tests/support/ScopedEnv.h"

namespace dezerezizi {
namespace {

using namespace luxtts_test;
using Kind = LuxTtsError::Kind;

class LuxTtsStore : public testing::HubFixture {
 protected:
  fs::path cache() const { return root_ / "luxtts"; }
  void cacheTree() { copyFolder(scriptedTree(), cache()); }
  std::size_t lines(const std::string& prefix) const {
    std::size_t count = 0;
    for (const auto& m : loggedMessages()) count += m.rfind(prefix, 0) == 0;
    return count;
  }
};

TEST_F(LuxTtsStore, AFullCacheLoadsWithoutARequest) {
  cacheTree();
  LuxTtsModelStore store(root_, "gpu", std::nullopt);
  store.loadIfNeeded();
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_TRUE(logged("LuxTTS assets found in cache at " + cache().string()));
  EXPECT_TRUE(logged("Loading LuxTTS CoreML models (gpu/) from " + cache().string() + "\u2026"));
  EXPECT_TRUE(logged("Loaded gpu/TextEncoder.mlmodelc"));
  EXPECT_TRUE(logged("Loaded gpu/FmDecoder.mlmodelc"));
  EXPECT_EQ(lines("LuxTTS models loaded in "), 1u);
  EXPECT_EQ(store.tokenizer()->id("_"), 0);
  EXPECT_EQ(store.repoDirectory(), cache());
  // Vocoders wait for a pass.
  EXPECT_FALSE(store.hasVocoder(282));
}

TEST_F(LuxTtsStore, AMissingConfigAloneDownloads) {
  cacheTree();
  fs::remove(cache() / "config.json");
  publishPack(Repo::luxtts, scriptedTree());
  LuxTtsModelStore store(root_, "gpu", std::nullopt);
  store.loadIfNeeded();
  EXPECT_TRUE(logged("Downloading LuxTTS CoreML assets (gpu/) from HuggingFace\u2026"));
  EXPECT_FALSE(fileRequests().empty());
  EXPECT_TRUE(fs::exists(cache() / "config.json"));
}

TEST_F(LuxTtsStore, AFailedDownloadIsDownloadFailed) {
  LuxTtsModelStore store(root_, "ane", std::nullopt);
  const LuxTtsError error = failure([&] { store.loadIfNeeded(); });
  EXPECT_EQ(error.kind(), Kind::downloadFailed);
  EXPECT_FALSE(store.hasTextEncoder());
}

TEST_F(LuxTtsStore, EachModelRunsOnItsComputeUnits) {
  cacheTree();
  const struct {
    const char* variant;
    std::optional<ComputeUnits> override;
    ComputeUnits encoder;
    ComputeUnits vocoder;
  } cases[] = {
      {"ane", std::nullopt, ComputeUnits::cpuAndNeuralEngine, ComputeUnits::cpuAndGPU},
      {"gpu", std::nullopt, ComputeUnits::cpuAndGPU, ComputeUnits::cpuAndGPU},
      {"ane", ComputeUnits::cpuOnly, ComputeUnits::cpuOnly, ComputeUnits::cpuOnly},
  };
  for (const auto& c : cases) {
    LuxTtsModelStore store(root_, c.variant, c.override);
    store.loadIfNeeded();
    EXPECT_EQ(store.textEncoder().configuration().computeUnits, c.encoder) << c.variant;
    EXPECT_EQ(store.fmDecoder().configuration().computeUnits, c.encoder) << c.variant;
    EXPECT_EQ(store.vocoder(282).configuration().computeUnits, c.vocoder) << c.variant;
    EXPECT_EQ(store.vocoder(555).configuration().computeUnits, c.vocoder) << c.variant;
  }
  EXPECT_TRUE(logged("Loaded ane/TextEncoder.mlmodelc"));
}

TEST_F(LuxTtsStore, TheVariantComesFromTheEnvironmentAndIsNeverAPath) {
  {
    platform::test::ScopedEnv env(std::string(ModelNames::LuxTts::variantVariable).c_str(), " ANE\n");
    EXPECT_EQ(LuxTtsManager(root_).variant(), "ane");
  }
  for (const char* variant : {"../x", "GPU", ""}) {
    LuxTtsManager manager(root_ / "fresh", variant);
    const LuxTtsError error = failure([&] { manager.initialize(); });
    EXPECT_EQ(error.kind(), Kind::downloadFailed);
    EXPECT_EQ(error.text(), std::string("unknown variant '") + variant + "'; expected gpu or ane");
    EXPECT_FALSE(fs::exists(root_ / "fresh"));
  }
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(LuxTtsStore, VocodersLoadOncePerBucket) {
  LuxTtsDoubles doubles;
  LuxTtsDoubles::makeCache(root_);
  LuxTtsModelStore store(root_, "gpu", std::nullopt, doubles.loader());
  EXPECT_EQ(failure([&] { store.vocoder(282); }).kind(), Kind::notInitialized);
  store.loadIfNeeded();
  store.vocoder(300);
  store.vocoder(300);
  EXPECT_TRUE(store.hasVocoder(300));
  EXPECT_FALSE(store.hasVocoder(555));
  store.vocoder(282);
  const auto loads = doubles.loads();
  ASSERT_EQ(loads.size(), 4u);
  EXPECT_EQ(loads[2].first, "vocoder/Vocoder555.mlmodelc");
  EXPECT_EQ(loads[3].first, "vocoder/Vocoder282.mlmodelc");
}

TEST_F(LuxTtsStore, UnloadThenLoadAgainFromTheSameFolder) {
  cacheTree();
  LuxTtsModelStore store(root_, "gpu", std::nullopt);
  store.loadIfNeeded();
  store.vocoder(282);
  store.unload();
  for (const auto& action : std::vector<std::function<void()>>{[&] { store.textEncoder(); }, [&] { store.fmDecoder(); },
                                                               [&] { store.tokenizer(); }}) {
    EXPECT_EQ(failure(action).kind(), Kind::notInitialized);
  }
  EXPECT_FALSE(store.hasVocoder(282));
  EXPECT_EQ(store.repoDirectory(), cache());
  store.loadIfNeeded();
  EXPECT_EQ(lines("Loaded gpu/TextEncoder.mlmodelc"), 2u);
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(LuxTtsStore, LoadFailuresNameTheModel) {
  cacheTree();
  // The decoder's folder without its files.
  fs::remove_all(cache() / "gpu/FmDecoder.mlmodelc");
  fs::create_directories(cache() / "gpu/FmDecoder.mlmodelc");
  LuxTtsModelStore store(root_, "gpu", std::nullopt);
  const LuxTtsError corrupted = failure([&] { store.loadIfNeeded(); });
  EXPECT_EQ(corrupted.kind(), Kind::corruptedModel);
  EXPECT_EQ(corrupted.text(), "gpu/FmDecoder.mlmodelc");
  EXPECT_EQ(corrupted.localizedDescription(),
            "LuxTTS model gpu/FmDecoder.mlmodelc failed to load: " + corrupted.underlying());
  EXPECT_FALSE(corrupted.underlying().empty());
  // The encoder stays; a second load returns at once.
  EXPECT_TRUE(store.hasTextEncoder());
  EXPECT_FALSE(store.hasFmDecoder());
  store.loadIfNeeded();
  EXPECT_EQ(failure([&] { store.fmDecoder(); }).kind(), Kind::notInitialized);

  const LuxTtsError missing = failure([&] { store.loadModel(cache(), "gpu/None.mlmodelc", {}); });
  EXPECT_EQ(missing.kind(), Kind::modelFileNotFound);
  EXPECT_EQ(missing.localizedDescription(), "LuxTTS model file not found: gpu/None.mlmodelc");
}

}  // namespace
}  // namespace dezerezizi

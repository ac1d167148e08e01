// The LuxTts model store on the local hub and the generated tree: what is
// found and what is downloaded, the compute units of each model, the
// variant, the vocoder buckets, unloading and the load failures.
#include <gtest/gtest.h>

#include <cmath>

#include "Dezerezizi/LuxTts/LuxTtsManager.h"
#include "Dezerezizi/LuxTts/LuxTtsModelStore.h"
#include "Dezerezizi/LuxTts/LuxTtsSynthesizer.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/LuxTts/LuxTtsDoubles.h"
#include "Dezerezizi/tests/LuxTts/LuxTtsTestHelpers.h"
#include "platform/foundation/tests/support/ScopedEnv.h"

namespace dezerezizi {
namespace {

using namespace luxtts_test;
using Kind = LuxTtsError::Kind;

// Tests start with an empty cache folder and call cacheTree() themselves when they want the models
// present, so each decides whether the store must download.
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
  // One absent file is enough to make the cache count as incomplete, even with the model folders
  // in place.
  fs::remove(cache() / "config.json");
  publishPack(Repo::luxtts, scriptedTree());
  LuxTtsModelStore store(root_, "gpu", std::nullopt);
  store.loadIfNeeded();
  EXPECT_TRUE(logged("Downloading LuxTTS CoreML assets (gpu/) from HuggingFace\u2026"));
  EXPECT_FALSE(fileRequests().empty());
  EXPECT_TRUE(fs::exists(cache() / "config.json"));
}

TEST_F(LuxTtsStore, AFailedDownloadIsDownloadFailed) {
  // Nothing is cached or published, so the download has to fail before a model is loaded.
  LuxTtsModelStore store(root_, "ane", std::nullopt);
  const LuxTtsError error = failure([&] { store.loadIfNeeded(); });
  EXPECT_EQ(error.kind(), Kind::downloadFailed);
  EXPECT_FALSE(store.hasTextEncoder());
}

TEST_F(LuxTtsStore, EachModelRunsOnItsComputeUnits) {
  cacheTree();
  // An override applies to all three models. Without one the variant decides for encoder and
  // decoder, while the vocoder stays on cpuAndGPU even for "ane".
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
    // The environment value is trimmed and lower-cased before use, so " ANE\n" gives "ane".
    platform::test::ScopedEnv env(std::string(ModelNames::LuxTts::variantVariable).c_str(), " ANE\n");
    EXPECT_EQ(LuxTtsManager(root_).variant(), "ane");
  }
  // A variant passed in is matched as it stands: "GPU" is refused, though the environment's
  // capitals were accepted.
  for (const char* variant : {"../x", "GPU", ""}) {
    LuxTtsManager manager(root_ / "fresh", variant);
    const LuxTtsError error = failure([&] { manager.initialize(); });
    EXPECT_EQ(error.kind(), Kind::downloadFailed);
    EXPECT_EQ(error.text(), std::string("unknown variant '") + variant + "'; expected gpu or ane");
    // The variant becomes a folder name, so it is checked before anything is created or requested.
    EXPECT_FALSE(fs::exists(root_ / "fresh"));
  }
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(LuxTtsStore, VocodersLoadOncePerBucket) {
  LuxTtsDoubles doubles;
  LuxTtsDoubles::makeCache(root_);
  LuxTtsModelStore store(root_, "gpu", std::nullopt, doubles.loader());
  // Asking for a vocoder does not load the store on its own; loadIfNeeded() must come first.
  EXPECT_EQ(failure([&] { store.vocoder(282); }).kind(), Kind::notInitialized);
  store.loadIfNeeded();
  // Vocoders are remembered under the number asked for. 300 loads Vocoder555 once and answers the
  // second call from memory, yet hasVocoder(555) stays false.
  store.vocoder(300);
  store.vocoder(300);
  EXPECT_TRUE(store.hasVocoder(300));
  EXPECT_FALSE(store.hasVocoder(555));
  store.vocoder(282);
  const auto loads = doubles.loads();
  // The encoder and decoder take the first two loads, so entries 2 and 3 are the vocoders; the
  // assertion guards those indexes.
  ASSERT_EQ(loads.size(), 4u);
  EXPECT_EQ(loads[2].first, "vocoder/Vocoder555.mlmodelc");
  EXPECT_EQ(loads[3].first, "vocoder/Vocoder282.mlmodelc");
}

TEST_F(LuxTtsStore, UnloadThenLoadAgainFromTheSameFolder) {
  cacheTree();
  LuxTtsModelStore store(root_, "gpu", std::nullopt);
  store.loadIfNeeded();
  store.vocoder(282);
  // unload() drops the models, the tokenizer and the vocoders but keeps repoDirectory().
  store.unload();
  for (const auto& action : std::vector<std::function<void()>>{[&] { store.textEncoder(); }, [&] { store.fmDecoder(); },
                                                               [&] { store.tokenizer(); }}) {
    EXPECT_EQ(failure(action).kind(), Kind::notInitialized);
  }
  EXPECT_FALSE(store.hasVocoder(282));
  EXPECT_EQ(store.repoDirectory(), cache());
  store.loadIfNeeded();
  // Two load lines in the uncleared log show that the second loadIfNeeded() really loaded the
  // model again.
  EXPECT_EQ(lines("Loaded gpu/TextEncoder.mlmodelc"), 2u);
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(LuxTtsStore, LoadFailuresNameTheModel) {
  cacheTree();
  // The decoder's folder without its files.
  fs::remove_all(cache() / "gpu/FmDecoder.mlmodelc");
  // The empty folder still satisfies the cache check, so no download starts and the failure comes
  // from loading: corruptedModel, not modelFileNotFound or downloadFailed.
  fs::create_directories(cache() / "gpu/FmDecoder.mlmodelc");
  LuxTtsModelStore store(root_, "gpu", std::nullopt);
  const LuxTtsError corrupted = failure([&] { store.loadIfNeeded(); });
  EXPECT_EQ(corrupted.kind(), Kind::corruptedModel);
  EXPECT_EQ(corrupted.text(), "gpu/FmDecoder.mlmodelc");
  // The underlying text is only required to be non-empty and to end the description, so its
  // wording is left open.
  EXPECT_EQ(corrupted.localizedDescription(),
            "LuxTTS model gpu/FmDecoder.mlmodelc failed to load: " + corrupted.underlying());
  EXPECT_FALSE(corrupted.underlying().empty());
  // The encoder stays; a second load returns at once.
  EXPECT_TRUE(store.hasTextEncoder());
  EXPECT_FALSE(store.hasFmDecoder());
  store.loadIfNeeded();
  EXPECT_EQ(failure([&] { store.fmDecoder(); }).kind(), Kind::notInitialized);

  // Calling loadModel directly skips the cache check, which is how a path that does not exist can
  // reach it.
  const LuxTtsError missing = failure([&] { store.loadModel(cache(), "gpu/None.mlmodelc", {}); });
  EXPECT_EQ(missing.kind(), Kind::modelFileNotFound);
  EXPECT_EQ(missing.localizedDescription(), "LuxTTS model file not found: gpu/None.mlmodelc");
}

TEST_F(LuxTtsStore, DamagedOutputsFailTheirStage) {
  const std::string layout = "unexpected output layout: shape ";
  // The rank1 rows have the right number of values in one dimension, such as 256 × 100 = 25600;
  // the int32 rows have the right shape but the wrong element type.
  const struct {
    const char* damaged;
    const char* replaces;
    const char* stage;
    std::string underlying;
  } cases[] = {
      {"TextEncoder-without-token_embeds", "gpu/TextEncoder.mlmodelc", "TextEncoder", "no token_embeds"},
      {"TextEncoder-rank1-token_embeds", "gpu/TextEncoder.mlmodelc", "TextEncoder", layout + "[25600]"},
      {"TextEncoder-int32-token_embeds", "gpu/TextEncoder.mlmodelc", "TextEncoder", layout + "[1, 256, 100]"},
      {"FmDecoder-without-v", "gpu/FmDecoder.mlmodelc", "FmDecoder step 0", "no v output"},
      {"FmDecoder-rank1-v", "gpu/FmDecoder.mlmodelc", "FmDecoder step 0", layout + "[102400]"},
      {"FmDecoder-int32-v", "gpu/FmDecoder.mlmodelc", "FmDecoder step 0", layout + "[1, 1024, 100]"},
      {"Vocoder282-without-audio", "vocoder/Vocoder282.mlmodelc", "Vocoder282", "no audio output"},
      {"Vocoder282-rank1-audio", "vocoder/Vocoder282.mlmodelc", "Vocoder282", layout + "[144384]"},
      {"Vocoder282-int32-audio", "vocoder/Vocoder282.mlmodelc", "Vocoder282", layout + "[1, 144384]"},
  };
  // A tone of one second at 24 kHz, not zeros, because a silent prompt is an error of its own.
  std::vector<float> prompt(24000);
  for (std::size_t i = 0; i < prompt.size(); ++i) prompt[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  const auto& tokenizer = scriptedTokenizer();
  for (const auto& c : cases) {
    // Each row starts from a whole tree, so the damage of the row before cannot cause this row's
    // error.
    fs::remove_all(cache());
    cacheTree();
    // The good folder must go first: a recursive copy without an overwrite option fails on files
    // that already exist.
    fs::remove_all(cache() / c.replaces);
    fs::copy(brokenModel(c.damaged) / fs::path(c.replaces).filename(), cache() / c.replaces, fs::copy_options::recursive);
    auto store = std::make_shared<LuxTtsModelStore>(root_, "gpu", std::nullopt);
    // The damaged model still loads; its output is checked only when a pass runs it.
    store->loadIfNeeded();
    const LuxTtsError error = failure([&] {
      LuxTtsSynthesizer(store).synthesize(tokenizer.encode(kPromptIpa), tokenizer.encode(kTargetIpa), prompt, 1, 1.0f);
    });
    EXPECT_EQ(error.kind(), Kind::inferenceFailed) << c.damaged;
    EXPECT_EQ(error.text(), c.stage) << c.damaged;
    // Only the beginning is compared, so whatever the message adds after the shape is not pinned.
    EXPECT_EQ(error.underlying().substr(0, c.underlying.size()), c.underlying) << c.damaged;
  }
}

}  // namespace
}  // namespace dezerezizi

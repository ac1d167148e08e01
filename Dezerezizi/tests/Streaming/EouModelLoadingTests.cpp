// Loading the end-of-utterance models: a variant folder from the local model
// hub into the models root, a damaged cache fetched again, the folders that
// lack a file or hold a bad vocabulary, and the switch to the fused decoder.
#include <gtest/gtest.h>

#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "Dezerezizi/Streaming/StreamingError.h"
#include "Dezerezizi/StreamingVariants/StreamingModelVariant.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/Streaming/StreamingTestSupport.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/tests/support/ScopedEnv.h"
#include "platform/ml/Errors/ModelError.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;

namespace {

class EouModelLoading : public HubFixture {
 protected:
  fs::path variantFolder(StreamingChunkSize chunk) const { return root_ / std::string(chunk.repo().folderName()); }
  void copyFolder(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy(from, to, fs::copy_options::recursive);
  }
  // Reads a two-word script through a loaded manager.
  static std::string read(StreamingEouAsrManager& manager) {
    feed(manager, toneScript(30, {{1, 1}, {4, 2}, {5, 3}}));
    return manager.getPartialTranscript();
  }
  platform::test::ScopedEnv dataHome_{"XDG_DATA_HOME", temp_.path().c_str()};
  platform::test::ScopedEnv fusedSwitch_{"HARK_EOU_FUSED", nullptr};
};

TEST_F(EouModelLoading, DownloadsTheVariantFolderThenFindsItInTheCache) {
  for (const StreamingChunkSize chunk : allChunkSizes) {
    publishPack(chunk.repo(), eouFolder(chunk));
    StreamingEouAsrManager manager({}, chunk);
    manager.loadModels(root_, std::nullopt, recorder());
    const fs::path folder = variantFolder(chunk);
    for (const char* file : {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"}) {
      EXPECT_TRUE(fs::exists(folder / file)) << folder / file;
    }
    EXPECT_TRUE(logged("Loading CoreML models from " + folder.string() + "..."));
    EXPECT_TRUE(logged("Models loaded successfully."));
    EXPECT_EQ(read(manager), "hello world");

    hub_.clearRequests();
    StreamingEouAsrManager again({}, chunk);
    again.loadModels(root_, std::nullopt, {});
    EXPECT_TRUE(fileRequests().empty()) << chunk.subfolderName();
    EXPECT_EQ(read(again), "hello world");
  }
  EXPECT_FALSE(progress().empty());
}

TEST_F(EouModelLoading, TheDefaultRootIsThePackagesModelsFolder) {
  // The variant folders lie side by side in <models>/parakeet-eou-streaming.
  publishPack(Repo::parakeetEou320, eouFolder(StreamingChunkSize::ms320));
  const auto manager = StreamingModelVariant(StreamingModelVariant::parakeetEou320ms).createManager();
  manager->loadModels();
  const fs::path models = MLModelConfigurationUtils::defaultModelsDirectory();
  EXPECT_TRUE(fs::exists(models / "parakeet-eou-streaming" / "320ms" / "vocab.json"));
  EXPECT_FALSE(fs::exists(models / "parakeet-eou-streaming" / "parakeet-eou-streaming"));
  EXPECT_EQ(models / "parakeet-eou-streaming" / "320ms", MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetEou320));
}

TEST_F(EouModelLoading, AGivenConfigurationReplacesTheManagers) {
  publishPack(Repo::parakeetEou160, eouFolder(StreamingChunkSize::ms160));
  platform::ml::ModelConfiguration configuration;
  configuration.computeUnits = platform::ml::ComputeUnits::cpuOnly;
  configuration.intraOpThreads = 1;
  StreamingEouAsrManager manager({}, StreamingChunkSize::ms160);
  manager.loadModels(root_, configuration, {});
  EXPECT_EQ(manager.configuration(), configuration);
  EXPECT_EQ(manager.rnntDecoder()->decoderModel().configuration(), configuration);
}

TEST_F(EouModelLoading, ADamagedCacheIsFetchedAgainOnce) {
  struct Case {
    const char* broken;
    const char* file;
  };
  for (const Case& c : {Case{"vocab-truncated", "vocab.json"}, Case{"vocab-array", "vocab.json"},
                        Case{"missing-vocab.json", "vocab.json"}, Case{"missing-decoder.mlmodelc", "decoder.mlmodelc"}}) {
    publishPack(Repo::parakeetEou160, eouFolder(StreamingChunkSize::ms160));
    const fs::path folder = variantFolder(StreamingChunkSize::ms160);
    fs::remove_all(folder);
    copyFolder(brokenEouFolder(c.broken), folder);
    StreamingEouAsrManager manager({}, StreamingChunkSize::ms160);
    manager.loadModels(root_, std::nullopt, {});
    EXPECT_EQ(read(manager), "hello world") << c.broken;
    std::ifstream fetched(folder / "vocab.json");
    std::ifstream original(eouFolder(StreamingChunkSize::ms160) / "vocab.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(fetched), {}),
              std::string(std::istreambuf_iterator<char>(original), {}))
        << c.broken;
  }
}

TEST_F(EouModelLoading, AFolderLackingAFileOrWithABadVocabularyFailsToLoad) {
  for (const char* broken : {"missing-streaming_encoder.mlmodelc", "missing-decoder.mlmodelc",
                             "missing-joint_decision.mlmodelc"}) {
    StreamingEouAsrManager manager({}, StreamingChunkSize::ms160);
    EXPECT_THROW(manager.loadModelsFrom(brokenEouFolder(broken)), platform::ml::ModelError) << broken;
    EXPECT_FALSE(manager.rnntDecoder().has_value());
  }
  StreamingEouAsrManager manager({}, StreamingChunkSize::ms160);
  EXPECT_THROW(manager.loadModelsFrom(brokenEouFolder("missing-vocab.json")), platform::PlatformError);
  EXPECT_THROW(manager.loadModelsFrom(brokenEouFolder("vocab-truncated")), platform::json::DecodingError);
  for (const char* broken : {"vocab-array", "vocab-number-value"}) {
    try {
      manager.loadModelsFrom(brokenEouFolder(broken));
      ADD_FAILURE() << broken;
    } catch (const StreamingError& error) {
      EXPECT_EQ(error.kind(), StreamingError::Kind::invalidVocabulary);
      EXPECT_EQ(error.file(), brokenEouFolder(broken) / "vocab.json");
    }
  }
  EXPECT_FALSE(manager.rnntDecoder().has_value());
  EXPECT_EQ(manager.getPartialTranscript(), "");
}

TEST_F(EouModelLoading, OnlyTheValueOneSelectsTheFusedDecoder) {
  const std::string info = "HARK_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)";
  const struct {
    const char* value;
    bool fused;
  } cases[] = {{"1", true}, {"true", false}, {"01", false}, {"", false}, {" 1", false}, {nullptr, false}};
  for (const auto& c : cases) {
    sink_->clear();
    platform::test::ScopedEnv value("HARK_EOU_FUSED", c.value);
    auto manager = loadedManager(StreamingChunkSize::ms160);
    int fusedCalls = 0;
    int otherCalls = 0;
    StreamingEouAsrManager::Hooks hooks;
    hooks.beforePrediction = [&](std::string_view model, const platform::ml::FeatureProvider&) {
      if (model == "decoder_joint_decision_fused") ++fusedCalls;
      if (model == "decoder" || model == "joint_decision") ++otherCalls;
    };
    manager->setHooks(hooks);
    EXPECT_EQ(manager->hasFusedDecoder(), c.fused) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(logged(info), c.fused);
    EXPECT_EQ(read(*manager), "hello world");
    EXPECT_EQ(fusedCalls > 0, c.fused);
    EXPECT_EQ(otherCalls > 0, !c.fused);
  }
}

TEST_F(EouModelLoading, TheFusedSwitchWithoutTheFileWarnsAndUsesTheTwoModels) {
  platform::test::ScopedEnv value("HARK_EOU_FUSED", "1");
  const fs::path folder = temp_.path() / "no-fused";
  copyFolder(eouFolder(StreamingChunkSize::ms160), folder);
  fs::remove_all(folder / "decoder_joint_decision_fused.mlmodelc");
  StreamingEouAsrManager manager({}, StreamingChunkSize::ms160);
  manager.loadModelsFrom(folder);
  EXPECT_FALSE(manager.hasFusedDecoder());
  const std::string warning = "HARK_EOU_FUSED=1 set but decoder_joint_decision_fused.mlmodelc not found in " +
                              folder.string() + "; using reference decoder+joint path";
  EXPECT_EQ(messagesAt(platform::log::LogType::error), (std::vector<std::string>{warning}));
  EXPECT_EQ(read(manager), "hello world");
}

TEST_F(EouModelLoading, AFusedModelThatFailsToLoadFailsTheLoadWhenSelected) {
  {
    platform::test::ScopedEnv value("HARK_EOU_FUSED", "1");
    StreamingEouAsrManager manager({}, StreamingChunkSize::ms160);
    EXPECT_THROW(manager.loadModelsFrom(brokenEouFolder("fused-unloadable")), platform::ml::ModelError);
    EXPECT_FALSE(manager.rnntDecoder().has_value());
  }
  StreamingEouAsrManager manager({}, StreamingChunkSize::ms160);
  manager.loadModelsFrom(brokenEouFolder("fused-unloadable"));
  EXPECT_EQ(read(manager), "hello world");
}

}  // namespace

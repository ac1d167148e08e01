// Loading both engines and their managers against the local hub: the cache
// check, the repository download, the auxiliary fetches and their one
// re-fetch, offline mode, capacities, and the managers' log lines.
#include <gtest/gtest.h>

#include <regex>

#include "Dezerezizi/Chatterbox/ChatterboxError.h"
#include "Dezerezizi/Chatterbox/ChatterboxManager.h"
#include "Dezerezizi/Chatterbox/ChatterboxNanoManager.h"
#include "Dezerezizi/Chatterbox/ChatterboxSynthesizer.h"
#include "Dezerezizi/ModelRegistry/AssetDownloader.h"
#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/tests/Chatterbox/ChatterboxEngineDoubles.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using namespace chatterboxtest;

constexpr int stopToken = ChatterboxConstants::stopSpeechToken;

// The generator's scripted repositories, as the hub serves them; the
// loaders here answer with doubles, so only the files' presence and the
// auxiliary files' contents matter.
struct Trees {
  fs::path multilingual = fs::path(CHATTERBOX_MODELS_DIR) / "scripted/hub/chatterbox-multilingual-coreml";
  fs::path nano = fs::path(CHATTERBOX_MODELS_DIR) / "scripted/hub/chatterbox-nano-coreml";
};

const Trees& trees() {
  static const Trees instance;
  return instance;
}

class ChatterboxLoading : public testing::HubFixture {
 protected:
  // The cache folder drops the "-coreml" ending of the repository name:
  // chatterbox-multilingual-coreml is kept under root_ as chatterbox-multilingual.
  fs::path multilingualCache() const { return root_ / "chatterbox-multilingual"; }
  fs::path nanoCache() const { return root_ / "chatterbox-nano"; }
  // Copies the whole tree and then removes the entries in skip, which may be files or folders.
  // remove_all does not fail on a path that does not exist, so a mistyped entry leaves a complete
  // cache and the test then checks the wrong case.
  void cacheMultilingual(const std::vector<std::string>& skip = {}) {
    copyFolder(trees().multilingual, multilingualCache());
    for (const auto& path : skip) fs::remove_all(multilingualCache() / path);
  }
  // Reads the error level, where load reports that the auxiliary files could not be read.
  std::vector<std::string> warnings() const { return messagesAt(platform::log::LogType::error); }
  // Keeps the file requests for one repository that go to its tables or tokenizer folder. Repeated
  // requests for one path stay in the list, so its size shows how often the files were fetched:
  // three for one round of the multilingual set, six for two.
  std::vector<std::string> auxRequests(const std::string& repo) const {
    std::vector<std::string> out;
    for (const auto& path : fileRequests()) {
      for (const auto& aux : {"/tables/", "/tokenizer/"}) {
        if (path.find(repo) != std::string::npos && path.find(aux) != std::string::npos) out.push_back(path);
      }
    }
    return out;
  }

  // The 4 is the number of conditioning rows and has to agree with the voice in the copied tree,
  // whose condEmb has 4 rows.
  EngineDoubles multilingual{multilingualSizes(), 4};
  EngineDoubles nano{nanoSizes(ChatterboxNanoOutputCapacity::standard), 4};
};

TEST_F(ChatterboxLoading, ACompleteCacheMakesNoRequest) {
  cacheMultilingual();
  const auto models = ChatterboxModels::load(root_, {}, {}, multilingual.loader());
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_TRUE(logged("Chatterbox assets found in cache at " + multilingualCache().string()));
  EXPECT_EQ(models.repoDir, multilingualCache());
  EXPECT_EQ(models.voice->condEmb.rows, 4);
  // Comparing the whole vector fixes the order (prefill, decode, flow, vocoder) and shows that no
  // model is loaded twice.
  EXPECT_EQ(multilingual.recording->loadedNames,
            (std::vector<std::string>{"T3-Prefill-T256-M1024-fp16.mlmodelc", "T3-Decode-M1024-fp16-stateful.mlmodelc",
                                      "Flow-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"}));
  for (const auto* model : {&models.prefill, &models.decode, &models.flow, &models.vocoder}) {
    EXPECT_EQ(model->configuration().computeUnits, ComputeUnits::cpuAndGPU);
  }
}

TEST_F(ChatterboxLoading, OneMissingAuxiliaryFileStillRunsTheRepositoryDownloadThenOneGet) {
  cacheMultilingual({"tables/voice-default.safetensors"});
  publishPack(Repo::chatterbox, trees().multilingual);
  ChatterboxModels::load(root_, {}, {}, multilingual.loader());
  // All four models are in the cache, yet a listing is asked for: one missing auxiliary file makes
  // the whole cache count as incomplete.
  EXPECT_FALSE(listingRequests().empty());
  EXPECT_TRUE(logged("Downloading Chatterbox Multilingual CoreML assets from HuggingFace\u2026"));
  // A single path here means two things: the auxiliary files still in the cache are left alone,
  // and the repository download does not fetch this file as well.
  EXPECT_EQ(auxRequests("chatterbox-multilingual-coreml"),
            (std::vector<std::string>{
                "/Zoviva/chatterbox-multilingual-coreml/resolve/main/tables/voice-default.safetensors"}));
  EXPECT_TRUE(logged("Fetching chatterbox tables/voice-default.safetensors from " + hub_.baseURL() +
                     "/Zoviva/chatterbox-multilingual-coreml/resolve/main/tables/voice-default.safetensors"));
}

TEST_F(ChatterboxLoading, ADamagedAuxiliaryFileIsFetchedAgainOnce) {
  cacheMultilingual();
  // A safetensors file starts with an eight-byte header length, so three bytes cannot be parsed.
  // The explicit length 3 is needed because the literal contains zero bytes; without it the string
  // would end after the first byte.
  testing::writeFile(multilingualCache() / "tables/tables.safetensors", std::string("\x10\0\0", 3));
  publishPack(Repo::chatterbox, trees().multilingual);
  const auto models = ChatterboxModels::load(root_, {}, {}, multilingual.loader());
  EXPECT_EQ(models.tables->textEmb.rows, 2454);
  // The whole auxiliary set is fetched, not just the damaged file, and one round of it makes three
  // requests.
  EXPECT_EQ(auxRequests("chatterbox-multilingual-coreml").size(), 3u);
  ASSERT_EQ(warnings().size(), 1u);
  // rfind with start position 0 tests for a prefix, so the parser's own wording after the colon
  // stays free to change.
  EXPECT_EQ(warnings()[0].rfind("Aux assets failed to load (Chatterbox asset is malformed: ", 0), 0u) << warnings()[0];
}

TEST_F(ChatterboxLoading, ASecondFailureThrowsTheSecondError) {
  cacheMultilingual();
  testing::writeFile(multilingualCache() / "tables/tables.safetensors", std::string("\x10\0\0", 3));
  publishPack(Repo::chatterbox, trees().multilingual);
  // Follows publishPack so that it replaces the good tokenizer there. The cached tokenizer is
  // intact, so the vocabulary error can come from the fetched copy alone, and it is easily told
  // apart from the first error about the tables.
  hub_.addFile("Zoviva/chatterbox-multilingual-coreml", "main",
               std::string(ModelNames::Chatterbox::graphemeTokenizerFile), "{\"model\": {}}");
  try {
    ChatterboxModels::load(root_, {}, {}, multilingual.loader());
    FAIL() << "loaded";
  } catch (const ChatterboxError& error) {
    EXPECT_EQ(error.message(), "tokenizer json missing model.vocab");
  }
  EXPECT_EQ(auxRequests("chatterbox-multilingual-coreml").size(), 3u);
}

TEST_F(ChatterboxLoading, OfflineModeNeitherDeletesNorFetches) {
  cacheMultilingual();
  testing::writeFile(multilingualCache() / "tables/tables.safetensors", std::string("\x10\0\0", 3));
  ModelHub::setOfflineMode(true);
  EXPECT_THROW(ChatterboxModels::load(root_, {}, {}, multilingual.loader()), ChatterboxError);
  EXPECT_TRUE(hub_.requests().empty());
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0].rfind("Offline mode: aux assets failed to load and re-fetch blocked. ", 0), 0u);
  // An online re-fetch replaces these files. Offline nothing could bring them back, so both the
  // intact voice and the damaged tables must stay on disk.
  EXPECT_TRUE(fs::exists(multilingualCache() / "tables/voice-default.safetensors"));
  EXPECT_EQ(testing::readFile(multilingualCache() / "tables/tables.safetensors").size(), 3u);
}

TEST_F(ChatterboxLoading, ACancellationIsNeverFetchedAgain) {
  cacheMultilingual();
  testing::writeFile(multilingualCache() / "tables/tables.safetensors", std::string("\x10\0\0", 3));
  // The hub could serve a re-fetch, so an empty request list shows that none was tried.
  publishPack(Repo::chatterbox, trees().multilingual);
  std::stop_source stop;
  const ChatterboxModelLoader inner = multilingual.loader();
  const ChatterboxModelLoader cancelling = [&](const fs::path& folder, const ModelConfiguration& configuration) {
    // This is the last of the four models. The inner loader still returns its model normally, so
    // the cancellation has to be noticed by load itself after the call.
    if (folder.filename() == "HiFT-T1000-fp16.mlmodelc") stop.request_stop();
    return inner(folder, configuration);
  };
  EXPECT_THROW(ChatterboxModels::load(root_, {}, stop.get_token(), cancelling), platform::Cancelled);
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_TRUE(warnings().empty());
  EXPECT_EQ(testing::readFile(multilingualCache() / "tables/tables.safetensors").size(), 3u);
}

TEST_F(ChatterboxLoading, AMissingAuxiliaryFileOnTheHubIsAnInvalidResponse) {
  cacheMultilingual({"tables/tables.safetensors"});
  // The last argument leaves the file out of the published pack, so it is missing both in the
  // cache and on the hub, and the request for it ends in a 404.
  publishPack(Repo::chatterbox, trees().multilingual, "main", {"tables/tables.safetensors"});
  try {
    ChatterboxModels::load(root_, {}, {}, multilingual.loader());
    FAIL() << "loaded";
  } catch (const AssetDownloader::Error& error) {
    EXPECT_EQ(error.description(), "chatterbox tables/tables.safetensors");
    EXPECT_EQ(error.statusCode(), 404);
  }
}

TEST_F(ChatterboxLoading, ExtendedOnAStandardCacheDownloadsTheExtendedModels) {
  copyFolder(trees().nano, nanoCache());
  // The two capacities share the prefill and decode models, so removing the flow and vocoder
  // models of the extended size still leaves a complete standard cache.
  fs::remove_all(nanoCache() / "FlowMean-N1000-fp16.mlmodelc");
  fs::remove_all(nanoCache() / "HiFT-T2000-fp16.mlmodelc");
  publishPack(Repo::chatterboxNano, trees().nano);
  const auto models = ChatterboxNanoModels::load(root_, ChatterboxNanoOutputCapacity::extended, {}, {}, nano.loader());
  EXPECT_EQ(models.capacity, ChatterboxNanoOutputCapacity::extended);
  EXPECT_TRUE(logged("Downloading Chatterbox Nano CoreML assets from HuggingFace\u2026"));
  EXPECT_TRUE(fs::exists(nanoCache() / "FlowMean-N1000-fp16.mlmodelc/coremldata.bin"));
  EXPECT_EQ(
      nano.recording->loadedNames,
      (std::vector<std::string>{"T3Nano-Prefill-T512-M1536-fp16.mlmodelc", "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                                "FlowMean-N1000-fp16.mlmodelc", "HiFT-T2000-fp16.mlmodelc"}));
  EXPECT_TRUE(auxRequests("chatterbox-nano-coreml").empty());
  // The standard capacity finds everything in the same folder.
  hub_.clearRequests();
  ChatterboxNanoModels::load(root_, ChatterboxNanoOutputCapacity::standard, {}, {}, nano.loader());
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_TRUE(logged("Chatterbox Nano assets found in cache at " + nanoCache().string()));
}

TEST_F(ChatterboxLoading, NanoFetchesItsFiveAuxiliaryFilesAgainOnce) {
  copyFolder(trees().nano, nanoCache());
  // Valid JSON but an array, not an object, so the file is present and parses, and fails when the
  // tokenizer looks for its vocabulary.
  testing::writeFile(nanoCache() / "tokenizer/vocab.json", "[]");
  publishPack(Repo::chatterboxNano, trees().nano);
  ChatterboxNanoModels::load(root_, ChatterboxNanoOutputCapacity::standard, {}, {}, nano.loader());
  EXPECT_EQ(auxRequests("chatterbox-nano-coreml").size(), 5u);
  EXPECT_TRUE(logged("Fetching chatterbox-nano tokenizer/vocab.json from " + hub_.baseURL() +
                     "/Zoviva/chatterbox-nano-coreml/resolve/main/tokenizer/vocab.json"));
}

TEST(ChatterboxNanoOutputCapacity, SizesAndRawValues) {
  using Capacity = ChatterboxNanoOutputCapacity;
  struct Case {
    Capacity capacity;
    std::int64_t prompt;
    std::int64_t most;
  };
  // The budget is the flow length minus the prompt and the three closing silence tokens: 500 - 150
  // - 3 = 347 and 1000 - 150 - 3 = 847. A prompt of 600 would give -103, which is held at 0, and
  // 997 leaves exactly 0.
  for (const Case c :
       {Case{Capacity::standard, 150, 347}, Case{Capacity::extended, 150, 847}, Case{Capacity::standard, 600, 0},
        Case{Capacity::extended, 997, 0}, Case{Capacity::extended, 0, 997}}) {
    EXPECT_EQ(maxSpeechTokens(c.capacity, c.prompt), c.most) << rawValue(c.capacity) << " " << c.prompt;
  }
  EXPECT_EQ(chatterboxNanoOutputCapacity("extended"), Capacity::extended);
  EXPECT_EQ(chatterboxNanoOutputCapacity("standard"), Capacity::standard);
  // The match is case-sensitive, and an unknown name gives nullopt rather than a default capacity.
  EXPECT_EQ(chatterboxNanoOutputCapacity("Extended"), std::nullopt);
  EXPECT_EQ(flowModel(Capacity::extended), "FlowMean-N1000-fp16.mlmodelc");
  EXPECT_EQ(vocoderModel(Capacity::standard), "HiFT-T1000-fp16.mlmodelc");
  EXPECT_EQ(vocoderFrames(Capacity::extended), 2000);
}

TEST(ChatterboxTimingLine, FiguresAndEdgeCases) {
  ChatterboxSynthesizer::Output output;
  // 76800 samples at 24000 per second are 3.2 s. Stage times are cut to whole milliseconds, not
  // rounded: 41.9 becomes 41 and 30.9 becomes 30. The decode time is averaged over the steps, 1000
  // ms / 80 = 12.50.
  output.samples.resize(76800);
  output.speechTokenCount = 80;
  output.prefillSeconds = 0.0419;
  output.decodeSeconds = 1.0;
  output.decodeSteps = 80;
  output.flowSeconds = 0.0951;
  output.vocoderSeconds = 0.0309;
  EXPECT_EQ(chatterboxTimingLine(output),
            "Synthesized 3.2s (80 tokens): prefill 41ms, decode 12.50ms/token, flow 95ms, vocoder 30ms");
  output.samples.clear();
  // Zero steps count as one in the division, so both cases print the full 250 ms.
  for (const int steps : {0, 1}) {
    output.decodeSteps = steps;
    output.decodeSeconds = 0.25;
    EXPECT_EQ(chatterboxTimingLine(output),
              "Synthesized 0.0s (80 tokens): prefill 41ms, decode 250.00ms/token, flow 95ms, vocoder 30ms");
  }
}

using ChatterboxManagers = ChatterboxLoading;

TEST_F(ChatterboxManagers, TheMultilingualManagerLoadsOnceAndLogsEachSynthesis) {
  cacheMultilingual();
  ChatterboxManager manager(root_, multilingual.loader());
  multilingual.script->tokens = {100, 200, stopToken};
  const auto audio = manager.synthesize("a", "EN", 3);
  EXPECT_EQ(audio.sampleRate, 24000);
  // Two speech tokens give four mel frames of 480 samples. These 1920 samples last 0.08 s, which
  // the timing line below rounds to 0.1s.
  EXPECT_EQ(audio.samples.size(), 4u * 480);
  EXPECT_EQ(multilingual.recording->loadedNames.size(), 4u);
  EXPECT_TRUE(logged("Chatterbox Multilingual models ready"));
  const std::regex timing(
      R"(Synthesized 0\.1s \(2 tokens\): prefill \d+ms, decode \d+\.\d\dms/token, flow \d+ms, vocoder \d+ms)");
  const auto messages = messagesAt(platform::log::LogType::info);
  EXPECT_TRUE(
      std::any_of(messages.begin(), messages.end(), [&](const std::string& m) { return std::regex_match(m, timing); }));
  const std::size_t logs = loggedMessages().size();
  manager.initialize();
  EXPECT_EQ(loggedMessages().size(), logs);
  EXPECT_EQ(multilingual.recording->loadedNames.size(), 4u);
  // A failed synthesis keeps the models and logs nothing.
  EXPECT_THROW(manager.synthesize("a", "zh", 3), ChatterboxError);
  EXPECT_EQ(loggedMessages().size(), logs);
  EXPECT_TRUE(manager.models().has_value());
}

TEST_F(ChatterboxManagers, AFailedLoadSurfacesAndTheNextCallLoadsAgain) {
  ModelHub::setOfflineMode(true);
  // Constructing the manager offline with an empty cache does not throw; loading starts with the
  // first synthesize.
  ChatterboxNanoManager manager(ChatterboxNanoOutputCapacity::standard, root_, nano.loader());
  EXPECT_THROW(manager.synthesize("Hi.", 0, 1), DownloadError);
  EXPECT_FALSE(manager.models().has_value());
  ModelHub::setOfflineMode(false);
  publishPack(Repo::chatterboxNano, trees().nano);
  nano.script->tokens = {100, stopToken};
  const auto audio = manager.synthesize("Hi.", 0, 1);
  EXPECT_EQ(audio.sampleRate, 24000);
  // One scripted token and three closing silence tokens, at 960 samples each.
  EXPECT_EQ(audio.samples.size(), 4u * 960);
  EXPECT_TRUE(logged("Chatterbox Nano models ready (standard capacity)"));
  EXPECT_EQ(manager.outputCapacity(), ChatterboxNanoOutputCapacity::standard);
}

}  // namespace
}  // namespace dezerezizi

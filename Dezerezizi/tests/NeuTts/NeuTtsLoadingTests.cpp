// Loading the NeuTts engine and its manager against the local hub serving
// the generated scripted repository: the cache check over the seven paths,
// the repository download, the speaker reference fetches and their
// failures, the compute units, no retry after a failed load, and the
// manager's log lines.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "Dezerezizi/ModelRegistry/AssetDownloader.h"
#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/NeuTts/NeuTtsManager.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/NeuTts/NeuTtsEngineDoubles.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;

// The path is built on first use and the returned reference stays valid until the program ends.
// The tests copy this tree into the cache and publish it on the hub, so a fetched file can be
// compared byte for byte with its source.
const fs::path& neuTtsTree() {
  static const fs::path tree = fs::path(NEUTTS_MODELS_DIR) / "scripted/hub/neutts-2e-coreml";
  return tree;
}

const std::string neuTtsRepoId = "Zoviva/neutts-2e-coreml";

class NeuTtsLoading : public testing::HubFixture {
 protected:
  // Has to match the folder that load derives from the root it is given; the first test pins this
  // by comparing it with models.repoDir.
  fs::path cache() const { return root_ / "neutts-2e"; }
  // Copies the whole tree first and then deletes the skipped entries. Since remove_all takes files
  // and folders alike, "samples/coral.json" drops one speaker and "samples" drops the four of
  // them.
  void cacheAll(const std::vector<std::string>& skip = {}) {
    copyFolder(neuTtsTree(), cache());
    for (const auto& path : skip) fs::remove_all(cache() / path);
  }
  // Keeps the file requests in the order the hub received them, so comparing the result with a
  // list checks both which speaker files were asked for and in what order.
  std::vector<std::string> sampleRequests() const {
    std::vector<std::string> out;
    for (const auto& path : fileRequests()) {
      if (path.find("/samples/") != std::string::npos) out.push_back(path);
    }
    return out;
  }
  // For "coral" and the default repository this gives
  // /Zoviva/neutts-2e-coreml/resolve/main/samples/coral.json. A repository id with a further
  // segment, such as one ending in /staging, goes into the path unchanged.
  static std::string sampleURLPath(const std::string& label, const std::string& repo = neuTtsRepoId) {
    return "/" + repo + "/resolve/main/samples/" + label + ".json";
  }

  neuttstest::EngineDoubles doubles;
};

TEST_F(NeuTtsLoading, AllSevenFilesPresentMakeNoRequestAndLoadWithTheirComputeUnits) {
  cacheAll();
  const auto models = NeuTtsModels::load(root_, {}, {}, doubles.loader());
  // This test publishes nothing, so the load must be satisfied from the cache alone.
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_TRUE(logged("NeuTTS-2E assets found in cache at " + cache().string()));
  EXPECT_EQ(models.repoDir, cache());
  // Vector equality also fixes the load order (prefill, decode, codec) and rules out a bundle
  // being loaded twice.
  EXPECT_EQ(doubles.recording->loadedNames,
            (std::vector<std::string>{"LM-Prefill-T768-M2048-fp16.mlmodelc", "LM-Decode-M2048-fp16-stateful.mlmodelc",
                                      "NeuCodec-Decoder-fp16.mlmodelc"}));
  EXPECT_EQ(models.prefill.configuration().computeUnits, ComputeUnits::all);
  EXPECT_EQ(models.decode.configuration().computeUnits, ComputeUnits::cpuAndGPU);
  EXPECT_EQ(models.codec.configuration().computeUnits, ComputeUnits::cpuAndNeuralEngine);
  // Codes are turned into ids and back by their distance from the id of <|speech_0|>, so the last
  // speech token has to lie exactly 65535 ids above the first.
  EXPECT_EQ(NeuTtsPrompt::tokenId("<|speech_65535|>", *models.tokenizer) -
                NeuTtsPrompt::tokenId("<|speech_0|>", *models.tokenizer),
            65535);
  // The real model layer takes the generated bundles the same way.
  const auto real = NeuTtsModels::load(root_);
  EXPECT_EQ(real.decode.configuration().computeUnits, ComputeUnits::cpuAndGPU);
  // Keys and values for 28 layers, kv_k_0 to kv_k_27 and kv_v_0 to kv_v_27, make 2 x 28 = 56
  // states.
  EXPECT_EQ(real.decode.modelDescription().stateDescriptionsByName.size(), 56u);
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(NeuTtsLoading, ModelsPresentAndOneSpeakerFileMissingStillDownloadsThenGetsThatFile) {
  // One absent file out of the seven is enough to fail the cache check, even though no model
  // bundle is missing.
  cacheAll({"samples/coral.json"});
  publishPack(Repo::neuTts, neuTtsTree());
  NeuTtsModels::load(root_, recorder(), {}, doubles.loader());
  EXPECT_TRUE(logged("Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026"));
  // A listing request shows that the repository download ran, although the models were already on
  // disk.
  EXPECT_FALSE(listingRequests().empty());
  EXPECT_FALSE(progress().empty());
  // Exactly one speaker request: the other three files are in the cache and must not be fetched
  // again.
  EXPECT_EQ(sampleRequests(), (std::vector<std::string>{sampleURLPath("coral")}));
  EXPECT_TRUE(logged("Fetching neutts samples/coral.json from " + hub_.baseURL() + sampleURLPath("coral")));
  EXPECT_EQ(testing::readFile(cache() / "samples/coral.json"), testing::readFile(neuTtsTree() / "samples/coral.json"));
}

TEST_F(NeuTtsLoading, ASpeakerFileAnswered404FailsAndTheFilesFetchedBeforeStay) {
  // Dropping the whole folder leaves four speaker files to fetch, so the failure on the second one
  // has something before it and something after it.
  cacheAll({"samples"});
  publishPack(Repo::neuTts, neuTtsTree());
  // The fault is used up by one answer; the second load below asks for the same path and gets the
  // file.
  hub_.queueFault(sampleURLPath("basil"), {.status = 404, .body = "Entry not found"});
  try {
    NeuTtsModels::load(root_, {}, {}, doubles.loader());
    FAIL() << "loaded";
  } catch (const AssetDownloader::Error& error) {
    // The description is a short label with the path inside the repository, not the URL, and
    // what() puts the status in front of it.
    EXPECT_EQ(error.description(), "neutts samples/basil.json");
    EXPECT_EQ(error.statusCode(), 404);
    EXPECT_STREQ(error.what(), "Unexpected response (status 404) while downloading neutts samples/basil.json");
  }
  // Speakers are fetched in alphabetical order and the first failure ends the loop, so coral and
  // dune are not asked for.
  EXPECT_EQ(sampleRequests(), (std::vector<std::string>{sampleURLPath("amber"), sampleURLPath("basil")}));
  EXPECT_TRUE(fs::exists(cache() / "samples/amber.json"));
  // The 404 body must not be stored under the speaker's name: the next load would find the file
  // present and skip the fetch.
  EXPECT_FALSE(fs::exists(cache() / "samples/basil.json"));
  // Speaker files are fetched before any model is loaded, so a failed fetch costs no model
  // loading.
  EXPECT_TRUE(doubles.recording->loadedNames.empty());
  // The next load fetches the rest.
  hub_.clearRequests();
  NeuTtsModels::load(root_, {}, {}, doubles.loader());
  // amber was kept from the failed load, so fetching resumes at basil.
  EXPECT_EQ(sampleRequests(),
            (std::vector<std::string>{sampleURLPath("basil"), sampleURLPath("coral"), sampleURLPath("dune")}));
}

TEST_F(NeuTtsLoading, SpeakerFilesComeFromTheOverriddenRepositoryOnce) {
  const std::string staging = neuTtsRepoId + "/staging";
  // The override maps the usual repository id to its replacement and must be set before the load
  // builds its URLs.
  ModelRegistry::setRepoOverrides({{neuTtsRepoId, staging}});
  cacheAll({"samples/dune.json"});
  // Published under the staging id alone, so a request that ignored the override would find
  // nothing from this test.
  publishFolder(staging, "main", neuTtsTree());
  NeuTtsModels::load(root_, {}, {}, doubles.loader());
  EXPECT_EQ(sampleRequests(), (std::vector<std::string>{sampleURLPath("dune", staging)}));
}

TEST_F(NeuTtsLoading, OfflineAnIncompleteCacheIsRefusedBeforeAnyRequest) {
  cacheAll({"samples/amber.json"});
  // Set after the cache is prepared. With one speaker file missing the load would need the
  // network, and that need itself is what gets refused.
  ModelHub::setOfflineMode(true);
  try {
    NeuTtsModels::load(root_, {}, {}, doubles.loader());
    FAIL() << "loaded";
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.kind(), DownloadError::Kind::networkDisabled);
  }
  // The refusal has to come before the hub is contacted, not as the result of a failed request.
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_TRUE(doubles.recording->loadedNames.empty());
}

TEST_F(NeuTtsLoading, ThereIsNoRetryADamagedTokenizerFailsEveryLoad) {
  cacheAll();
  // A sound copy is on offer here, so a load that discarded the cache and downloaded again would
  // succeed and be reported as "loaded".
  publishPack(Repo::neuTts, neuTtsTree());
  // The vocab key is present though empty, and merges is absent, which is why the expected error
  // names model.merges.
  testing::writeFile(cache() / "tokenizer.json", R"({"model": {"vocab": {}}})");
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      NeuTtsModels::load(root_, {}, {}, doubles.loader());
      // ADD_FAILURE lets the loop go on to the second attempt, where FAIL would return from the
      // test.
      ADD_FAILURE() << "loaded";
    } catch (const NeuTtsBpeTokenizer::TokenizerError& error) {
      EXPECT_EQ(error.localizedDescription(), "Malformed tokenizer.json: missing model.merges");
    }
  }
  EXPECT_TRUE(hub_.requests().empty());
  // The failed loads must neither delete nor rewrite the damaged file.
  EXPECT_EQ(testing::readFile(cache() / "tokenizer.json"), R"({"model": {"vocab": {}}})");
  // A model that fails to load fails the load the same way.
  const NeuTtsModelLoader failing = [&](const fs::path& folder, const ModelConfiguration& configuration) {
    // Refuses the codec folder, the last of the three to be loaded; the other folders go on to the
    // doubles.
    if (folder.filename() == "NeuCodec-Decoder-fp16.mlmodelc") throw std::runtime_error("codec refused");
    return doubles.loader()(folder, configuration);
  };
  EXPECT_THROW(NeuTtsModels::load(root_, {}, {}, failing), std::runtime_error);
}

// The managers run on the doubles, whose logits use the test tokenizer's
// ids: it stands in for the repository's, on the hub and in the cache.
class NeuTtsManagers : public NeuTtsLoading {
 protected:
  // Call this after cacheAll: the cached tokenizer is rewritten only if the cache folder already
  // exists, and a cache filled later would bring in the repository's own tokenizer.
  void useTestTokenizer() {
    const std::string json = testing::tokenizerJson(neuttstest::neuTtsTestTokenizer()).dump();
    hub_.addFile(neuTtsRepoId, "main", "tokenizer.json", json);
    if (fs::exists(cache())) testing::writeFile(cache() / "tokenizer.json", json);
  }
};

TEST_F(NeuTtsManagers, AFreshManagerInitializesOnSynthesisAndLogsEachSynthesis) {
  cacheAll();
  useTestTokenizer();
  NeuTtsManager manager(root_, doubles.loader());
  // Constructing the manager loads nothing; synthesize below triggers the load by itself.
  EXPECT_FALSE(manager.models().has_value());
  // 100 codes make 48,000 samples.
  doubles.script->logits = [](int draw) {
    std::vector<float> logits(neuttstest::vocabulary, 0.0f);
    // Draws 0 to 99 favour codes 1 to 100 and draw 100 favours the stop token. That is past the
    // fifty draws in which stopping is barred, and a lead of 30 makes any other pick practically
    // impossible even with topK 50.
    logits[draw < 100 ? neuttstest::speech(draw + 1) : neuttstest::stop] = 30.0f;
    return logits;
  };
  const auto audio = manager.synthesize("Hello there.", "dune", "happy", 50, 1);
  EXPECT_EQ(audio.sampleRate, 24000);
  EXPECT_EQ(audio.samples.size(), 48000u);
  EXPECT_TRUE(manager.models().has_value());
  const auto messages = messagesAt(platform::log::LogType::info);
  const auto ready = std::find(messages.begin(), messages.end(), "NeuTTS-2E models ready");
  // An ASSERT, because the iterator is used for arithmetic further down and must point at a real
  // message.
  ASSERT_NE(ready, messages.end());
  // 100 codes x 480 samples / 24000 Hz = 2.00 s, so those two figures are fixed. The timings
  // differ from run to run and only their form is checked.
  const std::regex timing(R"(Synthesized 2\.00s \(100 codes\): prefill \d+ms, decode \d+\.\dms/token, codec \d+ms)");
  ASSERT_TRUE(std::regex_match(messages.back(), timing)) << messages.back();
  // The timing line is the last message, so this requires the ready line to come before it.
  EXPECT_LT(ready - messages.begin(), static_cast<std::ptrdiff_t>(messages.size() - 1));
  // A second initialize returns at once and logs nothing.
  const std::size_t logs = loggedMessages().size();
  manager.initialize();
  EXPECT_EQ(loggedMessages().size(), logs);
  // Still three loaded names after a synthesis and another initialize, so the models were loaded a
  // single time.
  EXPECT_EQ(doubles.recording->loadedNames.size(), 3u);
  // A failed synthesis keeps the models and logs nothing.
  EXPECT_THROW(manager.synthesize("Hello.", "dune", "calm", 50, 1), NeuTtsPrompt::PromptError);
  EXPECT_EQ(loggedMessages().size(), logs);
}

TEST_F(NeuTtsManagers, AFailedLoadLeavesTheManagerUnloadedAndTheNextCallLoadsAgain) {
  ModelHub::setOfflineMode(true);
  NeuTtsManager manager(root_, doubles.loader());
  // The root is empty and the network is off, so the load inside synthesize fails and its error
  // reaches the caller.
  EXPECT_THROW(manager.synthesize("Hi.", "amber", "neutral", 1, 1), DownloadError);
  EXPECT_FALSE(manager.models().has_value());
  EXPECT_FALSE(logged("NeuTTS-2E models ready"));
  ModelHub::setOfflineMode(false);
  publishPack(Repo::neuTts, neuTtsTree());
  // Runs after publishPack so that the test tokenizer takes the place of the published one before
  // the download starts.
  useTestTokenizer();
  // The same manager object is used again: a failed load is not remembered, and the next call
  // starts over.
  manager.initialize(recorder());
  EXPECT_TRUE(manager.models().has_value());
  EXPECT_FALSE(progress().empty());
  EXPECT_EQ(manager.synthesize("Hi.", "amber", "neutral", 1, 1).samples.size(),
            static_cast<std::size_t>(neuttstest::defaultCodes) * 480);
}

TEST_F(NeuTtsManagers, OverlappingFirstLoadsBothRunWithoutHoldingTheLock) {
  cacheAll();
  // The lambda is called on the spot to build the loader. The counter is held by a shared_ptr
  // captured by value, so it outlives the lambda and copies of the loader count together.
  NeuTtsManager manager(root_, [&] {
    // The first load waits in its first model until the second has started.
    auto arrived = std::make_shared<std::atomic<int>>(0);
    const NeuTtsModelLoader inner = doubles.loader();
    return NeuTtsModelLoader([=](const fs::path& folder, const ModelConfiguration& configuration) {
      // Prefill is the first bundle of a load, so each load is counted once, at its start.
      if (folder.filename() == "LM-Prefill-T768-M2048-fp16.mlmodelc") {
        ++*arrived;
        // If the manager held its lock while loading, the second load could not arrive; the
        // ten-second limit then ends the wait instead of hanging the test.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (*arrived < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      }
      return inner(folder, configuration);
    });
  }());
  auto first = std::async(std::launch::async, [&] { manager.initialize(); });
  auto second = std::async(std::launch::async, [&] { manager.initialize(); });
  // get() rethrows whatever initialize threw on its thread, so a failed load fails the test.
  first.get();
  second.get();
  EXPECT_TRUE(manager.models().has_value());
  const auto messages = loggedMessages();
  // Two ready lines mean that both loads ran to the end. Had the second waited for the first, it
  // would have found the models in place and logged nothing.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "NeuTTS-2E models ready"), 2);
}

TEST(NeuTtsTimingLine, FiguresAndEdgeCases) {
  NeuTtsSynthesizer::Output output;
  output.samples.resize(48000);
  output.codeCount = 100;
  output.prefillSeconds = 0.0419;
  output.decodeSeconds = 1.25;
  output.decodeSteps = 100;
  output.codecSeconds = 0.0309;
  // Whole milliseconds are cut, not rounded: 41.9 becomes 41 and 30.9 becomes 30. Decoding takes
  // 1.25 s / 100 steps = 12.5 ms per token.
  EXPECT_EQ(neuTtsTimingLine(output), "Synthesized 2.00s (100 codes): prefill 41ms, decode 12.5ms/token, codec 30ms");
  // 1234 / 24000 = 0.0514 s, shown as 0.05s. The two times sit just below a whole figure, so
  // rounding up would show 1ms and 2000ms.
  output.samples.resize(1234);
  output.prefillSeconds = 0.0009999;
  output.codecSeconds = 1.9999;
  // Fewer than two steps divide by one.
  for (const int steps : {0, 1}) {
    output.decodeSteps = steps;
    output.decodeSeconds = 0.25;
    EXPECT_EQ(neuTtsTimingLine(output),
              "Synthesized 0.05s (100 codes): prefill 0ms, decode 250.0ms/token, codec 1999ms");
  }
  // From two steps on the real count divides: 1 ms / 3 = 0.33 ms, shown as 0.3.
  output.decodeSteps = 3;
  output.decodeSeconds = 0.001;
  EXPECT_EQ(neuTtsTimingLine(output), "Synthesized 0.05s (100 codes): prefill 0ms, decode 0.3ms/token, codec 1999ms");
}

}  // namespace
}  // namespace dezerezizi

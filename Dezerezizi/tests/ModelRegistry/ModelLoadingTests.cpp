/*
 * Drives model loading through ModelHub: missing cache entries are downloaded, a loader callback
 * runs, and a failed load may clear the cache and try once more. The ModelLoading fixture combines
 * the hub, cache root, progress recorder and log of HubFixture with a loader that returns the
 * weights as text, so the returned value tells a cached copy from a fetched one. A typical test
 * publishes files on the hub, plants a cache folder, calls load, then compares the result with the
 * requests, progress and log lines. The last test replaces the text loader with the real model
 * layer.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/ErrorObject.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Net/UrlError.h"
#include "platform/ml/Model/Model.h"
#include "platform/ml/testing/ModelFolderWriter.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;
using platform::log::LogType;

namespace {
// The remote path addresses the repository on the hub; the folder on disk has its own name, given
// by vadFolder().
const std::string vadRepo(Repo(Repo::vad).remotePath());
const std::string vadModel = "silero-vad-unified-256ms-v6.2.1.mlmodelc";

// Two bases with two jobs: the runtime_error supplies the text that ends up in the log, and
// ModelCachePreservingError lets the retry code recognise that deleting the cache would not help.
class OutsideTheCache : public std::runtime_error, public ModelCachePreservingError {
 public:
  OutsideTheCache() : std::runtime_error("The microphone is busy.") {}
  bool preservesModelCache() const override { return true; }
};
}  // namespace

// gtest makes a new object per test, so the counter starts at zero and no error is planted unless
// the test sets one.
class ModelLoading : public HubFixture {
 protected:
  fs::path vadFolder() const { return root_ / "silero-vad"; }

  // Loads a model as its weights' text; "corrupt" weights fail like a
  // broken model would.
  ModelLoader<std::string> loader() {
    // The callback captures this, so it must not outlive the fixture. EXPECT macros are used
    // because ASSERT macros need a function returning void, while this one returns the weights.
    return [this](const fs::path& folder, const ModelConfiguration& configuration) {
      // Counted before anything can throw, so failed attempts are included: 2 means the first load
      // plus one retry.
      ++loads_;
      EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
      EXPECT_EQ(configuration.computeUnits, ComputeUnits::cpuOnly);
      if (failWith_) std::rethrow_exception(failWith_);
      const std::string weights = readFile(folder / "weights" / "main.onnx");
      if (weights == "corrupt") throw DomainError("Model", 1, "The model could not be loaded.");
      return weights;
    };
  }
  // root_ is the parent of the repository folders, not the model folder itself. The result maps
  // each requested name to the text its loader call returned.
  std::map<std::string, std::string> load(const std::vector<std::string>& names, Repo repo = Repo::vad) {
    return ModelHub::loadModelsWithRetry<std::string>(repo, names, root_, ComputeUnits::cpuOnly, std::nullopt,
                                                      DownloadConfig::defaults(), recorder(), loader());
  }
  // Keeps the exception alive so that a test can describe it or rethrow it later. A null result
  // means that the work did not throw.
  std::exception_ptr failureOf(const std::function<void()>& work) {
    try {
      work();
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }

  std::atomic<int> loads_{0};
  // While set, every loader call throws this error before it reads any file; null means normal
  // loading.
  std::exception_ptr failWith_;
};

TEST_F(ModelLoading, AWarmCacheMakesNoRequest) {
  writeCompiledModel(vadFolder() / vadModel);
  const auto models = load({vadModel});
  EXPECT_EQ(models.at(vadModel), "weights-bytes");
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_TRUE(logged("Found silero-vad locally, no download needed"));
  // Downloading fills the first half of the scale and compiling the second. A warm cache reports
  // the first half as done with 0 of 0 files, then names the model, and closes at 1.0 with an
  // empty model name.
  EXPECT_EQ(progress(), (std::vector<DownloadProgress>{{0.5, DownloadPhase::downloading(0, 0)},
                                                       {0.5, DownloadPhase::compiling(vadModel)},
                                                       {1.0, DownloadPhase::compiling("")}}));
  // The elapsed time varies, so only the start of the line and the fixed text after the number are
  // matched.
  const auto infos = messagesAt(LogType::info);
  EXPECT_TRUE(std::any_of(infos.begin(), infos.end(), [](const std::string& line) {
    return line.rfind("Compiled model " + vadModel + " in ", 0) == 0 && line.find(" ms :: Linux ") != std::string::npos;
  }));
}

TEST_F(ModelLoading, MissingModelsAreDownloadedThenLoadedInTheGivenOrder) {
  const std::string repo(Repo(Repo::campPlus).remotePath());
  publishModel(repo, "main", "", "CamPlusPreprocessor_v2.mlmodelc", "pre");
  publishModel(repo, "main", "", "CamPlusPlus_v2.mlmodelc", "model");
  // Deliberately not in alphabetical order: the log line below lists the missing names sorted,
  // whereas the compiling events must follow this order.
  const std::vector<std::string> names{"CamPlusPreprocessor_v2.mlmodelc", "CamPlusPlus_v2.mlmodelc"};
  const auto models = load(names, Repo::campPlus);
  EXPECT_EQ(models.at("CamPlusPlus_v2.mlmodelc"), "model");
  EXPECT_TRUE(logged("Models missing or incomplete in cache at " + (root_ / "campplus").string() +
                     ": [\"CamPlusPlus_v2.mlmodelc\", \"CamPlusPreprocessor_v2.mlmodelc\"]"));
  std::vector<std::string> compiled;
  for (const auto& p : progress()) {
    if (p.phase.kind == DownloadPhase::Kind::compiling) compiled.push_back(p.phase.modelName);
    // Download progress may not pass the halfway mark, which is where compiling begins.
    if (p.phase.kind == DownloadPhase::Kind::downloading) {
      EXPECT_LE(p.fractionCompleted, 0.5);
    }
  }
  EXPECT_EQ(compiled, (std::vector<std::string>{names[0], names[1], ""}));
  // With something missing, the hub is listed before any download, so the first event is the
  // listing at zero.
  EXPECT_EQ(progress().front(), (DownloadProgress{0, DownloadPhase::listing()}));
}

TEST_F(ModelLoading, APinnedRepositoryWithoutMarkerCountsEverythingMissing) {
  const std::string repo(Repo(Repo::diarizer).remotePath());
  const std::string pinned(Repo(Repo::diarizer).defaultRevision());
  publishModel(repo, pinned, "", "powerset_segmentation.mlmodelc");
  publishModel(repo, pinned, "", "voice_embedding_v2.mlmodelc");
  const fs::path folder = root_ / "speaker-diarization";
  // Both models are complete on disk, but there is no revision marker beside them. For a
  // repository with a pinned revision that is enough to treat them as missing.
  writeCompiledModel(folder / "powerset_segmentation.mlmodelc");
  writeCompiledModel(folder / "voice_embedding_v2.mlmodelc");
  // One model is requested, yet the log names two: the check covers the repository's required set,
  // not just the names passed in.
  load({"powerset_segmentation.mlmodelc"}, Repo::diarizer);
  EXPECT_TRUE(logged("Models missing or incomplete in cache at " + folder.string() +
                     ": [\"powerset_segmentation.mlmodelc\", \"voice_embedding_v2.mlmodelc\"]"));
  // The marker holds the pinned revision and a newline. Once it is written, the cache can be
  // matched to the pin without asking the hub.
  EXPECT_EQ(readFile(folder / ".dezerezizi-revision"), pinned + "\n");
  // The folder matched the listing, so nothing was fetched again.
  EXPECT_TRUE(fileRequests().empty());

  // Forgets the traffic of the first load, so the check below shows that the second load made no
  // request of any kind, not even a listing.
  hub_.clearRequests();
  load({"powerset_segmentation.mlmodelc"}, Repo::diarizer);
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(ModelLoading, ACorruptModelIsDeletedAndDownloadedOnce) {
  publishModel(vadRepo, "main", "", vadModel, "good weights");
  // The folder is well formed and its weights are not empty, so the check before loading passes
  // and only the loader can discover the damage.
  writeCompiledModel(vadFolder() / vadModel, "corrupt");
  // Leftovers of an earlier download lie beside the model, not in it. They must be removed
  // together with the entry, including the stored tag.
  writeFile(vadFolder() / (vadModel + ".partial"), "x");
  writeFile(vadFolder() / (vadModel + ".partial.etag"), "\"e\"");
  const auto models = load({vadModel});
  EXPECT_EQ(models.at(vadModel), "good weights");
  // One failed load and one after the new download; there is no third attempt.
  EXPECT_EQ(loads_, 2);
  EXPECT_FALSE(fs::exists(vadFolder() / (vadModel + ".partial")));
  EXPECT_TRUE(logged("First load failed: The model could not be loaded."));
  EXPECT_TRUE(logged("Deleting " + vadModel + " and re-downloading\u2026"));
  EXPECT_TRUE(logged("Deleted corrupted cache entry at " + (vadFolder() / vadModel).string()));
  EXPECT_TRUE(logged("Deleted corrupted cache entry at " + (vadFolder() / (vadModel + ".partial.etag")).string()));
  EXPECT_EQ(fileRequests().size(), 3u);
}

TEST_F(ModelLoading, ASecondFailureRunsTheDiagnosisAndIsThrown) {
  // The hub serves the same bad weights as the cache, so the new download succeeds and the second
  // load fails in the same way.
  publishModel(vadRepo, "main", "", vadModel, "corrupt");
  writeCompiledModel(vadFolder() / vadModel, "corrupt");
  const auto failure = failureOf([&] { load({vadModel}); });
  // The caller receives the loader's own error; the diagnosis goes to the log only.
  EXPECT_EQ(describe(failure), "The model could not be loaded.");
  EXPECT_EQ(loads_, 2);
  const auto errors = messagesAt(LogType::error);
  ASSERT_FALSE(errors.empty());
  // rfind with position 0 tests for a prefix. The files match the listing because the published
  // copy is itself bad, and the message says so instead of blaming the cache.
  EXPECT_EQ(errors.back().rfind("Load still failing but all 3 required silero-vad files match", 0), 0u) << errors.back();
}

// Cancellation and a network timeout say nothing about the cached files, so neither may delete
// them or trigger a retry. They differ in the log: cancellation is an info line, the timeout an
// error.
TEST_F(ModelLoading, FailuresOutsideTheCacheKeepIt) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    LogType level;
    std::string line;
  };
  const Case cases[] = {
      {"cancelled", std::make_exception_ptr(platform::Cancelled()), LogType::info,
       "Load cancelled; preserving model cache. cancelled"},
      {"timed out", std::make_exception_ptr(platform::net::UrlError(platform::net::urlError::timedOut)), LogType::error,
       "Load failed with transient network error; preserving model cache for resume. " +
           platform::net::UrlError::describe(platform::net::urlError::timedOut)},
  };
  writeCompiledModel(vadFolder() / vadModel);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both rows share one fixture. Without these resets, lines from the first row would still be
    // in the log and the load count would reach 2 in the second.
    sink_->clear();
    loads_ = 0;
    failWith_ = c.error;
    EXPECT_TRUE(failureOf([&] { load({vadModel}); }));
    EXPECT_EQ(loads_, 1);
    EXPECT_TRUE(fs::exists(vadFolder() / vadModel / "weights" / "main.onnx"));
    const auto lines = messagesAt(c.level);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
  }
  EXPECT_TRUE(hub_.requests().empty());
}

// Two offline cases. With nothing cached, the error lists what is missing; with a damaged model,
// the loader's own error comes through. In the second case the damaged file must stay, since no
// replacement can be fetched.
TEST_F(ModelLoading, OfflineModeNeverDownloads) {
  ModelHub::setOfflineMode(true);
  const auto failure = failureOf([&] { load({vadModel}); });
  try {
    std::rethrow_exception(failure);
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Kind::modelMissing);
    EXPECT_EQ(e.repo(), "silero-vad");
    EXPECT_EQ(e.missing(), std::vector<std::string>{vadModel});
  }
  EXPECT_TRUE(logged("Offline mode: required models missing or incomplete at " + vadFolder().string() + ": [\"" +
                     vadModel + "\"]"));
  // This entry point treats the failed cache check like a failed load and logs this line as well.
  // loadWithRetry does not, as a later test shows.
  EXPECT_TRUE(logged("Offline mode: load failed and re-download blocked. " + describe(failure)));

  writeCompiledModel(vadFolder() / vadModel, "corrupt");
  sink_->clear();
  EXPECT_EQ(describe(failureOf([&] { load({vadModel}); })), "The model could not be loaded.");
  EXPECT_TRUE(logged("Offline mode: load failed and re-download blocked. The model could not be loaded."));
  EXPECT_EQ(readFile(vadFolder() / vadModel / "weights" / "main.onnx"), "corrupt");
  EXPECT_TRUE(hub_.requests().empty());
}

// No names means no loader calls and an empty result, but the repository's required files are
// still downloaded and progress still ends at 1.0.
TEST_F(ModelLoading, AnEmptyListStillEnsuresTheRequiredSet) {
  publishModel(vadRepo, "main", "", vadModel);
  const auto models = load({});
  EXPECT_TRUE(models.empty());
  EXPECT_TRUE(fs::exists(vadFolder() / vadModel / "model.mil"));
  EXPECT_EQ(progress().back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));
}

TEST_F(ModelLoading, UnsafeNamesAreRefused) {
  // The name climbs out of the repository folder. It is refused as an unsafe path before any file
  // is requested.
  const auto failure = failureOf([&] { load({"../outside.mlmodelc"}); });
  try {
    std::rethrow_exception(failure);
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Kind::unsafePath);
  }
  EXPECT_TRUE(fileRequests().empty());
}

// Here the caller's callback does the whole load and gets only the folder, so a failure cannot be
// tied to one model. The retry therefore clears the entire folder, where loadModelsWithRetry
// removes only the entries of the named models.
TEST_F(ModelLoading, GenericFormDeletesTheWholeFolderOnce) {
  publishModel(vadRepo, "main", "", vadModel, "good weights");
  writeCompiledModel(vadFolder() / vadModel, "corrupt");
  // The hub does not publish this file, so its absence afterwards shows that the folder was
  // emptied and not merely patched.
  writeFile(vadFolder() / "stray.bin", "x");
  int calls = 0;
  const std::string result = ModelHub::loadOrDownload(
      Repo::vad, root_, {vadModel}, std::nullopt, DownloadConfig::defaults(), recorder(), [&](const fs::path& folder) {
        ++calls;
        const auto weights = readFile(folder / vadModel / "weights" / "main.onnx");
        if (weights == "corrupt") throw DomainError("Model", 1, "The model could not be loaded.");
        return weights;
      });
  EXPECT_EQ(result, "good weights");
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(fs::exists(vadFolder() / "stray.bin"));
  EXPECT_TRUE(logged("Deleting cache and re-downloading\u2026"));
  EXPECT_TRUE(logged("Successfully deleted corrupted cache at " + vadFolder().string()));
}

TEST_F(ModelLoading, GenericFormKeepsTheCacheForErrorsThatSaySo) {
  writeCompiledModel(vadFolder() / vadModel);
  int calls = 0;
  EXPECT_THROW(ModelHub::loadWithRetry(Repo::vad, root_, {vadModel}, std::nullopt, DownloadConfig::defaults(), {},
                                       [&] {
                                         // The count stays at 1: an error that asks to preserve
                                         // the cache is passed on without a second attempt.
                                         ++calls;
                                         throw OutsideTheCache();
                                       }),
               OutsideTheCache);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(logged("Load failed for a reason outside the model cache; preserving it. The microphone is busy."));
  EXPECT_TRUE(fs::exists(vadFolder() / vadModel));

  // A failed ensure step is thrown as it is, without the decision table.
  fs::remove_all(vadFolder());
  // An empty folder in offline mode makes the step before the callback fail, so the DownloadError
  // comes from there and not from loading.
  ModelHub::setOfflineMode(true);
  sink_->clear();
  EXPECT_THROW(ModelHub::loadWithRetry(Repo::vad, root_, {vadModel}, std::nullopt, DownloadConfig::defaults(), {},
                                       [&] { return 1; }),
               DownloadError);
  EXPECT_FALSE(logged("Offline mode: load failed and re-download blocked. Dezerezizi offline mode: required models "
                      "missing for silero-vad: " + vadModel));
}

// Both clean-up functions accept paths that are not there. They log a deletion only when something
// was really removed, and this cache folder was never created.
TEST_F(ModelLoading, RemovingEntriesThatDoNotExistLogsNothing) {
  ModelHub::removeCorruptedCacheEntries({"A.mlmodelc", "b.json"}, vadFolder());
  ModelHub::deleteCorruptedCache(vadFolder());
  EXPECT_TRUE(loggedMessages().empty());
}

// The whole road with the real model layer: a damaged cached graph fails to
// load, is fetched again from the hub once, and the fresh copy predicts.
TEST_F(ModelLoading, ADamagedCompiledModelIsFetchedAgainAndLoadsThroughTheModelLayer) {
  auto temp = platform::PrivateTempFolder::create("dezerezizi-load-");
  // stem() drops only the last extension, so the other dots in the name stay and ".mlmodelc" goes.
  const fs::path written = platform::ml::test::writeModelFolder(temp.path(), fs::path(vadModel).stem().string(),
                                                                platform::ml::test::onnxFromText(R"(
        <ir_version: 8, opset_import: ["" : 17]>
        g (float[1, N] x) => (float[1, N] y) { y = Add(x, x) }
      )"));
  // Publishes the undamaged files under the model's name before the cached copy is spoiled. Paths
  // are made relative with forward slashes, as the hub's listing uses them, and .onnx files are
  // added as LFS entries.
  for (const auto& entry : fs::recursive_directory_iterator(written)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), written).generic_string();
    hub_.addFile(vadRepo, "main", vadModel + "/" + relative, readFile(entry.path()), {.lfs = relative.ends_with(".onnx")});
  }
  // A recursive copy creates the target folder but not its parents, so the repository folder has
  // to exist first.
  fs::create_directories(vadFolder());
  fs::copy(written, vadFolder() / vadModel, fs::copy_options::recursive);
  // Only the weights are replaced, and not by an empty file. The cached model thus still looks
  // complete and the failure appears when the graph is loaded.
  writeFile(vadFolder() / vadModel / "weights" / "main.onnx", "not a graph");

  int attempts = 0;
  const auto models = ModelHub::loadModelsWithRetry<platform::ml::Model>(
      Repo::vad, {vadModel}, root_, ComputeUnits::cpuOnly, std::nullopt, DownloadConfig::defaults(), recorder(),
      [&](const fs::path& folder, const ModelConfiguration& configuration) {
        ++attempts;
        return platform::ml::Model::load(folder, configuration);
      });
  EXPECT_EQ(attempts, 2);
  EXPECT_TRUE(logged("Deleting " + vadModel + " and re-downloading\u2026"));

  // The graph adds x to itself, so the input 1, 2, 3 must give 2, 4, 6. Reading 6.0 at index 2
  // shows that the fetched graph really runs.
  platform::ml::MultiArray x({1, 3}, platform::ml::MultiArrayDataType::float32);
  for (int i = 0; i < 3; ++i) x.setValue(i, i + 1.0);
  const auto out = models.at(vadModel).prediction(platform::ml::DictionaryFeatureProvider({{"x", x}}));
  const auto y = out.multiArray("y");
  ASSERT_TRUE(y.has_value());
  EXPECT_EQ(y->value(2), 6.0);
}

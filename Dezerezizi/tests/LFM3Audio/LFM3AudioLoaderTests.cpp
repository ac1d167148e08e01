// The pinned model-cache loader as the audio language model calls it: the
// repository's own set and the caller's checked together.
#include <gtest/gtest.h>

#include "Dezerezizi/LFM3Audio/LFM3AudioError.h"
#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/ErrorObject.h"
#include "Dezerezizi/ModelRegistry/FailureClassification.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "platform/foundation/Concurrency/Cancellation.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;
using platform::log::LogType;

namespace {
const std::string lfm3Repo(Repo(Repo::lfm3Audio).remotePath());
const std::string lfm3Config = "assets/config.json";
const std::string lfm3Encoder = "coreml/AudioEncoder-fp16.mlmodelc";
}  // namespace

class LFM3AudioLoader : public HubFixture {
 protected:
  fs::path folder() const { return root_ / "lfm3-audio-2b"; }
  // Without a variant this is the full set of twelve names; "recognition" narrows it to seven.
  NameSet required(OptionalText variant = std::nullopt) const {
    return ModelNames::requiredModels(Repo::lfm3Audio, variant);
  }
  // Copied into an ordered set so that it can be compared with fetched() and listed by
  // missingLine() in sorted order.
  std::set<std::string> all() const {
    const auto names = required();
    return {names.begin(), names.end()};
  }

  // Every file of the pack at `revision`, on the hub or in the cache.
  void publish(const std::string& revision = "main", const std::string& weights = "weights-bytes") {
    for (const auto& name : required()) {
      if (name.ends_with(".mlmodelc")) {
        publishModel(lfm3Repo, revision, "", name, weights);
      } else {
        // Plain files carry their own name in their contents, so a file stored under the wrong
        // name would read differently. Only the .bin files are published as LFS objects.
        hub_.addFile(lfm3Repo, revision, name, "bytes of " + name, {.lfs = name.ends_with(".bin")});
      }
    }
  }
  // Writes the same contents as publish() but straight into the cache folder, and no revision
  // marker. Tests that need a marker write it themselves after this call.
  void cache(const std::string& weights = "weights-bytes") {
    for (const auto& name : required()) {
      if (name.ends_with(".mlmodelc")) {
        writeCompiledModel(folder() / name, weights);
      } else {
        writeFile(folder() / name, "bytes of " + name);
      }
    }
  }
  // The cached files the hub was asked for, by required name.
  std::set<std::string> fetched() const {
    // A compiled model is a folder of several files, so many requests can fold into one name here.
    // The slash in front makes a name match only where a path segment begins.
    std::set<std::string> names;
    for (const auto& path : fileRequests()) {
      for (const auto& name : required()) {
        if (path.find("/" + name) != std::string::npos) names.insert(name);
      }
    }
    return names;
  }
  // The result is whatever step returns for the repository folder. The lambda looks step up when
  // it runs, so a test may replace step at any time before calling load().
  std::string load(OptionalText variant = std::nullopt) {
    return ModelHub::loadOrDownload(Repo::lfm3Audio, root_, required(variant), variant, DownloadConfig::defaults(),
                                    recorder(), ModelHub::CacheCheck::repositoryAndCallerNames,
                                    [this](const fs::path& repositoryFolder) { return step(repositoryFolder); });
  }
  // Returns null when the work ends normally.
  std::exception_ptr failureOf(const std::function<void()>& work) {
    try {
      work();
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  }
  // The cache check's line naming what it found missing.
  std::string missingLine(std::set<std::string> names) const {
    // The names come out quoted, comma-separated and in set order, as in ["a", "b"]. The log line
    // is compared as a whole, so the order matters.
    std::string list;
    for (const auto& name : names) list += (list.empty() ? "\"" : ", \"") + name + "\"";
    return "Models missing or incomplete in cache at " + folder().string() + ": [" + list + "]";
  }
  // A match at position 0 means the line starts with that text; either wording counts as a
  // diagnosis having run.
  bool diagnosed() const {
    for (const auto& line : loggedMessages()) {
      if (line.rfind("Load still failing", 0) == 0 || line.rfind("Load-failure size diagnosis", 0) == 0) return true;
    }
    return false;
  }

  // Stands in for opening the models: it counts the attempt, then reads the encoder weights from
  // the cache. The word "corrupt" makes it throw as a model that won't load; other contents are
  // returned, which lets a test tell which weights were in place.
  std::function<std::string(const fs::path&)> step = [this](const fs::path& repositoryFolder) {
    ++loads_;
    const auto weights = readFile(repositoryFolder / lfm3Encoder / "weights" / "main.onnx");
    if (weights == "corrupt") throw DomainError("Model", 1, "The model could not be loaded.");
    return weights;
  };
  // Counts the runs of step: 0 means the cache check refused first, 2 means one repair and one
  // retry.
  int loads_ = 0;
};

// With no marker and no override, the files already in the cache are accepted as they are. Only
// the two removed entries are requested, and the log lists them in sorted order, "assets/" before
// "coreml/".
TEST_F(LFM3AudioLoader, WithoutMarkerOnMainOnlyMissingNamesAreFetched) {
  publish();
  cache();
  fs::remove_all(folder() / lfm3Encoder);
  fs::remove(folder() / lfm3Config);
  EXPECT_EQ(load(), "weights-bytes");
  EXPECT_EQ(fetched(), (std::set<std::string>{lfm3Config, lfm3Encoder}));
  EXPECT_TRUE(logged("Models missing or incomplete in cache at " + folder().string() + ": [\"" + lfm3Config + "\", \"" +
                     lfm3Encoder + "\"]"));
}

// An unmarked cache can't show that it holds revision r2, so every required name is reported
// missing although all the files exist. After the download the marker records r2, followed by a
// newline.
TEST_F(LFM3AudioLoader, WithoutMarkerAnOverriddenRevisionFetchesEverything) {
  ModelRegistry::setRevisionOverrides({{lfm3Repo, "r2"}});
  publish("r2");
  cache();
  EXPECT_EQ(load(), "weights-bytes");
  EXPECT_TRUE(logged(missingLine(all())));
  EXPECT_EQ(readFile(folder() / ".dezerezizi-revision"), "r2\n");
}

// The marker outweighs the files: the contents on disk equal the published ones, yet a marker
// naming another revision makes the whole cache count as missing.
TEST_F(LFM3AudioLoader, AMarkerForAnotherRevisionFetchesEverything) {
  publish();
  cache();
  writeFile(folder() / ".dezerezizi-revision", "0123abc");
  EXPECT_EQ(load(), "weights-bytes");
  EXPECT_TRUE(logged(missingLine(all())));
  // Another revision's files are not kept: every one came again.
  EXPECT_EQ(fetched(), all());
}

// Nothing is published here, so a marker that failed to match would need files the hub does not
// have. Both spellings must load without a single request.
TEST_F(LFM3AudioLoader, AMarkerWithTrailingWhiteSpaceStillMatches) {
  ModelRegistry::setRevisionOverrides({{lfm3Repo, "r2"}});
  cache();
  for (const char* marker : {"r2\n", "r2 \t\r\n"}) {
    SCOPED_TRACE(marker);
    writeFile(folder() / ".dezerezizi-revision", marker);
    EXPECT_EQ(load(), "weights-bytes");
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_TRUE(logged("Found lfm3-audio-2b locally, no download needed"));
  }
}

// The encoder folder is otherwise complete; the leftover .partial file alone makes it count as
// missing, while the other names stay accepted.
TEST_F(LFM3AudioLoader, APartialFileInsideACompiledModelCountsAsMissing) {
  publish();
  cache();
  writeFile(folder() / lfm3Encoder / "weights" / "main.onnx.partial", "half");
  EXPECT_EQ(load(), "weights-bytes");
  EXPECT_TRUE(logged(missingLine({lfm3Encoder})));
}

TEST_F(LFM3AudioLoader, OfflineLoadsACompleteCacheAndRefusesAnIncompleteOne) {
  cache();
  ModelHub::setOfflineMode(true);
  EXPECT_EQ(load(), "weights-bytes");
  EXPECT_EQ(loads_, 1);

  fs::remove(folder() / "assets/tokenizer.json");
  // Reset so that the later check for 0 proves the refusal comes before step runs, not after a
  // failed load.
  loads_ = 0;
  const auto failure = failureOf([&] { load(); });
  try {
    std::rethrow_exception(failure);
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Kind::modelMissing);
    EXPECT_EQ(e.repo(), "lfm3-audio-2b");
    EXPECT_EQ(e.missing(), std::vector<std::string>{"assets/tokenizer.json"});
  }
  EXPECT_EQ(loads_, 0);
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_TRUE(logged("Offline mode: required models missing or incomplete at " + folder().string() +
                     ": [\"assets/tokenizer.json\"]"));
}

// A full disk says nothing about the cached files. The loader must not delete them or try again,
// so step runs once, the encoder weights stay and the hub is left alone.
TEST_F(LFM3AudioLoader, ALowDiskFailureKeepsTheCache) {
  cache();
  step = [this](const fs::path&) -> std::string {
    ++loads_;
    throw LFM3AudioError::lowDiskSpace(12'345'678'901, "No space left on device");
  };
  const auto failure = failureOf([&] { load(); });
  try {
    std::rethrow_exception(failure);
  } catch (const LFM3AudioError& e) {
    EXPECT_EQ(e.kind(), LFM3AudioError::Kind::lowDiskSpace);
  }
  EXPECT_EQ(loads_, 1);
  EXPECT_TRUE(fs::exists(folder() / lfm3Encoder / "weights" / "main.onnx"));
  EXPECT_TRUE(logged("Load failed for a reason outside the model cache; preserving it. " +
                     LFM3AudioError::lowDiskSpace(12'345'678'901, "No space left on device").description()));
  EXPECT_TRUE(hub_.requests().empty());
}

// The cache holds bad weights and the hub good ones. The first load fails, the folder is deleted
// and fetched again, and the second load returns the good weights.
TEST_F(LFM3AudioLoader, ACorruptModelIsRepairedOnce) {
  publish();
  cache("corrupt");
  writeFile(folder() / "stray.bin", "x");
  EXPECT_EQ(load(), "weights-bytes");
  EXPECT_EQ(loads_, 2);
  // This file is not a required name, so its absence shows that the whole folder was removed
  // rather than just the listed models.
  EXPECT_FALSE(fs::exists(folder() / "stray.bin"));
  EXPECT_EQ(fetched(), all());
  EXPECT_TRUE(logged("First load failed: The model could not be loaded."));
  EXPECT_TRUE(logged("Deleting cache and re-downloading\u2026"));
  EXPECT_TRUE(logged("Successfully deleted corrupted cache at " + folder().string()));
}

// The hub serves the same bad weights, so the repair can't help. The loader stops after two
// attempts, and the caller gets the load's own error; the diagnosis goes only to the log.
TEST_F(LFM3AudioLoader, ASecondFailureIsReturnedAfterTheDiagnosis) {
  publish("main", "corrupt");
  cache("corrupt");
  const auto failure = failureOf([&] { load(); });
  EXPECT_EQ(describe(failure), "The model could not be loaded.");
  EXPECT_EQ(loads_, 2);
  const auto errors = messagesAt(LogType::error);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back().rfind("Load still failing but all ", 0), 0u) << errors.back();
}

TEST_F(LFM3AudioLoader, ACancellationDuringTheSecondLoadSkipsTheDiagnosis) {
  publish();
  cache("corrupt");
  step = [this](const fs::path&) -> std::string {
    // The first run fails as a corrupt model to start the repair; the second is cancelled. A
    // cancellation must come back as one and must not be logged as a model that still fails.
    if (++loads_ == 1) throw DomainError("Model", 1, "The model could not be loaded.");
    throw platform::Cancelled();
  };
  const auto failure = failureOf([&] { load(); });
  EXPECT_TRUE(ModelHub::isCancellationError(failure));
  EXPECT_EQ(loads_, 2);
  EXPECT_FALSE(diagnosed());
  EXPECT_TRUE(logged("Deleting cache and re-downloading\u2026"));
}

TEST_F(LFM3AudioLoader, TheOptionAddsTheRepositorysOwnSet) {
  publish();
  writeFile(folder() / lfm3Config, "bytes of " + lfm3Config);
  const auto readConfig = [&](const fs::path& f) { return readFile(f / lfm3Config); };
  // The default check looks at the caller's names alone.
  EXPECT_EQ(ModelHub::loadOrDownload(Repo::lfm3Audio, root_, {lfm3Config}, std::string("recognition"),
                                     DownloadConfig::defaults(), recorder(), readConfig),
            "bytes of " + lfm3Config);
  EXPECT_TRUE(hub_.requests().empty());
  // The option checks the seven recognition files as well.
  EXPECT_EQ(ModelHub::loadOrDownload(Repo::lfm3Audio, root_, {lfm3Config}, std::string("recognition"),
                                     DownloadConfig::defaults(), recorder(),
                                     ModelHub::CacheCheck::repositoryAndCallerNames, readConfig),
            "bytes of " + lfm3Config);
  auto recognition = required("recognition");
  EXPECT_EQ(recognition.size(), 7u);
  EXPECT_EQ(required().size(), 12u);
  // The config file is already in the cache, so the missing line must list the other six
  // recognition names.
  recognition.erase(lfm3Config);
  EXPECT_TRUE(logged(missingLine({recognition.begin(), recognition.end()})));
  for (const auto& name : required("recognition")) EXPECT_TRUE(fs::exists(folder() / name)) << name;
  // The codec decoder is outside the recognition set, so a variant load must not fetch it.
  EXPECT_FALSE(fs::exists(folder() / "coreml/CodecDecoder-fp16.mlmodelc"));
}

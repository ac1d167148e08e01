/*
 * Runs the PocketTTS download calls against a scripted hub and a cache folder on disk, then checks
 * what was requested, logged, thrown and left behind. A test seeds the cache with cacheLanguage or
 * copyFolder, offers files with publishLanguage, publishFolder or addFile, and then calls
 * ensureModels or one of the encoder and voice functions. The cache folder, the hub's request list
 * and the log sink gather state across the calls of a test, so request checks depend on where
 * clearRequests was last called. A queued fault answers one request, after which the hub serves
 * its real content again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "Dezerezizi/ModelRegistry/AssetDownloader.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsConstantsLoader.h"
#include "Dezerezizi/PocketTts/PocketTtsResourceDownloader.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsHubSupport.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi::testing {
namespace {

namespace fs = std::filesystem;
namespace D = PocketTtsResourceDownloader;
using L = PocketTtsLanguage;
using P = PocketTtsModelPlacement;
using Q = PocketTtsPrecision;

class PocketTtsDownloader : public PocketTtsHub {
 protected:
  // The defaults, fp16 on the GPU placement, decide which flow bundle a test expects: with them
  // the pack keeps flowlm_step.mlmodelc and has no use for flowlm_stepv2.mlmodelc.
  fs::path ensure(L language, Q precision = Q::fp16, P placement = P::gpu) {
    return D::ensureModels(language, directory(), precision, placement);
  }
  // True when some line starts with the prefix. rfind with position 0 can match at the start of
  // the line alone, so text found further in does not count. An empty list gives false.
  bool contains(const std::vector<std::string>& lines, const std::string& prefix) const {
    for (const auto& line : lines) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
};

TEST_F(PocketTtsDownloader, ACachedPackLosesTheFlowBundleOfTheOtherPrecision) {
  struct Case {
    Q precision;
    std::string removed, kept;
  };
  // int8 runs on flowlm_stepv2 and fp16 on flowlm_step, so the two rounds mirror each other: what
  // one removes, the other keeps.
  for (const auto& c : {Case{Q::int8, "flowlm_step.mlmodelc", "flowlm_stepv2.mlmodelc"},
                        Case{Q::fp16, "flowlm_stepv2.mlmodelc", "flowlm_step.mlmodelc"}}) {
    SCOPED_TRACE(c.removed);
    // The previous round deleted one of the two bundles, so the cache is rebuilt from nothing.
    // Without this and the cleared sink, the second round could pass on the first one's files and
    // messages.
    fs::remove_all(root_);
    sink_->clear();
    cacheLanguage(L::english2026Apr);
    EXPECT_EQ(ensure(L::english2026Apr, c.precision), pack(L::english2026Apr));
    EXPECT_FALSE(fs::exists(pack(L::english2026Apr) / c.removed));
    EXPECT_TRUE(fs::exists(pack(L::english2026Apr) / c.kept));
    EXPECT_TRUE(
        logged("PocketTTS english_2026-04 (" + std::string(precisionName(c.precision)) + ") models found in cache"));
    EXPECT_TRUE(loggedBy("com.zoviva", "PocketTtsResourceDownloader",
                         "Removed unused PocketTTS variant on disk: " + c.removed));
  }
  // The request list is not cleared between the rounds, so this one check shows that both were
  // served from disk.
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(PocketTtsDownloader, ACachedPackWithoutBosBeforeVoiceFetchesItAndSurvivesA404) {
  const std::string path = "v2.1/english_2026-10/constants_bin/bos_before_voice.bin";
  // The pack is complete except for this one file, and the hub has not published it yet, so the
  // backfill must meet a 404. L::english lives in the folder english_2026-10, while
  // L::english2026Apr lives in plain english.
  cacheLanguage(L::english, {"constants_bin/bos_before_voice.bin"}, true);
  EXPECT_EQ(ensure(L::english), pack(L::english));
  // Comparing the whole list shows that the missing file was asked for once, with no retry, and
  // that no other part of the pack was fetched again.
  EXPECT_EQ(fileRequests(), std::vector<std::string>{fileURL(path)});
  EXPECT_FALSE(fs::exists(pack(L::english) / "constants_bin" / "bos_before_voice.bin"));
  EXPECT_TRUE(logged("Backfilling bos_before_voice.bin for cached english pack..."));
  EXPECT_TRUE(
      logged("Failed to backfill bos_before_voice.bin for english: Unexpected response (status 404) while "
             "downloading bos_before_voice.bin (english). Cloned-voice v1 prefill will fail until this file "
             "is available; shipped snapshot voices are unaffected."));

  // Published now: the next call takes it, the one after asks nothing.
  publishLanguage(L::english);
  hub_.clearRequests();
  ensure(L::english);
  EXPECT_EQ(fileRequests(), std::vector<std::string>{fileURL(path)});
  // Compares the bytes with the hub's copy, since a file that merely exists could still be
  // truncated or hold an error body.
  EXPECT_EQ(platform::files::readWholeFile(pack(L::english) / "constants_bin" / "bos_before_voice.bin"),
            platform::files::readWholeFile(hubTree() / path));
  EXPECT_TRUE(logged("Wrote bos_before_voice.bin (4096 bytes)"));
  hub_.clearRequests();
  ensure(L::english);
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(PocketTtsDownloader, OnlyProjectingPacksAskForTheProjectionFiles) {
  // German lacks the same weight file as german_24l below but makes no request: the language
  // decides whether projection files are wanted, not their absence from disk.
  cacheLanguage(L::german, {"constants_bin/speaker_proj_weight.bin"});
  ensure(L::german);
  EXPECT_TRUE(hub_.requests().empty());

  cacheLanguage(L::german24L, {"constants_bin/speaker_proj_weight.bin"});
  ensure(L::german24L);
  // The order is part of the check: the pack's own weight comes first, then the matrix from the
  // top of the repository. The 404 on the first does not keep the second from being tried.
  EXPECT_EQ(fileRequests(), (std::vector<std::string>{fileURL("v2.1/german_24l/constants_bin/speaker_proj_weight.bin"),
                                                      fileURL("encoder_recover_pinv.bin")}));
  // The two failures are reported at different levels. A missing projection weight is a debug
  // message, because cloning may simply not need it; a missing matrix is a warning, because
  // non-English cloning then goes wrong.
  const auto debug = messagesAt(platform::log::LogType::debug);
  EXPECT_TRUE(contains(debug, "No speaker_proj_weight.bin for german_24l (Unexpected response (status 404)"));
  EXPECT_TRUE(
      logged("No speaker_proj_weight.bin for german_24l (Unexpected response (status 404) while downloading "
             "speaker_proj_weight.bin (german_24l)); voice cloning there is unaffected or unsupported."));
  EXPECT_TRUE(contains(warnings(), "Failed to fetch encoder_recover_pinv.bin: Unexpected response (status 404)"));
  EXPECT_TRUE(contains(warnings(), "Failed to fetch encoder_recover_pinv.bin: ") &&
              logged("Failed to fetch encoder_recover_pinv.bin: Unexpected response (status 404) while downloading "
                     "encoder_recover_pinv.bin. Non-English live voice cloning will not re-project correctly until it "
                     "is available; other paths are unaffected."));

  publishLanguage(L::german24L);
  ensure(L::german24L);
  EXPECT_TRUE(logged("Backfilled speaker_proj_weight.bin for german_24l (131072 bytes)"));
  EXPECT_TRUE(logged("Fetching encoder_recover_pinv.bin (voice-clone reprojection)..."));
  EXPECT_TRUE(logged("Wrote encoder_recover_pinv.bin (131072 bytes)"));
  // The matrix is stored beside the packs in the repository folder, not inside german_24l.
  EXPECT_EQ(fs::file_size(repository() / "encoder_recover_pinv.bin"), 131072u);
}

TEST_F(PocketTtsDownloader, AFreshDownloadTakesTheRequiredFilesOnlyAndRunsNoConstantsBackfill) {
  // The hub lacks bos_before_voice.bin, yet the fresh download must succeed: the file is not among
  // the required ones.
  publishLanguage(L::english2026Apr, {"constants_bin/bos_before_voice.bin"});
  EXPECT_EQ(ensure(L::english2026Apr), root_ / "pocket-tts" / "v2.1" / "english");
  EXPECT_TRUE(logged("Downloading PocketTTS english_2026-04 (fp16) language pack from HuggingFace (v2.1/english)..."));
  for (const auto& request : fileRequests()) {
    // A backfill attempt would show up here as a request even though the hub would answer it with
    // 404, so its absence proves that the fresh path skips that step.
    EXPECT_EQ(request.find("bos_before_voice"), std::string::npos) << request;
    // Names that must not be requested. "/constants/" has a slash on both sides so that it does
    // not match the wanted constants_bin folder, and flowlm_stepv2 is the int8 bundle, unwanted at
    // fp16.
    for (const char* decoy : {".DS_Store", "verify.wav", ".mlpackage", "/constants/", "flowlm_stepv2", "_ane.",
                              "mimi_encoder", "encoder_recover_pinv"}) {
      EXPECT_EQ(request.find(decoy), std::string::npos) << request;
    }
  }
  for (const auto& name : ModelNames::PocketTTS::requiredModels(false, P::gpu)) {
    EXPECT_FALSE(ModelHub::isModelMissingOrIncomplete(name, pack(L::english2026Apr))) << name;
  }
  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(pack(L::english2026Apr))) top.push_back(entry.path().filename());
  // directory_iterator gives entries in no specified order, so the names are sorted before they
  // are compared with the sorted list.
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"cond_prefill.mlmodelc", "constants_bin", "flow_decoder_fused.mlmodelc",
                                           "flowlm_step.mlmodelc", "mimi_decoder.mlmodelc"}));

  // Complete now but for the file the hub lacks: only that one is asked for.
  hub_.clearRequests();
  // This call finds the pack in the cache and takes the path that does backfill, which is why the
  // file the first call ignored is now requested.
  ensure(L::english2026Apr);
  EXPECT_EQ(fileRequests(), std::vector<std::string>{fileURL("v2.1/english/constants_bin/bos_before_voice.bin")});
}

TEST_F(PocketTtsDownloader, AProjectingPackDownloadFetchesTheReprojectionMatrix) {
  publishLanguage(L::spanish24L);
  ensure(L::spanish24L, Q::int8);
  // The precision also steers a fresh download: at int8 the v2 flow bundle arrives and the plain
  // one is absent.
  EXPECT_TRUE(fs::exists(pack(L::spanish24L) / "flowlm_stepv2.mlmodelc"));
  EXPECT_FALSE(fs::exists(pack(L::spanish24L) / "flowlm_step.mlmodelc"));
  EXPECT_EQ(fs::file_size(repository() / "encoder_recover_pinv.bin"), 131072u);
  EXPECT_EQ(fs::file_size(pack(L::spanish24L) / "constants_bin" / "speaker_proj_weight.bin"), 131072u);
}

TEST_F(PocketTtsDownloader, ABundleCutShortIsFetchedAgain) {
  cacheLanguage(L::english2026Apr);
  const fs::path weights = pack(L::english2026Apr) / "mimi_decoder.mlmodelc" / "weights" / "main.onnx";
  // Read before the file is removed; this copy supplies both the half-length partial and the
  // expected final content.
  const std::string whole = platform::files::readWholeFile(weights);
  fs::remove(weights);
  // Leaves the state of an interrupted transfer: no main.onnx, just a .partial with the first half
  // of its bytes. The bundle folder still exists, so a check for the folder alone would take the
  // pack as complete.
  writeFile(weights.string() + ".partial", whole.substr(0, whole.size() / 2));
  publishLanguage(L::english2026Apr);
  ensure(L::english2026Apr);
  EXPECT_TRUE(logged("Downloading PocketTTS english_2026-04 (fp16) language pack from HuggingFace (v2.1/english)..."));
  EXPECT_FALSE(ModelHub::isModelMissingOrIncomplete("mimi_decoder.mlmodelc", pack(L::english2026Apr)));
  // The full content must match, so a result that joined the partial and the new bytes wrongly
  // would fail even at a plausible size.
  EXPECT_EQ(platform::files::readWholeFile(weights), whole);
}

TEST_F(PocketTtsDownloader, PackExclusionFilter) {
  const auto required = ModelNames::PocketTTS::requiredModels(false, P::gpu);
  struct Case {
    std::string path;
    bool skipped;
  };
  // True means the path is skipped. Matching goes by whole path components: "constants" is skipped
  // while "constants_bin" stays. For a bundle, its folder name is looked up in the required list,
  // so flowlm_stepv2.mlmodelc/model.mil is skipped and flowlm_step.mlmodelc/weights/main.onnx is
  // kept. A path without a bundle, such as the pack folder itself, is kept unless another rule
  // excludes it.
  const std::vector<Case> cases = {
      {"v2.1/english/.DS_Store", true},
      {".DS_Store", true},
      {"v2.1/english/verify.wav", true},
      {"v2.1/english/x.mlpackage", true},
      {"v2.1/english/a.mlpackage/b", true},
      {"v2.1/english/flowlm_stepv2.mlmodelc/model.mil", true},
      {"v2.1/english/flowlm_stepv2.mlmodelc", true},
      {"v2.1/english/mimi_encoderv3.mlmodelc/weights/main.onnx", true},
      {"v2.1/english/cond_prefill_ane.mlmodelc/coremldata.bin", true},
      {"v2.1/english/constants/x", true},
      {"v2.1/english/constants", true},
      {"v2.1/english/constants_bin/bos_emb.bin", false},
      {"v2.1/english/constants_bin", false},
      {"v2.1/english/flowlm_step.mlmodelc/weights/main.onnx", false},
      {"v2.1/english/mimi_decoder.mlmodelc", false},
      {"v2.1/english", false},
      // The first bundle in the path decides.
      {"v2.1/english/mimi_decoder.mlmodelc/inner.mlmodelc/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(D::packExclusionFilter(c.path, required), c.skipped) << c.path;
}

TEST_F(PocketTtsDownloader, TheStatePlacementWithoutItsBundleIsModelNotFound) {
  publishLanguage(L::english2026Apr);
  try {
    ensure(L::english2026Apr, Q::fp16, P::aneState);
    // FAIL ends the test function by returning, not by throwing, so the catch below cannot swallow
    // it.
    FAIL() << "no error";
  } catch (const PocketTTSError& error) {
    EXPECT_EQ(error.which(), PocketTTSError::Case::modelNotFound);
    EXPECT_EQ(error.payload(),
              "pocket_state.mlmodelc is required for the `.aneState` placement but is not published upstream. "
              "Install the (multifunction state model made by the state conversion script, "
              "pocket_flowlm_mf_state.mlmodelc) at " +
                  pack(L::english2026Apr).string() + ".");
  }
  // The missing state bundle is reported after the rest of the pack has been downloaded, and the
  // error does not undo that download.
  EXPECT_TRUE(fs::exists(pack(L::english2026Apr) / "mimi_decoder.mlmodelc"));
}

TEST_F(PocketTtsDownloader, PerLanguageEncoder) {
  const std::string path = "v2.1/german/mimi_encoderv3.mlmodelc";
  const fs::path target = repository() / path;
  const fs::path source = hubTree() / path;
  const std::string corrupt =
      "Per-language Mimi encoder bundle for german is corrupt after resume; clearing and "
      "re-downloading once...";
  const std::string unavailable =
      "Per-language Mimi encoder unavailable or incomplete for german; falling back to "
      "the shared encoder + reprojection.";
  // The flags set up the cache and the hub before the call. weightFetches counts requests for
  // weights/main.onnx, which shows how many times the bundle was really downloaded.
  struct Case {
    std::string name;
    bool cached, strayPartial, publish, publishWithoutMetadata;
    bool found;
    std::vector<std::string> logs;
    std::size_t weightFetches;
  };
  // In the second case the files are all there but the stray .partial makes the bundle count as
  // incomplete; it is cleared and fetched once. In the third the hub lacks coremldata.bin, so the
  // first download and the single retry both end incomplete: two weight fetches, then no result.
  const std::vector<Case> cases = {
      {"complete cache", true, false, false, false, true, {}, 0},
      {"stray partial", true, true, true, false, true, {corrupt}, 1},
      {"incomplete twice", false, false, false, true, false, {corrupt, unavailable}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    sink_->clear();
    hub_.clearRequests();
    if (c.cached) copyFolder(source, target);
    if (c.strayPartial) writeFile(target / "weights" / "main.onnx.partial", "half");
    if (c.publish) publishFolder(pocketRepo, "main", source, {}, path);
    if (c.publishWithoutMetadata) publishFolder(pocketRepo, "main", source, {"coremldata.bin"}, path);
    const auto result = D::ensurePerLanguageMimiEncoder(L::german, directory());
    EXPECT_EQ(result.has_value(), c.found);
    if (c.found) {
      EXPECT_EQ(*result, target);
      EXPECT_FALSE(ModelHub::isModelMissingOrIncomplete(path, repository()));
    }
    for (const auto& line : c.logs) EXPECT_TRUE(logged(line)) << line;
    const auto files = fileRequests();
    const auto fetches = std::count(files.begin(), files.end(), fileURL(path + "/weights/main.onnx"));
    EXPECT_EQ(static_cast<std::size_t>(fetches), c.weightFetches);
    // The hub outlives a round. If coremldata.bin from the second case stayed published, the third
    // would download a complete bundle and no longer test the failure.
    hub_.removeFile(pocketRepo, "main", path + "/coremldata.bin");
    hub_.removeFile(pocketRepo, "main", path + "/model.mil");
    hub_.removeFile(pocketRepo, "main", path + "/weights/main.onnx");
  }

  // A listing the hub refuses: none, with the failure's warning.
  fs::remove_all(root_);
  publishFolder(pocketRepo, "main", source, {}, path);
  // The bundle itself is published, so the refused listing is the sole reason for the failure. It
  // must end in an empty result and a warning, not in an exception.
  hub_.queueFault(LocalModelHub::treePath(pocketRepo, "main", path), HubFault{.status = 403});
  EXPECT_EQ(D::ensurePerLanguageMimiEncoder(L::german, directory()), std::nullopt);
  EXPECT_TRUE(contains(warnings(), "Failed to fetch per-language Mimi encoder for german: "));
  // The contains check runs first and proves the list is not empty, which back() requires.
  EXPECT_TRUE(contains(warnings(), "Failed to fetch per-language Mimi encoder for german: ") &&
              warnings().back().ends_with(". Falling back to the shared encoder + reprojection."));

  // A stop is never a fall-back.
  std::stop_source stop;
  // Requested before the call, so the outcome does not depend on timing. Cancelled must reach the
  // caller; an empty result would send it on to the shared encoder.
  stop.request_stop();
  EXPECT_THROW(D::ensurePerLanguageMimiEncoder(L::german, directory(), stop.get_token()), platform::Cancelled);
}

TEST_F(PocketTtsDownloader, SharedEncoder) {
  const fs::path target = repository() / "mimi_encoderv2.mlmodelc";
  // An empty listing: the download succeeds with nothing to fetch and
  // leaves an empty folder, which is no encoder.
  publishTopLevel();
  hub_.queueFault(LocalModelHub::treePath(pocketRepo, "main", "mimi_encoderv2.mlmodelc"),
                  HubFault{.status = 200, .body = "[]", .contentType = "application/json"});
  try {
    D::ensureMimiEncoder(directory());
    FAIL() << "no error";
  } catch (const PocketTTSError& error) {
    EXPECT_EQ(error.which(), PocketTTSError::Case::downloadFailed);
    EXPECT_EQ(error.payload(), "Failed to download Mimi encoder model");
  }

  // The empty folder from the failed call is still there. The next call must judge it by its
  // content and download, not accept it because it exists.
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(D::ensureMimiEncoder(directory()), target);
  EXPECT_TRUE(logged("Downloading Mimi encoder for voice cloning..."));
  // Has to come before the third call, which does log the cache message. The sink was not cleared,
  // so this covers both earlier calls.
  EXPECT_FALSE(logged("Mimi encoder found in cache"));
  EXPECT_FALSE(ModelHub::isModelMissingOrIncomplete("mimi_encoderv2.mlmodelc", repository()));
  hub_.clearRequests();
  EXPECT_EQ(D::ensureMimiEncoder(directory()), target);
  EXPECT_TRUE(logged("Mimi encoder found in cache"));
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(PocketTtsDownloader, Voices) {
  const std::string path = "v2.1/english_2026-10/constants_bin/alba.safetensors";
  cacheLanguage(L::english, {"constants_bin/alba.safetensors"});
  const fs::path target = pack(L::english) / "constants_bin" / "alba.safetensors";

  try {
    // Dashes are dropped from a voice name, as "al-ba" becoming "alba" shows below. Here nothing
    // remains, so the name is rejected, and the error quotes it as it was given.
    D::ensureVoice("--", pack(L::english), L::english);
    FAIL() << "no error";
  } catch (const PocketTTSError& error) {
    EXPECT_EQ(error, PocketTTSError::processingFailed("Invalid voice name: --"));
  }

  publishLanguage(L::english);
  hub_.queueFault(fileURL(path), HubFault{.status = 500});
  try {
    D::ensureVoice("al-ba", pack(L::english), L::english);
    FAIL() << "no error";
  } catch (const AssetDownloader::Error& error) {
    // The download error passes through with its own type and status instead of being wrapped in a
    // PocketTTSError, and no file is left at the target.
    EXPECT_EQ(error.description(), "alba voice prompt (english)");
    EXPECT_EQ(error.statusCode(), 500);
  }
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(logged("Downloading voice 'alba' for english from HuggingFace (alba.safetensors)..."));

  hub_.clearRequests();
  const auto voice = D::ensureVoice("al-ba", pack(L::english), L::english);
  EXPECT_EQ(fileRequests(), std::vector<std::string>{fileURL(path)});
  ASSERT_TRUE(voice.cacheSnapshot);
  EXPECT_EQ(voice.cacheSnapshot->layers.size(), 6u);
  // The size is divided as an integer, so the KB figure is rounded down: 2047 bytes would be
  // logged as 1 KB.
  EXPECT_TRUE(logged("Downloaded voice 'alba' (" + std::to_string(fs::file_size(target) / 1024) + " KB)"));
  hub_.clearRequests();
  // The plain spelling finds the file stored under "al-ba", so both names share one cache entry.
  D::ensureVoice("alba", pack(L::english), L::english);
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(PocketTtsDownloader, AFetchedVoiceThatFailsToLoadIsNotKept) {
  cacheLanguage(L::english2026Apr, {"constants_bin/alba.safetensors"});
  const fs::path target = pack(L::english2026Apr) / "constants_bin" / "alba.safetensors";
  // The transfer itself succeeds, so the error comes from parsing the file, after it has been
  // written to the cache.
  hub_.addFile(pocketRepo, "main", "v2.1/english/constants_bin/alba.safetensors", "not a safetensors file");
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THROW(D::ensureVoice("alba", pack(L::english2026Apr), L::english2026Apr),
                 PocketTtsConstantsLoader::LoadError);
    EXPECT_FALSE(fs::exists(target));
  }
  // Each call fetched again instead of failing on the kept file.
  EXPECT_EQ(fileRequests().size(), 2u);

  // A voice that was already cached is the caller's: left alone.
  writeFile(target, "also broken");
  EXPECT_THROW(D::ensureVoice("alba", pack(L::english2026Apr), L::english2026Apr), PocketTtsConstantsLoader::LoadError);
  EXPECT_TRUE(fs::exists(target));
}

}  // namespace
}  // namespace dezerezizi::testing

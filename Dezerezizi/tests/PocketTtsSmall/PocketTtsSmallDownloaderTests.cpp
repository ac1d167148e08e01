// Finding, downloading and loading PocketTtsSmall packs: the required
// files, what a download leaves out, the cache roots, the local hub's
// "pocket-tts-coreml" tree with its decoys, and the models of each Mimi
// precision.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallDownloader.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallEngine.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsHubSupport.h"
#include "platform/foundation/tests/support/ScopedEnv.h"

namespace dezerezizi::testing {
namespace {

namespace fs = std::filesystem;
namespace SD = ::dezerezizi::PocketTtsSmallDownloader;
using M = PocketTtsSmallModel;
using Precision = PocketTtsSmallMimiPrecision;

// Follows a pack from the model's name to a running engine: a folder that holds every required
// file is used as it is, and otherwise the folder is fetched from a local hub and filtered on the
// way. The fixture can plant a finished pack under a cache root, publish a tree with decoy files,
// or do both. The hub's list of requests then tells a cache hit from a download. The last test
// removes model folders one after the other, so its steps depend on their order.
fs::path smallModels() { return pockettts_test::models() / "small"; }

class PocketTtsSmallDownload : public PocketTtsHub {
 protected:
  // Takes the root as an argument because one test compares two of them.
  fs::path packIn(const fs::path& root, M model) const {
    return root / "Models" / "pocket-tts" / std::string(packSubpath(model));
  }
  fs::path pack(M model) const { return packIn(temp_.path(), model); }
  // Plants the same scripted pack under whichever model's path is asked for. This works because a
  // cached pack is judged by the files it has, not by which model they were made for.
  void cache(M model) { copyFolder(smallModels() / "speaking", pack(model)); }
  void publishTree() { publishFolder(pocketRepo, "main", smallModels() / "hub"); }
};

// The lists differ only in the last entry, the default voice: alba for the English models and
// default for phonon. Vectors are compared, so the order counts too.
TEST(PocketTtsSmallDownloader, RequiredFiles) {
  const std::vector<std::string> common = {"pocket_state.mlmodelc/coremldata.bin",
                                           "pocket_state.mlmodelc/model.mil",
                                           "mimi_decoder.mlmodelc/coremldata.bin",
                                           "mimi_decoder.mlmodelc/model.mil",
                                           "arch.json",
                                           "pocket_state.json",
                                           "constants_bin/tokenizer.model",
                                           "constants_bin/text_embed_table.bin"};
  auto english = common;
  english.push_back("constants_bin/alba.safetensors");
  auto phonon = common;
  phonon.push_back("constants_bin/default.safetensors");
  EXPECT_EQ(SD::requiredFiles(M::english7m), english);
  EXPECT_EQ(SD::requiredFiles(M::phonon31m), phonon);
}

// Paths are judged one by one, relative to the repository root, before anything is fetched.
TEST(PocketTtsSmallDownloader, WhatADownloadLeavesOut) {
  struct Case {
    const char* path;
    bool skipped;
  };
  // For nested compiled models the outer folder decides: pocket_state inside flowlm_step is
  // skipped, while inner.mlmodelc inside pocket_state is kept. Near misses are covered too:
  // "constants" goes but "constants_bin" stays, and a folder called wav does not count as a .wav
  // file.
  for (const auto& c : {
           Case{"v4/english_7m_2026-10/.DS_Store", true},
           Case{"v4/english_7m_2026-10/samples/verify.wav", true},
           Case{"v4/english_7m_2026-10/x.mlpackage/Data/model.mlmodel", true},
           Case{"v4/english_7m_2026-10/flowlm_step.mlmodelc/model.mil", true},
           Case{"v4/english_7m_2026-10/flowlm_step.mlmodelc/pocket_state.mlmodelc/x", true},
           Case{"v4/english_7m_2026-10/constants/bos_emb.bin", true},
           Case{"manifest.json", true},
           Case{"v4/english_7m_2026-10/constants_bin/manifest.json", true},
           Case{"v4/english_7m_2026-10/pocket_state.mlmodelc/weights/weight.bin", false},
           Case{"v4/english_7m_2026-10/pocket_state.mlmodelc/coremldata.bin", false},
           Case{"v4/english_7m_2026-10/mimi_decoder.mlmodelc/model.mil", false},
           Case{"v4/english_7m_2026-10/pocket_state.mlmodelc/inner.mlmodelc/x", false},
           Case{"v4/english_7m_2026-10/constants_bin/alba.safetensors", false},
           Case{"v4/english_7m_2026-10/constants_bin/bos_emb.bin", false},
           Case{"v4/english_7m_2026-10/voices/embedded.safetensors", false},
           Case{"phonon/phonon-31m-en//arch.json", false},
           Case{"v4/english_7m_2026-10/wav/notes.txt", false},
       }) {
    EXPECT_EQ(SD::shouldSkip(c.path), c.skipped) << c.path;
  }
  const auto config = SD::downloadConfig();
  EXPECT_EQ(config.timeout, 1800.0);
  EXPECT_EQ(config.minStallBytes, 1'048'576);
  EXPECT_EQ(config.stallWindow, 120.0);
  EXPECT_EQ(config.maxConcurrentFiles, 4);
}

// Neither a request nor a progress report may happen, although a progress callback is passed in.
TEST_F(PocketTtsSmallDownload, ACompletePackIsTakenFromTheCache) {
  cache(M::english7m);
  EXPECT_EQ(SD::ensurePack(M::english7m, temp_.path(), recorder()), pack(M::english7m));
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_TRUE(progress().empty());
  EXPECT_TRUE(loggedBy("com.zoviva", "PocketTtsSmallDownloader", "PocketTTS english_7m_2026-10 pack found in cache"));
}

TEST_F(PocketTtsSmallDownload, AMissingDefaultVoiceDownloadsTheFolder) {
  publishTree();
  cache(M::english7m);
  // The models and descriptions are still there, so the pack counts as incomplete through its
  // default voice alone.
  fs::remove(pack(M::english7m) / "constants_bin" / "alba.safetensors");
  EXPECT_EQ(SD::ensurePack(M::english7m, temp_.path()), pack(M::english7m));
  EXPECT_FALSE(fileRequests().empty());
  EXPECT_TRUE(fs::exists(pack(M::english7m) / "constants_bin" / "alba.safetensors"));
  EXPECT_TRUE(logged("Downloading PocketTTS english_7m_2026-10 pack (v4/english_7m_2026-10)..."));
}

// Without a root argument the pack is looked for under XDG_CACHE_HOME, in the dezerezizi folder.
TEST_F(PocketTtsSmallDownload, AGivenRootReplacesTheCacheRoot) {
  const fs::path home = temp_.path() / "xdg";
  const platform::test::ScopedEnv cacheHome("XDG_CACHE_HOME", home.c_str());
  copyFolder(smallModels() / "speaking", packIn(home / "dezerezizi", M::phonon31m));
  EXPECT_EQ(SD::ensurePack(M::phonon31m), home / "dezerezizi" / "Models" / "pocket-tts" / "phonon" / "phonon-31m-en");
  EXPECT_TRUE(hub_.requests().empty());

  // Both roots now hold a complete pack, so the returned path shows which of them was used.
  cache(M::phonon31m);
  EXPECT_EQ(SD::ensurePack(M::phonon31m, temp_.path()), root_ / "pocket-tts" / "phonon" / "phonon-31m-en");
  EXPECT_TRUE(hub_.requests().empty());
}

// Goes all the way from the published tree to generated audio, which proves that the filter drops
// the decoys without dropping a file that the engine needs.
TEST_F(PocketTtsSmallDownload, DownloadedPacksHoldNoDecoysAndLoadInBothPrecisions) {
  publishTree();
  // One model from each family, so both folder layouts and both default voices are downloaded.
  for (const auto model : {M::english2mRefl, M::phonon31m}) {
    SCOPED_TRACE(std::string(rawValue(model)));
    const fs::path folder = SD::ensurePack(model, temp_.path(), recorder());
    EXPECT_EQ(folder, pack(model));
    for (const char* decoy : {".DS_Store", "verify.wav", "x.mlpackage", "flowlm_step.mlmodelc", "constants",
                              "manifest.json", "constants_bin/manifest.json"}) {
      EXPECT_FALSE(fs::exists(folder / decoy)) << decoy;
    }
    for (const auto& file : SD::requiredFiles(model)) EXPECT_TRUE(fs::exists(folder / file)) << file;
    const auto constants = PocketTtsSmallConstants::load(folder);
    for (const auto precision : allPocketTtsSmallMimiPrecisions) {
      PocketTtsSmallEngine engine(PocketTtsSmallModels::load(folder, platform::ml::ComputeUnits::all, precision),
                                  constants);
      // A single input embedding is enough to show that the models run with the constants of the
      // same folder; it yields 1920 samples.
      EXPECT_EQ(engine.generate(constants.bosEmbedding, {}).audio.size(), 1920u);
    }
  }
  EXPECT_FALSE(progress().empty());
  EXPECT_GT(progress().back().fractionCompleted, 0.99);
}

TEST_F(PocketTtsSmallDownload, OfflineTheHubsErrorPassesThrough) {
  publishTree();
  // This setting is shared by the whole process, so it must be switched off again below, or later
  // tests in the same run would find the hub offline.
  ModelHub::setOfflineMode(true);
  try {
    SD::ensurePack(M::english18m, temp_.path());
    ADD_FAILURE() << "no error";
  } catch (const DownloadError& error) {
    // The hub's own error type arrives unchanged, not wrapped in a PocketTTSError, so callers can
    // tell being offline from a damaged pack.
    EXPECT_EQ(error.kind(), DownloadError::Kind::networkDisabled);
  }
  ModelHub::setOfflineMode(false);
  EXPECT_TRUE(hub_.requests().empty());
}

// The separate path loads a generator and a Mimi decoder, the fused path one function that does
// both, and the members of the other path stay empty.
TEST_F(PocketTtsSmallDownload, ModelsOfEachPrecision) {
  cache(M::english7m);
  const fs::path folder = pack(M::english7m);
  const auto fp32 = PocketTtsSmallModels::load(folder, platform::ml::ComputeUnits::cpuAndGPU, Precision::fp32);
  EXPECT_EQ(fp32.mimiPrecision, Precision::fp32);
  EXPECT_EQ(fp32.prefill.functionName(), "prefill");
  ASSERT_TRUE(fp32.generate && fp32.mimiDecoder);
  EXPECT_FALSE(fp32.generateDecode);
  // The state source names the generating function of the chosen path: generate here,
  // generate_decode when fused.
  EXPECT_EQ(fp32.stateSource.functionName(), "generate");
  EXPECT_EQ(fp32.prefill.configuration().computeUnits, platform::ml::ComputeUnits::cpuAndGPU);
  // The Mimi decoder is held to the CPU whatever units were asked for on this path, while the
  // prefill model follows the request.
  EXPECT_EQ(fp32.mimiDecoder->configuration().computeUnits, platform::ml::ComputeUnits::cpuOnly);

  // The fused path still loads without this folder, since it takes its decoding from pocket_state.
  // Asking for fp32 in the same folder must then fail and name the alternative.
  fs::remove_all(folder / "mimi_decoder.mlmodelc");
  const auto fused = PocketTtsSmallModels::load(folder, platform::ml::ComputeUnits::all, Precision::fp16Fused);
  ASSERT_TRUE(fused.generateDecode);
  EXPECT_FALSE(fused.generate || fused.mimiDecoder);
  EXPECT_EQ(fused.stateSource.functionName(), "generate_decode");
  EXPECT_EQ(pockettts_test::errorMessage(
                PocketTTSError::Case::modelNotFound,
                [&] { PocketTtsSmallModels::load(folder, platform::ml::ComputeUnits::all, Precision::fp32); }),
            "mimi_decoder.mlmodelc missing in " + folder.string() +
                " (needed for mimiPrecision .fp32; re-download the pack or use .fp16Fused)");

  // Both model folders are gone now, yet fp32 too reports pocket_state, so that folder is checked
  // before the Mimi decoder.
  fs::remove_all(folder / "pocket_state.mlmodelc");
  for (const auto precision : allPocketTtsSmallMimiPrecisions) {
    EXPECT_EQ(pockettts_test::errorMessage(
                  PocketTTSError::Case::modelNotFound,
                  [&] { PocketTtsSmallModels::load(folder, platform::ml::ComputeUnits::all, precision); }),
              "pocket_state.mlmodelc missing in " + folder.string());
  }
}

}  // namespace
}  // namespace dezerezizi::testing

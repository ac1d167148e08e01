// The legacy model cache and voice packs through the local hub: warm caches
// make no request, missing names go through the repository download, and
// voice packs are fetched, converted from JSON or refused with the
// variant's voice list.
#include <gtest/gtest.h>

#include "Dezerezizi/Kokoro/KokoroAneResourceDownloader.h"
#include "Dezerezizi/ModelRegistry/AssetDownloader.h"
#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/tests/Kokoro/KokoroHubSupport.h"
#include "platform/foundation/tests/support/ScopedEnv.h"

namespace dezerezizi::testing {
namespace {

namespace fs = std::filesystem;
namespace D = KokoroAneResourceDownloader;

// Narrows messagesOf to the downloader's own log lines, so the exact comparisons below ignore
// other categories.
constexpr const char* downloaderCategory = "KokoroAneResourceDownloader";

class KokoroResourceDownloader : public KokoroHub {
 protected:
  // Runs the work and hands back the KokoroAneError it throws, so a test can look at its kind,
  // text and voice list. Any other exception passes through and fails the test by itself.
  KokoroAneError kokoroError(const std::function<void()>& work) {
    try {
      work();
    } catch (const KokoroAneError& error) {
      return error;
    }
    // ADD_FAILURE records the failure without returning, which a function with a return value
    // needs; the placeholder error then lets the test run on to its end.
    ADD_FAILURE() << "no KokoroAneError";
    return KokoroAneError::downloadFailed("none");
  }
};

// The leftover backup folder shows that the migration ran: it is there before ensureModels and
// gone afterwards, even with the hub offline. The message list is compared whole, so a download
// message would fail the test as well.
TEST_F(KokoroResourceDownloader, ACompleteCacheIsFoundOfflineAfterTheMigrationRan) {
  writeVariantCache(KokoroAneVariant::english);
  const fs::path backup = repoFolder(KokoroAneVariant::english) / "KokoroTail_v2.mlmodelc.pre-flexible-shape-migration";
  writeKokoroBundle(backup, false);
  ModelHub::setOfflineMode(true);
  const fs::path folder = D::ensureModels(KokoroAneVariant::english, root_);
  EXPECT_EQ(folder, root_ / "kokoro-82m-coreml" / "ANE");
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_EQ(messagesOf(downloaderCategory),
            std::vector<std::string>{"Kokoro models (english) found in cache at " + folder.string()});
}

TEST_F(KokoroResourceDownloader, OfflineSingleFilesAreRefusedWithoutARequest) {
  // Both files are published, so a refusal below can only come from offline mode and not from a
  // missing file.
  hub_.addFile(kokoroRepo, "main", "ANE/af_heart.bin", voiceBytes());
  hub_.addFile(kokoroRepo, "main", "us_lexicon_cache.json", "{}");
  ModelHub::setOfflineMode(true);
  // True only for a DownloadError of kind networkDisabled. A different error or a normal return
  // gives false, so reporting a missing voice here would fail the test.
  const auto refusal = [](const std::function<void()>& work) {
    try {
      work();
    } catch (const DownloadError& error) {
      return error.kind() == DownloadError::Kind::networkDisabled;
    } catch (...) {
    }
    return false;
  };
  // Not a missing voice: the fetch was refused.
  EXPECT_TRUE(refusal([&] { D::ensureVoicePack("af_heart", KokoroAneVariant::english, repoFolder(KokoroAneVariant::english)); }));
  EXPECT_TRUE(refusal([&] { D::ensureKokoroFile("us_lexicon_cache.json", root_); }));
  // The lexicon is optional: without it the synthesiser falls back.
  EXPECT_EQ(D::ensureEnglishLexiconCache(root_, false), std::nullopt);
  ModelHub::setOfflineMode(false);
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_FALSE(fs::exists(repoFolder(KokoroAneVariant::english) / "af_heart.bin"));
}

// The cache already holds the variant's own models and lacks just the vocoder asked for. The
// unrelated bundle lies in the same hub folder, so fetching the whole folder would bring it along
// and be noticed.
TEST_F(KokoroResourceDownloader, AMissingAdditionalNameIsTheOnlyExtraTheDownloadGets) {
  publishVariant(KokoroAneVariant::english);
  publishBundle("ANE", "KokoroVocoder_v2.mlmodelc", true);
  publishBundle("ANE", "KokoroUnrelated.mlmodelc", true);
  writeVariantCache(KokoroAneVariant::english);
  const fs::path folder = D::ensureModels(KokoroAneVariant::english, root_, {"KokoroVocoder_v2.mlmodelc"});
  EXPECT_TRUE(fs::exists(folder / "KokoroVocoder_v2.mlmodelc" / "weights" / "main.onnx"));
  EXPECT_FALSE(fs::exists(folder / "KokoroUnrelated.mlmodelc"));
  // Each file request must lie inside the missing bundle, which shows that the cached models are
  // not fetched again. The loop would also pass with no requests, but the weights checked above
  // could not have arrived without one.
  for (const auto& path : fileRequests())
    EXPECT_NE(path.find("/KokoroVocoder_v2.mlmodelc/"), std::string::npos) << path;
  EXPECT_EQ(messagesOf(downloaderCategory),
            std::vector<std::string>{"Downloading Kokoro models (english) from HuggingFace..."});
}

TEST_F(KokoroResourceDownloader, AHalfDownloadedBundleIsResumedNotTakenAsPresent) {
  publishVariant(KokoroAneVariant::japanese);
  writeVariantCache(KokoroAneVariant::japanese);
  const fs::path folder = repoFolder(KokoroAneVariant::japanese);
  // The bundle folder itself stays, so a check for its existence alone would take the model as
  // present. The text read back below must come from the hub, because the local weights are gone.
  fs::remove_all(folder / "KokoroNoise_v2.mlmodelc" / "weights");
  D::ensureModels(KokoroAneVariant::japanese, root_);
  EXPECT_EQ(fileText(folder / "KokoroNoise_v2.mlmodelc" / "weights" / "main.onnx"), "new-weights");
}

TEST_F(KokoroResourceDownloader, NoDirectoryMeansTheCacheRootsModelsFolder) {
  // Points the default cache root at the test's temporary folder, so the result does not depend on
  // the user's own cache.
  const platform::test::ScopedEnv cache("XDG_CACHE_HOME", temp_.path().c_str());
  EXPECT_EQ(D::repoDirectory(KokoroAneVariant::mandarin),
            temp_.path() / "dezerezizi" / "Models" / "kokoro-82m-coreml" / "ANE-zh");
  // A given directory is used as it is, without dezerezizi/Models in between, even while
  // XDG_CACHE_HOME is set. French shares the ANE folder with English.
  EXPECT_EQ(D::repoDirectory(KokoroAneVariant::french, root_), root_ / "kokoro-82m-coreml" / "ANE");
}

// English packs lie beside the models and Mandarin ones under voices, both on the hub and on disk.
// The two packs get different bytes, so a mix-up would show in the file read back.
TEST_F(KokoroResourceDownloader, VoicePacksLieWhereTheirVariantKeepsThem) {
  hub_.addFile(kokoroRepo, "main", "ANE/af_heart.bin", voiceBytes());
  hub_.addFile(kokoroRepo, "main", "ANE-zh/voices/zf_001.bin", voiceBytes(1));
  const fs::path english =
      D::ensureVoicePack("af_heart", KokoroAneVariant::english, repoFolder(KokoroAneVariant::english));
  const fs::path mandarin =
      D::ensureVoicePack("zf_001", KokoroAneVariant::mandarin, repoFolder(KokoroAneVariant::mandarin));
  EXPECT_EQ(english, repoFolder(KokoroAneVariant::english) / "af_heart.bin");
  EXPECT_EQ(mandarin, repoFolder(KokoroAneVariant::mandarin) / "voices" / "zf_001.bin");
  EXPECT_EQ(fileText(mandarin), voiceBytes(1));
  EXPECT_EQ(fileRequests(), (std::vector<std::string>{"/" + kokoroRepo + "/resolve/main/ANE/af_heart.bin",
                                                      "/" + kokoroRepo + "/resolve/main/ANE-zh/voices/zf_001.bin"}));
  EXPECT_TRUE(logged("Downloaded voice pack 'zf_001' (510 KB)"));
}

// Dots, slashes, spaces and punctuation are dropped, so "../af_x1" becomes one plain file name,
// while underscores and letters and digits beyond ASCII stay. "---" is refused before any request,
// and the message quotes the name as it was given.
TEST_F(KokoroResourceDownloader, VoiceNamesAreSanitised) {
  EXPECT_EQ(D::sanitizedVoiceName("a b!c"), "abc");
  EXPECT_EQ(D::sanitizedVoiceName("../af_x1"), "af_x1");
  EXPECT_EQ(D::sanitizedVoiceName("zf_é٣"), "zf_é٣");
  const auto error = kokoroError([&] { D::ensureVoicePack("---", KokoroAneVariant::english, root_); });
  EXPECT_STREQ(error.what(), "KokoroAne download failed: Invalid voice name: ---");
  EXPECT_TRUE(hub_.requests().empty());
}

// Both binaries are one byte short. af_x has a JSON pack to fall back on and ends up with the full
// bytes; jf_x has none, so the error lists the Japanese voices and the short file must not stay on
// disk, where a later call would find it.
TEST_F(KokoroResourceDownloader, AShortBinaryFallsBackToJsonOrIsNotFound) {
  hub_.addFile(kokoroRepo, "main", "ANE/af_x.bin", voiceBytes().substr(1));
  hub_.addFile(kokoroRepo, "main", "voices/af_x.json", voiceJson());
  hub_.addFile(kokoroRepo, "main", "ANE-ja/voices/jf_x.bin", voiceBytes().substr(1));
  const fs::path english = D::ensureVoicePack("af_x", KokoroAneVariant::english, repoFolder(KokoroAneVariant::english));
  EXPECT_EQ(fileText(english), voiceBytes());

  const auto error = kokoroError(
      [&] { D::ensureVoicePack("jf_x", KokoroAneVariant::japanese, repoFolder(KokoroAneVariant::japanese)); });
  EXPECT_EQ(error.kind(), KokoroAneError::Kind::voiceNotFound);
  EXPECT_EQ(error.available(),
            (std::vector<std::string>{"jf_alpha", "jf_gongitsune", "jf_nezumi", "jf_tebukuro", "jm_kumo"}));
  EXPECT_FALSE(fs::exists(repoFolder(KokoroAneVariant::japanese) / "voices" / "jf_x.bin"));
}

TEST_F(KokoroResourceDownloader, AJsonPackIsConvertedOnceAndThenReadFromDisk) {
  const std::string json = voiceJson();
  // Only the JSON is published, so the pack has to be converted. It is saved under the .bin name,
  // which is where the second call finds it.
  hub_.addFile(kokoroRepo, "main", "voices/ff_x.json", json);
  const fs::path folder = repoFolder(KokoroAneVariant::french);
  const fs::path pack = D::ensureVoicePack("ff_x", KokoroAneVariant::french, folder);
  EXPECT_EQ(pack, folder / "ff_x.bin");
  EXPECT_EQ(fileText(pack), voiceBytes());
  EXPECT_EQ(messagesAt(platform::log::LogType::info),
            (std::vector<std::string>{"Downloading voice pack 'ff_x' (french) from HuggingFace...",
                                      "Converted voice pack 'ff_x' from voices/ff_x.json (" +
                                          std::to_string(json.size() / 1024) + " KB → 510 KB)"}));
  // Forgets the requests of the first call, so the check below sees only what the second one
  // sends.
  hub_.clearRequests();
  EXPECT_EQ(D::ensureVoicePack("ff_x", KokoroAneVariant::french, folder), pack);
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(KokoroResourceDownloader, UndecodableJsonIsNotFound) {
  // The first body is cut off before its closing brace. The second is built with 509, unlike the
  // default voiceJson() that converts in the tests above.
  for (const std::string& body : {std::string("{\"1\":[1,2]"), voiceJson(509)}) {
    hub_.addFile(kokoroRepo, "main", "voices/am_x.json", body);
    const auto error = kokoroError([&] { D::ensureVoicePack("am_x", KokoroAneVariant::english, root_); });
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::voiceNotFound);
    // The list belongs to the variant asked for: 54 names for English, against the five Japanese
    // ones above.
    EXPECT_EQ(error.available().size(), 54u);
    EXPECT_FALSE(fs::exists(root_ / "am_x.bin"));
  }
}

// A cached pack counts only if its size is right: the five bytes of "short" are replaced.
// voiceBytes(2) makes the new content tell itself apart from the default pack.
TEST_F(KokoroResourceDownloader, ACachedPackOfAnotherSizeIsFetchedAgain) {
  const fs::path folder = repoFolder(KokoroAneVariant::english);
  writeFile(folder / "af_heart.bin", "short");
  hub_.addFile(kokoroRepo, "main", "ANE/af_heart.bin", voiceBytes(2));
  EXPECT_EQ(fileText(D::ensureVoicePack("af_heart", KokoroAneVariant::english, folder)), voiceBytes(2));
}

}  // namespace
}  // namespace dezerezizi::testing

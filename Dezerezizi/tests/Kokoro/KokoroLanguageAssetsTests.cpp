// The language front ends' files through the local hub: required assets
// throw the hub's error, optional ones log why they are missing and give
// none, and present files cost no request.
#include <gtest/gtest.h>

#include <set>

#include "Dezerezizi/Kokoro/KokoroAneResourceDownloader.h"
#include "Dezerezizi/ModelRegistry/AssetDownloader.h"
#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/tests/Kokoro/KokoroHubSupport.h"
#include "Dezerezizi/tests/support/MorphDictionaryWriter.h"

namespace dezerezizi::testing {
namespace {

namespace fs = std::filesystem;
namespace D = KokoroAneResourceDownloader;

// Must equal the category the downloader logs under, or the checks for an empty log would pass
// without proving anything.
constexpr const char* assetsCategory = "KokoroAneResourceDownloader";

// Adds short names for the variant folders and for the folder that the language-independent files
// share.
class KokoroLanguageAssets : public KokoroHub {
 protected:
  // The validator is not part of the fixture and would outlive the test. One test installs a
  // lambda that refers to its own locals, so it has to be cleared before the next test runs; an
  // empty function brings back the default check.
  void TearDown() override {
    D::testing::setJapaneseAssetValidator({});
    KokoroHub::TearDown();
  }
  fs::path mandarin() const { return repoFolder(KokoroAneVariant::mandarin); }
  fs::path japanese() const { return repoFolder(KokoroAneVariant::japanese); }
  fs::path shared() const { return root_ / "kokoro"; }
  std::vector<std::string> logs() const { return messagesOf(assetsCategory); }
  // The path counts from the repository root, so variant files need their "ANE-zh/" or "ANE-ja/"
  // prefix written out.
  void publishRoot(const std::string& path, const std::string& bytes) { hub_.addFile(kokoroRepo, "main", path, bytes); }
};

// With both files present the call gives the folder without a request or a log line. After one is
// removed, just that one is requested.
TEST_F(KokoroLanguageAssets, PinyinFilesAreFetchedOnlyWhenMissing) {
  writeFile(mandarin() / "g2p" / "pinyin_phrases.bin", "phrases");
  writeFile(mandarin() / "g2p" / "pinyin_single.bin", "single");
  EXPECT_EQ(D::ensureMandarinG2PAssets(mandarin()), mandarin() / "g2p");
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_TRUE(logs().empty());

  fs::remove(mandarin() / "g2p" / "pinyin_single.bin");
  // 3000 bytes are logged as "2 KB": 3000 / 1024 is about 2.9, and the fraction is cut off.
  publishRoot("ANE-zh/assets/pinyin_single.bin", std::string(3000, 's'));
  D::ensureMandarinG2PAssets(mandarin());
  EXPECT_EQ(fileText(mandarin() / "g2p" / "pinyin_single.bin"), std::string(3000, 's'));
  EXPECT_EQ(fileRequests(),
            std::vector<std::string>{"/" + kokoroRepo + "/resolve/main/ANE-zh/assets/pinyin_single.bin"});
  EXPECT_EQ(messagesAt(platform::log::LogType::info),
            (std::vector<std::string>{"Downloading Mandarin G2P asset 'pinyin_single.bin' from "
                                      "Zoviva/kokoro-82m-coreml/ANE-zh/assets/...",
                                      "Cached pinyin_single.bin (2 KB)"}));
}

// Nothing is published, so the first file asked for answers 404 and the exception names it. The
// "g2p" folder has been created by then but must hold no partial file.
TEST_F(KokoroLanguageAssets, AMissingPinyinFileOnTheHubIsTheHubsError) {
  try {
    D::ensureMandarinG2PAssets(mandarin());
    ADD_FAILURE() << "no error";
  } catch (const AssetDownloader::Error& error) {
    EXPECT_EQ(error.description(), "Mandarin G2P asset pinyin_phrases.bin");
    EXPECT_EQ(error.statusCode(), 404);
  }
  EXPECT_TRUE(fs::is_empty(mandarin() / "g2p"));
}

// Both tables are published and the connection for the second is dropped, so the failure is one of
// transport, not a missing file. The call gives no folder instead of throwing, and the table
// stored before the failure stays.
TEST_F(KokoroLanguageAssets, AnUnreachableHmmTableDisablesSegmentationAndKeepsEarlierTables) {
  publishRoot("ANE-zh/assets/seg_hmm_start.bin", "start");
  publishRoot("ANE-zh/assets/seg_hmm_trans.bin", "trans");
  hub_.queueFault(LocalModelHub::filePath(kokoroRepo, "main", "ANE-zh/assets/seg_hmm_trans.bin"), {.dropAfter = 0});
  EXPECT_EQ(D::ensureSegHmmAssets(mandarin()), std::nullopt);
  EXPECT_EQ(fileText(mandarin() / "g2p" / "seg_hmm_start.bin"), "start");
  EXPECT_FALSE(fs::exists(mandarin() / "g2p" / "seg_hmm_trans.bin"));
  const auto warnings = messagesAt(platform::log::LogType::error);
  ASSERT_EQ(warnings.size(), 1u);
  // The reason in the middle depends on the network error, so the message is matched by its start
  // and its end. rfind with position 0 looks at the start alone.
  EXPECT_EQ(warnings[0].rfind("Segmentation HMM asset 'seg_hmm_trans.bin' unavailable (", 0), 0u) << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with("); HMM segmentation disabled.")) << warnings[0];
}

// The bundle is needed for a result, but its absence is logged, not thrown. Once it is written to
// the cache, the same call gives the folder without a request.
TEST_F(KokoroLanguageAssets, G2pwWithoutItsBundleRunsDictOnly) {
  publishRoot("ANE-zh/g2pw/vocab.txt", "[PAD]\n");
  publishRoot("ANE-zh/g2pw/POLYPHONIC_CHARS.txt", "了\tle5\n");
  EXPECT_EQ(D::ensureG2pwAssets(mandarin()), std::nullopt);
  EXPECT_TRUE(logged("g2pW CoreML bundle missing at " + (mandarin() / "g2pw" / "g2pw.mlmodelc").string() +
                     " — Mandarin G2P will run dict-only"));
  writeKokoroBundle(mandarin() / "g2pw" / "g2pw.mlmodelc", true);
  hub_.clearRequests();
  EXPECT_EQ(D::ensureG2pwAssets(mandarin()), mandarin() / "g2pw");
  EXPECT_TRUE(hub_.requests().empty());
}

// The replacement also starts with "bad", so a second check would reject it again. The list of
// checked names shows "matrix.bin" once, and the fresh bytes are kept.
TEST_F(KokoroLanguageAssets, ARejectedJapaneseFileIsFetchedAndNotCheckedAgain) {
  const fs::path g2p = japanese() / "g2p";
  // Fills the cache completely, so that a request can come from a rejection alone.
  for (const auto name : KokoroAneConstants::japaneseAssetFiles) writeFile(g2p / std::string(name), "cached");
  writeFile(g2p / "matrix.bin", "bad");
  publishRoot("ANE-ja/assets/matrix.bin", "bad but fresh");
  std::vector<std::string> checked;
  // Captures the test's locals by reference, which is why TearDown clears it.
  D::testing::setJapaneseAssetValidator([&](std::string_view name, const fs::path& file) {
    checked.emplace_back(name);
    if (fileText(file).starts_with("bad")) throw KokoroAneError::inputProcessingFailed("matrix too small");
  });
  EXPECT_EQ(D::ensureJapaneseG2PAssets(japanese()), g2p);
  EXPECT_EQ(checked, (std::vector<std::string>{"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"}));
  EXPECT_EQ(fileText(g2p / "matrix.bin"), "bad but fresh");
  EXPECT_EQ(fileRequests(), std::vector<std::string>{"/" + kokoroRepo + "/resolve/main/ANE-ja/assets/matrix.bin"});
  EXPECT_EQ(messagesAt(platform::log::LogType::error),
            std::vector<std::string>{"Cached Japanese G2P asset 'matrix.bin' rejected (KokoroAne input processing "
                                     "failed: matrix too small); re-downloading"});
}

// No validator is installed, so the built-in one judges the files. It must reject a cut-off matrix
// and an empty word list, and both are fetched in that order while the remaining files are left
// alone.
TEST_F(KokoroLanguageAssets, TheDefaultJapaneseCheckIsTheDictionaryReaders) {
  const fs::path g2p = japanese() / "g2p";
  writeScriptedJapaneseAssets(g2p);
  writeFile(g2p / "ja_words.txt", "");
  // One byte short of its header: the reader's size check refuses it.
  const std::string matrix = fileText(g2p / "matrix.bin");
  // Removes the last byte after the full text was saved, since the hub publishes the full version
  // for the repair.
  writeFile(g2p / "matrix.bin", matrix.substr(0, matrix.size() - 1));
  publishRoot("ANE-ja/assets/ja_words.txt", "語\n");
  publishRoot("ANE-ja/assets/matrix.bin", matrix);
  D::ensureJapaneseG2PAssets(japanese());
  EXPECT_EQ(fileText(g2p / "ja_words.txt"), "語\n");
  EXPECT_EQ(fileText(g2p / "matrix.bin"), matrix);
  EXPECT_EQ(fileRequests(), (std::vector<std::string>{"/" + kokoroRepo + "/resolve/main/ANE-ja/assets/matrix.bin",
                                                      "/" + kokoroRepo + "/resolve/main/ANE-ja/assets/ja_words.txt"}));
  const auto warnings = messagesAt(platform::log::LogType::error);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[1], "Cached Japanese G2P asset 'ja_words.txt' rejected (KokoroAne model 'Japanese G2P asset "
                         "ja_words.txt is empty' not loaded. Call initialize() first.); re-downloading");
}

// The flag selects one lexicon, so asking for British must not bring in the American file.
TEST_F(KokoroLanguageAssets, TheEnglishLexiconIsOptional) {
  publishRoot("gb_lexicon_cache.json", "{\"lower\":{},\"caseSensitive\":{}}");
  EXPECT_EQ(D::ensureEnglishLexiconCache(root_, true), shared());
  EXPECT_TRUE(fs::exists(shared() / "gb_lexicon_cache.json"));
  EXPECT_FALSE(fs::exists(shared() / "us_lexicon_cache.json"));

  // Points the registry away from the hub, so a download now fails. The American lexicon gives no
  // folder and one log line, while the British one is still found because it is already cached.
  ModelRegistry::setBaseURLOverride("https://127.0.0.1:1");
  EXPECT_EQ(D::ensureEnglishLexiconCache(root_, false), std::nullopt);
  const auto warnings = messagesAt(platform::log::LogType::error);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("English lexicon cache unavailable (")) << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with(") — falling back to BART G2P only")) << warnings[0];
  EXPECT_EQ(D::ensureEnglishLexiconCache(root_, true), shared());
}

// The first call stores the file and the second finds it without a request. A name that climbs out
// of the folder with ".." is refused with an exception, even though a file of that plain name
// exists.
TEST_F(KokoroLanguageAssets, KokoroFilesStayInTheSharedFolder) {
  publishRoot("es_lexicon_cache.json", "{}");
  EXPECT_EQ(D::ensureKokoroFile("es_lexicon_cache.json", root_), shared() / "es_lexicon_cache.json");
  hub_.clearRequests();
  EXPECT_EQ(D::ensureKokoroFile("es_lexicon_cache.json", root_), shared() / "es_lexicon_cache.json");
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_THROW(D::ensureKokoroFile("../es_lexicon_cache.json", root_), DownloadError);
}

// Both bundles are already cached and just the vocabulary is missing, which is enough to start the
// download.
TEST_F(KokoroLanguageAssets, SharedG2PModelsComeThroughTheG2POnlyDownload) {
  publishBundle("", "G2PEncoder.mlmodelc", true);
  publishBundle("", "G2PDecoder.mlmodelc", true);
  publishRoot("g2p_vocab.json", "{\"a\":1}");
  writeKokoroBundle(shared() / "G2PEncoder.mlmodelc", true, "new-weights");
  writeKokoroBundle(shared() / "G2PDecoder.mlmodelc", true, "new-weights");
  D::ensureSharedG2PAssets(root_);
  EXPECT_EQ(fileText(shared() / "g2p_vocab.json"), "{\"a\":1}");
  EXPECT_TRUE(logged("Downloading shared kokoro G2P assets from HuggingFace..."));
  // Requests and log lines are cleared so that the second call is judged alone: with everything
  // present it must be silent.
  hub_.clearRequests();
  sink_->clear();
  D::ensureSharedG2PAssets(root_);
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_TRUE(logs().empty());
}

// Both bundles are on the hub and in the cache, but the encoder's has lost its weights. A folder
// that exists is therefore not enough to count as complete, and repairing it must not fetch the
// decoder.
TEST_F(KokoroLanguageAssets, AnIncompleteMultilingualBundleIsFetchedAlone) {
  publishBundle("", "MultilingualG2PDecoder.mlmodelc", true);
  publishBundle("", "MultilingualG2PEncoder.mlmodelc", true);
  writeKokoroBundle(shared() / "MultilingualG2PDecoder.mlmodelc", true, "new-weights");
  writeKokoroBundle(shared() / "MultilingualG2PEncoder.mlmodelc", true, "new-weights");
  fs::remove_all(shared() / "MultilingualG2PEncoder.mlmodelc" / "weights");
  D::ensureMultilingualG2PModels(root_);
  // Proves that a download took place; the loop below would also pass with no requests.
  EXPECT_EQ(fileText(shared() / "MultilingualG2PEncoder.mlmodelc" / "weights" / "main.onnx"), "new-weights");
  for (const auto& path : fileRequests()) {
    EXPECT_NE(path.find("/MultilingualG2PEncoder.mlmodelc/"), std::string::npos) << path;
  }
  EXPECT_TRUE(logged("Downloading MultilingualG2PEncoder.mlmodelc from HuggingFace..."));
  EXPECT_FALSE(logged("Downloading MultilingualG2PDecoder.mlmodelc from HuggingFace..."));
}

}  // namespace
}  // namespace dezerezizi::testing

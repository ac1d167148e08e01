// Everything the Kokoro synthesiser reads, from an empty models folder: the
// stage models and default voice of every variant, the language assets and
// the three v3 asset folders, each file the hub's bytes; a second round with
// the hub offline makes no request and gives the same folders.
#include <gtest/gtest.h>

#include "Dezerezizi/Kokoro/KokoroAneResourceDownloader.h"
#include "Dezerezizi/Kokoro/V3/KokoroAneV3Assets.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/tests/Kokoro/KokoroV3Repository.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi::testing {
namespace {

namespace fs = std::filesystem;
namespace D = KokoroAneResourceDownloader;
namespace V3 = KokoroAneV3Assets;

class KokoroDownloads : public KokoroHub {
 protected:
  void SetUp() override {
    KokoroHub::SetUp();
    for (const auto variant : {KokoroAneVariant::english, KokoroAneVariant::mandarin, KokoroAneVariant::japanese}) {
      publishVariant(variant);
    }
    for (const auto& [path, bytes] : std::map<std::string, std::string>{
             {"voices/ef_dora.json", voiceJson(510, 0.5f)},
             {"voices/ff_siwis.json", voiceJson(510, 0.625f)},
             {"ANE-zh/assets/pinyin_phrases.bin", "phrases"},
             {"ANE-zh/assets/pinyin_single.bin", "single"},
             {"ANE-zh/assets/seg_hmm_start.bin", "start"},
             {"ANE-zh/assets/seg_hmm_trans.bin", "trans"},
             {"ANE-zh/assets/seg_hmm_emit.bin", "emit"},
             {"ANE-zh/g2pw/vocab.txt", "[PAD]\n"},
             {"ANE-zh/g2pw/POLYPHONIC_CHARS.txt", "了\tle5\n"},
             {"ANE-ja/assets/sys.dic", "sys"},
             {"ANE-ja/assets/unk.dic", "unk"},
             {"ANE-ja/assets/char.bin", "char"},
             {"ANE-ja/assets/matrix.bin", "matrix"},
             {"ANE-ja/assets/ja_words.txt", "語\n"},
             {"us_lexicon_cache.json", "{\"lower\":{\"a\":\"ə\"},\"caseSensitive\":{}}"},
             {"gb_lexicon_cache.json", "{\"lower\":{\"a\":\"ɐ\"},\"caseSensitive\":{}}"},
             {"fr_lexicon_cache.json", "{\"lower\":{\"le\":\"lə\"},\"caseSensitive\":{},\"hAspireWords\":[]}"},
             {"es_lexicon_cache.json", "{\"lower\":{\"el\":\"el\"},\"caseSensitive\":{}}"},
             {"g2p_vocab.json", "{\"a\":1}"},
         }) {
      hub_.addFile(kokoroRepo, "main", path, bytes);
      published_[path] = bytes;
    }
    for (const std::string bundle : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "MultilingualG2PEncoder.mlmodelc",
                                     "MultilingualG2PDecoder.mlmodelc"}) {
      publishBundle("", bundle, true);
    }
    publishKokoroV3(hub_, repository_);
    V3::testing::setPins(repository_.pins);
  }
  void TearDown() override {
    V3::testing::setPins(std::nullopt);
    KokoroHub::TearDown();
  }

  // Every download of a full preparation; the folders each call returned.
  std::vector<fs::path> fetchEverything() {
    std::vector<fs::path> out;
    for (const auto variant : allKokoroAneVariants) {
      const fs::path folder = D::ensureModels(variant, root_);
      out.push_back(folder);
      out.push_back(D::ensureVoicePack(defaultVoice(variant), variant, folder));
    }
    const fs::path mandarin = D::repoDirectory(KokoroAneVariant::mandarin, root_);
    out.push_back(D::ensureMandarinG2PAssets(mandarin));
    out.push_back(D::ensureSegHmmAssets(mandarin).value_or("none"));
    out.push_back(D::ensureG2pwAssets(mandarin).value_or("none"));
    out.push_back(D::ensureJapaneseG2PAssets(D::repoDirectory(KokoroAneVariant::japanese, root_)));
    out.push_back(D::ensureKokoroFile("fr_lexicon_cache.json", root_));
    out.push_back(D::ensureKokoroFile("es_lexicon_cache.json", root_));
    out.push_back(D::ensureEnglishLexiconCache(root_, false).value_or("none"));
    out.push_back(D::ensureEnglishLexiconCache(root_, true).value_or("none"));
    D::ensureSharedG2PAssets(root_);
    D::ensureMultilingualG2PModels(root_);
    for (const auto variant : {KokoroAneVariant::english, KokoroAneVariant::mandarin, KokoroAneVariant::japanese}) {
      out.push_back(V3::prepareAssets(variant, root_, true));
    }
    return out;
  }

  std::map<std::string, std::string> published_;
  KokoroV3Repository repository_ = makeKokoroV3Repository();
};

TEST_F(KokoroDownloads, AnEmptyModelsFolderIsFilledWithTheHubsBytesAndThenServedOffline) {
  const auto folders = fetchEverything();
  for (const auto& folder : folders) EXPECT_NE(folder, fs::path("none"));

  const auto local = [&](const std::string& path) -> std::string {
    for (const std::string sub : {"ANE-zh/assets/", "ANE-ja/assets/"}) {
      if (path.starts_with(sub)) return "kokoro-82m-coreml/" + sub.substr(0, 6) + "/g2p/" + path.substr(sub.size());
    }
    if (path.starts_with("ANE-zh/g2pw/")) return "kokoro-82m-coreml/" + path;
    if (path.starts_with("voices/")) return "";
    return "kokoro/" + path;
  };
  for (const auto& [path, bytes] : published_) {
    const std::string relative = local(path);
    if (relative.empty()) continue;
    EXPECT_EQ(sha256Hex(fileText(root_ / relative)), sha256Hex(bytes)) << path;
  }
  EXPECT_EQ(fileText(root_ / "kokoro-82m-coreml/ANE/ef_dora.bin"), voiceBytes(0.5f));
  EXPECT_EQ(fileText(root_ / "kokoro-82m-coreml/ANE/ff_siwis.bin"), voiceBytes(0.625f));
  for (const auto variant : {KokoroAneVariant::english, KokoroAneVariant::mandarin, KokoroAneVariant::japanese}) {
    const fs::path dir = V3::assetDirectory(variant, root_);
    const auto& manifest = repository_.manifests.at(variant);
    for (const auto& file : V3::selectManifestFiles(manifest, true)) {
      EXPECT_EQ(sha256Hex(fileText(dir / file.path)), file.sha256) << file.path;
    }
    const std::string prefix = manifest.base.directory + "/";
    for (const auto& [path, bytes] : repository_.files.at(baseRevisionPin)) {
      if (!path.starts_with(prefix) || path.find(".ml") == std::string::npos) continue;
      EXPECT_EQ(sha256Hex(fileText(dir / "base" / path.substr(prefix.size()))), sha256Hex(bytes)) << path;
    }
  }

  hub_.clearRequests();
  ModelHub::setOfflineMode(true);
  EXPECT_EQ(fetchEverything(), folders);
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(KokoroDownloads, ACancelledPreparationWritesNothing) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(V3::prepareAssets(KokoroAneVariant::english, root_, true, stop.get_token()), platform::Cancelled);
  EXPECT_THROW(D::ensureVoicePack("af_heart", KokoroAneVariant::english, root_, stop.get_token()), platform::Cancelled);
  EXPECT_THROW(D::ensureModels(KokoroAneVariant::english, root_, {}, {}, stop.get_token()), platform::Cancelled);
  EXPECT_TRUE(hub_.requests().empty());
  for (const auto& entry : fs::recursive_directory_iterator(root_))
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

}  // namespace
}  // namespace dezerezizi::testing

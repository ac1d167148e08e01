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

// Serves a generated repository from the test hub at three revisions, main and the two pinned
// ones, and sets the v3 pins to match it. The tests then run the real download functions against
// root_.
class KokoroDownloads : public KokoroHub {
 protected:
  // The generator's folders, published as they are.
  void SetUp() override {
    KokoroHub::SetUp();
    publishFolder(kokoroRepo, "main", hubFolder_ / "main");
    publishFolder(kokoroRepo, v3RevisionPin, hubFolder_ / v3RevisionPin);
    publishFolder(kokoroRepo, baseRevisionPin, hubFolder_ / baseRevisionPin);
    // The pins are state outside the fixture, so they are set for each test and taken back in
    // TearDown; left in place they would reach tests that run later in the same process.
    V3::testing::setPins(repository_.pins);
  }
  void TearDown() override {
    V3::testing::setPins(std::nullopt);
    KokoroHub::TearDown();
  }

  // Every download of a full preparation; the folders each call returned.
  std::vector<fs::path> fetchEverything() {
    // The order of the entries matters, as the offline round compares its whole list with this
    // one.
    std::vector<fs::path> out;
    for (const auto variant : allKokoroAneVariants) {
      // The voice pack goes into the folder that ensureModels returns, so the models have to come
      // first for each variant.
      const fs::path folder = D::ensureModels(variant, root_);
      out.push_back(folder);
      out.push_back(D::ensureVoicePack(defaultVoice(variant), variant, folder));
    }
    const fs::path mandarin = D::repoDirectory(KokoroAneVariant::mandarin, root_);
    out.push_back(D::ensureMandarinG2PAssets(mandarin));
    // Some assets come back as an optional. An absent one is recorded as the path "none", which
    // lets the test find it in the list rather than fail here on an empty optional.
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

  // Must be declared before repository_, which is read from this folder while the members are
  // being initialised.
  const fs::path hubFolder_ = fs::path(KOKORO_MODELS_DIR) / "hub";
  KokoroV3Repository repository_ = readKokoroV3Repository(hubFolder_);
};

TEST_F(KokoroDownloads, AnEmptyModelsFolderIsFilledWithTheHubsBytesAndThenServedOffline) {
  const auto folders = fetchEverything();
  for (const auto& folder : folders) EXPECT_NE(folder, fs::path("none"));

  // Where each file of the generated "main" folder lands locally; none for
  // files no preparation needs.
  const auto local = [&](const std::string& path) -> std::string {
    for (const std::string sub : {"ANE-zh/assets/", "ANE-ja/assets/"}) {
      // The first six characters name the language folder, and "assets" becomes "g2p":
      // "ANE-zh/assets/a.txt" lands at "kokoro-82m-coreml/ANE-zh/g2p/a.txt". This has to come
      // before the general "ANE" rule below, which would keep "assets" in the path.
      if (path.starts_with(sub)) return "kokoro-82m-coreml/" + sub.substr(0, 6) + "/g2p/" + path.substr(sub.size());
    }
    if (path.starts_with("voices/") || path.find("KokoroVocoder_v2") != std::string::npos) return "";
    if (path.starts_with("ANE")) return "kokoro-82m-coreml/" + path;
    return "kokoro/" + path;
  };
  std::size_t checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(hubFolder_ / "main")) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = local(fs::relative(entry.path(), hubFolder_ / "main").generic_string());
    if (relative.empty()) continue;
    EXPECT_EQ(sha256Hex(fileText(root_ / relative)), sha256Hex(fileText(entry.path()))) << relative;
    ++checked;
  }
  // Without a lower limit the loop would pass on an empty folder or if the mapping skipped
  // everything.
  EXPECT_GT(checked, 90u);
  EXPECT_EQ(fileText(root_ / "kokoro-82m-coreml/ANE/ef_dora.bin"), voiceBytes(0.5f));
  EXPECT_EQ(fileText(root_ / "kokoro-82m-coreml/ANE/ff_siwis.bin"), voiceBytes(0.625f));
  for (const auto variant : {KokoroAneVariant::english, KokoroAneVariant::mandarin, KokoroAneVariant::japanese}) {
    const fs::path dir = V3::assetDirectory(variant, root_);
    const auto& manifest = repository_.manifests.at(variant);
    for (const auto& file : V3::selectManifestFiles(manifest, true)) {
      // The digest comes from the manifest, so this checks the local file against what the
      // manifest promises and not only against the hub's copy.
      EXPECT_EQ(sha256Hex(fileText(dir / file.path)), file.sha256) << file.path;
    }
    const std::string prefix = manifest.base.directory + "/";
    for (const auto& [path, bytes] : repository_.files.at(baseRevisionPin)) {
      // Only files under the manifest's base directory with ".ml" in their path are expected; they
      // land in "base" with that directory cut from the front.
      if (!path.starts_with(prefix) || path.find(".ml") == std::string::npos) continue;
      EXPECT_EQ(sha256Hex(fileText(dir / "base" / path.substr(prefix.size()))), sha256Hex(bytes)) << path;
    }
  }

  // Forgets the requests of the first round, so the empty list at the end speaks for the offline
  // round alone.
  hub_.clearRequests();
  ModelHub::setOfflineMode(true);
  EXPECT_EQ(fetchEverything(), folders);
  EXPECT_TRUE(hub_.requests().empty());
}

// The stop is requested before any call, so each function has to notice it before its first
// request. Empty folders may be left behind, but no regular file.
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

/*
 * Checks the helpers that compare paths, choose the noise model's archive and decide from the
 * models folder which packs are installed and whether they suffice. The tests work on real files
 * and links in scratch folders. The choice of archive also depends on the engine's resource
 * folder, which is shared by the whole process, so the test that sets it puts it back.
 */
#include <gtest/gtest.h>

#include "Tirlow/AppServices/PathHelpers.h"
#include "Tirlow/tests/support/AppTestSupport.h"
#include "TirlowEngine/Analysis/EngineResources.h"
#include "TirlowEngine/LanguagePacks/Layout.h"

namespace tirlow {
namespace {

TEST(PathHelpers, CanonicalPathResolvesLinksAndKeepsMissingTail) {
  testing::ScratchFolder folder;
  std::filesystem::create_directories(folder / "Real");
  std::filesystem::create_symlink(folder / "Real", folder / "link");
  const auto real = canonicalPath(folder / "Real");
  EXPECT_EQ(canonicalPath(folder / "link"), real);
  // The part that does not exist is kept, but in lower case, so on a case-sensitive file system
  // the result need not name the file it came from.
  EXPECT_EQ(canonicalPath(folder / "link/Not/There"), real + "/not/there");
  EXPECT_EQ(canonicalPath("/"), "/");
}

TEST(PathHelpers, InsideFolder) {
  testing::ScratchFolder folder;
  std::filesystem::create_directories(folder / "x/ab");
  std::filesystem::create_directories(folder / "x/abc");
  std::filesystem::create_directories(folder / "elsewhere");
  std::filesystem::create_symlink(folder / "x/ab", folder / "elsewhere/into");
  EXPECT_TRUE(isInsideFolder("/a/../b", folder / "x"));
  EXPECT_TRUE(isInsideFolder(folder / "x/ab", folder / "x/ab"));
  EXPECT_TRUE(isInsideFolder(folder / "x/ab/new/deeper", folder / "x/ab"));
  // The names share their beginning, so comparing plain text would take x/abc for a part of x/ab.
  // Whole path components have to match.
  EXPECT_FALSE(isInsideFolder(folder / "x/abc", folder / "x/ab"));
  // The link is followed first: elsewhere/into leads to x/ab, so p lies inside it.
  EXPECT_TRUE(isInsideFolder(folder / "elsewhere/into/p", folder / "x/ab"));
  EXPECT_FALSE(isInsideFolder(folder / "elsewhere", folder / "x/ab"));
}

TEST(PathHelpers, TheNoiseModelIsThePersonsOwnElseTheShippedOne) {
  testing::ScratchFolder folder;
  const auto models = folder / "Models";
  const auto resources = folder / "share/tirlow";
  const std::string name = "NoiseModel3_onnx.tar.gz";
  struct Case {
    const char* what;
    bool own;
    bool shipped;
    std::filesystem::path expected;
  };
  const std::vector<Case> cases = {
      {"only the shipped archive", false, true, resources / name},
      {"the models folder's own overrides it", true, true, models / name},
      {"the own one alone", true, false, models / name},
      {"neither: the models folder, read as missing", false, false, models},
  };
  for (const auto& c : cases) {
    // Removes what the last case wrote, so that each starts with neither archive.
    std::filesystem::remove_all(folder.path());
    std::filesystem::create_directories(models);
    std::filesystem::create_directories(resources);
    if (c.own) testing::writeText(models / name, "own");
    if (c.shipped) testing::writeText(resources / name, "shipped");
    EngineResources::setFolder(resources);
    EXPECT_EQ(noiseModelArchive(models), c.expected) << c.what;
  }
  // Ends the override, or later tests in this process would look in a folder that is gone. The
  // last case left the models folder empty, so the archive found next comes from the default
  // resources.
  EngineResources::setFolder({});
  // The build tree's program finds the archive the build ships.
  EXPECT_EQ(noiseModelArchive(models).filename(), name);
}

TEST(PathHelpers, RequiredPacks) {
  std::vector<AppLanguage> languages = {{"en", false, "align-en"}, {"de", false, "align-de"}};
  EXPECT_FALSE(hasRequiredModels({kRecogniserPack, kSpeakerPack}, languages));
  // One aligner of the listed languages is enough; align-en is not there.
  EXPECT_TRUE(hasRequiredModels({kRecogniserPack, kSpeakerPack, "align-de"}, languages));
  EXPECT_FALSE(hasRequiredModels({kRecogniserPack, kSpeakerPack, "align-de"}, {}));
  EXPECT_FALSE(hasRequiredModels({}, languages));

  testing::ScratchFolder models;
  for (const auto* id : {kRecogniserPack, kSpeakerPack}) {
    std::filesystem::create_directories(models / id);
    Layout::writeMarker(models / id, Layout::Marker{"1"});
  }
  std::filesystem::create_directories(models / "align-en");
  // A folder whose marker cannot be read does not count as installed.
  testing::writeText(models / "align-en/.installed", "not json");
  EXPECT_EQ(scanInstalledModels(models.path(), languages), (std::set<std::string>{kRecogniserPack, kSpeakerPack}));
  EXPECT_GT(volumeFreeSpace(models / "not/yet/there.bin"), 0);
  testing::writeText(models / "diarizer/a.bin", std::string(1000, 'x'));
  EXPECT_GE(folderByteCount(models / "diarizer"), 1000);
}

}  // namespace
}  // namespace tirlow

#include <gtest/gtest.h>

#include "Tirlow/AppServices/PathHelpers.h"
#include "Tirlow/tests/support/AppTestSupport.h"
#include "TirlowEngine/LanguagePacks/Layout.h"

namespace tirlow {
namespace {

TEST(PathHelpers, CanonicalPathResolvesLinksAndKeepsMissingTail) {
  testing::ScratchFolder folder;
  std::filesystem::create_directories(folder / "Real");
  std::filesystem::create_symlink(folder / "Real", folder / "link");
  const auto real = canonicalPath(folder / "Real");
  EXPECT_EQ(canonicalPath(folder / "link"), real);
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
  EXPECT_FALSE(isInsideFolder(folder / "x/abc", folder / "x/ab"));
  EXPECT_TRUE(isInsideFolder(folder / "elsewhere/into/p", folder / "x/ab"));
  EXPECT_FALSE(isInsideFolder(folder / "elsewhere", folder / "x/ab"));
}

TEST(PathHelpers, RequiredPacks) {
  std::vector<AppLanguage> languages = {{"en", false, "align-en"}, {"de", false, "align-de"}};
  EXPECT_FALSE(hasRequiredModels({kRecogniserPack, kSpeakerPack}, languages));
  EXPECT_TRUE(hasRequiredModels({kRecogniserPack, kSpeakerPack, "align-de"}, languages));
  EXPECT_FALSE(hasRequiredModels({kRecogniserPack, kSpeakerPack, "align-de"}, {}));
  EXPECT_FALSE(hasRequiredModels({}, languages));

  testing::ScratchFolder models;
  for (const auto* id : {kRecogniserPack, kSpeakerPack}) {
    std::filesystem::create_directories(models / id);
    Layout::writeMarker(models / id, Layout::Marker{"1"});
  }
  std::filesystem::create_directories(models / "align-en");
  testing::writeText(models / "align-en/.installed", "not json");
  EXPECT_EQ(scanInstalledModels(models.path(), languages), (std::set<std::string>{kRecogniserPack, kSpeakerPack}));
  EXPECT_GT(volumeFreeSpace(models / "not/yet/there.bin"), 0);
  testing::writeText(models / "diarizer/a.bin", std::string(1000, 'x'));
  EXPECT_GE(folderByteCount(models / "diarizer"), 1000);
}

}  // namespace
}  // namespace tirlow

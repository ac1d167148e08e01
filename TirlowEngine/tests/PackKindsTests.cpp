/*
 * Holds the declared pack kinds, the built-in recipes and the code that locates installed packs to
 * one set of ids, folders and file names. The declarations are compared with literal values first,
 * then the recipes' output folders with the declarations. The last test fills temporary folders
 * with the required file names, installs them under a models root and compares the installed
 * folders with those the readers return.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TirlowEngine/Analysis/CtcAligner.h"
#include "TirlowEngine/Analysis/SpeakerLabeler.h"
#include "TirlowEngine/Analysis/Transcriber.h"
#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "TirlowEngine/LanguagePacks/PackRecipe.h"
#include "TirlowEngine/tests/support/InstallPack.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace {

namespace fs = std::filesystem;
using namespace tirlow;

TEST(PackKinds, EachKindIsDeclaredWithItsIdFolderAndFiles) {
  const struct {
    PackKinds::Kind kind;
    std::string id;
    std::string candidates;
    std::vector<std::string> someFiles;
  } cases[] = {
      {PackKinds::recogniser(), "asr-parakeet-v3", "hf/Zoviva/parakeet-tdt-0.6b-v3-coreml/resolve",
       {"Encoder.mlmodelc", "parakeet_vocab.json"}},
      {PackKinds::speakers(), "diarizer", "hf/Zoviva/speaker-diarization-coreml/resolve", {"Segmentation.mlmodelc"}},
      {PackKinds::aligner("align-de"), "align-de", "packs/align-de", {"Aligner.mlmodelc", "vocab.json"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.kind.id, c.id);
    EXPECT_EQ(c.kind.candidates, c.candidates) << c.id;
    EXPECT_TRUE(std::is_sorted(c.kind.requiredFiles.begin(), c.kind.requiredFiles.end())) << c.id;
    for (const auto& file : c.someFiles)
      EXPECT_NE(std::find(c.kind.requiredFiles.begin(), c.kind.requiredFiles.end(), file), c.kind.requiredFiles.end())
          << c.id << ": " << file;
    // The version becomes the last path component: "packs/align-de" with "v1" gives
    // "packs/align-de/v1".
    EXPECT_EQ(c.kind.contentFolder("v1"), c.candidates + "/v1");
  }
  EXPECT_EQ(PackKinds::enginePacks(), (std::vector<std::string>{"asr-parakeet-v3", "diarizer"}));
  // The region does not enter the id, so "pt_BR" gives "align-pt" and not a pack of its own.
  EXPECT_EQ(PackKinds::alignerID("pt_BR"), "align-pt");
}

TEST(PackKinds, TheBuiltInRecipesWriteWhereTheKindsSay) {
  const auto& recipes = PackRecipe::builtIn();
  // The recipes are addressed by position below, so a changed count has to end the test before an
  // index runs past the end.
  ASSERT_EQ(recipes.size(), 3u);
  EXPECT_EQ(recipes[0].outPath, PackKinds::recogniser().contentFolder(PackKinds::builtRevision));
  // The aligner's folder ends in the recipe's own version, while the other two end in the shared
  // builtRevision.
  EXPECT_EQ(recipes[1].outPath, PackKinds::aligner(recipes[1].id).contentFolder(recipes[1].version));
  EXPECT_EQ(recipes[2].outPath, PackKinds::speakers().contentFolder(PackKinds::builtRevision));
  EXPECT_EQ(recipes[0].id, PackKinds::recogniserID);
  EXPECT_EQ(recipes[1].id, PackKinds::alignerID("en-US"));
  EXPECT_EQ(recipes[2].id, PackKinds::speakersID);
}

// What the store installs, every reader finds: a folder holding a kind's
// files, installed as that pack, is the folder the reader returns.
TEST(PackKinds, EachReaderFindsThePackTheStoreInstalls) {
  auto temp = platform::PrivateTempFolder::create("pack-kinds-");
  const fs::path root = temp.path() / "models";
  const auto lay = [&](const PackKinds::Kind& kind) {
    const fs::path folder = temp.path() / ("content-" + kind.id);
    for (const auto& file : kind.requiredFiles) {
      // Repeating this for every file does no harm, as an existing folder is accepted. No deeper
      // folders are made, so the required names must be plain names without a subfolder.
      fs::create_directories(folder);
      std::ofstream(folder / file) << "x";
    }
    return tirlow::testing::installFolderAsPack(folder, kind.id, root);
  };
  EXPECT_EQ(Transcriber::locateModels(root), lay(PackKinds::recogniser()));
  EXPECT_EQ(SpeakerLabeler::locateModels(Layout{root}), lay(PackKinds::speakers()));
  const std::string aligner = PackKinds::alignerID("de");
  EXPECT_EQ(CTCAligner::locatePack("de", root), lay(PackKinds::aligner(aligner)));
  EXPECT_EQ(Layout{root}.installedVersion(aligner), tirlow::testing::builtInRecipe(aligner).version);
}

}  // namespace

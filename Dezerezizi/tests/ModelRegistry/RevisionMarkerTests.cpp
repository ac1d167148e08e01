/*
 * Exercises the ModelHub functions that tie a model folder on disk to a revision: preparing a
 * folder, taking stock of one without a marker, and adopting one against a remote listing. The
 * fixture tests build a tree inside a private temporary folder, call one of these functions, then
 * look at which files survived and at the text of the marker file. The last test touches no disk:
 * it looks up remote paths in sets of the same shape as those an inventory returns.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/RevisionMarker.h"
#include "Dezerezizi/tests/HubFiles.h"
#include "platform/foundation/Files/PrivateTemp.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;
using ContentID = RemoteFile::ContentID;

namespace {
constexpr std::string_view pinned = "df2625ac79a7ac6b65ad868fee6d80f320da4232";

// Size and content ID are both computed from the given bytes, so a test states the remote content
// and a local file matches the entry just when it holds the same bytes.
RemoteFile listed(std::string path, std::string_view bytes) {
  return RemoteFile{std::move(path), static_cast<std::int64_t>(bytes.size()), ContentID::gitBlobSHA1(gitBlobSha1(bytes))};
}
}  // namespace

class RevisionFolders : public ::testing::Test {
 protected:
  // The repo folder sits one level below this one, which leaves room beside it for link targets
  // that must stay untouched.
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("dezerezizi-revision-");
  fs::path repo() const { return temp_.path() / "speaker-diarization"; }
  std::string marker() const { return readFile(repo() / ".dezerezizi-revision"); }
};

TEST_F(RevisionFolders, PrepareKeepsAMatchingMarkerAndResetsEverythingElse) {
  struct Case {
    const char* name;
    std::optional<std::string> markerText;
    std::string_view revision;
    bool kept;
  };
  // A pin matches when the marker equals it after surrounding white space is dropped; upper-case
  // hex does not match. For "main" the rule turns round: having no marker is the match, and a
  // marker with a pin forces a reset.
  const Case cases[] = {
      {"same with CR LF", std::string(pinned) + "\r\n", pinned, true},
      {"same with spaces", "  " + std::string(pinned) + "  ", pinned, true},
      {"other case", std::string("DF2625AC79A7AC6B65AD868FEE6D80F320DA4232"), pinned, false},
      {"not UTF-8", std::string("\xff\xfe"), pinned, false},
      {"absent for a pin", std::nullopt, pinned, false},
      {"absent for main", std::nullopt, "main", true},
      {"pinned marker asked for main", std::string(pinned) + "\n", "main", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case without a folder, so a marker from the case before cannot turn up in the
    // "absent" ones.
    fs::remove_all(repo());
    writeFile(repo() / "keep.bin", "x");
    if (c.markerText) writeFile(repo() / ".dezerezizi-revision", *c.markerText);
    ModelHub::prepareRevisionFolder(repo(), c.revision);
    EXPECT_EQ(fs::exists(repo() / "keep.bin"), c.kept);
    ASSERT_TRUE(fs::is_directory(repo()));
    // A reset folder exists again but is empty of old files. It carries the new pin and a newline,
    // or no marker at all for "main".
    if (!c.kept) {
      if (c.revision == "main") {
        EXPECT_FALSE(fs::exists(repo() / ".dezerezizi-revision"));
      } else {
        EXPECT_EQ(marker(), std::string(c.revision) + "\n");
      }
    }
  }
  fs::remove_all(repo());
  // Neither "new" nor its parent exists at this point, so preparing has to create the whole chain
  // before it writes the marker.
  ModelHub::prepareRevisionFolder(repo() / "new" / "deeper", pinned);
  EXPECT_EQ(readFile(repo() / "new" / "deeper" / ".dezerezizi-revision"), std::string(pinned) + "\n");
}

TEST_F(RevisionFolders, InventoryOfAnUnmarkedFolderSkipsLinksAndPartials) {
  writeCompiledModel(repo() / "Seg.mlmodelc");
  writeFile(repo() / "plda.json", "{}");
  writeFile(repo() / "sub" / "vocab.json", "{}");
  writeFile(repo() / "big.bin.partial", "x");
  writeFile(repo() / "big.bin.partial.etag", "\"e\"");
  writeFile(temp_.path() / "outside" / "secret.txt", "s");
  fs::create_directory_symlink(temp_.path() / "outside", repo() / "linked");
  fs::create_symlink(temp_.path() / "outside" / "secret.txt", repo() / "secret.txt");

  // An unmarked folder already counts as "main", so there is nothing to take stock of.
  EXPECT_EQ(ModelHub::inventoryUnmarkedCache(repo(), "main"), std::nullopt);
  const auto inventory = ModelHub::inventoryUnmarkedCache(repo(), pinned);
  ASSERT_TRUE(inventory);
  EXPECT_EQ(inventory->modelFolders, (std::set<std::string>{"Seg.mlmodelc"}));
  // Paths are relative to the folder and use forward slashes. A compiled model counts as one unit,
  // so its inner files do not appear here, nor do partial files, their validators and links.
  EXPECT_EQ(inventory->files, (std::set<std::string>{"plda.json", "sub/vocab.json"}));
  // Any marker ends the inventory, even one that names neither the pin nor "main". A folder that
  // does not exist gives the same empty answer and no error.
  writeFile(repo() / ".dezerezizi-revision", "other\n");
  EXPECT_EQ(ModelHub::inventoryUnmarkedCache(repo(), pinned), std::nullopt);
  EXPECT_EQ(ModelHub::inventoryUnmarkedCache(temp_.path() / "none", pinned), std::nullopt);
}

TEST_F(RevisionFolders, AdoptionKeepsWhatMatchesAndDeletesTheRest) {
  writeCompiledModel(repo() / "Good.mlmodelc", "good-weights");
  writeCompiledModel(repo() / "Bad.mlmodelc", "bad");
  writeFile(repo() / "vocab.json", "{\"a\":1}");
  writeFile(repo() / "vocab.json.partial", "{");
  writeFile(repo() / "notes.txt", "not listed");
  // The link leads to the folder that holds the repo itself, so a removal that followed it would
  // wipe the whole test tree.
  fs::create_symlink(temp_.path(), repo() / "escape");

  std::vector<RemoteFile> listing;
  // Both models get the same two entries, so the weights listed below are what tells them apart.
  for (const auto* model : {"Good.mlmodelc", "Bad.mlmodelc"}) {
    const fs::path base = std::string("sub/") + model;
    listing.push_back(listed((base / "coremldata.bin").string(), "{\"functions\":[\"main\"]}"));
    listing.push_back(listed((base / "model.mil").string(), modelProgram()));
  }
  listing.push_back(listed("sub/Good.mlmodelc/weights/main.onnx", "good-weights"));
  // One mismatch condemns the whole model folder: "bad" has 3 bytes where the listing promises 21.
  listing.push_back(listed("sub/Bad.mlmodelc/weights/main.onnx", "the published weights"));
  listing.push_back(listed("sub/vocab.json", "{\"a\":1}"));

  ModelHub::adoptExistingCache(repo(), pinned, listing, "sub");
  EXPECT_TRUE(fs::exists(repo() / "Good.mlmodelc" / "weights" / "main.onnx"));
  EXPECT_FALSE(fs::exists(repo() / "Bad.mlmodelc"));
  EXPECT_TRUE(fs::exists(repo() / "vocab.json"));
  EXPECT_FALSE(fs::exists(repo() / "vocab.json.partial"));
  EXPECT_FALSE(fs::exists(repo() / "notes.txt"));
  EXPECT_TRUE(fs::exists(temp_.path()));  // the link was never followed
  EXPECT_EQ(marker(), std::string(pinned) + "\n");
}

TEST_F(RevisionFolders, WithoutTheSubPathTheListingExpectsOneLevelDeeper) {
  writeFile(repo() / "vocab.json", "{}");
  ModelHub::adoptExistingCache(repo(), pinned, {listed("sub/vocab.json", "{}")}, std::nullopt);
  EXPECT_FALSE(fs::exists(repo() / "vocab.json"));
  EXPECT_EQ(marker(), std::string(pinned) + "\n");
}

TEST_F(RevisionFolders, AdoptionRefusesUnsafeListingPathsBeforeDeletingAnything) {
  writeFile(repo() / "vocab.json", "{}");
  // The listing has to be checked before the first removal: vocab.json is not listed, so a later
  // check would find it already deleted.
  EXPECT_THROW(ModelHub::adoptExistingCache(repo(), pinned, {listed("../outside.json", "{}")}, std::nullopt),
               DownloadError);
  EXPECT_TRUE(fs::exists(repo() / "vocab.json"));
  EXPECT_FALSE(fs::exists(repo() / ".dezerezizi-revision"));
}

// Permissions bind only a user who is not root, so the check runs in a
// child process that gives up root first when it has it.
TEST_F(RevisionFolders, AFailedRemovalLeavesTheFolderUnmarked) {
  writeFile(repo() / "locked" / "stale.bin", "x");
  // The child reports through its exit code: 0 is success, and 10 to 14 each name a different
  // failed step. It leaves with _exit, so its copy of the fixture does not delete the folder the
  // parent still owns.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    if (::geteuid() == 0) {
      const uid_t nobody = 65534;
      // Ownership has to change while the process is still root. The iterator does not visit the
      // top folder itself, which is why that one follows separately.
      for (const auto& entry : fs::recursive_directory_iterator(temp_.path())) ::lchown(entry.path().c_str(), nobody, nobody);
      ::chown(temp_.path().c_str(), nobody, nobody);
      // The group goes first, because after setuid the process may no longer change it.
      if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(10);
    }
    ::chmod((repo() / "locked").c_str(), 0500);
    try {
      // An empty listing makes stale.bin unwanted, but a folder with mode 0500 does not let its
      // entries be removed.
      ModelHub::adoptExistingCache(repo(), pinned, {}, std::nullopt);
      code = 11;
    } catch (const fs::filesystem_error& e) {
      code = e.code() == std::errc::permission_denied ? 0 : 12;
    } catch (...) {
      code = 13;
    }
    ::chmod((repo() / "locked").c_str(), 0700);
    // The marker may be written only after every removal succeeded; otherwise a later prepare for
    // this pin would keep the stale file.
    if (code == 0 && fs::exists(repo() / ".dezerezizi-revision")) code = 14;
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LocallyPresentEntries, IncludeWhatTheFolderHolds) {
  const std::set<std::string> folders{"Enc.mlmodelc"};
  const std::set<std::string> files{"vocab.json", "sub/config.json"};
  EXPECT_TRUE(ModelHub::isLocallyPresentEntry("v/vocab.json", false, "v", folders, files));
  EXPECT_TRUE(ModelHub::isLocallyPresentEntry("v/Enc.mlmodelc", true, "v", folders, files));
  EXPECT_TRUE(ModelHub::isLocallyPresentEntry("v/Enc.mlmodelc/weights/w.bin", false, "v", folders, files));
  // A folder is present when some known file lies below it, here sub/config.json. The same path
  // asked for as a file is not.
  EXPECT_TRUE(ModelHub::isLocallyPresentEntry("v/sub", true, "v", folders, files));
  EXPECT_FALSE(ModelHub::isLocallyPresentEntry("v/sub", false, "v", folders, files));
  EXPECT_FALSE(ModelHub::isLocallyPresentEntry("v/Other.mlmodelc", true, "v", folders, files));
  EXPECT_FALSE(ModelHub::isLocallyPresentEntry("vocab.json", false, "v", folders, {}));
  EXPECT_TRUE(ModelHub::isLocallyPresentEntry("anything", false, std::nullopt, {""}, {}));
}

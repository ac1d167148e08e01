#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Files/AtomicFile.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace fs = std::filesystem;
namespace files = platform::files;
using platform::ErrorDomain;
using platform::PlatformError;

namespace {

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename());
  return found;
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void TearDown() override { files::setFaultHookForTesting({}); }
  platform::PrivateTempFolder folder = platform::PrivateTempFolder::create("tirlow-atomic-");
};

// Counts the steps of one write so each can be failed or crashed in turn.
int countSteps(const std::function<void()>& write) {
  int steps = 0;
  files::setFaultHookForTesting([&](files::WriteStep, const fs::path&) {
    ++steps;
    return 0;
  });
  write();
  files::setFaultHookForTesting({});
  return steps;
}

}  // namespace

TEST_F(AtomicFileTest, NewFileIsExclusiveAndPrivate) {
  const auto path = folder.path() / "a.json";
  files::writeNewFileSynced(path, "first");
  EXPECT_EQ(readAll(path), "first");
  struct stat info{};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  try {
    files::writeNewFileSynced(path, "second");
    FAIL() << "an existing file was overwritten";
  } catch (const PlatformError& error) {
    EXPECT_TRUE(error.is(ErrorDomain::file, platform::fileError::writeFileExists));
  }
  EXPECT_EQ(readAll(path), "first");
}

TEST_F(AtomicFileTest, MoveNeverReplacesAFileOrAFolder) {
  const auto from = folder.path() / "from";
  files::makeFolder(from);
  files::makeFolder(folder.path() / "empty");
  files::writeNewFileSynced(folder.path() / "file", "x");
  for (const char* existing : {"empty", "file"}) {
    try {
      files::moveItem(from, folder.path() / existing);
      FAIL() << existing << " was replaced";
    } catch (const PlatformError& error) {
      EXPECT_EQ(error.code(), platform::fileError::writeFileExists) << existing;
    }
  }
  files::moveItem(from, folder.path() / "to");
  EXPECT_TRUE(fs::is_directory(folder.path() / "to"));
  EXPECT_FALSE(fs::exists(from));
}

TEST_F(AtomicFileTest, AFailureAtAnyStepKeepsTheOldFileAndLeavesNothing) {
  const auto path = folder.path() / "doc.json";
  files::writeFileAtomically(path, "old");
  const int steps = countSteps([&] { files::writeFileAtomically(path, "new"); });
  ASSERT_GE(steps, 6);
  for (int failing = 0; failing < steps; ++failing) {
    files::writeFileAtomically(path, "old");
    int step = 0;
    files::setFaultHookForTesting([&](files::WriteStep, const fs::path&) { return step++ == failing ? ENOSPC : 0; });
    try {
      files::writeFileAtomically(path, "new");
      ADD_FAILURE() << "step " << failing << " failed silently";
    } catch (const PlatformError& error) {
      EXPECT_EQ(error.code(), platform::fileError::writeOutOfSpace);
    }
    files::setFaultHookForTesting({});
    const std::string now = readAll(path);
    // The last step syncs the folder after the rename: the new text is in place.
    EXPECT_TRUE(now == "old" || (now == "new" && failing == steps - 1)) << "step " << failing << ": " << now;
    EXPECT_EQ(entries(folder.path()), std::vector<fs::path>{"doc.json"}) << "step " << failing;
  }
}

TEST_F(AtomicFileTest, ACrashAtAnyStepLeavesTheOldOrTheNewFileWhole) {
  const auto path = folder.path() / "doc.json";
  const std::string oldText(100000, 'o');
  const std::string newText(150000, 'n');
  files::writeFileAtomically(path, oldText);
  const int steps = countSteps([&] { files::writeFileAtomically(path, newText); });
  for (int crashing = 0; crashing <= steps; ++crashing) {
    files::writeFileAtomically(path, oldText);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int step = 0;
      files::setFaultHookForTesting([&](files::WriteStep, const fs::path&) {
        if (step++ == crashing) ::_exit(0);
        return 0;
      });
      try {
        files::writeFileAtomically(path, newText);
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "crash at step " << crashing;
    const std::string now = readAll(path);
    EXPECT_TRUE(now == oldText || now == newText) << "crash at step " << crashing << " left " << now.size() << " bytes";
    for (const auto& name : entries(folder.path())) {
      if (name != "doc.json") fs::remove(folder.path() / name);  // a crash may leave its temporary
    }
  }
}

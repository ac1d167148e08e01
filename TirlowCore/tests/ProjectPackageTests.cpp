#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "TirlowCore/Project/ProjectError.h"
#include "TirlowCore/Project/ProjectPackage.h"
#include "TirlowCore/Project/ProjectSaver.h"
#include "TirlowCore/tests/Fixtures.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Files/AtomicFile.h"
#include "platform/foundation/Files/PrivateTemp.h"

using namespace tirlow;
namespace fs = std::filesystem;
namespace files = platform::files;

namespace {

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Every name in a folder tree, relative to it.
std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) oldTmp_ = old;
    fs::create_directory(temporary);
    ::setenv("TMPDIR", temporary.c_str(), 1);
  }
  void TearDown() override {
    files::setFaultHookForTesting({});
    if (oldTmp_) {
      ::setenv("TMPDIR", oldTmp_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  ProjectFile readBack(const fs::path& package) {
    causes.clear();
    return ProjectPackage::read(package, [&](const ProjectErrorCause& cause) { causes.push_back(cause); });
  }

  // Reads expecting a ProjectError.
  ProjectError readFailure(const fs::path& package) {
    try {
      readBack(package);
    } catch (const ProjectError& error) {
      return error;
    }
    ADD_FAILURE() << "read succeeded";
    return ProjectError::damaged();
  }

  void writeDocumentText(const std::string& text) {
    fs::create_directories(package);
    writeText(package / "project.json", text);
  }

  platform::PrivateTempFolder folder = platform::PrivateTempFolder::create("tirlow-package-");
  fs::path documents = folder.path() / "Documents";
  fs::path temporary = folder.path() / "tmp";
  fs::path package = documents / "Interview.tirlow";
  std::vector<ProjectErrorCause> causes;

 private:
  std::optional<std::string> oldTmp_;
  bool made_ = fs::create_directory(folder.path() / "Documents");
};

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

TEST_F(PackageTest, SavedReopenedAndSavedAgainIsByteIdentical) {
  ProjectPackage::write(fixtures::fullProject(), package);
  const std::string first = readAll(package / "project.json");
  const ProjectFile reopened = readBack(package);
  EXPECT_EQ(reopened, fixtures::fullProject());
  EXPECT_TRUE(causes.empty());
  ProjectPackage::write(reopened, package);
  EXPECT_EQ(readAll(package / "project.json"), first);
  EXPECT_EQ(tree(documents), (std::vector<std::string>{"Interview.tirlow", "Interview.tirlow/project.json"}));
  EXPECT_TRUE(tree(temporary).empty());
}

TEST_F(PackageTest, TheDocumentTakesTheUsersUsualPermissions) {
  const mode_t old = ::umask(022);
  ProjectPackage::write(fixtures::fullProject(), package);
  ProjectPackage::write(fixtures::fullProject(), package);
  ::umask(old);
  struct stat info{};
  ASSERT_EQ(::stat((package / "project.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(PackageTest, VersionsDecideBeforeDecoding) {
  writeDocumentText(R"({"version":2})");
  EXPECT_EQ(readFailure(package), ProjectError::newerVersion(2));
  EXPECT_TRUE(causes.empty());
  EXPECT_EQ(readFailure(package).errorDescription(),
            "This project was saved by a newer version of Tirlow (project format 2). Update Tirlow to open it.");

  for (const int version : {0, -1}) {
    writeDocumentText("{\"version\":" + std::to_string(version) + ",\"sources\":[]}");
    EXPECT_EQ(readFailure(package), ProjectError::damaged());
    ASSERT_EQ(causes.size(), 1u);
    EXPECT_EQ(causes[0], (ProjectErrorCause{ProjectErrorCause::Kind::invalidContents,
                                            "the project format version is " + std::to_string(version)}));
  }
  EXPECT_EQ(readFailure(package).errorDescription(), "The project file is damaged and can’t be read.");
}

TEST_F(PackageTest, DamagedDocumentsAreRefusedWithTheirCause) {
  struct Case {
    std::string text;
    ProjectErrorCause::Kind kind;
  };
  const Case cases[] = {
      {"not json", ProjectErrorCause::Kind::invalidContents},
      {R"({"sources":[]})", ProjectErrorCause::Kind::invalidContents},
      {R"({"version":"1"})", ProjectErrorCause::Kind::invalidContents},
      {R"({"version":1.5})", ProjectErrorCause::Kind::invalidContents},
      {R"({"version":1e300})", ProjectErrorCause::Kind::invalidContents},
      {R"({"version":1,"sources":[]})", ProjectErrorCause::Kind::invalidContents},
  };
  for (const auto& c : cases) {
    writeDocumentText(c.text);
    EXPECT_EQ(readFailure(package), ProjectError::damaged()) << c.text;
    ASSERT_EQ(causes.size(), 1u) << c.text;
    EXPECT_EQ(causes[0].kind, c.kind) << c.text;
  }
  fs::remove(package / "project.json");
  EXPECT_EQ(readFailure(package), ProjectError::damaged());
  ASSERT_EQ(causes.size(), 1u);
  EXPECT_EQ(causes[0].kind, ProjectErrorCause::Kind::notFound);
}

TEST_F(PackageTest, DocumentsTooDeepTooLargeOrNotFilesAreDamaged) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string causeHas;
  };
  const Case cases[] = {
      {"nested a hundred thousand levels",
       [](const fs::path& document) {
         writeText(document, "{\"version\":1,\"sources\":" + std::string(100000, '[') + std::string(100000, ']') + "}");
       },
       "sources[0][0]"},
      {"a named pipe nobody writes to",
       [](const fs::path& document) { ASSERT_EQ(::mkfifo(document.c_str(), 0600), 0); },
       "isn’t in the correct format"},
      {"one byte over the bound, sparse",
       [](const fs::path& document) {
         writeText(document, "{\"version\":1}");
         fs::resize_file(document, ProjectPackage::kMaxDocumentBytes + 1);
       },
       "larger than 256 MiB"},
  };
  for (const auto& c : cases) {
    fs::create_directories(package);
    fs::remove(package / "project.json");
    c.make(package / "project.json");
    EXPECT_EQ(readFailure(package), ProjectError::damaged()) << c.name;
    ASSERT_EQ(causes.size(), 1u) << c.name;
    EXPECT_EQ(causes[0].kind, ProjectErrorCause::Kind::invalidContents) << c.name;
    EXPECT_NE(causes[0].description.find(c.causeHas), std::string::npos) << causes[0].description.substr(0, 200);
  }
}

TEST_F(PackageTest, AMissingPackageIsNotDamage) {
  try {
    readBack(package);
    FAIL() << "read a missing package";
  } catch (const platform::PlatformError& error) {
    EXPECT_TRUE(error.is(platform::ErrorDomain::file, platform::fileError::readNoSuchFile));
    EXPECT_EQ(error.path(), package);
  }
  EXPECT_TRUE(causes.empty());
}

TEST_F(PackageTest, AnUnreadableAnalysisOpensWithoutItAndIsReportedOnce) {
  auto value = platform::json::encode(fixtures::fullProject(), ProjectPackage::codingOptions());
  value["analysis"]["transcript"].erase("turns");
  writeDocumentText(platform::json::dump(value, {.sortedKeys = true}));
  const ProjectFile project = readBack(package);
  EXPECT_FALSE(project.analysis);
  EXPECT_EQ(project.sources, fixtures::fullProject().sources);
  ASSERT_EQ(causes.size(), 1u);
  EXPECT_EQ(causes[0].kind, ProjectErrorCause::Kind::invalidContents);
  EXPECT_EQ(causes[0].description.rfind("analysis unreadable, so dropped: ", 0), 0u);
  EXPECT_GT(causes[0].description.size(), std::string("analysis unreadable, so dropped: ").size());
}

TEST_F(PackageTest, APlainFileAtThePackagePathIsLeftAlone) {
  writeText(package, "mine");
  try {
    ProjectPackage::write(fixtures::fullProject(), package);
    FAIL() << "wrote over a file";
  } catch (const platform::PlatformError& error) {
    EXPECT_EQ(error.code(), platform::fileError::writeFileExists);
    EXPECT_EQ(error.path(), package);
  }
  EXPECT_EQ(readAll(package), "mine");
}

TEST_F(PackageTest, StagingFallsBackToTheDocumentsFolder) {
  ::setenv("TMPDIR", (folder.path() / "missing").c_str(), 1);
  ProjectPackage::write(fixtures::fullProject(), package);
  EXPECT_EQ(tree(documents), (std::vector<std::string>{"Interview.tirlow", "Interview.tirlow/project.json"}));
  const fs::path staging = ProjectPackage::stagingDirectory(documents);
  EXPECT_EQ(staging.parent_path(), documents);
  EXPECT_EQ(staging.filename().string().rfind(".tirlow-writing-", 0), 0u);
  EXPECT_EQ(staging.filename().string().size(), std::string(".tirlow-writing-").size() + 36);
}

TEST_F(PackageTest, OnlyStaleTemporariesAreRemoved) {
  ProjectPackage::write(fixtures::fullProject(), package);
  const auto now = platform::Date::now();
  const auto age = [&](const char* name, double seconds) {
    const fs::path path = package / name;
    writeText(path, "left by a crash");
    const double when = now.unixSeconds() - seconds;
    struct timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(when);
    times[1].tv_nsec = static_cast<long>((when - static_cast<double>(times[1].tv_sec)) * 1e9);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  age(".project.json.writing-OLD", 601);
  age(".project.json.writing-NEW", 599);
  age("notes.txt", 5000);
  ProjectPackage::write(fixtures::fullProject(), package);
  EXPECT_EQ(tree(package), (std::vector<std::string>{".project.json.writing-NEW", "notes.txt", "project.json"}));
}

TEST_F(PackageTest, StaleStagingFoldersOfThePackageAreRemovedByItsNextSave) {
  const auto now = platform::Date::now();
  const auto age = [&](const fs::path& path, double seconds) {
    const double when = now.unixSeconds() - seconds;
    struct timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(when);
    times[1].tv_nsec = static_cast<long>((when - static_cast<double>(times[1].tv_sec)) * 1e9);
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  // A staging folder holding `name`/project.json; the folders are `folderAge`
  // seconds old, the document `documentAge`.
  const auto staging = [&](const fs::path& where, const char* name, double folderAge, double documentAge) {
    fs::create_directories(where / name);
    writeText(where / name / "project.json", "a copy of the project");
    age(where / name / "project.json", documentAge);
    age(where / name, folderAge);
    age(where, folderAge);
  };
  const fs::path elsewhere = folder.path() / "elsewhere";
  const auto leaveCrashes = [&] {
    staging(temporary / "tirlow-saving-OLD", "Interview.tirlow", 601, 601);
    staging(temporary / "tirlow-saving-WRITING", "Interview.tirlow", 601, 599);
    staging(temporary / "tirlow-saving-OTHER", "Other.tirlow", 601, 601);
    fs::create_directory(temporary / "tirlow-saving-EMPTY");
    age(temporary / "tirlow-saving-EMPTY", 601);
    staging(elsewhere, "Interview.tirlow", 601, 601);
    fs::create_directory_symlink(elsewhere, temporary / "tirlow-saving-LINK");
    age(temporary / "tirlow-saving-LINK", 601);
    staging(documents / ".tirlow-writing-OLD", "Interview.tirlow", 601, 601);
    staging(documents / ".tirlow-writing-NEW", "Interview.tirlow", 599, 599);
    fs::create_directory(documents / "kept");
    age(documents / "kept", 5000);
  };
  // The first save of the package, then a save over it.
  for (int save = 0; save < 2; ++save) {
    SCOPED_TRACE(save);
    leaveCrashes();
    ProjectPackage::write(fixtures::fullProject(), package);
    // A link is never taken for a folder, nor followed.
    EXPECT_TRUE(fs::is_symlink(temporary / "tirlow-saving-LINK"));
    EXPECT_TRUE(fs::exists(elsewhere / "Interview.tirlow" / "project.json"));
    fs::remove(temporary / "tirlow-saving-LINK");
    EXPECT_EQ(tree(temporary), (std::vector<std::string>{
                                   "tirlow-saving-OTHER", "tirlow-saving-OTHER/Other.tirlow",
                                   "tirlow-saving-OTHER/Other.tirlow/project.json", "tirlow-saving-WRITING",
                                   "tirlow-saving-WRITING/Interview.tirlow",
                                   "tirlow-saving-WRITING/Interview.tirlow/project.json"}));
    EXPECT_EQ(tree(documents), (std::vector<std::string>{
                                   ".tirlow-writing-NEW", ".tirlow-writing-NEW/Interview.tirlow",
                                   ".tirlow-writing-NEW/Interview.tirlow/project.json", "Interview.tirlow",
                                   "Interview.tirlow/project.json", "kept"}));
    EXPECT_EQ(readBack(package), fixtures::fullProject());
    for (const auto& where : {temporary, documents}) {
      for (const auto& entry : fs::directory_iterator(where)) {
        if (entry.path() != package) fs::remove_all(entry.path());
      }
    }
  }
}

TEST_F(PackageTest, AFailedStepLeavesTheOldDocumentAndNoLeftovers) {
  ProjectFile changed = fixtures::fullProject();
  changed.sensitivity = 0.1;
  // With TMPDIR on this volume and without, new packages and replacements.
  for (const bool stagedInTemporary : {true, false}) {
    ::setenv("TMPDIR", (stagedInTemporary ? temporary : folder.path() / "missing").c_str(), 1);
    for (const bool existing : {false, true}) {
      const auto reset = [&] {
        fs::remove_all(package);
        if (existing) ProjectPackage::write(fixtures::fullProject(), package);
      };
      reset();
      const std::string before = existing ? readAll(package / "project.json") : "";
      const int steps = countSteps([&] { ProjectPackage::write(changed, package); });
      ASSERT_GE(steps, 5);
      for (int failing = 0; failing < steps; ++failing) {
        reset();
        int step = 0;
        files::setFaultHookForTesting([&](files::WriteStep, const fs::path&) { return step++ == failing ? EIO : 0; });
        EXPECT_THROW(ProjectPackage::write(changed, package), platform::PlatformError)
            << "step " << failing << " existing " << existing;
        files::setFaultHookForTesting({});
        const bool last = failing == steps - 1;  // the folder sync after the final rename
        if (fs::exists(package / "project.json")) {
          const std::string now = readAll(package / "project.json");
          EXPECT_TRUE((existing && now == before) || last) << "step " << failing;
          EXPECT_EQ(tree(package), std::vector<std::string>{"project.json"}) << "step " << failing;
        } else {
          EXPECT_FALSE(existing) << "step " << failing;
          EXPECT_FALSE(fs::exists(package)) << "step " << failing;
        }
        const auto left = tree(documents);
        for (const auto& name : left) EXPECT_EQ(name.rfind("Interview.tirlow", 0), 0u) << name;
        EXPECT_TRUE(tree(temporary).empty()) << "step " << failing;
      }
    }
  }
}

TEST_F(PackageTest, AFailedSyncAfterTheFirstDocumentMovedInIsTheErrorReported) {
  // A package folder without a document yet: the document is moved in,
  // then the folder sync fails. That failure is what the caller hears.
  fs::create_directory(package);
  files::setFaultHookForTesting([](files::WriteStep step, const fs::path&) {
    return step == files::WriteStep::syncFolder ? EIO : 0;
  });
  std::optional<platform::PlatformError> thrown;
  try {
    ProjectPackage::write(fixtures::fullProject(), package);
  } catch (const platform::PlatformError& error) {
    thrown = error;
  }
  files::setFaultHookForTesting({});
  ASSERT_TRUE(thrown);
  bool sawIo = false;
  for (const platform::PlatformError* e = &*thrown; e != nullptr; e = e->underlying().get()) {
    sawIo = sawIo || e->is(platform::ErrorDomain::posix, EIO);
  }
  EXPECT_TRUE(sawIo) << thrown->localizedDescription();
  EXPECT_EQ(ProjectErrorCause::from(*thrown).kind, ProjectErrorCause::Kind::other);
  EXPECT_EQ(tree(package), std::vector<std::string>{"project.json"});
}

TEST_F(PackageTest, ACrashAtAnyStepLeavesAWholeDocument) {
  ProjectPackage::write(fixtures::fullProject(), package);
  const std::string oldText = readAll(package / "project.json");
  ProjectFile changed = fixtures::fullProject();
  changed.deleted.push_back(TimeRange(13, 13.9));
  const std::string newText = ProjectPackage::encode(changed);
  for (const bool existing : {true, false}) {
    const auto reset = [&] {
      fs::remove_all(package);
      if (existing) ProjectPackage::write(fixtures::fullProject(), package);
    };
    reset();
    const int steps = countSteps([&] { ProjectPackage::write(changed, package); });
    for (int crashing = 0; crashing <= steps; ++crashing) {
      reset();
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        int step = 0;
        files::setFaultHookForTesting([&](files::WriteStep, const fs::path&) {
          if (step++ == crashing) ::_exit(0);
          return 0;
        });
        try {
          ProjectPackage::write(changed, package);
        } catch (...) {
          ::_exit(2);
        }
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      if (fs::exists(package)) {
        const std::string now = readAll(package / "project.json");
        EXPECT_TRUE(now == newText || (existing && now == oldText)) << "crash at " << crashing;
        // What a crash leaves is only ever a temporary of ours.
        for (const auto& name : tree(package)) {
          EXPECT_TRUE(name == "project.json" || name.rfind(".project.json.writing-", 0) == 0) << name;
        }
      } else {
        EXPECT_FALSE(existing);
      }
      fs::remove_all(temporary);
      fs::create_directory(temporary);
    }
  }
}

TEST_F(PackageTest, TheSaverSkipsGenerationsNotNewerThanTheLastWritten) {
  ProjectSaver saver;
  const auto withSensitivity = [](double value) {
    ProjectFile project = fixtures::fullProject();
    project.sensitivity = value;
    return project;
  };
  EXPECT_TRUE(saver.save(withSensitivity(0.5), 5, package).get());
  EXPECT_FALSE(saver.save(withSensitivity(0.3), 3, package).get());
  EXPECT_FALSE(saver.save(withSensitivity(0.3), 5, package).get());
  EXPECT_EQ(readBack(package).sensitivity, 0.5);
  // "." and ".." spell the same package.
  const fs::path dotted = documents / "." / ".." / "Documents" / "Interview.tirlow" / "";
  EXPECT_FALSE(saver.save(withSensitivity(0.3), 5, dotted).get());
  EXPECT_TRUE(saver.save(withSensitivity(0.6), 6, dotted).get());
  EXPECT_EQ(readBack(package).sensitivity, 0.6);
}

TEST_F(PackageTest, AFailedSaveIsRetriedWithTheSameGeneration) {
  ProjectSaver saver;
  files::setFaultHookForTesting([](files::WriteStep step, const fs::path&) {
    return step == files::WriteStep::sync ? ENOSPC : 0;
  });
  EXPECT_THROW(saver.save(fixtures::fullProject(), 1, package).get(), platform::PlatformError);
  files::setFaultHookForTesting({});
  EXPECT_FALSE(fs::exists(package));
  EXPECT_TRUE(saver.save(fixtures::fullProject(), 1, package).get());
  EXPECT_EQ(readBack(package), fixtures::fullProject());
}

TEST_F(PackageTest, ConcurrentSavesLandInGenerationOrder) {
  ProjectSaver saver;
  std::vector<std::future<bool>> results(40);
  std::vector<std::thread> threads;
  // Generations handed out in order but reaching the saver in any order.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const int generation = 40 - (i * 4 + t);
        ProjectFile project = fixtures::fullProject();
        project.sensitivity = generation / 100.0;
        results[static_cast<std::size_t>(generation - 1)] = saver.save(project, static_cast<std::uint64_t>(generation), package);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (auto& result : results) result.get();
  EXPECT_EQ(readBack(package).sensitivity, 0.40);
  EXPECT_EQ(tree(package), std::vector<std::string>{"project.json"});
}

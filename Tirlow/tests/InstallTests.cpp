// `cmake --install` into a scratch prefix, then the installed `tirlow` as a
// new user meets it: on its real services in a demo home with the generated
// packs, driven by its controls (the driver plugin), it prepares the
// conversation recording and exports it. Nothing of the build tree may be
// loaded but the driver.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Tirlow/Demo/DemoHome.h"
#include "Tirlow/tests/support/AppTestSupport.h"
#include "platform/audio/File/AudioFileReader.h"

extern char** environ;

namespace tirlow {
namespace {

namespace fs = std::filesystem;

const fs::path kBuild = TIRLOW_BINARY_DIR;
const fs::path kCMake = TIRLOW_CMAKE_COMMAND;
const fs::path kDriverPlugins = TIRLOW_DRIVER_PLUGINS;
const fs::path kModels = TIRLOW_SCRIPTED_MODELS_ROOT;
const fs::path kFixture = TIRLOW_CONVERSATION_FIXTURE;

bool isInside(const fs::path& path, const fs::path& folder) {
  const auto relative = fs::weakly_canonical(path).lexically_relative(fs::weakly_canonical(folder));
  return !relative.empty() && *relative.begin() != "..";
}

// Runs a program to its end; answers its exit status (-1: did not exit).
int run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
        const fs::path& folder) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t child = 0;
  const int failed = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    ADD_FAILURE() << "cannot start " << arguments[0] << ": " << std::strerror(failed);
    return -1;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// This process's environment without the entries named.
std::vector<std::string> environmentWithout(const std::set<std::string>& names) {
  std::vector<std::string> kept;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    if (!names.contains(text.substr(0, text.find('=')))) kept.push_back(text);
  }
  return kept;
}

TEST(Installed, TheInstalledProgramPreparesAndExportsARecordingInANewHome) {
  testing::ScratchFolder scratch;
  const auto prefix = scratch / "prefix";
  ASSERT_EQ(run({kCMake.string(), "--install", kBuild.string(), "--prefix", prefix.string()},
                environmentWithout({}), scratch.path()),
            0);
  const auto program = prefix / "bin/tirlow";
  ASSERT_TRUE(fs::is_regular_file(program));
  for (const char* resource : {"Info.json", "languages.json", "Credits.json", "NoiseModel3_onnx.tar.gz",
                               "fillers.json", "filler-model.json", "filler-ruuk.mlmodelc/coremldata.bin"})
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/tirlow" / resource)) << resource;

  const auto home = demo::DemoHome::make(scratch / "home", kModels, kFixture);
  const auto result = scratch / "driver.txt";
  // Nothing of the build tree on the loader's or Qt's paths but the driver.
  auto environment = environmentWithout({"LD_LIBRARY_PATH", "LD_PRELOAD", "QT_PLUGIN_PATH", "QT_QPA_PLATFORM",
                                         "QT_QPA_GENERIC_PLUGINS", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                                         "XDG_CACHE_HOME", "XDG_STATE_HOME"});
  for (const auto& [name, folder] : home.environment) environment.push_back(name + "=" + folder.string());
  environment.push_back("QT_QPA_PLATFORM=offscreen");
  environment.push_back("QT_PLUGIN_PATH=" + kDriverPlugins.string());
  environment.push_back("QT_QPA_GENERIC_PLUGINS=tirlowdriver");
  environment.push_back("TIRLOW_DRIVER_RECORDING=" + home.recording.string());
  environment.push_back("TIRLOW_DRIVER_RESULT=" + result.string());
  EXPECT_EQ(run({program.string()}, environment, home.documents), 0);

  const auto lines = testing::readLines(result);
  ASSERT_FALSE(lines.empty()) << "the driver never finished";
  EXPECT_EQ(lines.back(), "ok");
  bool reducerFromPrefix = false;
  for (const auto& line : lines) {
    if (line.rfind("library ", 0) != 0) continue;
    const fs::path library = line.substr(8);
    if (library.filename().string().find("tirlowdriver") != std::string::npos) continue;
    EXPECT_FALSE(isInside(library, kBuild)) << library;
    if (library.filename().string().rfind("libnoisereducer", 0) == 0) reducerFromPrefix = isInside(library, prefix);
  }
  EXPECT_TRUE(reducerFromPrefix);

  // The edit beside the recording, as long as the conversation or shorter.
  std::vector<fs::path> exported;
  for (const auto& entry : fs::directory_iterator(home.documents))
    if (entry.is_regular_file() && entry.path() != home.recording && entry.path() != home.longRecording)
      exported.push_back(entry.path());
  ASSERT_EQ(exported.size(), 1u);
  EXPECT_EQ(exported.front().filename().string().rfind("conversation", 0), 0u) << exported.front();
  const auto edit = platform::audio::AudioFileReader::open(exported.front());
  const auto source = platform::audio::AudioFileReader::open(home.recording);
  EXPECT_GT(edit->length(), 0);
  EXPECT_LE(double(edit->length()) / edit->sampleRate(), double(source->length()) / source->sampleRate() + 0.1);

  // The log says nothing went wrong.
  const auto log = testing::readLines(home.root / "data/Tirlow/tirlow.log");
  for (const auto& line : log) {
    EXPECT_EQ(line.find(" Error ["), std::string::npos) << line;
    EXPECT_EQ(line.find(" Fault ["), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace tirlow

// The demo home as `tirlow-demo` makes it, and the conversation recording
// dropped on New project in such a home: the application in normal mode
// (its real folders, store, settings and the engine's preparer) runs the
// five steps over the installed scripted packs to a ready, saved project.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <gtest/gtest.h>

#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "Tirlow/App/EnginePreparer.h"
#include "Tirlow/App/TirlowApp.h"
#include "Tirlow/AppServices/PathHelpers.h"
#include "Tirlow/Demo/DemoHome.h"
#include "Tirlow/NewProject/NewProjectView.h"
#include "Tirlow/tests/support/AppTestSupport.h"
#include "TirlowCore/Project/ProjectPackage.h"
#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/Model/Sensitivity.h"
#include "TirlowEngine/Model/SuggestionBuilder.h"
#include "TirlowEngine/LanguagePacks/Layout.h"
#include "platform/foundation/Errors/ExceptionText.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Files/AppFolders.h"
#include "platform/foundation/Logging/Log.h"
#include "platform/foundation/tests/support/ScopedEnv.h"

namespace tirlow {
namespace {

namespace fs = std::filesystem;
using demo::DemoHome;

const fs::path kModels = TIRLOW_SCRIPTED_MODELS_ROOT;
const fs::path kFixture = TIRLOW_CONVERSATION_FIXTURE;

std::string bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every file below the folder with its content.
std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[entry.path().lexically_relative(folder).string()] = bytes(entry.path());
  return files;
}

bool isInside(const fs::path& path, const fs::path& folder) {
  const auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

// The home's XDG variables for the scope; the old values come back after.
class HomeEnvironment {
 public:
  explicit HomeEnvironment(const DemoHome& home) {
    for (const auto& [name, folder] : home.environment)
      saved_.push_back(std::make_unique<platform::test::ScopedEnv>(name.c_str(), folder.c_str()));
  }

 private:
  std::vector<std::unique_ptr<platform::test::ScopedEnv>> saved_;
};

template <class F>
void expectFileError(F make, int code, const fs::path& path) {
  try {
    make();
    ADD_FAILURE() << "no error";
  } catch (const platform::PlatformError& error) {
    EXPECT_EQ(error.code(), code) << error.what();
    EXPECT_EQ(error.path(), path);
  }
}

TEST(DemoHome, LaysOutAFreshHomeAndNeverWritesIntoAUsedFolder) {
  testing::ScratchFolder folder;
  const auto home = DemoHome::make(folder / "home", kModels, kFixture);
  EXPECT_EQ(home.root, folder / "home");
  struct stat info {};
  ASSERT_EQ(::stat(home.root.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  std::set<std::string> names;
  for (const auto& [name, path] : home.environment) {
    names.insert(name);
    EXPECT_TRUE(isInside(path, home.root)) << name;
    EXPECT_TRUE(fs::is_directory(path)) << name;
  }
  EXPECT_EQ(names, (std::set<std::string>{"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}));

  // The packs as the store leaves them, file for file.
  const std::set<std::string> packs{"align-en", tirlow::PackKinds::recogniserID, "diarizer"};
  EXPECT_EQ(Layout{home.modelsFolder()}.installedIDs(), packs);
  for (const auto& id : packs) EXPECT_EQ(contents(home.modelsFolder() / id), contents(kModels / id)) << id;

  EXPECT_EQ(home.recording.parent_path(), home.documents);
  EXPECT_EQ(bytes(home.recording), bytes(kFixture / "conversation.flac"));
  ASSERT_EQ(home.tracks.size(), 2u);
  EXPECT_EQ(bytes(home.tracks[0]), bytes(kFixture / "deep.wav"));
  EXPECT_EQ(bytes(home.tracks[1]), bytes(kFixture / "bright.wav"));
  // The long recording: the conversation over two minutes.
  EXPECT_EQ(home.longRecording.parent_path(), home.documents);
  EXPECT_EQ(bytes(home.longRecording), bytes(kFixture / "conversation-long.flac"));
  const auto longOne = AudioSource::open(home.longRecording);
  EXPECT_GE(double(longOne->info().frames) / longOne->info().sampleRate, 120.0);
  EXPECT_TRUE(isInside(home.tracks[0], home.documents));
  EXPECT_EQ(bytes(home.root / "config/user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"" + home.documents.string() + "\"\n");

  // A used folder is left exactly as it is.
  const auto before = contents(home.root);
  expectFileError([&] { DemoHome::make(home.root, kModels, kFixture); }, platform::fileError::writeFileExists,
                  home.root);
  EXPECT_EQ(contents(home.root), before);

  fs::create_directories(folder / "empty");
  EXPECT_NO_THROW(DemoHome::make(folder / "empty", kModels, kFixture));
  fs::create_directories(folder / "no-packs");
  expectFileError([&] { DemoHome::make(folder / "other", folder / "no-packs", kFixture); },
                  platform::fileError::readNoSuchFile, folder / "no-packs");
  expectFileError([&] { DemoHome::make(folder / "other", kModels, folder / "no-packs"); },
                  platform::fileError::readNoSuchFile, folder / "no-packs/conversation.flac");
  EXPECT_FALSE(fs::exists(folder / "other"));
}

// `tirlow-demo DIR` runs an earlier home again as it was left.
TEST(DemoHome, AnEarlierHomeReopensAsItWasLeft) {
  testing::ScratchFolder folder;
  const auto made = DemoHome::make(folder / "home", kModels, kFixture);
  testing::writeText(made.root / "data/Tirlow/left.txt", "kept");
  const auto before = contents(made.root);
  const auto again = DemoHome::reopen(made.root);
  EXPECT_EQ(again.root, made.root);
  EXPECT_EQ(again.environment, made.environment);
  EXPECT_EQ(again.documents, made.documents);
  EXPECT_EQ(again.recording, made.recording);
  EXPECT_EQ(again.longRecording, made.longRecording);
  EXPECT_EQ(again.tracks, made.tracks);
  EXPECT_EQ(contents(made.root), before);  // nothing written
  fs::create_directories(folder / "plain/data");
  expectFileError([&] { DemoHome::reopen(folder / "plain"); }, platform::fileError::readNoSuchFile,
                  folder / "plain/config");
}

// The launcher's words: the command to run a home again is the README's,
// from the checkout (tirlow-demo itself is no command on the PATH), with
// the home as the shell reads it back, also with a space and a quote in it.
TEST(DemoHome, TheIntroductionGivesTheReadmesCommandToRunTheHomeAgain) {
  testing::ScratchFolder folder;
  for (const std::string name : {"home", "Ann's demo home"}) {
    SCOPED_TRACE(name);
    const auto made = DemoHome::make(folder / name, kModels, kFixture);
    const auto text = made.introduction();
    EXPECT_EQ(text.find("tirlow-demo "), std::string::npos) << text;
    const std::string command = "  Run it again later, from the checkout: scripts/run --demo ";
    const auto at = text.find(command);
    ASSERT_NE(at, std::string::npos) << text;
    const auto end = text.find('\n', at);
    const auto word = text.substr(at + command.size(), end - at - command.size());
    // The shell gives the home back.
    const auto out = folder / "echoed";
    const auto shell = "printf %s " + word + " > '" + out.string() + "'";
    ASSERT_EQ(std::system(shell.c_str()), 0) << shell;
    EXPECT_EQ(testing::readText(out), made.root.string());
    EXPECT_NE(text.find("Demo recording: " + made.recording.string() + "\n"), std::string::npos);
  }
  // The command is the one the README and scripts/run give.
  EXPECT_TRUE(fs::exists(fs::path(TIRLOW_SOURCE_DIR) / "scripts/run"));
  std::ifstream readme(fs::path(TIRLOW_SOURCE_DIR) / "README.md");
  std::stringstream all;
  all << readme.rdbuf();
  EXPECT_NE(all.str().find("`scripts/run --demo DIR`"), std::string::npos);
}

TEST(DemoHome, ARunInADemoHomeIsAnInstanceOfItsOwn) {
  testing::ScratchFolder folder;
  const auto home = DemoHome::make(folder / "home", kModels, kFixture);
  const auto user = "tirlow-" + std::to_string(::getuid()) + "-";
  std::string own;
  {
    platform::test::ScopedEnv data("XDG_DATA_HOME", nullptr);
    own = SingleInstance::defaultName().toStdString();
  }
  EXPECT_EQ(own.rfind(user, 0), 0u);
  {
    // The same data folder, named by the variable or by another path to it.
    for (const auto& standard : {platform::folders::home() / ".local/share",
                                 platform::folders::home() / ".local/share/../share/"}) {
      platform::test::ScopedEnv data("XDG_DATA_HOME", standard.c_str());
      EXPECT_EQ(SingleInstance::defaultName().toStdString(), own) << standard;
    }
  }
  {
    // Another home of the same user, with the usual folders below it.
    std::filesystem::create_directories(folder / "other");
    platform::test::ScopedEnv data("XDG_DATA_HOME", nullptr);
    platform::test::ScopedEnv other("HOME", (folder / "other").c_str());
    const auto name = SingleInstance::defaultName().toStdString();
    EXPECT_NE(name, own);
    EXPECT_EQ(name.rfind(user, 0), 0u);
  }
  HomeEnvironment environment(home);
  const auto name = SingleInstance::defaultName().toStdString();
  EXPECT_NE(name, own);
  EXPECT_EQ(name.rfind(user, 0), 0u);
}

TEST(DemoHome, TheDroppedConversationBecomesAReadyProjectOnTheEngine) {
  testing::ScratchFolder folder;
  const auto home = DemoHome::make(folder / "home", kModels, kFixture);
  HomeEnvironment environment(home);
  // Every log entry of the run, beside the usual sinks.
  const auto savedSinks = platform::log::sinks();
  auto log = std::make_shared<platform::log::MemorySink>();
  auto sinks = savedSinks;
  sinks.push_back(log);
  platform::log::setSinks(sinks);
  useEnginePreparer();
  auto app = std::make_unique<TirlowApp>(LaunchOptions{});
  app->delegate().terminate = [] {};
  auto& model = app->model();
  EXPECT_FALSE(model.options.useFakes);
  EXPECT_EQ(model.modelsFolder, home.modelsFolder());
  EXPECT_TRUE(isInside(model.preparingCache, home.root));
  EXPECT_TRUE(isInside(model.projectsFolder, home.root));
  EXPECT_TRUE(hasRequiredModels(model.installedModelIDs(), model.languages));

  // The packs count as installed, so New project comes first.
  app->start();
  EXPECT_EQ(app->windows().window("welcome"), nullptr);
  auto* window = app->windows().window("new-project");
  ASSERT_NE(window, nullptr);
  auto* view = window->findChild<NewProjectView*>();
  ASSERT_NE(view, nullptr);
  // The steps the preparation goes through, watched from its creation on.
  std::vector<PrepareStep> steps;
  QObject::connect(&model, &AppModel::preparationsChanged, [&] {
    for (const auto& entry : model.preparations()) {
      auto* preparation = entry.second;
      if (preparation->property("watched").toBool()) continue;
      preparation->setProperty("watched", true);
      QObject::connect(preparation, &Preparation::changed, [&steps, preparation] {
        const auto& progress = preparation->progress();
        if (progress && (steps.empty() || steps.back() != progress->step)) steps.push_back(progress->step);
      });
    }
  });
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(home.recording.string()))});
  auto* area = view->dropArea();
  const QPointF at(area->width() / 2.0, area->height() / 2.0);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(area, &enter);
  QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(area, &dropped);
  ASSERT_TRUE(dropped.isAccepted());

  // The import check runs off the GUI thread before the project opens.
  ASSERT_TRUE(testing::runUntil([&] { return !model.openProjects().empty(); }));
  const auto id = model.openProjects().front().id;
  EXPECT_EQ(model.openProjects().front().name, "conversation");
  ASSERT_TRUE(model.preparations().contains(id));
  auto* preparation = model.preparations().at(id);
  ASSERT_TRUE(testing::runUntil([&] { return model.readyProjects().contains(id) || preparation->failure(); },
                                std::chrono::minutes(3)));
  ASSERT_FALSE(preparation->failure()) << platform::exceptionText(preparation->failure());
  EXPECT_EQ(steps, std::vector<PrepareStep>(kAllPrepareSteps.begin(), kAllPrepareSteps.end()));
  for (auto step : kAllPrepareSteps) EXPECT_EQ(preparation->stepState(step), PreparingStepState::done());

  const auto& ready = model.readyProjects().at(id);
  ASSERT_TRUE(ready.file.analysis);
  const auto& transcript = ready.file.analysis->transcript;
  EXPECT_GE(transcript.words.size(), 20u);
  std::set<std::int64_t> speakers;
  for (const auto& word : transcript.words) speakers.insert(word.speaker);
  EXPECT_EQ(speakers, (std::set<std::int64_t>{0, 1}));  // the two voices
  EXPECT_EQ(ready.file.analysis->trackCount, 1);
  // The spoken "ummmm" of the conversation (alone between two pauses, the
  // recogniser writes a word for it) is a filler suggestion at both ends of
  // the sensitivity slider.
  std::optional<TimeRange> um;
  {
    std::ifstream in(kFixture / "segments.json");
    std::stringstream text;
    text << in.rdbuf();
    const auto document = nlohmann::json::parse(text.str());
    for (const auto& segment : document.at("segments"))
      if (segment.at("text") == "ummmm") um = TimeRange(segment.at("start").get<double>(), segment.at("end").get<double>());
  }
  ASSERT_TRUE(um);
  for (const double sensitivity : {0.0, 1.0}) {
    const auto suggestions =
        SuggestionBuilder::build(*ready.file.analysis, Sensitivity::threshold(sensitivity), 0.75);
    EXPECT_TRUE(std::any_of(suggestions.begin(), suggestions.end(), [&](const Suggestion& s) {
      return s.kind == SuggestionKind::filler && s.range.start < um->end && um->start < s.range.end;
    })) << "sensitivity " << sensitivity;
  }
  // Where Settings says new projects go: the home's Documents folder.
  EXPECT_EQ(ready.package.parent_path(), home.documents);
  EXPECT_EQ(model.settings->effectiveProjectsFolder(), home.documents);

  auto* editor = model.editor(id);
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(testing::runUntil([&] { return editor->saveState() == ProjectEditor::SaveState::saved; }));
  const auto saved = ProjectPackage::read(ready.package);
  ASSERT_TRUE(saved.analysis);
  EXPECT_EQ(saved.analysis->transcript.words, transcript.words);
  EXPECT_TRUE(testing::await(model.saveAllForQuit()));
  app.reset();
  currentAppModel = nullptr;
  platform::log::setSinks(savedSinks);
  for (const auto& entry : log->entries())
    EXPECT_LT(entry.type, platform::log::LogType::error) << platform::log::formatLine(entry);
}

}  // namespace
}  // namespace tirlow

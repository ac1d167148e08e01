// tirlow-scripted [OPTIONS.json]: the application on its scripted services,
// for trying it out and for driving it from tests. The options file holds
// launch options (field names as keys, seconds for durations); `useFakes`
// is always on. Without a file it walks through a new project: the sample
// recording is prepared step by step (one second a step) and opens with the
// sample's edits. Its scratch folder goes below the build tree's
// scripted-runs/, wherever it is started from.
#include <cstdio>
#include <fstream>
#include <sstream>

#include <QApplication>
#include <QTimer>

#include "Tirlow/App/ExitLog.h"
#include "Tirlow/App/TirlowApp.h"
#include "Tirlow/Scripted/FakeModelStore.h"
#include "TirlowEngine/LanguagePacks/Layout.h"
#include "platform/foundation/Concurrency/DetachedThreads.h"
#include "platform/foundation/Crypto/Uuid.h"

namespace {

void writeSampleRecording(const std::filesystem::path& file, double seconds) {
  const int rate = 16000;
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + frames * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(frames * 2);
  std::uint32_t state = 12345;  // a fixed noise, the same file every run
  for (std::uint32_t i = 0; i < frames; ++i) {
    state = state * 1664525u + 1013904223u;
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>((state >> 16) % 600) - 300));
  }
}

}  // namespace

int main(int argc, char** argv) {
  tirlow::ExitLog::install();
  QApplication application(argc, argv);
  QApplication::setApplicationName("Tirlow");
  tirlow::LaunchOptions options;
  const bool walkThrough = argc < 2;
  std::filesystem::path scratch =
      std::filesystem::path(TIRLOW_SCRIPTED_RUNS) / ("scripted-" + platform::randomUuidText());
  std::filesystem::path recording;
  try {
    if (!walkThrough) {
      std::ifstream in(argv[1], std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "tirlow-scripted: cannot read %s\n", argv[1]);
        return 2;
      }
      std::stringstream text;
      text << in.rdbuf();
      options = tirlow::LaunchOptions::fromJson(nlohmann::json::parse(text.str()));
    } else {
      options.fakePreparing.hold.reset();
      options.fakePreparing.stepTime = std::chrono::seconds(1);
      options.fakePreparing.transcript = tirlow::FakeTranscript::sample();
      options.fakePreparing.sampleEdits = true;
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tirlow-scripted: %s\n", error.what());
    return 2;
  }
  options.useFakes = true;
  std::filesystem::create_directories(scratch);
  if (!options.preparingCache) options.preparingCache = scratch / "Preparing";
  if (!options.projectsFolder) options.projectsFolder = scratch / "Projects";
  if (!options.actionLogFile) options.actionLogFile = scratch / "actions.log";
  if (walkThrough) {
    options.modelsFolder = scratch / "Models";
    // The packs are there, so the new-project window comes first.
    for (const auto& item : tirlow::FakeModelStore::makeItems(tirlow::AppLanguage::all())) {
      std::filesystem::create_directories(*options.modelsFolder / item.id);
      tirlow::Layout::writeMarker(*options.modelsFolder / item.id, tirlow::Layout::Marker{"1"});
    }
    recording = scratch / "Gartenfunk.wav";
    writeSampleRecording(recording, 20);
    std::ofstream(scratch / "recordings.txt") << recording.string() << "\n";
    options.chooseFilesList = scratch / "recordings.txt";
  }
  std::printf("tirlow-scripted: scratch folder %s\n", scratch.c_str());
  std::fflush(stdout);

  {
    tirlow::TirlowApp app(options);
    app.start();
    if (walkThrough) {
      QTimer::singleShot(500, &app, [&app, recording] {
        auto id = app.model().prepareNewProject({{recording, "Lena"}});
        app.model().showProject(id);
      });
    }
    tirlow::ExitLog::eventLoopStarted();
    tirlow::ExitLog::eventLoopEnded(application.exec());
  }
  platform::detachedThreads::waitBeforeExit(0, std::chrono::seconds(5));
  return 0;
}

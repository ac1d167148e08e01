// tirlow: builds the app model and runs the event loop. Its arguments are
// only files handed over (paths or file: URIs of project packages).
#include <QApplication>

#include "Tirlow/App/AppModel.h"
#include "Tirlow/App/TirlowApp.h"
#include "TirlowEngine/Preparing/Preparer.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("Tirlow");
  QApplication::setDesktopFileName("tirlow");
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);

  tirlow::SingleInstance instance;
  if (!instance.claim(files)) return 0;

  // Recordings are prepared by the engine's steps over the installed packs.
  tirlow::setEnginePreparerFactory([](const std::vector<std::filesystem::path>& tracks, const std::filesystem::path& cache,
                                      const std::filesystem::path& models, std::function<std::int64_t()> freeSpace) {
    return std::shared_ptr<tirlow::RecordingPreparer>(
        std::make_shared<tirlow::Preparer>(tracks, cache, models, std::move(freeSpace)));
  });

  tirlow::TirlowApp app{tirlow::LaunchOptions{}};
  QObject::connect(&instance, &tirlow::SingleInstance::filesReceived, &app.delegate(),
                   [&app](std::vector<std::string> received) { app.delegate().openURLs(received); });
  app.start(files);
  application.exec();
  return 0;
}

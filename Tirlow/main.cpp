// tirlow: builds the app model and runs the event loop. Its arguments are
// files handed over (paths or file: URIs of project packages), the
// command-line installer's, or a wish for the usage or the version; the last
// two need no window.
#include <iostream>

#include <QApplication>

#include "Tirlow/App/AppModel.h"
#include "Tirlow/App/EnginePreparer.h"
#include "Tirlow/App/ExitLog.h"
#include "Tirlow/App/HelpCommand.h"
#include "Tirlow/App/PackInstallCommand.h"
#include "Tirlow/App/TirlowApp.h"
#include "platform/foundation/Concurrency/DetachedThreads.h"

int main(int argc, char** argv) {
  {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (tirlow::HelpCommand::isCommand(arguments)) return tirlow::HelpCommand::main(arguments, std::cout);
    if (tirlow::PackInstallCommand::isCommand(arguments)) return tirlow::PackInstallCommand::main(arguments);
  }
  tirlow::ExitLog::install();
  QApplication application(argc, argv);
  QApplication::setApplicationName("Tirlow");
  QApplication::setDesktopFileName("tirlow");
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);

  tirlow::SingleInstance instance;
  if (!instance.claim(files)) return 0;

  tirlow::useEnginePreparer();

  {
    tirlow::TirlowApp app{tirlow::LaunchOptions{}};
    QObject::connect(&instance, &tirlow::SingleInstance::filesReceived, &app.delegate(),
                     [&app](std::vector<std::string> received) { app.delegate().openURLs(received); });
    app.start(files);
    tirlow::ExitLog::eventLoopStarted();
    tirlow::ExitLog::eventLoopEnded(application.exec());
  }
  // The app is gone and its background work told to stop; that work must
  // end before the statics it uses do.
  platform::detachedThreads::waitBeforeExit(0, std::chrono::seconds(5));
  return 0;
}

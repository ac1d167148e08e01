#include "Tirlow/App/AppDelegate.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "Tirlow/App/AppModel.h"
#include "Tirlow/App/ExitLog.h"
#include "platform/foundation/Logging/Log.h"

namespace tirlow {
namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int signal) {
  const char byte = static_cast<char>(signal);
  ssize_t ignored = ::write(signalPipe[1], &byte, 1);
  (void)ignored;
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

const platform::log::Logger& delegateLogger() {
  static const platform::log::Logger log("com.tirlow.tirlow", "AppDelegate");
  return log;
}

}  // namespace

std::filesystem::path handedOverName(const std::string& argument) {
  const QString text = QString::fromStdString(argument);
  if (text.contains("://") || text.startsWith("file:", Qt::CaseInsensitive)) {
    const QUrl url(text);
    const auto name = url.fileName();
    return name.isEmpty() ? std::filesystem::path(argument) : std::filesystem::path(name.toStdString());
  }
  return std::filesystem::path(argument);
}

std::optional<std::string> handedOverPackage(const std::string& argument) {
  std::string path;
  const QString text = QString::fromStdString(argument);
  if (text.startsWith("file:", Qt::CaseInsensitive)) {
    QUrl url(text);
    if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
    path = url.toLocalFile().toStdString();
  } else if (text.contains("://")) {
    return std::nullopt;
  } else {
    path = argument;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (!lower(std::filesystem::path(path).extension().string()).ends_with(".tirlow")) return std::nullopt;
  return std::filesystem::absolute(path).lexically_normal().string();
}

AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {
  terminate = [] {
    delegateLogger().info("Ending the event loop");
    QCoreApplication::quit();
  };
  reply = [this](bool quit) {
    quitPending_ = false;
    if (quit) {
      delegateLogger().info("Quitting: the exports and saves it waited for have ended");
      endEventLoop();
    } else {
      delegateLogger().info("The quit is called off: a project could not be saved and the person stays");
    }
  };
  confirmQuitAnyway = &AppDelegate::runQuitAnywayAlert;
  confirmCancelExport = &AppDelegate::runCancelExportAlert;
}

AppDelegate::~AppDelegate() = default;

TerminateReply AppDelegate::applicationShouldTerminate() {
  QPointer<AppModel> model = currentAppModel;
  if (!model) return TerminateReply::now;
  const bool exporting = model->isExporting();
  if (exporting && !confirmCancelExport()) return TerminateReply::cancel;
  // A name typed in a rename field is work to save, not to drop.
  model->confirmPendingRenames();
  if (!exporting && !model->hasUnsavedWork() && !model->hasPendingWork()) return TerminateReply::now;
  QPointer<AppDelegate> self(this);
  auto later = [](QPointer<AppModel> model, QPointer<AppDelegate> self, bool exporting) -> Task<void> {
    if (exporting && model) co_await model->cancelExports();
    bool saved = true;
    if (model) saved = co_await model->saveAllForQuit();
    if (!self) co_return;
    if (saved) {
      self->reply(true);
      co_return;
    }
    const bool quit = self->confirmQuitAnyway();
    // Staying: projects closed later must not come back at the next launch.
    if (!quit && model) model->isTerminating = false;
    self->reply(quit);
  };
  quitPending_ = true;
  later(model, self, exporting);
  return TerminateReply::later;
}

void AppDelegate::requestQuit(std::string_view why) {
  if (quitting_) return;  // Qt closing the last windows: this very quit
  if (quitPending_) {
    delegateLogger().info("Quit asked for by {} while a quit waits; it goes on", platform::log::pub(why));
    return;
  }
  delegateLogger().info("Quit asked for by {}", platform::log::pub(why));
  switch (applicationShouldTerminate()) {
    case TerminateReply::now:
      delegateLogger().info("Quitting now: nothing is exported, unsaved or pending");
      endEventLoop();
      break;
    case TerminateReply::cancel: delegateLogger().info("The quit is called off: the export goes on"); break;
    case TerminateReply::later: delegateLogger().info("The quit waits for the exports and saves to end"); break;
  }
}

void AppDelegate::endEventLoop() {
  // Qt closes the windows that are left inside this call; their closing
  // neither asks for the quit again nor brings another window up. Past it, a
  // loop that runs on (tests) may be asked to quit afresh.
  quitting_ = true;
  terminate();
  quitting_ = false;
}

void AppDelegate::sessionEnding() { requestQuit("the end of the desktop session"); }

void AppDelegate::openURLs(const std::vector<std::string>& urls) {
  QPointer<AppModel> model = currentAppModel;
  if (!model) return;
  for (const auto& url : urls) {
    auto package = handedOverPackage(url);
    if (!package) {
      // Anything else handed over is no project: said so, not dropped.
      model->presentRefusal(OpenRefusal::notAProject, handedOverName(url));
      continue;
    }
    auto open = [](QPointer<AppModel> model, std::filesystem::path package) -> Task<void> {
      auto outcome = co_await model->openProject(package);
      if (!model) co_return;
      if (outcome.kind == OpenOutcome::Kind::refused)
        model->presentRefusal(outcome.refusal, package);
      else
        model->showProject(outcome.id);
    };
    open(model, *package);
  }
}

void AppDelegate::watchTerminationSignals() {
  if (notifier_) return;
  if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  // A closed terminal would otherwise end the program without saving.
  ::sigaction(SIGHUP, &action, nullptr);
  notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { onSignal(); });
}

void AppDelegate::onSignal() {
  char buffer[64];
  int signal = 0;
  for (ssize_t n; (n = ::read(signalPipe[0], buffer, sizeof buffer)) > 0;) signal = buffer[n - 1];
  requestQuit(std::string("the signal ") + ExitLog::signalName(signal));
}

QMessageBox* AppDelegate::makeQuitAnywayAlert(QWidget* parent) {
  auto* box = new QMessageBox(QMessageBox::Warning, QObject::tr("Tirlow"),
                              QObject::tr("Couldn\u2019t save the project. Tirlow will try again."), QMessageBox::NoButton,
                              parent);
  box->setObjectName("quitAnywayAlert");
  box->setWindowModality(Qt::ApplicationModal);
  auto* quit = box->addButton(QObject::tr("Quit Anyway"), QMessageBox::AcceptRole);
  quit->setObjectName("quitAnyway");
  box->addButton(QObject::tr("Cancel"), QMessageBox::RejectRole)->setObjectName("cancel");
  box->setDefaultButton(quit);
  return box;
}

QMessageBox* AppDelegate::makeCancelExportAlert(QWidget* parent) {
  auto* box = new QMessageBox(QMessageBox::Warning, QObject::tr("Tirlow"),
                              QObject::tr("An export is running. Cancel it and quit?"), QMessageBox::NoButton, parent);
  box->setObjectName("cancelExportAlert");
  box->setWindowModality(Qt::ApplicationModal);
  box->setInformativeText(QObject::tr("The file being exported is not kept."));
  auto* cancel = box->addButton(QObject::tr("Cancel Export"), QMessageBox::AcceptRole);
  cancel->setObjectName("cancelExport");
  box->addButton(QObject::tr("Keep Exporting"), QMessageBox::RejectRole)->setObjectName("keepExporting");
  box->setDefaultButton(cancel);
  return box;
}

// The first button answers true.
static bool runAlert(QMessageBox* box) {
  std::unique_ptr<QMessageBox> held(box);
  auto* first = box->buttons().isEmpty() ? nullptr : box->defaultButton();
  box->exec();
  return box->clickedButton() == first;
}

bool AppDelegate::runQuitAnywayAlert() { return runAlert(makeQuitAnywayAlert(QApplication::activeWindow())); }

bool AppDelegate::runCancelExportAlert() { return runAlert(makeCancelExportAlert(QApplication::activeWindow())); }

}  // namespace tirlow

/*
 * Decides when the program may end, and opens projects handed over from outside. Quit requests
 * meet in requestQuit; applicationShouldTerminate answers now, cancel or later, and a later answer
 * comes back through reply once exports are cancelled and saves have ended. The flags asking_,
 * quitPending_ and quitting_ mark the open question, the waiting quit and the closing event loop,
 * so that a further request can be told from a first one. Dialogs run nested event loops, so the
 * model is held by QPointer and tested again after them.
 */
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

// Read end first, write end second. It lives at file scope because a signal handler gets no object
// to work with; -1 means not created yet.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where little more than write() is allowed, so it just passes the number
// on as one byte (SIGTERM arrives as 15) and leaves the work to onSignal in the event loop.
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

// The name to show for something that was refused. A URL ending in "/My%20Film.txt" gives "My
// Film.txt"; one without a file name is shown whole.
std::filesystem::path handedOverName(const std::string& argument) {
  const QString text = QString::fromStdString(argument);
  if (text.contains("://") || text.startsWith("file:", Qt::CaseInsensitive)) {
    const QUrl url(text);
    const auto name = url.fileName();
    return name.isEmpty() ? std::filesystem::path(argument) : std::filesystem::path(name.toStdString());
  }
  return std::filesystem::path(argument);
}

// Gives the absolute, normalised path of a project package, or nullopt for anything else. It goes
// by the name alone and does not look whether the package exists.
std::optional<std::string> handedOverPackage(const std::string& argument) {
  std::string path;
  const QString text = QString::fromStdString(argument);
  // Tested before "://", because file URLs usually contain that too and would be turned away as
  // remote.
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
  // "Film.TIRLOW" passes as well. The trailing slashes had to go first: "Film.tirlow/" has an
  // empty last component and so no extension.
  if (!lower(std::filesystem::path(path).extension().string()).ends_with(".tirlow")) return std::nullopt;
  return std::filesystem::absolute(path).lexically_normal().string();
}

AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {
  terminate = [] {
    delegateLogger().info("Ending the event loop");
    QCoreApplication::quit();
  };
  // The end of a quit that was answered with later. The pending flag is cleared for both answers,
  // or requestQuit would turn away every quit after one that was called off.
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
  confirmCancelExport = [this] { return runCancelExportAlert(); };
}

AppDelegate::~AppDelegate() = default;

// Returns now when there is nothing to wait for, cancel when the person keeps the export, and
// later when a task has taken over and will call reply. A running export, unsaved work or pending
// work is each enough for later.
TerminateReply AppDelegate::applicationShouldTerminate(QuitSource source) {
  QPointer<AppModel> model = currentAppModel;
  if (!model) return TerminateReply::now;
  bool exporting = model->isExporting();
  if (exporting && source == QuitSource::system) {
    // No one may be there to answer: waiting for a click would keep the
    // process alive past a log-out or a service manager's stop.
    delegateLogger().info("No one is asked: the running export is cancelled");
  } else if (exporting) {
    // The question runs an event loop in which the model can go away, hence the new test right
    // after it.
    const bool cancel = askCancelExport();
    if (!model) return TerminateReply::now;
    if (!cancel) return TerminateReply::cancel;
    // It may have ended while the question was open.
    exporting = model->isExporting();
  }
  // A name typed in a rename field is work to save, not to drop.
  model->confirmPendingRenames();
  // Must come after the renames are confirmed: checked earlier, a project whose one change is a
  // half-typed name could count as saved.
  if (!exporting && !model->hasUnsavedWork() && !model->hasPendingWork()) return TerminateReply::now;
  QPointer<AppDelegate> self(this);
  // The task's state is passed as parameters, not captured: the closure is gone when this function
  // returns, while a coroutine keeps its parameters. Exports are cancelled before the saves begin,
  // and both pointers are tested again after the waits.
  auto later = [](QPointer<AppModel> model, QPointer<AppDelegate> self, bool exporting) -> Task<void> {
    if (exporting && model) co_await model->cancelExports();
    bool saved = true;
    if (model) saved = co_await model->saveAllForQuit();
    if (!self) co_return;
    if (saved) {
      self->reply(true);
      co_return;
    }
    // Reached when saving failed. Yes quits in spite of it, no keeps the program running.
    const bool quit = self->confirmQuitAnyway();
    // Staying: projects closed later must not come back at the next launch.
    if (!quit && model) model->isTerminating = false;
    self->reply(quit);
  };
  // Set before the task starts: should it reach reply without suspending, the flag cleared there
  // must not be set again afterwards.
  quitPending_ = true;
  later(model, self, exporting);
  return TerminateReply::later;
}

// A quit from the system can arrive while the question is open. requestQuit then sets
// answeredForThePerson_, which counts as yes whatever the dialog returns. The flag is reset first,
// so that an earlier answer does not carry over.
bool AppDelegate::askCancelExport() {
  asking_ = true;
  answeredForThePerson_ = false;
  const bool cancel = confirmCancelExport();
  asking_ = false;
  return cancel || answeredForThePerson_;
}

void AppDelegate::requestQuit(std::string_view why, QuitSource source) {
  if (quitting_) return;  // Qt closing the last windows: this very quit
  if (asking_ && source == QuitSource::system) {
    delegateLogger().info("Quit asked for by {} while the person is asked about the export: the export is cancelled",
                          platform::log::pub(why));
    // The flag is set even when there is no dialog to close. No second quit starts here: the one
    // that asked the question goes on as soon as askCancelExport returns.
    answeredForThePerson_ = true;
    if (closeQuestion_) closeQuestion_();
    return;
  }
  // One waiting quit serves all further requests, so exports and saves are not started on twice.
  if (quitPending_) {
    delegateLogger().info("Quit asked for by {} while a quit waits; it goes on", platform::log::pub(why));
    return;
  }
  delegateLogger().info("Quit asked for by {}", platform::log::pub(why));
  switch (applicationShouldTerminate(source)) {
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
  // loop that runs on (tests) may be asked to quit afresh. The quit has
  // begun before they close, so a window still preparing keeps its entry in
  // the record and resumes at the next launch.
  if (QPointer<AppModel> model = currentAppModel) model->isTerminating = true;
  quitting_ = true;
  terminate();
  quitting_ = false;
}

void AppDelegate::sessionEnding() { requestQuit("the end of the desktop session", QuitSource::system); }

// Each entry is judged by itself, so one refusal does not stop the rest. Without a model nothing
// is opened.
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
    // Takes the model and path as parameters, since the closure ends with this pass of the loop.
    // The model may be gone once the open has finished.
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

// Safe to call again: an existing notifier ends it at once, and an existing pipe is reused. If no
// pipe can be made, the handlers are not installed and the signals keep their former effect.
void AppDelegate::watchTerminationSignals() {
  if (notifier_) return;
  // Non-blocking at both ends: the handler must not hang on a full pipe, and the reading loop in
  // onSignal ends when the pipe is empty instead of waiting.
  if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  // Lets interrupted system calls resume where they can, instead of failing with EINTR.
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
  // Empties the pipe, or the notifier would fire again for the rest. Several signals become one
  // request named after the last: bytes 1 and 15 report SIGTERM.
  for (ssize_t n; (n = ::read(signalPipe[0], buffer, sizeof buffer)) > 0;) signal = buffer[n - 1];
  requestQuit(std::string("the signal ") + ExitLog::signalName(signal), QuitSource::system);
}

// The caller owns the box. The default button is also the yes that runQuitAnywayAlert looks for,
// so another default would turn the answer round. Escape picks the button with the reject role.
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

bool AppDelegate::runQuitAnywayAlert() {
  std::unique_ptr<QMessageBox> box(makeQuitAnywayAlert(QApplication::activeWindow()));
  auto* first = box->defaultButton();
  box->exec();
  // Compares the button and not the result of exec(), which for custom buttons is no standard
  // value to rely on.
  return box->clickedButton() == first;
}

// Returns true to cancel the export and quit. Besides a click, two events can answer: the export
// ends by itself, or requestQuit calls closeQuestion_.
bool AppDelegate::runCancelExportAlert() {
  std::unique_ptr<QMessageBox> box(makeCancelExportAlert(QApplication::activeWindow()));
  auto* first = box->defaultButton();
  QPointer<QMessageBox> shown(box.get());
  bool closedForThePerson = false;
  auto close = [shown, &closedForThePerson] {
    // done() is not a click, so clickedButton() would not show this answer; the flag carries it.
    closedForThePerson = true;
    if (shown) shown->done(QDialog::Accepted);
  };
  // A question about an export that has ended asks nothing: the quit goes on.
  if (QPointer<AppModel> model = currentAppModel) {
    if (!model->isExporting()) return true;
    // Tied to the box, so the connection ends with it and cannot reach the local flag later.
    connect(model, &AppModel::exportingChanged, box.get(), [model, close] {
      if (model && !model->isExporting()) close();
    });
  }
  closeQuestion_ = close;
  box->exec();
  // Dropped as soon as the dialog ends, because the function refers to a local variable of this
  // call.
  closeQuestion_ = nullptr;
  return closedForThePerson || box->clickedButton() == first;
}

}  // namespace tirlow

#include "moc_AppDelegate.cpp"

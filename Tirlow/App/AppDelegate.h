// Decides how the application quits and opens the project packages handed
// to it. Every quit (the Quit command, the last window closed, SIGTERM,
// SIGINT or SIGHUP, the end of the desktop session) asks
// `applicationShouldTerminate`; a deferred answer is followed by exactly one
// `reply`. Each quit, its source and its outcome are logged. A quit the system
// asks for (a signal, the end of the desktop session) has no one to answer a
// question: it cancels a running export instead of asking.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QSocketNotifier>

class QMessageBox;
class QWidget;

namespace tirlow {

class AppModel;

enum class TerminateReply { now, cancel, later };

// Who asked for a quit: a person at the application, or the system (a
// signal, the session's end), where no one may be there to answer.
enum class QuitSource { person, system };

class AppDelegate final : public QObject {
  Q_OBJECT
 public:
  explicit AppDelegate(QObject* parent = nullptr);
  ~AppDelegate() override;

  // Answers a deferred quit: true ends the event loop.
  std::function<void(bool)> reply;
  // "Quit Anyway" (true) or "Cancel" after a failed save.
  std::function<bool()> confirmQuitAnyway;
  // "Cancel Export" (true) or "Keep Exporting". The default shows the alert,
  // which closes as answered "Cancel Export" when the export ends or a quit
  // by the system comes while it is open.
  std::function<bool()> confirmCancelExport;
  // Ends the event loop; replaceable in tests.
  std::function<void()> terminate;

  TerminateReply applicationShouldTerminate(QuitSource source = QuitSource::person);
  // Asks, and terminates at once or after the deferred reply. `why` names
  // the quit's source in the log.
  void requestQuit(std::string_view why = "the Quit command", QuitSource source = QuitSource::person);
  // Handed-over files: paths and file: URIs; packages ending in ".tirlow"
  // (any case) are opened, each in its own task, in order.
  void openURLs(const std::vector<std::string>& urls);
  // The desktop session ends: quit as for any other quit.
  void sessionEnding();

  // SIGTERM, SIGINT and SIGHUP become quits through a self-pipe read on the
  // GUI thread.
  void watchTerminationSignals();
  bool isQuitPending() const { return quitPending_; }
  // While the event loop is told to end, as Qt closes the windows left.
  bool isQuitting() const { return quitting_; }

  static bool runQuitAnywayAlert();
  static QMessageBox* makeQuitAnywayAlert(QWidget* parent = nullptr);
  static QMessageBox* makeCancelExportAlert(QWidget* parent = nullptr);
  // The cancel-export alert, closed for the person when no export runs any
  // more or a quit by the system comes.
  bool runCancelExportAlert();

 private:
  void onSignal();
  void endEventLoop();
  bool askCancelExport();
  QSocketNotifier* notifier_ = nullptr;
  // While the cancel-export question is open: a quit by the system answers
  // it, and closes the alert when one is shown.
  bool asking_ = false;
  bool answeredForThePerson_ = false;
  std::function<void()> closeQuestion_;
  bool quitPending_ = false;
  bool quitting_ = false;
};

// The path of a handed-over argument when it names a project package.
std::optional<std::string> handedOverPackage(const std::string& argument);
// What a refusal names for an argument that is no package: its path, or the
// last part of an address.
std::filesystem::path handedOverName(const std::string& argument);

}  // namespace tirlow

// Decides how the application quits and opens the project packages handed
// to it. Every quit (the Quit command, the last window closed, SIGTERM,
// SIGINT or SIGHUP, the end of the desktop session) asks
// `applicationShouldTerminate`; a deferred answer is followed by exactly one
// `reply`. Each quit, its source and its outcome are logged.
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

class AppDelegate final : public QObject {
  Q_OBJECT
 public:
  explicit AppDelegate(QObject* parent = nullptr);
  ~AppDelegate() override;

  // Answers a deferred quit: true ends the event loop.
  std::function<void(bool)> reply;
  // "Quit Anyway" (true) or "Cancel" after a failed save.
  std::function<bool()> confirmQuitAnyway;
  // "Cancel Export" (true) or "Keep Exporting".
  std::function<bool()> confirmCancelExport;
  // Ends the event loop; replaceable in tests.
  std::function<void()> terminate;

  TerminateReply applicationShouldTerminate();
  // Asks, and terminates at once or after the deferred reply. `why` names
  // the quit's source in the log.
  void requestQuit(std::string_view why = "the Quit command");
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
  static bool runCancelExportAlert();

 private:
  void onSignal();
  void endEventLoop();
  QSocketNotifier* notifier_ = nullptr;
  bool quitPending_ = false;
  bool quitting_ = false;
};

// The path of a handed-over argument when it names a project package.
std::optional<std::string> handedOverPackage(const std::string& argument);
// What a refusal names for an argument that is no package: its path, or the
// last part of an address.
std::filesystem::path handedOverName(const std::string& argument);

}  // namespace tirlow

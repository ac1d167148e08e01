// The export model over a real project editor and edit session, with the
// scripted export job on the editor's hand-moved clock, and a private
// session bus with a file manager of the tests' own.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tirlow/Export/ExportModel.h"
#include "Tirlow/Scripted/FakeExportJob.h"
#include "Tirlow/tests/support/EditorFixture.h"

namespace tirlow::testing {

// Answers ShowItems the way a file manager's D-Bus service does, keeping
// every list of URIs it was asked to show.
class FakeFileManager final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  std::vector<QStringList> shown;
 public Q_SLOTS:
  void ShowItems(const QStringList& uris, const QString& startupId) {
    (void)startupId;
    shown.push_back(uris);
  }
};

// A `dbus-daemon --session` of the test's own; `connection` is the Qt
// connection name of a client on it.
class PrivateBus {
 public:
  PrivateBus() {
    daemon.setProgram("dbus-daemon");
    daemon.setArguments({"--session", "--nofork", "--print-address=1"});
    daemon.start();
    if (!daemon.waitForStarted(5000)) return;
    while (address.isEmpty() && daemon.waitForReadyRead(5000)) address = QString::fromUtf8(daemon.readLine()).trimmed();
    if (address.isEmpty()) return;
    connection = "export-tests-" + QString::number(++serial());
    QDBusConnection::connectToBus(address, connection);
  }
  ~PrivateBus() {
    if (serverConnection.size()) QDBusConnection::disconnectFromBus(serverConnection);
    if (connection.size()) QDBusConnection::disconnectFromBus(connection);
    daemon.kill();
    daemon.waitForFinished(2000);
  }
  bool isUp() const { return !connection.isEmpty() && QDBusConnection(connection).isConnected(); }
  // Puts `manager` on the bus under the file manager's name.
  bool serve(FakeFileManager& manager) {
    serverConnection = connection + "-server";
    auto bus = QDBusConnection::connectToBus(address, serverConnection);
    return bus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots) &&
           bus.registerService("org.freedesktop.FileManager1");
  }

  QProcess daemon;
  QString address;
  QString connection;
  QString serverConnection;

 private:
  static int& serial() {
    static int value = 0;
    return value;
  }
};

struct ExportFixture : EditorFixture {
  std::shared_ptr<RecordingRevealer> revealer = std::make_shared<RecordingRevealer>();
  std::int64_t free = std::numeric_limits<std::int64_t>::max();
  std::vector<std::filesystem::path> folderChanges;
  std::filesystem::path exports = folder / "exports";

  ExportFixture() { std::filesystem::create_directories(exports); }

  ExportModel::Setup setup(std::string name = "Talk") {
    ExportModel::Setup made;
    made.formats = {ExportFormat::wav, ExportFormat::m4a, ExportFormat::flac, ExportFormat::mp3};
    made.projectName = std::move(name);
    made.folder = exports;
    made.freeSpace = [this](const std::filesystem::path&) { return free; };
    made.onFolderChange = [this](const std::filesystem::path& to) { folderChanges.push_back(to); };
    made.now = [hand = clock] { return std::chrono::duration<double>(hand->now()).count(); };
    return made;
  }
  std::unique_ptr<ExportModel> scripted(FakeExportJob::Script script, ExportModel::Setup made) {
    return std::make_unique<ExportModel>(editor.get(), std::make_shared<FakeExportMaker>(script, clock), revealer,
                                         std::move(made));
  }
  std::unique_ptr<ExportModel> scripted(FakeExportJob::Script script = FakeExportJob::Script::slow) {
    return scripted(script, setup());
  }
  // Two sources, so that one file per speaker is possible.
  ProjectEditor& openTwoSources() {
    auto project = fixtures::projectWith(fixtures::speechAnalysis());
    project.sources = {fixtures::sourceNamed("host.wav"), fixtures::sourceNamed("guest.wav")};
    return open(project);
  }
};

}  // namespace tirlow::testing

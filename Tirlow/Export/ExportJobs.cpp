/*
 * Turns an export request into files and then asks the desktop to show them. The maker builds the
 * cleaned graph and its exporter on a background thread and wraps both in a job, which later runs
 * the exporter on a background thread too and condenses its result into an outcome. The revealer
 * asks the file manager over D-Bus without waiting, and opens the folder if that fails. The
 * recording revealer only notes what it was asked to show.
 */
#include "Tirlow/Export/ExportJobs.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

#include "Tirlow/Playback/PlaybackGraphs.h"

namespace tirlow {

// One file over its ceiling, or one that would need too much limiting, marks the whole outcome as
// limited. The noise flag is not part of the engine's result, so the job adds it afterwards.
ExportOutcome ExportOutcome::fromResult(const ExportResult& result) {
  ExportOutcome outcome;
  for (const auto& file : result.files) {
    outcome.files.push_back({file.url, file.loudness});
    if (file.peakOverCeiling || file.outcome == LoudnessFit::Outcome::needsTooMuchLimiting) outcome.limited = true;
  }
  return outcome;
}

std::int64_t EngineExportJob::estimatedBytes(const ExportOptions& options) const {
  return exporter->estimatedBytes(options);
}

Task<ExportOutcome> EngineExportJob::exportFiles(ExportOptions options, ExportProgress progress,
                                                 std::stop_token stop) {
  // The lambda holds its own reference, so the exporter lives until the background work is done.
  auto exporter = this->exporter;
  // The work is a named local: a lambda made inside the co_await expression
  // is destroyed twice by this compiler.
  auto work = [exporter, options, progress, stop] { return exporter->exportFiles(options, progress, stop); };
  auto result = co_await onBackground(std::move(work));
  auto outcome = ExportOutcome::fromResult(result);
  outcome.noiseNotReduced = noiseNotReduced;
  co_return outcome;
}

Task<std::shared_ptr<ExportJob>> EngineExportMaker::makeJob(ExportRequest request) {
  // A request without graphs ends here with its own reason, before any background work begins.
  if (!request.graphs) throw ExportUnavailable(request.unavailableReason);
  // Copies for the lambda, which runs on another thread and so captures values rather than the
  // maker.
  auto lame = this->lame;
  auto graphs = request.graphs;
  auto plan = request.plan;
  auto settings = request.settings;
  auto names = request.speakerNames;
  auto folder = workFolder;
  auto work = [graphs, plan, settings, names, lame, folder]() -> std::shared_ptr<ExportJob> {
    auto [graph, noiseNotReduced] = graphs->build(RenderMode::cleaned, plan, settings);
    auto exporter = std::make_shared<Exporter>(graph, names, lame);
    exporter->workFolder = folder;
    return std::make_shared<EngineExportJob>(std::move(exporter), noiseNotReduced);
  };
  auto job = co_await onBackground(std::move(work));
  co_return job;
}

namespace {
constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kPath = "/org/freedesktop/FileManager1";
constexpr const char* kInterface = "org.freedesktop.FileManager1";
}  // namespace

FileManagerRevealer::FileManagerRevealer(QString connectionName, OpenFolder openFolder)
    : connectionName_(std::move(connectionName)), openFolder_(std::move(openFolder)) {
  // From here on openFolder_ is callable, so reveal does not check it.
  if (!openFolder_)
    openFolder_ = [](const std::filesystem::path& folder) {
      return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    };
}

void FileManagerRevealer::reveal(const std::vector<std::filesystem::path>& files, NotShown notShown) {
  if (files.empty()) return;
  const auto folder = files.front().parent_path();
  // It may run after reveal has returned, so it holds copies and not the revealer itself.
  auto fallback = [open = openFolder_, folder, notShown] {
    if (!open(folder) && notShown) notShown();
  };
  auto bus = connectionName_.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(connectionName_);
  if (!bus.isConnected()) {
    fallback();
    return;
  }
  QStringList uris;
  for (const auto& file : files)
    uris << QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded);
  auto call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "ShowItems");
  call << uris << QString();
  // Answered later: the GUI thread does not wait for the file manager.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
  // A refused call and one unanswered after 5000 ms both finish as errors and open the folder. The
  // watcher deletes itself once finished, as nothing else owns it.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, fallback] {
    if (watcher->isError()) fallback();
    watcher->deleteLater();
  });
}

void RecordingRevealer::reveal(const std::vector<std::filesystem::path>& files, NotShown notShown) {
  // The list is kept whether or not the files count as shown. Here notShown runs before reveal
  // returns, unlike an answer over D-Bus.
  revealed.push_back(files);
  if (!shows && notShown) notShown();
  if (!file) return;
  for (const auto& url : files) {
    // One write per line at the end of the file, so earlier lines stay.
    const int fd = ::open(file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // A line that cannot be written is skipped, and the next file is still tried.
    if (fd < 0) continue;
    const std::string line = "reveal " + url.string() + "\n";
    [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
  }
}

}  // namespace tirlow

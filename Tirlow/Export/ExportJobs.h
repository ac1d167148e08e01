// The export model's two services and the values between them: a job maker
// turns the editor's request into a job that estimates and writes the files
// (the engine's exporter, or the scripted job), and a revealer shows the
// written files (the desktop's file manager, or a recording in scripted runs).
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <QString>

#include "Tirlow/Editor/ProjectEditor.h"
#include "Tirlow/Shared/Task.h"
#include "TirlowEngine/Export/ExportOptions.h"
#include "TirlowEngine/Export/ExportResult.h"
#include "TirlowEngine/Export/Exporter.h"

namespace tirlow {

struct ExportOutcome {
  struct File {
    std::filesystem::path url;
    double loudness = 0;  // LUFS; not finite for a silent file
    bool operator==(const File&) const = default;
  };
  std::vector<File> files;
  bool limited = false;  // a target lay beyond what the limiter allows
  bool noiseNotReduced = false;  // asked for, but no usable noise model
  bool operator==(const ExportOutcome&) const = default;

  static ExportOutcome fromResult(const ExportResult& result);
};

// No job can be made for the request; `reason` is a sentence for the person.
struct ExportUnavailable : std::exception {
  std::optional<std::string> reason;
  explicit ExportUnavailable(std::optional<std::string> reason = std::nullopt) : reason(std::move(reason)) {}
  const char* what() const noexcept override { return "export unavailable"; }
  bool operator==(const ExportUnavailable& other) const { return reason == other.reason; }
};

using ExportProgress = std::function<void(double)>;

class ExportJob {
 public:
  virtual ~ExportJob() = default;
  // Cheap; called on the GUI thread.
  virtual std::int64_t estimatedBytes(const ExportOptions& options) const = 0;
  // Writes the files; `progress` may be called from any thread. Ends with
  // AudioError::cancelled once `stop` is requested.
  virtual Task<ExportOutcome> exportFiles(ExportOptions options, ExportProgress progress, std::stop_token stop) = 0;
};

class ExportJobMaking {
 public:
  virtual ~ExportJobMaking() = default;
  virtual Task<std::shared_ptr<ExportJob>> makeJob(ExportRequest request) = 0;
};

class FileRevealing {
 public:
  // Told, on the GUI thread, when nothing showed the files.
  using NotShown = std::function<void()>;
  virtual ~FileRevealing() = default;
  virtual void reveal(const std::vector<std::filesystem::path>& files, NotShown notShown = {}) = 0;
};

class EngineExportJob final : public ExportJob {
 public:
  explicit EngineExportJob(std::shared_ptr<const Exporter> exporter, bool noiseNotReduced = false)
      : exporter(std::move(exporter)), noiseNotReduced(noiseNotReduced) {}
  std::int64_t estimatedBytes(const ExportOptions& options) const override;
  Task<ExportOutcome> exportFiles(ExportOptions options, ExportProgress progress, std::stop_token stop) override;
  const std::shared_ptr<const Exporter> exporter;
  // The cleaned graph was built without the noise reduction it was asked for.
  const bool noiseNotReduced;
};

class EngineExportMaker final : public ExportJobMaking {
 public:
  // `workFolder`: where the exports' temporaries go (none: beside the files).
  explicit EngineExportMaker(std::optional<std::filesystem::path> lame = std::nullopt,
                             std::optional<std::filesystem::path> workFolder = std::nullopt)
      : lame(std::move(lame)), workFolder(std::move(workFolder)) {}
  // Builds the cleaned graph of the plan on a thread of its own.
  Task<std::shared_ptr<ExportJob>> makeJob(ExportRequest request) override;
  const std::optional<std::filesystem::path> lame;
  const std::optional<std::filesystem::path> workFolder;
};

// Shows the files through the desktop's org.freedesktop.FileManager1
// (ShowItems, the files' URIs in order) on the session bus; when no file
// manager answers there, the first file's folder is opened instead.
class FileManagerRevealer final : public FileRevealing {
 public:
  // Opens a folder; false when nothing opened it.
  using OpenFolder = std::function<bool(const std::filesystem::path&)>;
  // `connectionName`: a Qt D-Bus connection (empty: the session bus).
  // `openFolder`: how a folder is opened (empty: QDesktopServices).
  explicit FileManagerRevealer(QString connectionName = {}, OpenFolder openFolder = {});
  void reveal(const std::vector<std::filesystem::path>& files, NotShown notShown = {}) override;

 private:
  QString connectionName_;
  OpenFolder openFolder_;
};

// Keeps every list it is asked to show, and appends "reveal <path>" lines to
// its file when one is named.
class RecordingRevealer final : public FileRevealing {
 public:
  explicit RecordingRevealer(std::optional<std::filesystem::path> file = std::nullopt) : file(std::move(file)) {}
  void reveal(const std::vector<std::filesystem::path>& files, NotShown notShown = {}) override;
  std::vector<std::vector<std::filesystem::path>> revealed;
  std::optional<std::filesystem::path> file;
  // False: it plays a computer with no file manager.
  bool shows = true;
};

}  // namespace tirlow

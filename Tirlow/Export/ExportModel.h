// The state behind one project's export sheet: the choices, the size
// estimate and the free-space check, whether the export can start, the run
// with its progress, and its outcome or failure. GUI thread only, except
// `progressed`. Stopping an export is cancelling `task()`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include "Tirlow/Export/ExportJobs.h"
#include "Tirlow/Export/ExportTexts.h"
#include "Tirlow/Shared/Task.h"
#include "TirlowEngine/Export/ExportFormat.h"

namespace tirlow {

class ExportModel final : public QObject {
  Q_OBJECT
 public:
  enum class Loudness { podcastStereo, podcastMono, custom };

  struct Phase {
    enum class Kind { editing, exporting, finished, failed };
    Kind kind = Kind::editing;
    double fraction = 0;     // exporting
    ExportOutcome outcome;   // finished
    std::string message;     // failed
    static Phase editing() { return {}; }
    static Phase exporting(double fraction) { return {Kind::exporting, fraction, {}, {}}; }
    static Phase finished(ExportOutcome outcome) { return {Kind::finished, 0, std::move(outcome), {}}; }
    static Phase failed(std::string message) { return {Kind::failed, 0, {}, std::move(message)}; }
    bool operator==(const Phase& other) const;
  };

  // What the person picked on a sheet, for the next sheet to start from.
  struct Choice {
    ExportFormat format = ExportFormat::m4a;
    // None while the target followed the recording: the next sheet follows
    // its own recording then.
    std::optional<Loudness> loudness;
    std::string customText;
    bool operator==(const Choice&) const = default;
  };

  struct CachedJob {
    EditPlan plan;
    RenderSettings settings;
    std::shared_ptr<ExportJob> job;
  };

  struct Setup {
    std::vector<ExportFormat> formats;
    Loudness loudness = Loudness::podcastStereo;
    std::string customText = "-16";
    std::string projectName;
    std::filesystem::path folder;
    std::function<std::int64_t(const std::filesystem::path&)> freeSpace;
    std::function<void(const std::filesystem::path&)> onFolderChange;
    // The format picked last; none: M4A where it can be written.
    std::optional<ExportFormat> format;
    // The loudness follows the recording until the person picks one: the
    // mono target for a mono recording, the stereo one otherwise.
    bool loudnessFollowsChannels = false;
    // Told of every format, loudness or level the person picks.
    std::function<void(const Choice&)> onChoiceChange;
    // Seconds on a steady clock; none: the system's.
    std::function<double()> now;
  };

  ExportModel(ProjectEditor* editor, std::shared_ptr<ExportJobMaking> maker, std::shared_ptr<FileRevealing> revealer,
              Setup setup, QObject* parent = nullptr);
  ~ExportModel() override;

  ProjectEditor* editor() const { return editor_; }
  const std::vector<ExportFormat>& formats() const { return formats_; }
  ExportFormat format() const { return format_; }
  Loudness loudness() const { return loudness_; }
  const std::string& customText() const { return customText_; }
  bool perSpeaker() const { return perSpeaker_; }
  const std::string& fileName() const { return fileName_; }
  const std::filesystem::path& folder() const { return folder_; }
  const Phase& phase() const { return phase_; }
  // While exporting: the seconds still to go, once the pace is known.
  std::optional<double> secondsLeft() const { return secondsLeft_; }
  std::optional<std::int64_t> estimatedBytes() const { return estimatedBytes_; }
  const std::optional<std::string>& unavailable() const { return unavailable_; }
  const std::optional<CachedJob>& job() const { return job_; }
  const std::optional<Task<void>>& task() const { return task_; }
  ExportJobMaking& maker() const { return *maker_; }
  FileRevealing& revealer() const { return *revealer_; }

  void setFormat(ExportFormat format);
  void setLoudness(Loudness loudness);
  void setCustomText(std::string text);
  void setPerSpeaker(bool on);
  void setFileName(std::string name);
  void setFolder(std::filesystem::path folder);
  void setEstimatedBytes(std::optional<std::int64_t> bytes);

  std::optional<double> customLoudness() const;
  std::optional<std::string> customLoudnessProblem() const;
  std::string baseName() const;
  ExportOptions options() const;
  std::optional<std::string> spaceWarning() const;
  bool canExport() const;
  double shortenedBy() const;
  bool hasSeveralSources() const;

  // Makes or reuses the job and refreshes the estimate or the reason.
  Task<void> estimate();
  // From the cached job only.
  void reestimate();
  Task<std::shared_ptr<ExportJob>> currentJob();
  // Starts an export when canExport() holds.
  void startExport();
  // A progress report; any thread. Reports are folded together: however
  // many arrive, the GUI thread is asked at most once at a time and takes
  // the highest so far.
  void progressed(double fraction);
  // Shows the finished export's files.
  void reveal();
  // The folder of the files when the last reveal found nothing to show them.
  const std::optional<std::filesystem::path>& notShownFolder() const { return notShownFolder_; }

  std::function<std::int64_t(const std::filesystem::path&)> freeSpace;
  std::function<void(const std::filesystem::path&)> onFolderChange;
  std::function<void(const Choice&)> onChoiceChange;

  // For tests of the shell's quitting: a phase and a running task as an
  // export would leave them.
  void adoptForTesting(Phase phase, std::optional<Task<void>> task) {
    setPhase(std::move(phase));
    if (task) task_ = std::move(task);
  }

  // The custom level of a text, or none when not a level in −30…−10.
  static std::optional<double> parseCustomLevel(const std::string& text);

 Q_SIGNALS:
  void formatChanged();
  void loudnessChanged();
  void customTextChanged();
  void perSpeakerChanged();
  void fileNameChanged();
  void folderChanged();
  void phaseChanged();
  void estimatedBytesChanged();
  void unavailableChanged();
  void notShownFolderChanged();

 private:
  static Task<void> runExport(QPointer<ExportModel> self);
  static Task<std::shared_ptr<ExportJob>> jobFor(QPointer<ExportModel> self);
  static Task<void> estimateFor(QPointer<ExportModel> self);
  void setPhase(Phase phase);
  // The mono or stereo target by the recording's channels, while it follows them.
  void followChannels();
  void choiceChanged();
  void setUnavailable(std::optional<std::string> text);
  void applyProgress(double fraction);
  ExportProgress progressReporter() const;
  struct ProgressBox;
  static void report(const std::shared_ptr<ProgressBox>& box, double fraction);

  ProjectEditor* editor_;
  std::shared_ptr<ExportJobMaking> maker_;
  std::shared_ptr<FileRevealing> revealer_;
  std::optional<std::filesystem::path> notShownFolder_;
  std::vector<ExportFormat> formats_;
  ExportFormat format_ = ExportFormat::m4a;
  Loudness loudness_ = Loudness::podcastStereo;
  std::string customText_;
  bool perSpeaker_ = false;
  std::string fileName_;
  std::filesystem::path folder_;
  Phase phase_;
  std::optional<std::int64_t> estimatedBytes_;
  std::optional<std::string> unavailable_;
  std::optional<CachedJob> job_;
  std::optional<Task<void>> task_;
  bool loudnessFollowsChannels_ = false;
  std::function<double()> now_;
  double startedAt_ = 0;
  std::optional<double> secondsLeft_;
  // Progress reports from other threads find the model through this.
  std::shared_ptr<ExportModel*> life_;
  // The current run's reports; a new one for each run.
  std::shared_ptr<ProgressBox> progressBox_;
};

}  // namespace tirlow

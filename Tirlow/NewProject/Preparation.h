// The application's live view of preparing one project: it starts runs on
// its preparer, reads each run's progress on the GUI thread and publishes
// step, fraction, language, duration and how the run ended. A generation
// count makes results of a stopped or replaced run harmless.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <stop_token>
#include <thread>
#include <vector>

#include <QObject>

#include "Tirlow/NewProject/ProjectTrack.h"
#include "TirlowEngine/Preparing/RecordingPreparer.h"

namespace tirlow {

// The state of one step as the preparing window shows it.
struct PreparingStepState {
  enum class Kind { active, waiting, done };
  Kind kind = Kind::waiting;
  double fraction = 0;
  std::optional<double> secondsLeft;
  bool operator==(const PreparingStepState&) const = default;
  static PreparingStepState active(double f, std::optional<double> s) { return {Kind::active, f, s}; }
  static PreparingStepState waiting() { return {}; }
  static PreparingStepState done() { return {Kind::done, 0, std::nullopt}; }
};

class Preparation final : public QObject {
  Q_OBJECT
 public:
  using Begin = std::function<PrepareStream(RecordingPreparer&)>;

  Preparation(std::vector<ProjectTrack> tracks, std::shared_ptr<RecordingPreparer> preparer, QObject* parent = nullptr);
  ~Preparation() override;

  const std::vector<ProjectTrack>& tracks() const { return tracks_; }
  const std::optional<PrepareProgress>& progress() const { return progress_; }
  bool isFinished() const { return isFinished_; }
  std::exception_ptr failure() const { return failure_; }
  const std::optional<std::string>& language() const { return language_; }
  bool withoutPack() const { return withoutPack_; }
  const std::optional<double>& duration() const { return duration_; }
  bool isRunning() const { return isRunning_; }
  const std::shared_ptr<RecordingPreparer>& preparer() const { return preparer_; }
  int generation() const { return generation_; }

  std::function<void()> onFinish;

  void start(std::optional<std::string> language, bool withoutPack, Begin begin);
  void stop();
  // Stops, then has the preparer discard the run; calls `done` on the GUI
  // thread when the discard has ended (its failure is ignored).
  void stopAndWait(std::function<void()> done = {});
  void fail(std::exception_ptr error);
  PreparingStepState stepState(PrepareStep step) const;

  // The missing pack's language when `failure` is PrepareError::missingPack.
  std::optional<std::string> missingPackLanguage() const;

 Q_SIGNALS:
  void changed();

 private:
  void halt();
  void setLanguage(const std::optional<std::string>& language);

  const std::vector<ProjectTrack> tracks_;
  std::optional<PrepareProgress> progress_;
  bool isFinished_ = false;
  std::exception_ptr failure_;
  std::optional<std::string> language_;
  bool withoutPack_ = false;
  std::optional<double> duration_;
  bool isRunning_ = false;
  const std::shared_ptr<RecordingPreparer> preparer_;
  // Stops the reader of the current run. The reader is a counted detached
  // thread: the process waits for it (and the run it lets go of) before the
  // statics the run uses are destroyed.
  std::stop_source reading_{std::nostopstate};
  int generation_ = 0;
};

}  // namespace tirlow

// The preparer of one recording. Each start is one run on a thread of its
// own with a generation number: a newer start cancels the older run, and
// the new run waits for it to end before it begins, so runs never overlap.
// Only the newest run may store the analysis, the checkpoint folder and the
// language. A stale run still finishes its own stream and keeps its
// checkpoints.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TirlowEngine/Preparing/Checkpoints.h"
#include "TirlowEngine/Preparing/PrepareRun.h"
#include "TirlowEngine/Preparing/ProgressReporter.h"
#include "TirlowEngine/Preparing/RecordingPreparer.h"

namespace tirlow {

class Preparer final : public RecordingPreparer {
 public:
  // `clock` is the continuous clock of the time-left estimates.
  explicit Preparer(PrepareRun work, ProgressReporter::Clock clock = continuousClockNow);
  // The engine's five steps over the installed packs of `modelsRoot`.
  Preparer(std::vector<std::filesystem::path> tracks, std::filesystem::path cache, const std::filesystem::path& modelsRoot,
           std::function<std::int64_t()> freeSpace, ProgressReporter::Clock clock = continuousClockNow);
  // Cancels the current run and waits for every thread of ours to end.
  ~Preparer() override;

  Preparer(const Preparer&) = delete;
  Preparer& operator=(const Preparer&) = delete;

  PrepareStream start(std::optional<std::string> language, bool withoutPack) override;
  PrepareStream restartFromAligning(std::optional<std::string> language, bool withoutPack) override;
  void cancel() override;
  std::future<void> discard() override;
  std::optional<std::string> language() const override;
  Analysis analysis() const override;

  // Runs started so far.
  std::int64_t generation() const;
  // The checkpoint folder the newest run located, until discarded.
  std::optional<Checkpoints> folder() const;

 private:
  struct Job {
    std::stop_source stop;
    std::shared_future<void> done;
  };

  PrepareStream run(std::optional<std::string> language, PrepareStep from, bool withoutPack);
  void runTask(std::shared_ptr<Job> previous, std::shared_ptr<platform::Channel<PrepareProgress>> channel,
               std::int64_t generation, std::optional<std::string> language, PrepareStep from, bool withoutPack,
               std::stop_token token);
  void discardTask(std::shared_ptr<Job> job, std::promise<void> promise);
  // Joins the threads whose work has ended (under mutex_).
  void reapLocked();

  const PrepareRun work_;
  const ProgressReporter::Clock clock_;

  mutable std::mutex mutex_;
  std::shared_ptr<Job> job_;
  std::optional<Analysis> finished_;
  std::int64_t generation_ = 0;
  std::optional<Checkpoints> folder_;
  std::optional<std::string> language_;
  std::vector<std::pair<std::shared_future<void>, std::thread>> threads_;
};

}  // namespace tirlow

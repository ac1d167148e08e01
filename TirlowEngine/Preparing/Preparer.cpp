/*
 * Performs runs and discards on background threads, with mutex_ guarding the state they share with
 * callers. Starting a run asks the previous job to stop, then launches a thread that waits for
 * that job, does the work and closes the channel with or without an error. Results are stored only
 * while the run's generation is still the newest. Each thread is kept beside a future that becomes
 * ready when its work is over, which lets finished threads be joined without a long wait.
 */
#include "TirlowEngine/Preparing/Preparer.h"

#include <chrono>

#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Preparing/EngineSteps.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace tirlow {

namespace {

// An exception_ptr shows its type only when rethrown, so the handlers do the classifying. The
// pointer must not be null.
bool isCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const platform::Cancelled&) {
    return true;
  } catch (const AudioError& audio) {
    return audio.kind() == AudioError::Kind::cancelled;
  } catch (...) {
    return false;
  }
}

bool isPrepareError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PrepareError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

Preparer::Preparer(PrepareRun work, ProgressReporter::Clock clock) : work_(std::move(work)), clock_(std::move(clock)) {}

Preparer::Preparer(std::vector<std::filesystem::path> tracks, std::filesystem::path cache,
                   const std::filesystem::path& modelsRoot, std::function<std::int64_t()> freeSpace,
                   ProgressReporter::Clock clock)
    : Preparer(PrepareRun{std::move(tracks), std::move(cache), std::move(freeSpace), EngineSteps::make(modelsRoot)},
               std::move(clock)) {}

Preparer::~Preparer() {
  std::vector<std::pair<std::shared_future<void>, std::thread>> threads;
  {
    std::lock_guard lock(mutex_);
    // Only the newest job needs the request, because run() already asked each older one to stop
    // when replacing it.
    if (job_) job_->stop.request_stop();
    threads = std::move(threads_);
  }
  // Joined with mutex_ released: a run or discard that is ending still takes the mutex, and
  // joining under it would deadlock.
  for (auto& [done, thread] : threads) thread.join();
}

PrepareStream Preparer::start(std::optional<std::string> language, bool withoutPack) {
  return run(std::move(language), PrepareStep::reading, withoutPack);
}

PrepareStream Preparer::restartFromAligning(std::optional<std::string> language, bool withoutPack) {
  return run(std::move(language), PrepareStep::aligning, withoutPack);
}

void Preparer::cancel() {
  std::lock_guard lock(mutex_);
  if (job_) job_->stop.request_stop();
}

std::optional<std::string> Preparer::language() const {
  std::lock_guard lock(mutex_);
  return language_;
}

Analysis Preparer::analysis() const {
  std::lock_guard lock(mutex_);
  // Also thrown after an earlier success once a newer run has started, since run() clears
  // finished_.
  if (!finished_) throw AnalysisNotReady();
  return *finished_;
}

std::int64_t Preparer::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

std::optional<Checkpoints> Preparer::folder() const {
  std::lock_guard lock(mutex_);
  return folder_;
}

void Preparer::reapLocked() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    // A zero wait only polls. A ready future means the thread has nothing left to do but return,
    // so joining it under the lock is brief.
    if (it->first.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      it->second.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

PrepareStream Preparer::run(std::optional<std::string> language, PrepareStep from, bool withoutPack) {
  auto channel = platform::Channel<PrepareProgress>::make();
  auto job = std::make_shared<Job>();
  std::promise<void> completion;
  job->done = completion.get_future().share();

  // Held until the thread is listed, so simultaneous starts get their generation and their
  // predecessor in the same order. The new thread can already be running, but its callbacks wait
  // for this lock.
  std::lock_guard lock(mutex_);
  reapLocked();
  auto previous = job_;
  if (previous) previous->stop.request_stop();
  const std::int64_t generation = ++generation_;
  // From here analysis() throws until a run succeeds, even if this one fails. folder_ is kept, so
  // discard() can still find the checkpoints.
  finished_.reset();
  language_.reset();
  job_ = job;
  threads_.emplace_back(job->done,
                        std::thread([this, previous, channel, generation, language = std::move(language), from,
                                     withoutPack, token = job->stop.get_token(),
                                     completion = std::move(completion)]() mutable {
                          runTask(previous, channel, generation, std::move(language), from, withoutPack, token);
                          completion.set_value();
                        }));
  // A consumer that stops listening cancels the run; a stream that ends
  // on its own cancels nothing.
  channel->onTermination([stop = job->stop](platform::ChannelTermination how) mutable {
    // The captured stop_source shares its state with the job's, so this needs neither the preparer
    // nor its lock.
    if (how == platform::ChannelTermination::cancelled) stop.request_stop();
  });
  return PrepareStream(channel);
}

void Preparer::runTask(std::shared_ptr<Job> previous, std::shared_ptr<platform::Channel<PrepareProgress>> channel,
                       std::int64_t generation, std::optional<std::string> language, PrepareStep from,
                       bool withoutPack, std::stop_token token) {
  // Waiting for one predecessor is enough: run 3 waits for run 2, which itself waited for run 1.
  if (previous) previous->done.wait();
  auto reporter = ProgressReporter::make([channel](const PrepareProgress& progress) { channel->send(progress); },
                                         clock_);
  PrepareCallbacks callbacks;
  callbacks.setFolder = [this, generation](const Checkpoints& folder) {
    std::lock_guard lock(mutex_);
    // Compared under the lock that run() holds while raising the number. If run 1 is still ending
    // when generation_ becomes 2, its folder is dropped.
    if (generation_ == generation) folder_ = folder;
  };
  callbacks.setLanguage = [this, generation](const std::string& chosen) {
    std::lock_guard lock(mutex_);
    if (generation_ == generation) language_ = chosen;
  };
  // The error leaves its handler before it is handed on, so that the
  // consumer holds the last reference to it.
  std::exception_ptr error;
  try {
    auto analysis = runPreparation(work_, *reporter, callbacks, language, from, withoutPack, token);
    {
      std::lock_guard lock(mutex_);
      if (generation_ == generation) {
        // Read before the move on the next line empties the analysis.
        language_ = analysis.transcript.language;
        finished_ = std::move(analysis);
      }
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) {
    channel->finish();
    return;
  }
  // A PrepareError keeps its kind even after a stop request, so noSpeech stays noSpeech. Any other
  // error becomes cancelled if a stop was requested or it is itself a cancellation; the rest pass
  // unchanged.
  if (!isPrepareError(error) && (token.stop_requested() || isCancellation(error))) {
    error = std::make_exception_ptr(PrepareError::cancelled());
  }
  channel->finish(std::move(error));
}

std::future<void> Preparer::discard() {
  std::promise<void> promise;
  auto result = promise.get_future();
  std::promise<void> completion;
  std::shared_future<void> done = completion.get_future().share();

  std::lock_guard lock(mutex_);
  reapLocked();
  auto job = job_;
  if (job) job->stop.request_stop();
  threads_.emplace_back(done, std::thread([this, job, promise = std::move(promise),
                                           completion = std::move(completion)]() mutable {
                          discardTask(job, std::move(promise));
                          completion.set_value();
                        }));
  return result;
}

void Preparer::discardTask(std::shared_ptr<Job> job, std::promise<void> promise) {
  // The run must have ended before its folder is removed, or it could write checkpoints again. The
  // job is null when nothing was ever started.
  if (job) job->done.wait();
  std::exception_ptr error;
  try {
    std::optional<Checkpoints> known;
    {
      std::lock_guard lock(mutex_);
      finished_.reset();
      known = folder_;
    }
    // folder_ is empty until a run reports one, so the path is then derived from the cache and the
    // tracks.
    const Checkpoints folder = known ? *known : Checkpoints{work_.cache / Checkpoints::folderName(work_.tracks)};
    // A folder that is not a checkpoint folder is refused before anything
    // is made for it.
    if (!Checkpoints::isFolderName(folder.folder.filename().string())) folder.removeAll();
    {
      // A run of another preparer of these tracks finishes first.
      const CheckpointLock held(folder, {});
      folder.removeAll();
    }
    // The lock went with its holder; those of dead processes go too.
    CheckpointLock::removeUnheld(CheckpointLock::lockFile(folder).parent_path());
    // Reached only when the removal threw nothing; after a failure folder_ stays known for another
    // discard.
    std::lock_guard lock(mutex_);
    folder_.reset();
  } catch (...) {
    error = std::current_exception();
  }
  // Settled after mutex_ is released, so a caller woken by the future can use the preparer at
  // once.
  if (error) {
    promise.set_exception(std::move(error));
  } else {
    promise.set_value();
  }
}

}  // namespace tirlow

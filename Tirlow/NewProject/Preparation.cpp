/*
 * Runs a preparer's work in the background and mirrors it into fields that belong to the GUI
 * thread. start() gets a stream from the preparer and hands it to a detached reader thread, which
 * posts each event back to the GUI thread; there the fields change and changed() is emitted.
 * start() and halt() both raise generation_, and a posted result applies only while the object
 * lives and its number still matches. stepState() derives each row from these fields, so no state
 * is stored per step.
 */
#include "Tirlow/NewProject/Preparation.h"

#include <QPointer>

#include "Tirlow/Shared/MainExecutor.h"
#include "TirlowEngine/Audio/AudioSource.h"
#include "platform/foundation/Concurrency/DetachedThreads.h"
#include "platform/foundation/Errors/ExceptionText.h"
#include "platform/foundation/Logging/Log.h"

namespace tirlow {

namespace {

platform::log::Logger& preparingLog() {
  static platform::log::Logger log("com.tirlow.tirlow", "Preparing");
  return log;
}

// Why preparing stopped, in the log: the window says only that it stopped.
void logStop(const std::exception_ptr& error) {
  // The error must not be null, since rethrowing a null pointer is undefined. A missing pack is
  // logged as a notice and returns; other errors, including other PrepareError kinds, fall through
  // to the error line below.
  try {
    std::rethrow_exception(error);
  } catch (const PrepareError& e) {
    if (e.kind() == PrepareError::Kind::missingPack) {
      preparingLog().notice("Preparing stopped: {}", platform::log::pub(std::string(e.what())));
      return;
    }
  } catch (...) {
  }
  preparingLog().error("Preparing stopped: {}", platform::log::pub(platform::exceptionText(error)));
}

}  // namespace

Preparation::Preparation(std::vector<ProjectTrack> tracks, std::shared_ptr<RecordingPreparer> preparer, QObject* parent)
    : QObject(parent), tracks_(std::move(tracks)), preparer_(std::move(preparer)) {
  // The recording's length: the longest track that opens, off the GUI thread.
  std::vector<std::filesystem::path> urls;
  // Read from tracks_, as the parameter has been moved from. The thread gets its own copy because
  // it may outlive this object.
  for (const auto& track : tracks_) urls.push_back(track.url);
  QPointer<Preparation> self(this);
  platform::detachedThreads::start([self, urls = std::move(urls)] {
    std::optional<double> longest;
    for (const auto& url : urls) {
      try {
        auto source = AudioSource::open(url);
        const auto& info = source->info();
        // Guards the division: 480000 frames at 48000 give 10 seconds. Files that fail to open are
        // skipped, and with none left the duration stays empty.
        if (info.sampleRate > 0) {
          double length = static_cast<double>(info.frames) / info.sampleRate;
          longest = longest ? std::max(*longest, length) : length;
        }
      } catch (...) {
      }
    }
    postToMain([self, longest] {
      if (self && self->duration_ != longest) {
        self->duration_ = longest;
        Q_EMIT self->changed();
      }
    });
  });
}

// Only asks the reader to end, without waiting; results already posted find self null and do
// nothing.
Preparation::~Preparation() { reading_.request_stop(); }

void Preparation::setLanguage(const std::optional<std::string>& language) {
  if (language_ != language) {
    language_ = language;
    Q_EMIT changed();
  }
}

void Preparation::start(std::optional<std::string> language, bool withoutPack, Begin begin) {
  // The replaced reader is told to stop and the generation moves on, so neither its remaining
  // events nor its end can touch the fields reset below.
  reading_.request_stop();
  const int generation = ++generation_;
  progress_.reset();
  isFinished_ = false;
  failure_ = nullptr;
  isRunning_ = true;
  withoutPack_ = withoutPack;
  if (language) language_ = language;
  Q_EMIT changed();

  auto preparer = preparer_;
  auto stream = std::make_shared<PrepareStream>(begin(*preparer));
  QPointer<Preparation> self(this);
  // A stop source stays stopped once requested, so each run needs a new one.
  reading_ = std::stop_source();
  platform::detachedThreads::start([self, preparer, stream, generation, stop = reading_.get_token()] {
    auto current = [self, generation] { return self && self->generation_ == generation; };
    try {
      while (true) {
        auto event = stream->receive(stop);
        if (stop.stop_requested()) return;
        if (!event) break;
        postToMain([self, current, preparer, value = *event] {
          if (!current()) return;
          self->progress_ = value;
          Q_EMIT self->changed();
          if (value.step == PrepareStep::aligning || value.step == PrepareStep::findingFillers ||
              value.step == PrepareStep::labellingSpeakers) {
            // Checks current() again because a slot of changed() may have stopped, restarted or
            // deleted this object.
            if (auto language = preparer->language(); language && current()) self->setLanguage(language);
          }
        });
      }
      postToMain([self, current, preparer] {
        if (!current()) return;
        if (auto language = preparer->language(); language && current()) self->setLanguage(language);
        if (!current()) return;
        self->isRunning_ = false;
        self->isFinished_ = true;
        Q_EMIT self->changed();
        if (self->onFinish) self->onFinish();
      });
    } catch (...) {
      if (stop.stop_requested()) return;
      auto error = std::current_exception();
      postToMain([self, current, error] {
        if (!current()) return;
        try {
          std::rethrow_exception(error);
        } catch (const PrepareError& e) {
          // Assigned directly, not through setLanguage(), so listeners get one changed() once the
          // failure is set as well.
          if (e.kind() == PrepareError::Kind::missingPack) self->language_ = e.language();
        } catch (...) {
        }
        self->isRunning_ = false;
        self->failure_ = error;
        logStop(error);
        Q_EMIT self->changed();
      });
    }
  });
}

// Leaves the preparer to the callers. progress_ is kept, so an unfinished step turns from active
// to waiting.
void Preparation::halt() {
  ++generation_;
  const bool wasRunning = isRunning_;
  isRunning_ = false;
  // The reader ends on its own; it is not waited for on the GUI thread.
  reading_.request_stop();
  if (wasRunning) Q_EMIT changed();
}

void Preparation::stop() {
  halt();
  auto preparer = preparer_;
  platform::detachedThreads::start([preparer] { preparer->cancel(); });
}

void Preparation::stopAndWait(std::function<void()> done) {
  halt();
  auto preparer = preparer_;
  // The wait for the discard blocks, hence the separate thread. It holds the preparer and done but
  // not this object, so done is called even if the Preparation is gone by then.
  platform::detachedThreads::start([preparer, done = std::move(done)]() mutable {
    try {
      preparer->discard().get();
    } catch (...) {
    }
    if (done) postToMain(std::move(done));
  });
}

void Preparation::fail(std::exception_ptr error) {
  isRunning_ = false;
  isFinished_ = false;
  failure_ = std::move(error);
  // A null error clears the failure and has nothing to log.
  if (failure_) logStop(failure_);
  Q_EMIT changed();
}

std::optional<std::string> Preparation::missingPackLanguage() const {
  if (!failure_) return std::nullopt;
  try {
    std::rethrow_exception(failure_);
  } catch (const PrepareError& error) {
    if (error.kind() == PrepareError::Kind::missingPack) return error.language();
  } catch (...) {
  }
  return std::nullopt;
}

// With progress at index 2 and fraction 0.4, index 1 is done, 2 is active at 0.4 and 3 waits. At
// fraction 1, index 2 is done and 3 is active at 0. After a failure or a stop no step is active.
PreparingStepState Preparation::stepState(PrepareStep step) const {
  if (isFinished_) return PreparingStepState::done();
  if (!progress_) {
    if (isRunning_ && !failure_ && step == PrepareStep::reading) return PreparingStepState::active(0, std::nullopt);
    return PreparingStepState::waiting();
  }
  const int s = stepIndex(step), p = stepIndex(progress_->step);
  const bool stepDone = progress_->fraction >= 1;
  if (s < p) return PreparingStepState::done();
  // Once a step is done the run is in the next one, before it reports: the
  // card marks that row, not the one just finished nor none.
  if (s == p + 1 && stepDone && !failure_ && isRunning_) return PreparingStepState::active(0, std::nullopt);
  if (s > p) return PreparingStepState::waiting();
  if (stepDone) return PreparingStepState::done();
  if (!failure_ && isRunning_) return PreparingStepState::active(progress_->fraction, progress_->secondsLeft);
  return PreparingStepState::waiting();
}

}  // namespace tirlow

#include "moc_Preparation.cpp"

#include "TirlowEngine/Preparing/ProgressReporter.h"

#include <ctime>

namespace tirlow {

std::chrono::nanoseconds continuousClockNow() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::shared_ptr<ProgressReporter> ProgressReporter::make(Send send, Clock clock) {
  return std::make_shared<ProgressReporter>(std::move(send), std::move(clock));
}

ProgressReporter::ProgressReporter(Send send, Clock clock) : send_(std::move(send)), clock_(std::move(clock)) {
  state_.started = clock_();
}

void ProgressReporter::begin(PrepareStep step) {
  {
    std::lock_guard lock(mutex_);
    state_ = State{step, clock_(), 0};
  }
  send_(PrepareProgress{step, 0, std::nullopt});
}

void ProgressReporter::report(PrepareStep step, double fraction) {
  std::optional<double> secondsLeft;
  {
    std::lock_guard lock(mutex_);
    if (!state_.step || *state_.step != step) return;
    if (!(fraction < 1) || !(fraction - state_.fraction >= 0.001)) return;
    state_.fraction = fraction;
    const auto now = clock_();
    const double elapsed = std::chrono::duration<double>(now - state_.started).count();
    if (fraction >= 0.01 && elapsed >= 0.5) {
      // The pace since the first report, once it spans a measurable stretch;
      // before that, since the step began.
      double span = 0, moved = 0;
      if (state_.moved) {
        span = std::chrono::duration<double>(now - state_.moved->first).count();
        moved = fraction - state_.moved->second;
      }
      secondsLeft = span >= 0.5 && moved >= 0.01 ? (1 - fraction) * span / moved : (1 - fraction) * elapsed / fraction;
    }
    if (!state_.moved) state_.moved.emplace(now, fraction);
  }
  send_(PrepareProgress{step, fraction, secondsLeft});
}

void ProgressReporter::reportWithin(PrepareStep step, double fraction, double lower, double upper) {
  const double clamped = fraction <= 0 ? 0 : (fraction > 1 ? 1 : fraction);
  report(step, lower + clamped * (upper - lower));
}

ProgressSink ProgressReporter::sink(PrepareStep step, double lower, double upper) {
  return [self = shared_from_this(), step, lower, upper](double fraction) {
    self->reportWithin(step, fraction, lower, upper);
  };
}

void ProgressReporter::finish(PrepareStep step) {
  {
    std::lock_guard lock(mutex_);
    state_ = State{step, clock_(), 1};
  }
  send_(PrepareProgress{step, 1, 0.0});
}

}  // namespace tirlow

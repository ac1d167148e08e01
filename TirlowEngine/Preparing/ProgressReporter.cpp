#include "TirlowEngine/Preparing/ProgressReporter.h"

#include <algorithm>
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
  reportPart(step, fraction, 0, 1, 0, Pace::latestHalf);
}

void ProgressReporter::reportPart(PrepareStep step, double fraction, double lower, double upper,
                                  double laterSeconds, Pace paceOver) {
  std::optional<double> secondsLeft;
  {
    std::lock_guard lock(mutex_);
    if (!state_.step || *state_.step != step) return;
    const bool newPart = lower != state_.lower || upper != state_.upper || !state_.partMoved;
    if (fraction == lower && !(fraction - state_.fraction >= 0.001)) {
      // The part's loading is over and its work starts: its pace (and the
      // step's, before its first report) is measured from here.
      if (newPart || !state_.partMoved) state_.workStart.emplace(lower, upper, clock_());
      return;
    }
    if (!(fraction < 1) || !(fraction - state_.fraction >= 0.001)) return;
    state_.fraction = fraction;
    const auto now = clock_();
    if (newPart) {
      // A new part of the step: its pace is its own, and until it can be
      // measured, the part before said how long the rest would take.
      // What was foreseen before the step's first report is the first
      // part's; a later part's is its own.
      state_.expected = state_.partMoved ? state_.later + state_.foreseen : 0;
      state_.foreseenPart = state_.partMoved && state_.foreseen > 0;
      if (state_.partMoved) state_.ahead = 0;
      state_.lower = lower;
      state_.upper = upper;
      state_.partMoved.reset();
      state_.partReports.clear();
      state_.partMarked = false;
      state_.foreseen = 0;
      if (state_.workStart && std::get<0>(*state_.workStart) == lower && std::get<1>(*state_.workStart) == upper) {
        state_.partMoved.emplace(std::get<2>(*state_.workStart), lower);
        state_.partMarked = true;
        if (!state_.moved) state_.moved = state_.partMoved;
      } else if (fraction == lower) {
        // A part's report of where it begins that rises above the part
        // before: its work starts here all the same.
        state_.partMoved.emplace(now, lower);
        state_.partMarked = true;
      }
      state_.workStart.reset();
    }
    state_.later = std::max(0.0, laterSeconds);
    const double elapsed = std::chrono::duration<double>(now - state_.started).count();
    if (fraction >= 0.01 && elapsed >= 0.5) {
      auto since = [&](const std::optional<std::pair<std::chrono::nanoseconds, double>>& from, double& moved) {
        moved = from ? fraction - from->second : 0;
        return from ? std::chrono::duration<double>(now - from->first).count() : 0.0;
      };
      double partMoved = 0, stepMoved = 0;
      const double partSpan = since(state_.partMoved, partMoved);
      const double stepSpan = since(state_.moved, stepMoved);
      const double width = upper - lower;
      // From a known start a shorter span shows the pace: it holds all of
      // the part's work so far.
      const bool measured =
          partSpan >= 0.5 || (state_.partMarked && partSpan > 0 && partMoved >= 0.02 * width);
      if (measured && width > 0 && partMoved >= 0.01 * width) {
        // What is left of this part at its own pace, then the work foreseen
        // after it and the step's later work. The pace is that of the
        // latest half of the part's time unless the part asks for all of
        // it: it follows a machine that slows down or speeds up (or a slow
        // first round) within half the part's time rather than over all of
        // it, and holds a steady pace as it is.
        double pace = partSpan / partMoved;
        const auto middle = state_.partMoved->first + (now - state_.partMoved->first) / 2;
        const bool latestHalf = paceOver == Pace::latestHalf;
        for (auto it = state_.partReports.rbegin(); latestHalf && it != state_.partReports.rend(); ++it) {
          if (it->first > middle) continue;
          const double span = std::chrono::duration<double>(now - it->first).count();
          if (fraction - it->second >= 0.01 * width && span > 0) pace = span / (fraction - it->second);
          break;
        }
        state_.foreseen = state_.ahead * width * pace;
        double rest = (upper - fraction) * pace;
        // A part foreseen by the one before (at that part's measured pace)
        // ends in bursts too uneven to time from their first few alone: what
        // was foreseen for it counts for the share of it not yet seen.
        if (state_.foreseenPart && state_.expected > 0) {
          const double seen = std::min(1.0, partMoved / width);
          rest = seen * rest + (1 - seen) * state_.expected * (upper - fraction) / width;
        }
        secondsLeft = rest + state_.foreseen + state_.later;
      } else if (state_.expected > 0 && width > 0 && upper >= 1)
        secondsLeft = state_.expected * (1 - fraction) / width;
      else if (stepSpan >= 0.5 && stepMoved >= 0.01)
        // The pace since the first report, once it spans a measurable stretch.
        secondsLeft = (1 - fraction) * stepSpan / stepMoved;
      else
        secondsLeft = (1 - fraction) * elapsed / fraction;
    }
    if (!state_.moved) state_.moved.emplace(now, fraction);
    if (!state_.partMoved) state_.partMoved.emplace(now, fraction);
    state_.partReports.emplace_back(now, fraction);
  }
  send_(PrepareProgress{step, fraction, secondsLeft});
}

void ProgressReporter::reportWithin(PrepareStep step, double fraction, double lower, double upper,
                                    double laterSeconds, Pace pace) {
  const double clamped = fraction <= 0 ? 0 : (fraction > 1 ? 1 : fraction);
  reportPart(step, lower + clamped * (upper - lower), lower, upper, laterSeconds, pace);
}

void ProgressReporter::foreseeAfterPart(PrepareStep step, double share) {
  std::lock_guard lock(mutex_);
  if (!state_.step || *state_.step != step) return;
  state_.ahead = share > 0 ? share : 0;  // NaN: nothing
}

void ProgressReporter::reportShareOfTime(PrepareStep step, double fraction, double lower, double upper) {
  // The end it foresees moves with every report: its pace counts from its start.
  reportWithin(step, fraction, lower, upper, 0, Pace::sinceStart);
}

ProgressSink ProgressReporter::sink(PrepareStep step, double lower, double upper, double laterSeconds, Pace pace) {
  return [self = shared_from_this(), step, lower, upper, laterSeconds, pace](double fraction) {
    self->reportWithin(step, fraction, lower, upper, laterSeconds, pace);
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

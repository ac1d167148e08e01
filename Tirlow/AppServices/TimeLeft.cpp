#include "Tirlow/AppServices/TimeLeft.h"

#include <algorithm>
#include <cmath>

namespace tirlow {

void TimeLeft::add(Clock::time_point at, double done) {
  if (!std::isfinite(done)) return;
  if (!samples_.empty() && (done < samples_.back().second || at < samples_.back().first)) samples_.clear();
  // A report of no new work (the store waiting for its host, checking a
  // file) tells nothing of the pace: it must not push the work done out of
  // the window. The wait itself counts at the reading (secondsLeft at now).
  if (!samples_.empty() && done == samples_.back().second) return;
  samples_.emplace_back(at, done);
  // Keep one sample older than the window, so the stretch spans it whole.
  while (samples_.size() > 2 && at - samples_[1].first >= window_) samples_.pop_front();
}

std::optional<double> TimeLeft::secondsLeft(double remaining) const {
  if (samples_.size() < 2) return std::nullopt;
  const auto& [firstAt, firstDone] = samples_.front();
  const auto& [lastAt, lastDone] = samples_.back();
  const auto span = lastAt - firstAt;
  if (span < least_ || lastDone <= firstDone) return std::nullopt;
  const double seconds = std::chrono::duration<double>(span).count();
  const double pace = (lastDone - firstDone) / seconds;
  if (remaining <= 0) return 0.0;
  return remaining / pace;
}

std::optional<double> TimeLeft::secondsLeft(double remaining, Clock::time_point now) const {
  const auto left = secondsLeft(remaining);
  if (!left || *left <= 0) return left;
  const double waited = std::max(0.0, std::chrono::duration<double>(now - samples_.back().first).count());
  const double stretch = std::chrono::duration<double>(samples_.back().first - samples_.front().first).count();
  return std::max(*left - waited, *left * waited / stretch);
}

}  // namespace tirlow

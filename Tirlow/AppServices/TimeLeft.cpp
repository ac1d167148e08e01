#include "Tirlow/AppServices/TimeLeft.h"

#include <cmath>

namespace tirlow {

void TimeLeft::add(Clock::time_point at, double done) {
  if (!std::isfinite(done)) return;
  if (!samples_.empty() && (done < samples_.back().second || at < samples_.back().first)) samples_.clear();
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

}  // namespace tirlow

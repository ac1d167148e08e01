// The time left of work that reports how much of it is done (bytes fetched,
// a build's fraction): the pace over the last stretch of reports, once that
// stretch is long enough to mean something.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <utility>

namespace tirlow {

class TimeLeft {
 public:
  using Clock = std::chrono::steady_clock;

  // `window` is how far back the pace looks; `least` how much of it must
  // have been seen before there is an answer.
  TimeLeft() : TimeLeft(std::chrono::seconds(20)) {}
  explicit TimeLeft(Clock::duration window, Clock::duration least = std::chrono::seconds(2))
      : window_(window), least_(least) {}

  // Work done so far at a moment; less than before starts over.
  void add(Clock::time_point at, double done);
  void reset() { samples_.clear(); }
  // Seconds for `remaining` more at the recent pace; none while the pace is
  // not known or nothing moves.
  std::optional<double> secondsLeft(double remaining) const;

 private:
  Clock::duration window_, least_;
  std::deque<std::pair<Clock::time_point, double>> samples_;
};

}  // namespace tirlow

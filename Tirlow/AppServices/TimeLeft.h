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
  // Seconds for `remaining` more at the recent pace, as of the last report;
  // none while the pace is not known or nothing moves.
  std::optional<double> secondsLeft(double remaining) const;
  // The same at `now`, a while after the last report: it counts down at
  // first, and once no report has come for longer than the stretch's pace
  // explains, it grows with the wait (max(left − waited, left · waited /
  // stretch)), so it never stands still.
  std::optional<double> secondsLeft(double remaining, Clock::time_point now) const;

 private:
  Clock::duration window_, least_;
  std::deque<std::pair<Clock::time_point, double>> samples_;
};

}  // namespace tirlow

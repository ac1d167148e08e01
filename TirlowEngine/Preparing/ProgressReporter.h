// Turns a run's step boundaries and the steps' own fractions into the
// PrepareProgress events of its stream: drops reports that rise by less than
// 0.001 (so a step sends at most about 1000 events), and adds the seconds
// left in the step at the pace the step itself has kept on this machine
// (over the latest half of its time since its work first moved, or over all
// of it), on the continuous clock (which keeps counting while the machine
// sleeps). Every operation may be called from any thread; events are sent
// after the lock is released.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "TirlowEngine/Preparing/PrepareStep.h"

namespace tirlow {

// CLOCK_BOOTTIME.
std::chrono::nanoseconds continuousClockNow() noexcept;

class ProgressReporter : public std::enable_shared_from_this<ProgressReporter> {
 public:
  using Send = std::function<void(const PrepareProgress&)>;
  using Clock = std::function<std::chrono::nanoseconds()>;
  // The pace a part's time left goes by: that of the latest half of its
  // time (it follows a machine that slows down or speeds up), or that of
  // all its work since it started, for work of uneven pieces whose latest
  // half holds only a few of them.
  enum class Pace { latestHalf, sinceStart };

  static std::shared_ptr<ProgressReporter> make(Send send, Clock clock = continuousClockNow);

  // Sends (step, 0, no estimate).
  void begin(PrepareStep step);
  // Sends (step, fraction, estimate) unless the step is not the current
  // one, fraction >= 1 (or NaN), or it rises by less than 0.001. A report
  // of where the step (or its part) begins sends nothing but says that its
  // loading is over: the pace is measured from there, not from its first
  // report, so that its first estimate has a pace and the loading is not
  // taken for slow work.
  void report(PrepareStep step, double fraction);
  // report(step, lower + clamp(fraction, 0, 1) * (upper - lower)). The part
  // of the step from lower to upper keeps a pace of its own: its time left
  // is what is left of it at that pace, plus `laterSeconds` for the work
  // of the step after it (as the run knows it from what this machine did).
  void reportWithin(PrepareStep step, double fraction, double lower, double upper, double laterSeconds = 0,
                    Pace pace = Pace::latestHalf);
  // reportWithin for a part whose fraction is the share of its own time
  // spent: its time so far over the time it foresees for itself. Its pace
  // counts from where its work started, so that its time left is the end
  // it foresees now, less now, however often that end moves; a pace over
  // its latest time alone would still hold the end it foresaw before.
  void reportShareOfTime(PrepareStep step, double fraction, double lower, double upper);
  // The work foreseen after the current part of the step (one not known
  // beforehand, such as the seam probes after the recogniser's windows), in
  // shares of the part's own work: the part's estimates add it at the
  // part's own pace, and the next part takes that for its length until its
  // own pace is measured, and then for the share of it not yet done, its
  // own pace counting for the share done. Cleared when the part changes.
  void foreseeAfterPart(PrepareStep step, double share);
  // A sink doing reportWithin; it keeps the reporter alive.
  ProgressSink sink(PrepareStep step, double lower, double upper, double laterSeconds = 0,
                    Pace pace = Pace::latestHalf);
  // Sends (step, 1, 0 seconds left).
  void finish(PrepareStep step);

  ProgressReporter(Send send, Clock clock);

 private:
  struct State {
    std::optional<PrepareStep> step;
    std::chrono::nanoseconds started{};
    double fraction = 0;
    // The step's first report: its pace is measured from there, so the
    // loading before its work first moves is not taken for its rate.
    std::optional<std::pair<std::chrono::nanoseconds, double>> moved;
    // The part of the step reported last, and its own first report.
    double lower = 0, upper = 1;
    std::optional<std::pair<std::chrono::nanoseconds, double>> partMoved;
    // What the part before expected the rest of the step to take, and what
    // the current part expects after itself.
    double expected = 0, later = 0;
    // The work foreseen after the current part, in shares of it, and the
    // seconds it came to at the part's pace.
    double ahead = 0, foreseen = 0;
    // The current part is what the part before foresaw.
    bool foreseenPart = false;
    // Where a part not yet reported said its work starts (lower, upper, when).
    std::optional<std::tuple<double, double, std::chrono::nanoseconds>> workStart;
    // The current part's pace counts from where it said its work started,
    // and its reports (at most about a thousand a step).
    bool partMarked = false;
    std::vector<std::pair<std::chrono::nanoseconds, double>> partReports;
  };

  void reportPart(PrepareStep step, double fraction, double lower, double upper, double laterSeconds, Pace pace);

  Send send_;
  Clock clock_;
  std::mutex mutex_;
  State state_;
};

}  // namespace tirlow

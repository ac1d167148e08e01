#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "TirlowEngine/Preparing/ProgressReporter.h"

using namespace tirlow;
using namespace std::chrono_literals;

namespace {

struct Recorder {
  std::mutex mutex;
  std::vector<PrepareProgress> events;
  std::atomic<std::int64_t> now{1'000'000'000};

  std::shared_ptr<ProgressReporter> reporter() {
    return ProgressReporter::make(
        [this](const PrepareProgress& progress) {
          std::lock_guard lock(mutex);
          events.push_back(progress);
        },
        [this] { return std::chrono::nanoseconds(now.load()); });
  }
  void advance(std::chrono::nanoseconds by) { now += by.count(); }
  std::vector<PrepareProgress> take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
};

}  // namespace

TEST(ProgressReporterTest, DropsReportsOutsideTheCurrentStepOrTooSmall) {
  Recorder recorder;
  auto reporter = recorder.reporter();
  reporter->report(PrepareStep::reading, 0.5);
  EXPECT_TRUE(recorder.take().empty());

  reporter->begin(PrepareStep::aligning);
  EXPECT_EQ(recorder.take(), (std::vector<PrepareProgress>{{PrepareStep::aligning, 0, std::nullopt}}));
  reporter->report(PrepareStep::aligning, 0.0005);
  reporter->report(PrepareStep::transcribing, 0.3);
  EXPECT_TRUE(recorder.take().empty());
  reporter->report(PrepareStep::aligning, 0.005);
  EXPECT_EQ(recorder.take(), (std::vector<PrepareProgress>{{PrepareStep::aligning, 0.005, std::nullopt}}));

  reporter->report(PrepareStep::aligning, 0.5);
  recorder.take();
  struct Case {
    double fraction;
    bool sent;
  };
  for (const auto& c : {Case{0.4, false}, Case{0.5009, false}, Case{1.0, false}, Case{std::nan(""), false},
                        Case{0.501, true}}) {
    reporter->report(PrepareStep::aligning, c.fraction);
    EXPECT_EQ(recorder.take().size(), c.sent ? 1u : 0u) << c.fraction;
  }
  reporter->finish(PrepareStep::aligning);
  EXPECT_EQ(recorder.take(), (std::vector<PrepareProgress>{{PrepareStep::aligning, 1, 0.0}}));
  reporter->report(PrepareStep::aligning, 0.9999);
  EXPECT_TRUE(recorder.take().empty());
  // finish and begin do not look at the state they replace.
  reporter->finish(PrepareStep::labellingSpeakers);
  reporter->begin(PrepareStep::labellingSpeakers);
  reporter->begin(PrepareStep::labellingSpeakers);
  EXPECT_EQ(recorder.take().size(), 3u);
}

TEST(ProgressReporterTest, EstimatesTheTimeLeftOnTheContinuousClock) {
  Recorder recorder;
  auto reporter = recorder.reporter();
  reporter->begin(PrepareStep::reading);
  recorder.take();
  recorder.advance(400ms);
  reporter->report(PrepareStep::reading, 0.25);
  EXPECT_EQ(recorder.take(), (std::vector<PrepareProgress>{{PrepareStep::reading, 0.25, std::nullopt}}));

  reporter->begin(PrepareStep::transcribing);
  recorder.advance(2s);
  reporter->report(PrepareStep::transcribing, 0.005);  // below 0.01: no estimate yet
  reporter->report(PrepareStep::transcribing, 0.25);
  auto events = recorder.take();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_FALSE(events[1].secondsLeft);
  ASSERT_TRUE(events[2].secondsLeft);
  EXPECT_DOUBLE_EQ(*events[2].secondsLeft, 6.0);
}

// A step that loads for a while before its work first moves, then keeps a
// steady pace: the time left comes from that pace, not from the time since
// the step began, which would count the loading as slow work.
TEST(ProgressReporterTest, TheTimeLeftComesFromThePaceSinceTheWorkFirstMoved) {
  struct Case {
    const char* name;
    std::chrono::milliseconds loading;  // before the first report
    double first;                       // its fraction
    std::chrono::milliseconds perTenth; // then a tenth of the step each
  };
  const Case cases[] = {
      {"a long load, then quick work", 20s, 0.02, 1s},
      {"no load", 0ms, 0.02, 2s},
      {"a load as long as the work", 10s, 0.05, 1s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    auto reporter = recorder.reporter();
    reporter->begin(PrepareStep::transcribing);
    recorder.advance(c.loading);
    reporter->report(PrepareStep::transcribing, c.first);
    recorder.take();
    for (int tenth = 1; tenth <= 9; ++tenth) {
      recorder.advance(c.perTenth);
      const double fraction = c.first + 0.1 * tenth;
      if (fraction >= 1) break;
      reporter->report(PrepareStep::transcribing, fraction);
      const auto events = recorder.take();
      ASSERT_EQ(events.size(), 1u);
      ASSERT_TRUE(events[0].secondsLeft);
      // What is left at the pace kept since the first report.
      const double expected = (1 - fraction) / 0.1 * std::chrono::duration<double>(c.perTenth).count();
      EXPECT_NEAR(*events[0].secondsLeft, expected, 1e-9) << "at " << fraction;
    }
  }
}

// A step that says when its loading is over (a report of where it, or its
// part, begins) has a pace from its first report on: the time since the
// work started, not the loading before it, nor nothing until a second report.
TEST(ProgressReporterTest, AStepSaysWhereItsWorkStartsAndItsFirstEstimateHasAPace) {
  struct Case {
    const char* name;
    std::chrono::milliseconds loading;  // before the work starts
    std::chrono::milliseconds perTenth; // then a tenth of the part each
    double lower, upper;                // the part
  };
  const Case cases[] = {
      {"a long load, then quick work", 20s, 1s, 0, 1},
      {"no load", 0ms, 2s, 0, 1},
      {"the first part of two", 6s, 1500ms, 0, 0.6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    auto reporter = recorder.reporter();
    reporter->begin(PrepareStep::transcribing);
    recorder.take();
    recorder.advance(c.loading);
    reporter->reportWithin(PrepareStep::transcribing, 0, c.lower, c.upper);
    EXPECT_TRUE(recorder.take().empty()) << "the start is no report";
    const double per = std::chrono::duration<double>(c.perTenth).count();
    for (int tenth = 2; tenth <= 8; tenth += 2) {
      recorder.advance(2 * c.perTenth);
      reporter->reportWithin(PrepareStep::transcribing, 0.1 * tenth, c.lower, c.upper);
      const auto events = recorder.take();
      ASSERT_EQ(events.size(), 1u);
      ASSERT_TRUE(events[0].secondsLeft) << tenth;
      EXPECT_NEAR(*events[0].secondsLeft, (10 - tenth) * per, 1e-9) << "at " << tenth;
    }
  }

  // A second start once the work moved changes nothing; the part after
  // says where its own work starts.
  Recorder recorder;
  auto reporter = recorder.reporter();
  reporter->begin(PrepareStep::aligning);
  recorder.advance(3s);
  reporter->reportWithin(PrepareStep::aligning, 0, 0, 0.8);
  recorder.advance(2s);
  reporter->reportWithin(PrepareStep::aligning, 0.5, 0, 0.8);
  recorder.advance(5s);
  reporter->reportWithin(PrepareStep::aligning, 0, 0, 0.8);
  reporter->reportWithin(PrepareStep::aligning, 0.75, 0, 0.8);
  auto events = recorder.take();
  ASSERT_EQ(events.size(), 3u);
  ASSERT_TRUE(events[2].secondsLeft);
  // From the first start: the latest half of its 7 s began after the report
  // at 0.4, 5 s before this one at 0.6; 0.2 of the step left.
  EXPECT_NEAR(*events[2].secondsLeft, 5.0 / 0.2 * 0.2, 1e-9);
  reporter->reportWithin(PrepareStep::aligning, 1, 0, 0.8);
  recorder.advance(1s);
  reporter->reportWithin(PrepareStep::aligning, 0, 0.8, 1);  // 0.8: the part's start
  recorder.advance(1s);
  reporter->reportWithin(PrepareStep::aligning, 0.5, 0.8, 1);
  events = recorder.take();
  ASSERT_EQ(events.size(), 2u);
  ASSERT_TRUE(events[1].secondsLeft);
  EXPECT_NEAR(*events[1].secondsLeft, 1.0, 1e-9);  // half of the part in the 1 s since its start

  // Work foreseen after the first part before its first report counts in
  // that report's estimate.
  reporter->begin(PrepareStep::transcribing);
  recorder.advance(4s);
  reporter->reportWithin(PrepareStep::transcribing, 0, 0, 0.6);
  recorder.take();
  recorder.advance(3s);
  reporter->foreseeAfterPart(PrepareStep::transcribing, 0.5);
  reporter->reportWithin(PrepareStep::transcribing, 1.0 / 3, 0, 0.6);
  events = recorder.take();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0].secondsLeft);
  EXPECT_NEAR(*events[0].secondsLeft, 6.0 + 4.5, 1e-9);  // two thirds of the part left, then half of its 9 s
}

// A machine that slows down or speeds up while a step runs (other work
// starting or ending beside it): the time left follows the pace of the
// latest half of the step's time, not the pace since it began, unless the
// part asks for the pace since its start.
TEST(ProgressReporterTest, TheTimeLeftFollowsAPaceThatChanges) {
  struct Case {
    const char* name;
    std::chrono::milliseconds before, after;  // a tenth each, before and from 0.5
  };
  const Case cases[] = {
      {"twice as slow from halfway", 1s, 2s},
      {"twice as quick from halfway", 2s, 1s},
      {"steady", 1500ms, 1500ms},
  };
  using Pace = ProgressReporter::Pace;
  for (const auto& c : cases) {
    for (const Pace pace : {Pace::latestHalf, Pace::sinceStart}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(pace == Pace::latestHalf ? "latest half" : "since the start");
      Recorder recorder;
      auto reporter = recorder.reporter();
      reporter->begin(PrepareStep::aligning);
      recorder.advance(2s);
      reporter->reportWithin(PrepareStep::aligning, 0, 0, 1, 0, pace);  // loaded
      recorder.take();
      double now = 0;
      const double perAfter = std::chrono::duration<double>(c.after).count();
      for (int tenth = 1; tenth <= 9; ++tenth) {
        const auto per = tenth <= 5 ? c.before : c.after;
        recorder.advance(per);
        now += std::chrono::duration<double>(per).count();
        reporter->reportWithin(PrepareStep::aligning, 0.1 * tenth, 0, 1, 0, pace);
        const auto events = recorder.take();
        ASSERT_EQ(events.size(), 1u) << tenth;
        ASSERT_TRUE(events[0].secondsLeft) << tenth;
        if (tenth < 8) continue;
        const double truth = (10 - tenth) * perAfter;
        const double sinceStart = (1 - 0.1 * tenth) * now / (0.1 * tenth);
        if (pace == Pace::sinceStart) {
          EXPECT_NEAR(*events[0].secondsLeft, sinceStart, 1e-9) << "at " << tenth;
        } else if (c.before == c.after) {
          EXPECT_NEAR(*events[0].secondsLeft, truth, 1e-9) << "at " << tenth;
        } else if (c.before < c.after) {
          // The latest half of the time lies after the change: the new pace.
          EXPECT_NEAR(*events[0].secondsLeft, truth, 1e-9) << "at " << tenth;
        } else {
          // Nearer the new pace than the pace since the start.
          EXPECT_LT(std::abs(*events[0].secondsLeft - truth), 0.7 * std::abs(sinceStart - truth)) << "at " << tenth;
        }
      }
    }
  }
}

// A step of two parts at different paces, as the alignment and then the
// word edges: each part's time left is what is left of it at its own pace,
// the first adding what the run expects the second to take.
TEST(ProgressReporterTest, EachPartOfAStepKeepsItsOwnPace) {
  struct Case {
    const char* name;
    std::chrono::milliseconds firstPerTenth, secondPerTenth;  // a tenth of each part
    double later;                                             // the second part, as expected
  };
  const Case cases[] = {
      {"a slow part, then a quick one", 3s, 600ms, 6.0},
      {"a quick part, then a slow one", 600ms, 3s, 30.0},
      {"nothing expected after", 1s, 1s, 0.0},
      // Over before its own pace can be measured: the expectation holds.
      {"a last part too quick to measure", 1s, 40ms, 0.4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    auto reporter = recorder.reporter();
    reporter->begin(PrepareStep::aligning);
    recorder.take();
    recorder.advance(5s);  // loading
    const auto first = reporter->sink(PrepareStep::aligning, 0, 0.8, c.later);
    const auto second = reporter->sink(PrepareStep::aligning, 0.8, 1);
    const double perFirst = std::chrono::duration<double>(c.firstPerTenth).count();
    const double perSecond = std::chrono::duration<double>(c.secondPerTenth).count();
    for (int tenth = 1; tenth <= 9; ++tenth) {
      first(0.1 * tenth);
      const auto events = recorder.take();
      ASSERT_EQ(events.size(), 1u);
      if (tenth > 1) {
        ASSERT_TRUE(events[0].secondsLeft) << tenth;
        EXPECT_NEAR(*events[0].secondsLeft, (10 - tenth) * perFirst + c.later, 1e-9) << "first part at " << tenth;
      }
      recorder.advance(c.firstPerTenth);
    }
    for (int tenth = 1; tenth <= 9; ++tenth) {
      second(0.1 * tenth);
      const auto events = recorder.take();
      ASSERT_EQ(events.size(), 1u);
      const bool measured = tenth > 1 && perSecond * (tenth - 1) >= 0.5;
      if (measured) {
        ASSERT_TRUE(events[0].secondsLeft) << tenth;
        EXPECT_NEAR(*events[0].secondsLeft, (10 - tenth) * perSecond, 1e-9) << "second part at " << tenth;
      } else if (c.later > 0) {
        // What the first part expected, by the share of the second left.
        ASSERT_TRUE(events[0].secondsLeft) << tenth;
        EXPECT_NEAR(*events[0].secondsLeft, c.later * (10 - tenth) / 10.0, 1e-9) << "second part at " << tenth;
      }
      recorder.advance(c.secondPerTenth);
    }
  }
}

// A quick part that says where its work starts (the word edges after the
// alignment) keeps its own pace from its first report on, whether its start
// lies within 0.001 of the part before's last report or above it, and its
// loading is not its pace; what the part before expected (here far too
// little) counts only until it has moved.
TEST(ProgressReporterTest, AQuickPartsStartIsItsOwnAfterThePartBefore) {
  struct Case {
    const char* name;
    double lastOfFirst;  // the part before's last report
    bool startSent;      // the start report rises by 0.001 or more
  };
  const Case cases[] = {
      {"the part before ends a hair below", 0.7995, false},
      {"the part before ends well below", 0.79, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    auto reporter = recorder.reporter();
    reporter->begin(PrepareStep::aligning);
    recorder.advance(1s);
    const auto first = reporter->sink(PrepareStep::aligning, 0, 0.8, 0.1);
    const auto second = reporter->sink(PrepareStep::aligning, 0.8, 1);
    first(0);
    for (int tenth = 1; tenth <= 9; ++tenth) {
      recorder.advance(2s);
      first(0.1 * tenth);
    }
    recorder.advance(1s);
    first(c.lastOfFirst / 0.8);
    recorder.take();
    recorder.advance(300ms);  // the word edges' loading
    second(0);
    auto events = recorder.take();
    ASSERT_EQ(events.size(), c.startSent ? 1u : 0u);
    // 30 ms a tenth of the part: 0.3 s in all.
    for (int tenth = 1; tenth <= 9; ++tenth) {
      recorder.advance(30ms);
      second(0.1 * tenth);
      events = recorder.take();
      ASSERT_EQ(events.size(), 1u) << tenth;
      ASSERT_TRUE(events[0].secondsLeft) << tenth;
      EXPECT_NEAR(*events[0].secondsLeft, 0.03 * (10 - tenth), 1e-9) << "at " << tenth;
    }
  }
}

// Work that shows itself only while a part runs (the seam probes after the
// recogniser's windows): its estimates add it at the part's own pace, the
// next part takes that for its length until its own pace shows, and it
// counts for no other step or part.
TEST(ProgressReporterTest, WorkForeseenAfterAPartCountsAtThePartsPace) {
  struct Case {
    const char* name;
    double early, late;  // shares foreseen before and from the fifth tenth
  };
  const Case cases[] = {
      {"none", 0, 0},
      {"half as much again", 0.5, 0.5},
      {"as much again, seen late", 0, 1},
      {"less than first thought", 1, 0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    auto reporter = recorder.reporter();
    reporter->begin(PrepareStep::transcribing);
    recorder.take();
    recorder.advance(3s);  // loading
    const auto first = reporter->sink(PrepareStep::transcribing, 0, 0.6);
    const auto second = reporter->sink(PrepareStep::transcribing, 0.6, 1);
    reporter->foreseeAfterPart(PrepareStep::aligning, 9);  // another step's: nothing
    for (int tenth = 1; tenth <= 9; ++tenth) {
      const double share = tenth < 5 ? c.early : c.late;
      reporter->foreseeAfterPart(PrepareStep::transcribing, share);
      first(0.1 * tenth);
      const auto events = recorder.take();
      ASSERT_EQ(events.size(), 1u);
      if (tenth > 1) {
        ASSERT_TRUE(events[0].secondsLeft) << tenth;
        // A second a tenth: the part's rest, then the share of its ten.
        EXPECT_NEAR(*events[0].secondsLeft, (10 - tenth) + share * 10, 1e-9) << "first part at " << tenth;
      }
      recorder.advance(1s);
    }
    // The second part, too quick to measure at first: the foreseen seconds
    // by the share of it left; then its own pace for the share of it done,
    // the foreseen for the rest; nothing added after it.
    for (int tenth = 1; tenth <= 9; ++tenth) {
      second(0.1 * tenth);
      const auto events = recorder.take();
      ASSERT_EQ(events.size(), 1u);
      const double foreseen = c.late * 10 * (10 - tenth) / 10.0;
      if (tenth == 1 && c.late > 0) {
        ASSERT_TRUE(events[0].secondsLeft);
        EXPECT_NEAR(*events[0].secondsLeft, foreseen, 1e-9);
      }
      if (tenth > 2) {
        ASSERT_TRUE(events[0].secondsLeft) << tenth;
        const double own = (10 - tenth) * 0.25;
        const double seen = (tenth - 1) / 10.0;
        EXPECT_NEAR(*events[0].secondsLeft, c.late > 0 ? seen * own + (1 - seen) * foreseen : own, 1e-9)
            << "second part at " << tenth;
      }
      recorder.advance(250ms);
    }
  }
}

// A part that reports the share of its own time spent against the end it
// foresees (as the seam probes do, from the stretches they have seen) says
// that end less now at every report, however the end moves; the pace of its
// latest time alone still holds the end foreseen before the move.
TEST(ProgressReporterTest, AShareOfTimeSaysTheEndItForeseesNow) {
  struct Case {
    const char* name;
    double firstEnd, laterEnd;  // the end foreseen, before and from 10 s
  };
  const Case cases[] = {
      {"the end moves later", 20, 30},
      {"the end moves sooner", 30, 20},
      {"the end holds", 25, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool shareOfTime : {true, false}) {
      Recorder recorder;
      auto reporter = recorder.reporter();
      reporter->begin(PrepareStep::transcribing);
      recorder.advance(1s);
      reporter->report(PrepareStep::transcribing, 0);  // loaded
      recorder.advance(5s);
      reporter->reportWithin(PrepareStep::transcribing, 1, 0, 0.6);  // the part before ends
      reporter->reportWithin(PrepareStep::transcribing, 0, 0.6, 1);  // its work starts
      recorder.take();
      double shown = 0, worst = 0;
      for (int t = 1; t < 20; ++t) {
        recorder.advance(1s);
        const double end = t < 10 ? c.firstEnd : c.laterEnd;
        shown = std::max(shown, t / end);  // it never falls
        if (shareOfTime)
          reporter->reportShareOfTime(PrepareStep::transcribing, shown, 0.6, 1);
        else
          reporter->reportWithin(PrepareStep::transcribing, shown, 0.6, 1);
        for (const auto& event : recorder.take()) {
          ASSERT_TRUE(event.secondsLeft) << t;
          const double truth = end - t;
          if (shareOfTime) EXPECT_NEAR(*event.secondsLeft, truth, 1e-9) << "at " << t;
          worst = std::max(worst, std::abs(*event.secondsLeft - truth));
        }
      }
      if (!shareOfTime && c.firstEnd != c.laterEnd) EXPECT_GT(worst, 2.0);
    }
  }
}

TEST(ProgressReporterTest, SinksMapIntoTheirSubRange) {
  Recorder recorder;
  auto reporter = recorder.reporter();
  reporter->begin(PrepareStep::aligning);
  recorder.take();
  const auto sink = reporter->sink(PrepareStep::aligning, 0, 0.8);
  sink(0.5);
  sink(1.5);
  EXPECT_EQ(recorder.take(), (std::vector<PrepareProgress>{{PrepareStep::aligning, 0.4, std::nullopt},
                                                           {PrepareStep::aligning, 0.8, std::nullopt}}));
  reporter->begin(PrepareStep::aligning);
  recorder.take();
  sink(-2);  // 0: not a rise
  EXPECT_TRUE(recorder.take().empty());
  const auto upper = reporter->sink(PrepareStep::aligning, 0.8, 1);
  upper(1);  // 1 is left to finish
  EXPECT_TRUE(recorder.take().empty());
}

TEST(ProgressReporterTest, ManyThreadsReportWithoutLosingTheRule) {
  Recorder recorder;
  auto reporter = recorder.reporter();
  reporter->begin(PrepareStep::findingFillers);
  const auto sink = reporter->sink(PrepareStep::findingFillers, 0, 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        sink(static_cast<double>(i * 8 + t) / 160000.0);
        if (i % 5000 == 0) recorder.advance(1ms);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  reporter->finish(PrepareStep::findingFillers);
  const auto events = recorder.take();
  // At most 1000 rising events between begin and finish.
  ASSERT_GE(events.size(), 3u);
  EXPECT_LE(events.size(), 1002u);
  EXPECT_EQ(events.front(), (PrepareProgress{PrepareStep::findingFillers, 0, std::nullopt}));
  EXPECT_EQ(events.back(), (PrepareProgress{PrepareStep::findingFillers, 1, 0.0}));
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_GT(events[i].fraction, 0);
    EXPECT_LT(events[i].fraction, 1);
  }
}

TEST(ProgressReporterTest, TheRealClockIsBootTime) {
  const auto a = continuousClockNow();
  std::this_thread::sleep_for(2ms);
  EXPECT_GE(continuousClockNow() - a, 2ms);
}

// The punctuation commit layer: commits at the last mark, explicit and end
// commits, reset, and the debounce timer (50 ms), whose commit the tests
// wait for as an event; a timer that woke after an update never commits.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "Dezerezizi/Streaming/PunctuationCommitLayer.h"
#include "Dezerezizi/Streaming/StreamingError.h"

using namespace dezerezizi;

namespace {

// The default timeout of 50 ms lets a test wait for a real timer; tests that need one to stay
// pending pass a long timeout instead.
std::shared_ptr<PunctuationCommitLayer> layer(bool commitOnTimeout = true, double timeout = 0.05) {
  return PunctuationCommitLayer::create(timeout, {".", "?", "!"}, commitOnTimeout);
}

// Every update the callback receives, and each timer's end. Shared with the
// callbacks, so a timer that ends after the test still finds it.
struct Recorder : std::enable_shared_from_this<Recorder> {
  // Guards both lists, which a timer's thread may append to while the test reads.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<CommitLayerUpdate> updates;
  std::vector<bool> timerEnds;

  // The recorder must be owned by a shared_ptr, or shared_from_this throws. Updates made before
  // this call are not recorded, which the tests use to keep their set-up steps out of the counts.
  void attach(PunctuationCommitLayer& layer) {
    layer.setUpdateCallback([self = shared_from_this()](const CommitLayerUpdate& update) {
      std::lock_guard lock(self->mutex);
      self->updates.push_back(update);
      self->changed.notify_all();
    });
    layer.setTimerHooks(hooks());
  }
  // Separate from attach so that a test can add a further hook before installing the set. The flag
  // passed to ended tells whether that timer committed.
  PunctuationCommitLayer::TimerHooks hooks() {
    PunctuationCommitLayer::TimerHooks hooks;
    hooks.ended = [self = shared_from_this()](bool committed) {
      std::lock_guard lock(self->mutex);
      self->timerEnds.push_back(committed);
      self->changed.notify_all();
    };
    return hooks;
  }
  // Waits for the event; a minute without it fails the test.
  void waitForTimerEnds(std::size_t count) {
    std::unique_lock lock(mutex);
    // The predicate is checked under the lock before any waiting, so a timer that ended before
    // this call still counts.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return timerEnds.size() >= count; }));
  }
  // Returns a copy, so that the test can look through it without holding the lock.
  std::vector<CommitLayerUpdate> snapshot() {
    std::lock_guard lock(mutex);
    return updates;
  }
};

TEST(CommitLayer, AnUpdateCommitsUpToItsLastMark) {
  // Everything up to the last mark is committed together with the whitespace after it. If none
  // follows, one space is added, so "A.B" becomes "A. " and "B", while the newline and tab after
  // "Wait!" are kept. The total is the committed text plus the ghost, and the reason names the
  // last mark: "Is it? Yes. No" gives ".", not "?".
  const struct {
    const char* text;
    const char* committed;
    const char* ghost;
    const char* total;
    const char* mark;
  } cases[] = {
      {"Hello. How are", "Hello. ", "How are", "Hello. How are", "."},
      {"Hi there?", "Hi there? ", "", "Hi there? ", "?"},
      {"A.B", "A. ", "B", "A. B", "."},
      {"One. Two. Three", "One. Two. ", "Three", "One. Two. Three", "."},
      {"Wait!\n\tnext", "Wait!\n\t", "next", "Wait!\n\tnext", "!"},
      {"Is it? Yes. No", "Is it? Yes. ", "No", "Is it? Yes. No", "."},
  };
  for (const auto& c : cases) {
    // A new layer for each case, because committed text stays for later updates.
    auto l = layer();
    const CommitLayerUpdate update = l->update(c.text);
    EXPECT_EQ(update.committedText, c.committed) << c.text;
    EXPECT_EQ(update.ghostText, c.ghost) << c.text;
    EXPECT_EQ(update.totalText, c.total) << c.text;
    ASSERT_TRUE(update.lastCommitReason.has_value());
    EXPECT_EQ(*update.lastCommitReason, CommitReason::punctuation(c.mark));
    EXPECT_FALSE(l->hasPendingTimer()) << c.text;
  }
}

TEST(CommitLayer, UpdatesReplaceTheGhostAfterTheCommittedText) {
  // With commitOnTimeout off, a slow run cannot turn the ghost into committed text or add an
  // update to the count below.
  auto l = layer(false);
  auto recorder = std::make_shared<Recorder>();
  recorder->attach(*l);
  l->update("Hello. wor");
  // The new text takes the place of "wor" and is not appended to it, so callers pass the whole
  // uncommitted part each time. It holds no mark, hence no commit reason.
  const CommitLayerUpdate update = l->update("world is");
  EXPECT_EQ(update.committedText, "Hello. ");
  EXPECT_EQ(update.ghostText, "world is");
  EXPECT_EQ(update.totalText, "Hello. world is");
  EXPECT_FALSE(update.lastCommitReason.has_value());
  EXPECT_EQ(recorder->snapshot().size(), 2u);
  // An empty text clears the ghost but leaves the committed text alone.
  const CommitLayerUpdate empty = l->update("");
  EXPECT_EQ(empty.ghostText, "");
  EXPECT_EQ(empty.totalText, "Hello. ");
  // Marks are strings, not single characters: this one takes three bytes in UTF-8. The added space
  // follows it as well.
  const auto other = PunctuationCommitLayer::create(1, {"\u3002"}, false);
  EXPECT_EQ(other->update("\u3053\u3093\u3002\u306d").committedText, "\u3053\u3093\u3002 ");
}

TEST(CommitLayer, ExplicitCommitsJoinWithOneSpace) {
  struct Case {
    const char* committed;
    const char* ghost;
    const char* result;
  };
  // The space already in "Hello. " is not doubled, and with nothing committed no space is put in
  // front.
  for (const Case& c : {Case{"Hello. ", "world", "Hello. world"}, Case{"", "world", "world"},
                        Case{"Hello. ", "", "Hello. "}, Case{"", "", ""}}) {
    for (const bool end : {false, true}) {
      auto l = layer(false);
      if (*c.committed) l->update(c.committed);
      l->update(c.ghost);
      // Attached only after the set-up updates, so that exactly one recorded update is expected.
      auto recorder = std::make_shared<Recorder>();
      recorder->attach(*l);
      // Both calls must leave the same texts and differ only in the reason they report.
      const CommitLayerUpdate update = end ? l->commitEndOfUtterance() : l->forceCommit();
      EXPECT_EQ(update.committedText, c.result) << c.committed << "|" << c.ghost;
      EXPECT_EQ(update.ghostText, "");
      EXPECT_EQ(update.totalText, c.result);
      EXPECT_EQ(update.lastCommitReason, end ? CommitReason::endOfUtterance() : CommitReason::manualCommit());
      EXPECT_EQ(recorder->snapshot().size(), 1u);  // also with an empty ghost
      EXPECT_FALSE(l->hasPendingTimer());
    }
  }
}

TEST(CommitLayer, AForcedCommitAfterACommittedTextWithoutTrailingSpaceAddsOne) {
  // The committed text ends in a mark only through commitGhost of a ghost
  // that ends in one ("Hello." stays the ghost when "." is not a mark).
  const auto l = PunctuationCommitLayer::create(1, {"?"}, false);
  l->update("Hello.");
  l->commitGhost(CommitReason::manualCommit());
  EXPECT_EQ(l->committedText(), "Hello.");
  l->update("world");
  EXPECT_EQ(l->forceCommit().committedText, "Hello. world");
}

TEST(CommitLayer, CommitGhostWithAnEmptyGhostDoesNothing) {
  auto l = layer(false);
  auto recorder = std::make_shared<Recorder>();
  recorder->attach(*l);
  // With nothing to commit this call sends no update at all, unlike forceCommit, which reports
  // even an empty ghost.
  l->commitGhost(CommitReason::debounceTimeout());
  EXPECT_TRUE(recorder->snapshot().empty());
  l->update("Hi. there");
  // Only update moves this time; committing the ghost must leave it as it was.
  const platform::Date before = l->lastUpdateTime();
  l->commitGhost(CommitReason::debounceTimeout());
  const auto updates = recorder->snapshot();
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[1].committedText, "Hi. there");
  EXPECT_EQ(updates[1].lastCommitReason, CommitReason::debounceTimeout());
  EXPECT_EQ(l->lastUpdateTime(), before);
}

TEST(CommitLayer, ResetReportsThreeEmptyTexts) {
  auto l = layer();
  l->update("Hello. wor");
  auto recorder = std::make_shared<Recorder>();
  recorder->attach(*l);
  l->reset();
  const auto updates = recorder->snapshot();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].committedText, "");
  EXPECT_EQ(updates[0].ghostText, "");
  EXPECT_EQ(updates[0].totalText, "");
  EXPECT_FALSE(updates[0].lastCommitReason.has_value());
  EXPECT_FALSE(l->hasPendingTimer());
}

TEST(CommitLayer, TheTimerCommitsAStandingGhost) {
  auto l = layer(true);
  auto recorder = std::make_shared<Recorder>();
  recorder->attach(*l);
  // The mark commits "Hello. " at once and leaves no timer pending; the next update has no mark
  // and starts the only timer of this test.
  l->update("Hello. wor");
  const CommitLayerUpdate update = l->update("world is");
  EXPECT_FALSE(update.lastCommitReason.has_value());
  EXPECT_TRUE(l->hasPendingTimer());
  recorder->waitForTimerEnds(1);
  const auto updates = recorder->snapshot();
  // Two updates from the calls and one from the timer. The timer must send its update before it
  // reports its end, or the snapshot could miss it.
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates[2].committedText, "Hello. world is");
  EXPECT_EQ(updates[2].ghostText, "");
  EXPECT_EQ(updates[2].totalText, "Hello. world is");
  EXPECT_EQ(updates[2].lastCommitReason, CommitReason::debounceTimeout());
  EXPECT_EQ(recorder->timerEnds, (std::vector<bool>{true}));
}

TEST(CommitLayer, WithoutCommitOnTimeoutTheTimerCommitsNothing) {
  auto l = layer(false);
  auto recorder = std::make_shared<Recorder>();
  recorder->attach(*l);
  l->update("world is");
  // The timer still runs and reports its end, but with false, and the ghost stays where it is.
  recorder->waitForTimerEnds(1);
  EXPECT_EQ(recorder->timerEnds, (std::vector<bool>{false}));
  EXPECT_EQ(recorder->snapshot().size(), 1u);
  EXPECT_EQ(l->ghostText(), "world is");
}

TEST(CommitLayer, AnUpdateCancelsThePendingTimer) {
  // A long timeout: the first timer ends only through its cancellation.
  auto l = layer(true, 3600);
  auto recorder = std::make_shared<Recorder>();
  recorder->attach(*l);
  l->update("wor");
  // The counter must grow with the next update; a timer that has already woken can tell from it
  // that its ghost is out of date.
  const std::uint64_t generation = l->debounceGeneration();
  // The mark in this text means that no new timer starts, so the one recorded end belongs to the
  // cancelled timer.
  l->update("Hello. world");
  recorder->waitForTimerEnds(1);
  EXPECT_EQ(recorder->timerEnds, (std::vector<bool>{false}));
  EXPECT_GT(l->debounceGeneration(), generation);
  EXPECT_EQ(l->committedText(), "Hello. ");
  EXPECT_EQ(l->ghostText(), "world");
}

TEST(CommitLayer, ATimerThatWokeBeforeAnUpdateLandedNeverCommits) {
  // The timer wakes, passes its cancellation checks, and is held before its
  // generation check while an update comes: it must not commit.
  auto l = layer(true);
  auto recorder = std::make_shared<Recorder>();
  recorder->attach(*l);
  auto atCheck = std::make_shared<std::promise<void>>();
  auto goOn = std::make_shared<std::promise<void>>();
  // A shared_future can be copied into the hook; a plain future can only be moved, and the hook
  // set is passed on by copy.
  std::shared_future<void> goOnFuture = goOn->get_future().share();
  auto hooks = recorder->hooks();
  hooks.beforeGenerationCheck = [atCheck, goOnFuture] {
    atCheck->set_value();
    goOnFuture.wait();
  };
  l->setTimerHooks(hooks);
  l->update("stale ghost");
  // From here on the timer stands inside the hook, past the point where a cancellation would stop
  // it, so only the generation check is left to prevent the commit.
  atCheck->get_future().wait();
  // Takes the blocking hook out before the next update: a second run would call set_value on a
  // promise already fulfilled, which throws.
  l->setTimerHooks(recorder->hooks());
  l->update("Fresh. ghost");
  goOn->set_value();
  recorder->waitForTimerEnds(1);
  EXPECT_EQ(recorder->timerEnds.front(), false);
  // Had the old timer committed, it would have taken the new ghost with it and this would read
  // "Fresh. ghost".
  EXPECT_EQ(l->committedText(), "Fresh. ");
  EXPECT_EQ(l->ghostText(), "ghost");
}

TEST(CommitLayer, AReleasedLayerEndsItsTimer) {
  auto recorder = std::make_shared<Recorder>();
  {
    // The only owner goes away with this scope. With an hour's timeout the end can arrive in time
    // only through the layer's destruction, so neither the timer nor the recorder's callbacks may
    // keep the layer alive.
    auto l = layer(true, 3600);
    recorder->attach(*l);
    l->update("never committed");
  }
  recorder->waitForTimerEnds(1);
  EXPECT_EQ(recorder->timerEnds, (std::vector<bool>{false}));
}

TEST(CommitLayer, ATimeoutMustBeFiniteAndNotNegative) {
  // NaN needs a check of its own kind, since every ordering comparison with it is false and a test
  // for negative values alone would let it pass.
  for (const double bad : {-0.01, std::nan(""), std::numeric_limits<double>::infinity()}) {
    try {
      PunctuationCommitLayer::create(bad, {"."}, true);
      ADD_FAILURE() << bad;
    } catch (const StreamingError& error) {
      EXPECT_EQ(error.kind(), StreamingError::Kind::invalidDebounceTimeout);
    }
  }
  // Zero is the lowest timeout accepted.
  const auto zero = PunctuationCommitLayer::create(0, {"."}, true);
  EXPECT_EQ(zero->debounceTimeout(), 0);
  EXPECT_EQ(zero->punctuationMarks(), (std::set<std::string>{"."}));
  EXPECT_TRUE(zero->commitOnTimeout());
}

}  // namespace

/*
 * Turns successive text hypotheses into committed and ghost text, with a debounce timer that can
 * commit the ghost later from its own thread. The public operations that change the texts share
 * one pattern: lock, change the state, build a CommitLayerUpdate, unlock, then deliver it. Methods
 * ending in Locked expect the caller to hold mutex_, which is not recursive. A timer is stopped in
 * two ways, by its cancelled flag, which ends the wait early, and by the generation number, which
 * timerFired compares under mutex_ before it commits.
 */
#include "Dezerezizi/Streaming/PunctuationCommitLayer.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <vector>

#include "Dezerezizi/Streaming/StreamingError.h"
#include "platform/foundation/Concurrency/DetachedThreads.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

// Shared by the layer and the timer's thread, so it stays valid whichever ends first. The layer
// locks this mutex while holding mutex_; the thread therefore has to let go of it before it calls
// into the layer, or the two could deadlock.
struct PunctuationCommitLayer::Timer {
  std::mutex mutex;
  std::condition_variable wake;
  bool cancelled = false;

  void cancel() {
    std::lock_guard lock(mutex);
    cancelled = true;
    wake.notify_all();
  }
  bool isCancelled() {
    std::lock_guard lock(mutex);
    return cancelled;
  }
};

namespace {

// The White_Space property: spaces, tabs and line breaks.
bool isWhitespaceScalar(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Looks at the first scalar of the cluster only, so a CR LF pair, which is one grapheme cluster,
// counts as whitespace.
bool isCommitWhitespace(std::string_view character) {
  if (character.empty()) return false;
  std::size_t position = 0;
  return isWhitespaceScalar(platform::unicode::decodeNext(character, position));
}

bool endsInWhitespace(const std::string& text) {
  if (text.empty()) return false;
  const std::vector<std::string> characters = platform::unicode::graphemeClusters(text);
  return isCommitWhitespace(characters.back());
}

// Whole nanoseconds of a finite, non-negative timeout, kept within what a
// timed wait can add to the clock.
std::chrono::nanoseconds waitDuration(double seconds) {
  // 3.1536e18 ns, a hundred years of 365 days, against an int64 maximum of about 9.22e18, which
  // leaves room for the clock's own value. A timeout of 0.8 becomes 800,000,000 ns; one so large
  // that the product is infinite ends at the limit.
  constexpr double limit = 1e9 * 86400.0 * 365.0 * 100.0;
  const double nanoseconds = std::min(seconds * 1e9, limit);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<std::uint64_t>(nanoseconds)));
}

}  // namespace

std::shared_ptr<PunctuationCommitLayer> PunctuationCommitLayer::create(double debounceTimeout,
                                                                       std::set<std::string> punctuationMarks,
                                                                       bool commitOnTimeout) {
  // The isfinite test is needed for NaN, which would pass a bare comparison with 0.
  if (!std::isfinite(debounceTimeout) || debounceTimeout < 0) throw StreamingError::invalidDebounceTimeout(debounceTimeout);
  // The constructor is private, so make_shared cannot reach it. Shared ownership is required
  // because scheduling a timer uses weak_from_this.
  return std::shared_ptr<PunctuationCommitLayer>(
      new PunctuationCommitLayer(debounceTimeout, std::move(punctuationMarks), commitOnTimeout));
}

PunctuationCommitLayer::PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout)
    : debounceTimeout_(debounceTimeout),
      punctuationMarks_(std::move(punctuationMarks)),
      commitOnTimeout_(commitOnTimeout),
      lastUpdateTime_(platform::Date::now()) {}

// Wakes the waiting thread but does not join it. That matters because the last reference may be
// the one the timer's thread took, in which case this runs on that very thread.
PunctuationCommitLayer::~PunctuationCommitLayer() {
  if (debounceTask_) debounceTask_->cancel();
}

// Reads both texts, so mutex_ must be held by the caller.
CommitLayerUpdate PunctuationCommitLayer::makeUpdate(std::optional<CommitReason> reason) const {
  CommitLayerUpdate update;
  update.committedText = committedText_;
  update.ghostText = ghostText_;
  if (ghostText_.empty()) {
    update.totalText = committedText_;
  } else if (committedText_.empty()) {
    update.totalText = ghostText_;
  } else {
    update.totalText = committedText_ + ghostText_;
  }
  update.lastCommitReason = std::move(reason);
  update.timestamp = platform::Date::now();
  return update;
}

// Call without mutex_ held. The callback is copied under the lock and run outside it, so it may
// call back into the layer or replace itself.
void PunctuationCommitLayer::deliver(const CommitLayerUpdate& update) {
  UpdateCallback callback;
  {
    std::lock_guard lock(mutex_);
    callback = updateCallback_;
  }
  if (callback) callback(update);
}

CommitLayerUpdate PunctuationCommitLayer::update(std::string_view text) {
  CommitLayerUpdate result;
  {
    std::lock_guard lock(mutex_);
    // Comes first so that a timer already awake and waiting for mutex_ finds a newer generation
    // and cannot commit the old ghost.
    cancelDebounceLocked();
    lastUpdateTime_ = platform::Date::now();
    const std::vector<std::string> characters = platform::unicode::graphemeClusters(text);
    std::optional<std::size_t> mark;
    // Searching from the end commits several sentences at once: with "." and "?" as marks, "Hi.
    // Ok? yes" adds "Hi. Ok? " to the committed text, leaves "yes" as the ghost and reports "?" as
    // the mark.
    for (std::size_t i = characters.size(); i-- > 0;) {
      if (punctuationMarks_.count(characters[i])) {
        mark = i;
        break;
      }
    }
    if (mark) {
      std::string head;
      for (std::size_t i = 0; i <= *mark; ++i) head += characters[i];
      std::string separator;
      std::size_t rest = *mark + 1;
      while (rest < characters.size() && isCommitWhitespace(characters[rest])) separator += characters[rest++];
      if (separator.empty()) separator = " ";
      std::string ghost;
      for (std::size_t i = rest; i < characters.size(); ++i) ghost += characters[i];
      committedText_ += head + separator;
      ghostText_ = std::move(ghost);
      result = makeUpdate(CommitReason::punctuation(characters[*mark]));
    } else {
      ghostText_ = std::string(text);
      scheduleDebounceLocked();
      result = makeUpdate(std::nullopt);
    }
  }
  deliver(result);
  return result;
}

// With "one two" committed and "three" as the ghost, the result is "one two three". Callers check
// for an empty ghost first, otherwise a lone space could be added.
void PunctuationCommitLayer::appendGhostLocked() {
  if (!committedText_.empty() && !endsInWhitespace(committedText_)) committedText_ += ' ';
  committedText_ += ghostText_;
  ghostText_.clear();
}

// With an empty ghost the committed text stays as it is, but an update carrying the reason is
// still delivered, unlike in commitGhost.
CommitLayerUpdate PunctuationCommitLayer::explicitCommit(const CommitReason& reason) {
  CommitLayerUpdate result;
  {
    std::lock_guard lock(mutex_);
    cancelDebounceLocked();
    lastUpdateTime_ = platform::Date::now();
    if (!ghostText_.empty()) appendGhostLocked();
    result = makeUpdate(reason);
  }
  deliver(result);
  return result;
}

CommitLayerUpdate PunctuationCommitLayer::commitEndOfUtterance() { return explicitCommit(CommitReason::endOfUtterance()); }

CommitLayerUpdate PunctuationCommitLayer::forceCommit() { return explicitCommit(CommitReason::manualCommit()); }

// The generation moves on here too instead of returning to 0, so a timer from before the reset
// cannot match a later one.
void PunctuationCommitLayer::reset() {
  CommitLayerUpdate result;
  {
    std::lock_guard lock(mutex_);
    cancelDebounceLocked();
    committedText_.clear();
    ghostText_.clear();
    lastUpdateTime_ = platform::Date::now();
    result = makeUpdate(std::nullopt);
  }
  deliver(result);
}

// A timer left running does no harm: it finds the ghost empty, or, if update has refilled it, a
// newer generation.
void PunctuationCommitLayer::commitGhost(const CommitReason& reason) {
  CommitLayerUpdate result;
  {
    std::lock_guard lock(mutex_);
    if (ghostText_.empty()) return;
    appendGhostLocked();
    result = makeUpdate(reason);
  }
  deliver(result);
}

void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
  std::lock_guard lock(mutex_);
  updateCallback_ = std::move(callback);
}

void PunctuationCommitLayer::setTimerHooks(TimerHooks hooks) {
  std::lock_guard lock(mutex_);
  timerHooks_ = std::move(hooks);
}

void PunctuationCommitLayer::cancelDebounceLocked() {
  if (debounceTask_) {
    debounceTask_->cancel();
    debounceTask_.reset();
  }
  ++debounceGeneration_;  // wraps
}

void PunctuationCommitLayer::cancelDebounce() {
  std::lock_guard lock(mutex_);
  cancelDebounceLocked();
}

void PunctuationCommitLayer::scheduleDebounceLocked() {
  cancelDebounceLocked();
  // Read after the cancel, so it is the new timer's own number. The first update without a mark
  // raises the count from 0 to 1 in update and to 2 here, and the timer carries 2.
  const std::uint64_t generation = debounceGeneration_;
  auto timer = std::make_shared<Timer>();
  debounceTask_ = timer;
  std::weak_ptr<PunctuationCommitLayer> weak = weak_from_this();
  const auto duration = waitDuration(debounceTimeout_);
  const bool commits = commitOnTimeout_;
  // Copied while mutex_ is held, so the thread never reads timerHooks_ itself, and hooks set later
  // apply only to later timers.
  const TimerHooks hooks = timerHooks_;
  platform::detachedThreads::start([weak, timer, duration, commits, generation, hooks] {
    {
      std::unique_lock lock(timer->mutex);
      // The predicate covers spurious wake-ups as well as a cancel that arrives before the wait
      // begins.
      timer->wake.wait_for(lock, duration, [&] { return timer->cancelled; });
    }
    bool committed = false;
    if (!timer->isCancelled() && commits) {
      // The strong reference keeps the layer alive through the commit and its callback. If the
      // layer is already gone, nothing is committed.
      if (std::shared_ptr<PunctuationCommitLayer> layer = weak.lock()) {
        if (!timer->isCancelled()) {
          if (hooks.beforeGenerationCheck) hooks.beforeGenerationCheck();
          committed = layer->timerFired(generation);
        }
      }
    }
    if (hooks.ended) hooks.ended(committed);
  });
}

void PunctuationCommitLayer::scheduleDebounce() {
  std::lock_guard lock(mutex_);
  scheduleDebounceLocked();
}

// The comparison and the commit happen under one lock, so no update can slip in between. A timer
// carrying 2 gives up once another unmarked update has raised the count to 4.
bool PunctuationCommitLayer::timerFired(std::uint64_t generation) {
  CommitLayerUpdate result;
  {
    std::lock_guard lock(mutex_);
    // A timer cancelled after it woke finds the generation moved on.
    if (generation != debounceGeneration_ || ghostText_.empty()) return false;
    appendGhostLocked();
    result = makeUpdate(CommitReason::debounceTimeout());
  }
  deliver(result);
  return true;
}

// Returns a copy. Separate calls for the two texts may straddle a change; a CommitLayerUpdate
// holds both from the same moment.
std::string PunctuationCommitLayer::committedText() const {
  std::lock_guard lock(mutex_);
  return committedText_;
}

std::string PunctuationCommitLayer::ghostText() const {
  std::lock_guard lock(mutex_);
  return ghostText_;
}

// Moved by update, the explicit commits and reset, but not by a debounce commit.
platform::Date PunctuationCommitLayer::lastUpdateTime() const {
  std::lock_guard lock(mutex_);
  return lastUpdateTime_;
}

std::uint64_t PunctuationCommitLayer::debounceGeneration() const {
  std::lock_guard lock(mutex_);
  return debounceGeneration_;
}

// Tells whether a timer was scheduled and not cancelled since; one that has run out by itself
// still counts, because only a cancel clears the pointer.
bool PunctuationCommitLayer::hasPendingTimer() const {
  std::lock_guard lock(mutex_);
  return debounceTask_ != nullptr;
}

}  // namespace dezerezizi

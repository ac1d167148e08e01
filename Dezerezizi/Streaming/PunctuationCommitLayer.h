// Splits a streaming recogniser's live text into a committed part, which
// never changes again, and a ghost part, the tail that may still be
// revised. Text is committed up to the last punctuation mark of an update,
// after the ghost has stood unchanged for the debounce time, on request, or
// at an end of utterance; every change is reported as a CommitLayerUpdate.
//
//   auto layer = PunctuationCommitLayer::create(0.8, {".", "?", "!"}, true);
//   layer->setUpdateCallback([](const CommitLayerUpdate& u) { show(u.totalText); });
//   layer->update(recogniser.getPartialTranscript());
//
// Thread rule: one mutex guards the texts, never held across a callback;
// callbacks run on the calling thread, or on the timer's thread for a
// debounce commit. The debounce timer is a cancellable wait on its own
// thread that holds the layer only weakly; a generation count, bumped by
// every update, commit and reset, keeps a timer that woke too late from
// committing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/foundation/Time/Date.h"

namespace dezerezizi {

struct CommitReason {
  enum class Kind { punctuation, debounceTimeout, manualCommit, endOfUtterance };
  Kind kind = Kind::manualCommit;
  std::string mark;  // the punctuation mark (one character) for `punctuation`

  static CommitReason punctuation(std::string mark) { return {Kind::punctuation, std::move(mark)}; }
  static CommitReason debounceTimeout() { return {Kind::debounceTimeout, {}}; }
  static CommitReason manualCommit() { return {Kind::manualCommit, {}}; }
  static CommitReason endOfUtterance() { return {Kind::endOfUtterance, {}}; }
  bool operator==(const CommitReason&) const = default;
};

struct CommitLayerUpdate {
  std::string committedText;
  std::string ghostText;
  // committedText followed directly by ghostText.
  std::string totalText;
  // Why this update committed text; none when it committed nothing.
  std::optional<CommitReason> lastCommitReason;
  platform::Date timestamp;
};

class PunctuationCommitLayer : public std::enable_shared_from_this<PunctuationCommitLayer> {
 public:
  using UpdateCallback = std::function<void(const CommitLayerUpdate&)>;

  // Seams for tests, called on the timer's thread: after the wait and the
  // cancellation checks, before the generation is compared; and when a
  // timer ends, with whether it committed.
  struct TimerHooks {
    std::function<void()> beforeGenerationCheck;
    std::function<void(bool committed)> ended;
  };

  // `debounceTimeout` in seconds; a negative or non-finite one is refused
  // with StreamingError. The marks are single characters (grapheme
  // clusters).
  static std::shared_ptr<PunctuationCommitLayer> create(double debounceTimeout, std::set<std::string> punctuationMarks,
                                                        bool commitOnTimeout);
  ~PunctuationCommitLayer();
  PunctuationCommitLayer(const PunctuationCommitLayer&) = delete;
  PunctuationCommitLayer& operator=(const PunctuationCommitLayer&) = delete;

  // The recogniser's hypothesis for everything after the committed text.
  // With a mark, commits up to the last one and the whitespace after it
  // (one space when there is none); otherwise the text becomes the ghost
  // and the debounce timer starts.
  CommitLayerUpdate update(std::string_view text);
  CommitLayerUpdate commitEndOfUtterance();
  CommitLayerUpdate forceCommit();
  // Empty texts, reported with no reason.
  void reset();
  void setUpdateCallback(UpdateCallback callback);
  void setTimerHooks(TimerHooks hooks);

  void cancelDebounce();
  void scheduleDebounce();
  // Commits the ghost (nothing when it is empty); neither stops the timer
  // nor changes the last update time.
  void commitGhost(const CommitReason& reason);

  double debounceTimeout() const noexcept { return debounceTimeout_; }
  const std::set<std::string>& punctuationMarks() const noexcept { return punctuationMarks_; }
  bool commitOnTimeout() const noexcept { return commitOnTimeout_; }
  std::string committedText() const;
  std::string ghostText() const;
  platform::Date lastUpdateTime() const;
  std::uint64_t debounceGeneration() const;
  bool hasPendingTimer() const;

 private:
  struct Timer;
  PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks, bool commitOnTimeout);
  CommitLayerUpdate makeUpdate(std::optional<CommitReason> reason) const;
  CommitLayerUpdate explicitCommit(const CommitReason& reason);
  // The ghost appended to the committed text, with one space between them
  // where the committed text does not end in whitespace.
  void appendGhostLocked();
  void cancelDebounceLocked();
  void scheduleDebounceLocked();
  // The timer's commit; false when the generation moved on.
  bool timerFired(std::uint64_t generation);
  void deliver(const CommitLayerUpdate& update);

  const double debounceTimeout_;
  const std::set<std::string> punctuationMarks_;
  const bool commitOnTimeout_;

  mutable std::mutex mutex_;
  std::string committedText_;
  std::string ghostText_;
  platform::Date lastUpdateTime_;
  std::shared_ptr<Timer> debounceTask_;
  std::uint64_t debounceGeneration_ = 0;
  UpdateCallback updateCallback_;
  TimerHooks timerHooks_;
};

}  // namespace dezerezizi

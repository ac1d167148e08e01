/*
 * Builds the streaming errors with their message texts, and keeps the bookkeeping that lets a
 * token subscriber trust each revision. The cursor moves forward through advance, which checks a
 * proposed revision against the counts and sample ranges it holds, and is closed by
 * makeTerminalUpdate. Both throw invalidLineage before changing a field, so a refused step leaves
 * the cursor as it was. Once closed, the cursor refuses both calls.
 */
#include "Dezerezizi/Streaming/SlidingWindowRecords.h"

#include <cmath>
#include <limits>

#include "Dezerezizi/ASR/ASRError.h"

namespace dezerezizi {

// ---- SlidingWindowAsrError ----

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source) {
  SlidingWindowAsrError error(Kind::streamAlreadyExists,
                              "A stream already exists for source: " + std::string(caseName(source)));
  error.source_ = source;
  return error;
}

SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(std::exception_ptr underlying) {
  // The message is built from the underlying error before that pointer is moved into the record;
  // in the opposite order describe would be handed an emptied pointer. The next two factories keep
  // the same order.
  SlidingWindowAsrError error(Kind::audioBufferProcessingFailed,
                              "Audio buffer processing failed: " + ASRError::describe(underlying));
  error.underlying_ = std::move(underlying);
  return error;
}

SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(std::exception_ptr underlying) {
  SlidingWindowAsrError error(Kind::audioConversionFailed, "Audio conversion failed: " + ASRError::describe(underlying));
  error.underlying_ = std::move(underlying);
  return error;
}

SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(std::exception_ptr underlying) {
  SlidingWindowAsrError error(Kind::modelProcessingFailed, "Model processing failed: " + ASRError::describe(underlying));
  error.underlying_ = std::move(underlying);
  return error;
}

SlidingWindowAsrError SlidingWindowAsrError::invalidConfiguration(std::string message) {
  // The prefixed text copies the message first, so the move below can take the bare message.
  SlidingWindowAsrError error(Kind::invalidConfiguration, "Invalid configuration: " + message);
  error.message_ = std::move(message);
  return error;
}

SlidingWindowAsrError SlidingWindowAsrError::modelsNotLoaded() {
  return SlidingWindowAsrError(Kind::modelsNotLoaded, "ASR models have not been loaded");
}

SlidingWindowAsrError SlidingWindowAsrError::bufferOverflow() {
  return SlidingWindowAsrError(Kind::bufferOverflow, "Audio buffer overflow occurred");
}

// ---- SlidingWindowTokenStreamError ----

const char* SlidingWindowTokenStreamError::what() const noexcept {
  switch (kind_) {
    case Kind::multipleSubscribers: return "multipleSubscribers";
    case Kind::unavailableJob: return "unavailableJob";
    case Kind::invalidNativeUpdate: return "invalidNativeUpdate";
    case Kind::invalidLineage: return "invalidLineage";
  }
  // Reached only if kind_ holds a value outside the enumerators; a noexcept what() still has to
  // return some text.
  return "invalidLineage";
}

// ---- The cursor's rules ----

namespace {

// Equal bounds pass, so an empty range is accepted.
bool holdsTogether(const IntRange& range) { return range.lowerBound <= range.upperBound; }

bool validTimings(const std::vector<TokenTiming>& timings) {
  // Start times may repeat but not go back: 1.0, 1.0, 1.2 passes, while 1.0, 0.9 fails at the
  // second token. Overlapping tokens pass, because an end is not compared with the next start. An
  // empty list is valid.
  double lastStart = 0;
  for (const TokenTiming& t : timings) {
    // Must be tested explicitly: comparisons with NaN are false, so a NaN would slip through the
    // range checks below.
    if (!std::isfinite(t.startTime) || !std::isfinite(t.endTime) || !std::isfinite(t.confidence)) return false;
    if (t.startTime < 0 || t.startTime > t.endTime) return false;
    if (t.confidence < 0 || t.confidence > 1) return false;  // −0 passes as 0
    if (t.startTime < lastStart) return false;
    lastStart = t.startTime;
  }
  return true;
}

}  // namespace

SlidingWindowTokenRevision SlidingWindowTokenCursor::advance(std::int64_t previous, std::int64_t retained,
                                                             std::int64_t stableCount, IntRange sampleWindow,
                                                             IntRange sampleCenter,
                                                             const std::vector<TokenTiming>& timings) {
  constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  const auto added = static_cast<std::int64_t>(timings.size());
  // The counts must satisfy stable <= retained <= previous == count, so a revision may take back
  // volatile tokens but not stable ones. The test against largest - added comes before retained +
  // added is computed, and short-circuiting keeps that sum from overflowing. With count 10 and
  // stable 6, retaining 8 and adding 3 tokens is allowed, with a new stable count from 6 to 11.
  // Neither end of the centre may move backwards.
  const bool valid = !isTerminal && ordinal < largest && retained >= 0 && retained <= largest - added &&
                     previous == count && retained >= stable && retained <= previous && stableCount >= stable &&
                     stableCount <= retained + added && sampleWindow.lowerBound >= 0 &&
                     sampleCenter.lowerBound >= sampleWindow.lowerBound && holdsTogether(sampleWindow) &&
                     holdsTogether(sampleCenter) && sampleCenter.lowerBound >= center.lowerBound &&
                     sampleCenter.upperBound >= center.upperBound && validTimings(timings);
  if (!valid) throw SlidingWindowTokenStreamError::invalidLineage();
  SlidingWindowTokenRevision revision{jobID,       ordinal + 1,  previous, retained, stableCount,
                                      sampleWindow, sampleCenter, false};
  ordinal += 1;
  // Tokens past the retained ones are replaced by the new ones: retaining 8 of 10 and adding 3
  // gives 11.
  count = retained + added;
  stable = stableCount;
  isTerminal = false;
  window = sampleWindow;
  center = sampleCenter;
  return revision;
}

SlidingWindowTokenUpdate SlidingWindowTokenCursor::makeTerminalUpdate() {
  const bool valid = !isTerminal && ordinal < std::numeric_limits<std::int64_t>::max() && count >= stable &&
                     window.lowerBound >= 0 && center.lowerBound >= window.lowerBound &&
                     window.upperBound >= center.upperBound;
  if (!valid) throw SlidingWindowTokenStreamError::invalidLineage();
  ordinal += 1;
  // Closing makes the remaining volatile tokens stable. With count 11 and stable 9, the terminal
  // revision carries 11 for previous, retained and stable alike, so it neither adds nor removes
  // tokens.
  stable = count;
  isTerminal = true;
  SlidingWindowTokenUpdate update;
  update.revision = {jobID, ordinal, count, count, count, window, center, true};
  update.isConfirmed = false;
  return update;
}

}  // namespace dezerezizi

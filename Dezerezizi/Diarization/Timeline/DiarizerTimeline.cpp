/*
 * Turns per-frame speaker predictions into segments and keeps the predictions, a frame cursor and
 * one scratch per speaker slot between calls. A chunk is checked first, then stored; buildSegments
 * runs over its finalized part, the cursor moves, and a second run covers the tentative part. The
 * first run writes its state back to the scratches, while the second works on copies, so
 * look-ahead never disturbs what the next chunk continues from. Finished segments go through emit
 * to the caller's update and, when segments are stored, to the slot's speaker. The order of check,
 * first pass, cursor and second pass matters, because the builder numbers frames from the cursor.
 */
#include "Dezerezizi/Diarization/Timeline/DiarizerTimeline.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "platform/foundation/Crypto/Uuid.h"

namespace dezerezizi {

namespace {

// Sums and products of 64-bit frame numbers are formed in 128 bits, so that a check can compute
// the value first and compare it afterwards; in 64 bits the overflow would already be undefined
// behaviour.
__extension__ using Wide = __int128;
constexpr Wide kMin = std::numeric_limits<std::int64_t>::min();
constexpr Wide kMax = std::numeric_limits<std::int64_t>::max();

// Widened before the negation, because the negative of the smallest 64-bit number has no 64-bit
// form.
Wide magnitude(std::int64_t v) { return v < 0 ? -static_cast<Wide>(v) : static_cast<Wide>(v); }

// Runs inside the initializer list, before numSpeakers sizes the scratches. The count is later a
// divisor and a modulus, so zero must not get past this point.
const DiarizerTimelineConfig& checked(const DiarizerTimelineConfig& config) {
  if (config.numSpeakers < 1) {
    throw std::invalid_argument("A diarizer timeline needs at least one speaker, not numSpeakers " +
                                std::to_string(config.numSpeakers));
  }
  if (config.maxStoredFrames && *config.maxStoredFrames < 0) {
    throw std::invalid_argument("maxStoredFrames " + std::to_string(*config.maxStoredFrames) + " is negative");
  }
  return config;
}

// The division rounds down: 7 values for 2 speakers give 3 frames. Array lengths must therefore
// pass the multiple-of-numSpeakers test before this count is relied on.
std::int64_t framesIn(std::size_t count, std::int64_t numSpeakers) {
  return static_cast<std::int64_t>(count / static_cast<std::size_t>(numSpeakers));
}

}  // namespace

DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config)
    : config_(checked(config)), scratches_(static_cast<std::size_t>(config_.numSpeakers)) {}

// The delegated constructor has already checked the config and sized the scratches. The lock is
// taken because the rebuild body expects it held; the update it returns is dropped.
DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config, std::vector<float> finalizedPredictions,
                                   std::vector<float> tentativePredictions, bool finalize)
    : DiarizerTimeline(std::move(config)) {
  std::lock_guard hold(lock_);
  rebuildLocked(std::move(finalizedPredictions), std::move(tentativePredictions), false, finalize);
}

DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config, std::vector<float> predictions, bool finalize)
    : DiarizerTimeline(std::move(config), std::move(predictions), {}, finalize) {}

DiarizerTimeline::DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config)
    : DiarizerTimeline(std::move(config)) {
  std::lock_guard hold(lock_);
  restoreLocked(snapshot, true);  // no speakers yet: this checks and copies the state
  if (config_.storeSegments) {
    for (const auto& [index, entry] : snapshot.speakers) speakers_[index] = std::make_shared<DiarizerSpeaker>(entry);
  }
}

DiarizerTimeline::DiarizerTimeline(const ConfiguredSnapshot& configured)
    : DiarizerTimeline(configured.snapshot, configured.config) {}

std::vector<float> DiarizerTimeline::finalizedPredictions() const {
  std::lock_guard hold(lock_);
  return finalizedPredictions_;
}
std::vector<float> DiarizerTimeline::tentativePredictions() const {
  std::lock_guard hold(lock_);
  return tentativePredictions_;
}
// The cursor counts finalized frames since the start, not the stored ones. With maxStoredFrames
// 100 and 250 frames received this returns 250, while the array holds 100 frames.
std::int64_t DiarizerTimeline::numFinalizedFrames() const {
  std::lock_guard hold(lock_);
  return finalizedCursorFrame_;
}
std::int64_t DiarizerTimeline::numTentativeFrames() const {
  std::lock_guard hold(lock_);
  return framesIn(tentativePredictions_.size(), config_.numSpeakers);
}
std::int64_t DiarizerTimeline::numFrames() const {
  std::lock_guard hold(lock_);
  return finalizedCursorFrame_ + framesIn(tentativePredictions_.size(), config_.numSpeakers);
}
// The map is copied but the speaker objects are shared, so later segments show up in them, while
// speakers added or removed later do not show up in the copy.
DiarizerTimeline::SpeakerMap DiarizerTimeline::speakers() const {
  std::lock_guard hold(lock_);
  return speakers_;
}
bool DiarizerTimeline::hasSegments() const {
  std::lock_guard hold(lock_);
  for (const auto& [index, speaker] : speakers_) {
    if (speaker->hasSegments()) return true;
  }
  return false;
}
// Taken from the cursor, so frames already trimmed from the stored predictions still count.
float DiarizerTimeline::finalizedDuration() const {
  std::lock_guard hold(lock_);
  return static_cast<float>(finalizedCursorFrame_) * config_.frameDurationSeconds;
}
float DiarizerTimeline::tentativeDuration() const {
  std::lock_guard hold(lock_);
  return static_cast<float>(framesIn(tentativePredictions_.size(), config_.numSpeakers)) *
         config_.frameDurationSeconds;
}
float DiarizerTimeline::duration() const {
  std::lock_guard hold(lock_);
  return static_cast<float>(finalizedCursorFrame_ + framesIn(tentativePredictions_.size(), config_.numSpeakers)) *
         config_.frameDurationSeconds;
}

// The lock comes before the cursor is read, so no other chunk can move it between numbering this
// one and applying it. Alignment is tested before the frame counts are derived, since a rounded
// count would hide leftover values.
DiarizerTimelineUpdate DiarizerTimeline::addChunk(std::vector<float> finalizedPredictions,
                                                  std::vector<float> tentativePredictions) {
  std::lock_guard hold(lock_);
  validate(finalizedPredictions, tentativePredictions);
  const std::int64_t finalizedFrames = framesIn(finalizedPredictions.size(), config_.numSpeakers);
  const std::int64_t tentativeFrames = framesIn(tentativePredictions.size(), config_.numSpeakers);
  return applyChunkLocked(DiarizerChunkResult(finalizedCursorFrame_, std::move(finalizedPredictions), finalizedFrames,
                                              std::move(tentativePredictions), tentativeFrames));
}

DiarizerTimelineUpdate DiarizerTimeline::addChunk(DiarizerChunkResult chunk) {
  std::lock_guard hold(lock_);
  return applyChunkLocked(std::move(chunk));
}

// With lo and hi inside the 64-bit range, the builder may subtract and add the pads in plain
// 64-bit arithmetic. Magnitudes are used so that a negative setting widens the range as well.
void DiarizerTimeline::checkFrameRange(std::int64_t from, std::int64_t frames) const {
  // Every frame the builder computes lies within the block widened by the
  // pads and the bridging gap; those must all be 64-bit numbers.
  const Wide margin = magnitude(config_.onsetPadFrames) + magnitude(config_.offsetPadFrames) +
                      magnitude(config_.minFramesOn) + magnitude(config_.minFramesOff);
  const Wide lo = static_cast<Wide>(from) - margin;
  const Wide hi = static_cast<Wide>(from) + frames + margin;
  if (lo < kMin || hi > kMax) {
    throw std::invalid_argument("Frames from " + std::to_string(from) + " over " + std::to_string(frames) +
                                " frames with the configured pads overflow 64-bit frame numbers");
  }
}

// The caller holds the mutex. The checks stand before the first change, so a rejected chunk leaves
// predictions, cursor and speakers as they were. Frames are numbered from the timeline's own
// cursor; a start frame carried by the chunk is not consulted.
DiarizerTimelineUpdate DiarizerTimeline::applyChunkLocked(DiarizerChunkResult chunk) {
  validate(chunk.finalizedPredictions, chunk.tentativePredictions);
  const std::int64_t finalizedFrames = framesIn(chunk.finalizedPredictions.size(), config_.numSpeakers);
  const std::int64_t tentativeFrames = framesIn(chunk.tentativePredictions.size(), config_.numSpeakers);
  if (chunk.finalizedFrameCount != finalizedFrames || chunk.tentativeFrameCount != tentativeFrames) {
    // The cursor would move by one count while the builder numbers the
    // block by another.
    throw std::invalid_argument("The chunk claims " + std::to_string(chunk.finalizedFrameCount) + " finalized and " +
                                std::to_string(chunk.tentativeFrameCount) + " tentative frames but holds " +
                                std::to_string(finalizedFrames) + " and " + std::to_string(tentativeFrames));
  }
  checkFrameRange(finalizedCursorFrame_, finalizedFrames + tentativeFrames);

  // With a retention of 0 nothing would survive the trim, so the append is skipped. The builder
  // reads the chunk's own arrays below, so trimming here takes no frames away from it.
  if (!(config_.maxStoredFrames && *config_.maxStoredFrames == 0)) {
    finalizedPredictions_.insert(finalizedPredictions_.end(), chunk.finalizedPredictions.begin(),
                                 chunk.finalizedPredictions.end());
    trimFinalizedPredictions();
  }
  tentativePredictions_.assign(chunk.tentativePredictions.begin(), chunk.tentativePredictions.end());
  // The previous look-ahead is replaced, so its segments must go before the tentative pass appends
  // new ones; otherwise the same speech would be listed twice.
  for (const auto& [index, speaker] : speakers_) speaker->clearTentativeSegments(true);

  DiarizerTimelineUpdate update;
  // The cursor moves between the two passes because both number their frames from it. With the
  // cursor at 100, 10 finalized and 5 tentative frames, the first pass covers 100 to 109 and the
  // second 110 to 114.
  buildSegments(chunk.finalizedPredictions, true, false, update.finalizedSegments, update.tentativeSegments);
  finalizedCursorFrame_ += finalizedFrames;
  buildSegments(chunk.tentativePredictions, false, true, update.finalizedSegments, update.tentativeSegments);
  // The chunk is moved into the update last, since both passes read its arrays.
  update.chunkResult = std::move(chunk);
  return update;
}

void DiarizerTimeline::finalize() {
  std::lock_guard hold(lock_);
  finalizeLocked();
}

void DiarizerTimeline::finalizeLocked() {
  const std::int64_t frames = framesIn(tentativePredictions_.size(), config_.numSpeakers);
  // Tested before anything moves. A cursor restored from a snapshot is only known to be
  // non-negative and may lie close to the 64-bit limit.
  if (static_cast<Wide>(finalizedCursorFrame_) + frames > kMax) {
    throw std::invalid_argument("Finalizing " + std::to_string(frames) + " frames after frame " +
                                std::to_string(finalizedCursorFrame_) + " overflows 64-bit frame numbers");
  }
  // The tentative values follow directly on the finalized ones, so appending them and advancing
  // the cursor by their frame count keeps the end of the array aligned with the cursor, which the
  // lookups rely on.
  finalizedPredictions_.insert(finalizedPredictions_.end(), tentativePredictions_.begin(), tentativePredictions_.end());
  tentativePredictions_.clear();
  finalizedCursorFrame_ += frames;
  for (const auto& [index, speaker] : speakers_) speaker->finalizeTentativeSegments();
  trimFinalizedPredictions();
}

// Needs the mutex held. The scratches return to one default entry per slot rather than to an empty
// list, because the builder indexes them by slot without a size check.
void DiarizerTimeline::clearPredictionsAndScratches() {
  finalizedPredictions_.clear();
  tentativePredictions_.clear();
  finalizedCursorFrame_ = 0;
  scratches_.assign(static_cast<std::size_t>(config_.numSpeakers), SegmentScratch{});
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
  std::lock_guard hold(lock_);
  resetLocked(keepingSpeakers);
}

// When speakers are kept, the objects stay in their slots and lose only their segments; otherwise
// the map lets go of them, and a caller who still holds one keeps it with its segments.
void DiarizerTimeline::resetLocked(bool keepingSpeakers) {
  clearPredictionsAndScratches();
  if (keepingSpeakers) {
    for (const auto& [index, speaker] : speakers_) speaker->clearSegments();
  } else {
    speakers_.clear();
  }
}

DiarizerTimelineUpdate DiarizerTimeline::rebuild(std::vector<float> finalizedPredictions,
                                                 std::vector<float> tentativePredictions, bool keepingSpeakers,
                                                 bool finalize) {
  std::lock_guard hold(lock_);
  return rebuildLocked(std::move(finalizedPredictions), std::move(tentativePredictions), keepingSpeakers, finalize);
}

DiarizerTimelineUpdate DiarizerTimeline::rebuildLocked(std::vector<float> finalizedPredictions,
                                                       std::vector<float> tentativePredictions, bool keepingSpeakers,
                                                       bool finalize) {
  // Alignment and frame range are settled before the reset, so bad input throws while the old
  // contents are still intact. The range starts at 0 because the reset puts the cursor there.
  validate(finalizedPredictions, tentativePredictions);
  const std::int64_t finalizedFrames = framesIn(finalizedPredictions.size(), config_.numSpeakers);
  const std::int64_t tentativeFrames = framesIn(tentativePredictions.size(), config_.numSpeakers);
  checkFrameRange(0, finalizedFrames + tentativeFrames);
  resetLocked(keepingSpeakers);
  // Copied rather than moved, since the untrimmed arrays are handed back in the update.
  finalizedPredictions_ = finalizedPredictions;
  tentativePredictions_ = tentativePredictions;
  DiarizerTimelineUpdate update;
  // Both passes read the stored arrays, so trimming has to wait until they are done: a shortened
  // array would yield fewer frames, numbered from 0 instead of from their true positions.
  buildSegments(finalizedPredictions_, true, false, update.finalizedSegments, update.tentativeSegments);
  finalizedCursorFrame_ = finalizedFrames;
  buildSegments(tentativePredictions_, false, true, update.finalizedSegments, update.tentativeSegments);
  // finalizeLocked trims by itself, so only the other branch has to. The update's segments were
  // collected before this step and stay in their tentative and finalized lists.
  if (finalize) {
    finalizeLocked();
  } else {
    trimFinalizedPredictions();
  }
  update.chunkResult = DiarizerChunkResult(0, std::move(finalizedPredictions), finalizedFrames,
                                           std::move(tentativePredictions), tentativeFrames);
  return update;
}

// The timeline's own data belongs to one moment. Speakers are copied one after another, each under
// its own lock, so a caller changing speaker objects directly may get in between two of them.
DiarizerTimeline::Snapshot DiarizerTimeline::snapshot() const {
  std::lock_guard hold(lock_);
  Snapshot snapshot;
  for (const auto& [index, speaker] : speakers_) snapshot.speakers.emplace(index, speaker->snapshot());
  snapshot.finalizedPredictions = finalizedPredictions_;
  snapshot.tentativePredictions = tentativePredictions_;
  snapshot.numFinalizedFrames = finalizedCursorFrame_;
  snapshot.scratches = scratches_;
  return snapshot;
}

void DiarizerTimeline::restore(const Snapshot& snapshot, bool preservingSpeakers) {
  std::lock_guard hold(lock_);
  restoreLocked(snapshot, preservingSpeakers);
}

// Needs the mutex held. Both checks precede the first assignment, so a rejected snapshot changes
// nothing.
void DiarizerTimeline::restoreLocked(const Snapshot& snapshot, bool preservingSpeakers) {
  const std::int64_t n = config_.numSpeakers;
  if (snapshot.scratches.size() != static_cast<std::size_t>(n)) {
    throw std::invalid_argument("The snapshot holds " + std::to_string(snapshot.scratches.size()) +
                                " speaker scratches, not numSpeakers " + std::to_string(n));
  }
  // Stored finalized frames are the ones just before the cursor, so there can be fewer than the
  // cursor says, after trimming, but not more. With 2 speakers and cursor 5, 12 values are 6
  // frames and are refused, as the oldest would be frame -1.
  if (snapshot.finalizedPredictions.size() % static_cast<std::size_t>(n) != 0 ||
      snapshot.tentativePredictions.size() % static_cast<std::size_t>(n) != 0 || snapshot.numFinalizedFrames < 0 ||
      framesIn(snapshot.finalizedPredictions.size(), n) > snapshot.numFinalizedFrames) {
    throw std::invalid_argument("The snapshot's predictions do not fit its cursor " +
                                std::to_string(snapshot.numFinalizedFrames) + " and numSpeakers " + std::to_string(n));
  }
  finalizedPredictions_ = snapshot.finalizedPredictions;
  tentativePredictions_ = snapshot.tentativePredictions;
  finalizedCursorFrame_ = snapshot.numFinalizedFrames;
  scratches_ = snapshot.scratches;
  for (const auto& [index, speaker] : speakers_) {
    if (auto entry = snapshot.speakers.find(index); entry != snapshot.speakers.end()) {
      speaker->restore(entry->second, preservingSpeakers);
    }
  }
  if (!preservingSpeakers) std::erase_if(speakers_, [&](const auto& item) { return !snapshot.speakers.contains(item.first); });
}

// A given index is only range-checked and may name a taken slot; without one, the lowest free slot
// wins. With 4 speakers and slots 0 and 2 taken, the result is 1.
std::optional<std::int64_t> DiarizerTimeline::slotFor(std::optional<std::int64_t> index) const {
  if (index) {
    if (*index < 0 || *index >= config_.numSpeakers) return std::nullopt;
    return index;
  }
  for (std::int64_t slot = 0; slot < config_.numSpeakers; ++slot) {
    if (!speakers_.contains(slot)) return slot;
  }
  return std::nullopt;
}

// Uses find, because operator[] would leave a null entry in the map, and other methods dereference
// the entries without a test.
std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::findSpeakerLocked(std::int64_t index) const {
  auto it = speakers_.find(index);
  return it == speakers_.end() ? nullptr : it->second;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::nameSpeaker(std::optional<std::string> name,
                                                               std::optional<std::int64_t> index) {
  std::lock_guard hold(lock_);
  const auto slot = slotFor(index);
  if (!slot) return nullptr;
  // A taken slot is renamed in place, so its id and segments stay. This needs an explicit index,
  // as the search without one returns free slots only.
  if (auto existing = findSpeakerLocked(*slot)) {
    existing->rename(std::move(name));
    return existing;
  }
  auto speaker = std::make_shared<DiarizerSpeaker>(platform::randomUuidText(), *slot, std::move(name));
  speakers_[*slot] = speaker;
  return speaker;
}

// Puts the caller's object into the slot in place of the one there. The scratch belongs to the
// slot and not to the speaker, so the flag decides whether speech still running passes to the
// newcomer or is forgotten.
std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::setSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                              std::optional<std::int64_t> index,
                                                              bool inheritOpenSegment) {
  if (!speaker) throw std::invalid_argument("setSpeaker needs a speaker object");
  std::lock_guard hold(lock_);
  const auto slot = slotFor(index);
  if (!slot) return nullptr;
  SegmentScratch& scratch = scratches_[static_cast<std::size_t>(*slot)];
  if (inheritOpenSegment) {
    auto old = findSpeakerLocked(*slot);
    // Only a segment starting at or after the open region's start moves over; earlier speech stays
    // with the old speaker. Passing the same object again moves nothing. The pop has released the
    // old speaker's lock before append takes the new one's, so two speaker locks are never held
    // together.
    if (scratch.speaking && old && old != speaker) {
      if (auto open = old->popLastStartingAtOrAfter(scratch.startFrame)) speaker->append(std::move(*open));
    }
  } else {
    scratch = SegmentScratch{};
  }
  speaker->setIndex(*slot);
  speakers_[*slot] = speaker;
  return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::removeSpeaker(std::int64_t index, bool resetScratch) {
  std::lock_guard hold(lock_);
  if (index < 0 || index >= config_.numSpeakers) return nullptr;
  // Happens even when the slot has no speaker. Without it the slot's open or pending segment lives
  // on, and when segments are stored the next one emitted creates a new speaker there.
  if (resetScratch) scratches_[static_cast<std::size_t>(index)] = SegmentScratch{};
  auto it = speakers_.find(index);
  if (it == speakers_.end()) return nullptr;
  auto speaker = std::move(it->second);
  speakers_.erase(it);
  return speaker;
}

float DiarizerTimeline::finalizedPrediction(std::int64_t speaker, std::int64_t frame) const {
  std::lock_guard hold(lock_);
  const Wide n = config_.numSpeakers;
  // Counts back from the array's end, which matches the cursor, so trimming at the front needs no
  // offset. With 2 speakers, cursor 10 and 8 values (frames 6 to 9), frame 7 gives 8 - 3 * 2 = 2,
  // and speaker 1 reads element 3; frame 5 gives -2 and so NaN.
  const Wide i = static_cast<Wide>(finalizedPredictions_.size()) + (static_cast<Wide>(frame) - finalizedCursorFrame_) * n;
  if (i < 0 || i >= static_cast<Wide>(finalizedPredictions_.size()) || speaker < 0 || speaker >= n) return NAN;
  return finalizedPredictions_[static_cast<std::size_t>(i + speaker)];
}

float DiarizerTimeline::tentativePrediction(std::int64_t speaker, std::int64_t frame) const {
  std::lock_guard hold(lock_);
  const Wide n = config_.numSpeakers;
  // The tentative array begins at the cursor: with cursor 10 and 2 speakers, frame 10 is offset 0
  // and frame 12 is offset 4. Frames before the cursor come out negative.
  const Wide d = (static_cast<Wide>(frame) - finalizedCursorFrame_) * n;
  if (d < 0 || d >= static_cast<Wide>(tentativePredictions_.size()) || speaker < 0 || speaker >= n) return NAN;
  return tentativePredictions_[static_cast<std::size_t>(d + speaker)];
}

// Takes no lock itself, so the mutex must be held. Drops the oldest frames and leaves the cursor
// alone. With 4 speakers, a limit of 100 and 420 values, the excess is 20 values, or 5 whole
// frames; both terms are multiples of the speaker count, so no frame is cut apart.
void DiarizerTimeline::trimFinalizedPredictions() {
  if (!config_.maxStoredFrames) return;
  const Wide excess = static_cast<Wide>(finalizedPredictions_.size()) -
                      static_cast<Wide>(*config_.maxStoredFrames) * config_.numSpeakers;
  if (excess > 0) {
    finalizedPredictions_.erase(finalizedPredictions_.begin(),
                                finalizedPredictions_.begin() + static_cast<std::ptrdiff_t>(excess));
  }
}

// Reads only the constant config and its arguments, so it works with or without the mutex held.
// Empty arrays pass.
void DiarizerTimeline::validate(std::span<const float> finalizedPredictions,
                                std::span<const float> tentativePredictions) const {
  const auto n = static_cast<std::size_t>(config_.numSpeakers);
  if (finalizedPredictions.size() % n != 0) {
    throw DiarizerTimelineError(DiarizerTimelineError::Kind::misalignedFinalizedPredictions,
                                static_cast<std::int64_t>(finalizedPredictions.size()), config_.numSpeakers);
  }
  if (tentativePredictions.size() % n != 0) {
    throw DiarizerTimelineError(DiarizerTimelineError::Kind::misalignedTentativePredictions,
                                static_cast<std::int64_t>(tentativePredictions.size()), config_.numSpeakers);
  }
}

void DiarizerTimeline::emit(const SegmentScratch& w, std::int64_t speaker, bool finalized,
                            std::vector<DiarizerSegment>& finalizedOut, std::vector<DiarizerSegment>& tentativeOut) {
  // The mean over frames that counted as active; a bridged gap does not lower it. A count of zero
  // gives 0 instead of a division by zero.
  const float activity = w.activeFrameCount >= 1 ? w.activitySum / static_cast<float>(w.activeFrameCount) : 0.0f;
  DiarizerSegment segment(speaker, w.startFrame, w.endFrame, finalized, config_.frameDurationSeconds, activity);
  if (config_.storeSegments) {
    // The slot's speaker is created at its first stored segment, unnamed and with a random id.
    // Without storage the segment goes to the output list alone.
    auto& slot = speakers_[speaker];
    if (!slot) slot = std::make_shared<DiarizerSpeaker>(platform::randomUuidText(), speaker, std::nullopt);
    if (finalized) {
      slot->appendFinalized(segment);
    } else {
      slot->appendTentative(segment);
    }
  }
  (finalized ? finalizedOut : tentativeOut).push_back(std::move(segment));
}

// Runs one detector per speaker over interleaved frames. An open region collects in the unmerged
// fields and joins the pending segment only once it proves long enough, so a short blip can be
// dropped without spoiling the pending sum. Needs the mutex held and the cursor at the block's
// first frame.
void DiarizerTimeline::buildSegments(std::span<const float> predictions, bool isFinalized, bool closeOpenSegments,
                                     std::vector<DiarizerSegment>& finalizedOut,
                                     std::vector<DiarizerSegment>& tentativeOut) {
  const std::int64_t n = config_.numSpeakers;
  const std::int64_t frames = framesIn(predictions.size(), n);
  const std::int64_t base = finalizedCursorFrame_;
  const std::int64_t blockEnd = base + frames;
  // Comparisons run in 128 bits: a scratch restored from a snapshot may
  // hold its sentinel frames.
  const Wide padTotal = static_cast<Wide>(config_.onsetPadFrames) + config_.offsetPadFrames;
  // Both pads are part of the minimum because the region being measured is padded too, so in
  // effect minFramesOn applies to the bare region. With pads 2 and 3 and minFramesOn 4, the total
  // is 9.
  const Wide minTotal = padTotal + config_.minFramesOn;
  // A pending segment ending before this is out of reach of a later onset. With blockEnd 100, pads
  // 2 and 3 and minFramesOff 5, the limit is 90; the next block's earliest padded start is 98,
  // which can bridge only to an end of 93 or later.
  const Wide finalizeLimit = static_cast<Wide>(blockEnd) - config_.minFramesOff - padTotal;
  const DiarizerActivityType type = config_.activityType;
  // An empty finalized block changes nothing. An empty look-ahead must still run, because pending
  // and open segments are reported as tentative by that pass.
  if (frames == 0 && !closeOpenSegments) return;

  for (std::int64_t s = 0; s < n; ++s) {
    // Works on a copy; only the finalized pass stores it back.
    SegmentScratch w = scratches_[static_cast<std::size_t>(s)];
    // Starts at this speaker's value in the first frame and steps by the speaker count.
    const float* p = predictions.data() + s;
    for (std::int64_t k = 0; k < frames; ++k, p += n) {
      const float value = *p;
      const std::int64_t f = base + k;
      if (!w.speaking) {
        // Opening needs more than the onset threshold, staying open only the offset threshold.
        // With 0.6 and 0.4, the values 0.5, 0.7, 0.5, 0.3 open at the second and close at the
        // fourth. Written negated so that a NaN opens nothing.
        if (!(value > config_.onsetThreshold)) continue;
        const std::int64_t u = f - config_.onsetPadFrames;
        w.unmergedStartFrame = u;
        w.unmergedActivitySum = activityTransform(type, value);
        w.unmergedActiveFrameCount = 1;
        w.speaking = true;
        // With nothing pending, a new segment starts here. Otherwise the gap decides: for a
        // pending end of 20 and minFramesOff 5, a padded start of 25 is bridged and keeps the old
        // start and sums, while 26 emits the pending segment and starts another.
        if (!w.hasSegment) {
          w.startFrame = u;
        } else if (static_cast<Wide>(w.endFrame) + config_.minFramesOff < u) {
          emit(w, s, isFinalized, finalizedOut, tentativeOut);
          w.activitySum = 0;
          w.activeFrameCount = 0;
          w.hasSegment = false;
          w.startFrame = u;
        } else {
          w.hasSegment = false;  // bridged: the open region extends the pending segment
        }
      } else if (value >= config_.offsetThreshold) {
        w.unmergedActivitySum += activityTransform(type, value);
        w.unmergedActiveFrameCount += 1;
      } else {
        // f is the first frame below the threshold, so the end is exclusive before padding.
        const std::int64_t e = f + config_.offsetPadFrames;
        w.speaking = false;
        // With onset at 10, pads 2 and 3 and minFramesOn 4, the padded start is 8 and 17 is
        // needed: a fall at frame 14 gives 17 and is kept, a fall at 13 gives 16 and is dropped
        // with its activity.
        if (static_cast<Wide>(e) >= static_cast<Wide>(w.unmergedStartFrame) + minTotal) {
          w.activitySum += w.unmergedActivitySum;
          w.activeFrameCount += w.unmergedActiveFrameCount;
          w.endFrame = e;
          w.hasSegment = true;
        } else {
          // Too short: a pending segment it was bridged onto stands again.
          w.hasSegment = static_cast<Wide>(w.endFrame) >= static_cast<Wide>(w.startFrame) + minTotal;
        }
      }
    }

    if (isFinalized) {
      // A segment ending at or after the limit stays pending in the scratch, since speech in the
      // next block may still extend it.
      if (w.hasSegment && static_cast<Wide>(w.endFrame) < finalizeLimit) {
        emit(w, s, true, finalizedOut, tentativeOut);
        w.hasSegment = false;
        w.activitySum = 0;
        w.activeFrameCount = 0;
      }
      // The state carries over to the next finalized block, including a region that is still open.
      scratches_[static_cast<std::size_t>(s)] = w;
    } else if (w.hasSegment) {
      emit(w, s, false, finalizedOut, tentativeOut);
    } else if (w.speaking && closeOpenSegments) {
      // Speech still running at the end of the look-ahead is treated as if it fell at blockEnd.
      const Wide r = static_cast<Wide>(blockEnd) + config_.offsetPadFrames;
      if (r < static_cast<Wide>(w.startFrame) + minTotal) continue;
      // An open region too short by itself adds nothing, but the segment it was bridged onto is
      // still reported. With no pads, minFramesOn 3, a pending segment from 0 to 10, an onset at
      // 12 and blockEnd 13, the region lacks 2 frames, so 0 to 10 is emitted.
      if (r >= static_cast<Wide>(w.unmergedStartFrame) + minTotal) {
        w.activitySum += w.unmergedActivitySum;
        w.activeFrameCount += w.unmergedActiveFrameCount;
        w.endFrame = static_cast<std::int64_t>(r);
      }
      emit(w, s, false, finalizedOut, tentativeOut);
    }
  }
}

}  // namespace dezerezizi

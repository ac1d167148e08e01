#include "Dezerezizi/Diarization/Timeline/DiarizerSpeaker.h"

#include "platform/foundation/Crypto/Uuid.h"

namespace dezerezizi {

namespace {
float secondsOf(const std::vector<DiarizerSegment>& segments) {
  float sum = 0;
  for (const auto& s : segments) sum += static_cast<float>(s.endFrame - s.startFrame) * s.frameDurationSeconds();
  return sum;
}
std::int64_t framesOf(const std::vector<DiarizerSegment>& segments) {
  std::int64_t sum = 0;
  for (const auto& s : segments) sum += s.endFrame - s.startFrame;
  return sum;
}
std::optional<DiarizerSegment> popBack(std::vector<DiarizerSegment>& list) {
  if (list.empty()) return std::nullopt;
  DiarizerSegment segment = std::move(list.back());
  list.pop_back();
  return segment;
}
}  // namespace

DiarizerSpeaker::DiarizerSpeaker(std::string id, std::int64_t index, std::optional<std::string> name)
    : id_(std::move(id)), name_(std::move(name)), index_(index) {}

DiarizerSpeaker::DiarizerSpeaker(const Snapshot& snapshot)
    : id_(platform::randomUuidText()),
      name_(snapshot.name),
      index_(snapshot.index),
      finalizedSegments_(snapshot.finalizedSegments),
      tentativeSegments_(snapshot.tentativeSegments) {}

std::optional<std::string> DiarizerSpeaker::name() const {
  std::lock_guard hold(lock_);
  return name_;
}
std::int64_t DiarizerSpeaker::index() const {
  std::lock_guard hold(lock_);
  return index_;
}
std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const {
  std::lock_guard hold(lock_);
  return finalizedSegments_;
}
void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments) {
  std::lock_guard hold(lock_);
  finalizedSegments_ = std::move(segments);
}
std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const {
  std::lock_guard hold(lock_);
  return tentativeSegments_;
}
void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments) {
  std::lock_guard hold(lock_);
  tentativeSegments_ = std::move(segments);
}

std::string DiarizerSpeaker::displayName() const {
  std::lock_guard hold(lock_);
  return name_ ? *name_ : "Speaker " + std::to_string(index_);
}
bool DiarizerSpeaker::hasSegments() const {
  std::lock_guard hold(lock_);
  return !tentativeSegments_.empty() || !finalizedSegments_.empty();
}
std::int64_t DiarizerSpeaker::segmentCount() const {
  std::lock_guard hold(lock_);
  return static_cast<std::int64_t>(tentativeSegments_.size() + finalizedSegments_.size());
}
std::int64_t DiarizerSpeaker::finalizedSegmentCount() const {
  std::lock_guard hold(lock_);
  return static_cast<std::int64_t>(finalizedSegments_.size());
}
std::int64_t DiarizerSpeaker::tentativeSegmentCount() const {
  std::lock_guard hold(lock_);
  return static_cast<std::int64_t>(tentativeSegments_.size());
}
std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
  std::lock_guard hold(lock_);
  if (!tentativeSegments_.empty()) return tentativeSegments_.back();
  if (!finalizedSegments_.empty()) return finalizedSegments_.back();
  return std::nullopt;
}
float DiarizerSpeaker::speechDuration() const {
  std::lock_guard hold(lock_);
  return secondsOf(finalizedSegments_) + secondsOf(tentativeSegments_);
}
float DiarizerSpeaker::finalizedSpeechDuration() const {
  std::lock_guard hold(lock_);
  return secondsOf(finalizedSegments_);
}
float DiarizerSpeaker::tentativeSpeechDuration() const {
  std::lock_guard hold(lock_);
  return secondsOf(tentativeSegments_);
}
std::int64_t DiarizerSpeaker::frameCount() const {
  std::lock_guard hold(lock_);
  return framesOf(finalizedSegments_) + framesOf(tentativeSegments_);
}
std::int64_t DiarizerSpeaker::finalizedFrameCount() const {
  std::lock_guard hold(lock_);
  return framesOf(finalizedSegments_);
}
std::int64_t DiarizerSpeaker::tentativeFrameCount() const {
  std::lock_guard hold(lock_);
  return framesOf(tentativeSegments_);
}

void DiarizerSpeaker::rename(std::optional<std::string> name) {
  std::lock_guard hold(lock_);
  name_ = std::move(name);
}
void DiarizerSpeaker::setIndex(std::int64_t index) {
  std::lock_guard hold(lock_);
  index_ = index;
}
void DiarizerSpeaker::finalizeTentativeSegments() {
  std::lock_guard hold(lock_);
  finalizedSegments_.insert(finalizedSegments_.end(), tentativeSegments_.begin(), tentativeSegments_.end());
  tentativeSegments_.clear();
}
void DiarizerSpeaker::clearSegments() {
  std::lock_guard hold(lock_);
  finalizedSegments_.clear();
  tentativeSegments_.clear();
}
void DiarizerSpeaker::restore(const Snapshot& snapshot, bool preservingName) {
  std::lock_guard hold(lock_);
  if (!preservingName) name_ = snapshot.name;
  index_ = snapshot.index;
  finalizedSegments_ = snapshot.finalizedSegments;
  tentativeSegments_ = snapshot.tentativeSegments;
}
DiarizerSpeaker::Snapshot DiarizerSpeaker::snapshot() const {
  std::lock_guard hold(lock_);
  return Snapshot{name_, index_, finalizedSegments_, tentativeSegments_};
}
void DiarizerSpeaker::clearTentativeSegments(bool keepingCapacity) {
  std::lock_guard hold(lock_);
  if (keepingCapacity) {
    tentativeSegments_.clear();
  } else {
    std::vector<DiarizerSegment>().swap(tentativeSegments_);
  }
}
void DiarizerSpeaker::appendTentative(DiarizerSegment segment) {
  std::lock_guard hold(lock_);
  tentativeSegments_.push_back(std::move(segment));
}
void DiarizerSpeaker::appendFinalized(DiarizerSegment segment) {
  std::lock_guard hold(lock_);
  finalizedSegments_.push_back(std::move(segment));
}
void DiarizerSpeaker::append(DiarizerSegment segment) {
  std::lock_guard hold(lock_);
  (segment.isFinalized ? finalizedSegments_ : tentativeSegments_).push_back(std::move(segment));
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentative() {
  std::lock_guard hold(lock_);
  return popBack(tentativeSegments_);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalized() {
  std::lock_guard hold(lock_);
  return popBack(finalizedSegments_);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLast(bool finalized) {
  std::lock_guard hold(lock_);
  return popBack(finalized ? finalizedSegments_ : tentativeSegments_);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLast() {
  std::lock_guard hold(lock_);
  std::vector<DiarizerSegment>* list = candidateList();
  return list ? popBack(*list) : std::nullopt;
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastStartingAtOrAfter(std::int64_t frame) {
  return popLastWhere([frame](const DiarizerSegment& s) { return s.startFrame >= frame; });
}

std::vector<DiarizerSegment>* DiarizerSpeaker::candidateList() {
  if (!tentativeSegments_.empty()) return &tentativeSegments_;
  if (!finalizedSegments_.empty()) return &finalizedSegments_;
  return nullptr;
}

}  // namespace dezerezizi

// Driving one stream: audio in, fixed chunks out of the buffer (with the
// chunk after when it is already there, so its encoder runs ahead), the
// final zero-padded chunk and text at the finish, and the read-outs.
#include <algorithm>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

// Samples gather in audioBuffer_, where audioBufferOffset_ marks the first one not yet processed;
// taking a chunk advances the offset instead of moving the rest. Processing and finishing each
// hold an Operation, which serializes threads and lets a nested call be refused. A finish flushes
// the converter, decodes whole chunks and then the padded rest, copies its results into the
// lastFinish members and empties the token lists. Those members are what the summary and the
// timings are read from afterwards.
constexpr std::int64_t compactionChunks = 16;

[[noreturn]] void refuseNested() {
  throw ASRError::processingFailed(
      "StreamingNemotronMultilingualAsrManager operation called from inside a running one");
}

}  // namespace

// A nested call on the owning thread returns without locking and without ownership, so the caller
// can refuse it instead of waiting for a lock its own thread holds.
StreamingNemotronMultilingualAsrManager::Operation::Operation(StreamingNemotronMultilingualAsrManager& manager)
    : manager_(manager) {
  if (manager_.operationRunningOnThisThread()) return;
  manager_.operationMutex_.lock();
  std::lock_guard lock(manager_.ownerMutex_);
  manager_.operationOwner_ = std::this_thread::get_id();
  owns_ = true;
}

StreamingNemotronMultilingualAsrManager::Operation::~Operation() {
  if (!owns_) return;
  {
    // The owner is cleared while the operation lock is still held. After the unlock, this could
    // wipe the id that the next thread had just written.
    std::lock_guard lock(manager_.ownerMutex_);
    manager_.operationOwner_ = {};
  }
  manager_.operationMutex_.unlock();
}

// A default-constructed id equals that of no running thread, so an idle manager answers false to
// every caller.
bool StreamingNemotronMultilingualAsrManager::operationRunningOnThisThread() const {
  std::lock_guard lock(ownerMutex_);
  return operationOwner_ == std::this_thread::get_id();
}

// One fused network is enough, while the bare decoder and joint count only as a pair. The
// tokenizer is not part of this test; finishLocked checks it separately.
bool StreamingNemotronMultilingualAsrManager::isReadyToStream() const noexcept {
  return melExtractor_ && encoder_ &&
         (decoderJoint_ || decoderJointNoEncProj_ || decoderJointArgmax_ || (decoder_ && joint_));
}

void StreamingNemotronMultilingualAsrManager::runGuarded(
    std::string_view name, void (StreamingNemotronMultilingualAsrManager::*body)() noexcept) noexcept {
  // These operations never throw: a refusal is logged.
  try {
    Operation operation(*this);
    if (!operation.owns()) {
      logger_.error(std::string(name) + " refused: called from inside a running operation");
      return;
    }
    (this->*body)();
  } catch (...) {
    logger_.error(std::string(name) + " refused: " + ASRError::describe(std::current_exception()));
  }
}

void StreamingNemotronMultilingualAsrManager::reset() noexcept {
  runGuarded("reset", &StreamingNemotronMultilingualAsrManager::resetStream);
}

void StreamingNemotronMultilingualAsrManager::appendAudio(const AudioPCMBuffer& buffer) {
  std::vector<float> samples = liveConverter_.convert(buffer);
  audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

std::string StreamingNemotronMultilingualAsrManager::processBuffer(const AudioPCMBuffer& buffer, std::stop_token stop) {
  const std::vector<float> samples = liveConverter_.convert(buffer);
  return processSamples(samples, std::move(stop));
}

// The returned string is empty even when chunks were decoded. The text comes from
// currentTranscript or a finish.
std::string StreamingNemotronMultilingualAsrManager::processSamples(std::span<const float> samples,
                                                                    std::stop_token stop) {
  Operation operation(*this);
  if (!operation.owns()) refuseNested();
  if (!isReadyToStream()) throw ASRError::notInitialized();
  audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
  processPendingChunks(stop);
  return "";
}

void StreamingNemotronMultilingualAsrManager::processPendingChunks(const std::stop_token& stop) {
  const auto size = static_cast<std::int64_t>(chunkSamples());
  // With a size of zero the loop below would never end, since the offset would not advance.
  if (size <= 0) return;
  while (static_cast<std::int64_t>(audioBuffer_.size()) - audioBufferOffset_ >= size) {
    // Checked between chunks and before the offset moves, so a cancelled call leaves the
    // unprocessed samples in the buffer for a later one.
    platform::throwIfCancelled(stop);
    const auto begin = audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_);
    const std::vector<float> chunk(begin, begin + static_cast<std::ptrdiff_t>(size));
    std::optional<std::vector<float>> next;
    // The next chunk is only a look-ahead copy and is taken again as a chunk of its own. With a
    // size of 100 and 250 samples waiting, the first pass gets 0-99 with 100-199 as next, the
    // second gets 100-199 with no next, and 50 samples stay.
    if (static_cast<std::int64_t>(audioBuffer_.size()) - audioBufferOffset_ >= 2 * size)
      next.emplace(begin + static_cast<std::ptrdiff_t>(size), begin + static_cast<std::ptrdiff_t>(2 * size));
    processChunkWithRescue(chunk, next);
    audioBufferOffset_ += size;
    // Erasing from the front moves all the remaining samples, so it waits until 17 chunks have
    // been consumed, the first offset above 16 chunk sizes.
    if (audioBufferOffset_ > compactionChunks * size) {
      audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_));
      audioBufferOffset_ = 0;
    }
  }
}

std::string StreamingNemotronMultilingualAsrManager::finish(std::stop_token stop) {
  Operation operation(*this);
  if (!operation.owns()) refuseNested();
  return finishLocked(stop);
}

std::pair<std::string, std::vector<TokenTiming>> StreamingNemotronMultilingualAsrManager::finishWithTimings(
    std::stop_token stop) {
  // The timings are copied under the same operation as the finish, so a finish on another thread
  // cannot replace them in between.
  Operation operation(*this);
  if (!operation.owns()) refuseNested();
  std::string text = finishLocked(stop);
  return {std::move(text), lastFinishTokenTimings_};
}

std::string StreamingNemotronMultilingualAsrManager::finishLocked(const std::stop_token& stop) {
  platform::throwIfCancelled(stop);
  // The stream ends here: what the resampler holds joins the buffer.
  const std::vector<float> tail = liveConverter_.finish();
  audioBuffer_.insert(audioBuffer_.end(), tail.begin(), tail.end());
  if (!isReadyToStream() || !tokenizer_) throw ASRError::notInitialized();
  // Full chunks first: audio appended without processing is decoded, not
  // dropped.
  processPendingChunks(stop);
  const auto size = static_cast<std::int64_t>(chunkSamples());
  const std::int64_t rest = static_cast<std::int64_t>(audioBuffer_.size()) - audioBufferOffset_;
  // Less than one chunk is left here. With a size of 100 and 30 samples left, the last chunk is
  // those 30 and 70 zeros; with none left, no padded chunk is decoded.
  if (rest >= 1) {
    std::vector<float> last(audioBuffer_.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset_), audioBuffer_.end());
    last.resize(static_cast<std::size_t>(size), 0.0f);
    processChunkWithRescue(last, std::nullopt);
  }
  audioBuffer_.clear();
  audioBufferOffset_ = 0;
  if (blankRescueActive()) {
    if (rescue_.spanOpen) closeRescueSpan();
    publishPartial(partialCallback_, true);
  }
  const NemotronMultilingualDecoded decoded = tokenizer_->decode(accumulatedTokenIds_);
  if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
  lastFinishTokenCount_ = static_cast<std::int64_t>(accumulatedTokenIds_.size());
  lastFinishDetectedLanguage_ = firstDetectedLanguage_;
  lastFinishProcessedChunks_ = processedChunks_;
  // The copies are taken before the lists are cleared, because finishWithTimings reads them after
  // this method returns.
  lastFinishTokenTimings_ = accumulatedTokenTimings_;
  accumulatedTokenIds_.clear();
  accumulatedTokenTimings_.clear();
  lastDeliveredPartialText_.reset();
  if (vocabularyBias_) vocabularyBias_->reset();
  if (!appendTerminalPunctuation) return decoded.text;
  return applyTerminalPunctuation(decoded.text, lastFinishDetectedLanguage_);
}

StreamingNemotronMultilingualAsrManager::FinishSummary StreamingNemotronMultilingualAsrManager::lastFinishSummary()
    const {
  return {lastFinishTokenCount_, lastFinishDetectedLanguage_, lastFinishProcessedChunks_};
}

std::string StreamingNemotronMultilingualAsrManager::currentTranscript() {
  if (!tokenizer_) return "";
  NemotronMultilingualDecoded decoded = tokenizer_->decode(accumulatedTokenIds_);
  if (!firstDetectedLanguage_) firstDetectedLanguage_ = decoded.detectedLanguage;
  return std::move(decoded.text);
}

// Capitalizes the first character and adds a full stop unless the text already ends in one of the
// marks: "  hola " becomes "Hola.", and a language starting with zh or ja gets the ideographic
// stop. Text of white space alone comes back untouched.
std::string StreamingNemotronMultilingualAsrManager::applyTerminalPunctuation(
    std::string_view text, const std::optional<std::string>& language) {
  namespace unicode = platform::unicode;
  // Trimmed of white space and line breaks at both ends.
  std::size_t begin = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t at = position;
    if (!unicode::isWhitespaceOrNewline(unicode::decodeNextLossy(text, position))) {
      begin = at;
      break;
    }
    // Moves past the white space just read, so text without a visible character leaves begin at
    // its end and the trimmed view empty.
    begin = position;
  }
  std::size_t end = begin;
  position = begin;
  while (position < text.size()) {
    // Ends up just behind the last visible character: white space inside the text is passed over,
    // and only the trailing run is cut.
    if (!unicode::isWhitespaceOrNewline(unicode::decodeNextLossy(text, position))) end = position;
  }
  const std::string_view trimmed = text.substr(begin, end - begin);
  if (trimmed.empty()) return std::string(text);
  position = 0;
  unicode::decodeNextLossy(trimmed, position);
  std::string result = unicode::toUpper(trimmed.substr(0, position));
  result.append(trimmed.substr(position));
  static constexpr std::string_view marks[] = {".", "!", "?", "\u3002", "\uFF01", "\uFF1F", "\u2026"};
  for (const auto mark : marks) {
    if (trimmed.ends_with(mark)) return result;
  }
  const bool cjk = language && (language->starts_with("zh") || language->starts_with("ja"));
  result += cjk ? "\u3002" : ".";
  return result;
}

}  // namespace dezerezizi

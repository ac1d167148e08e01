// Loud spans that decoded to nothing are decoded again on their own, from a
// fresh model state with a short lead-in of the quiet audio before them;
// lexical tokens found so are merged into the stream at the span's time.
// The rescue also owns partial publication: nothing is published while a
// chunk decodes, and tokens a later rescue could still precede are held
// back.
#include <algorithm>
#include <charconv>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/Nemotron/NemotronEnvironment.h"
#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "Dezerezizi/Vocabulary/VocabularyRescorer.h"

namespace dezerezizi {

namespace env = nemotron_environment;
using platform::ml::MultiArray;

namespace {

// Window length in samples, 80 ms at 16 kHz. One window is counted as one encoder frame: the
// cursor and span positions advance by one per window and become seconds through
// secondsPerEncoderFrame, so changing either value alone would shift every rescued token.
constexpr std::int64_t window = 1280;
// Three windows. It must stay a multiple of window, because the tail's size is divided by window
// to get its frame count.
constexpr std::size_t leadInLimit = 3840;
// 15 seconds, lead-in included. The check is made per whole window, so the 188th window (240640
// samples) is the one that overflows.
constexpr std::size_t spanAudioLimit = 240000;
// Quiet windows in a row that end a span; a single quiet window between loud ones leaves it open.
constexpr std::int64_t closingRun = 2;
constexpr std::int64_t minimumSpanWindows = 2;
constexpr float defaultRescueThreshold = 0.0025f;

// Seconds as "%.2f" writes them in the C locale, whatever the process's.
std::string seconds(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  // to_chars writes no terminator, so the string's length comes from result.ptr.
  return std::string(text, result.ptr);
}

}  // namespace

// The variable switches the rescue off, so the sense is inverted: unset, or set to an explicit
// disable word, leaves the rescue on, and any other text turns it off.
bool StreamingNemotronMultilingualAsrManager::blankRescueGrammar(const std::optional<std::string>& value) noexcept {
  return !value || env::isExplicitDisable(*value);
}

float StreamingNemotronMultilingualAsrManager::rescueThresholdGrammar(
    const std::optional<std::string>& value) noexcept {
  if (!value) return defaultRescueThreshold;
  // Text that is not entirely a float falls back to the default instead of failing.
  return env::wholeFloat(*value).value_or(defaultRescueThreshold);
}

bool StreamingNemotronMultilingualAsrManager::blankRescueEnabled() {
  // Read once per process, on the first call; later changes to the environment have no effect.
  static const bool enabled = blankRescueGrammar(env::value(env::disableBlankRescue));
  return enabled;
}

float StreamingNemotronMultilingualAsrManager::rescueRmsThreshold() {
  static const float threshold = rescueThresholdGrammar(env::value(env::rescueRmsThreshold));
  return threshold;
}

void StreamingNemotronMultilingualAsrManager::processChunkWithRescue(
    std::span<const float> samples, const std::optional<std::vector<float>>& nextSamples) {
  // The second condition stops a chunk decoded inside a rescue pass from being scanned and opening
  // spans of its own.
  if (!blankRescueActive() || rescue_.inBlankRescue) {
    processChunk(samples, nextSamples);
    return;
  }
  // Taken before the cursor advances, so the scan numbers this chunk's windows from the frame
  // where the chunk begins.
  const std::int64_t first = rescue_.frameCursor;
  partialPublicationSuppressionDepth_ += 1;
  try {
    processChunk(samples, nextSamples);
  } catch (...) {
    partialPublicationSuppressionDepth_ -= 1;
    throw;
  }
  // Advanced only after the chunk decoded, and before the scan, because publishableTokenIds
  // measures from the end of the audio scanned so far. Samples short of a whole window are not
  // counted here or in the scan.
  rescue_.frameCursor += static_cast<std::int64_t>(samples.size()) / window;
  try {
    // Runs after decoding, since a span that closes in this chunk is judged by the tokens the
    // chunk has just added.
    scanRescueWindows(samples, first);
  } catch (...) {
    partialPublicationSuppressionDepth_ -= 1;
    throw;
  }
  // Must drop before publishPartial, which returns at once while the depth is not zero.
  partialPublicationSuppressionDepth_ -= 1;
  publishPartial(partialCallback_, false);
}

// Steps a small state machine over the windows. With a full tail from frames 7 to 9, loud windows
// 10 and 11 and quiet windows 12 and 13, a span opens at 10 with 3 lead-in frames, holds 7 windows
// of audio and closes at 13. The state lives in rescue_, so a span may run across chunks.
void StreamingNemotronMultilingualAsrManager::scanRescueWindows(std::span<const float> samples,
                                                                std::int64_t firstFrame) {
  const float threshold = rescueRmsThreshold();
  const std::int64_t windows = static_cast<std::int64_t>(samples.size()) / window;
  for (std::int64_t i = 0; i < windows; ++i) {
    const auto piece = samples.subspan(static_cast<std::size_t>(i * window), window);
    const std::int64_t frame = firstFrame + i;
    // Written as a negated less-than so that a level equal to the threshold, or a NaN, counts as
    // loud.
    const bool loud = !(rootMeanSquare(piece) < threshold);
    if (rescue_.spanOpen) {
      if (loud) {
        rescue_.silentWindowRun = 0;
        rescue_.spanLastSpeechFrame = frame;
        rescue_.spanSpeechWindows += 1;
      } else {
        rescue_.silentWindowRun += 1;
      }
    } else if (loud) {
      rescue_.spanOpen = true;
      rescue_.spanStartFrame = frame;
      rescue_.spanLastSpeechFrame = frame;
      rescue_.spanSpeechWindows = 1;
      rescue_.silentWindowRun = 0;
      // The tail does not yet hold the current window, which is appended below, so no audio is
      // doubled.
      rescue_.spanAudio = rescue_.preRollTail;
      rescue_.spanPreRollFrames = static_cast<std::int64_t>(rescue_.preRollTail.size()) / window;
      rescue_.spanOverflowed = false;
    }
    if (rescue_.spanOpen) {
      if (!rescue_.spanOverflowed) {
        rescue_.spanAudio.insert(rescue_.spanAudio.end(), piece.begin(), piece.end());
        if (rescue_.spanAudio.size() > spanAudioLimit) {
          // An overflowed span drops its audio but stays open until the quiet run ends it;
          // otherwise the same long stretch of speech would open a new span on its next loud
          // window.
          rescue_.spanOverflowed = true;
          rescue_.spanAudio = {};
        }
      }
    } else {
      auto& tail = rescue_.preRollTail;
      tail.insert(tail.end(), piece.begin(), piece.end());
      if (tail.size() > leadInLimit) tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(leadInLimit));
    }
    if (rescue_.spanOpen && rescue_.silentWindowRun >= closingRun) closeRescueSpan();
  }
}

void StreamingNemotronMultilingualAsrManager::closeRescueSpan() {
  // The span's fields are copied out and reset first, so the state is ready for the next span
  // whichever way this method returns.
  std::vector<float> audio = std::move(rescue_.spanAudio);
  const std::int64_t start = rescue_.spanStartFrame;
  const std::int64_t last = rescue_.spanLastSpeechFrame;
  const std::int64_t loud = rescue_.spanSpeechWindows;
  const std::int64_t lead = rescue_.spanPreRollFrames;
  const bool overflowed = rescue_.spanOverflowed;
  rescue_.spanOpen = false;
  rescue_.spanAudio.clear();
  rescue_.spanSpeechWindows = 0;
  rescue_.silentWindowRun = 0;
  rescue_.spanOverflowed = false;
  // The tail still holds audio from before this span; kept, it would be joined to later audio as
  // if the two were adjacent.
  rescue_.preRollTail.clear();
  // A lone loud window is treated as noise, and a span that already gave words needs no second
  // decode.
  if (overflowed || loud < minimumSpanWindows || spanHasLexicalContent(accumulatedTokenTimings_, start, last)) return;
  rescue_.detectedBlankSpanCount += 1;
  // The start moves back over the lead-in to match the audio's first sample, and the end is
  // exclusive.
  rescueBlankSpan(audio, start - lead, last + 1);
}

bool StreamingNemotronMultilingualAsrManager::spanHasLexicalContent(const std::vector<TokenTiming>& timings,
                                                                    std::int64_t start, std::int64_t last) const {
  // The range is wider than the span, mostly at its end, to allow for tokens emitted late: for a
  // span of frames 10 to 11, tokens starting from frame 9 to 16 count. Punctuation alone does not.
  const double from = static_cast<double>(start - 1) * secondsPerEncoderFrame;
  const double to = static_cast<double>(last + 5) * secondsPerEncoderFrame;
  return std::any_of(timings.begin(), timings.end(), [&](const TokenTiming& t) {
    return from <= t.startTime && t.startTime <= to && VocabularyRescorer::containsAlphanumeric(t.token);
  });
}

void StreamingNemotronMultilingualAsrManager::rescueBlankSpan(const std::vector<float>& audio, std::int64_t s0,
                                                              std::int64_t e) {
  const std::int64_t chunk = chunkSamples();
  if (!encoder_ || chunk <= 0 || !tokenizer_) return;
  // The live stream's model state, put back after the pass. The stateful
  // encoder's state is a handle: the pass makes a new one.
  struct Snapshot {
    std::optional<MultiArray> cacheChannel, cacheTime, cacheLen;
    std::optional<platform::ml::State> encoderState;
    std::optional<MultiArray> melCache, hState, cState;
    std::int32_t lastToken;
    std::optional<MultiArray> prefetchedEncoded, prefetchedEncoderProj;
    std::int64_t frameBase, chunkCount, processedChunks, vadLowChunks;
  } saved{cacheChannel_,
          cacheTime_,
          cacheLen_,
          encoderState_,
          melCache_,
          hState_,
          cState_,
          lastToken_,
          prefetchedEncoded_,
          prefetchedEncoderProj_,
          absoluteFrameBase_,
          chunkCount_,
          processedChunks_,
          vadConsecutiveLowChunks_};
  // Also undoes the suppression depth and the flag set just below, so it must run exactly once per
  // pass.
  const auto restore = [&] {
    cacheChannel_ = saved.cacheChannel;
    cacheTime_ = saved.cacheTime;
    cacheLen_ = saved.cacheLen;
    encoderState_ = saved.encoderState;
    melCache_ = saved.melCache;
    hState_ = saved.hState;
    cState_ = saved.cState;
    lastToken_ = saved.lastToken;
    prefetchedEncoded_ = saved.prefetchedEncoded;
    prefetchedEncoderProj_ = saved.prefetchedEncoderProj;
    absoluteFrameBase_ = saved.frameBase;
    chunkCount_ = saved.chunkCount;
    processedChunks_ = saved.processedChunks;
    vadConsecutiveLowChunks_ = saved.vadLowChunks;
    partialPublicationSuppressionDepth_ -= 1;
    rescue_.inBlankRescue = false;
  };
  partialPublicationSuppressionDepth_ += 1;
  rescue_.inBlankRescue = true;
  // The pass appends to the live token lists; these sizes mark where its tokens begin, so they can
  // be taken off again.
  const std::size_t ids0 = accumulatedTokenIds_.size();
  const std::size_t t0 = accumulatedTokenTimings_.size();
  try {
    // A stream's starting model state, as resetStates makes it.
    rebuildModelState();
    seedForcedPrefix();
    // Makes the pass stamp its tokens in stream time instead of from zero.
    absoluteFrameBase_ = std::max<std::int64_t>(0, s0);
    std::vector<float> padded = audio;
    const auto size = static_cast<std::int64_t>(padded.size());
    // Rounds up to whole chunks and adds one silent chunk, leaving room for tokens that come out
    // after the audio ends. With a chunk of 17920 samples, 8960 samples of audio become 35840, or
    // two chunks.
    padded.resize(static_cast<std::size_t>(((size + chunk - 1) / chunk) * chunk + chunk), 0.0f);
    for (std::size_t offset = 0; offset < padded.size(); offset += static_cast<std::size_t>(chunk))
      processChunk(std::span<const float>(padded).subspan(offset, static_cast<std::size_t>(chunk)), std::nullopt);
  } catch (...) {
    accumulatedTokenIds_.resize(ids0);
    accumulatedTokenTimings_.resize(t0);
    restore();
    // The live chunk is committed already; losing the rescue loses no audio.
    logger_.error("Blank-span rescue failed: " + ASRError::describe(std::current_exception()));
    return;
  }

  // Language tags found by the pass are dropped, so the merge adds only content ids to the stream.
  std::vector<std::int64_t> ids;
  for (std::size_t i = ids0; i < accumulatedTokenIds_.size(); ++i) {
    if (!config_.langTagTokenIds.contains(accumulatedTokenIds_[i])) ids.push_back(accumulatedTokenIds_[i]);
  }
  const double end = static_cast<double>(e) * secondsPerEncoderFrame;
  std::vector<TokenTiming> timings(accumulatedTokenTimings_.begin() + static_cast<std::ptrdiff_t>(t0),
                                   accumulatedTokenTimings_.end());
  // Tokens emitted in the padding are pulled back to the span's end, so they do not land among
  // later speech. With an end of frame 12, a token at frame 14 becomes frames 12 to 13.
  for (auto& timing : timings) {
    if (timing.startTime > end) {
      timing.startTime = end;
      timing.endTime = end + secondsPerEncoderFrame;
    }
  }
  // The live lists must be back to their own tokens before the insertion points are searched.
  accumulatedTokenIds_.resize(ids0);
  accumulatedTokenTimings_.resize(t0);

  const std::string span = seconds(static_cast<double>(audio.size()) / 16000.0);
  const bool lexical = std::any_of(ids.begin(), ids.end(), [&](std::int64_t id) {
    return VocabularyRescorer::containsAlphanumeric(tokenizer_->tokenText(id).value_or(""));
  });
  if (!lexical) {
    logger_.info("Blank-span rescue found no lexical content in a " + span + "s span at frame " + hubtext::decimal(s0));
  } else {
    // The first rescued token's time places the whole group; existing tokens at the same time stay
    // ahead of it.
    const double anchor = timings.empty() ? static_cast<double>(std::max<std::int64_t>(0, s0)) * secondsPerEncoderFrame
                                          : timings.front().startTime;
    std::size_t j = 0;
    while (j < accumulatedTokenTimings_.size() && accumulatedTokenTimings_[j].startTime <= anchor) ++j;
    // Tags have no entry in the timings, so j counts content tokens and must be turned into an
    // index among the ids. For ids tag, A, B, C and j of 2, i becomes 3, just before C. If no
    // content follows, the group goes at the end.
    std::size_t i = accumulatedTokenIds_.size();
    std::size_t contentBefore = 0;
    for (std::size_t index = 0; index < accumulatedTokenIds_.size(); ++index) {
      if (config_.langTagTokenIds.contains(accumulatedTokenIds_[index])) continue;
      if (contentBefore == j) {
        i = index;
        break;
      }
      ++contentBefore;
    }
    accumulatedTokenIds_.insert(accumulatedTokenIds_.begin() + static_cast<std::ptrdiff_t>(i), ids.begin(), ids.end());
    accumulatedTokenTimings_.insert(accumulatedTokenTimings_.begin() + static_cast<std::ptrdiff_t>(j), timings.begin(),
                                    timings.end());
    rescue_.blankRescueCount += 1;
    logger_.info("Blank-span rescue recovered " + hubtext::decimal(static_cast<std::int64_t>(ids.size())) +
                 " token(s) from a " + span + "s span at frame " + hubtext::decimal(s0));
  }
  restore();
}

// Returns the longest prefix that a later rescue cannot insert into. This relies on timings being
// in time order and matching the non-tag ids one for one.
std::vector<std::int64_t> StreamingNemotronMultilingualAsrManager::publishableTokenIds() const {
  std::int64_t cutFrame = 0;
  if (rescue_.spanOpen) {
    // Neither kind of span will be rescued when it closes: the lexical range only grows while the
    // span is open, so a word found now will still be found then.
    if (rescue_.spanOverflowed ||
        spanHasLexicalContent(accumulatedTokenTimings_, rescue_.spanStartFrame, rescue_.spanLastSpeechFrame))
      return accumulatedTokenIds_;
    cutFrame = rescue_.spanStartFrame - rescue_.spanPreRollFrames;
  } else {
    // A span opening on the next window would begin its lead-in here. With the cursor at 40 and 3
    // windows in the tail, tokens starting after frame 37 are held back.
    cutFrame = rescue_.frameCursor - static_cast<std::int64_t>(rescue_.preRollTail.size()) / window;
  }
  const double cut = static_cast<double>(std::max<std::int64_t>(0, cutFrame)) * secondsPerEncoderFrame;
  std::size_t k = 0;
  while (k < accumulatedTokenTimings_.size() && accumulatedTokenTimings_[k].startTime <= cut) ++k;
  std::size_t content = 0;
  for (std::size_t index = 0; index < accumulatedTokenIds_.size(); ++index) {
    if (config_.langTagTokenIds.contains(accumulatedTokenIds_[index])) continue;
    if (content == k)
      return std::vector<std::int64_t>(accumulatedTokenIds_.begin(),
                                       accumulatedTokenIds_.begin() + static_cast<std::ptrdiff_t>(index));
    ++content;
  }
  return accumulatedTokenIds_;
}

// With the rescue inactive, each call delivers the full text, repeated or not. Otherwise a text
// equal to the last one delivered is skipped, even when final, and isFinal releases the tokens
// held back.
void StreamingNemotronMultilingualAsrManager::publishPartial(const PartialCallback& callback, bool isFinal) {
  if (partialPublicationSuppressionDepth_ != 0 || rescue_.inBlankRescue || !callback || !tokenizer_) return;
  if (!blankRescueActive()) {
    callback(tokenizer_->decode(accumulatedTokenIds_).text);
    return;
  }
  const std::vector<std::int64_t> ids = isFinal ? accumulatedTokenIds_ : publishableTokenIds();
  std::string text = tokenizer_->decode(ids).text;
  if (lastDeliveredPartialText_ == text) return;
  // Stored before the call, so the text counts as delivered even if the callback throws.
  lastDeliveredPartialText_ = text;
  callback(text);
}

}  // namespace dezerezizi

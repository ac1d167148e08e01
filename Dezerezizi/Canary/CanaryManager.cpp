/*
 * Turns audio into text by cutting it into stretches, decoding each to token ids and detokenizing
 * the result. Audio beyond one window takes one of two paths: overlapping windows whose token
 * lists are merged at the seams, or groups of speech segments that are decoded and detokenized
 * separately and joined as text. The overloads that take a file or a detector only prepare samples
 * or segments and pass them on to the span overloads. Those and decodeChunked hold one recursive
 * mutex while they work, which lets the public methods call each other on the same thread.
 */
#include "Dezerezizi/Canary/CanaryManager.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <string>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/ModelRegistry/HubText.h"

namespace dezerezizi {

namespace {

// Whole windows overlap by three seconds.
constexpr std::int64_t windowStep = CanaryConfig::maxAudioSamples - CanaryConfig::windowOverlapSamples;

std::string seconds(double value) {
  char text[64];
  // to_chars writes the shortest text that reads back as the same double and adds no terminator,
  // so the string is built from the end pointer.
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// Groups in order; `describe` names the i-th range in an error.
std::vector<canary::SpeechRange> groupRanges(const std::vector<canary::SpeechRange>& ranges, std::int64_t maxSamples,
                                             const std::function<std::string(std::size_t)>& describe) {
  std::vector<canary::SpeechRange> groups;
  std::optional<canary::SpeechRange> open;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const canary::SpeechRange& range = ranges[i];
    // Skipped before the order check, so an empty range can neither open a group nor raise the
    // error below.
    if (range.start == range.end) continue;
    if (!open) {
      open = range;
      continue;
    }
    if (range.end < open->start) {
      throw ASRError::processingFailed(describe(i) + " ends before the start of its group at sample " +
                                       std::to_string(open->start));
    }
    // The span counts the silence between ranges too. With a limit of 240,000, a group 0 to
    // 200,000 followed by a range 230,000 to 250,000 would span 250,000, so the group closes at
    // 200,000 and the range opens the next. A single range longer than the limit is not split here
    // and leaves as an oversized group.
    if (range.end - open->start > maxSamples) {
      groups.push_back(*open);
      open = range;
    } else {
      // A range inside the group never shortens it.
      open->end = std::max(open->end, range.end);
    }
  }
  if (open) groups.push_back(*open);
  return groups;
}

// A segment time as a sample index, truncated toward zero; refused where
// the product is not a number an index can hold.
std::int64_t sampleIndex(double time, std::size_t segment, const VadSegment& value) {
  const double position = time * CanaryConfig::sampleRate;
  // The bound lies just under the largest 64-bit integer, about 9.22e18, so the cast below is
  // always defined; casting NaN, an infinity or a larger value would not be.
  if (!std::isfinite(position) || std::fabs(position) >= 9.0e18) {
    throw ASRError::processingFailed("Canary speech segment " + std::to_string(segment) + " (" +
                                     seconds(value.startTime) + " s to " + seconds(value.endTime) +
                                     " s) has a time that is no sample position");
  }
  return static_cast<std::int64_t>(position);
}

// Decides by whether the tokens at positions 4 and 5 differ; the size test guards those reads. The
// answer only controls a warning and does not change the decoding.
bool isTranslationPrompt(const std::vector<std::int32_t>& prompt) { return prompt.size() >= 6 && prompt[4] != prompt[5]; }

}  // namespace

namespace canary {

const AppLogger& managerLogger() {
  static const AppLogger instance("CanaryManager");
  return instance;
}

std::vector<std::int64_t> mergeTokenSequences(const std::vector<std::int64_t>& tokens,
                                              const std::vector<std::int64_t>& next, std::int64_t overlap,
                                              std::int64_t minMatch) {
  if (tokens.empty()) return next;
  if (next.empty()) return tokens;
  // A negative overlap counts as 0: nothing is compared and the lists are simply concatenated.
  const std::size_t window = static_cast<std::size_t>(std::max<std::int64_t>(overlap, 0));
  const std::size_t aCount = std::min(window, tokens.size());
  const std::size_t bCount = std::min(window, next.size());
  // Only the tail of the tokens so far and the head of the new ones are compared, as the shared
  // audio can show up nowhere else.
  const std::int64_t* a = tokens.data() + (tokens.size() - aCount);
  const std::int64_t* b = next.data();
  // Longest common run: row i of the table holds the runs ending at A[i].
  std::vector<std::int64_t> previous(bCount, 0), current(bCount, 0);
  std::int64_t best = 0;
  std::size_t bestEnd = 0;
  for (std::size_t i = 0; i < aCount; ++i) {
    for (std::size_t j = 0; j < bCount; ++j) {
      // A run grows along the diagonal: it extends the run that ended one token earlier in both
      // lists, and a mismatch resets it to 0. Every cell of the row is rewritten, so the
      // swapped-in row needs no clearing.
      current[j] = a[i] == b[j] ? (j > 0 ? previous[j - 1] : 0) + 1 : 0;
      // The strict comparison keeps the first of equally long runs.
      if (current[j] > best) {
        best = current[j];
        bestEnd = j;
      }
    }
    std::swap(previous, current);
  }
  std::vector<std::int64_t> merged = tokens;
  // With tokens 5 6 7 8 9 and next 6 7 8 9 10, the run 6 7 8 9 has length 4 and ends at index 3,
  // so 4 tokens are skipped and only 10 is appended. New tokens before the run are dropped with
  // it, while old tokens after the run stay. Testing best > 0 matters for a minMatch of 0 or less,
  // where no match at all would otherwise drop the first new token.
  const std::size_t skip = best >= minMatch && best > 0 ? bestEnd + 1 : 0;
  merged.insert(merged.end(), next.begin() + static_cast<std::ptrdiff_t>(skip), next.end());
  return merged;
}

std::vector<SpeechRange> windowRanges(std::int64_t sampleCount) {
  if (sampleCount <= CanaryConfig::maxAudioSamples) return {{0, std::max<std::int64_t>(sampleCount, 0)}};
  std::vector<SpeechRange> windows;
  // The loop needs no bound: a window is longer than the step, so the next start always lies
  // before the end of the audio. For 500,000 samples the windows are 0 to 240,000, 192,000 to
  // 432,000 and 384,000 to 500,000.
  for (std::int64_t start = 0;; start += windowStep) {
    const std::int64_t end = std::min(start + CanaryConfig::maxAudioSamples, sampleCount);
    windows.push_back({start, end});
    if (end == sampleCount) return windows;
  }
}

std::vector<SpeechRange> groupSpeechRanges(const std::vector<SpeechRange>& ranges, std::int64_t maxSamples) {
  return groupRanges(ranges, maxSamples, [&](std::size_t i) {
    return "Canary speech range " + std::to_string(i) + " (samples " + std::to_string(ranges[i].start) + " to " +
           std::to_string(ranges[i].end) + ")";
  });
}

}  // namespace canary

CanaryManager::CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt)
    : models_(std::move(models)), prompt_(std::move(prompt)) {
  // Each decoder step reads the state at the last filled position: with no
  // prompt the first step would read before the decoder output.
  if (prompt_.empty()) throw ASRError::processingFailed("Canary prompt holds no tokens");
}

CanaryManager::CanaryManager(CanaryModels models, CanaryLanguage source, CanaryLanguage target, bool punctuation)
    : models_(std::move(models)), prompt_(CanaryConfig::prompt(source, target, punctuation)) {}

CanaryManager CanaryManager::load(CanaryPrecision precision, ProgressHandler progress,
                                  std::optional<std::filesystem::path> modelsRoot) {
  return CanaryManager(CanaryModels::downloadAndLoad(precision, std::move(progress), std::move(modelsRoot)),
                       CanaryConfig::defaultPrompt());
}

CanaryManager CanaryManager::load(CanaryPrecision precision, CanaryLanguage source, CanaryLanguage target,
                                  bool punctuation, ProgressHandler progress,
                                  std::optional<std::filesystem::path> modelsRoot) {
  CanaryModels models = CanaryModels::downloadAndLoad(precision, std::move(progress), std::move(modelsRoot));
  return CanaryManager(std::move(models), source, target, punctuation);
}

std::string CanaryManager::transcribe(const std::filesystem::path& audioFile) {
  const std::vector<float> samples = AudioConverter().resampleAudioFile(audioFile);
  return transcribe(std::span<const float>(samples));
}

std::string CanaryManager::transcribe(std::span<const float> audio) {
  // Held for the whole transcription; decodeChunked locks again on the same thread, which is why
  // the mutex must be recursive.
  std::lock_guard lock(mutex_);
  const auto n = static_cast<std::int64_t>(audio.size());
  if (n > CanaryConfig::maxAudioSamples && isTranslationPrompt(prompt_)) {
    canary::managerLogger().warning("Translating " + std::to_string(n) +
                                    " samples (> 15 s) via overlap chunking; seam merges are "
                                    "unreliable for translation output. Use transcribe(audio:vad:) to split at "
                                    "pauses.");
  }
  const std::vector<std::int64_t> tokens = n > CanaryConfig::maxAudioSamples ? decodeChunked(audio) : decodeWindow(audio);
  return detokenize(tokens);
}

std::vector<std::int64_t> CanaryManager::decodeChunked(std::span<const float> samples) {
  std::lock_guard lock(mutex_);
  const auto n = static_cast<std::int64_t>(samples.size());
  if (n <= CanaryConfig::maxAudioSamples) return decodeWindow(samples);
  std::vector<std::int64_t> tokens;
  for (const canary::SpeechRange& window : canary::windowRanges(n)) {
    // On the first pass the token list is empty and the merge returns the window's tokens
    // unchanged. Windows must be merged in time order, since each is matched against the tail of
    // what came before.
    tokens = canary::mergeTokenSequences(
        tokens, decodeWindow(samples.subspan(static_cast<std::size_t>(window.start),
                                             static_cast<std::size_t>(window.end - window.start))));
  }
  return tokens;
}

std::string CanaryManager::transcribe(std::span<const float> audio, std::span<const VadSegment> segments) {
  std::lock_guard lock(mutex_);
  const auto n = static_cast<std::int64_t>(audio.size());
  std::vector<canary::SpeechRange> ranges;
  // The segment index behind each kept range. Dropped segments shift the numbering: if segment 0
  // lies outside the audio, ranges[0] is segment 1, and errors must still name segment 1.
  std::vector<std::size_t> sources;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const VadSegment& segment = segments[i];
    const std::int64_t start = std::clamp<std::int64_t>(sampleIndex(segment.startTime, i, segment), 0, n);
    // The end needs no lower clamp, because a negative one falls below the clamped start and the
    // segment is dropped by the next test.
    const std::int64_t end = std::min(sampleIndex(segment.endTime, i, segment), n);
    if (end <= start) continue;
    ranges.push_back({start, end});
    sources.push_back(i);
  }
  const auto groups = groupRanges(ranges, CanaryConfig::maxAudioSamples, [&](std::size_t i) {
    const VadSegment& segment = segments[sources[i]];
    return "Canary speech segment " + std::to_string(sources[i]) + " (" + seconds(segment.startTime) + " s to " +
           seconds(segment.endTime) + " s)";
  });
  std::string text;
  for (const canary::SpeechRange& group : groups) {
    const auto part = audio.subspan(static_cast<std::size_t>(group.start),
                                    static_cast<std::size_t>(group.end - group.start));
    // A group exceeds one window only when a single segment does, as joining stops at the limit;
    // it then goes through the overlapping windows.
    const std::vector<std::int64_t> tokens =
        static_cast<std::int64_t>(part.size()) > CanaryConfig::maxAudioSamples ? decodeChunked(part) : decodeWindow(part);
    const std::string piece = detokenize(tokens);
    // The view points into piece, so piece has to live until the text is appended.
    const std::string_view trimmed = hubtext::trimWhitespaceAndNewlines(piece);
    // Skipping blank pieces keeps doubled or leading spaces out of the joined text.
    if (trimmed.empty()) continue;
    if (!text.empty()) text += ' ';
    text += trimmed;
  }
  return text;
}

std::string CanaryManager::transcribe(std::span<const float> audio, VadManager& vad,
                                      const VadSegmentationConfig& config) {
  // The detector works before the manager is taken.
  const std::vector<VadResult> results = vad.processAllChunks(audio);
  // The segment times are turned into positions in this same buffer afterwards, so detection and
  // transcription must be given identical audio.
  const std::vector<VadSegment> segments = vad.segmentSpeech(results, static_cast<std::int64_t>(audio.size()), config);
  return transcribe(audio, std::span<const VadSegment>(segments));
}

std::string CanaryManager::transcribe(const std::filesystem::path& audioFile, VadManager& vad,
                                      const VadSegmentationConfig& config) {
  const std::vector<float> samples = AudioConverter().resampleAudioFile(audioFile);
  return transcribe(std::span<const float>(samples), vad, config);
}

}  // namespace dezerezizi

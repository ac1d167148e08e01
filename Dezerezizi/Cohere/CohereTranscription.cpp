// The transcription paths of the pipeline: one window, overlapping windows
// stitched at their common tokens, quiet-point chunks; and tokens to text.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <system_error>

#include "Dezerezizi/Cohere/CohereAsrError.h"
#include "Dezerezizi/Cohere/CoherePipeline.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/StringUtils.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

// Samples are at 16 kHz, as the divisions by 16000 in the log lines below show, so the 35 s window
// is 560000 samples.
constexpr std::int64_t windowSamples = CohereAsrConfig::maxAudioSamples;
// 480000 samples are 30 s. The stride has to stay below the window length: the 5 s that
// neighbouring windows share give mergeTokens its common tokens, and a longer stride would skip
// audio.
constexpr std::int64_t strideSamples = 480000;
// 20 s, well inside one window, so no chunk loses its end to the 35 s limit.
constexpr std::int64_t chunkSamples = 320000;
// 10 s. The cut is searched only in the last 10 s of a full chunk, so every chunk except the last
// lasts at least that long.
constexpr std::int64_t searchSamples = 160000;

double secondsSince(CoherePipeline::Clock::time_point start) {
  return std::chrono::duration<double>(CoherePipeline::Clock::now() - start).count();
}

std::string fixed2(double value) {
  char buffer[64];
  // to_chars ignores the locale and writes no terminator, so the string has to end at result.ptr.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr);
}

// Decodes a finished run of raw bytes as UTF-8 and empties it. One character may be spread over
// several byte tokens, so decoding each byte as it arrives would break it.
void appendBytes(std::string& out, std::string& pending) {
  std::size_t position = 0;
  while (position < pending.size()) platform::unicode::appendUtf8(out, platform::unicode::decodeNext(pending, position));
  pending.clear();
}

std::string_view trimSpacesAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  // A text of blanks alone ends here; passing npos on to substr would throw.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// White space and line breaks at both ends.
std::string_view trimWhitespace(std::string_view text) {
  // Each pass strips spaces and then line breaks, and a pass that removes nothing ends the loop. "
  // \n a" becomes " a" in the first pass and "a" in the second; a single pass would leave the
  // inner space.
  for (;;) {
    std::string_view trimmed = StringUtils::trimmingHorizontalSpace(text);
    const auto first = trimmed.find_first_not_of("\n\r\v\f");
    if (first == std::string_view::npos) return {};
    trimmed = trimmed.substr(first, trimmed.find_last_not_of("\n\r\v\f") - first + 1);
    if (trimmed.size() == text.size()) return trimmed;
    text = trimmed;
  }
}

}  // namespace

// Callers must already hold mutex_, which is why the Unlocked variants are used here. The result
// covers this window alone, while sums gathers the totals over all windows of one transcription.
CoherePipeline::Window CoherePipeline::processWindow(std::span<const float> audio, const LoadedModels& models,
                                                     CohereAsrConfig::Language language,
                                                     const DecodeOptions& options, TranscriptionResult& sums) {
  const auto features = CohereMelSpectrogram::fitFrames(melExtractor_->compute(audio), 3500);
  // The exception leaves through transcribe or chunked as well, so the text of earlier windows is
  // lost with it.
  if (features.validFrames < 1) throw CohereAsrError::invalidInput("Audio too short to extract mel features");
  Window window;
  window.maxTokens = maxTokens(models.cacheLength, options.maxNewTokens);
  // The clock starts after the mel features are computed; their time shows up only in
  // totalSeconds.
  const auto encodeStart = Clock::now();
  const Encoded encoded = encodeUnlocked(features.mel, features.validFrames, models.encoder);
  window.encoderSeconds = secondsSince(encodeStart);
  const auto decodeStart = Clock::now();
  window.decoded = decodeUnlocked(encoded.hiddenStates, encoded.encodedLength, language, window.maxTokens,
                                  options.noRepeatNgramSize, models.decoder, models.cacheLength,
                                  models.cacheDataType, hasStaticAttentionMask(models.decoderVariant),
                                  options.repetitionPenalty);
  window.decoderSeconds = secondsSince(decodeStart);
  // Reaching the cap is not an error: the tokens decoded so far are kept, and the caller learns of
  // it through cappedWindows.
  if (window.decoded.hitCap) {
    logger().warning("Window hit the " + std::to_string(window.maxTokens) + "-token decode cap without EOS (" +
                     std::to_string(models.cacheLength) + "-slot cache); trailing speech in this window was dropped.");
  }
  sums.encoderSeconds += window.encoderSeconds;
  sums.decoderSeconds += window.decoderSeconds;
  if (window.decoded.hitCap) sums.cappedWindows += 1;
  return window;
}

CoherePipeline::TranscriptionResult CoherePipeline::singleWindow(std::span<const float> audio,
                                                                 const LoadedModels& models,
                                                                 CohereAsrConfig::Language language,
                                                                 const DecodeOptions& options, Clock::time_point start) {
  // This only warns. The whole span is still passed on, and the limit comes from fitting the
  // features to 3500 frames in processWindow.
  if (static_cast<std::int64_t>(audio.size()) > windowSamples) {
    logger().warning("Window of " + std::to_string(audio.size()) + " samples is longer than " +
                     std::to_string(windowSamples) + "; only the first 35 s are transcribed and the rest is dropped.");
  }
  TranscriptionResult result;
  // The result itself serves as the sums, so its encoder and decoder times and its cap count are
  // filled in by this call.
  const Window window = processWindow(audio, models, language, options, result);
  result.text = tokensToText(window.decoded.tokens, models.vocabulary);
  result.tokenIds = window.decoded.tokens;
  result.totalSeconds = secondsSince(start);
  return result;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribeWindow(std::span<const float> audio,
                                                                     const LoadedModels& models,
                                                                     CohereAsrConfig::Language language,
                                                                     const DecodeOptions& options) {
  // The public entry points lock and the private functions do not. A std::mutex cannot be locked
  // twice by one thread, so code under this lock must call singleWindow or chunked, not another
  // public transcribe function.
  std::lock_guard lock(mutex_);
  return singleWindow(audio, models, language, options, Clock::now());
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribe(std::span<const float> audio,
                                                               const LoadedModels& models,
                                                               CohereAsrConfig::Language language,
                                                               const DecodeOptions& options) {
  std::lock_guard lock(mutex_);
  // Taken after the lock, so time spent waiting for another operation is not part of totalSeconds.
  // In transcribeChunked the caller supplies the start, and such a wait counts if it falls after
  // it.
  const auto start = Clock::now();
  const auto count = static_cast<std::int64_t>(audio.size());
  // Exactly 35 s still fits one window. Empty audio takes this path too.
  if (count <= windowSamples) return singleWindow(audio, models, language, options, start);
  if (CohereAsrConfig::isUnspacedScript(language)) return chunked(audio, models, language, options, start);
  TranscriptionResult result;
  std::vector<int> merged;
  const auto windows = windowRanges(count);
  for (std::size_t k = 0; k < windows.size(); ++k) {
    const auto [begin, end] = windows[k];
    const Window window =
        processWindow(audio.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)), models,
                      language, options, result);
    logger().debug("Window " + std::to_string(k) + " [" + std::to_string(begin / 16000) + "s, " +
                   std::to_string(end / 16000) + "s): " + std::to_string(window.decoded.tokens.size()) +
                   " tokens, encoder " + fixed2(window.encoderSeconds) + "s, decoder " +
                   fixed2(window.decoderSeconds) + "s" + (window.decoded.hitCap ? ", hit cap" : ""));
    // Windows are folded in from left to right, so the order matters: each one is matched against
    // the last 48 tokens of everything merged so far.
    merged = mergeTokens(merged, window.decoded.tokens, 48, 4);
  }
  // Text is built once from the merged tokens, so a character whose byte tokens fall on both sides
  // of a seam is still decoded whole.
  result.text = tokensToText(merged, models.vocabulary);
  result.tokenIds = std::move(merged);
  result.totalSeconds = secondsSince(start);
  return result;
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribeChunked(std::span<const float> audio,
                                                                      const LoadedModels& models,
                                                                      CohereAsrConfig::Language language,
                                                                      const DecodeOptions& options,
                                                                      Clock::time_point startTime) {
  std::lock_guard lock(mutex_);
  return chunked(audio, models, language, options, startTime);
}

CoherePipeline::TranscriptionResult CoherePipeline::chunked(std::span<const float> audio, const LoadedModels& models,
                                                            CohereAsrConfig::Language language,
                                                            const DecodeOptions& options, Clock::time_point start) {
  // The chunks touch but do not overlap, so their tokens are simply appended, with no search for
  // common ones. Empty audio gives no chunks and an empty result.
  const auto ranges = chunkRanges(audio, chunkSamples, searchSamples, CohereAsrConfig::energyBlockSamples);
  TranscriptionResult result;
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    const auto [begin, end] = ranges[k];
    const Window window =
        processWindow(audio.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)), models,
                      language, options, result);
    logger().debug("Chunk " + std::to_string(k) + " [" + fixed2(static_cast<double>(begin) / 16000.0) + "s, " +
                   fixed2(static_cast<double>(end) / 16000.0) + "s): " +
                   std::to_string(window.decoded.tokens.size()) + " tokens" +
                   (window.decoded.hitCap ? ", hit cap" : ""));
    result.tokenIds.insert(result.tokenIds.end(), window.decoded.tokens.begin(), window.decoded.tokens.end());
    const std::string text = tokensToText(window.decoded.tokens, models.vocabulary);
    // Chunk texts are joined without a separator, which suits scripts written without spaces; in
    // other languages the words at a seam would run together. Trimming keeps stray line breaks out
    // of the seams.
    result.text += trimWhitespace(text);
  }
  result.totalSeconds = secondsSince(start);
  return result;
}

// Reads a piece such as "<0xE3>", which gives 14 * 16 + 3 = 227. Any other shape gives nullopt,
// and tokensToText then takes the piece as ordinary text.
std::optional<std::uint8_t> CoherePipeline::parseByteToken(std::string_view piece) noexcept {
  // The length test comes first because it makes back() and the fixed positions 3 and 4 valid.
  if (piece.size() != 6 || !piece.starts_with("<0x") || piece.back() != '>') return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const int high = digit(piece[3]);
  const int low = digit(piece[4]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<std::uint8_t>(high * 16 + low);
}

std::string CoherePipeline::tokensToText(std::span<const int> tokens, const Vocabulary& vocabulary) {
  std::string out;
  std::string pending;
  for (int id : tokens) {
    // Skipped tokens do not flush the pending bytes, so a byte run goes on across them.
    if (id <= 4) continue;
    const auto it = vocabulary.find(id);
    if (it == vocabulary.end() || it->second.empty() || it->second.starts_with("<|")) continue;
    if (auto byte = parseByteToken(it->second)) {
      // Bytes are held until the run ends: "<0xE3>", "<0x81>" and "<0x82>" together make the
      // single character U+3042.
      pending.push_back(static_cast<char>(*byte));
      continue;
    }
    // The run must be written before this piece, or the text would come out of order.
    appendBytes(out, pending);
    out += it->second;
  }
  // The tokens may end in the middle of a byte run; without this last flush it would be lost.
  appendBytes(out, pending);
  std::string spaced;
  spaced.reserve(out.size());
  static constexpr std::string_view lowLine = "\u2581";
  for (std::size_t i = 0; i < out.size();) {
    if (out.compare(i, lowLine.size(), lowLine) == 0) {
      spaced.push_back(' ');
      i += lowLine.size();
    } else {
      spaced.push_back(out[i++]);
    }
  }
  return std::string(trimSpacesAndTabs(spaced));
}

// Joins two token lists at the longest unbroken run shared by the end of one and the start of the
// other. With the defaults, 5 6 7 8 9 20 and 30 6 7 8 9 10 share 6 7 8 9, so endTail and endHead
// are both 5. The 20 after the run and the 30 before it are dropped, giving 5 6 7 8 9 10.
std::vector<int> CoherePipeline::mergeTokens(const std::vector<int>& previous, const std::vector<int>& next,
                                             int maxOverlap, int minMatch) {
  if (previous.empty()) return next;
  if (next.empty()) return previous;
  const std::size_t tailLength = std::min(static_cast<std::size_t>(std::max(maxOverlap, 0)), previous.size());
  const std::size_t headLength = std::min(static_cast<std::size_t>(std::max(maxOverlap, 0)), next.size());
  const int* tail = previous.data() + (previous.size() - tailLength);
  const int* head = next.data();
  // Entry j holds the length of the common run ending at the current tail token and head token j.
  // Two rows are enough, since a run only extends the diagonal entry above. Entry 0 stays 0, and
  // the others are rewritten in each pass, so old values left by the swap do no harm.
  std::vector<std::size_t> above(headLength + 1, 0), row(headLength + 1, 0);
  // Among runs of equal length, the one ending latest in the tail and then earliest in the head is
  // kept, so the fewest tokens are dropped at the seam.
  std::size_t best = 0, endTail = 0, endHead = 0;
  for (std::size_t i = 1; i <= tailLength; ++i) {
    bool rowReplaced = false;
    for (std::size_t j = 1; j <= headLength; ++j) {
      row[j] = tail[i - 1] == head[j - 1] ? above[j - 1] + 1 : 0;
      if (row[j] == 0) continue;
      // Longer always wins; equal only from a later row, once per row.
      if (row[j] > best || (row[j] == best && i > endTail && !rowReplaced)) {
        if (row[j] == best) rowReplaced = true;
        best = row[j];
        endTail = i;
        endHead = j;
      }
    }
    std::swap(above, row);
  }
  std::vector<int> merged;
  // A short run may be chance, so at least minMatch tokens must agree. The second test limits how
  // far the match lies from the seam: a run ending 40 tokens before the end of previous and 20
  // into next gives 60, over 48, and is refused.
  if (best >= static_cast<std::size_t>(minMatch) &&
      (tailLength - endTail) + endHead <= static_cast<std::size_t>(std::max(maxOverlap, 0))) {
    merged.assign(previous.begin(), previous.end() - static_cast<std::ptrdiff_t>(tailLength - endTail));
    merged.insert(merged.end(), next.begin() + static_cast<std::ptrdiff_t>(endHead), next.end());
    return merged;
  }
  // Without a convincing match both lists are kept whole: words from the overlap may appear twice,
  // but none are lost.
  merged = previous;
  merged.insert(merged.end(), next.begin(), next.end());
  return merged;
}

std::vector<std::pair<std::int64_t, std::int64_t>> CoherePipeline::windowRanges(std::int64_t sampleCount) {
  std::vector<std::pair<std::int64_t, std::int64_t>> windows;
  // 70 s of audio gives 0-35, 30-65 and 60-70 s. The empty() test makes zero samples yield one
  // empty window instead of none.
  for (std::int64_t begin = 0; begin < sampleCount || windows.empty(); begin += strideSamples) {
    windows.emplace_back(begin, std::min(sampleCount, begin + windowSamples));
    // Stops as soon as a window reaches the end; otherwise 35 s of audio would get a second window
    // holding only its last 5 s again. It also means that a last window after others is longer
    // than 5 s.
    if (begin + windowSamples >= sampleCount) break;
  }
  return windows;
}

std::vector<std::pair<std::int64_t, std::int64_t>> CoherePipeline::chunkRanges(std::span<const float> samples,
                                                                               std::int64_t maxLength,
                                                                               std::int64_t searchBack,
                                                                               std::int64_t blockLength) {
  const auto count = static_cast<std::int64_t>(samples.size());
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  // A maxLength below 1 turns splitting off and gives one range over everything; no samples give
  // no range.
  if (maxLength < 1 || count <= maxLength) {
    if (count > 0) ranges.emplace_back(0, count);
    return ranges;
  }
  std::int64_t c = 0;
  while (c < count) {
    const std::int64_t d = c + maxLength;
    if (d >= count) {
      ranges.emplace_back(c, count);
      break;
    }
    // Keeps the search inside the current chunk when searchBack exceeds maxLength.
    const std::int64_t lo = std::max(c, d - searchBack);
    // The middle of the search range is the cut when no block fits into it.
    std::int64_t cut = (lo + d) / 2;
    if (blockLength > 0 && blockLength < d - lo) {
      double lowest = 0;
      bool found = false;
      // With 1600-sample blocks and a first chunk from 0, the blocks start at 160000, 161600 and
      // so on up to 316800, so the cut falls between 10 s and 19.8 s.
      for (std::int64_t g = lo; g + blockLength < d; g += blockLength) {
        double energy = 0;
        for (std::int64_t i = g; i < g + blockLength; ++i) {
          const double x = samples[static_cast<std::size_t>(i)];
          // The plain sum will do for comparison, since all blocks have the same length.
          energy += x * x;
        }
        // The strict comparison keeps the earliest of equally quiet blocks. The cut is the start
        // of the block, so the quiet stretch opens the next chunk.
        if (!found || energy < lowest) {
          lowest = energy;
          cut = g;
          found = true;
        }
      }
    }
    // When the search range begins at c, the quietest block may be the first one and cut would
    // equal c. Moving on by at least one sample avoids an empty range and an endless loop.
    cut = std::max(c + 1, cut);
    ranges.emplace_back(c, cut);
    c = cut;
  }
  return ranges;
}

}  // namespace dezerezizi

/*
 * Turns audio into log-probabilities per frame and class, using a mel model followed by an
 * encoder, and looks for vocabulary terms in them. Audio longer than one model input is cut into
 * overlapping windows; each is run and normalised separately, and the rows they share are averaged
 * when the matrices are joined. Spotting on audio computes this matrix first and passes it to the
 * overload that takes a matrix, which aligns the eligible terms together through CtcDPAlgorithm. A
 * single keyword can also be scored inside a chosen range of frames. The methods read the settings
 * held in members but don't change them.
 */
#include "Dezerezizi/Vocabulary/CtcKeywordSpotter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Foundation/MLMultiArrayOperations.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/Vocabulary/CtcDPAlgorithm.h"
#include "Dezerezizi/Vocabulary/LogProbKernels.h"
#include "platform/dsp/Simd/CpuFeatures.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Text/Unicode.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"

namespace dezerezizi {

namespace {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using hubtext::fixed;

std::string spotText(std::int64_t value) { return std::to_string(value); }

std::string spotShapeText(const MultiArray& array) { return platform::ml::shapeText(array.shape()); }

// Values beyond the 32-bit range are clamped to its nearest end, as a plain cast would wrap them.
MultiArray spotInt32Scalar(std::int64_t value) {
  MultiArray array({1}, MultiArrayDataType::int32);
  array.data<std::int32_t>()[0] = static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  return array;
}

// log of the mean probability of two log-probabilities.
float spotLogMeanExp(float a, float b) {
  const float m = std::max(a, b);
  // With both inputs at minus infinity, the differences below would be infinity minus infinity,
  // which is NaN.
  if (m == -std::numeric_limits<float>::infinity()) return m;
  static const float ln2 = std::log(2.0f);
  // Taking out the maximum first makes the larger term exp(0) = 1, so very negative inputs don't
  // both underflow to zero. For -1 and -3 this is -1 + log(1 + 0.135) - 0.693, about -1.57.
  return m + std::log(std::exp(a - m) + std::exp(b - m)) - ln2;
}

}  // namespace

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, std::int64_t blankId)
    : logger("CtcKeywordSpotter"), models(std::move(models)), blankId(blankId) {}

// --- Normalisation, trimming and joining ------------------------------------

void CtcKeywordSpotter::logSoftmaxRow(std::span<float> row, std::int64_t blankId, float temperature,
                                      float blankBias) {
  // The scalar branch reads row[0], so an empty row has to leave here.
  if (row.empty()) return;
  if (temperature != 1.0f) {
    for (float& x : row) x /= temperature;
  }
  // Both branches subtract m + log(sum of exp(x - m)), where m is the row's maximum; no exponent
  // is then above 0 and none can overflow. A row of {0, 0} has m = 0 and sum = 2, so both values
  // become about -0.693.
  if (platform::dsp::hasAvx2Fma()) {
    const float m = logprob::avx2::maximum(row.data(), row.size());
    logprob::avx2::subtract(row.data(), row.size(), m + std::log(logprob::avx2::sumOfExp(row.data(), row.size(), m)));
  } else {
    float m = row[0];
    for (const float x : row) m = std::max(m, x);
    float sum = 0;
    for (const float x : row) sum += std::exp(x - m);
    const float shift = m + std::log(sum);
    for (float& x : row) x -= shift;
  }
  // The bias comes off after normalisation, so the row's probabilities no longer add up to one. A
  // positive bias makes blanks less likely: -0.1 with a bias of 0.5 becomes -0.6. A blank id
  // outside the row changes nothing.
  if (blankBias != 0.0f && blankId >= 0 && blankId < static_cast<std::int64_t>(row.size())) {
    row[static_cast<std::size_t>(blankId)] -= blankBias;
  }
}

CtcKeywordSpotter::LogProbMatrix CtcKeywordSpotter::applyLogSoftmax(const LogProbMatrix& logits, std::int64_t blankId,
                                                                    float temperature, float blankBias) {
  LogProbMatrix rows = logits;
  for (auto& row : rows) logSoftmaxRow(row, blankId, temperature, blankBias);
  return rows;
}

// Tells how many leading frames cover real samples rather than padding. With 1000 samples per
// window and 10 frames, a frame spans 100 samples, so 250 valid samples give ceil(2.5) = 3 frames.
// A partly covered frame is kept, and the clamp leaves at least one frame even for zero samples.
std::int64_t CtcKeywordSpotter::keptFrames(std::int64_t frameCount, std::int64_t validCount,
                                           std::int64_t maxModelSamples) {
  if (frameCount < 1) return 0;
  if (validCount >= maxModelSamples) return frameCount;
  const double samplesPerFrame = static_cast<double>(maxModelSamples) / static_cast<double>(frameCount);
  const auto valid = static_cast<std::int64_t>(std::ceil(static_cast<double>(validCount) / samplesPerFrame));
  return std::clamp<std::int64_t>(valid, 1, frameCount);
}

// Appends the windows in order, averaging the rows where a window overlaps what is already joined.
// With 10 joined rows, an overlap of 3 and a next window of 8, joined rows 7 to 9 are averaged
// with new rows 0 to 2 and rows 3 to 7 are appended, giving 15. The windows come by value so that
// their rows can be moved instead of copied.
CtcKeywordSpotter::LogProbMatrix CtcKeywordSpotter::joinWindows(std::vector<LogProbMatrix> windows,
                                                                std::int64_t overlapFrames) {
  LogProbMatrix joined;
  for (std::size_t w = 0; w < windows.size(); ++w) {
    LogProbMatrix& rows = windows[w];
    // If the first window is empty, joined stays empty, the overlap below becomes 0 and the next
    // window is appended whole.
    if (rows.empty()) continue;
    if (w == 0) {
      joined = std::move(rows);
      continue;
    }
    const auto count = static_cast<std::int64_t>(rows.size());
    // The overlap can't exceed the rows already joined, and a negative one counts as none.
    const std::int64_t m = std::max<std::int64_t>(0, std::min(static_cast<std::int64_t>(joined.size()), overlapFrames));
    const std::int64_t k = std::min(count, m);
    if (m >= 1) {
      // Counting back by k rather than m makes a window shorter than the overlap line up with the
      // last rows of the joined matrix.
      const std::size_t base = joined.size() - static_cast<std::size_t>(k);
      for (std::int64_t j = 0; j < k; ++j) {
        std::vector<float>& a = joined[base + static_cast<std::size_t>(j)];
        const std::vector<float>& b = rows[static_cast<std::size_t>(j)];
        // If either row is empty there is nothing to average, and the joined row stays as it is.
        if (a.empty() || b.empty()) continue;
        const std::size_t n = std::min(a.size(), b.size());
        // Rows of unequal width are cut to the shorter one, so both kernels read only classes that
        // exist in both.
        a.resize(n);
        if (platform::dsp::hasAvx2Fma()) {
          logprob::avx2::logMeanExp(a.data(), b.data(), n);
        } else {
          for (std::size_t c = 0; c < n; ++c) a[c] = spotLogMeanExp(a[c], b[c]);
        }
      }
    }
    // When the whole window lies in the overlap, k equals count and nothing is left to append.
    if (m < count) {
      for (std::int64_t j = k; j < count; ++j) joined.push_back(std::move(rows[static_cast<std::size_t>(j)]));
    }
  }
  return joined;
}

// --- The models ------------------------------------------------------------------

void CtcKeywordSpotter::checkSettings() const {
  // Without these no window advances, or a frame has no duration.
  if (maxModelSamples < 1 || chunkOverlapSamples < 0 || chunkOverlapSamples >= maxModelSamples || sampleRate < 1) {
    throw ASRError::processingFailed(
        "Invalid CTC spotter settings: maxModelSamples=" + spotText(maxModelSamples) +
        ", chunkOverlapSamples=" + spotText(chunkOverlapSamples) + ", sampleRate=" + spotText(sampleRate) +
        " (need maxModelSamples >= 1, 0 <= chunkOverlapSamples < maxModelSamples, sampleRate >= 1)");
  }
}

// Runs one window through both models and returns its normalised rows, without the frames that
// cover only padding. The settings must have passed checkSettings, since the window length sizes
// the input array and the sample rate is a divisor at the end.
CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::window(std::span<const float> samples) const {
  const auto validCount = static_cast<std::int64_t>(std::min<std::size_t>(samples.size(), static_cast<std::size_t>(maxModelSamples)));

  // The audio array as the mel model takes it, zero padding after the
  // samples.
  const auto& inputs = models.melSpectrogram.modelDescription().inputDescriptionsByName;
  const auto audioInput = inputs.find("audio");
  // These defaults, one dimension of single precision, hold when the model describes no input
  // named "audio".
  bool rankTwo = false;
  MultiArrayDataType audioType = MultiArrayDataType::float32;
  if (audioInput != inputs.end()) {
    const auto& constraint = audioInput->second.multiArrayConstraint;
    rankTwo = constraint.shape.size() == 2;
    if (constraint.dataType == MultiArrayDataType::float16) audioType = MultiArrayDataType::float16;
  }
  MultiArray audio(rankTwo ? platform::ml::Shape{1, maxModelSamples} : platform::ml::Shape{maxModelSamples}, audioType);
  fill(audio, 0);
  if (validCount > 0) {
    // The constructor takes a mutable pointer, hence the const_cast; this array serves only as the
    // source of the copy.
    const MultiArray source(const_cast<float*>(samples.data()), {validCount}, MultiArrayDataType::float32, {1});
    copyValues(audio, source);
  }
  if (debugMode) {
    double absMax = 0, sum = 0;
    for (std::int64_t i = 0; i < validCount; ++i) {
      absMax = std::max(absMax, std::fabs(static_cast<double>(samples[static_cast<std::size_t>(i)])));
      sum += samples[static_cast<std::size_t>(i)];
    }
    logger.debug("  Audio input: count=" + spotText(validCount) + "/" + spotText(maxModelSamples) +
                 ", abs_max=" + fixed(absMax, 4) + ", mean=" + fixed(validCount ? sum / static_cast<double>(validCount) : 0.0, 6));
    std::string middle;
    // Shows up to five samples from the middle on; a short window shows fewer.
    for (std::int64_t i = validCount / 2; i < std::min(validCount, validCount / 2 + 5); ++i) {
      middle += (middle.empty() ? "" : ", ") + fixed(samples[static_cast<std::size_t>(i)], 4);
    }
    logger.debug("  mid_5=[" + middle + "]");
  }

  // The array always has full length, so the number of real samples goes in separately.
  const DictionaryFeatureProvider melInput({{"audio", audio}, {"audio_length", spotInt32Scalar(validCount)}});
  const DictionaryFeatureProvider melOutput = models.melSpectrogram.prediction(melInput, {});
  const auto features = melOutput.multiArray("melspectrogram_features");
  if (!features) throw ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");
  const platform::ml::Shape& melShape = features->shape();
  std::optional<std::int64_t> melLength;
  if (const auto length = melOutput.multiArray("mel_length"); length && length->count() > 0) {
    melLength = static_cast<std::int64_t>(length->value(0));
  } else if (!melShape.empty()) {
    melLength = melShape.back();
  }
  // For four-dimensional features axis 2 overrides whatever was found above, including a length
  // the model reported. A shape of {1, 1, 1500, 80} gives 1500, not 80.
  if (melShape.size() == 4) melLength = melShape[2];
  if (debugMode) {
    logger.debug("Mel features shape: " + spotShapeText(*features) + ", mel_length: " + (melLength ? spotText(*melLength) : "nil"));
  }

  const std::int64_t encoderLength = melLength ? *melLength : (melShape.empty() ? 0 : melShape.back());
  // Stops a zero or negative length before it reaches the encoder.
  if (encoderLength < 1) throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");
  DictionaryFeatureProvider encoderInput({{"melspectrogram_features", *features},
                                          {"mel_length", spotInt32Scalar(encoderLength)}});
  try {
    // The extra input is a single half-precision 1. An exception while building or adding it is
    // swallowed, so an encoder that doesn't need it can still run.
    MultiArray unused({1, 1, 1, 1}, MultiArrayDataType::float16);
    unused.setValue(0, 1.0);
    encoderInput.set("input_1", unused);
  } catch (const std::exception&) {
    // Only some encoders take it.
  }
  const DictionaryFeatureProvider encoderOutput = models.encoder.prediction(encoderInput, {});
  const auto raw = encoderOutput.multiArray("ctc_head_raw_output");
  const auto soft = encoderOutput.multiArray("ctc_head_output");
  if (!raw && !soft) {
    throw ASRError::processingFailed(
        "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");
  }
  // The raw head wins when the model offers both.
  const MultiArray& head = raw ? *raw : *soft;
  if (debugMode) {
    logger.debug(std::string("CTC outputs available: ctc_head_raw_output=") + (raw ? "true" : "false") +
                 ", ctc_head_output=" + (soft ? "true" : "false"));
    logger.debug("CTC raw output shape: " + spotShapeText(head));
    logger.debug(std::string("Using output: ") + (raw ? "ctc_head_raw_output (raw logits)" : "ctc_head_output (post-softmax)"));
  }

  // [batch, frames, classes] or [batch, classes, 1, frames].
  std::size_t frameAxis = 0, classAxis = 0;
  if (head.rank() == 3) {
    frameAxis = 1, classAxis = 2;
  } else if (head.rank() == 4) {
    frameAxis = 3, classAxis = 1;
  } else {
    throw ASRError::processingFailed("Unexpected CTC output rank: " + spotShapeText(head));
  }
  const std::int64_t frameCount = head.shape()[frameAxis];
  const std::int64_t classCount = head.shape()[classAxis];
  CtcLogProbResult result;
  result.audioSamplesUsed = validCount;
  // A head without frames or classes gives a result with no rows, not an error. It also keeps
  // keptFrames and the strides away from empty axes.
  if (frameCount < 1 || classCount < 1) return result;

  // Trimming comes before reading, so no time goes into converting and normalising padding frames.
  const std::int64_t kept = keptFrames(frameCount, validCount, maxModelSamples);
  // Half precision is turned into single in one pass over the buffer.
  MultiArray values = head;
  if (head.dataType() == MultiArrayDataType::float16) {
    values = MultiArray(head.shape(), MultiArrayDataType::float32);
    copyValues(values, head);
  }
  // The strides count elements, as they are added to typed pointers. The remaining axes are read
  // at index 0 only, which means the first batch entry.
  const std::int64_t frameStride = values.strides()[frameAxis];
  const std::int64_t classStride = values.strides()[classAxis];
  LogProbMatrix rows(static_cast<std::size_t>(kept), std::vector<float>(static_cast<std::size_t>(classCount)));
  const auto read = [&](auto* data) {
    for (std::int64_t t = 0; t < kept; ++t) {
      float* row = rows[static_cast<std::size_t>(t)].data();
      const auto* at = data + t * frameStride;
      // A plain byte copy is right only for single precision with adjacent classes. Other types,
      // and layouts with gaps between classes, are converted value by value below.
      if constexpr (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<decltype(data)>>, float>) {
        if (classStride == 1) {
          std::memcpy(row, at, static_cast<std::size_t>(classCount) * sizeof(float));
          continue;
        }
      }
      for (std::int64_t c = 0; c < classCount; ++c) row[c] = static_cast<float>(at[c * classStride]);
    }
  };
  switch (values.dataType()) {
    case MultiArrayDataType::float32: read(values.data<float>()); break;
    case MultiArrayDataType::float64: read(values.data<double>()); break;
    case MultiArrayDataType::int32: read(values.data<std::int32_t>()); break;
    case MultiArrayDataType::float16: break;  // converted above
  }
  // Whichever head was chosen, its rows get the same temperature, normalisation and blank bias
  // here.
  for (auto& row : rows) logSoftmaxRow(row, blankId, temperature, blankBias);

  if (validCount < maxModelSamples && debugMode) {
    // Repeats the arithmetic of keptFrames so that the log can show the count before clamping; a
    // change there has to be made here too.
    const double samplesPerFrame = static_cast<double>(maxModelSamples) / static_cast<double>(frameCount);
    logger.debug("[DEBUG] Trimming CTC frames:");
    logger.debug("[DEBUG]   totalFrames=" + spotText(frameCount) + ", sampleCount=" + spotText(validCount) +
                 ", maxModelSamples=" + spotText(maxModelSamples));
    logger.debug("[DEBUG]   samplesPerFrame=" + fixed(samplesPerFrame, 2) + ", validFrames=" +
                 spotText(static_cast<std::int64_t>(std::ceil(static_cast<double>(validCount) / samplesPerFrame))) +
                 ", clampedFrames=" + spotText(kept));
  }
  if (debugMode) {
    logger.debug("Log-probs: " + spotText(kept) + " frames (total: " + spotText(frameCount) +
                 "), vocab size: " + spotText(rows.empty() ? 0 : static_cast<std::int64_t>(rows.front().size())));
  }
  result.totalFrames = kept;
  // The duration comes from the real samples and the kept frames. 16000 samples over 10 frames at
  // 16000 Hz give 0.1 s. In a trimmed window rounding up makes it a little shorter: 250 samples
  // over 3 frames is about 83 per frame, not 100.
  result.frameDuration =
      kept > 0 ? static_cast<double>(validCount) / static_cast<double>(kept) / static_cast<double>(sampleRate) : 0.0;
  result.logProbs = std::move(rows);
  return result;
}

// Empty audio returns before the settings are checked, so it gives an empty result even with
// invalid ones. Audio that fits one window goes straight through, without looking at the stop
// token.
CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeLogProbs(std::span<const float> audioSamples,
                                                                       std::stop_token stop) const {
  const auto total = static_cast<std::int64_t>(audioSamples.size());
  if (total == 0) return {};
  checkSettings();
  if (total <= maxModelSamples) return window(audioSamples);

  // checkSettings keeps this at 1 or more, so the loop moves forward. With windows of 1000, an
  // overlap of 200 and 2300 samples, the stride is 800 and the ranges are 0-1000, 800-1800 and
  // 1600-2300.
  const std::int64_t stride = maxModelSamples - chunkOverlapSamples;
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  for (std::int64_t start = 0;;) {
    const std::int64_t end = std::min(start + maxModelSamples, total);
    ranges.emplace_back(start, end);
    // The first range to reach the end is the last one; another would only repeat samples this one
    // already covers.
    if (end == total) break;
    start += stride;
    if (start >= total) break;
  }
  const auto seconds = [&](std::int64_t samples) {
    return fixed(static_cast<double>(samples) / static_cast<double>(sampleRate), 2);
  };
  if (debugMode) {
    logger.debug("=== Chunked CTC Processing ===");
    logger.debug("Total samples: " + spotText(total) + " (" + seconds(total) + "s)");
    logger.debug("Chunk size: " + spotText(maxModelSamples) + ", overlap: " + spotText(chunkOverlapSamples) +
                 ", stride: " + spotText(stride));
    logger.debug("Number of chunks: " + spotText(static_cast<std::int64_t>(ranges.size())));
  }
  std::vector<LogProbMatrix> windows;
  double frameDuration = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    // Cancellation is looked at once before each window, so a prediction already running finishes
    // first.
    platform::throwIfCancelled(stop);
    const auto [start, end] = ranges[i];
    if (debugMode) {
      logger.debug("  Chunk " + spotText(static_cast<std::int64_t>(i + 1)) + "/" +
                   spotText(static_cast<std::int64_t>(ranges.size())) + ": samples [" + spotText(start) + "-" + spotText(end) +
                   "] = [" + seconds(start) + "-" + seconds(end) + "s]");
    }
    CtcLogProbResult one = window(audioSamples.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    if (debugMode) {
      logger.debug("    -> " + spotText(one.totalFrames) + " frames, frameDuration=" + fixed(one.frameDuration, 4) + "s");
    }
    // The first window is full on this path, so its duration isn't skewed by trimming as that of a
    // short last window can be.
    if (i == 0) frameDuration = one.frameDuration;
    windows.push_back(std::move(one.logProbs));
  }
  // Written as a negated comparison so that NaN is caught along with zero, which would otherwise
  // be a divisor just below.
  if (windows.empty() || !(frameDuration > 0)) return {};
  // Converts the overlap from samples to frames and drops the fraction. 200 samples at 1000 Hz are
  // 0.2 s; with frames of 0.08 s that is 2.5, so 2 frames are averaged.
  const auto overlap = static_cast<std::int64_t>(static_cast<double>(chunkOverlapSamples) /
                                                 static_cast<double>(sampleRate) / frameDuration);
  CtcLogProbResult result;
  result.logProbs = joinWindows(std::move(windows), overlap);
  if (debugMode) {
    logger.debug("Concatenated: " + spotText(static_cast<std::int64_t>(result.logProbs.size())) + " total frames");
    logger.debug("Overlap frames averaged: " + spotText(overlap) + " per boundary");
    logger.debug("==============================");
  }
  result.frameDuration = frameDuration;
  result.totalFrames = static_cast<std::int64_t>(result.logProbs.size());
  // Counts the input once, not the sum over windows, which would include the overlaps twice.
  result.audioSamplesUsed = total;
  return result;
}

// --- Spotting ---------------------------------------------------------------------

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywords(std::span<const float> audioSamples,
                                                                      const CustomVocabularyContext& customVocabulary,
                                                                      std::optional<float> minScore,
                                                                      std::stop_token stop) const {
  if (audioSamples.empty()) return {};
  CtcLogProbResult matrix = computeLogProbs(audioSamples, stop);
  if (matrix.logProbs.empty()) return {};
  // The matrix is moved in and comes back inside the result, so it isn't copied on the way.
  return spotKeywords(std::move(matrix.logProbs), matrix.frameDuration, customVocabulary, minScore);
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywords(LogProbMatrix logProbs, double frameDuration,
                                                                      const CustomVocabularyContext& customVocabulary,
                                                                      std::optional<float> minScore) const {
  SpotKeywordsResult result;
  result.frameDuration = frameDuration;
  if (logProbs.empty()) return result;
  const auto totalFrames = static_cast<std::int64_t>(logProbs.size());
  // The terms that take part, with their token lists and thresholds; all
  // are aligned in one pass over the matrix.
  std::vector<const CustomVocabularyTerm*> searched;
  // The three vectors run in parallel: index k means the same term in each, and in the matches
  // later. They must be filled together, after every check that can skip a term.
  std::vector<std::vector<std::int64_t>> lists;
  std::vector<float> thresholds;
  for (const CustomVocabularyTerm& term : customVocabulary.terms) {
    // Length is counted in grapheme clusters, so a letter with a combining accent counts once,
    // however many bytes it takes.
    const auto characters = static_cast<std::int64_t>(platform::unicode::graphemeClusters(term.text()).size());
    if (characters < customVocabulary.minTermLength) {
      if (debugMode) {
        logger.debug("  Skipping '" + term.text() + "': too short (" + spotText(characters) + " < " +
                     spotText(customVocabulary.minTermLength) + " chars)");
      }
      continue;
    }
    // An empty list of CTC ids does not fall back to the other ids.
    const auto& ids = term.ctcTokenIds() ? term.ctcTokenIds() : term.tokenIds();
    // A term without any token ids is left out silently, so each list that gets aligned has at
    // least one token.
    if (!ids || ids->empty()) continue;
    const auto count = static_cast<std::int64_t>(ids->size());
    searched.push_back(&term);
    lists.push_back(*ids);
    // Each token beyond three lowers a given minimum by 1, so long terms pass more easily. With
    // -10, a term of 3 tokens needs -10 and one of 5 needs -12. The count includes wildcards.
    // Without a given minimum the threshold is -15 whatever the length.
    thresholds.push_back(minScore ? *minScore - static_cast<float>(std::max<std::int64_t>(0, count - 3)) : -15.0f);
  }
  const auto matches = CtcDPAlgorithm::findMatchesMany(logProbs, lists, true, blankId, thresholds);
  // Detections come out grouped by term in vocabulary order, not sorted by time across terms.
  for (std::size_t k = 0; k < searched.size(); ++k) {
    for (const auto& match : matches[k]) {
      // Frames become seconds by simple multiplication: start frame 10 at 0.08 s per frame is 0.8
      // s.
      result.detections.push_back({*searched[k], match.score, totalFrames, match.startFrame, match.endFrame,
                                   static_cast<double>(match.startFrame) * frameDuration,
                                   static_cast<double>(match.endFrame) * frameDuration});
    }
  }
  // The move has to wait until the search is over, because findMatchesMany reads this matrix.
  result.logProbs = std::move(logProbs);
  result.totalFrames = totalFrames;
  return result;
}

// Finds the best fit of one keyword within frames from (inclusive) to to (exclusive), cut to the
// matrix. Returns the start and end frame, counted in the whole matrix, and the score per token.
std::tuple<std::int64_t, std::int64_t, float> CtcKeywordSpotter::scoreWindow(const LogProbMatrix& logProbs,
                                                                             std::span<const std::int64_t> keywordTokens,
                                                                             std::int64_t from, std::int64_t to) const {
  const std::int64_t lo = std::max<std::int64_t>(0, from);
  const std::int64_t hi = std::min<std::int64_t>(to, static_cast<std::int64_t>(logProbs.size()));
  const auto tokens = static_cast<std::int64_t>(keywordTokens.size());
  // Each symbol needs at least one frame, so a range with fewer frames than tokens can't hold the
  // keyword. This test also comes before the pointer arithmetic below, which needs lo to lie
  // inside the matrix.
  if (tokens == 0 || hi <= lo || hi - lo < tokens) return {lo, lo, -std::numeric_limits<float>::infinity()};
  const CtcDPAlgorithm::Frames frames(logProbs.data() + lo, static_cast<std::size_t>(hi - lo));
  const auto alignment = CtcDPAlgorithm::align(frames, keywordTokens, blankId);
  float best = CtcDPAlgorithm::impossible;
  std::size_t bestIndex = 0;
  // Entry i has consumed i frames, so entries below the token count can't have reached the last
  // symbol. The strict comparison keeps the earliest entry on a tie.
  for (std::size_t i = static_cast<std::size_t>(tokens); i <= frames.size(); ++i) {
    if (alignment.scores[i] > best) best = alignment.scores[i], bestIndex = i;
  }
  const std::size_t counted = CtcDPAlgorithm::nonWildcardCount(keywordTokens);
  // Wildcards cost nothing and aren't counted: a sum of -6 over three tokens, one of them a
  // wildcard, gives -3. A keyword made only of wildcards keeps its sum, which avoids dividing by
  // zero.
  const float score = counted == 0 ? best : best / static_cast<float>(counted);
  // The alignment numbers frames from the start of the slice, so lo is added back: with lo = 50,
  // slice frame 4 is matrix frame 54.
  return {lo + alignment.startFrames[bestIndex], lo + alignment.endFrames[bestIndex], score};
}

}  // namespace dezerezizi

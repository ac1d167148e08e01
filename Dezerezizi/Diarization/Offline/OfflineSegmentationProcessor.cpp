/*
 * Cuts a recording into windows a fixed step apart, sends them to the segmentation model in
 * batches and turns each frame's class scores into on/off activity for up to three speakers.
 * process runs one loop: pick start samples, fill one input row per window, predict, locate the
 * score array, decode it, hand the window to the handler and store it. Offsets, log-probabilities
 * and weights are appended once per decoded window, so one index addresses the same window in all
 * three. The running sums and counters feed only the log and profiling lines. process does not
 * call warmUp.
 */
#include "Dezerezizi/Diarization/Offline/OfflineSegmentationProcessor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "Dezerezizi/Diarization/Offline/ModelOutputs.h"
#include "Dezerezizi/Foundation/NumberText.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizationError.h"
#include "Dezerezizi/Diarization/Offline/OfflineEmbeddingExtractor.h"
#include "Dezerezizi/Foundation/ZeroCopyDiarizerFeatureProvider.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using diarization::fixedText;

namespace {
using Clock = std::chrono::steady_clock;
// steady_clock never runs backwards, so a change of the system time cannot distort these
// durations.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
}  // namespace

void OfflineSegmentationProcessor::warmUp(const platform::ml::Model& model, std::int64_t chunkSize) const {
  auto array = memoryOptimizer->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(chunkSize),
                                                {1, 1, chunkSize}, MultiArrayDataType::float32);
  // The buffer comes from a pool, so it is cleared here rather than taken to be zero.
  std::memset(array.dataPointer(), 0, array.byteLength());
  model.prediction(ZeroCopyDiarizerFeatureProvider({{"audio", array}}));
}

SegmentationOutput OfflineSegmentationProcessor::process(const AudioSampleSource& audio, const platform::ml::Model& model,
                                                         const OfflineDiarizerConfig& config, const ChunkHandler& handler,
                                                         std::stop_token stop) const {
  const std::int64_t n = audio.sampleCount();
  // An empty recording ends here, before any buffer is filled or the model runs. From here on n is
  // at least 1, so the window at sample 0 exists.
  if (n <= 0) throw OfflineDiarizationError::noSpeechDetected();
  const std::int64_t chunkSize = config.segmentation.windowSamples();
  const std::int64_t step = config.segmentation.stepSamples();
  const double rate = static_cast<double>(config.segmentation.sampleRate);
  const float onset = config.segmentation.speechOnsetThreshold;
  logger.debug("Offline segmentation: chunkSize=" + std::to_string(chunkSize) + ", stepSize=" + std::to_string(step) +
               ", totalSamples=" + std::to_string(n));
  const std::size_t rows = powerset.size();
  std::vector<float> buffer(static_cast<std::size_t>(chunkSize), 0.0f);
  std::vector<std::int64_t> classCounts(rows, 0);
  std::vector<double> classProbabilities(rows, 0.0);
  std::int64_t speechFrames = 0, maskFrames = 0, windowsSent = 0;
  // The minimum starts at 1 and the maximum at 0, the opposite ends of the probability range, so
  // the first speech frame sets both.
  double winningSum = 0, emptySum = 0, winningMin = 1.0, winningMax = 0.0, fillSeconds = 0, predictSeconds = 0;
  const double thresholds[9] = {0.5, 0.7, 0.8, 0.9, 0.95, 0.98, 0.99, 0.995, 0.999};
  // The bins are cumulative: a winning probability of 0.96 is counted in the five bins from 0.5 to
  // 0.95.
  std::int64_t bins[9] = {};
  // No warm-up window: its scores would be dropped, and the first batch
  // costs no more than the others.

  SegmentationOutput output;
  output.numSpeakers = 3;
  // A missing handler is treated like one that has finished, so the decoding loop needs a single
  // test.
  bool handlerDone = !handler;
  std::int64_t nextStart = 0, globalIndex = 0;
  const auto batchSize = config.segmentation.batchSize;
  for (bool first = true;; first = false) {
    platform::throwIfCancelled(stop);
    std::vector<std::int64_t> starts;
    // Windows start at each multiple of step below n, so the last ones may run past the end and
    // are padded with zeros. With n = 250 and step = 100 the starts are 0, 100 and 200.
    while (static_cast<std::int64_t>(starts.size()) < batchSize && nextStart < n) {
      starts.push_back(nextStart);
      // If adding step would overflow, nextStart becomes n, which ends the loop instead of
      // overflowing a signed integer.
      nextStart = nextStart > std::numeric_limits<std::int64_t>::max() - step ? n : nextStart + step;
    }
    if (starts.empty()) {
      // Since n is positive, the first batch can be empty only if batchSize is below 1. An empty
      // later batch is the normal end.
      if (first) throw OfflineDiarizationError::processingFailed("Segmentation produced no analysis windows");
      break;
    }
    const auto k = static_cast<std::int64_t>(starts.size());
    // The batch length is part of the shape and the key because the last batch may hold fewer
    // windows than the others.
    auto input = memoryOptimizer->getPooledBuffer(
        "offline_segmentation_audio_" + std::to_string(k) + "_" + std::to_string(chunkSize), {k, 1, chunkSize},
        MultiArrayDataType::float32);
    auto fillStart = Clock::now();
    float* base = input.data<float>();
    const auto& strides = input.strides();
    for (std::int64_t i = 0; i < k; ++i) {
      const std::int64_t s = starts[static_cast<std::size_t>(i)];
      // Samples are reused only inside a batch; the first window of each batch is read in full.
      const bool slides = i > 0 && step < chunkSize && s == starts[static_cast<std::size_t>(i - 1)] + step;
      if (slides) {
        // Keeps the part shared with the previous window. memmove is required, as source and
        // target overlap when step is under half the window. With chunkSize 10 and step 4, six
        // samples move to the front and four are read from s + 6.
        std::memmove(buffer.data(), buffer.data() + step, static_cast<std::size_t>(chunkSize - step) * sizeof(float));
        const std::int64_t from = s + chunkSize - step;
        // fresh is zero or negative once the new tail lies wholly past the recording, and the tail
        // then stays zero. With n = 20, chunkSize 10 and step 4, the window at 12 reads two
        // samples from 18; the one at 16 reads none.
        const std::int64_t fresh = std::min(step, n - from);
        std::fill(buffer.begin() + (chunkSize - step), buffer.end(), 0.0f);
        if (fresh > 0) audio.copySamples(buffer.data() + (chunkSize - step), from, fresh);
      } else {
        const std::int64_t available = std::max<std::int64_t>(0, std::min(n - s, chunkSize));
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        if (available >= 1) audio.copySamples(buffer.data(), s, available);
      }
      // Rows are addressed through the array's strides, since they need not be packed; the fast
      // copy below holds only when neighbouring samples are adjacent.
      float* row = base + i * strides[0];
      if (strides[2] == 1) {
        std::memcpy(row, buffer.data(), static_cast<std::size_t>(chunkSize) * sizeof(float));
      } else {
        for (std::int64_t j = 0; j < chunkSize; ++j) row[j * strides[2]] = buffer[static_cast<std::size_t>(j)];
      }
    }
    fillSeconds += secondsSince(fillStart);
    auto interval = signposter.beginInterval("Segmentation Model Prediction");
    // Last chance to stop before the prediction, which is not given the stop token.
    platform::throwIfCancelled(stop);
    const auto predictStart = Clock::now();
    const auto result = model.prediction(ZeroCopyDiarizerFeatureProvider({{"audio", input}}));
    predictSeconds += secondsSince(predictStart);
    interval.end();
    windowsSent += k;

    // Names are tried in order: "segments", "log_probs", then the first name the result lists. The
    // error for a failed search lists what was available.
    std::optional<MultiArray> selected = diarization::outputArray(result, "segments");
    if (!selected) selected = diarization::outputArray(result, "log_probs");
    if (!selected) {
      const auto names = result.featureNames();
      if (!names.empty()) selected = diarization::outputArray(result, *names.begin());
    }
    if (!selected) {
      std::string available = "[";
      bool comma = false;
      for (const auto& name : result.featureNames()) available += (comma ? ", \"" : "\"") + name + "\"", comma = true;
      throw OfflineDiarizationError::processingFailed("Segmentation model missing expected multiarray output. Available: " +
                                                      available + "]");
    }
    const auto& shape = selected->shape();
    if (shape.size() != 2 && shape.size() != 3) {
      std::string text = "[";
      for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
      throw OfflineDiarizationError::processingFailed("Unexpected segmentation output shape " + text + "]");
    }
    // A two-dimensional output is read as one window of frames by classes; with three dimensions
    // the first counts windows.
    const std::int64_t kOut = shape.size() == 3 ? shape[0] : 1;
    const std::int64_t frames = shape[shape.size() - 2];
    const std::int64_t classes = shape.back();
    if (classes > static_cast<std::int64_t>(rows))
      logger.error("Segmentation model returned " + std::to_string(classes) + " classes but only " + std::to_string(rows) +
                   " powerset entries available");
    // Output rows beyond the windows that were sent have no start time and are not decoded.
    const std::int64_t decoded = std::min(kOut, k);
    const auto values = diarization::readFloats(*selected, decoded * frames * classes, "segments");
    output.numFrames = frames;
    // The window length is spread evenly over the frames: 10 s in 500 frames gives 0.02 s each.
    output.frameDuration = config.segmentation.windowDurationSeconds / static_cast<double>(frames);
    std::vector<float> scores(static_cast<std::size_t>(classes));
    for (std::int64_t w = 0; w < decoded; ++w) {
      std::vector<std::vector<float>> logProbs(static_cast<std::size_t>(frames));
      std::vector<std::vector<float>> weights(static_cast<std::size_t>(frames), std::vector<float>(3, 0.0f));
      for (std::int64_t f = 0; f < frames; ++f) {
        const float* frame = values.data() + (w * frames + f) * classes;
        std::copy(frame, frame + classes, scores.begin());
        // The comparison is strict, so on a tie the lowest class index wins.
        std::size_t c = 0;
        for (std::size_t j = 1; j < scores.size(); ++j)
          if (scores[j] > scores[c]) c = j;
        // Log-sum-exp with the maximum taken out first, so no exponent exceeds 0 and exp cannot
        // overflow. Scores {2, 0} give m = 2, sum = 1.135 and lse = 2.127, hence probabilities of
        // about 0.88 and 0.12.
        float m = -std::numeric_limits<float>::infinity();
        for (float v : scores) m = std::max(m, v);
        double sum = 0;
        for (float v : scores) sum += std::exp(static_cast<double>(v - m));
        const float lse = scores.empty() ? -std::numeric_limits<float>::infinity() : m + static_cast<float>(std::log(sum));
        std::vector<float> normalised(scores.size());
        std::vector<double> p(scores.size());
        for (std::size_t j = 0; j < scores.size(); ++j) {
          normalised[j] = scores[j] - lse;
          p[j] = std::exp(static_cast<double>(normalised[j]));
          if (j < rows) classProbabilities[j] += p[j];
        }
        if (c < rows) ++classCounts[c];
        // A winning class beyond the powerset table falls back to the table's last entry, which
        // keeps the lookup in range. With the default table, class 4 sets the weights to {1, 1,
        // 0}.
        const std::size_t r = std::min(c, rows - 1);
        bool speech = false;
        for (int speaker : powerset[r]) {
          if (speaker >= 0 && speaker <= 2) weights[static_cast<std::size_t>(f)][static_cast<std::size_t>(speaker)] = 1.0f, speech = true;
        }
        if (speech) {
          ++speechFrames;
          const double q = r < p.size() ? p[r] : 0.0, e = p.empty() ? 0.0 : p[0];
          winningSum += q;
          emptySum += e;
          winningMin = std::min(winningMin, q);
          winningMax = std::max(winningMax, q);
          for (int b = 0; b < 9; ++b) bins[b] += q >= thresholds[b] ? 1 : 0;
        }
        // The mask looks at the total speech probability, not at the winner. With probabilities
        // 0.4, 0.3 and 0.3 the empty class wins and no weight is set, yet the mask is 0.6 and
        // passes an onset of 0.5.
        const double maskValue = std::clamp(1.0 - (p.empty() ? 0.0 : p[0]), 0.0, 1.0);
        if (maskValue >= onset) ++maskFrames;
        logProbs[static_cast<std::size_t>(f)] = std::move(normalised);
      }
      const double offset = static_cast<double>(starts[static_cast<std::size_t>(w)]) / rate;
      output.chunkOffsets.push_back(offset);
      if (!handlerDone) {
        // The handler must run before logProbs and weights are moved into the output below. Once
        // it returns true it is not called again, but the remaining windows are still decoded and
        // stored.
        SegmentationChunk chunk{globalIndex, offset, output.frameDuration, logProbs, weights};
        handlerDone = handler(chunk);
      }
      if (globalIndex == 0) {
        std::int64_t counts[3] = {};
        for (const auto& row : weights)
          for (int s = 0; s < 3; ++s) counts[s] += row[static_cast<std::size_t>(s)] >= onset ? 1 : 0;
        logger.debug("Chunk 0 speaker frame counts: [" + std::to_string(counts[0]) + ", " + std::to_string(counts[1]) +
                     ", " + std::to_string(counts[2]) + "]");
      }
      output.logProbs.push_back(std::move(logProbs));
      output.speakerWeights.push_back(std::move(weights));
      ++globalIndex;
    }
    platform::throwIfCancelled(stop);
  }
  output.numChunks = static_cast<std::int64_t>(output.logProbs.size());

  std::int64_t total = 0;
  // Counts the frames whose winning class is in the table. The speech ratio logged next relies on
  // entry 0 being the empty set.
  for (auto c : classCounts) total += c;
  if (total > 0)
    logger.debug("Segmentation histogram: speechFrames=" + std::to_string(total - classCounts[0]) + " totalFrames=" +
                 std::to_string(total) + " speechRatio=" +
                 fixedText(static_cast<double>(total - classCounts[0]) / static_cast<double>(total), 3) +
                 " avgNonSpeechProb=" + fixedText(classProbabilities[0] / static_cast<double>(total), 3));
  const std::int64_t all = output.numFrames * output.numChunks;
  if (maskFrames > 0 && all > 0)
    logger.debug("Segmentation mask speech frames = " + std::to_string(maskFrames) + " / " + std::to_string(all) +
                 " (ratio=" + fixedText(static_cast<double>(maskFrames) / static_cast<double>(all), 3) +
                 ", speechSeconds\u2248" + fixedText(output.frameDuration * static_cast<double>(maskFrames), 1) + "s)");
  if (speechFrames > 0) {
    logger.debug("Winning speaker probability stats: count=" + std::to_string(speechFrames) + ", avg=" +
                 fixedText(winningSum / static_cast<double>(speechFrames), 3) + ", min=" + fixedText(winningMin, 3) +
                 ", max=" + fixedText(winningMax, 3));
    std::string distribution = "Winning probability distribution ";
    for (int b = 0; b < 9; ++b)
      distribution += (b ? ", " : "") + std::string("\u2265") + fixedText(thresholds[b], 3) + ":" + std::to_string(bins[b]);
    logger.debug(distribution);
    logger.debug("Empty-class probability on speech frames: avg=" + fixedText(emptySum / static_cast<double>(speechFrames), 3));
  }
  if (windowsSent > 0) {
    // Times are per window sent, so padded windows at the end count in full.
    const std::string line = "Segmentation timings: windows=" + std::to_string(windowsSent) + " prepareTotal=" +
                             fixedText(fillSeconds * 1000, 2) + "ms (perWindow=" +
                             fixedText(fillSeconds * 1000 / static_cast<double>(windowsSent), 4) + "ms) predictionTotal=" +
                             fixedText(predictSeconds * 1000, 2) + "ms (perWindow=" +
                             fixedText(predictSeconds * 1000 / static_cast<double>(windowsSent), 4) + "ms)";
    logger.debug(line);
    OfflineEmbeddingExtractor::emitProfilingLine(line);
  }
  return output;
}

}  // namespace dezerezizi

/*
 * Decodes a long recording window by window on a pool of workers and joins the tokens into one
 * result. process plans the windows, hands each to a free worker through decodeWindow, and stores
 * the tokens by window index, since they can finish in any order. A worker's index travels with
 * its task and becomes free again when the result is collected. The merge starts only after the
 * last window is collected: it joins neighbours from left to right, removes seam duplicates, and
 * may then probe gaps on the same workers. resultOf turns the merged tokens into text, timings and
 * confidence.
 */
#include "Dezerezizi/ASR/ChunkProcessor.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ASR/ChunkTaskGroup.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi {

namespace {

constexpr std::int64_t F = ChunkProcessor::frameSamples;

// The last search cannot fail once a first non-space character has been found. Text made only of
// spaces gives an empty string.
std::string trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

}  // namespace

// The length is taken as given, and planning treats it as the end of the recording.
ChunkProcessor::ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, std::int64_t totalSamples,
                               AppLogger logger, double overlapSeconds, std::int64_t melContextSamples,
                               std::int64_t noMelWarmupPrefixFrames)
    : sampleSource_(std::move(sampleSource)),
      totalSamples_(totalSamples),
      logger_(std::move(logger)),
      overlapSeconds_(overlapSeconds),
      melContextSamples_(melContextSamples),
      noMelWarmupPrefixFrames_(noMelWarmupPrefixFrames) {}

// The size counts the caller's manager, so size 4 creates three more. The pool owns only those
// three, while workers holds plain pointers to all four; the pointers survive a move of the pool
// because the managers live on the heap. Without models to share out it gives no pool, and process
// falls back to the one manager.
std::optional<ChunkProcessor::WorkerPool> ChunkProcessor::makeWorkerPool(AsrManager& manager,
                                                                         std::int64_t size) const {
  if (size < 1) return std::nullopt;
  WorkerPool pool;
  pool.workers.push_back(&manager);
  if (size == 1) return pool;
  for (std::int64_t i = 1; i < size; ++i) {
    std::optional<AsrModels> models = manager.asrModels();
    if (!models) return std::nullopt;
    pool.owned.push_back(std::make_unique<AsrManager>(manager.config(), std::move(models)));
    pool.workers.push_back(pool.owned.back().get());
  }
  logger_.debug("ChunkProcessor using worker pool of size " + std::to_string(pool.workers.size()));
  return pool;
}

// True only if each of the last six frames, 0.48 s together, is below the threshold; one loud
// frame among them is enough for false. Frames are counted back from the end of the samples. Audio
// shorter than six frames is never taken as a pause.
bool ChunkProcessor::endsInPause(std::span<const float> samples, float threshold) {
  constexpr std::size_t frame = 1280;
  if (samples.size() < 6 * frame) return false;
  for (std::size_t k = 1; k <= 6; ++k) {
    const std::size_t begin = samples.size() - k * frame;
    float sum = 0;
    for (std::size_t i = begin; i < begin + frame; ++i) sum += samples[i] * samples[i];
    const float rms = std::sqrt(sum / static_cast<float>(frame));
    if (rms >= threshold) return false;  // NaN counts as quiet
  }
  return true;
}

// Takes the task by value because it pads the samples in place. Each return carries the worker
// index, which process needs to hand that worker out again.
ChunkProcessor::TaskResult ChunkProcessor::decodeWindow(WindowTask task, std::stop_token stop) {
  // Each window starts with a fresh decoder state, so windows do not depend on the order in which
  // they are decoded.
  TdtDecoderState state = TdtDecoderState::makeOrFail(task.decoderLayers);
  const PlannedWindow& w = task.window;
  const std::int64_t lead = std::max(w.warmupSamples, w.contextSamples);
  // With warmup, time is counted from the start of the lead; with mel context it is counted from
  // the window's own start, and the context is passed on as startFrameOffset.
  const std::int64_t decodeStart = w.warmupSamples >= 1 ? w.start - lead : w.start;
  AsrManager::WindowDecodeOptions options;
  options.globalFrameOffset = decodeStart / F;
  options.startFrameOffset = w.contextSamples / F;
  if (w.warmupSamples >= 1) {
    // The window's own first frame, in frames of the whole recording. The lead before it was read
    // only to warm up the decoder.
    options.keepFromFrame = w.start / F;
    options.startFrame = 0;
  }
  const bool pauseVersion =
      task.modelVersion && (isV3Family(*task.modelVersion) || *task.modelVersion == AsrModelVersion::tdtJa);
  bool finalize = w.isLastChunk;
  // Must run before the padding below: appended zeros would look like a pause at the end of every
  // short window.
  if (!finalize && task.pauseThreshold && pauseVersion) finalize = endsInPause(task.samples, *task.pauseThreshold);
  if (task.decodeAsLastChunk) finalize = true;
  options.isLastChunk = w.isLastChunk || task.decodeAsLastChunk;
  // Differs from isLastChunk just above in one case: a middle window that ends in a pause sets
  // this but not isLastChunk.
  options.lastChunkOverride = finalize;
  options.language = task.language;
  if (task.samples.empty()) return {w.index, {}, task.workerIndex};

  const auto realLength = static_cast<std::int64_t>(task.samples.size());
  if (realLength < task.paddedLength) task.samples.resize(static_cast<std::size_t>(task.paddedLength), 0.0f);
  // A part frame counts as a whole one: 20000 samples without context are 15.6 frames, passed as
  // 16. Padding is left out because realLength was taken before it, while a warmup lead is
  // included.
  const auto actualFrames =
      static_cast<std::int64_t>(std::ceil(static_cast<double>(realLength - w.contextSamples) / static_cast<double>(F)));
  const AsrManager::WindowResult decoded =
      task.manager->decodeWithEmptyRecovery(task.samples, realLength, actualFrames, state, options, stop);
  const TdtHypothesis& h = decoded.hypothesis;
  if (h.ySequence.empty() || decoded.encoderLength == 0) return {w.index, {}, task.workerIndex};
  // The lists are zipped by position, so a length mismatch would pair tokens with the wrong times.
  // It fails the window instead.
  if (h.ySequence.size() != h.timestamps.size() || h.ySequence.size() != h.tokenConfidences.size())
    throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
  std::vector<std::int64_t> durations = h.tokenDurations;
  // Durations are optional: a list that does not match the tokens is replaced by zeros.
  if (durations.size() != h.ySequence.size()) durations.assign(h.ySequence.size(), 0);
  return {w.index, zipWindowTokens(h.ySequence, h.timestamps, h.tokenConfidences, durations), task.workerIndex};
}

// Runs planning, dispatch, merge and repair in that order. Cancellation is checked before each
// window is read and between the final results, and an exception from a window leaves no partial
// result.
ASRResult ChunkProcessor::process(AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                                  const ProgressHandler& progressHandler, std::optional<Language> language,
                                  std::stop_token stop, const WindowDecoder& windowDecoder) const {
  const std::int64_t poolSize = std::max<std::int64_t>(1, manager.config().parallelChunkConcurrency());
  std::optional<WorkerPool> made = makeWorkerPool(manager, poolSize);
  WorkerPool pool = made ? std::move(*made) : WorkerPool{{&manager}, {}};

  const std::optional<AsrModelVersion> version = manager.modelVersion();
  const std::int64_t layers = manager.decoderLayerCount();
  const bool melContext = manager.usesMelChunkContext();
  const bool family = version && isV3Family(*version);
  // The dual decode path does its own work from here. It borrows the raw worker pointers, which
  // stay valid because pool lives until this function returns.
  if (manager.config().dualDecodeArbitration() && !melContext && family)
    return processWithDualDecode(manager, pool.workers, layers, paddedLength, startTime, progressHandler, language,
                                 stop);

  // Planning.
  const WindowGeometry geometry = windowGeometry(melContext, version);
  const bool ladderPresent = !manager.encoderLadderSeconds().empty();
  // V3-family models without mel context get pause-aware cuts even when the warmup length is zero.
  // The others use fixed steps.
  const bool pauseAware = geometry.warmup >= 1 || (!melContext && family);
  const std::vector<ChunkStartDecision> decisions =
      pauseAware ? planChunkStarts(geometry.chunk, geometry.step, geometry.warmup >= 1, ladderPresent)
                 : fixedChunkStarts(geometry.step);
  // Silence trimming and the pause threshold apply to the V3 family and tdtJa. For other models
  // trimmedEnd stays at the full length and no window is closed early on a pause.
  const bool trimMode = version && (family || *version == AsrModelVersion::tdtJa);
  std::int64_t trimmedEnd = totalSamples_;
  std::optional<float> pauseThreshold;
  if (trimMode) {
    trimmedEnd = trailingSpeechEnd();
    pauseThreshold = pauseRmsThreshold();
  }
  const std::vector<PlannedWindow> plan = planWindows(decisions, geometry.chunk, geometry.step, geometry.context,
                                                      geometry.warmup, trimMode, trimmedEnd, ladderPresent);
  std::vector<WindowFrames> frames;
  frames.reserve(plan.size());
  for (const PlannedWindow& w : plan) frames.push_back(windowFrames(w));
  const bool realignment = manager.config().seamTimingRealignment();

  // What the seam-gap repair reads after the merge, known before it: each
  // window's own stretch, from halfway through its overlap with the window
  // before to halfway through the one after, is searched for the gaps the
  // repair will probe once it and its neighbours are decoded, so that the
  // probes' work is foreseen while the windows run.
  const std::shared_ptr<const Vocabulary> vocabulary = manager.vocabulary();
  const bool japanese = version == AsrModelVersion::tdtJa;
  const auto boundary = japanese || !vocabulary ? std::nullopt : wordBoundaryTokenIds(*vocabulary);
  const bool repair = manager.config().seamGapRepair() && plan.size() > 1 && vocabulary;
  std::optional<float> repairThreshold = pauseThreshold;
  // The threshold takes a pass over the whole recording, so it is worked out once here and used
  // again for the repair after the merge.
  if (repair && !repairThreshold) repairThreshold = pauseRmsThreshold();
  // With window i ending at frame 186 and the next starting at 161, the border is (161 + 186) / 2
  // = 173. The last stretch has no upper limit, so late tokens still fall into it.
  std::vector<std::int64_t> stretchEnds;  // frames; stretch i is [stretchEnds[i − 1], stretchEnds[i])
  for (std::size_t i = 0; i + 1 < plan.size(); ++i)
    stretchEnds.push_back((plan[i + 1].start / F + frames[i].end) / 2);
  stretchEnds.push_back(std::numeric_limits<std::int64_t>::max());
  std::vector<bool> stretchSearched(plan.size(), false);
  SeamGapWork foreseen;
  std::int64_t stretchesSearched = 0;

  // Dispatch.
  std::vector<std::optional<std::vector<WindowToken>>> slots(plan.size());
  // A finished window can complete its own stretch or either neighbour's, so those three are
  // tried. A stretch waits until its window and the neighbours it has are decoded, and is searched
  // once. The test for zero keeps the unsigned index from wrapping.
  auto searchStretches = [&](std::size_t finished) {
    for (std::size_t i = finished == 0 ? 0 : finished - 1; i <= finished + 1 && i < plan.size(); ++i) {
      if (stretchSearched[i] || !slots[i] || (i > 0 && !slots[i - 1]) || (i + 1 < plan.size() && !slots[i + 1]))
        continue;
      stretchSearched[i] = true;
      ++stretchesSearched;
      const std::int64_t from = i == 0 ? 0 : stretchEnds[i - 1];
      const std::int64_t to = stretchEnds[i];
      // The stretch's tokens between the neighbours' nearest ones, as the
      // merge joins them.
      std::vector<WindowToken> joined;
      if (i > 0) {
        const auto& before = *slots[i - 1];
        // Searching from the back finds the nearest token before the stretch, given tokens in time
        // order. With it, a gap that crosses the border is seen at its full width.
        auto last = std::find_if(before.rbegin(), before.rend(), [&](const WindowToken& t) { return t.timestamp < from; });
        if (last != before.rend()) joined.push_back(*last);
      }
      for (const WindowToken& t : *slots[i])
        if (t.timestamp >= from && t.timestamp < to) joined.push_back(t);
      if (i + 1 < plan.size()) {
        const auto& after = *slots[i + 1];
        auto first = std::find_if(after.begin(), after.end(), [&](const WindowToken& t) { return t.timestamp >= to; });
        if (first != after.end()) joined.push_back(*first);
      }
      const bool leading = i == 0 && family;
      // An empty stretch has already been counted as searched, so it adds no work but lowers the
      // foreseen rate.
      if (joined.empty()) continue;
      const SeamGapWork work = seamGapWork(joined, from, to, leading, boundary, *vocabulary,
                                           manager.config().seamGapRepairMinGapSeconds(), *repairThreshold);
      foreseen.probes += work.probes;
      foreseen.decodes += work.decodes;
    }
  };
  // The repair's work over the whole recording, at the rate of the
  // stretches searched so far and within its limit of probes, in shares of
  // the windows' own: both are decoded on the same workers, each probe's
  // stretch a window's length.
  auto foreseenWork = [&]() -> double {
    if (!repair || stretchesSearched == 0) return 0;
    const double scale = static_cast<double>(plan.size()) / static_cast<double>(stretchesSearched);
    const double probes = static_cast<double>(foreseen.probes) * scale;
    double decodes = static_cast<double>(foreseen.decodes) * scale;
    const auto limit = static_cast<double>(seamGapProbeLimit());
    // Say 4 of 10 stretches gave 6 probes and 8 decodes: scaled by 2.5 that is 15 and 20. With a
    // limit of 10 probes the decodes shrink to 13.3, or 1.33 per window.
    if (probes > limit) decodes *= limit / probes;
    return decodes / static_cast<double>(plan.size());
  };
  std::deque<std::int64_t> freeWorkers;
  for (std::size_t i = 0; i < pool.workers.size(); ++i) freeWorkers.push_back(static_cast<std::int64_t>(i));
  // Declared outside the block that holds the task group, because the tasks capture it by
  // reference and it must outlive them.
  const WindowDecoder decoder = windowDecoder ? windowDecoder : WindowDecoder(&ChunkProcessor::decodeWindow);
  {
    detail::ChunkTaskGroup<TaskResult> group(stop);
    // Called only from the loops below, never from a task, so slots, freeWorkers and the search
    // state are changed in one place and need no lock.
    auto collect = [&](TaskResult r) {
      // Copied, not moved, because the handler below still reads the tokens.
      slots[static_cast<std::size_t>(r.index)] = r.tokens;
      freeWorkers.push_back(r.workerIndex);
      // Comes before the handler so that the work it reports already includes this window.
      if (repair) searchStretches(static_cast<std::size_t>(r.index));
      if (auto handler = manager.windowHandler()) {
        std::vector<std::int64_t> ids;
        ids.reserve(r.tokens.size());
        for (const WindowToken& t : r.tokens) ids.push_back(t.token);
        const WindowFrames& f = frames[static_cast<std::size_t>(r.index)];
        (*handler)({r.index, static_cast<std::int64_t>(plan.size()), static_cast<double>(f.decodeStart) * 0.08,
                    static_cast<double>(f.end) * 0.08, manager.convertTokenIdsToText(ids), foreseenWork()});
      }
    };
    for (const PlannedWindow& w : plan) {
      platform::throwIfCancelled(stop);
      // Reads the lead together with the window. One of warmup and context is zero, so the larger
      // is the one in use.
      const std::int64_t readStart = w.start - std::max(w.warmupSamples, w.contextSamples);
      std::vector<float> samples = readSamples(readStart, w.audioEnd - readStart);
      if (freeWorkers.empty() && group.inFlight() > 0) collect(group.next());
      if (freeWorkers.empty()) freeWorkers.push_back(0);
      const std::int64_t workerIndex = freeWorkers.front();
      freeWorkers.pop_front();
      WindowTask task;
      task.decoderLayers = layers;
      task.samples = std::move(samples);
      task.window = w;
      task.pauseThreshold = pauseThreshold;
      task.modelVersion = version;
      task.language = language;
      task.manager = pool.workers[static_cast<std::size_t>(workerIndex)];
      task.paddedLength = paddedLength;
      task.workerIndex = workerIndex;
      // Set by position in the plan, since the final window may end short of the recording's end
      // and then has isLastChunk unset.
      task.decodeAsLastChunk = w.index + 1 == static_cast<std::int64_t>(plan.size());
      // The lambda is mutable so that it can move the samples out of its own task and into the
      // decoder.
      group.start([&decoder, task = std::move(task)](std::stop_token token) mutable {
        return decoder(std::move(task), token);
      });
      // Progress is told when a window is handed out, not when it is decoded, and the last window
      // reports none. It follows chunkEnd, so audio dropped before the next cut still counts.
      if (progressHandler && !w.isLastChunk) {
        double fraction = static_cast<double>(w.chunkEnd) / static_cast<double>(totalSamples_);
        if (std::isnan(fraction)) fraction = 0;
        progressHandler(std::min(std::max(fraction, 0.0), 1.0));
      }
      // Once all workers are busy, one result is collected before the next window is read, so the
      // audio held grows with the pool and not with the recording.
      if (freeWorkers.empty() && group.inFlight() > 0) collect(group.next());
    }
    while (group.inFlight() > 0) {
      platform::throwIfCancelled(stop);
      collect(group.next());
    }
  }

  // Merge and repair.
  std::vector<std::vector<WindowToken>> lists;
  // Maps each token list back to its window, so that the seam below takes the frames of the right
  // two windows.
  std::vector<std::size_t> listWindows;
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (slots[i]) {
      lists.push_back(std::move(*slots[i]));
      listWindows.push_back(i);
    }
  std::vector<WindowToken> merged;
  *probeCount_ = 0;
  // A single window has no seams, so it needs only its timestamps put in order.
  if (lists.size() == 1) {
    merged = enforceMonotonicTimestamps(std::move(lists[0]));
  } else if (lists.size() > 1) {
    const auto caseFold = caseFoldCanonicalIds(*vocabulary);
    const auto punctuation = punctuationOnlyTokenIds(*vocabulary);
    merged = lists[0];
    for (std::size_t i = 1; i < lists.size(); ++i) {
      std::optional<std::pair<WindowFrames, WindowFrames>> seam;
      if (realignment) seam = std::make_pair(frames[listWindows[i - 1]], frames[listWindows[i]]);
      // Each round joins the next window to everything merged so far, so the lists must be in
      // window order.
      merged = mergeOverlappingTokens(merged, lists[i], boundary, caseFold, punctuation, seam);
    }
    merged = removeSeamDuplicates(enforceMonotonicTimestamps(std::move(merged)), *vocabulary);
    if (merged.size() > 1 && manager.config().seamGapRepair()) {
      // Reuses the threshold the foreseen work was judged by, so that the estimate and the repair
      // agree on what is quiet.
      const float threshold = repairThreshold ? *repairThreshold : pauseRmsThreshold();
      merged = repairSeamGaps(std::move(merged), pool.workers, layers, paddedLength, manager.encoderLadderSeconds(),
                              boundary, *vocabulary, language, manager.config().seamGapRepairMinGapSeconds(),
                              threshold, stop);
    }
  }

  return resultOf(manager, merged, startTime);
}

// Splits the tokens into four lists matched by position. Unknown tokens are removed from them in
// one call, and text, timings and confidence are all taken from what is left, so they describe the
// same tokens.
ASRResult ChunkProcessor::resultOf(AsrManager& manager, const std::vector<WindowToken>& merged,
                                   std::chrono::steady_clock::time_point startTime) const {
  ASRResult result;
  result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
  AsrManager::TokenLists lists;
  for (const WindowToken& t : merged) {
    lists.tokenIds.push_back(t.token);
    lists.frames.push_back(t.timestamp);
    lists.confidences.push_back(t.confidence);
    lists.durations.push_back(t.duration);
  }
  const AsrManager::TokenLists kept = manager.removeUnknownTokens(std::move(lists));
  result.text = manager.convertTokenIdsToText(kept.tokenIds);
  result.tokenTimings = manager.createTokenTimings(kept);
  // Text of spaces alone is passed as empty, even if some tokens were kept.
  result.confidence = manager.calculateConfidence(kept.tokenIds.size(), trimmed(result.text).empty(), kept.confidences);
  // The length of the whole recording in seconds, including trailing silence that was never
  // decoded.
  result.duration = static_cast<double>(totalSamples_) / static_cast<double>(manager.config().sampleRate());
  return result;
}

}  // namespace dezerezizi

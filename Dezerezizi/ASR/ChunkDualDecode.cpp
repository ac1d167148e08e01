// Dual-decode arbitration: the first windows are decoded under three window
// plans (pause-aware cuts, the same with warm-up prefixes, fixed steps); the
// plan whose counts and confidences look best is kept for the rest of the
// recording, decoded one window after another on one worker.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ASR/ChunkProcessor.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi {

namespace {

// Decodes the first windows of a recording under three plans, scores the token lists and finishes
// with the winning plan. Window 0 is decoded once and shared; the probe windows after it fill one
// set of lists per plan, and counts drawn from those lists settle a single letter. The winner's
// probe lists are kept as results, so decoding resumes at the first window past the probes. One
// geometry function serves decoding, seam frames and reports alike, so that they agree on the
// samples a window covers. The lists are joined in window order at the end.
constexpr std::int64_t F = ChunkProcessor::frameSamples;
// A whole number of frames, 187 * 1280 samples, so a window that starts on a frame border and has
// its full length also ends on one.
constexpr std::int64_t W = 239360;  // 187 frames

// Whole numbers gain ".0", so 1 prints as 1.0, while a text that already has a point or an
// exponent is left alone. Infinity does occur here: it is the mean of a plan without tokens.
std::string floatText(float value) {
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (std::isnan(value)) return "nan";
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, written.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

// The order of the tests is the priority. C needs enough tokens, enough agreement with A and a
// mean confidence within the tolerance on both sides of A's; B is looked at only after C has
// failed, and A is the fallback.
char ChunkProcessor::arbitrate(const ArbitrationCounts& x, const DualDecodeProbeSettings& s) {
  if (x.nA >= 1 && x.ratioC >= s.minCRatio && x.agreement >= s.minAgreement &&
      x.meanA - s.confidenceTolerance <= x.meanC && x.meanC <= x.meanA + s.confidenceTolerance)
    return 'C';
  if (x.nA >= 1 && x.ratioB < s.minBRatio) return 'A';
  // B must beat A by more than the margin. When A has no tokens its mean is minus infinity, so a
  // finite mean of B passes this comparison.
  if (x.ratioB <= s.maxBRatio) return x.meanA + s.confidenceMargin < x.meanB ? 'B' : 'A';
  return 'A';
}

std::string ChunkProcessor::probeLogLine(const ArbitrationCounts& x, char choice) {
  return "[dual-decode probe] A=(n=" + std::to_string(x.nA) + ", conf=" + floatText(x.meanA) +
         ") B=(n=" + std::to_string(x.nB) + ", conf=" + floatText(x.meanB) + ") C=(n=" + std::to_string(x.nC) +
         ", conf=" + floatText(x.meanC) + ") B/A=" + floatText(x.ratioB) + " C/A=" + floatText(x.ratioC) +
         " C-agree=" + floatText(x.agreement) + " -> " + std::string(1, choice);
}

// Turns a start s and a warm-up w into the samples to read. The warm-up lies before s and is paid
// for out of the window's length, so a longer warm-up means less new audio, though at least one
// frame of it.
ChunkProcessor::ArbitrationGeometry ChunkProcessor::arbitrationGeometry(std::int64_t s, std::int64_t w,
                                                                        std::int64_t windowSamples,
                                                                        std::int64_t E) const {
  const std::int64_t T = totalSamples_;
  if (s > 0 && E - s > 0 && s + std::max(windowSamples - w, F) >= T) {
    // A final window with little speech left is filled up with earlier audio. With s at frame
    // 1000, E at 1050 and a window of 187 frames, k is 137, so reading starts at frame 863. k is
    // rounded down, so the new part still reaches E, and the cap by s keeps the read from starting
    // before the recording.
    const std::int64_t k = (windowSamples - (E - s)) / F;
    if (k > 0) w = std::max(w, std::min(k * F, s / F * F));
  }
  const std::int64_t len = std::max(windowSamples - w, F);
  const std::int64_t n = s + len;
  ArbitrationGeometry g;
  // A window that would run past the recording stops at the end of the speech instead. If s is
  // already at or past that end, the window is empty and is not decoded.
  g.end = n < T ? n : E;
  g.empty = s >= T || s >= g.end;
  g.readStart = s - w;
  g.warmup = w;
  g.isLastChunk = n >= T;
  return g;
}

ASRResult ChunkProcessor::processWithDualDecode(AsrManager& manager, const std::vector<AsrManager*>& workers,
                                                std::int64_t decoderLayers, std::int64_t padded,
                                                std::chrono::steady_clock::time_point startTime,
                                                const ProgressHandler& progressHandler,
                                                std::optional<Language> language, std::stop_token stop) const {
  const DualDecodeProbeSettings settings;
  const AppLogger logger("ChunkProcessor");
  const std::int64_t step = stepSamples(W);
  const std::int64_t speechEnd = trailingSpeechEnd();
  const std::int64_t E = std::min(totalSamples_, speechEnd);
  const auto planA = planChunkStarts(W, step, false, false);
  const auto planB = planChunkStarts(W, step, true, false);
  const auto planC = fixedChunkStarts(step);
  // All windows go through this one recogniser, while vocabulary, settings and the window handler
  // come from the manager.
  AsrManager& inference = workers.empty() ? manager : *workers.front();
  const std::int64_t warmLimit = settings.warmupPrefixFrames * F;

  // A window that reaches the end of the speech is decoded as the last
  // chunk even when it ends before the recording does (trailing silence
  // left out), so that a token in its last frames is kept: no later window
  // covers it.
  auto decodeAt = [&](std::int64_t start, std::int64_t warmup) -> std::vector<WindowToken> {
    const ArbitrationGeometry g = arbitrationGeometry(start, warmup, W, E);
    if (g.empty) return {};
    std::vector<float> samples = readSamples(g.readStart, g.end - g.readStart);
    if (samples.empty()) return {};
    // Each window gets a fresh decoder state, so its tokens do not depend on which windows or
    // plans were decoded before it. The probes can be compared, and their results reused, only
    // because of this.
    TdtDecoderState state = TdtDecoderState::makeOrFail(decoderLayers);
    const auto count = static_cast<std::int64_t>(samples.size());
    // Short input is filled with zeros up to the padded length; count was taken before that and
    // still tells the real samples. It is rounded up to frames below, so 1281 samples make 2
    // frames.
    if (count < padded) samples.resize(static_cast<std::size_t>(padded), 0.0f);
    AsrManager::WindowDecodeOptions options;
    options.isLastChunk = g.isLastChunk || g.end >= E;
    options.globalFrameOffset = g.readStart / F;
    options.language = language;
    if (g.warmup > 0) {
      // The warm-up is decoded from its first frame, but tokens are to be kept only from the frame
      // of the window's own start; the audio before it belongs to earlier windows.
      options.keepFromFrame = start / F;
      options.startFrame = 0;
    }
    const AsrManager::WindowResult decoded =
        inference.decodeWithEmptyRecovery(samples, count, (count + F - 1) / F, state, options, stop);
    const TdtHypothesis& h = decoded.hypothesis;
    if (h.ySequence.empty() || decoded.encoderLength == 0) return {};
    if (h.ySequence.size() != h.timestamps.size() || h.ySequence.size() != h.tokenConfidences.size())
      throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
    std::vector<std::int64_t> durations = h.tokenDurations;
    // Missing durations become zeros, because zipWindowTokens cuts to the shortest list and would
    // otherwise drop tokens. The other three lists must match exactly, or the call throws.
    if (durations.size() != h.ySequence.size()) durations.assign(h.ySequence.size(), 0);
    return zipWindowTokens(h.ySequence, h.timestamps, h.tokenConfidences, durations);
  };

  std::vector<std::vector<WindowToken>> results;
  results.push_back(decodeAt(planA.front().start, 0));
  const auto countA = static_cast<std::int64_t>(planA.size());
  auto report = [&](double fraction) {
    if (progressHandler) progressHandler(std::min(fraction, 1.0));
  };
  report(1.0 / static_cast<double>(countA));
  // Window 0 is not a probe, so a plan of one window gives P = 0: nothing is compared and the
  // results hold that window alone.
  const std::int64_t P = std::min<std::int64_t>(countA - 1, settings.maxProbeWindows);

  std::vector<std::vector<WindowToken>> probeA, probeB, probeC;
  std::int64_t nA = 0, nB = 0, nC = 0;
  float sA = 0, sB = 0, sC = 0;
  auto add = [](const std::vector<WindowToken>& list, std::vector<std::vector<WindowToken>>& lists, std::int64_t& n,
                float& sum) {
    lists.push_back(list);
    n += static_cast<std::int64_t>(list.size());
    for (const WindowToken& t : list) sum += t.confidence;
  };
  for (std::int64_t j = 1; j <= P; ++j) {
    platform::throwIfCancelled(stop);
    const auto uj = static_cast<std::size_t>(j);
    const std::vector<WindowToken> LA = decodeAt(planA[uj].start, 0);
    add(LA, probeA, nA, sA);
    // A's list stands in where B has the same start and no warm-up, or has no window j. This saves
    // a second decode of the same audio and keeps the probe lists of equal length, which the
    // agreement count below relies on. C is handled likewise.
    std::vector<WindowToken> LB = LA;
    if (uj < planB.size()) {
      const std::int64_t f = planB[uj].useWarmupPrefix ? std::min(planB[uj].start, warmLimit) : 0;
      if (planB[uj].start != planA[uj].start || f > 0) LB = decodeAt(planB[uj].start, f);
    }
    add(LB, probeB, nB, sB);
    std::vector<WindowToken> LC = LA;
    if (uj < planC.size() && planC[uj].start != planA[uj].start)
      LC = decodeAt(planC[uj].start, 0);
    add(LC, probeC, nC, sC);
  }

  ArbitrationCounts counts;
  counts.nA = nA;
  counts.nB = nB;
  counts.nC = nC;
  // A plan without tokens gets minus infinity rather than a division by zero, and so loses a
  // comparison of confidences against a plan that has some.
  constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
  counts.meanA = nA >= 1 ? sA / static_cast<float>(nA) : minusInfinity;
  counts.meanB = nB >= 1 ? sB / static_cast<float>(nB) : minusInfinity;
  counts.meanC = nC >= 1 ? sC / static_cast<float>(nC) : minusInfinity;
  if (nA >= 1) {
    counts.ratioB = static_cast<float>(nB) / static_cast<float>(nA);
    counts.ratioC = static_cast<float>(nC) / static_cast<float>(nA);
    // Half the overlap in frames: 2 s make 25 frames, halved to 12. A token of A agrees when the
    // same id lies within that distance in C's list for the same probe. The matching is not one to
    // one, so two tokens of A may agree with one of C.
    const std::int64_t tolerance = static_cast<std::int64_t>(overlapSeconds_ / 0.08) / 2;
    std::int64_t agreeing = 0;
    for (std::size_t p = 0; p < probeA.size(); ++p)
      for (const WindowToken& a : probeA[p])
        if (std::any_of(probeC[p].begin(), probeC[p].end(), [&](const WindowToken& c) {
              return c.token == a.token && std::abs(c.timestamp - a.timestamp) <= tolerance;
            }))
          ++agreeing;
    counts.agreement = static_cast<float>(agreeing) / static_cast<float>(nA);
  }
  const char choice = arbitrate(counts, settings);
  logger.debug(probeLogLine(counts, choice));
  const auto& winner = choice == 'A' ? probeA : choice == 'B' ? probeB : probeC;
  results.insert(results.end(), winner.begin(), winner.end());
  if (P >= 1) report(static_cast<double>(P + 1) / static_cast<double>(countA));

  const auto& chosen = choice == 'A' ? planA : choice == 'B' ? planB : planC;
  const bool bChosen = choice == 'B';
  const auto chosenCount = static_cast<std::int64_t>(chosen.size());
  // The chosen plan may have fewer windows than were probed, since A's lists stood in for the
  // missing ones; the count covers those results too.
  const std::int64_t windowCount = std::max(P + 1, chosenCount);
  // Must give the same warm-up as the probe loop did, or the frames reported and used at the seams
  // would not be those decoded.
  auto warmupOf = [&](std::int64_t i) -> std::int64_t {
    const auto& d = chosen[static_cast<std::size_t>(i)];
    return (i > 0 && bChosen && d.useWarmupPrefix) ? std::min(d.start, warmLimit) : 0;
  };
  // A result past the chosen plan's end has no frames of its own, so its seam is merged without
  // them.
  auto framesOf = [&](std::int64_t i) -> std::optional<WindowFrames> {
    if (i >= chosenCount) return std::nullopt;
    const ArbitrationGeometry g = arbitrationGeometry(chosen[static_cast<std::size_t>(i)].start, warmupOf(i), W, E);
    return WindowFrames{g.readStart / F, g.end / F};
  };
  auto reportWindow = [&](std::int64_t i) {
    ArbitrationGeometry g;
    if (i < chosenCount) {
      g = arbitrationGeometry(chosen[static_cast<std::size_t>(i)].start, warmupOf(i), W, E);
    } else {
      g = arbitrationGeometry(planA[static_cast<std::size_t>(std::min(countA - 1, i))].start, 0, W, E);
    }
    auto handler = manager.windowHandler();
    if (!handler) return;
    std::vector<std::int64_t> ids;
    for (const WindowToken& t : results[static_cast<std::size_t>(i)]) ids.push_back(t.token);
    (*handler)({i, windowCount, static_cast<double>(g.readStart / F) * 0.08, static_cast<double>(g.end / F) * 0.08,
                manager.convertTokenIdsToText(ids)});
  };
  // The first windows are reported only now, because their text is not settled until a plan has
  // won.
  for (std::int64_t i = 0; i <= P; ++i) reportWindow(i);
  for (std::int64_t i = P + 1; i < chosenCount; ++i) {
    platform::throwIfCancelled(stop);
    results.push_back(decodeAt(chosen[static_cast<std::size_t>(i)].start, warmupOf(i)));
    // Progress is measured against plan A's count even when another plan won. If A has 10 windows
    // and the winner 12, window 10 gives 11/10, which report caps at 1.
    report(static_cast<double>(i + 1) / static_cast<double>(countA));
    reportWindow(i);
  }

  auto byTime = [](const WindowToken& a, const WindowToken& b) { return a.timestamp < b.timestamp; };
  std::vector<WindowToken> merged;
  if (results.size() == 1) {
    merged = results[0];
    std::stable_sort(merged.begin(), merged.end(), byTime);
  } else {
    const std::shared_ptr<const Vocabulary> vocabulary = manager.vocabulary();
    const bool realignment = manager.config().seamTimingRealignment();
    const auto boundary = wordBoundaryTokenIds(*vocabulary);
    const auto caseFold = caseFoldCanonicalIds(*vocabulary);
    // The left side of each merge is all the text joined so far, so windows must be taken in
    // order. No punctuation set is passed, which leaves the punctuation steps of the merge idle
    // here.
    merged = results[0];
    for (std::size_t i = 0; i + 1 < results.size(); ++i) {
      std::optional<std::pair<WindowFrames, WindowFrames>> seam;
      if (realignment) {
        auto a = framesOf(static_cast<std::int64_t>(i));
        auto b = framesOf(static_cast<std::int64_t>(i + 1));
        if (a && b) seam = std::make_pair(*a, *b);
      }
      merged = mergeOverlappingTokens(merged, results[i + 1], boundary, caseFold, std::nullopt, seam);
    }
    // A merge can leave timestamps slightly out of order, for instance where a word was replaced
    // by the right window's copy. The sort is stable, so tokens on the same frame keep their
    // order, and the duplicate search needs words in time order.
    std::stable_sort(merged.begin(), merged.end(), byTime);
    merged = removeSeamDuplicates(merged, *vocabulary);
  }

  return resultOf(manager, merged, startTime);
}

}  // namespace dezerezizi

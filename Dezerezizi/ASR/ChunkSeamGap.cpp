// Seam-gap repair: where the merged tokens leave a long silence over loud
// audio, the audio around the gap is decoded again on the workers and the
// words found strictly inside the gap are put in.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <set>
#include <utility>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ASR/ChunkProcessor.h"
#include "Dezerezizi/ASR/ChunkTaskGroup.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

namespace unicode = platform::unicode;

// Sample positions in this code are multiplied or divided by this to move between samples and
// encoder frames.
constexpr std::int64_t F = ChunkProcessor::frameSamples;

// A word beside a gap, in its folded form, with the frame of its first token. It serves to
// recognise the same word when a probe decodes it a second time.
struct SeamWord {
  std::string text;
  std::int64_t timestamp = 0;
};

// One stretch of audio to decode for a probe. start is a sample position on a frame boundary, so
// start / F is an exact frame offset.
struct Placement {
  std::int64_t start = 0;
  std::vector<float> audio;
  bool isLastChunk = false;
};

// A gap in frames [gapStartFrame, gapEndFrame) with its neighbouring words. leadWord stays empty
// for the gap before the first token, which also lets a word on the gap's very first frame count.
struct SeamGapProbe {
  std::int64_t gapStartFrame = 0;
  std::int64_t gapEndFrame = 0;
  std::optional<SeamWord> leadWord;
  SeamWord tailWord;
  std::vector<Placement> placements;
};

struct ProbeResult {
  std::size_t stretchIndex = 0;  // of the pass's placements
  std::int64_t workerIndex = 0;
  std::vector<WindowToken> tokens;
};

// The token classes the repair asks about.
struct Classes {
  // Both members are references, so a Classes must not outlive the set and vocabulary it was built
  // from; the decode tasks use it from their own threads while the repair waits.
  const std::optional<std::set<std::int64_t>>& boundary;
  const Vocabulary& vocabulary;

  const std::string* text(std::int64_t id) const {
    auto it = vocabulary.find(id);
    return it == vocabulary.end() ? nullptr : &it->second;
  }
  bool isPunctuation(const WindowToken& t) const {
    const std::string* s = text(t.token);
    return s && !s->empty() && ChunkProcessor::isPunctuationOnlyText(*s);
  }
  // Without a boundary set no token starts a word, and callers handle that case themselves. A
  // boundary token with unknown or empty text still counts as a start; only one known to be pure
  // punctuation does not.
  bool isWordStart(const WindowToken& t) const {
    if (!boundary || !boundary->contains(t.token)) return false;
    const std::string* s = text(t.token);
    return !s || s->empty() || !ChunkProcessor::isPunctuationOnlyText(*s);
  }
  // The comparison form of a word: "▁Café," becomes "cafe". An unknown id contributes "#" and its
  // number, so two different unknown tokens never compare equal.
  std::string folded(std::span<const WindowToken> tokens) const {
    std::string joined;
    for (const WindowToken& t : tokens) {
      const std::string* s = text(t.token);
      if (!s) {
        joined += "#" + std::to_string(t.token);
        continue;
      }
      std::size_t position = 0;
      while (position < s->size()) {
        const char32_t c = unicode::decodeNext(*s, position);
        // U+2581 is the tokenizer's word-start mark; it goes with punctuation and symbols so that
        // spacing and commas cannot make one word look like two.
        if (c == U'\u2581' || unicode::isPunctuation(c) || unicode::isSymbol(c)) continue;
        unicode::appendUtf8(joined, c);
      }
    }
    return unicode::foldCase(unicode::removeDiacritics(unicode::foldWidth(joined)));
  }
  // [begin, end) of each word.
  std::vector<std::pair<std::size_t, std::size_t>> wordRanges(const std::vector<WindowToken>& list) const {
    std::vector<std::pair<std::size_t, std::size_t>> words;
    for (std::size_t i = 0; i < list.size(); ++i) {
      // The first token opens a range even when it is a continuation, so words.back() below always
      // exists. Without a boundary set each token is a word of its own.
      if (i == 0 || !boundary || isWordStart(list[i])) {
        words.push_back({i, i + 1});
      } else {
        words.back().second = i + 1;
      }
    }
    return words;
  }
  // Removes continuation pieces and punctuation whose word start was not taken. It empties the
  // list when no word starts in it, and leaves it alone without a boundary set.
  void dropLeadingNonWords(std::vector<WindowToken>& list) const {
    if (!boundary) return;
    std::size_t k = 0;
    while (k < list.size() && !isWordStart(list[k])) ++k;
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(k));
  }
  // The whole word around token a. The list must not be empty and a must be a valid index.
  // Direction is -1 for the word before a gap and +1 for the word after it, so punctuation is
  // stepped over away from the gap; at the list's end the walk stops on whatever is there.
  SeamWord seamWord(const std::vector<WindowToken>& t, std::int64_t a, std::int64_t direction) const {
    const auto c = static_cast<std::int64_t>(t.size());
    while (isPunctuation(t[static_cast<std::size_t>(a)]) && a + direction >= 0 && a + direction < c) a += direction;
    if (!boundary) {
      const WindowToken& token = t[static_cast<std::size_t>(a)];
      return {folded(std::span(&token, 1)), token.timestamp};
    }
    // If no word start is found going back, the word is taken to begin at token 0.
    std::int64_t start = 0;
    for (std::int64_t i = a; i >= 1; --i)
      if (isWordStart(t[static_cast<std::size_t>(i)])) {
        start = i;
        break;
      }
    std::int64_t end = c;
    for (std::int64_t i = start + 1; i < c; ++i)
      if (isWordStart(t[static_cast<std::size_t>(i)])) {
        end = i;
        break;
      }
    return {folded(std::span(t.data() + start, static_cast<std::size_t>(end - start))),
            t[static_cast<std::size_t>(start)].timestamp};
  }
};

// Takes the upper of the two middle values for an even count: confidences 0.5 and 0.8 give index
// 1, so 0.8 is compared and the pair passes.
bool hasConfidentMedian(const std::vector<WindowToken>& tokens) {
  if (tokens.empty()) return false;
  std::vector<float> confidences;
  for (const WindowToken& t : tokens) confidences.push_back(t.confidence);
  std::sort(confidences.begin(), confidences.end(), [](float a, float b) { return std::isless(a, b); });
  return confidences[confidences.size() / 2] >= 0.7f;
}

std::string seconds(std::int64_t frame) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2fs", static_cast<double>(frame) * 0.08);
  return text;
}

struct Gap {
  std::int64_t start = 0;  // frames
  std::int64_t end = 0;
};

// The silence between token k and the word that follows it (k = −1: before
// the first token) when it is long enough for a probe.
std::optional<Gap> wordGap(const std::vector<WindowToken>& tokens, std::int64_t k, const Classes& classes,
                           double minGapSeconds) {
  // The caller must keep k + 1 inside the list; both callers stop at size - 2 for this reason.
  const WindowToken& r = tokens[static_cast<std::size_t>(k + 1)];
  // Silence in front of a continuation piece or punctuation lies inside or just after a word, so
  // it is not taken for a place where words were lost.
  if (classes.boundary && (!classes.boundary->contains(r.token) || classes.isPunctuation(r))) return std::nullopt;
  // The gap begins where token k ends. A token of zero duration still takes up one frame, so the
  // gap never starts on the token itself.
  const std::int64_t gapStart =
      k == -1 ? 0
              : tokens[static_cast<std::size_t>(k)].timestamp +
                    std::max<std::int64_t>(1, tokens[static_cast<std::size_t>(k)].duration);
  // The division is cut to whole frames: 1.5 s / 0.08 is 18.75 and becomes 18.
  const auto n = static_cast<std::int64_t>(minGapSeconds / 0.08);
  // The floor is 2 frames when word starts are known. Without them a gap may fall within a word,
  // so at least 18 frames (1.44 s) are asked for.
  const std::int64_t threshold = classes.boundary ? std::max<std::int64_t>(2, n) : std::max<std::int64_t>(18, n);
  if (r.timestamp - gapStart < threshold) return std::nullopt;
  return Gap{gapStart, r.timestamp};
}

// The words one placement of a probe finds strictly inside its gap, when
// they are confident; none otherwise. The probe's words are those of its
// first placement that finds any.
std::vector<WindowToken> decodeSeamGapPlacement(const SeamGapProbe& probe, std::size_t index, AsrManager& worker,
                                                std::int64_t decoderLayers, std::int64_t paddedLength,
                                                const Classes& classes, std::optional<Language> language,
                                                std::stop_token stop,
                                                const std::function<void(std::int64_t)>& decodingAgain) {
  const Placement& placement = probe.placements[index];
  // Each placement starts from a fresh decoder state, so the placements do not depend on one
  // another and can run in any order.
  TdtDecoderState state = TdtDecoderState::makeOrFail(decoderLayers);
  std::vector<float> samples = placement.audio;
  // Taken before the padding below, because the decode is told how many samples are real.
  const auto count = static_cast<std::int64_t>(samples.size());
  if (count < paddedLength) samples.resize(static_cast<std::size_t>(paddedLength), 0.0f);
  // Rounded up, so a partly filled last frame counts: 24000 samples give 19 frames.
  const std::int64_t actualFrames = (count + F - 1) / F;
  AsrManager::WindowDecodeOptions options;
  options.isLastChunk = placement.isLastChunk;
  // Moves the token timestamps to frames of the whole recording, which the comparisons with the
  // gap's limits below rely on.
  options.globalFrameOffset = placement.start / F;
  options.language = language;
  const AsrManager::WindowResult decoded =
      worker.decodeWithEmptyRecovery(samples, count, actualFrames, state, options, stop, decodingAgain);
  const TdtHypothesis& h = decoded.hypothesis;
  std::vector<WindowToken> all;
  if (!h.ySequence.empty() && decoded.encoderLength != 0) {
    // Ids, timestamps and confidences must pair up one to one, otherwise the placement yields
    // nothing. Missing durations are tolerated and become zeros.
    if (h.ySequence.size() != h.timestamps.size() || h.ySequence.size() != h.tokenConfidences.size()) return {};
    std::vector<std::int64_t> durations = h.tokenDurations;
    if (durations.size() != h.ySequence.size()) durations.assign(h.ySequence.size(), 0);
    all = ChunkProcessor::zipWindowTokens(h.ySequence, h.timestamps, h.tokenConfidences, durations);
  }

  std::vector<WindowToken> candidates;
  std::optional<std::size_t> lastTaken;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::int64_t ts = all[i].timestamp;
    // With a word before the gap the start frame itself is excluded. For a gap of frames 100 to
    // 120 after a word, timestamps 101 to 118 are accepted, since the last frame before the end is
    // left out too.
    const bool afterStart = probe.leadWord ? ts > probe.gapStartFrame : ts >= probe.gapStartFrame;
    if (afterStart && ts < probe.gapEndFrame - 1) {
      candidates.push_back(all[i]);
      lastTaken = i;
    }
  }
  // The limit above can cut the last word in two, so the tokens that follow it are followed up to
  // the next word start.
  if (lastTaken && classes.boundary && *lastTaken + 1 < all.size()) {
    bool reachedEnd = false;
    for (std::size_t i = *lastTaken + 1; i < all.size(); ++i) {
      const WindowToken& t = all[i];
      const bool inBoundary = classes.boundary->contains(t.token);
      if (inBoundary && !classes.isPunctuation(t)) break;
      // Punctuation in the boundary set ends the word when it is the last token or a boundary
      // token follows it. When a continuation follows, as with an apostrophe inside a word, it is
      // kept as part of the word.
      if (inBoundary && classes.isPunctuation(t) &&
          (i + 1 == all.size() || classes.boundary->contains(all[i + 1].token)))
        break;
      WindowToken appended = t;
      // Held before the gap's end, so that sorting by timestamp cannot place a piece of this word
      // after the next word's start.
      appended.timestamp = std::min(t.timestamp, probe.gapEndFrame - 1);
      if (t.timestamp >= probe.gapEndFrame) reachedEnd = true;
      candidates.push_back(appended);
    }
    classes.dropLeadingNonWords(candidates);
    // A word with a piece at or beyond the gap's end runs out of the gap and may be the next word
    // heard early, so it is dropped whole.
    if (reachedEnd) {
      const auto words = classes.wordRanges(candidates);
      if (!words.empty())
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(words.back().first), candidates.end());
    }
  } else {
    classes.dropLeadingNonWords(candidates);
  }
  // Strips words from one end of the candidates while they repeat the neighbour. Within 2 frames
  // the position alone decides; within 6 the folded text must match too. With "the" before the gap
  // at frame 100, a candidate "the" at 105 goes and "then" at 105 stays. Each round erases at
  // least one token, so the loop ends.
  auto removeMatching = [&](const SeamWord& word, bool first) {
    while (true) {
      const auto words = classes.wordRanges(candidates);
      if (words.empty()) return;
      const auto [b, e] = first ? words.front() : words.back();
      const std::int64_t d = std::abs(candidates[b].timestamp - word.timestamp);
      const bool same = !word.text.empty() &&
                        classes.folded(std::span(candidates.data() + b, e - b)) == word.text;
      if (d <= 2 || (d <= 6 && same)) {
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(b),
                         candidates.begin() + static_cast<std::ptrdiff_t>(e));
      } else {
        return;
      }
    }
  };
  if (probe.leadWord) removeMatching(*probe.leadWord, true);
  removeMatching(probe.tailWord, false);
  // Leaves at most one punctuation token at the end, as removing the tail word can bring several
  // together.
  while (candidates.size() >= 2 && classes.isPunctuation(candidates.back()) &&
         classes.isPunctuation(candidates[candidates.size() - 2]))
    candidates.pop_back();
  classes.dropLeadingNonWords(candidates);
  // Judged last, so the confidence of words already removed as repeats has no influence on the
  // outcome.
  if (candidates.empty() || !hasConfidentMedian(candidates)) return {};
  return candidates;
}

}  // namespace

// Counts whole frames whose root mean square is strictly above the threshold; they need not be
// adjacent, and a partial frame at the end is ignored. The callers' limit of 0.5 s therefore takes
// 7 loud frames (0.56 s), as 6 give 0.48 s.
float ChunkProcessor::activeSpeechSeconds(std::int64_t start, std::int64_t end, float threshold) const {
  std::int64_t active = 0;
  std::vector<float> frame(static_cast<std::size_t>(F));
  for (std::int64_t s = start; s + F <= end; s += F) {
    // Clears the previous frame's samples, so any that the source leaves unwritten count as
    // silence.
    std::fill(frame.begin(), frame.end(), 0.0f);
    sampleSource_->copySamples(frame.data(), s, F);
    float sum = 0;
    for (float v : frame) sum += v * v;
    if (std::sqrt(sum / static_cast<float>(F)) > threshold) ++active;
  }
  return static_cast<float>(active) * 0.08f;
}

// Twelve probes for each minute, but at least 32: a 10 minute recording allows 120, a 2 minute one
// gives 24 and is raised to 32.
std::int64_t ChunkProcessor::seamGapProbeLimit() const {
  return std::max<std::int64_t>(32,
                                static_cast<std::int64_t>(static_cast<double>(totalSamples_) / 16000.0 / 60.0 * 12.0));
}

// Looks at the gaps in the tokens as given. It applies neither the probe limit nor the repair's
// later passes, so a caller has to allow for both.
ChunkProcessor::SeamGapWork ChunkProcessor::seamGapWork(const std::vector<WindowToken>& tokens, std::int64_t from,
                                                        std::int64_t to, bool leading,
                                                        const std::optional<std::set<std::int64_t>>& boundary,
                                                        const Vocabulary& vocabulary, double minGapSeconds,
                                                        float pauseThreshold) const {
  const Classes classes{boundary, vocabulary};
  SeamGapWork work;
  const auto c = static_cast<std::int64_t>(tokens.size());
  // The last k is size - 2 because the gap needs a following token. The index is signed, so an
  // empty list gives no round at all.
  for (std::int64_t k = leading ? -1 : 0; k <= c - 2; ++k) {
    const std::optional<Gap> gap = wordGap(tokens, k, classes, minGapSeconds);
    if (!gap || gap->start < from || gap->start >= to) continue;
    const std::int64_t end = std::min(gap->end * F, totalSamples_);
    if (!(gap->start * F < end) || activeSpeechSeconds(gap->start * F, end, pauseThreshold) < 0.5f) continue;
    // As the repair places them: one stretch round a short gap, three round
    // a long one, each decoded until one gives confident words.
    ++work.probes;
    // Must stay in step with stretchesOf in the repair: the same 18 frame limit, and one stretch
    // for the gap before the first token however long it is.
    work.decodes += k >= 0 && gap->end - gap->start >= 18 ? 3 : 1;
  }
  return work;
}

// Runs up to three passes of finding gaps, decoding around them and inserting the words, since
// inserted words can leave new gaps behind them. The workers list must not be empty; its first
// entry supplies the model version and the handlers.
std::vector<WindowToken> ChunkProcessor::repairSeamGaps(std::vector<WindowToken> tokens,
                                                        const std::vector<AsrManager*>& workers,
                                                        std::int64_t decoderLayers, std::int64_t paddedLength,
                                                        const std::vector<double>& encoderLadderSeconds,
                                                        const std::optional<std::set<std::int64_t>>& boundary,
                                                        const Vocabulary& vocabulary, std::optional<Language> language,
                                                        double minGapSeconds, float pauseThreshold,
                                                        std::stop_token stop) const {
  const Classes classes{boundary, vocabulary};
  std::int64_t cap = paddedLength;
  if (!encoderLadderSeconds.empty())
    cap = std::min(cap, static_cast<std::int64_t>(encoderLadderSeconds[0] * 16000.0));
  // The longest stretch, in whole frames with at least 160 samples to spare under the cap. A cap
  // of 240000 gives 187 frames, or 239360 samples; the result never falls below one frame.
  const std::int64_t maxProbeSamples = std::max<std::int64_t>(F, (cap - 160) / F * F);
  const std::optional<AsrModelVersion> version = workers.front()->modelVersion();
  // The gap before the first token (k = -1) is probed for the v3 family only; an unknown version
  // starts at the first pair of tokens.
  const std::int64_t firstPair = version && isV3Family(*version) ? -1 : 0;
  const std::int64_t probeLimit = seamGapProbeLimit();
  const std::int64_t T = totalSamples_;
  // Kept over all passes, so a gap that gave nothing is not decoded again. The key is the start
  // frame alone: after words are inserted, the silence left in front of them keeps its start and
  // is skipped, while the silence after them has a new start and may be probed.
  std::set<std::int64_t> probedStarts;
  std::int64_t probeCount = 0;
  std::int64_t probesDone = 0;
  const auto handler = workers.front()->seamProbeHandler();
  const auto stretchesHandler = workers.front()->seamProbeStretchesHandler();
  const auto events = workers.front()->seamProbeEventHandler();
  using Event = AsrManager::SeamProbeEvent;
  const auto tell = [&events](Event::Kind kind, std::int64_t stretch, std::int64_t nextPass = 0) {
    if (events) (*events)(Event{kind, stretch, 0, nextPass});
  };
  // Added to a stretch's index to give it a number that is unique over all passes.
  std::int64_t stretchesBefore = 0;  // the passes before this one

  // A gap a probe takes: not probed yet, over half a second of speech.
  const auto unprobed = [&](const Gap& gap) {
    if (probedStarts.contains(gap.start)) return false;
    const std::int64_t startSample = gap.start * F;
    const std::int64_t endSample = std::min(gap.end * F, T);
    return startSample < endSample && activeSpeechSeconds(startSample, endSample, pauseThreshold) >= 0.5f;
  };
  struct Stretch {
    std::int64_t start = 0, end = 0;
    bool isLastChunk = false;
  };
  // The audio a probe of the gap after token k decodes: before the first
  // token, from the start; else round a short gap one stretch, round a long
  // one three.
  const auto stretchesOf = [&](std::int64_t k, const Gap& gap) {
    std::vector<Stretch> out;
    const std::int64_t startSample = gap.start * F;
    const std::int64_t endSample = std::min(gap.end * F, T);
    if (k == -1) {
      // A leading gap longer than one stretch is decoded only from its beginning.
      const std::int64_t L = std::min(maxProbeSamples, endSample);
      out.push_back({0, L, L >= T});
      return out;
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    // The order is the order of preference: first from the gap's start, then centred on the gap,
    // then the gap with a margin.
    if (gap.end - gap.start >= 18) {
      spans.emplace_back(startSample, maxProbeSamples);
      spans.emplace_back((startSample + endSample) / 2 - maxProbeSamples / 2, maxProbeSamples);
    }
    // The margin is 12800 samples, or 10 frames, on each side: a gap of frames 100 to 110 is
    // decoded from frame 90 to 120. A longer span is cut at its end by the limit below.
    spans.emplace_back(startSample - 12800, endSample - startSample + 25600);
    for (const auto& [start, length] : spans) {
      const std::int64_t L = std::min(length, maxProbeSamples);
      // A stretch that would run past the recording is moved back, never before sample 0, and then
      // rounded down to a frame boundary so that its frame offset is exact.
      const std::int64_t s = std::max<std::int64_t>(0, std::min(start, T - L)) / F * F;
      const std::int64_t e = std::min(T, s + L);
      if (e > s) out.push_back({s, e, s + L >= T});
    }
    return out;
  };

  for (int pass = 0; pass < 3; ++pass) {
    std::vector<SeamGapProbe> probes;
    const auto c = static_cast<std::int64_t>(tokens.size());
    // The probe count runs on over the passes, so the limit holds for the whole repair. Gaps are
    // taken from the start, so the later ones are left out when it is reached.
    for (std::int64_t k = firstPair; k <= c - 2 && probeCount < probeLimit; ++k) {
      const std::optional<Gap> found = wordGap(tokens, k, classes, minGapSeconds);
      if (!found || !unprobed(*found)) continue;
      probedStarts.insert(found->start);
      ++probeCount;
      SeamGapProbe probe;
      probe.gapStartFrame = found->start;
      probe.gapEndFrame = found->end;
      for (const Stretch& stretch : stretchesOf(k, *found))
        probe.placements.push_back(
            {stretch.start, readSamples(stretch.start, stretch.end - stretch.start), stretch.isLastChunk});
      // The neighbours are taken from the tokens as they stand in this pass, so words inserted by
      // an earlier pass serve as neighbours too.
      if (k >= 0) probe.leadWord = classes.seamWord(tokens, k, -1);
      probe.tailWord = classes.seamWord(tokens, k + 1, +1);
      probes.push_back(std::move(probe));
    }
    // A pass without probes leaves the tokens unchanged, so a further one would find nothing
    // either.
    if (probes.empty()) break;
    if (handler) (*handler)(probesDone, probeCount);
    // Every placement of every probe is decoded side by side on the workers
    // (a probe's placements one after another would make its longest probe
    // the pass's length), and each probe takes its first placement's words.
    std::vector<std::pair<std::size_t, std::size_t>> stretches;  // probe, placement
    std::vector<std::size_t> stretchesLeft;
    for (std::size_t i = 0; i < probes.size(); ++i) {
      for (std::size_t k = 0; k < probes[i].placements.size(); ++k) stretches.emplace_back(i, k);
      stretchesLeft.push_back(probes[i].placements.size());
    }
    const auto passStretches = static_cast<std::int64_t>(stretches.size());
    std::int64_t stretchesDone = 0;
    if (stretchesHandler) (*stretchesHandler)(stretchesBefore, stretchesBefore + passStretches);

    std::vector<std::vector<std::vector<WindowToken>>> found(probes.size());
    std::vector<std::vector<bool>> ended(probes.size());
    for (std::size_t i = 0; i < probes.size(); ++i) {
      found[i].resize(probes[i].placements.size());
      ended[i].assign(probes[i].placements.size(), false);
    }
    // The next pass probes the gaps that a probe's words leave inside its
    // own gap: they are known as soon as the probe's words are, so that
    // what the next pass takes is told before this one ends.
    std::vector<bool> answered(probes.size(), false);
    std::int64_t nextPassProbes = 0, nextPassStretches = 0;
    const auto foresee = [&](std::size_t i) {
      // Only worth doing when someone listens and another pass is possible; answered keeps a probe
      // from being counted twice when its later placements end.
      if (!events || pass + 1 >= 3 || answered[i]) return;
      const std::vector<WindowToken>* words = nullptr;
      for (std::size_t k = 0; k < found[i].size(); ++k) {
        // An earlier placement still running could take precedence, so the probe's words are not
        // settled yet. The end of a preferred placement is enough; those after it need not be
        // waited for.
        if (!ended[i][k]) return;
        if (!found[i][k].empty()) {
          words = &found[i][k];
          break;
        }
      }
      answered[i] = true;
      if (!words) return;
      // Works on a copy, as the running pass still refers to the unchanged tokens.
      std::vector<WindowToken> merged = tokens;
      merged.insert(merged.end(), words->begin(), words->end());
      std::stable_sort(merged.begin(), merged.end(),
                       [](const WindowToken& a, const WindowToken& b) { return a.timestamp < b.timestamp; });
      const auto m = static_cast<std::int64_t>(merged.size());
      std::int64_t more = 0;
      // Gaps already foreseen count against the limit too, so the forecast cannot exceed the
      // probes that remain.
      for (std::int64_t k = firstPair; k <= m - 2 && probeCount + nextPassProbes < probeLimit; ++k) {
        const std::optional<Gap> gap = wordGap(merged, k, classes, minGapSeconds);
        if (!gap || gap->start < probes[i].gapStartFrame || gap->start >= probes[i].gapEndFrame || !unprobed(*gap))
          continue;
        ++nextPassProbes;
        more += static_cast<std::int64_t>(stretchesOf(k, *gap).size());
      }
      if (more == 0) return;
      nextPassStretches += more;
      tell(Event::Kind::nextPassForeseen, 0, nextPassStretches);
    };
    {
      // Lives in an inner block, so the group is destroyed before the probes its tasks point into.
      detail::ChunkTaskGroup<ProbeResult> group(stop);
      std::deque<std::int64_t> freeWorkers;
      for (std::size_t i = 0; i < workers.size(); ++i) freeWorkers.push_back(static_cast<std::int64_t>(i));
      auto collect = [&](ProbeResult r) {
        const auto [probe, placement] = stretches[r.stretchIndex];
        // Results arrive in any order and are filed by probe and placement, so finishing first
        // gives a placement no advantage.
        found[probe][placement] = std::move(r.tokens);
        ended[probe][placement] = true;
        freeWorkers.push_back(r.workerIndex);
        ++stretchesDone;
        tell(Event::Kind::ended, stretchesBefore + static_cast<std::int64_t>(r.stretchIndex));
        foresee(probe);
        if (--stretchesLeft[probe] == 0 && handler) (*handler)(++probesDone, probeCount);
        if (stretchesHandler) (*stretchesHandler)(stretchesBefore + stretchesDone, stretchesBefore + passStretches);
      };
      for (std::size_t i = 0; i < stretches.size(); ++i) {
        // With every worker lent out, one result is collected first; that puts its worker back in
        // the list before front is read, and keeps two decodes off the same worker.
        if (freeWorkers.empty()) collect(group.next());
        const std::int64_t w = freeWorkers.front();
        freeWorkers.pop_front();
        AsrManager* worker = workers[static_cast<std::size_t>(w)];
        // The pointer stays valid because probes no longer grows once the tasks start.
        const SeamGapProbe* probe = &probes[stretches[i].first];
        const std::size_t placement = stretches[i].second;
        const std::int64_t number = stretchesBefore + static_cast<std::int64_t>(i);
        tell(Event::Kind::started, number);
        std::function<void(std::int64_t)> again;
        // This event comes from within the decode on the task's thread, while the others are told
        // by the calling thread, so the handler can be entered by several threads at once.
        if (events)
          again = [events, number](std::int64_t after) {
            (*events)(Event{Event::Kind::decodingAgain, number, after, 0});
          };
        // Everything is copied into the task except classes, which outlives the group.
        group.start([=, &classes](std::stop_token token) {
          return ProbeResult{i, w, decodeSeamGapPlacement(*probe, placement, *worker, decoderLayers, paddedLength,
                                                          classes, language, token, again)};
        });
      }
      while (group.inFlight() > 0) collect(group.next());
    }
    stretchesBefore += passStretches;
    std::vector<std::vector<WindowToken>> results(probes.size());
    for (std::size_t i = 0; i < probes.size(); ++i)
      for (auto& words : found[i])
        if (!words.empty()) {
          // The first placement with words wins outright; words from different placements are
          // never mixed, which would double those that both heard.
          results[i] = std::move(words);
          break;
        }
    std::vector<WindowToken> collected;
    for (std::size_t i = 0; i < probes.size(); ++i) {
      if (results[i].empty()) continue;
      logger_.info("Seam-gap repair: recovered " + std::to_string(results[i].size()) + " tokens in " +
                   seconds(probes[i].gapStartFrame) + "\u2013" + seconds(probes[i].gapEndFrame) + " gap");
      collected.insert(collected.end(), results[i].begin(), results[i].end());
    }
    if (collected.empty()) break;
    tokens.insert(tokens.end(), collected.begin(), collected.end());
    // Stable, with the new tokens appended after the old ones, so at equal timestamps the token
    // that was already there stays first.
    std::stable_sort(tokens.begin(), tokens.end(),
                     [](const WindowToken& a, const WindowToken& b) { return a.timestamp < b.timestamp; });
  }
  *probeCount_ = probeCount;
  // The probe count is stored just before this, on a normal return only; an error leaves the count
  // of the previous call.
  return tokens;
}

}  // namespace dezerezizi

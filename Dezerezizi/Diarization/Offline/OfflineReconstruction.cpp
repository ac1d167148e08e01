/*
 * Turns the per-window speaker weights and cluster numbers into timed speaker segments.
 * buildSegments lays the windows on one grid of frames, averages their votes, picks as many
 * clusters per frame as the mean speaker count calls for, and joins runs of frames into segments.
 * Frames without votes borrow from their neighbours or are embedded again and matched by
 * bestCentroid. The result goes through mergeSegments before filterSegments, so that short pieces
 * of one turn are joined before their length is judged, and makeExclusive may then cut away
 * overlaps.
 */
#include "Dezerezizi/Diarization/Offline/OfflineReconstruction.h"

#include <algorithm>
#include <cmath>

#include "Dezerezizi/Foundation/NumberText.h"

namespace dezerezizi {

using diarization::fixedText;

// Orders by start, then end, then speaker, so segments that start together still come out in a
// repeatable order. Merging and filtering both sort with it and rely on ascending starts.
bool segmentPrecedes(const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
  if (a.startTimeSeconds() != b.startTimeSeconds()) return a.startTimeSeconds() < b.startTimeSeconds();
  if (a.endTimeSeconds() != b.endTimeSeconds()) return a.endTimeSeconds() < b.endTimeSeconds();
  return a.speakerId() < b.speakerId();
}

// Scales to unit length: {3, 4} has the root 5 and becomes {0.6, 0.8}. The floor of 1e-12 keeps an
// all-zero vector from dividing by zero, so it comes back as zeros.
std::vector<float> l2Normalized(const std::vector<float>& v) {
  if (v.empty()) return v;
  float sum = 0;
  for (float x : v) sum += x * x;
  const float scale = 1.0f / std::max(std::sqrt(sum), 1e-12f);
  std::vector<float> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] * scale;
  return out;
}

// Averages the embeddings of each speaker's segments. Segments count equally whatever their
// duration, and a speaker's first segment fixes the length of the result.
std::map<std::string, std::vector<float>> buildSpeakerDatabase(const std::vector<TimedSpeakerSegment>& segments) {
  std::map<std::string, std::vector<float>> sums;
  std::map<std::string, std::int64_t> counts;
  for (const auto& s : segments) {
    auto [it, fresh] = sums.emplace(s.speakerId(), s.embedding());
    if (!fresh) {
      auto& sum = it->second;
      for (std::size_t i = 0; i < sum.size() && i < s.embedding().size(); ++i) sum[i] += s.embedding()[i];
    }
    ++counts[s.speakerId()];
  }
  for (auto& [id, sum] : sums) {
    const float scale = 1.0f / static_cast<float>(counts[id]);
    for (auto& v : sum) v *= scale;
  }
  return sums;
}

// Finds the centroid with the highest cosine and returns its index with the cosines of all
// centroids. A single unusable centroid (other length, or no finite cosine) voids the whole
// answer, so a returned list has one entry per centroid, in order.
std::optional<std::pair<std::size_t, std::vector<double>>> OfflineReconstruction::bestCentroid(
    const std::vector<double>& e, const std::vector<std::vector<double>>& centroids) {
  if (e.empty() || centroids.empty()) return std::nullopt;
  for (double x : e)
    if (!std::isfinite(x)) return std::nullopt;
  std::vector<double> similarities;
  std::size_t best = 0;
  for (std::size_t c = 0; c < centroids.size(); ++c) {
    if (centroids[c].size() != e.size()) return std::nullopt;
    double dot = 0, ne = 0, nc = 0;
    for (std::size_t i = 0; i < e.size(); ++i) dot += e[i] * centroids[c][i], ne += e[i] * e[i], nc += centroids[c][i] * centroids[c][i];
    // A zero vector on either side gives 0/0, which is NaN and is caught by the finite check
    // below.
    const double cosine = dot / std::sqrt(ne * nc);
    if (!std::isfinite(cosine)) return std::nullopt;
    similarities.push_back(cosine);
    // The cosine was pushed just before, so similarities[best] exists on the first pass too. The
    // strict comparison leaves a tie with the lower index.
    if (cosine > similarities[best]) best = c;
  }
  return std::make_pair(best, similarities);
}

// hardClusters[w][s] is the cluster of local speaker s in window w, and indexes centroids; a
// negative number means no cluster. Cluster c is labelled "S" plus c + 1.
std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(
    const SegmentationOutput& seg, const std::vector<std::vector<std::int64_t>>& hardClusters,
    const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder) const {
  // Written as a negated comparison so that a NaN duration is turned away along with zero and
  // negative ones.
  if (seg.numChunks <= 0 || seg.numFrames <= 0 || !(seg.frameDuration > 0)) return {};
  const double f = seg.frameDuration;
  const std::size_t K = centroids.size();
  // At least one column, so that without centroids the local speakers put in cluster 0 can still
  // form segments.
  const std::size_t C = std::max<std::size_t>(K, 1);
  const std::int64_t S = seg.numSpeakers;
  const auto offsetOf = [&](std::int64_t w) {
    const auto i = static_cast<std::size_t>(w);
    // Windows without a stored offset are taken to lie end to end.
    return i < seg.chunkOffsets.size() ? seg.chunkOffsets[i] : static_cast<double>(w) * config.segmentation.windowDurationSeconds;
  };
  double M = 0;
  for (std::int64_t w = 0; w < seg.numChunks; ++w) M = std::max(M, offsetOf(w) + f * static_cast<double>(seg.numFrames));
  // The grid reaches the end of the furthest window: offsets 0 and 1.0 with 8 frames of 0.25 s
  // give M = 3.0 and T = 12.
  const auto T = static_cast<std::size_t>(std::max<double>(1.0, std::ceil(M / f)));

  std::vector<double> coverage(T, 0), speakerSum(T, 0), activitySum(T * C, 0);
  for (std::int64_t w = 0; w < seg.numChunks; ++w) {
    const auto wi = static_cast<std::size_t>(w);
    if (wi >= seg.speakerWeights.size() || seg.speakerWeights[wi].empty()) continue;
    // A window without assignments gets -2 throughout: it casts no votes but still counts towards
    // coverage and the number of speakers.
    const std::vector<std::int64_t> clusters =
        wi < hardClusters.size() ? hardClusters[wi] : std::vector<std::int64_t>(static_cast<std::size_t>(std::max<std::int64_t>(S, 0)), -2);
    const double offset = offsetOf(w);
    for (std::size_t i = 0; i < seg.speakerWeights[wi].size(); ++i) {
      const auto& weights = seg.speakerWeights[wi][i];
      // Rounds to the nearest grid frame, as the division may land just below a whole number.
      // Offset 1.0, f = 0.25 and i = 2 give frame 6.
      const double position = std::round((offset + f * static_cast<double>(i)) / f);
      const auto t = static_cast<std::size_t>(std::clamp(position, 0.0, static_cast<double>(T - 1)));
      std::vector<double> vote(C, 0.0);
      for (std::size_t s = 0; s < std::min(clusters.size(), weights.size()); ++s) {
        const auto c = clusters[s];
        if (c < 0 || static_cast<std::size_t>(c) >= C) continue;
        // Takes the maximum, not the sum, so two local speakers of one cluster count as one voice:
        // weights 0.6 and 0.9 vote 0.9.
        vote[static_cast<std::size_t>(c)] = std::max(vote[static_cast<std::size_t>(c)], static_cast<double>(weights[s]));
      }
      double sum = 0;
      // Sums all local speakers, even those without a cluster. A frame can therefore call for a
      // speaker while no cluster has a vote on it.
      for (float x : weights) sum += x;
      speakerSum[t] += sum;
      coverage[t] += 1;
      for (std::size_t c = 0; c < C; ++c) activitySum[t * C + c] += vote[c];
    }
  }
  // Every window covering a frame has its say: a cluster one window put on
  // the frame and four others did not is outvoted, not equal to them.
  std::vector<double> activity(T * C, 0.0);
  // Frames no window covers are skipped, which avoids a division by zero and leaves their activity
  // at 0.
  for (std::size_t t = 0; t < T; ++t)
    if (coverage[t] > 0)
      for (std::size_t c = 0; c < C; ++c) activity[t * C + c] = activitySum[t * C + c] / coverage[t];

  std::vector<std::int64_t> speakerCount(T, 0);
  std::map<std::int64_t, std::int64_t> histogram;
  for (std::size_t t = 0; t < T; ++t) {
    if (coverage[t] <= 0) continue;
    // Sums of 1.0 and 2.0 from two windows average 1.5 and give 2 speakers; an average of 0.5
    // gives 0.
    const double n = std::nearbyint(speakerSum[t] / coverage[t]);  // halves to even
    // The cap at C matters below, where the ranked clusters are cut to this count and must not
    // grow.
    speakerCount[t] = std::min<std::int64_t>({S, static_cast<std::int64_t>(C), std::max<std::int64_t>(0, static_cast<std::int64_t>(n))});
    ++histogram[speakerCount[t]];
  }
  if (!histogram.empty()) {
    std::string text = "Speaker-count histogram ";
    bool comma = false;
    for (const auto& [count, frames] : histogram) text += (comma ? ", " : "") + std::to_string(count) + ":" + std::to_string(frames), comma = true;
    logger.debug(text);
  }

  // A frame no cluster voted for takes the votes of the nearest frames that
  // have some (both sides' when they are as near), so that what fills it
  // comes from the recording, not from how the clusters are numbered.
  std::vector<double> evidence = activity;
  {
    const auto voted = [&](std::size_t t) {
      for (std::size_t c = 0; c < C; ++c)
        if (activity[t * C + c] > 0) return true;
      return false;
    };
    // Index of the nearest frame with votes at or before, and at or after, each frame; -1 where
    // there is none. One pass in each direction fills them, each entry building on its
    // neighbour's.
    std::vector<std::ptrdiff_t> before(T, -1), after(T, -1);
    for (std::size_t t = 0; t < T; ++t) before[t] = voted(t) ? static_cast<std::ptrdiff_t>(t) : (t > 0 ? before[t - 1] : -1);
    for (std::size_t t = T; t-- > 0;) after[t] = voted(t) ? static_cast<std::ptrdiff_t>(t) : (t + 1 < T ? after[t + 1] : -1);
    for (std::size_t t = 0; t < T; ++t) {
      // before[t] equals t just when the frame has votes of its own, and those stay untouched.
      if (speakerCount[t] <= 0 || before[t] == static_cast<std::ptrdiff_t>(t)) continue;
      const auto st = static_cast<std::ptrdiff_t>(t);
      // Distances to both sides, -1 for a missing side. With votes on frames 10 and 16, frame 12
      // copies frame 10 (2 against 4), while frame 13 adds up both (3 against 3). With no votes
      // anywhere the evidence stays 0 and the tie rules decide.
      const std::ptrdiff_t db = before[t] < 0 ? -1 : st - before[t], da = after[t] < 0 ? -1 : after[t] - st;
      for (std::size_t c = 0; c < C; ++c) {
        double v = 0;
        if (db >= 0 && (da < 0 || db <= da)) v += activity[static_cast<std::size_t>(before[t]) * C + c];
        if (da >= 0 && (db < 0 || da <= db)) v += activity[static_cast<std::size_t>(after[t]) * C + c];
        evidence[t * C + c] = v;
      }
    }
  }
  // Ties go to a cluster already placed on the frame before, then to the
  // cluster with the most activity over the whole recording; only an exact
  // tie of both falls to the lower index.
  std::vector<double> totals(C, 0.0);
  // Summed from activity rather than evidence, so borrowed votes do not strengthen a cluster's
  // total.
  for (std::size_t t = 0; t < T; ++t)
    for (std::size_t c = 0; c < C; ++c) totals[c] += activity[t * C + c];
  std::vector<std::vector<std::size_t>> selected(T);
  for (std::size_t t = 0; t < T; ++t) {
    if (speakerCount[t] <= 0) continue;
    // Reads the choice made for frame t - 1, so the frames must be walked in ascending order.
    std::vector<char> previous(C, 0);
    if (t > 0)
      for (std::size_t c : selected[t - 1]) previous[c] = 1;
    std::vector<std::size_t> order(C);
    for (std::size_t c = 0; c < C; ++c) order[c] = c;
    // The indices start out ascending and the sort is stable, which is what gives a full tie to
    // the lower index.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const double ea = evidence[t * C + a], eb = evidence[t * C + b];
      if (ea != eb) return ea > eb;
      if (previous[a] != previous[b]) return previous[a] > previous[b];
      return totals[a] > totals[b];
    });
    order.resize(static_cast<std::size_t>(speakerCount[t]));
    selected[t] = std::move(order);
  }

  // Needs real centroids to compare with. It runs after the selection above, so a span that is too
  // short or fails to embed keeps the clusters already chosen.
  if (config.zeroVoteReembed.enabled && K > 0 && spanEmbedder) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    // The start of the span being walked, T while none is.
    std::size_t open = T;
    for (std::size_t t = 0; t < T; ++t) {
      // Limited to frames with exactly one speaker, because the answer below puts a single cluster
      // on the whole span.
      bool zeroVote = speakerCount[t] == 1;
      for (std::size_t c = 0; c < C && zeroVote; ++c) zeroVote = activity[t * C + c] == 0;
      if (zeroVote && open == T) open = t;
      if (!zeroVote && open != T) spans.emplace_back(open, t), open = T;
    }
    // Closes a span that runs to the last frame, which the loop never sees end.
    if (open != T) spans.emplace_back(open, T);
    for (const auto& [first, end] : spans) {
      if (static_cast<double>(end - first) * f < config.zeroVoteReembed.minDurationSeconds) continue;
      const double start = static_cast<double>(first) * f, stop = static_cast<double>(end) * f;
      std::optional<std::pair<std::size_t, std::vector<double>>> best;
      if (auto embedding = spanEmbedder(start, stop)) {
        best = bestCentroid(std::vector<double>(embedding->begin(), embedding->end()), centroids);
      }
      const std::string where = "Zero-vote re-embed [" + fixedText(start, 2) + "s\u2013" + fixedText(stop, 2) + "s]: ";
      if (best) {
        // Only the selection changes. The activity of these frames stays 0, so they lower the mean
        // quality of the segment they join.
        for (std::size_t t = first; t < end; ++t) selected[t] = {best->first};
        std::string cosines;
        for (std::size_t i = 0; i < best->second.size(); ++i) cosines += (i ? ", " : "") + fixedText(best->second[i], 3);
        logger.info(where + "assigned S" + std::to_string(best->first + 1) + " (cosines [" + cosines + "])");
      } else {
        logger.warning(where + "embedding failed; keeping tie-break assignment");
      }
    }
  }

  // c reaches past the centroids only when there are none, and the embedding is then empty.
  const auto embeddingOf = [&](std::size_t c) {
    if (c < K) return std::vector<float>(centroids[c].begin(), centroids[c].end());
    return std::vector<float>(centroids.empty() ? 0 : centroids.front().size(), 0.0f);
  };
  std::vector<TimedSpeakerSegment> segments;
  std::map<std::size_t, Accumulator> openSegments;
  // Quality is the mean activity over the segment's frames, held to 0..1; the comparison with 0
  // also turns NaN into 0.
  const auto close = [&](std::size_t c, const Accumulator& a, double end) {
    const float quality = a.frameCount >= 1 ? static_cast<float>(a.scoreSum / static_cast<double>(a.frameCount)) : 0.0f;
    segments.emplace_back("S" + std::to_string(c + 1), embeddingOf(c), static_cast<float>(a.start), static_cast<float>(end),
                          quality > 0 ? std::min(quality, 1.0f) : 0.0f);
  };
  for (std::size_t t = 0; t < T; ++t) {
    const double W = static_cast<double>(t) * f;
    const auto& chosen = selected[t];
    // Ends the segments of clusters not chosen on this frame, at the frame's start W. With f =
    // 0.5, a cluster on frames 2 to 5 opens at 1.0 and is closed on frame 6 at 3.0. Continuing
    // from what erase returns keeps the iterator valid.
    for (auto it = openSegments.begin(); it != openSegments.end();) {
      if (std::find(chosen.begin(), chosen.end(), it->first) == chosen.end()) {
        if (it->second.start < W) close(it->first, it->second, W);
        it = openSegments.erase(it);
      } else {
        ++it;
      }
    }
    for (std::size_t c : chosen) {
      auto found = openSegments.find(c);
      if (found != openSegments.end()) {
        found->second.end = W + f;
        found->second.scoreSum += activity[t * C + c];
        ++found->second.frameCount;
      } else {
        openSegments[c] = {W, W + f, activity[t * C + c], 1};
      }
    }
  }
  // Clusters still active on the last frame were not closed in the loop and end where that frame
  // ends.
  for (const auto& [c, a] : openSegments)
    if (a.start < a.end) close(c, a, a.end);

  return filterSegments(mergeSegments(std::move(segments)));
}

// Joins neighbours in sorted order only: a segment of another speaker sorted between two of the
// same speaker keeps them apart, even if their gap is small enough. Overlapping segments have a
// negative gap and are joined too.
std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments) const {
  std::sort(segments.begin(), segments.end(), segmentPrecedes);
  if (segments.empty()) return segments;
  const double gap = std::max(config.postProcessing.minGapDurationSeconds, config.segmentation.minDurationOff);
  std::vector<TimedSpeakerSegment> out;
  TimedSpeakerSegment current = segments.front();
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const auto& next = segments[i];
    if (next.speakerId() == current.speakerId() &&
        static_cast<double>(next.startTimeSeconds()) - static_cast<double>(current.endTimeSeconds()) <= gap) {
      const float d1 = current.durationSeconds(), d2 = next.durationSeconds();
      const float q1 = current.qualityScore(), q2 = next.qualityScore();
      // Weighted by duration: 3 s at 0.8 and 1 s at 0.4 give 0.7. Two segments of zero length take
      // the plain mean instead of dividing by zero.
      float q = d1 + d2 > 0 ? (d1 * q1 + d2 * q2) / (d1 + d2) : (q1 + q2) / 2;
      q = std::clamp(q, 0.0f, 1.0f);
      // The start stays, since the sort put the earlier one first; the later end is taken because
      // the next segment may lie inside the current one. The first segment's embedding is kept.
      current = TimedSpeakerSegment(current.speakerId(), current.embedding(), current.startTimeSeconds(),
                                    std::max(current.endTimeSeconds(), next.endTimeSeconds()), q);
    } else {
      out.push_back(current);
      current = next;
    }
  }
  out.push_back(current);
  return out;
}

// Keeps segments of the minimum length, and shorter ones from shortTurnSeconds up if no other
// speaker is close by. A shortTurnSeconds of 0 or less turns that exception off.
std::vector<TimedSpeakerSegment> OfflineReconstruction::filterSegments(std::vector<TimedSpeakerSegment> segments) const {
  std::sort(segments.begin(), segments.end(), segmentPrecedes);
  const auto minimum = static_cast<float>(std::max(config.embedding.minSegmentDurationSeconds, config.segmentation.minDurationOn));
  const auto& post = config.postProcessing;
  // Each speaker's latest end among the segments before (in start order).
  std::map<std::string, double> latestEnd;
  std::vector<char> keep(segments.size(), 0);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& s = segments[i];
    const double start = s.startTimeSeconds(), end = s.endTimeSeconds();
    keep[i] = s.endTimeSeconds() - s.startTimeSeconds() >= minimum;
    if (!keep[i] && post.shortTurnSeconds > 0 && end - start >= post.shortTurnSeconds) {
      const double clearance = post.shortTurnClearanceSeconds;
      bool clear = true;
      // With a clearance of 0.5, a turn starting at 10.0 is refused if another speaker ended at
      // 9.7, but not if at 9.5.
      for (const auto& [speaker, latest] : latestEnd)
        if (speaker != s.speakerId() && latest > start - clearance) clear = false;
      // Starts ascend, so the scan can stop at the first segment that begins at or beyond the
      // clearance.
      for (std::size_t j = i + 1; clear && j < segments.size() && segments[j].startTimeSeconds() < end + clearance; ++j)
        if (segments[j].speakerId() != s.speakerId()) clear = false;
      keep[i] = clear;
    }
    // Recorded for dropped segments as well, so they still count as a nearby speaker for later
    // short turns.
    auto& latest = latestEnd.try_emplace(s.speakerId(), end).first->second;
    latest = std::max(latest, end);
  }
  std::vector<TimedSpeakerSegment> kept;
  for (std::size_t i = 0; i < segments.size(); ++i)
    if (keep[i]) kept.push_back(std::move(segments[i]));
  return config.postProcessing.exclusiveSegments ? makeExclusive(kept) : kept;
}

// Expects segments sorted by start. The earlier one keeps its time and the later one loses the
// overlap; checking the last kept segment is enough, because kept ends only grow.
std::vector<TimedSpeakerSegment> OfflineReconstruction::makeExclusive(const std::vector<TimedSpeakerSegment>& segments) const {
  std::vector<TimedSpeakerSegment> kept;
  const auto minimum = static_cast<float>(config.embedding.minSegmentDurationSeconds);
  for (const auto& s : segments) {
    const float start = kept.empty() ? s.startTimeSeconds() : std::max(s.startTimeSeconds(), kept.back().endTimeSeconds());
    const float end = s.endTimeSeconds();
    // Drops what is wholly covered, or too short once trimmed.
    if (!(end > start) || end - start < minimum) continue;
    const float length = end - s.startTimeSeconds();
    const float factor = length <= 0 ? 1.0f : (end - start) / length;
    // Quality shrinks with the share that is left: a segment from 4 to 8 at 0.8, cut to start at
    // 5, keeps 3/4 and gets 0.6.
    kept.emplace_back(s.speakerId(), s.embedding(), start, end, std::max(0.0f, std::min(s.qualityScore() * factor, 1.0f)));
  }
  return kept;
}

}  // namespace dezerezizi

/*
 * Works out who speaks when in a whole recording. Preparation cuts the audio into windows and runs
 * segmentation and embedding extraction on two threads joined by a chunk stream; clustering then
 * turns the embeddings into centroids, gives each embedding a cluster number and builds the
 * speaker segments. Models must be in place first: preparation and span embedding load them when
 * absent, while clustering is const and throws instead. Embeddings are either whole local speakers
 * or pieces of one, and the parallel vectors share one index. A cluster number is a position in
 * the centroid list, so removing a centroid makes the old numbers stale until the embeddings are
 * assigned again.
 */
#include "Dezerezizi/Diarization/Offline/OfflineDiarizerManager.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "Dezerezizi/Diarization/Assignment/Assignment.h"
#include "Dezerezizi/Diarization/Offline/AHCClustering.h"
#include "Dezerezizi/Foundation/NumberText.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizationError.h"
#include "Dezerezizi/Diarization/Offline/OfflineReconstruction.h"
#include "Dezerezizi/Diarization/Offline/RecordingNoise.h"
#include "Dezerezizi/Diarization/Offline/OfflineSegmentationProcessor.h"
#include "Dezerezizi/Diarization/Offline/VBxClustering.h"
#include "Dezerezizi/Diarization/Offline/VoiceShift.h"
#include "Dezerezizi/Foundation/AudioSourceFactory.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "Dezerezizi/Foundation/ZeroCopyDiarizerFeatureProvider.h"
#include "Dezerezizi/ModelRegistry/FailureClassification.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/System/OperatingSystemVersion.h"

namespace dezerezizi {

namespace fs = std::filesystem;
using diarization::fixedText;

namespace {

using Clock = std::chrono::steady_clock;
// The steady clock does not jump when the system time is changed, so a difference of two readings
// is a true duration.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string describe(const std::exception& error) { return error.what(); }

PLDATransform makePlda(const OfflineDiarizerModels& models) {
  PLDATransform plda;
  plda.pldaRhoModel = models.pldaRhoModel;
  plda.psi = models.pldaPsi;
  return plda;
}

// Removes the cached diarizer repository folder itself, never following a
// link out of the models folder.
void purgeRepository(const fs::path& directory) {
  const fs::path folder = directory / std::string(Repo(Repo::diarizer).folderName());
  std::error_code ec;
  // symlink_status looks at the link itself rather than its target, which is what lets the link
  // case below be told apart. A missing folder or an unreadable status ends the purge quietly.
  const auto status = fs::symlink_status(folder, ec);
  if (ec || !fs::exists(status)) return;
  if (fs::is_symlink(status)) {
    // Both removals use the throwing overloads; the callers in prepareModels catch the error, log
    // a warning and go on to load.
    fs::remove(folder);
    return;
  }
  fs::remove_all(folder);
}

// Scales a vector to unit length so that a plain dot product gives the cosine: {3, 4} has s = 25
// and n = 5, giving {0.6, 0.8}. A zero vector, or one whose sum is NaN, fails the test s > 0 and
// comes back unchanged, which avoids a division by zero.
std::vector<double> normalisedOrSame(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x * x;
  if (!(s > 0)) return v;
  const double n = std::sqrt(s);
  std::vector<double> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] / n;
  return out;
}

// Cosine over the length both vectors share, the norms being summed over that same length. When
// either norm is zero or NaN the result is 0, so an empty embedding counts as unrelated rather
// than spoiling later comparisons.
double cosineOf(const std::vector<float>& e, const std::vector<double>& c) {
  double dot = 0, ne = 0, nc = 0;
  for (std::size_t j = 0; j < std::min(e.size(), c.size()); ++j) dot += e[j] * c[j], ne += double(e[j]) * e[j], nc += c[j] * c[j];
  return ne > 0 && nc > 0 ? dot / std::sqrt(ne * nc) : 0.0;
}

// The 10 ms frames each cluster alone speaks in, by its whole local
// speakers: a frame two clusters claim, or where another local speaker of
// the window is active, belongs to none.
std::vector<std::vector<std::int64_t>> soleFrames(const SegmentationOutput& seg, const std::vector<TimedEmbedding>& timed,
                                                  const std::vector<std::int64_t>& assignments, std::size_t clusters,
                                                  std::int64_t sampleCount, double sampleRate) {
  constexpr double hop = 0.01;
  // Whole 10 ms frames in the recording, a partial one at the end being left out: 16000 samples at
  // 16000 Hz make 100 frames.
  const auto total = static_cast<std::size_t>(std::max<double>(0.0, std::floor(double(sampleCount) / sampleRate / hop)));
  // A frame starts at -1 (unclaimed), takes a cluster number when one cluster claims it, and goes
  // to -2 once contested. The value -2 is final: it equals neither -1 nor a cluster number, so a
  // later claim sets it to -2 again. Windows may therefore overlap and come in any order.
  std::vector<std::int32_t> owner(total, -1);
  for (std::size_t i = 0; i < std::min(timed.size(), assignments.size()); ++i) {
    const auto& t = timed[i];
    const std::int64_t k = assignments[i];
    // Pieces are passed over because their whole local speaker already stands for the same speech.
    // Unassigned speakers (negative numbers) and windows outside the segmentation's tables are
    // passed over too, which keeps the indexing below in range.
    if (t.piece || k < 0 || k >= static_cast<std::int64_t>(clusters) || t.chunkIndex < 0 ||
        t.chunkIndex >= static_cast<std::int64_t>(seg.speakerWeights.size()) ||
        t.chunkIndex >= static_cast<std::int64_t>(seg.chunkOffsets.size()))
      continue;
    const auto& frames = seg.speakerWeights[static_cast<std::size_t>(t.chunkIndex)];
    const double offset = seg.chunkOffsets[static_cast<std::size_t>(t.chunkIndex)];
    for (std::size_t f = 0; f < frames.size(); ++f) {
      const auto& w = frames[f];
      const auto s = static_cast<std::size_t>(t.speakerIndex);
      if (s >= w.size() || !(w[s] > 0.5f)) continue;
      bool alone = true;
      // Any other local speaker above 0.5 in this frame means overlapped speech, even if that
      // speaker has no cluster of its own.
      for (std::size_t o = 0; o < w.size(); ++o) alone = alone && (o == s || !(w[o] > 0.5f));
      const double start = offset + double(f) * seg.frameDuration, end = start + seg.frameDuration;
      // Rounding both ends up gives a half-open range, so the next segmentation frame begins where
      // this one stops. With a frame from 0.017 s to 0.034 s, g runs over 2 and 3, and the
      // following frame starts at 4.
      for (auto g = static_cast<std::int64_t>(std::ceil(start / hop)); g < static_cast<std::int64_t>(std::ceil(end / hop)); ++g) {
        if (g < 0 || g >= static_cast<std::int64_t>(total)) continue;
        auto& o = owner[static_cast<std::size_t>(g)];
        // Overlap wins over a claim made earlier from another window, so a frame is kept only if
        // no window saw two speakers in it.
        if (!alone) o = -2;
        else if (o == -1) o = static_cast<std::int32_t>(k);
        else if (o != k) o = -2;
      }
    }
  }
  std::vector<std::vector<std::int64_t>> out(clusters);
  // Frames are appended in rising order; clusterSpeech depends on this to recognise runs of
  // consecutive frames.
  for (std::size_t g = 0; g < total; ++g)
    if (owner[g] >= 0) out[static_cast<std::size_t>(owner[g])].push_back(static_cast<std::int64_t>(g));
  return out;
}

// The pitch (and long-term spectrum) of a cluster over (at most 800,
// evenly spread) of its frames.
std::optional<double> clusterPitch(const AudioSampleSource& audio, const std::vector<std::int64_t>& frames, double sampleRate,
                                   std::vector<double>& spectrum) {
  constexpr std::size_t most = 800;
  const auto N = VoiceShift::pitchFrameSamples;
  // Rounded up so that no more than 800 frames are visited: 1700 frames give a step of 2499 / 800
  // = 3, hence 567 frames.
  const std::size_t step = std::max<std::size_t>(1, (frames.size() + most - 1) / most);
  std::vector<float> buffer;
  std::vector<std::int64_t> starts;
  for (std::size_t i = 0; i < frames.size(); i += step) {
    const auto centre = static_cast<std::int64_t>(std::llround(double(frames[i]) * 0.01 * sampleRate));
    const std::int64_t first = centre - N / 2;
    // A pitch window is centred on its frame, so near either end of the recording it may stick
    // out; such a frame is skipped rather than padded.
    if (first < 0 || first + N > audio.sampleCount()) continue;
    // The start is noted before the buffer grows, so it marks where this window begins in the
    // buffer, not in the recording. Offsets are kept rather than pointers because resize may move
    // the buffer.
    starts.push_back(static_cast<std::int64_t>(buffer.size()));
    buffer.resize(buffer.size() + static_cast<std::size_t>(N));
    audio.copySamples(buffer.data() + starts.back(), first, N);
  }
  // Spectrum and pitch come from the same windows, the first through the reference parameter and
  // the second as the return value.
  spectrum = VoiceShift::longTermSpectrum(buffer, starts, sampleRate);
  return VoiceShift::medianPitch(buffer, starts, sampleRate);
}

// About `samples` of a cluster's own speech, from runs of at least half a
// second spread over the recording; empty when it has too little.
std::vector<float> clusterSpeech(const AudioSampleSource& audio, const std::vector<std::int64_t>& frames, double sampleRate,
                                 std::int64_t samples) {
  // Runs are half-open frame ranges: consecutive frames 100 to 149 are stored as {100, 150}. At 50
  // frames that is exactly half a second and just long enough to be kept.
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;
  for (std::size_t i = 0; i < frames.size();) {
    std::size_t j = i + 1;
    while (j < frames.size() && frames[j] == frames[j - 1] + 1) ++j;
    if (frames[j - 1] - frames[i] + 1 >= 50) runs.emplace_back(frames[i], frames[j - 1] + 1);
    i = j;
  }
  std::int64_t held = 0;
  for (const auto& [a, b] : runs) held += b - a;
  const auto perFrame = static_cast<std::int64_t>(std::llround(0.01 * sampleRate));
  // Less than half of the wanted length counts as too little. At 16000 Hz a frame has 160 samples,
  // so for 200000 wanted samples the runs must hold at least 625 frames.
  if (held * perFrame < samples / 2) return {};
  // With more speech than needed, runs are skipped so that the sample is drawn from the whole
  // recording and not just its start: four times the wanted amount takes every fourth run. As runs
  // differ in length, the result can still fall short of the wanted length.
  const std::size_t step = std::max<std::size_t>(1, static_cast<std::size_t>(held * perFrame / std::max<std::int64_t>(samples, 1)));
  std::vector<float> out;
  for (std::size_t r = 0; r < runs.size() && static_cast<std::int64_t>(out.size()) < samples; r += step) {
    const std::int64_t first = runs[r].first * perFrame, count = (runs[r].second - runs[r].first) * perFrame;
    // Frame numbers are turned into samples by a rounded frame size, so a run is checked against
    // the real end of the audio before it is copied.
    if (first + count > audio.sampleCount()) continue;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(count));
    audio.copySamples(out.data() + at, first, count);
  }
  // Whole runs are appended, so the last one may overshoot; the excess is cut here.
  if (static_cast<std::int64_t>(out.size()) > samples) out.resize(static_cast<std::size_t>(samples));
  return out;
}

}  // namespace

// Finds the two parts with the smallest measured shift that lie in different clusters and pass the
// given test. Candidates are gathered and sorted first, because the test used by cluster embeds
// speech and is costly: it is asked from the nearest pair on and stops at the first success. The
// indices returned are parts, which the caller must translate through clusterOf.
std::optional<std::pair<std::size_t, std::size_t>> OfflineDiarizerManager::shiftedPair(
    const std::vector<std::vector<std::optional<double>>>& shifts, const std::vector<std::size_t>& clusterOf,
    double limitCents, const std::function<bool(std::size_t, std::size_t)>& matches) {
  std::vector<std::pair<double, std::pair<std::size_t, std::size_t>>> near;
  const std::size_t parts = std::min(shifts.size(), clusterOf.size());
  // The shift table is filled above its diagonal, so each pair is read once, with p < q.
  for (std::size_t p = 0; p < parts; ++p)
    for (std::size_t q = p + 1; q < std::min(parts, shifts[p].size()); ++q) {
      // No value means the two parts gave no usable shift. Parts already joined into one cluster
      // have nothing left to decide.
      if (!shifts[p][q] || clusterOf[p] == clusterOf[q]) continue;
      // The direction of the move does not matter here: -80 and 80 cents are equally near.
      const double apart = std::abs(*shifts[p][q]);
      if (apart < limitCents) near.push_back({apart, {p, q}});
    }
  // Pairs compare by distance, then by p, then by q, so equal distances give the same order on
  // each run.
  std::sort(near.begin(), near.end());
  for (const auto& [apart, pair] : near)
    if (matches && matches(pair.first, pair.second)) return pair;
  return std::nullopt;
}

// Makes a piece prove its case before it leaves its local speaker. The piece stays with its
// nearest centroid only when its cosine there exceeds the cosine to the whole's cluster by at
// least the margin. With a margin of 0.1, cosines of 0.62 and 0.55 send it back to the whole's
// cluster, while 0.70 and 0.55 let it go its own way.
void OfflineDiarizerManager::keepWholeUnlessClearlyAnother(const std::vector<TimedEmbedding>& timed,
                                                           const std::vector<std::vector<double>>& embeddings,
                                                           const std::vector<std::vector<double>>& centroids,
                                                           double margin, std::vector<std::int64_t>& assignments) {
  const std::size_t count = std::min({timed.size(), embeddings.size(), assignments.size()});
  const auto clusters = static_cast<std::int64_t>(centroids.size());
  // Keyed by window and local speaker, the pair of numbers a piece shares with the whole it was
  // cut from.
  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> wholeOf;
  for (std::size_t i = 0; i < count; ++i)
    if (!timed[i].piece) wholeOf[{timed[i].chunkIndex, timed[i].speakerIndex}] = assignments[i];
  const auto cosine = [&](const std::vector<double>& e, std::int64_t c) {
    double dot = 0, ne = 0, nc = 0;
    const auto& centroid = centroids[static_cast<std::size_t>(c)];
    for (std::size_t j = 0; j < std::min(e.size(), centroid.size()); ++j)
      dot += e[j] * centroid[j], ne += e[j] * e[j], nc += centroid[j] * centroid[j];
    return ne > 0 && nc > 0 ? dot / std::sqrt(ne * nc) : 0.0;
  };
  for (std::size_t i = 0; i < count; ++i) {
    if (!timed[i].piece) continue;
    const auto found = wholeOf.find({timed[i].chunkIndex, timed[i].speakerIndex});
    // When the whole is absent or was matched to no cluster (-2), there is nothing to fall back on
    // and the piece keeps its own assignment.
    if (found == wholeOf.end() || found->second < 0 || found->second >= clusters) continue;
    const std::int64_t best = assignments[i];
    if (best == found->second || best < 0 || best >= clusters) continue;
    // Written as a negated comparison so that a NaN difference also returns the piece to its
    // whole.
    if (!(cosine(embeddings[i], best) - cosine(embeddings[i], found->second) >= margin)) assignments[i] = found->second;
  }
}

// Picks the cluster that looks most like a mixture of voices: one where at least three quarters of
// the counted whole speakers have a piece assigned to a different cluster. Returns nothing when no
// cluster reaches that share, which ends the dropping loop in cluster.
std::optional<std::size_t> OfflineDiarizerManager::joinedCluster(const std::vector<TimedEmbedding>& timed,
                                                                 const std::vector<std::int64_t>& assignments,
                                                                 std::int64_t clusterCount) {
  const std::size_t count = std::min(timed.size(), assignments.size());
  const auto K = static_cast<std::size_t>(std::max<std::int64_t>(clusterCount, 0));
  // Holds the index of the whole embedding rather than its cluster, because the mark below is set
  // on that embedding.
  std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> wholeOf;
  for (std::size_t i = 0; i < count; ++i)
    if (!timed[i].piece) wholeOf[{timed[i].chunkIndex, timed[i].speakerIndex}] = i;
  std::vector<char> joined(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    if (!timed[i].piece) continue;
    const auto found = wholeOf.find({timed[i].chunkIndex, timed[i].speakerIndex});
    // One differing piece is enough, and further ones do not count twice, since this sets a flag
    // and not a tally.
    if (found != wholeOf.end() && assignments[i] != assignments[found->second]) joined[found->second] = 1;
  }
  std::vector<std::size_t> members(K, 0), joins(K, 0);
  for (std::size_t i = 0; i < count; ++i) {
    // Only whole speakers flagged as clustered are counted, so the short ones that were merely
    // given the nearest cluster do not sway the share.
    if (timed[i].piece || !timed[i].clustered || assignments[i] < 0 || assignments[i] >= clusterCount) continue;
    ++members[static_cast<std::size_t>(assignments[i])];
    joins[static_cast<std::size_t>(assignments[i])] += joined[i] ? 1 : 0;
  }
  // The most plainly joined one first; equal shares by fewer members.
  std::optional<std::size_t> worst;
  for (std::size_t k = 0; k < K; ++k) {
    // The three-quarter test in whole numbers: 3 joined of 4 gives 12 < 12, which is false, so the
    // cluster is a candidate; 3 of 5 gives 12 < 15 and is skipped. An empty cluster is skipped as
    // well, which keeps zero counts out of the comparison below.
    if (members[k] == 0 || 4 * joins[k] < 3 * members[k]) continue;
    // Shares are compared by cross-multiplying, without rounding. If the worst so far has 3 of 4
    // and this one 9 of 10, a = 9 × 4 = 36 exceeds b = 3 × 10 = 30 and this one takes over. Before
    // there is a worst, value_or(k) merely keeps the index valid.
    const std::size_t a = joins[k] * members[worst.value_or(k)], b = joins[worst.value_or(k)] * members[k];
    if (!worst || a > b || (a == b && members[k] < members[*worst])) worst = k;
  }
  return worst;
}

// Measures how far apart the mean projections of two clusters lie under a given metric matrix, and
// returns the nearest pair below the limit. The cluster with more members comes first, as the
// caller keeps the first and dissolves the second.
std::optional<std::pair<std::size_t, std::size_t>> OfflineDiarizerManager::pitchMovedPair(
    const std::vector<TimedEmbedding>& timed, const std::vector<std::vector<double>>& projections,
    const std::vector<std::int64_t>& assignments, std::int64_t clusterCount, const std::vector<double>& metric,
    double limit) {
  // The metric is a square matrix stored flat, so its side is the root of its size: 16384 values
  // mean 128 dimensions. A size that is not a square, or fewer than two clusters, yields no pair.
  const auto n = static_cast<std::size_t>(std::llround(std::sqrt(static_cast<double>(metric.size()))));
  if (n == 0 || n * n != metric.size() || clusterCount < 2) return std::nullopt;
  const auto K = static_cast<std::size_t>(clusterCount);
  std::vector<std::vector<double>> sums(K, std::vector<double>(n, 0.0));
  std::vector<std::size_t> members(K, 0);
  const std::size_t count = std::min({timed.size(), projections.size(), assignments.size()});
  for (std::size_t i = 0; i < count; ++i) {
    if (timed[i].piece || !timed[i].clustered || assignments[i] < 0 || assignments[i] >= clusterCount) continue;
    const auto& p = projections[i];
    // One infinite or NaN value would spoil the whole cluster's mean, so such a projection is left
    // out, as is one too short for the metric.
    if (p.size() < n || !std::all_of(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n), [](double x) { return std::isfinite(x); }))
      continue;
    const auto k = static_cast<std::size_t>(assignments[i]);
    for (std::size_t j = 0; j < n; ++j) sums[k][j] += p[j];
    ++members[k];
  }
  std::optional<std::pair<std::size_t, std::size_t>> nearest;
  // Starting from the limit makes the search and the threshold one test; a pair at exactly the
  // limit is not taken.
  double least = limit;
  std::vector<double> d(n);
  for (std::size_t a = 0; a < K; ++a)
    for (std::size_t b = a + 1; b < K; ++b) {
      if (members[a] == 0 || members[b] == 0) continue;
      for (std::size_t j = 0; j < n; ++j)
        d[j] = sums[a][j] / static_cast<double>(members[a]) - sums[b][j] / static_cast<double>(members[b]);
      double q = 0;
      // The quadratic form of the difference d, with the metric read row by row. For d = {1, 2}
      // and the metric {2, 0, 0, 1}, q is 2 × 1 + 1 × 4 = 6.
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) q += d[i] * metric[i * n + j] * d[j];
      if (q < least) {
        least = q;
        // With equal member counts the lower number comes first.
        nearest = members[b] > members[a] ? std::pair{b, a} : std::pair{a, b};
      }
    }
  return nearest;
}

// Gives every piece a speaker slot of its own, so that reconstruction can send parts of one local
// speaker to different clusters. It always fills chunkSpeakers with the cluster of each slot per
// window, but returns a new segmentation only when there are usable pieces; without them the
// caller goes on with the original one.
std::optional<SegmentationOutput> OfflineDiarizerManager::splitByPieces(const SegmentationOutput& seg,
                                                         const std::vector<TimedEmbedding>& embeddings,
                                                         const std::vector<std::int64_t>& assignments,
                                                         std::int64_t clusterCount,
                                                         std::vector<std::vector<std::int64_t>>& chunkSpeakers) {
  const std::int64_t S = std::max<std::int64_t>(seg.numSpeakers, 0);
  const auto chunks = static_cast<std::size_t>(std::max<std::int64_t>(seg.numChunks, 0));
  // Checks all the numbers later used as indices, so an embedding outside the segmentation or
  // without a cluster takes no part.
  const auto usable = [&](std::size_t i) {
    const auto& t = embeddings[i];
    return t.chunkIndex >= 0 && t.chunkIndex < seg.numChunks && t.speakerIndex >= 0 && t.speakerIndex < S &&
           assignments[i] >= 0 && assignments[i] < clusterCount;
  };
  const std::size_t count = std::min(assignments.size(), embeddings.size());
  // The pieces of each local speaker, in order.
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::size_t>> pieces;
  // The largest number of pieces of any local speaker sets the slots per speaker for the whole
  // recording. Starting at 1 keeps the layout unchanged when there are no pieces. With 3 local
  // speakers and at most 2 pieces there are 6 slots, and speaker 1 owns slots 2 and 3.
  std::size_t most = 1;
  for (std::size_t i = 0; i < count; ++i)
    if (embeddings[i].piece && usable(i)) {
      auto& list = pieces[{embeddings[i].chunkIndex, embeddings[i].speakerIndex}];
      list.push_back(i);
      most = std::max(most, list.size());
    }
  const auto slots = static_cast<std::int64_t>(most);
  // Slots begin at -2, the same mark assignEmbeddings uses for a speaker matched to no cluster.
  chunkSpeakers.assign(chunks, std::vector<std::int64_t>(static_cast<std::size_t>(S * slots), -2));
  for (std::size_t i = 0; i < count; ++i) {
    const auto& t = embeddings[i];
    if (t.piece || !usable(i)) continue;
    // The whole speaker's cluster goes to its first slot. It stands for speakers without pieces
    // and is overwritten below for those that have them.
    chunkSpeakers[static_cast<std::size_t>(t.chunkIndex)][static_cast<std::size_t>(t.speakerIndex * slots)] = assignments[i];
  }
  // This return must come after the loop above, because the caller needs chunkSpeakers even when
  // nothing is split.
  if (pieces.empty()) return std::nullopt;
  // Each local speaker's frames go to the slot of their piece: the local
  // speaker s of a window becomes slots s × slots + k, one per piece.
  SegmentationOutput out;
  out.numChunks = seg.numChunks;
  out.numFrames = seg.numFrames;
  out.numSpeakers = S * slots;
  out.frameDuration = seg.frameDuration;
  out.chunkOffsets = seg.chunkOffsets;
  out.speakerWeights.resize(seg.speakerWeights.size());
  for (std::size_t w = 0; w < seg.speakerWeights.size(); ++w) {
    const auto& frames = seg.speakerWeights[w];
    auto& into = out.speakerWeights[w];
    into.assign(frames.size(), std::vector<float>(static_cast<std::size_t>(S * slots), 0.0f));
    for (std::int64_t s = 0; s < S; ++s) {
      const auto found = pieces.find({static_cast<std::int64_t>(w), s});
      for (std::size_t f = 0; f < frames.size(); ++f) {
        if (static_cast<std::size_t>(s) >= frames[f].size()) continue;
        std::size_t k = 0;
        if (found != pieces.end()) {
          // The piece whose frames hold f; a frame no piece holds (no weight
          // of this local speaker) stays with the first.
          for (std::size_t j = 0; j < found->second.size(); ++j) {
            const auto& weights = embeddings[found->second[j]].frameWeights;
            // Where two pieces both hold the frame, the earlier one gets it, so the weight is
            // written to a single slot and not counted twice.
            if (f < weights.size() && weights[f] > 0) {
              k = j;
              break;
            }
          }
        }
        // The original weight is moved, not the piece's own, so the slots of a speaker together
        // carry exactly what that speaker had.
        into[f][static_cast<std::size_t>(s * slots) + k] = frames[f][static_cast<std::size_t>(s)];
      }
      if (found != pieces.end() && w < chunkSpeakers.size())
        for (std::size_t j = 0; j < found->second.size(); ++j)
          chunkSpeakers[w][static_cast<std::size_t>(s * slots) + j] = assignments[found->second[j]];
    }
  }
  return out;
}

OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig c) : config(std::move(c)) {}

void OfflineDiarizerManager::initialize(OfflineDiarizerModels loaded) {
  // This only warns; loading goes on whatever the system version.
  if (platform::currentOperatingSystemVersion().major == 14) {
    logger.warning(
        "macOS 14 has a known Apple BNNS bug that can crash offline diarization (EXC_BAD_ACCESS in libBNNS) when "
        "predictions run on the BNNS CPU path. Reproduced 1200/1200 with .cpuAndNeuralEngine on hosts without an ANE; "
        "serialization does not help. GPU-enabled routing (.all) is reported to stop reproduction but is unverified. "
        "Fixed in macOS 15.");
  }
  // The models must be stored before the span embedder is built, since it is made from them. A
  // later reload replaces both, so embedSpans does not go on with the embedder of the earlier
  // models.
  models = std::move(loaded);
  spanEmbedder = std::make_shared<OfflineSpanEmbedder>(*models, config);
  logger.info("Offline diarizer models initialized");
}

// Runs one window-sized input through the model and discards the result. Waiting with get makes
// the time logged by prewarm cover the whole prediction and brings a failure out here as an
// exception.
void OfflineDiarizerManager::prewarmSegmentation(const platform::ml::Model& model, const OfflineDiarizerConfig& config) {
  platform::ml::MultiArray silence({1, 1, config.segmentation.windowSamples()}, platform::ml::MultiArrayDataType::float32);
  model.predictionAsync(ZeroCopyDiarizerFeatureProvider({{"audio", silence}})).get();
}

// Feeds the embedding models the smallest input that still counts as speech: one window with one
// frame in which a single speaker has full weight. The frame is as long as the window, so it spans
// all the audio handed over.
void OfflineDiarizerManager::prewarmEmbeddingStack(const OfflineDiarizerModels& loaded) const {
  OfflineEmbeddingExtractor extractor(loaded.fbankModel, loaded.embeddingModel, makePlda(loaded), config);
  SegmentationOutput one;
  one.logProbs = {{{0.0f}}};
  one.speakerWeights = {{{1.0f}}};
  one.numChunks = 1;
  one.numFrames = 1;
  one.numSpeakers = 1;
  one.chunkOffsets = {0.0};
  // The lower bound keeps the frame duration positive even for a configured window of zero.
  one.frameDuration = std::max(config.segmentation.windowDurationSeconds, 0.001);
  ArrayAudioSampleSource silence(std::vector<float>(static_cast<std::size_t>(config.segmentation.windowSamples()), 0.0f));
  extractor.extractEmbeddings(silence, one);
}

// Prewarming is optional: a standard exception is logged and dropped, so it does not make
// prepareModels fail. The two stages have separate try blocks, so a failure in the first still
// lets the second run.
void OfflineDiarizerManager::prewarm() const {
  auto start = Clock::now();
  try {
    prewarmSegmentation(models->segmentationModel, config);
    logger.debug("Segmentation model prewarmed in " + fixedText(secondsSince(start), 3) + "s");
  } catch (const std::exception& error) {
    logger.debug("Segmentation prewarm skipped: " + describe(error));
  }
  start = Clock::now();
  try {
    prewarmEmbeddingStack(*models);
    logger.debug("Embedding stack prewarmed in " + fixedText(secondsSince(start), 3) + "s");
  } catch (const std::exception& error) {
    logger.debug("Embedding prewarm skipped: " + describe(error));
  }
}

// Loads the models in up to two attempts. The first uses whatever the cache holds; if it fails for
// a reason a fresh copy might cure, the cached repository is removed and the load repeated once.
// An error from the second attempt is logged and passed to the caller.
void OfflineDiarizerManager::prepareModels(std::optional<fs::path> directory,
                                           std::optional<platform::ml::ModelConfiguration> configuration,
                                           bool forceReload) {
  // Models already held are kept even if a different directory or configuration is passed; only
  // forceReload replaces them.
  if (!forceReload && models) {
    logger.debug("Offline diarizer models already prepared; skipping load");
    return;
  }
  const fs::path root = (directory ? fs::absolute(*directory) : MLModelConfigurationUtils::defaultModelsDirectory()).lexically_normal();
  if (forceReload) {
    try {
      purgeRepository(root);
    } catch (const std::exception& error) {
      logger.warning("Failed to purge diarizer cache during forced reload: " + describe(error));
    }
  }
  try {
    // A throw from load leaves the current models as they were, because initialize is reached only
    // with a complete set.
    auto loaded = OfflineDiarizerModels::load(root, configuration);
    initialize(std::move(loaded));
    prewarm();
    logger.info("Offline diarizer models loaded from " + root.string());
    return;
  } catch (const std::exception& error) {
    logger.error("Initial offline diarizer model load failed: " + describe(error));
    // A cancellation, a transient network error or offline mode keeps the
    // cache as the loader left it: no purge, no second load.
    if (ModelHub::isCancellationError(std::current_exception()) ||
        ModelHub::isTransientNetworkError(std::current_exception()) || ModelHub::offlineMode())
      throw;
  }
  logger.info("Attempting fallback download and compilation");
  try {
    // Without this removal the second attempt would find the same files that just failed. If it
    // cannot be done, the load is still tried.
    purgeRepository(root);
  } catch (const std::exception& error) {
    logger.warning("Failed to remove cached diarizer repo before fallback: " + describe(error));
  }
  try {
    auto loaded = OfflineDiarizerModels::load(root, configuration);
    // Read before the models are moved into initialize, after which loaded should not be used.
    const double duration = loaded.compilationDuration;
    initialize(std::move(loaded));
    prewarm();
    logger.info("Fallback download + compile completed in " + fixedText(duration, 2) + "s at " + root.string());
  } catch (const std::exception& error) {
    logger.error("Fallback offline diarizer model load failed: " + describe(error));
    throw;
  }
}

DiarizationResult OfflineDiarizerManager::process(std::vector<float> audio, Progress progress, std::stop_token stop) {
  return cluster(prepare(std::move(audio), std::move(progress), stop), stop);
}

DiarizationResult OfflineDiarizerManager::process(std::shared_ptr<const AudioSampleSource> source, double seconds,
                                                  Progress progress, std::stop_token stop) {
  return cluster(prepare(std::move(source), seconds, std::move(progress), stop), stop);
}

// Decodes the file into a disk-backed source and runs both stages on it. The source has to last
// until clustering ends, since that stage reads the audio again for noise, pitch and re-embedding.
DiarizationResult OfflineDiarizerManager::process(const fs::path& audioFile, Progress progress, std::stop_token stop) {
  AudioSourceFactory factory;
  auto [source, seconds] = factory.makeDiskBackedSource(audioFile, static_cast<int>(config.segmentation.sampleRate),
                                                        AudioConverter::ResamplerQuality::balanced);
  auto shared = std::make_shared<DiskBackedAudioSampleSource>(std::move(source));
  // Errors from the clean-up are swallowed, so they neither discard a finished result nor replace
  // the error that is on its way out.
  const auto cleanUp = [&] {
    try {
      shared->cleanup();
    } catch (const std::exception&) {
    }
  };
  try {
    auto result = cluster(prepare(shared, seconds, std::move(progress), stop), stop);
    cleanUp();
    return result;
  } catch (...) {
    cleanUp();
    throw;
  }
}

// Samples already in memory took no loading time, hence the 0.0.
PreparedDiarization OfflineDiarizerManager::prepare(std::vector<float> audio, Progress progress, std::stop_token stop) {
  return prepare(std::make_shared<ArrayAudioSampleSource>(std::move(audio)), 0.0, std::move(progress), stop);
}

// Runs segmentation and embedding extraction at the same time: the first sends each finished
// window into a stream and the second reads from it. Both write into local variables that are read
// only after the threads have ended, and the first failure of either stops the other and is
// rethrown here.
PreparedDiarization OfflineDiarizerManager::prepare(std::shared_ptr<const AudioSampleSource> source,
                                                    double audioLoadingSeconds, Progress progress,
                                                    std::stop_token stop) {
  config.validate();
  platform::throwIfCancelled(stop);
  if (!models) prepareModels();
  if (!models) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");

  const auto start = Clock::now();
  const std::int64_t step = config.segmentation.stepSamples();
  const std::int64_t count = source->sampleCount();
  // The number of windows told to the progress callback, rounded up and at least 1: 40000 samples
  // at a step of 16000 give 55999 / 16000 = 3.
  const std::int64_t expected = std::max<std::int64_t>(1, (count + step - 1) / step);
  auto stream = SegmentationChunkStream::make();
  std::stop_source stopSource;
  std::mutex errorMutex;
  std::exception_ptr firstError;
  const auto fail = [&](std::exception_ptr error) {
    {
      std::lock_guard lock(errorMutex);
      // Stopping one worker can make it fail in turn; keeping the first error reports the cause
      // and not its consequence.
      if (!firstError) firstError = error;
    }
    // Both signals are needed: the stop token reaches a worker busy computing, while finishing the
    // stream reaches one that is waiting for a chunk.
    stopSource.request_stop();
    stream->finish(error);
  };
  // The caller's stop ends both workers as a failure of either does.
  const std::stop_callback outside(stop, [&] { stopSource.request_stop(); });
  std::optional<SegmentationOutput> segmentation;
  std::optional<std::vector<TimedEmbedding>> embeddings;
  double segmentationSeconds = 0, embeddingSeconds = 0;
  // The workers use this copy of the model set, and a copy of the configuration, rather than the
  // members of the manager.
  const OfflineDiarizerModels workerModels = *models;
  {
    // The threads are joined at the closing brace of this block. That is why they may capture
    // locals by reference, and why firstError and the two results can be read after it without the
    // lock.
    std::jthread segmentationWorker([&, source, workerModels, workerConfig = config] {
      const auto began = Clock::now();
      try {
        OfflineSegmentationProcessor processor;
        auto output = processor.process(
            *source, workerModels.segmentationModel, workerConfig,
            [&](const SegmentationChunk& chunk) {
              // Called on the segmentation thread, not the caller's, and counted from 1.
              if (progress) progress(chunk.chunkIndex + 1, expected);
              return !stream->send(chunk);
            },
            stopSource.get_token());
        // Marks the normal end of the chunks, so that the embedding worker does not wait for more.
        stream->finish();
        segmentationSeconds = secondsSince(began);
        segmentation = std::move(output);
      } catch (...) {
        fail(std::current_exception());
      }
    });
    std::jthread embeddingWorker([&, source, workerModels, workerConfig = config] {
      try {
        OfflineEmbeddingExtractor extractor(workerModels.fbankModel, workerModels.embeddingModel, makePlda(workerModels),
                                            workerConfig);
        const auto began = Clock::now();
        // This consumes chunks while segmentation is still producing them, so its time includes
        // waiting and overlaps the segmentation time. The two must not be added up as wall time.
        auto list = extractor.extractEmbeddings(*stream, *source, stopSource.get_token());
        embeddingSeconds = secondsSince(began);
        embeddings = std::move(list);
      } catch (...) {
        fail(std::current_exception());
      }
    });
  }
  if (firstError) std::rethrow_exception(firstError);
  // Guards the dereferences below in case a worker ended without either an error or a result.
  if (!segmentation || !embeddings)
    throw OfflineDiarizationError::processingFailed("Offline preparation workers ended without complete results");
  logger.debug("Segmentation completed in " + diarization::decimalText(segmentationSeconds) + "s (async)");
  logger.debug("Embedding extraction produced " + std::to_string(embeddings->size()) + " vectors in " +
               diarization::decimalText(embeddingSeconds) + "s (async)");
  PreparedDiarization prepared;
  prepared.audioSource = std::move(source);
  prepared.segmentation = std::move(*segmentation);
  prepared.timedEmbeddings = std::move(*embeddings);
  prepared.audioLoadingSeconds = audioLoadingSeconds;
  prepared.segmentationSeconds = segmentationSeconds;
  prepared.embeddingExtractionSeconds = embeddingSeconds;
  prepared.prepareWallSeconds = secondsSince(start);
  return prepared;
}

// Gives each embedding the number of a centroid by cosine similarity. Unconstrained, each takes
// its nearest. Constrained, the embeddings of one window are matched together so that no two share
// a centroid, and one left over gets -2. Without centroids all of them get 0.
std::vector<std::int64_t> OfflineDiarizerManager::assignEmbeddings(const std::vector<std::vector<double>>& embeddings,
                                                                   const std::vector<std::int64_t>& chunkIndices,
                                                                   const std::vector<std::vector<double>>& centroids,
                                                                   bool constrained) {
  if (embeddings.empty()) return {};
  if (centroids.empty()) return std::vector<std::int64_t>(embeddings.size(), 0);
  std::vector<std::vector<double>> units;
  for (const auto& c : centroids) units.push_back(normalisedOrSame(c));
  std::vector<std::vector<double>> similarity(embeddings.size(), std::vector<double>(centroids.size(), 0.0));
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    const auto e = normalisedOrSame(embeddings[i]);
    for (std::size_t c = 0; c < units.size(); ++c) {
      // Vectors of different length cannot be compared; their similarity stays 0.
      if (e.empty() || e.size() != units[c].size()) continue;
      double dot = 0;
      for (std::size_t j = 0; j < e.size(); ++j) dot += e[j] * units[c][j];
      similarity[i][c] = dot;
    }
  }
  std::vector<std::int64_t> out(embeddings.size(), 0);
  // Matching needs a choice of centroids and a window number for every embedding; otherwise the
  // nearest centroid is used.
  if (constrained && centroids.size() >= 2 && chunkIndices.size() == embeddings.size()) {
    std::map<std::int64_t, std::vector<std::size_t>> byChunk;
    for (std::size_t i = 0; i < chunkIndices.size(); ++i) byChunk[chunkIndices[i]].push_back(i);
    for (const auto& [chunk, members] : byChunk) {
      std::vector<std::vector<double>> rows;
      for (auto i : members) rows.push_back(similarity[i]);
      // The window is matched for the best sum, not row by row. With rows {0.9, 0.8} and {0.85,
      // 0.2} both would pick centroid 0 alone; matched, 0.8 + 0.85 = 1.65 beats 0.9 + 0.2 = 1.1,
      // so the first goes to centroid 1.
      const auto columns = maximumScoreAssignment(rows);
      for (std::size_t r = 0; r < members.size(); ++r) out[members[r]] = columns[r] >= 0 ? columns[r] : -2;
    }
    return out;
  }
  // The strict comparison gives ties to the lower number. A row of NaN is never greater either, so
  // it ends up at 0.
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    std::size_t best = 0;
    for (std::size_t c = 1; c < centroids.size(); ++c)
      if (similarity[i][c] > similarity[i][best]) best = c;
    out[i] = static_cast<std::int64_t>(best);
  }
  return out;
}

// Forms clusters from the reliable whole speakers, then assigns every embedding to the resulting
// centroids, and only then corrects the set: mixed clusters are dropped first, then clusters of
// one voice at different pitch are joined. Each correction changes the centroids and assigns
// everything again. The final numbers go to reconstruction, which builds the segments.
DiarizationResult OfflineDiarizerManager::cluster(const PreparedDiarization& prepared, std::stop_token stop) const {
  if (!models) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
  platform::throwIfCancelled(stop);
  const auto stageStart = Clock::now();
  const PLDATransform plda = makePlda(*models);
  if (prepared.timedEmbeddings.empty()) throw OfflineDiarizationError::noSpeechDetected();

  // These run parallel to timedEmbeddings and keep that index throughout; the valid lists below
  // have an order of their own.
  std::vector<std::vector<double>> all, projections;
  std::vector<std::int64_t> chunkIndices;
  for (const auto& t : prepared.timedEmbeddings) {
    all.emplace_back(t.embedding256.begin(), t.embedding256.end());
    projections.push_back(t.rho128);
    chunkIndices.push_back(t.chunkIndex);
  }
  const auto clusteringStart = Clock::now();
  std::vector<std::size_t> valid;
  // Only the local speakers long enough to be sure of shape the clusters;
  // the short ones are given the nearest of them afterwards.
  const auto finite = [&](std::size_t i) {
    for (double x : all[i])
      if (!std::isfinite(x)) return false;
    return true;
  };
  // Pieces of a local speaker never shape the clusters.
  const auto whole = [&](std::size_t i) { return !prepared.timedEmbeddings[i].piece; };
  // The choice is relaxed in steps: finite whole speakers flagged as clustered, then any finite
  // whole speaker, then any whole speaker. A short recording with nothing but brief turns
  // therefore still gets clusters.
  for (std::size_t i = 0; i < all.size(); ++i)
    if (finite(i) && whole(i) && prepared.timedEmbeddings[i].clustered) valid.push_back(i);
  if (valid.empty())
    for (std::size_t i = 0; i < all.size(); ++i)
      if (finite(i) && whole(i)) valid.push_back(i);
  if (valid.empty())
    for (std::size_t i = 0; i < all.size(); ++i)
      if (whole(i)) valid.push_back(i);
  std::vector<std::vector<double>> validEmbeddings, validProjections;
  for (auto i : valid) validEmbeddings.push_back(all[i]), validProjections.push_back(projections[i]);
  logger.debug("Clustering will use " + std::to_string(valid.size()) + "/" + std::to_string(all.size()) +
               " embeddings (NaN filtered)");

  // Under a room's noise the voices lie closer together: the distances both
  // clusterings see are stretched by the recording's own measure of it.
  double stretch = 1.0;
  const bool pitchJoins = !config.clustering.pitchMetric.empty() && config.clustering.pitchMergeDistance > 0;
  std::optional<double> snrDb;
  // Measuring noise reads the recording, so it is done only when one of the three settings that
  // use it is on. Without it snrDb stays empty and the joins further down are off.
  if ((config.clustering.noiseStretch > 1 || pitchJoins || config.clustering.shiftMergeCents > 0) && prepared.audioSource)
    snrDb = RecordingNoise::measure(*prepared.audioSource, config.segmentation.sampleRate).snrDb();
  if (config.clustering.noiseStretch > 1 && snrDb) {
    stretch = config.clustering.stretchFor(*snrDb);
    logger.debug("Speech " + diarization::decimalText(*snrDb) + " dB over the noise floor: distances stretched " +
                 diarization::decimalText(stretch) + " times");
    // Only the copies used for clustering are scaled; the unscaled projections are needed later by
    // pitchMovedPair, whose metric and limit know nothing of the stretch. Scaling every value by
    // 1.2 turns a distance of 0.5 into 0.6.
    if (stretch != 1.0)
      for (auto& projection : validProjections)
        for (auto& x : projection) x *= stretch;
  }
  std::vector<std::int64_t> labels;
  if (validEmbeddings.size() >= 2) {
    // The embeddings themselves are not scaled here; the stretch is worked into the threshold
    // instead.
    labels = AHCClustering().cluster(validEmbeddings, AHCClustering::stretchedThreshold(config.clustering.threshold, stretch),
                                     stop);
  } else {
    labels = {0};
  }
  std::optional<SpeakerCountConstraints> constraints;
  const auto& c = config.clustering;
  if (c.numSpeakers || c.minSpeakers || c.maxSpeakers)
    constraints = SpeakerCountConstraints::resolve(static_cast<std::int64_t>(validEmbeddings.size()), c.numSpeakers,
                                                   c.minSpeakers, c.maxSpeakers);
  // The labels from the first clustering are the starting point of this second one, which works on
  // the projections. Speaker count limits are applied to its output afterwards.
  VBxClustering vbx;
  vbx.config = config;
  vbx.pldaTransform = plda;
  auto output = vbx.cluster(validProjections, labels, stop);
  output = VBxClustering::enforceSpeakerCountBounds(std::move(output), validEmbeddings, constraints, stop);
  platform::throwIfCancelled(stop);

  std::vector<std::vector<double>> centroids;
  if (!validEmbeddings.empty()) {
    const std::size_t d = validEmbeddings.front().size();
    // When the count was adjusted to the limits, the centroids that came with it are used as they
    // are; rebuilding them from gamma could bring back the old count.
    if (output.wasAdjusted && !output.centroids.empty()) {
      centroids = output.centroids;
    } else {
      bool done = false;
      if (!output.gamma.empty() && !output.pi.empty()) {
        for (std::size_t k = 0; k < output.pi.size(); ++k) {
          // Components whose prior has shrunk to almost nothing are not speakers and get no
          // centroid.
          if (!(output.pi[k] > 1e-7)) continue;
          std::vector<double> sum(d, 0.0);
          double weight = 0;
          // The centroid is a mean of the embeddings weighted by gamma, although gamma came from
          // the projections; this relies on both lists having the same order. Weights 0.9 and 0.1
          // on the values 1 and 3 give (0.9 + 0.3) / 1 = 1.2.
          for (std::size_t j = 0; j < std::min(output.gamma.size(), validEmbeddings.size()); ++j) {
            const double g = k < output.gamma[j].size() ? output.gamma[j][k] : 0.0;
            if (!(g > 0)) continue;
            for (std::size_t x = 0; x < d && x < validEmbeddings[j].size(); ++x) sum[x] += g * validEmbeddings[j][x];
            weight += g;
          }
          if (weight > 0)
            for (auto& v : sum) v /= weight;
          else
            sum.assign(d, 0.0);
          centroids.push_back(std::move(sum));
        }
        done = !centroids.empty();
      }
      // If no component survived, the labels of the first clustering give plain means instead.
      if (!done && labels.size() == validEmbeddings.size()) {
        std::map<std::int64_t, std::pair<std::vector<double>, std::int64_t>> byLabel;
        for (std::size_t j = 0; j < labels.size(); ++j) {
          auto& [sum, count] = byLabel[labels[j]];
          if (sum.empty()) sum.assign(d, 0.0);
          for (std::size_t x = 0; x < d && x < validEmbeddings[j].size(); ++x) sum[x] += validEmbeddings[j][x];
          ++count;
        }
        for (auto& [label, entry] : byLabel) {
          for (auto& v : entry.first) v /= static_cast<double>(entry.second);
          centroids.push_back(entry.first);
        }
      }
    }
  }
  // With no usable cluster at all, everything is taken as one speaker, so the steps below have at
  // least one centroid.
  if (centroids.empty() && !all.empty()) {
    std::vector<double> mean(all.front().size(), 0.0);
    for (const auto& e : all)
      for (std::size_t x = 0; x < mean.size() && x < e.size(); ++x) mean[x] += e[x];
    for (auto& v : mean) v /= static_cast<double>(all.size());
    centroids.push_back(std::move(mean));
  }

  // A count forced by limits may be lower than the number of speakers in a window, where
  // one-to-one matching would leave some without a cluster; nearest assignment is used then.
  const bool constrained = config.clustering.constrainedAssignment && !output.wasAdjusted && centroids.size() >= 2;
  // Reads the centroids by reference as they are at the moment of the call, so it must be run
  // after every change to them. The size is tested again inside because the list can shrink to
  // one.
  const auto assignAll = [&] {
    auto assigned = assignEmbeddings(all, chunkIndices, centroids, constrained && centroids.size() >= 2);
    if (constrained && centroids.size() >= 2) {
      // A piece is matched to no other local speaker of its window.
      const auto nearest = assignEmbeddings(all, chunkIndices, centroids, false);
      std::vector<std::vector<double>> wholes;
      std::vector<std::int64_t> wholeChunks;
      std::vector<std::size_t> wholeIndices;
      for (std::size_t i = 0; i < all.size(); ++i)
        if (prepared.timedEmbeddings[i].piece) {
          assigned[i] = nearest[i];
        } else {
          wholes.push_back(all[i]), wholeChunks.push_back(chunkIndices[i]), wholeIndices.push_back(i);
        }
      // With pieces present, the whole speakers are matched again by themselves. Otherwise a
      // window with speakers A and B and a piece of A would offer three rows for two centroids,
      // and the piece could push a real speaker out.
      if (wholes.size() < all.size()) {
        const auto matched = assignEmbeddings(wholes, wholeChunks, centroids, true);
        for (std::size_t j = 0; j < wholeIndices.size(); ++j) assigned[wholeIndices[j]] = matched[j];
      }
    }
    // Comes last because it compares the pieces with the final clusters of their whole speakers.
    keepWholeUnlessClearlyAnother(prepared.timedEmbeddings, all, centroids, config.embedding.pieceMargin, assigned);
    return assigned;
  };
  auto assignments = assignAll();
  // A cluster nearly all of whose local speakers hold a piece of another
  // voice is made of runs joining two voices (the mixture of an overlap),
  // not of a speaker: it is dropped and its speech given to the others. (A
  // speaker of short turns, often joined to the neighbours', has about half
  // its local speakers so.) A count of speakers the caller fixed stays.
  const std::int64_t fewest = std::max<std::int64_t>(1, c.minSpeakers.value_or(0));
  // Each pass removes one centroid or leaves the loop, so it ends. One cluster is kept at the
  // least, or the caller's minimum if higher.
  while (static_cast<std::int64_t>(centroids.size()) > fewest && !c.numSpeakers) {
    platform::throwIfCancelled(stop);
    const auto k = joinedCluster(prepared.timedEmbeddings, assignments, static_cast<std::int64_t>(centroids.size()));
    if (!k) break;
    logger.debug("Cluster " + std::to_string(*k + 1) + " is made of runs joining two voices; dropped");
    centroids.erase(centroids.begin() + static_cast<std::ptrdiff_t>(*k));
    assignments = assignAll();
  }
  // The larger of two clusters takes the other in: the centroid weighed by
  // both, and every embedding assigned afresh.
  const auto join = [&](std::size_t kept, std::size_t joined) {
    // The weights are counted from the assignments as they were before the join. Clusters of 30
    // and 10 members with the values 1 and 3 give (30 + 9 - 9 + 30) / 40 = 1.5.
    std::array<double, 2> weight{};
    for (auto a : assignments)
      if (a == static_cast<std::int64_t>(kept)) weight[0] += 1;
      else if (a == static_cast<std::int64_t>(joined)) weight[1] += 1;
    auto& into = centroids[kept];
    const auto& from = centroids[joined];
    const double total = std::max(1.0, weight[0] + weight[1]);
    for (std::size_t x = 0; x < std::min(into.size(), from.size()); ++x)
      into[x] = (weight[0] * into[x] + weight[1] * from[x]) / total;
    // Erasing moves every later cluster down by one, kept included if it lay behind. The old
    // numbers are wrong until the next line assigns everything again.
    centroids.erase(centroids.begin() + static_cast<std::ptrdiff_t>(joined));
    assignments = assignAll();
  };
  // One voice whose pitch moved between turns can make two clusters; only
  // a clear recording is trusted to tell such a move from another voice
  // (a room's noise masks what else sets two voices of like pitch apart).
  const bool clear = snrDb && *snrDb >= c.noiseClearDb && !c.numSpeakers;
  if (pitchJoins && clear) {
    while (static_cast<std::int64_t>(centroids.size()) > fewest) {
      platform::throwIfCancelled(stop);
      // Searched afresh after each join, because centroids and members have changed. The limit on
      // the distance and the minimum count both end the loop.
      const auto pair = pitchMovedPair(prepared.timedEmbeddings, projections, assignments,
                                       static_cast<std::int64_t>(centroids.size()), c.pitchMetric, c.pitchMergeDistance);
      if (!pair) break;
      logger.debug("Clusters " + std::to_string(pair->first + 1) + " and " + std::to_string(pair->second + 1) +
                   " differ as one voice's change of pitch; joined");
      join(pair->first, pair->second);
    }
  }
  // One voice moved whole between turns (pitch and formants by one ratio)
  // can make clusters of its own: two whose pitches and spectra agree on a
  // move small enough and which, each moved onto the other by it, come
  // nearer the other voice than their own, and near it, are one. The parts
  // are measured once, as the clusters stand, so a chain of small moves
  // joins link by link.
  if (c.shiftMergeCents > 0 && clear && prepared.audioSource && centroids.size() >= 2 &&
      static_cast<std::int64_t>(centroids.size()) > fewest) {
    const double rate = config.segmentation.sampleRate;
    const auto& audio = *prepared.audioSource;
    const auto frames = soleFrames(prepared.segmentation, prepared.timedEmbeddings, assignments, centroids.size(),
                                   audio.sampleCount(), rate);
    const std::size_t parts = centroids.size();
    std::vector<std::optional<double>> pitches(parts);
    std::vector<std::vector<double>> spectra(parts);
    // Pitch is the return value, and the spectrum is written into spectra[p] by the same call.
    for (std::size_t p = 0; p < parts; ++p) pitches[p] = clusterPitch(audio, frames[p], rate, spectra[p]);
    std::vector<std::vector<std::optional<double>>> shifts(parts, std::vector<std::optional<double>>(parts));
    for (std::size_t p = 0; p < parts; ++p)
      for (std::size_t q = p + 1; q < parts; ++q)
        shifts[p][q] = VoiceShift::measuredShift(pitches[p], pitches[q], spectra[p], spectra[q], c.shiftAgreementCents);
    // Parts are the clusters as they stand here. Their centroids are copied because the live list
    // changes with each join, while the comparisons below go on speaking of parts.
    const auto partCentroids = centroids;
    // Maps a part to the cluster that holds it now; at the start each part is its own cluster.
    std::vector<std::size_t> clusterOf(parts);
    for (std::size_t p = 0; p < parts; ++p) clusterOf[p] = p;
    std::optional<OfflineEmbeddingExtractor> extractor;
    const std::int64_t W = config.segmentation.windowSamples();
    // The search starts again after each join and would ask about the same pairs, so every verdict
    // is remembered and a pair is embedded once at most.
    std::map<std::pair<std::size_t, std::size_t>, bool> judged;
    const auto matches = [&](std::size_t p, std::size_t q) {
      const auto found = judged.find({p, q});
      if (found != judged.end()) return found->second;
      bool same = false;
      // A quarter more than one window is asked for; add below cuts or repeats the speech to
      // exactly one window.
      const auto speechP = clusterSpeech(audio, frames[p], rate, W + W / 4);
      const auto speechQ = clusterSpeech(audio, frames[q], rate, W + W / 4);
      if (!speechP.empty() && !speechQ.empty() && W > 0) {
        if (!extractor) extractor.emplace(models->fbankModel, models->embeddingModel, plda, config);
        // An octave is 1200 cents and doubles the frequency: a shift of 1200 gives 2, one of 100
        // gives about 1.06. Q is moved by the inverse, so the two meet in opposite directions.
        const double ratio = std::exp2(*shifts[p][q] / 1200);
        // Each moved onto the other's pitch, then as it is, one window each.
        std::vector<float> joined;
        const auto add = [&](const std::vector<float>& v) {
          std::vector<float> window(static_cast<std::size_t>(W), 0.0f);
          // Speech shorter than the window is repeated from its start, so the window holds no
          // silence: 3 samples in a window of 8 are read as 0, 1, 2, 0, 1, 2, 0, 1.
          for (std::size_t i = 0; i < window.size() && !v.empty(); ++i) window[i] = v[i % v.size()];
          joined.insert(joined.end(), window.begin(), window.end());
        };
        add(VoiceShift::resampled(speechP, ratio));
        add(VoiceShift::resampled(speechQ, 1.0 / ratio));
        add(speechP);
        add(speechQ);
        const ArrayAudioSampleSource source(std::move(joined));
        std::vector<TimeSpan> spans;
        // One span per window, in the order added: e[0] is P moved, e[1] is Q moved, e[2] is P as
        // it is and e[3] is Q as it is. Changing the order above would break the comparisons
        // below.
        for (int k = 0; k < 4; ++k) spans.push_back({double(k) * double(W) / rate, double(k + 1) * double(W) / rate});
        const auto e = extractor->embedSpans(source, spans, stop);
        if (e.size() == 4) {
          const auto& cp = partCentroids[p];
          const auto& cq = partCentroids[q];
          const double pToQ = cosineOf(e[0], cq) - cosineOf(e[0], cp), qToP = cosineOf(e[1], cp) - cosineOf(e[1], cq);
          // Each nearer the other than its own, and the two on average as
          // near the other as a share of the other's own speech is: a move
          // that only spoils a voice leaves it near neither.
          const double ownQ = cosineOf(e[3], cq), ownP = cosineOf(e[2], cp);
          // The two own cosines are tested first, so the divisions are by positive numbers. With
          // 0.6 against an own 0.8 and 0.5 against an own 0.8, the shares are 0.75 and 0.625, and
          // their mean 0.6875 is held against shiftMatchShare.
          same = pToQ > 0 && qToP > 0 && ownQ > 0 && ownP > 0 &&
                 (cosineOf(e[0], cq) / ownQ + cosineOf(e[1], cp) / ownP) / 2 >= c.shiftMatchShare;
          logger.debug("Clusters " + std::to_string(p + 1) + " and " + std::to_string(q + 1) + ", " +
                       diarization::decimalText(*shifts[p][q]) +
                       " cents apart, each moved onto the other's pitch: " + (same ? "one voice" : "two voices"));
        }
      }
      // Refusals are stored too, including those for too little speech.
      judged[{p, q}] = same;
      return same;
    };
    while (static_cast<std::int64_t>(centroids.size()) > fewest) {
      platform::throwIfCancelled(stop);
      const auto pair = shiftedPair(shifts, clusterOf, c.shiftMergeCents, matches);
      if (!pair) break;
      // The pair names parts, so both are translated into present cluster numbers before the
      // members are counted.
      std::size_t a = clusterOf[pair->first], b = clusterOf[pair->second];
      std::size_t sizeA = 0, sizeB = 0;
      for (auto k : assignments) sizeA += k == static_cast<std::int64_t>(a), sizeB += k == static_cast<std::int64_t>(b);
      const auto [kept, gone] = sizeB > sizeA ? std::pair{b, a} : std::pair{a, b};
      logger.debug("Clusters " + std::to_string(kept + 1) + " and " + std::to_string(gone + 1) +
                   " are one voice moved higher or lower; joined");
      join(kept, gone);
      // Repeats in clusterOf what join did to the centroids: first gone becomes kept, then the
      // numbers above gone move down. With {0, 1, 2, 3}, kept 3 and gone 1, this gives {0, 3, 2,
      // 3} and then {0, 2, 1, 2}. The order matters, as the second step expects that no part still
      // carries the number gone.
      for (auto& k : clusterOf) k = k == gone ? kept : k;
      for (auto& k : clusterOf) k = k > gone ? k - 1 : k;
    }
  }
  platform::throwIfCancelled(stop);

  std::vector<std::vector<std::int64_t>> chunkSpeakers;
  const auto split = splitByPieces(prepared.segmentation, prepared.timedEmbeddings, assignments,
                                   static_cast<std::int64_t>(centroids.size()), chunkSpeakers);
  // A reference into split when there were pieces, so split has to stay alive until the segments
  // are built.
  const SegmentationOutput& seg = split ? *split : prepared.segmentation;

  // Taken before reconstruction, so the clustering time covers the joins but not any re-embedding.
  const double clusteringSeconds = secondsSince(clusteringStart);
  if (!assignments.empty()) {
    std::map<std::int64_t, std::int64_t> histogram;
    // Embeddings matched to no cluster appear here under -2.
    for (auto a : assignments) ++histogram[a];
    std::string text = "[";
    bool comma = false;
    for (const auto& [k, n] : histogram) text += (comma ? ", " : "") + std::to_string(k) + ": " + std::to_string(n), comma = true;
    logger.debug("Clustering completed in " + diarization::decimalText(clusteringSeconds) + "s with " + std::to_string(centroids.size()) +
                 " centroids (assignment histogram: " + text + "])");
  } else {
    logger.debug("Clustering completed in " + diarization::decimalText(clusteringSeconds) + "s with no assignments");
  }

  platform::throwIfCancelled(stop);
  // Stays empty when re-embedding is switched off or there are no centroids, and is handed to
  // buildSegments in that state.
  OfflineReconstruction::SpanEmbedder reembed;
  if (config.zeroVoteReembed.enabled && !centroids.empty()) {
    auto extractor = std::make_shared<const OfflineEmbeddingExtractor>(models->fbankModel, models->embeddingModel, plda, config);
    reembed = makeZeroVoteEmbedder(extractor, prepared.audioSource, stop);
  }
  OfflineReconstruction reconstruction{config};
  auto segments = reconstruction.buildSegments(seg, chunkSpeakers, centroids, reembed);
  DiarizationResult result;
  // The database is built before the segments are moved into the result, since they are empty or
  // unspecified afterwards.
  result.speakerDatabase = buildSpeakerDatabase(segments);
  result.segments = std::move(segments);
  // The export and the chunk embeddings hold one entry per local speaker,
  // as before pieces: its own embedding and cluster.
  std::vector<TimedEmbedding> wholes;
  std::vector<std::int64_t> wholeAssignments;
  if (config.export_.embeddingsPath || config.exposeChunkEmbeddings)
    for (std::size_t i = 0; i < std::min(assignments.size(), prepared.timedEmbeddings.size()); ++i)
      if (!prepared.timedEmbeddings[i].piece)
        wholes.push_back(prepared.timedEmbeddings[i]), wholeAssignments.push_back(assignments[i]);
  if (config.export_.embeddingsPath) exportEmbeddings(wholes, wholeAssignments, *config.export_.embeddingsPath);
  if (config.exposeChunkEmbeddings) result.chunkEmbeddings = buildPublicChunkEmbeddings(wholes, wholeAssignments);

  // What remains of both stages once the three measured times are taken off. Segmentation and
  // embedding overlap, so this can go below zero: 10 s of preparation and 3 s here, less 8, 9 and
  // 2, gives -6, which is reported as 0.
  const double post = prepared.prepareWallSeconds + secondsSince(stageStart) - prepared.segmentationSeconds -
                      prepared.embeddingExtractionSeconds - clusteringSeconds;
  const PipelineTimings timings(models->compilationDuration, prepared.audioLoadingSeconds, prepared.segmentationSeconds,
                                prepared.embeddingExtractionSeconds, clusteringSeconds, post > 0 ? post : 0);
  result.timings = timings;
  return result;
}

// Embeds given time spans without any clustering. The embedder tested here is set by initialize,
// so it is there once the models have been loaded.
std::vector<std::vector<float>> OfflineDiarizerManager::embedSpans(const AudioSampleSource& audioSource,
                                                                   const std::vector<TimeSpan>& spans) {
  config.validate();
  if (!models) prepareModels();
  if (!spanEmbedder) throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
  return spanEmbedder->embed(audioSource, spans);
}

// Writes one JSON object per embedding, replacing the file if it exists. The assignments may be
// shorter than the embeddings; an entry without one gets cluster -1.
void OfflineDiarizerManager::exportEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                              const std::vector<std::int64_t>& assignments, const std::string& path) {
  platform::json::Encoder encoder;
  platform::json::Value list = platform::json::Value::array();
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    const auto& t = embeddings[i];
    list.push_back(platform::json::ObjectWriter(encoder)
                       .field("chunkIndex", t.chunkIndex)
                       .field("speakerIndex", t.speakerIndex)
                       .field("startFrame", t.startFrame)
                       .field("endFrame", t.endFrame)
                       .field("startTime", t.startTime)
                       .field("endTime", t.endTime)
                       .field("embedding256", t.embedding256)
                       .field("rho128", t.rho128)
                       .field("cluster", i < assignments.size() ? assignments[i] : std::int64_t{-1})
                       .done());
  }
  const std::string bytes = platform::json::dump(list);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw OfflineDiarizationError::exportFailed("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so a full disk may show only now; the stream is tested
  // again after it for that reason.
  out.close();
  if (!out) throw OfflineDiarizationError::exportFailed("cannot write " + path);
  static const AppLogger exportLogger("OfflineDiarizer");
  exportLogger.info("Exported " + std::to_string(embeddings.size()) + " embeddings to " + path);
}

std::vector<ChunkEmbedding> OfflineDiarizerManager::buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                                                               const std::vector<std::int64_t>& assignments) {
  // With lists of different length an embedding could be given another's speaker, so nothing is
  // returned and a warning is logged instead of throwing.
  if (embeddings.size() != assignments.size()) {
    static const AppLogger chunkLogger("OfflineDiarizer");
    chunkLogger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(embeddings.size()) +
                        ") != assignments.count (" + std::to_string(assignments.size()) +
                        "); chunkEmbeddings will be empty");
    return {};
  }
  std::vector<ChunkEmbedding> out;
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    const auto& t = embeddings[i];
    // Speaker names count from 1 while clusters count from 0, so cluster 0 becomes S1.
    out.push_back({"S" + std::to_string(assignments[i] + 1), t.chunkIndex, t.speakerIndex, t.startTime, t.endTime,
                   t.embedding256, t.rho128});
  }
  return out;
}

}  // namespace dezerezizi

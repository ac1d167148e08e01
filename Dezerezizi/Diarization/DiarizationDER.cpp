/*
 * Compares two speaker labellings on a shared frame grid. Each list's labels are numbered and its
 * segments painted into a frames × speakers table; the frames two speakers share then decide the
 * mapping through minimumCostAssignment. A last pass counts errors frame by frame, and the
 * whole-number counts become seconds only at the end. The collar affects that last pass alone, so
 * the mapping also draws on frames near reference boundaries.
 */
#include "Dezerezizi/Diarization/DiarizationDER.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "Dezerezizi/Diarization/Assignment/Assignment.h"
#include "Dezerezizi/Foundation/NumberText.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizationError.h"

namespace dezerezizi {

namespace {

// labels lists distinct speakers in order of first appearance; indexOfSegment runs parallel to the
// segment list and points into labels.
struct Indexed {
  std::vector<std::string> labels;
  std::vector<std::size_t> indexOfSegment;
};

Indexed indexSpeakers(const std::vector<DERSpeakerSegment>& segments) {
  Indexed out;
  std::unordered_map<std::string, std::size_t> seen;
  for (const auto& s : segments) {
    // A known speaker keeps its first number, so speakers A, B, A give labels {A, B} and indexes
    // {0, 1, 0}.
    auto [it, inserted] = seen.emplace(s.speaker, out.labels.size());
    if (inserted) out.labels.push_back(s.speaker);
    out.indexOfSegment.push_back(it->second);
  }
  return out;
}

// Frame nearest to a time, ties to the lower frame.
std::int64_t nearestFrame(double seconds, double step) {
  // 2.5 steps become frame 2 and 2.6 become frame 3. The clamp comes before the cast, so a huge
  // quotient still fits the integer.
  const double f = std::ceil(seconds / step - 0.5);
  return static_cast<std::int64_t>(std::clamp(f, -1.0, 4.0e9));
}

std::vector<std::uint8_t> activity(const std::vector<DERSpeakerSegment>& segments, const Indexed& index,
                                   std::int64_t frames, double step) {
  const std::size_t speakers = index.labels.size();
  std::vector<std::uint8_t> table(static_cast<std::size_t>(frames) * speakers, 0);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& s = segments[i];
    // An empty or reversed segment paints nothing, yet its speaker still has a column in the
    // table.
    if (!(s.start < s.end)) continue;
    const std::int64_t first = std::max<std::int64_t>(0, nearestFrame(s.start, step));
    // The frame range is half-open, so adjoining segments share no frame: with step 0.5, a segment
    // from 1.0 to 2.0 fills frames 2 and 3. Writing 1 rather than adding counts a speaker's own
    // overlapping segments once.
    const std::int64_t last = std::min<std::int64_t>(frames, nearestFrame(s.end, step));
    for (std::int64_t f = first; f < last; ++f) table[static_cast<std::size_t>(f) * speakers + index.indexOfSegment[i]] = 1;
  }
  return table;
}

void checkTimes(const std::vector<DERSpeakerSegment>& segments) {
  for (const auto& s : segments) {
    if (!std::isfinite(s.start) || !std::isfinite(s.end))
      throw OfflineDiarizationError::invalidConfiguration("DER segment of " + s.speaker + " has a time that is not finite");
  }
}

}  // namespace

DERResult DiarizationDER::compute(const std::vector<DERSpeakerSegment>& reference,
                                  const std::vector<DERSpeakerSegment>& hypothesis, double step, double collar) {
  using diarization::decimalText;
  // The negated comparison turns NaN away as well.
  if (!(step > 0) || !std::isfinite(step))
    throw OfflineDiarizationError::invalidConfiguration("DER frame step must be positive and finite, got " + decimalText(step));
  if (!(collar >= 0) || !std::isfinite(collar))
    throw OfflineDiarizationError::invalidConfiguration("DER collar must be finite and >= 0, got " + decimalText(collar));
  checkTimes(reference);
  checkTimes(hypothesis);

  const Indexed ref = indexSpeakers(reference);
  const Indexed hyp = indexSpeakers(hypothesis);
  const std::size_t R = ref.labels.size();
  const std::size_t H = hyp.labels.size();

  double T = 0;
  for (const auto& s : reference) T = std::max(T, s.end);
  for (const auto& s : hypothesis) T = std::max(T, s.end);
  // The extra frame gives even T = 0 a grid of one frame. The size is tested as a double, before
  // the cast, so an infinite quotient is refused too.
  const double frameCount = std::ceil(T / step) + 1;
  if (!(frameCount < 2147483648.0))
    throw OfflineDiarizationError::invalidConfiguration("DER grid of " + decimalText(frameCount) +
                                                        " frames is too large");
  const auto F = static_cast<std::int64_t>(frameCount);

  DERResult result;
  if (R == 0 && H == 0) return result;

  const auto refActive = activity(reference, ref, F, step);
  const auto hypActive = activity(hypothesis, hyp, F, step);

  std::vector<std::int64_t> overlap(H * R, 0);
  for (std::int64_t f = 0; f < F; ++f) {
    const auto* hr = hypActive.data() + static_cast<std::size_t>(f) * H;
    const auto* rr = refActive.data() + static_cast<std::size_t>(f) * R;
    for (std::size_t h = 0; h < H; ++h) {
      if (!hr[h]) continue;
      for (std::size_t r = 0; r < R; ++r) overlap[h * R + r] += rr[r];
    }
  }

  const std::size_t n = std::max(H, R);
  std::int64_t M = 0;
  for (auto o : overlap) M = std::max(M, o);
  // The solver minimises, so overlap is subtracted from the largest one, and padding costs the
  // same as no overlap. Overlaps {5, 4; 4, 0} become costs {0, 1; 1, 5}; the crossed pairing costs
  // 2 against 5 and shares 8 frames instead of 5.
  std::vector<std::int64_t> costs(n * n, M);
  for (std::size_t h = 0; h < H; ++h)
    for (std::size_t r = 0; r < R; ++r) costs[h * n + r] = M - overlap[h * R + r];
  const auto assigned = minimumCostAssignment(costs, static_cast<std::int64_t>(n));
  std::vector<std::int64_t> mappedTo(H, -1);
  for (std::size_t h = 0; h < H; ++h) {
    const auto r = assigned[h];
    // The solver pairs every row, so padded columns and pairs without a common frame are dropped
    // here.
    if (r >= 0 && static_cast<std::size_t>(r) < R && overlap[h * R + static_cast<std::size_t>(r)] > 0) {
      mappedTo[h] = r;
      result.mapping[hyp.labels[h]] = ref.labels[static_cast<std::size_t>(r)];
    }
  }

  std::vector<std::uint8_t> scored(static_cast<std::size_t>(F), 1);
  if (collar > 0) {
    const double half = collar * 0.5;
    auto unscore = [&](double b) {
      // The excluded zone is widened to whole frames: a boundary at 2.0 with collar 1.0 and step
      // 0.25 removes frames 6 to 9.
      const double lo = std::max(0.0, std::floor((b - half) / step));
      const double hi = std::min(static_cast<double>(F), std::ceil((b + half) / step));
      for (auto f = static_cast<std::int64_t>(lo); f < static_cast<std::int64_t>(hi); ++f) scored[static_cast<std::size_t>(f)] = 0;
    };
    for (const auto& s : reference) {
      if (!(s.start < s.end)) continue;
      unscore(s.start);
      unscore(s.end);
    }
  }

  std::int64_t missFrames = 0, falseAlarmFrames = 0, confusionFrames = 0, refFrames = 0;
  for (std::int64_t f = 0; f < F; ++f) {
    if (!scored[static_cast<std::size_t>(f)]) continue;
    const auto* hr = hypActive.data() + static_cast<std::size_t>(f) * H;
    const auto* rr = refActive.data() + static_cast<std::size_t>(f) * R;
    std::int64_t r = 0, h = 0, c = 0;
    for (std::size_t i = 0; i < R; ++i) r += rr[i];
    for (std::size_t i = 0; i < H; ++i) {
      if (!hr[i]) continue;
      ++h;
      // The mapping is one-to-one, so c cannot exceed r or h and the confusion below stays at or
      // above zero.
      if (mappedTo[i] >= 0 && rr[static_cast<std::size_t>(mappedTo[i])]) ++c;
    }
    // With r = 2, h = 3 and c = 1, the frame adds no miss, one false alarm and one confusion.
    missFrames += std::max<std::int64_t>(0, r - h);
    falseAlarmFrames += std::max<std::int64_t>(0, h - r);
    confusionFrames += std::min(r, h) - c;
    // Two reference speakers talking at once add 2, so totalRefSpeech is speaker time, not elapsed
    // time.
    refFrames += r;
  }
  result.miss = static_cast<double>(missFrames) * step;
  result.falseAlarm = static_cast<double>(falseAlarmFrames) * step;
  result.confusion = static_cast<double>(confusionFrames) * step;
  result.totalRefSpeech = static_cast<double>(refFrames) * step;
  // With no scored reference speech the rate is 0, and falseAlarm still reports any extra speech.
  // The rate can exceed 1.
  result.der = result.totalRefSpeech > 0 ? (result.confusion + result.falseAlarm + result.miss) / result.totalRefSpeech : 0;
  return result;
}

}  // namespace dezerezizi

std::size_t std::hash<dezerezizi::DERSpeakerSegment>::operator()(const dezerezizi::DERSpeakerSegment& s) const noexcept {
  // +0.0 folds a negative zero onto zero so equal segments hash alike.
  std::size_t h = std::hash<std::string>{}(s.speaker);
  // The shifts of the running hash make the result depend on the order in which start and end are
  // mixed in.
  const auto mix = [&](double v) { h ^= std::hash<double>{}(v + 0.0) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  mix(s.start);
  mix(s.end);
  return h;
}

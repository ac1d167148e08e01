// The gain curve of one lane: speech cut into stretches of one gain each,
// music at 0 dB, and short ramps in the pauses that keep boosts off quiet
// sound.
#include <algorithm>
#include <cmath>
#include <limits>

#include "TirlowEngine/SoundChain/Leveller.h"

namespace tirlow {

namespace {

using Stretch = Leveller::Stretch;
using Edge = LaneContext::Edge;

constexpr double tamingWindowSeconds = 0.5;     // each side of a stretch's middle
constexpr double tamingAllowanceDB = 4;
constexpr double tamingShare = 0.75;
constexpr double correctionWindowSeconds = 1.5;
constexpr double correctionAllowanceDB = 2;
constexpr double correctionShare = 0.5;
constexpr double largestCorrectionDB = 4;
constexpr double quietBelowVoiceDB = 20;
constexpr double shortestQuietRun = 0.25;
constexpr double quietStartRamp = 0.05;
constexpr double quietEndRamp = 0.02;
constexpr double halfChangeRamp = 0.15;

float clampGain(double gain) {
  return float(std::clamp(gain, -double(Leveller::gainLimitDB), double(Leveller::gainLimitDB)));
}

double middleOf(const Stretch& s) { return (s.start + s.end) / 2; }

std::optional<VoicedLoudness> spanLoudness(const LaneContext& context, double start, double end) {
  const FrameRange frames = Leveller::framesOfSpan(start, end, context.frameCount());
  return context.voicedLoudness(frames.lower, frames.upper);
}

std::optional<float> larger(std::optional<float> a, std::optional<float> b) {
  if (a && b) return std::max(*a, *b);
  return a ? a : b;
}

void tameSingleSpeaker(const LaneContext& context, std::vector<Stretch>& stretches) {
  std::vector<std::pair<float, std::int64_t>> values;
  for (const Stretch& s : stretches) {
    if (const auto v = spanLoudness(context, s.start, s.end)) values.emplace_back(v->loudness, v->count);
  }
  if (values.empty()) {
    for (Stretch& s : stretches) s.gain = 0;
    return;
  }
  std::stable_sort(values.begin(), values.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  double total = 0;
  for (const auto& v : values) total += double(v.second);
  double running = 0;
  float median = values.back().first;
  for (const auto& v : values) {
    running += double(v.second);
    if (running >= total / 2) {
      median = v.first;
      break;
    }
  }
  // A passage well above the speaker's usual level is cut by three
  // quarters of the excess; the cut fades with a one-second time constant.
  double carried = 0;
  double previous = -std::numeric_limits<double>::infinity();
  for (Stretch& s : stretches) {
    const double c = middleOf(s);
    double wanted = 0;
    if (const auto w = spanLoudness(context, c - tamingWindowSeconds, c + tamingWindowSeconds)) {
      const double excess = double(w->loudness) - double(median) - tamingAllowanceDB;
      if (excess >= 0) wanted = -tamingShare * excess;
    }
    carried = std::min(carried * std::exp(-(c - previous)), wanted);
    previous = c;
    s.gain = float(std::max(std::min(carried, 0.0), -double(Leveller::gainLimitDB)));
  }
}

void correctWithinTurns(const LaneContext& context, std::vector<Stretch>& stretches) {
  for (Stretch& s : stretches) {
    if (s.turns.size() != 1) continue;
    const auto& entry = context.measured[std::size_t(*s.turns.begin())];
    if (!entry || !entry->loudness) continue;
    const double c = middleOf(s);
    FrameRange window = Leveller::framesOfSpan(c - correctionWindowSeconds, c + correctionWindowSeconds,
                                               context.frameCount());
    window.lower = std::max(window.lower, entry->range.lower);
    window.upper = std::min(window.upper, entry->range.upper);
    if (window.empty()) continue;
    const auto w = context.voicedLoudness(window.lower, window.upper);
    if (!w) continue;
    const double d = double(w->loudness) - double(*entry->loudness);
    const double n = std::fabs(d) >= correctionAllowanceDB
                         ? std::min((std::fabs(d) - correctionAllowanceDB) * correctionShare, largestCorrectionDB)
                         : 0.0;
    s.gain = clampGain(d > 0 ? double(s.gain) - n : double(s.gain) + n);
  }
}

struct Span {
  double start;
  double end;
};

// Runs of quiet frames inside [a, b] of at least a quarter second.
std::vector<Span> quietRuns(const LaneContext& context, double a, double b, std::optional<float> va,
                            std::optional<float> vb) {
  const std::optional<float> voice = larger(va, vb);
  const float threshold = voice ? std::max(float(double(*voice) - quietBelowVoiceDB), Leveller::speechFloorLUFS)
                                : Leveller::speechFloorLUFS;
  const double firstFrame = std::ceil(a / Leveller::frameSeconds);
  const double endFrame = std::floor(b / Leveller::frameSeconds);
  std::vector<Span> runs;
  if (!(firstFrame < endFrame)) return runs;
  // Frames far outside the lane are all quiet: bounded so they convert.
  constexpr double farthest = 0x1p62;
  const std::int64_t first = std::int64_t(std::clamp(firstFrame, -farthest, farthest));
  const std::int64_t end = std::int64_t(std::clamp(endFrame, -farthest, farthest));
  const std::int64_t frames = context.frameCount();
  const auto quiet = [&](std::int64_t f) {
    if (f >= frames || f < 0) return true;
    if (Leveller::frameLoudness(context.voiceEnergy[std::size_t(f)]) < threshold) return true;
    return !context.counts(context.lane, f);
  };
  for (std::int64_t f = first; f < end;) {
    if (!quiet(f)) {
      ++f;
      continue;
    }
    // A quiet run crosses the frames before the lane and after it in one step.
    std::int64_t after = f + 1;
    while (after < end && quiet(after)) {
      after = after < 0 ? std::min<std::int64_t>(0, end) : after >= frames ? end : after + 1;
    }
    const double start = f == first ? a : double(f) * Leveller::frameSeconds;
    const double stop = after == end ? b : double(after) * Leveller::frameSeconds;
    if (stop - start >= shortestQuietRun) runs.push_back({start, stop});
    f = after;
  }
  return runs;
}

struct Ramp {
  double start;
  double end;
  float before;
  float after;
};

// The points of one pause from a to b, gain A before and B after.
void pause(const LaneContext& context, GainCurve& curve, double a, double b, float A, float B,
           std::optional<float> va, std::optional<float> vb) {
  curve.append(a, A);
  if (!(a < b)) {
    curve.append(b, B);
    return;
  }
  const std::vector<Span> runs = std::max(A, B) > 0 ? quietRuns(context, a, b, va, vb) : std::vector<Span>{};
  const double middle = (a + b) / 2;
  std::vector<std::pair<double, Edge>> edges = {{middle, Edge::middle}};
  for (const Span& run : runs) {
    edges.emplace_back(run.start, Edge::quietStarts);
    edges.emplace_back(run.end, Edge::quietEnds);
  }
  std::stable_sort(edges.begin(), edges.end(), [](const auto& x, const auto& y) { return x.first < y.first; });

  std::vector<double> times = {a};
  for (const auto& edge : edges) {
    if (edge.first > times.back()) times.push_back(edge.first);
  }
  if (b > times.back()) times.push_back(b);

  // The gain of each interval between neighbouring times.
  std::vector<float> gains;
  for (std::size_t i = 0; i + 1 < times.size(); ++i) {
    const double m = (times[i] + times[i + 1]) / 2;
    float g = m < middle ? A : B;
    for (const Span& run : runs) {
      if (run.start < m && m < run.end) g = std::min(g, 0.0f);
    }
    gains.push_back(g);
  }
  const auto edgeAt = [&](double t, Edge kind) {
    return std::any_of(edges.begin(), edges.end(), [&](const auto& e) { return e.first == t && e.second == kind; });
  };

  std::vector<Ramp> ramps;
  for (std::size_t i = 0; i < times.size(); ++i) {
    const float before = i == 0 ? A : gains[i - 1];
    const float after = i < gains.size() ? gains[i] : B;
    if (before == after) continue;
    const double t = times[i];
    Ramp ramp{t - halfChangeRamp, t + halfChangeRamp, before, after};
    if (edgeAt(t, Edge::quietStarts)) {
      ramp.start = t, ramp.end = t + quietStartRamp;
    } else if (edgeAt(t, Edge::quietEnds)) {
      ramp.start = t - quietEndRamp, ramp.end = t;
    }
    // Keep the ramp's length but move it inside [a, b].
    const double length = ramp.end - ramp.start;
    if (ramp.start < a) ramp.start = a, ramp.end = std::min(a + length, b);
    if (ramp.end > b) ramp.end = b, ramp.start = std::max(a, b - length);
    ramps.push_back(ramp);
  }
  // Overlapping ramps meet in the middle of their overlap.
  for (std::size_t i = 1; i < ramps.size(); ++i) {
    Ramp& previous = ramps[i - 1];
    Ramp& next = ramps[i];
    if (next.start < previous.end) {
      const double m = (next.start + previous.end) / 2;
      previous.end = std::max(previous.start, m);
      next.start = std::min(std::max(m, previous.end), next.end);
    }
  }
  double cursor = a;
  for (const Ramp& ramp : ramps) {
    const double t = std::max(ramp.start, cursor);
    curve.append(t, ramp.before);
    cursor = std::max(ramp.end, t);
    curve.append(cursor, ramp.after);
  }
  curve.append(std::max(b, cursor), B);
}

}  // namespace

GainCurve Leveller::curve(const LaneContext& context, const std::vector<std::int64_t>& labels,
                          const std::vector<TimeRange>& music) {
  // Speech stretches: runs of one label.
  std::vector<Stretch> speech;
  const std::int64_t frames = std::int64_t(labels.size());
  for (std::int64_t f = 0; f < frames;) {
    const std::int64_t label = labels[std::size_t(f)];
    std::int64_t after = f + 1;
    while (after < frames && labels[std::size_t(after)] == label) ++after;
    if (label != -2) {
      Stretch s;
      s.start = double(f) * frameSeconds;
      s.end = double(after) * frameSeconds;
      if (label >= 0) s.turns.insert(label);
      speech.push_back(std::move(s));
    }
    f = after;
  }
  for (Stretch& s : speech) {
    float gain = 0;
    bool any = false;
    for (std::int64_t turn : s.turns) {
      const auto& entry = turn < std::int64_t(context.measured.size()) ? context.measured[std::size_t(turn)]
                                                                       : std::optional<Measured>{};
      const float g = entry ? entry->gain : 0.0f;
      gain = any ? std::min(gain, g) : g;
      any = true;
      if (entry) {
        const auto found = context.speakerLoudness.find(entry->speaker);
        if (found != context.speakerLoudness.end()) s.voice = larger(s.voice, found->second);
      }
    }
    s.gain = any ? gain : 0.0f;
  }
  if (context.single) {
    tameSingleSpeaker(context, speech);
  } else {
    correctWithinTurns(context, speech);
  }

  std::vector<Stretch> all = std::move(speech);
  for (const TimeRange& range : joinedMusic(music)) {
    Stretch s;
    s.start = range.start;
    s.end = range.end;
    s.isMusic = true;
    all.push_back(std::move(s));
  }
  std::stable_sort(all.begin(), all.end(), [](const Stretch& x, const Stretch& y) {
    return x.start < y.start || (x.start == y.start && x.end < y.end);
  });
  std::vector<Stretch> merged;
  for (Stretch& s : all) {
    if (!merged.empty() && s.start <= merged.back().end) {
      Stretch& last = merged.back();
      last.end = std::max(last.end, s.end);
      last.turns.insert(s.turns.begin(), s.turns.end());
      last.isMusic = last.isMusic || s.isMusic;
      last.voice = larger(last.voice, s.voice);
      last.gain = last.isMusic ? 0.0f : std::min(last.gain, s.gain);
    } else {
      if (s.isMusic) s.gain = 0;
      merged.push_back(std::move(s));
    }
  }

  GainCurve result;
  if (merged.empty()) return result;
  const Stretch& first = merged.front();
  pause(context, result, std::min(first.start, 0.0), first.start, first.gain, first.gain, first.voice, first.voice);
  for (std::size_t k = 0; k + 1 < merged.size(); ++k) {
    pause(context, result, merged[k].end, merged[k + 1].start, merged[k].gain, merged[k + 1].gain, merged[k].voice,
          merged[k + 1].voice);
  }
  const Stretch& last = merged.back();
  pause(context, result, last.end, std::max(last.end, double(context.frameCount()) * frameSeconds), last.gain,
        last.gain, last.voice, last.voice);
  return result;
}

}  // namespace tirlow

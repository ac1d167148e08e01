#include "TirlowEngine/Analysis/BoundaryRefiner.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Ordering/TotalOrder.h"

namespace tirlow::BoundaryRefiner {

namespace {

constexpr std::int64_t noPrevious = -1000000000;
constexpr std::int64_t noNext = 1000000000;

struct Span {
  std::int64_t start;
  std::int64_t end;
};

}  // namespace

std::optional<std::int64_t> hop(double sampleRate) {
  if (!std::isfinite(sampleRate) || !(sampleRate > 0)) return std::nullopt;
  const double samples = 0.005 * sampleRate;
  if (!(samples < 2147483647.0)) return std::nullopt;
  const auto h = static_cast<std::int64_t>(samples);
  if (h == 0) return std::nullopt;
  return h;
}

std::vector<double> loudness(std::span<const float> samples, std::int64_t hop) {
  std::vector<double> out;
  if (hop <= 0) return out;
  const auto frames = static_cast<std::int64_t>(samples.size()) / hop;
  out.reserve(static_cast<std::size_t>(frames));
  for (std::int64_t i = 0; i < frames; ++i) {
    float sum = 0;
    for (std::int64_t k = 0; k < hop; ++k) sum += samples[i * hop + k] * samples[i * hop + k];
    const float mean = sum / static_cast<float>(hop);
    out.push_back(20 * std::log10(std::sqrt(static_cast<double>(mean) + 1e-12)));
  }
  return out;
}

std::vector<double> smooth(std::span<const double> e) {
  const std::size_t n = e.size();
  if (n < 3) return {};
  constexpr double third = 1.0 / 3.0;
  std::vector<double> out(n);
  out[0] = e[0] * third + e[1] * third;
  out[n - 1] = e[n - 2] * third + e[n - 1] * third;
  for (std::size_t j = 1; j + 1 < n; ++j) out[j] = e[j - 1] * third + e[j] * third + e[j + 1] * third;
  return out;
}

double percentile(std::span<const double> values, double p) {
  std::vector<double> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end(), platform::NanLastLess{});
  const auto n = static_cast<std::int64_t>(sorted.size());
  const double pos = (p / 100) * static_cast<double>(n - 1);
  const auto i = static_cast<std::int64_t>(std::floor(pos));
  const std::int64_t k = std::min(n - 1, i + 1);
  const double f = pos - static_cast<double>(i);
  const double lo = sorted[i], hi = sorted[k];
  return f < 0.5 ? lo + f * (hi - lo) : hi - (1 - f) * (hi - lo);
}

std::vector<Run> voicedRuns(std::span<const double> e, double s) {
  std::vector<Run> runs;
  if (e.empty()) return runs;
  const double floor = percentile(e, 10);
  const double threshold = floor + 8;
  // A run starts where the sound stands well above the floor, and its
  // edges follow the sound down to tailAboveFloor above it: in a room's noise a
  // word's quiet onset and tail lie between the two.
  const double tail = floor + tailAboveFloor;
  const auto n = static_cast<std::int64_t>(e.size());
  for (std::int64_t j = 0; j < n;) {
    if (!(e[j] > threshold)) {
      ++j;
      continue;
    }
    std::int64_t i = j;
    while (i < n && e[i] > threshold) ++i;
    const std::int64_t reach = runs.empty() ? 0 : runs.back().end;
    while (j > reach && e[j - 1] > tail) --j;
    while (i < n && e[i] > tail) ++i;
    if (!runs.empty() && static_cast<double>(j - runs.back().end) < 0.025 / s) {
      runs.back().end = i;
    } else {
      runs.push_back({j, i});
    }
    j = i;
  }
  std::erase_if(runs, [](const Run& r) { return r.end - r.start <= 2; });
  return runs;
}

std::vector<Word> refine(std::span<const Word> words, std::span<const double> e, double s) {
  const auto n = static_cast<std::int64_t>(e.size());
  std::vector<Word> out(words.begin(), words.end());
  if (words.empty() || n < 3) return out;
  const auto H = static_cast<std::int64_t>(0.15 / s), G = static_cast<std::int64_t>(0.5 / s);
  const auto T = static_cast<std::int64_t>(0.6 / s), L = static_cast<std::int64_t>(0.12 / s);
  // The shortest span a word keeps: crossing it out must cut its sound.
  const auto shortest = static_cast<std::int64_t>(std::ceil(shortestWordSeconds / s - 1e-9));

  const auto runs = voicedRuns(e, s);
  std::vector<std::int64_t> starts;
  for (const auto& r : runs) starts.push_back(r.start);
  const auto frameOf = [&](double t) {
    double f = t / s;
    if (std::isnan(f)) f = 0;
    f = std::clamp(f, 0.0, static_cast<double>(n - 1));
    return static_cast<std::int64_t>(f);
  };
  const std::size_t count = words.size();
  std::vector<Span> aligned(count);
  for (std::size_t k = 0; k < count; ++k) {
    aligned[k].start = frameOf(words[k].start);
    aligned[k].end = std::max(frameOf(words[k].end), aligned[k].start + 1);
  }
  // Touching runs: first and last index into `runs`, or none.
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> touching(count);
  for (std::size_t k = 0; k < count; ++k) {
    const auto [w, a] = aligned[k];
    const auto u = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), w) - starts.begin());
    for (std::size_t r = u > 0 ? u - 1 : 0; r < runs.size() && runs[r].start < a; ++r) {
      if (runs[r].end > w && std::min(runs[r].end, a) - std::max(runs[r].start, w) >= 2) {
        if (!touching[k]) touching[k] = {r, r};
        touching[k]->second = r;
      }
    }
  }
  std::vector<Span> spans = aligned;
  for (std::size_t k = 0; k < count; ++k) {
    if (!touching[k]) continue;
    const auto [w, a] = aligned[k];
    const std::int64_t B = runs[touching[k]->first].start, C = runs[touching[k]->second].end;
    const std::int64_t D = k > 0 ? aligned[k - 1].end : noPrevious;
    const std::int64_t E = k + 1 < count ? aligned[k + 1].start : noNext;
    std::int64_t start = B, end = C;
    if (B < w - H && (B < D || w - B > G)) start = w;
    if (C > a + H && (C > E || C - a > G)) end = a;
    spans[k] = {start, std::max(end, start + 1)};
  }
  for (std::size_t k = 0; k < count; ++k) {
    if (touching[k]) continue;
    const auto [v, u] = spans[k];
    const auto r = static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), v) - starts.begin());
    if (r < runs.size() && runs[r].start - v <= T) {
      const std::int64_t A = runs[r].start;
      spans[k] = {A, std::min(n, u + A - v)};
      touching[k] = {r, r};
    }
  }
  // Where two neighbours meet: never closer than `shortest` to the start of
  // the left word or the end of the right one, so that neither is squeezed
  // out by the other; a pair too short for that shares its span evenly.
  // Words that share a run were both snapped to its edges, so the quietest
  // frame is sought around the edge the aligner put between them.
  const auto meeting = [&](std::size_t k, bool quietest) {
    const Span& left = spans[k];
    const Span& right = spans[k + 1];
    const std::int64_t m =
        quietest ? (aligned[k].end + aligned[k + 1].start) / 2 : (left.end + right.start) / 2;
    const std::int64_t lo = left.start + shortest, hi = right.end - shortest;
    if (lo > hi) return (left.start + right.end) / 2;
    const std::int64_t c = std::clamp(m, lo, hi);
    if (!quietest) return c;
    // Of equally quiet frames the one nearest the centre wins (the earlier
    // of two equally near), so a flat stretch does not drift the edge.
    std::int64_t best = std::max({std::int64_t{0}, c - 12, lo});
    for (std::int64_t f = best; f < std::min({c + 13, n, hi + 1}); ++f)
      if (e[f] < e[best] || (e[f] == e[best] && std::abs(f - c) < std::abs(best - c))) best = f;
    return best;
  };
  for (std::size_t k = 0; k + 1 < count; ++k) {
    auto& left = spans[k];
    auto& right = spans[k + 1];
    const bool shared = touching[k] && touching[k + 1] && touching[k]->second == touching[k + 1]->first;
    if (shared || right.start < left.end) {
      const std::int64_t f = meeting(k, shared);
      left.end = f;
      right.start = f;
    }
  }
  for (std::size_t k = 0; k < count; ++k) {
    std::int64_t A = spans[k].end;
    const std::int64_t F = k + 1 < count ? spans[k + 1].start : n;
    for (auto r = static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), A) - starts.begin());
         r < runs.size(); ++r) {
      if (runs[r].start - A > H || runs[r].start >= F - 4 || runs[r].end - runs[r].start > L) break;
      A = runs[r].end;
    }
    spans[k].end = A;
  }
  for (std::size_t k = count; k-- > 0;) {
    if (k + 1 < count) spans[k].end = std::min(spans[k].end, spans[k + 1].start);
    spans[k].start = std::min(spans[k].start, spans[k].end);
  }
  // A word still shorter than `shortest` (its neighbours overlapped it
  // from both sides, or it came out of order) grows into the silence next
  // to it, then takes a share of a neighbour that can spare one.
  for (std::size_t k = 0; k < count; ++k) {
    Span& word = spans[k];
    std::int64_t need = shortest - (word.end - word.start);
    if (need <= 0) continue;
    const std::int64_t after = k + 1 < count ? spans[k + 1].start : n;
    const std::int64_t before = k > 0 ? spans[k - 1].end : 0;
    const std::int64_t later = std::min(need, std::max<std::int64_t>(0, after - word.end));
    word.end += later;
    need -= later;
    const std::int64_t earlier = std::min(need, std::max<std::int64_t>(0, word.start - before));
    word.start -= earlier;
    need -= earlier;
    if (need > 0 && k + 1 < count && word.end == spans[k + 1].start) {
      Span& next = spans[k + 1];
      const std::int64_t share = std::min(need, std::max<std::int64_t>(0, next.end - next.start - shortest));
      next.start += share;
      word.end += share;
      need -= share;
    }
    if (need > 0 && k > 0 && word.start == spans[k - 1].end) {
      Span& previous = spans[k - 1];
      const std::int64_t share = std::min(need, std::max<std::int64_t>(0, previous.end - previous.start - shortest));
      previous.end -= share;
      word.start -= share;
    }
  }
  // Short words side by side, which no neighbour could make room for, push
  // the words after them on, and the audio's end pushes them back.
  for (std::size_t k = 0; k < count; ++k) {
    if (k > 0) spans[k].start = std::max(spans[k].start, spans[k - 1].end);
    spans[k].end = std::max(spans[k].end, std::min(n, spans[k].start + shortest));
  }
  for (std::size_t k = count; k-- > 0;) {
    if (k + 1 < count) spans[k].end = std::min(spans[k].end, spans[k + 1].start);
    spans[k].start = std::min(spans[k].start, std::max<std::int64_t>(0, spans[k].end - shortest));
  }
  for (std::size_t k = 0; k < count; ++k) {
    out[k].start = static_cast<double>(spans[k].start) * s;
    out[k].end = static_cast<double>(spans[k].end) * s;
  }
  return out;
}

}  // namespace tirlow::BoundaryRefiner

#include "TirlowEngine/Analysis/BoundaryRefiner.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <complex>
#include <limits>

#include "platform/dsp/Fft/RealFftDouble.h"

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

struct PresenceMeter::State {
  std::int64_t hop;
  std::int64_t window;  // four frames, centred on the frame's own samples
  std::int64_t lead;    // samples of the window before its frame
  int size;             // FFT length, the window zero-padded
  std::vector<double> taper;
  std::vector<int> bandOf;  // per FFT bin, its band or -1
  std::vector<double> binsIn;
  platform::dsp::RealFftDouble fft;
  std::vector<double> input;
  std::vector<std::complex<double>> bins;
  std::vector<float> pending;  // samples from the next frame's window start on
  std::int64_t added = 0;
  std::int64_t frames = 0;  // frames whose window has been measured
  std::vector<float> power;  // per frame, `bands` band powers per sample
  std::vector<float> share;  // per frame, its own mean square over its window's
  double scale = 0;
  double taperEnergy = 0;

  static int fftSize(std::int64_t window) {
    int n = 2;
    while (n < window) n *= 2;
    return n;
  }
  State(std::int64_t h, double rate)
      : hop(h), window(4 * h), lead((4 * h - h) / 2), size(fftSize(4 * h)), fft(size) {
    taper.resize(static_cast<std::size_t>(window));
    double energy = 0;
    for (std::int64_t i = 0; i < window; ++i) {
      taper[i] = 0.5 - 0.5 * std::cos(2 * M_PI * (static_cast<double>(i) + 0.5) / static_cast<double>(window));
      energy += taper[i] * taper[i];
    }
    // A band's power per sample: white noise of mean square m gives m times
    // the band's share of the bins.
    scale = 2 / (energy * static_cast<double>(size));
    taperEnergy = energy;
    const int count = size / 2 + 1;
    bandOf.assign(static_cast<std::size_t>(count), -1);
    binsIn.assign(bands, 0);
    const double top = std::min(8000.0, rate / 2);
    for (int k = 1; k < count; ++k) {
      const double f = static_cast<double>(k) * rate / size;
      if (f >= top) break;
      const int b = std::min(bands - 1, static_cast<int>(f / top * bands));
      bandOf[k] = b;
      binsIn[b] += 1;
    }
    input.assign(static_cast<std::size_t>(size), 0.0);
    bins.resize(static_cast<std::size_t>(count));
    pending.assign(static_cast<std::size_t>(lead), 0.0f);
  }
  // The window starting at pending[at], silent past the samples.
  void measure(std::size_t at) {
    std::fill(input.begin(), input.end(), 0.0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(window) && at + i < pending.size(); ++i)
      input[i] = taper[i] * pending[at + i];
    fft.forward(input, bins);
    double sums[bands] = {};
    for (std::size_t k = 0; k < bins.size(); ++k)
      if (bandOf[k] >= 0) sums[bandOf[k]] += std::norm(bins[k]);
    // Digital silence: the 1e-12 of the loudness, spread over the bins.
    for (int b = 0; b < bands; ++b)
      power.push_back(static_cast<float>(sums[b] * scale + 1e-12 * binsIn[b] / static_cast<double>(bins.size())));
    // The window is four frames long: its power is shared out by the
    // frame's own mean square against the window's, so that a word's edge
    // in silence stays on its frame.
    double own = 0, windowed = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(window) && at + i < pending.size(); ++i) {
      const double v = pending[at + i];
      windowed += taper[i] * taper[i] * v * v;
      if (i >= static_cast<std::size_t>(lead) && i < static_cast<std::size_t>(lead + hop)) own += v * v;
    }
    share.push_back(static_cast<float>((own / static_cast<double>(hop) + 1e-12) / (windowed / taperEnergy + 1e-12)));
    ++frames;
  }
};

PresenceMeter::PresenceMeter(std::int64_t hop, double sampleRate) : state_(std::make_unique<State>(hop, sampleRate)) {}
PresenceMeter::~PresenceMeter() = default;
PresenceMeter::PresenceMeter(PresenceMeter&&) noexcept = default;
PresenceMeter& PresenceMeter::operator=(PresenceMeter&&) noexcept = default;

void PresenceMeter::add(std::span<const float> samples) {
  State& s = *state_;
  s.pending.insert(s.pending.end(), samples.begin(), samples.end());
  s.added += static_cast<std::int64_t>(samples.size());
  std::size_t at = 0;
  // A frame is measured once its whole window has arrived.
  for (; static_cast<std::int64_t>(s.pending.size() - at) >= s.window; at += static_cast<std::size_t>(s.hop)) {
    s.measure(at);
  }
  s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(at));
}

std::vector<double> PresenceMeter::levels() {
  State& s = *state_;
  const std::int64_t whole = s.added / s.hop;
  // The last windows reach past the end: silence there.
  for (std::size_t at = 0; s.frames < whole; at += static_cast<std::size_t>(s.hop)) s.measure(at);
  const auto n = static_cast<std::size_t>(whole);
  std::vector<double> out(n, 0.0), broad(n, 0.0);
  if (n == 0) return out;
  std::vector<double> floors(bands), column(n);
  for (int b = 0; b < bands; ++b) {
    for (std::size_t j = 0; j < n; ++j) column[j] = s.power[j * bands + b];
    floors[b] = percentile(column, floorPercentile);
  }
  int used = 0;
  double above = 0;  // the floor above the lowest band
  for (int b = 0; b < bands; ++b) {
    used += s.binsIn[b] > 0;
    if (b > 0 && s.binsIn[b] > 0) above += floors[b];
  }
  for (std::size_t j = 0; j < n; ++j) {
    const float* power = &s.power[j * bands];
    double ratios = 0, sum = 0;
    for (int b = 0; b < bands; ++b) {
      if (s.binsIn[b] == 0) continue;
      ratios += power[b] / floors[b];
      if (b > 0) sum += power[b];
    }
    // A frame far quieter than its window (a word's edge in silence) keeps
    // only its own share; the ordinary ups and downs of a noise keep all.
    const double share = std::min(1.0, 2 * static_cast<double>(s.share[j]));
    out[j] = 10 * std::log10(ratios / std::max(used, 1) * share);
    broad[j] = above > 0 ? 10 * std::log10(sum / above * share) : out[j];
  }
  // The band average finds a fricative that lifts a few high bands; the
  // sum above the lowest band (where hum and rumble live) a voiced tail
  // that lifts only the low ones. Either counts, each against its own floor.
  const double bandFloor = percentile(out, floorPercentile), broadFloor = percentile(broad, floorPercentile);
  for (std::size_t j = 0; j < n; ++j) out[j] = std::max(out[j] - bandFloor, broad[j] - broadFloor);
  s.power.clear();
  s.share.clear();
  return out;
}

double PresenceMeter::addedShare(std::int64_t /*frames*/) {
  // The levels' time over the adding's, as measured on 5 and 20 minutes.
  constexpr double levelsPerAdding = 0.25;
  return 1 / (1 + levelsPerAdding);
}

double PresenceMeter::secondsPerFrame(std::int64_t hop, double sampleRate) {
  if (hop <= 0) return 0;
  constexpr std::int64_t frames = 200;
  std::vector<float> noise(static_cast<std::size_t>(frames * hop));
  std::uint32_t seed = 12345;
  for (auto& v : noise) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
  }
  double best = std::numeric_limits<double>::infinity();
  for (int attempt = 0; attempt < 3; ++attempt) {
    PresenceMeter meter(hop, sampleRate);
    const auto began = std::chrono::steady_clock::now();
    meter.add(noise);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  }
  return best / static_cast<double>(frames);
}

std::vector<double> presence(std::span<const float> samples, std::int64_t hop, double sampleRate) {
  PresenceMeter meter(hop, sampleRate);
  meter.add(samples);
  return meter.levels();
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
  // Only the two values around the position matter: selecting them takes
  // linear time where sorting all (a band of a long recording has hundreds
  // of thousands) took most of the meter's levels.
  std::vector<double> ordered(values.begin(), values.end());
  const auto n = static_cast<std::int64_t>(ordered.size());
  const double pos = (p / 100) * static_cast<double>(n - 1);
  const auto i = static_cast<std::int64_t>(std::floor(pos));
  const std::int64_t k = std::min(n - 1, i + 1);
  const double f = pos - static_cast<double>(i);
  const auto at = ordered.begin() + i;
  std::nth_element(ordered.begin(), at, ordered.end(), platform::NanLastLess{});
  const double lo = *at;
  const double hi = k == i ? lo : *std::min_element(at + 1, ordered.end(), platform::NanLastLess{});
  return f < 0.5 ? lo + f * (hi - lo) : hi - (1 - f) * (hi - lo);
}

// The end of the sound from frame i on: frames above `tail`, across dips
// below it of at most `dip` frames into sound too quiet to start a run.
std::int64_t reachOn(std::span<const double> e, std::int64_t i, double tail, double threshold, std::int64_t dip) {
  const auto n = static_cast<std::int64_t>(e.size());
  for (;;) {
    while (i < n && e[i] > tail) ++i;
    std::int64_t k = i;
    while (k < n && k - i <= dip && !(e[k] > tail)) ++k;
    // Sound loud enough to start a run of its own is one.
    if (k >= n || k - i > dip || !(e[k] > tail) || e[k] > threshold) return i;
    i = k;
  }
}
// The start of the sound that reaches frame j, no earlier than `reach`.
std::int64_t reachBack(std::span<const double> e, std::int64_t j, std::int64_t reach, double tail, double threshold,
                       std::int64_t dip) {
  for (;;) {
    while (j > reach && e[j - 1] > tail) --j;
    std::int64_t k = j;
    while (k > reach && j - k <= dip && !(e[k - 1] > tail)) --k;
    if (k <= reach || j - k > dip || !(e[k - 1] > tail) || e[k - 1] > threshold) return j;
    j = k;
  }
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
  const auto dip = static_cast<std::int64_t>(tailDipSeconds / s + 1e-9);
  for (std::int64_t j = 0; j < n;) {
    if (!(e[j] > threshold)) {
      ++j;
      continue;
    }
    std::int64_t i = j;
    while (i < n && e[i] > threshold) ++i;
    const std::int64_t reach = runs.empty() ? 0 : runs.back().end;
    j = reachBack(e, j, reach, tail, threshold, dip);
    i = reachOn(e, i, tail, threshold, dip);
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

QuietLevels quietLevels(std::span<const double> e, std::span<const Run> runs, double s) {
  const double floor = percentile(e, 10);
  QuietLevels out{floor + tailAboveFloor, std::numeric_limits<double>::infinity()};
  const auto n = static_cast<std::int64_t>(e.size());
  std::vector<char> near(static_cast<std::size_t>(n), 0);
  const auto reach = static_cast<std::int64_t>(quietSeconds / s);
  for (const auto& r : runs)
    for (std::int64_t f = std::max<std::int64_t>(0, r.start - reach); f < std::min(n, r.end + reach); ++f) near[f] = 1;
  std::vector<double> quiet;
  for (std::int64_t f = 0; f < n; ++f)
    if (!near[f]) quiet.push_back(e[f]);
  if (static_cast<double>(quiet.size()) * s < leastQuietSeconds) return out;
  // Sound this far under the speech's loud frames is no part of a word: in
  // a quiet room the run's own edges are already where the sound ends.
  const double audible = percentile(e, 97) - tailBelowSpeech;
  out.tail = std::min(out.tail, std::max({floor + 0.5, percentile(quiet, 90), audible}));
  out.burst = std::max({floor + 4, percentile(quiet, 99.9) + 1.5, audible});
  return out;
}

std::vector<Word> refine(std::span<const Word> words, std::span<const double> e, double s) {
  const auto n = static_cast<std::int64_t>(e.size());
  std::vector<Word> out(words.begin(), words.end());
  if (words.empty() || n < 3) return out;
  const auto H = static_cast<std::int64_t>(0.15 / s), G = static_cast<std::int64_t>(0.5 / s);
  const auto T = static_cast<std::int64_t>(0.6 / s), L = static_cast<std::int64_t>(0.25 / s);
  // How far after a word's end the sound it swallows may start: a final
  // plosive's closure, which a room's noise fills, lasts up to this.
  const auto X = static_cast<std::int64_t>(0.25 / s);
  const auto heldFiller = static_cast<std::int64_t>(heldFillerSeconds / s);
  // The shortest span a word keeps: crossing it out must cut its sound.
  const auto shortest = static_cast<std::int64_t>(std::ceil(shortestWordSeconds / s - 1e-9));

  const auto runs = voicedRuns(e, s);
  const QuietLevels quiet = quietLevels(e, runs, s);
  const auto tailReach = static_cast<std::int64_t>(tailSeconds / s);
  const auto lastSoundReach = static_cast<std::int64_t>(lastSoundSeconds / s);
  std::vector<std::int64_t> starts, ends;
  for (const auto& r : runs) {
    starts.push_back(r.start);
    ends.push_back(r.end);
  }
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
    // A filler alone on its run is held as long as the speaker likes, and
    // the aligner gives it a short span inside it: it takes the whole run.
    // Any other word keeps the limits, as a long run about a word alone on
    // it holds sound the transcript left out (a filler it did not write).
    const bool held = words[k].isFillerWord && touching[k]->first == touching[k]->second && B >= D && C <= E &&
                      C - B <= heldFiller;
    if (!held && B < w - H && (B < D || w - B > G)) start = w;
    if (!held && C > a + H && (C > E || C - a > G)) end = a;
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
      if (runs[r].start - A > X || runs[r].start >= F - 4 || runs[r].end - runs[r].start > L) break;
      A = runs[r].end;
    }
    // Then a last sound under a room's noise (see QuietLevels), from where
    // the word's run ends and never into the next run: louder sound is a
    // run of its own, swallowed above or not at all.
    const auto next = static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), A) - starts.begin());
    const bool atRunEnd = std::binary_search(ends.begin(), ends.end(), A);
    const std::int64_t limit =
        atRunEnd ? std::min({F - 4, n, A + lastSoundReach, next < runs.size() ? runs[next].start : n}) : A;
    for (;;) {
      const std::int64_t was = A;
      std::int64_t above = 0;
      for (std::int64_t f = A; f < std::min(limit, was + tailReach); ++f) {
        if (e[f] > quiet.tail) ++above;
        const double seen = static_cast<double>(f - was + 1);
        // A lone frame over it is the noise's own.
        if (e[f] > quiet.tail && f > was && e[f - 1] > quiet.tail && static_cast<double>(above) >= tailDensity * seen)
          A = f + 1;
        if (static_cast<double>(above) < tailDensity * seen - 3) break;
      }
      for (std::int64_t f = A; f + 1 < std::min(limit, A + X); ++f) {
        if (e[f] > quiet.burst && e[f + 1] > quiet.burst) {
          A = std::min(limit, reachOn(e, f, quiet.tail, quiet.burst, 0));
          break;
        }
      }
      if (A == was) break;
    }
    spans[k].end = A;
  }
  // A word's soft onset under the noise, the same way back from the start
  // of its run, never into the previous run or the previous word.
  const auto onsetReach = static_cast<std::int64_t>(onsetSeconds / s);
  for (std::size_t k = 0; k < count; ++k) {
    std::int64_t A = spans[k].start;
    if (!std::binary_search(starts.begin(), starts.end(), A)) continue;
    const auto r = static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), A) - starts.begin());
    const std::int64_t limit = std::max({k > 0 ? spans[k - 1].end + 4 : std::int64_t{0}, A - onsetReach,
                                         r > 0 ? runs[r - 1].end : std::int64_t{0}});
    const std::int64_t was = A;
    std::int64_t above = 0;
    for (std::int64_t f = was - 1; f >= limit; --f) {
      if (e[f] > quiet.tail) ++above;
      const double seen = static_cast<double>(was - f);
      if (e[f] > quiet.tail && f + 1 < was && e[f + 1] > quiet.tail && static_cast<double>(above) >= tailDensity * seen)
        A = f;
      if (static_cast<double>(above) < tailDensity * seen - 3) break;
    }
    spans[k].start = A;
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

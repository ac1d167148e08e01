// Where a long recording is cut into encoder windows: fixed steps, or cuts
// moved into pauses; the last window shifted back so that it still holds
// close to a full window; trailing silence left out. Every read goes through
// the sample source, a few frames at a time, so a disk-backed recording is
// never held whole.
#include <algorithm>
#include <cmath>

#include "Dezerezizi/ASR/ChunkProcessor.h"

namespace dezerezizi {

namespace {

// Cuts, frame energies and window frame numbers below are all counted in this unit, so a start
// that is not a multiple of it would lose its remainder in the divisions by F.
constexpr std::int64_t F = ChunkProcessor::frameSamples;

// Integer division drops the remainder toward zero: with 1280-sample frames 3000 becomes 2560, and
// a small negative value such as -1000 becomes 0.
std::int64_t floorToFrame(std::int64_t value) { return value / F * F; }

}  // namespace

// The buffer is zeroed before the copy. A count of zero or less gives an empty buffer and never
// reaches the source.
std::vector<float> ChunkProcessor::readSamples(std::int64_t offset, std::int64_t count) const {
  std::vector<float> buffer(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), 0.0f);
  if (count > 0) sampleSource_->copySamples(buffer.data(), offset, count);
  return buffer;
}

// The range is clamped to the recording first, so callers may pass ends that lie outside it. An
// empty range gives 0, which the callers read as silence.
double ChunkProcessor::meanSquare(std::int64_t begin, std::int64_t end) const {
  begin = std::max<std::int64_t>(begin, 0);
  end = std::min(end, totalSamples_);
  if (end <= begin) return 0;
  const std::vector<float> samples = readSamples(begin, end - begin);
  float sum = 0;
  for (float v : samples) sum += v * v;
  return static_cast<double>(sum / static_cast<float>(samples.size()));
}

ChunkProcessor::WindowGeometry ChunkProcessor::windowGeometry(bool melContext,
                                                              std::optional<AsrModelVersion> version) const {
  WindowGeometry g;
  g.context = melContext ? melContextSamples_ : 0;
  // The chunk is the audio a window can hold beside its context. It is kept to whole frames and to
  // at least one frame, so the step derived from it stays positive.
  g.chunk = floorToFrame(std::max<std::int64_t>(paddedLength - 160 - g.context, F));
  // Mel context and warmup exclude each other: warmup is nonzero only without mel context and for
  // a V3-family model.
  g.warmup = (!melContext && version && isV3Family(*version)) ? noMelWarmupPrefixFrames_ * F : 0;
  g.step = stepSamples(g.chunk);
  return g;
}

// The overlap is limited to half the chunk and rounded down to frames. With a chunk of 186 frames
// and an overlap of 1.5 s, 24000 samples become 18 frames, so the step is 168 frames. The result
// is at least one frame, without which the start loops would not end.
std::int64_t ChunkProcessor::stepSamples(std::int64_t chunk) const {
  const std::int64_t overlap = floorToFrame(std::min(chunk / 2, static_cast<std::int64_t>(overlapSeconds_ * 16000.0)));
  return floorToFrame(std::max(chunk - overlap, F));
}

// The start at 0 is present even when the recording is shorter than one step. Expects a positive
// step.
std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::fixedChunkStarts(std::int64_t step) const {
  std::vector<ChunkStartDecision> starts{{0, false, false}};
  for (std::int64_t s = step; s < totalSamples_; s += step) starts.push_back({s, false, false});
  return starts;
}

// Walks the recording one cut at a time, keeping starts strictly increasing. Each round tries the
// ladder's pause cut if there is a ladder, then a clear pause within 50 frames of the nominal cut,
// then a merely quieter place within 6 frames, and at last the nominal cut itself.
std::vector<ChunkProcessor::ChunkStartDecision> ChunkProcessor::planChunkStarts(std::int64_t chunk, std::int64_t step,
                                                                                bool warmupInUse,
                                                                                bool ladderPresent) const {
  const std::int64_t T = totalSamples_;
  std::vector<ChunkStartDecision> decisions{{0, false, false}};
  std::vector<float> energies;
  if (ladderPresent) energies = frameEnergies();
  std::int64_t prev = 0;
  std::int64_t nominal = step;
  // The last frame boundary that still has a sample after it, so no searched cut falls on the end
  // of the recording.
  const std::int64_t lastFrame = (T - 1) / F;

  struct Search {
    std::vector<float> energies;
    std::int64_t best = -1;
    float bestEnergy = 0;
  };
  // Finds the quietest frame boundary around t, judged by the frame on each side of it. It reads
  // prev by reference, so the loop must move prev on before the next search. Equal energies keep
  // the earlier boundary.
  auto search = [&](std::int64_t t, std::int64_t radius, std::int64_t latest) {
    Search found;
    for (std::int64_t k = std::max<std::int64_t>(1, t - radius); k <= std::min(t + radius, lastFrame); ++k) {
      const std::int64_t p = k * F;
      if (!(prev < p && p <= latest)) continue;
      const auto e = static_cast<float>(meanSquare(std::max<std::int64_t>(p - F, 0), std::min(p + F, T)));
      found.energies.push_back(e);
      if (found.best < 0 || e < found.bestEnergy) {
        found.best = p;
        found.bestEnergy = e;
      }
    }
    return found;
  };
  // Takes the upper middle value when the count is even, the third of four for instance. The list
  // must not be empty, which both callers check.
  auto median = [](std::vector<float> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };

  while (nominal < T) {
    if (ladderPresent) {
      if (auto cut = ladderPauseCut(prev, chunk, energies)) {
        decisions.push_back({*cut, false, true});
        prev = *cut;
        // After a ladder cut the nominal grid restarts from the cut. The other path only adds a
        // step, so there a shifted cut does not shift the ones after it.
        nominal = *cut + step;
        continue;
      }
    }
    // The next start stays at least 7680 samples, six frames, short of the chunk's end counted
    // from the previous start.
    const std::int64_t latest = prev + chunk - 7680;
    const std::int64_t t = nominal / F;
    // The outer minimum wins: the nominal cut is first pushed at least one frame past prev, then
    // held to latest.
    const std::int64_t fallback = std::min(std::max(t * F, prev + F), latest);
    std::int64_t cut = fallback;
    bool warm = false;
    bool pause = false;
    const Search wide = search(t, 50, latest);
    bool isPause = false;
    float m = 0;
    if (!wide.energies.empty()) {
      m = median(wide.energies);
      // A pause has at most 5% of the median energy around it: with a median of 0.002 the limit is
      // 0.0001. When the median itself is zero, only zero energy qualifies.
      isPause = (m > 0 && wide.bestEnergy <= 0.05f * m) || (m <= 0 && wide.bestEnergy <= 0);
    }
    if (isPause) {
      cut = wide.best;
      pause = true;
      if (warmupInUse) {
        warm = speechFollows(cut);
        // Taking an early pause also brings forward the latest place for the following cut. If
        // both the unmoved cut and that latest place have over 80% of the median energy, the pause
        // is given up and the unmoved cut is used without warmup.
        if (m > 0 && warm && cut < fallback && cut + chunk - 7680 < T) {
          const float a = meanSquareAround(fallback, F);
          const float b = meanSquareAround(cut + chunk - 7680, F);
          if (a > 0.8f * m && b > 0.8f * m) {
            cut = fallback;
            warm = false;
            pause = false;
          }
        }
      }
    } else {
      const Search narrow = search(t, 6, latest);
      if (!narrow.energies.empty()) {
        const float m2 = median(narrow.energies);
        const bool quiet = (m2 > 0 && narrow.bestEnergy <= 0.35f * m2) || (m2 <= 0 && narrow.bestEnergy <= 0);
        // A dip to 35% of the local median moves the cut but leaves pause unset, so planWindows
        // does not end the window before it there.
        cut = quiet ? narrow.best : fallback;
      }
    }
    // Reached when latest is not past prev, as with a very short chunk. Stepping on from prev
    // keeps the loop moving.
    if (cut <= prev) {
      cut = std::min(prev + step, T);
      pause = false;
    }
    decisions.push_back({cut, warm, pause});
    prev = cut;
    nominal += step;
  }
  return decisions;
}

// Gives the sum of squares of each frame, not the mean, including a shorter last frame. The
// reading block is a whole number of frames, so no frame is split between two reads.
std::vector<float> ChunkProcessor::frameEnergies() const {
  const std::int64_t T = totalSamples_;
  std::vector<float> energies;
  if (T <= 0) return energies;
  energies.reserve(static_cast<std::size_t>((T + F - 1) / F));
  constexpr std::int64_t block = 256 * F;
  for (std::int64_t offset = 0; offset < T; offset += block) {
    const std::int64_t count = std::min(block, T - offset);
    const std::vector<float> samples = readSamples(offset, count);
    for (std::int64_t f = 0; f < count; f += F) {
      float sum = 0;
      for (std::int64_t i = f; i < std::min(f + F, count); ++i) sum += samples[static_cast<std::size_t>(i)] *
                                                                         samples[static_cast<std::size_t>(i)];
      energies.push_back(sum);
    }
  }
  return energies;
}

// Looks for the latest quiet run in the last 80000 samples, 5 s, of the window starting at prev.
// The result is at least one frame past prev, so the caller always advances.
std::optional<std::int64_t> ChunkProcessor::ladderPauseCut(std::int64_t prev, std::int64_t chunk,
                                                           const std::vector<float>& energies) const {
  const std::int64_t windowEnd = prev + chunk;
  const std::int64_t limit = std::min(totalSamples_, windowEnd) - F;
  const std::int64_t searchFrom = std::max(prev + F, windowEnd - 80000);
  if (searchFrom >= limit) return std::nullopt;
  struct Boundary {
    std::int64_t position;
    float energy;
  };
  std::vector<Boundary> boundaries;
  float peak = 0;
  bool any = false;
  for (std::int64_t f = (prev + F) / F; f * F <= limit && f < static_cast<std::int64_t>(energies.size()); ++f) {
    // Mean square over the two frames that meet at boundary f; 2560 is their joint length.
    const float e = (energies[static_cast<std::size_t>(f - 1)] + energies[static_cast<std::size_t>(f)]) / 2560.0f;
    peak = any ? std::max(peak, e) : e;
    any = true;
    // The peak is taken over the whole window, but only boundaries in the search range can become
    // a cut.
    if (f * F >= searchFrom) boundaries.push_back({f * F, e});
  }
  if (!any || peak <= 0) return std::nullopt;
  if (boundaries.size() <= 2) return std::nullopt;
  // Quiet means at most 18% of the peak RMS, and never a level under 0.004. A peak of 0.01 is an
  // RMS of 0.1, so the level is 0.018 and its square, 0.000324, is compared with the energies.
  const float level = std::max(0.18f * std::sqrt(peak), 0.004f);
  const float quiet = level * level;
  auto isQuiet = [&](std::ptrdiff_t i) { return boundaries[static_cast<std::size_t>(i)].energy <= quiet; };
  for (auto i = static_cast<std::ptrdiff_t>(boundaries.size()) - 1; i >= 0;) {
    if (!isQuiet(i)) {
      --i;
      continue;
    }
    std::ptrdiff_t j = i;
    while (j - 1 >= 0 && isQuiet(j - 1)) --j;
    // A run needs three quiet boundaries or more, and its middle is the cut: a run from 35 to 40
    // gives index 37. Scanning from the end makes the latest such run win.
    if (i - j >= 2) return boundaries[static_cast<std::size_t>((i + j) / 2)].position;
    i = j - 1;
  }
  return std::nullopt;
}

bool ChunkProcessor::speechFollows(std::int64_t p) const {
  const std::int64_t T = totalSamples_;
  std::int64_t o = 0;
  while (true) {
    if (p + o >= T) return true;
    const std::int64_t length = std::min<std::int64_t>(320, T - (p + o));
    if (std::sqrt(static_cast<float>(meanSquare(p + o, p + o + length))) >= 0.003f) return true;
    o += length;
    if (o >= 3200) return false;
  }
}

float ChunkProcessor::meanSquareAround(std::int64_t c, std::int64_t h) const {
  return static_cast<float>(meanSquare(std::max<std::int64_t>(c - h, 0), std::min(c + h, totalSamples_)));
}

// Steps back from the end a frame at a time until one reaches an RMS of 0.0005, and returns that
// frame's end. These frames are counted from the end, so the result need not lie on a frame
// boundary.
std::int64_t ChunkProcessor::trailingSpeechEnd() const {
  const std::int64_t T = totalSamples_;
  if (T < 1) return T;
  std::int64_t e = T;
  while (true) {
    const std::int64_t begin = std::max<std::int64_t>(e - F, 0);
    if (std::sqrt(static_cast<float>(meanSquare(begin, e))) >= 0.0005f) return e;
    // A recording that is quiet throughout keeps its full length instead of being trimmed to
    // nothing.
    if (e <= F) return T;
    e = begin;
  }
}

float ChunkProcessor::pauseRmsThreshold() const {
  const std::int64_t T = totalSamples_;
  std::vector<float> levels;
  constexpr std::int64_t block = 256 * F;
  for (std::int64_t offset = 0; offset + F <= T; offset += block) {
    const std::int64_t count = std::min(block, (T - offset) / F * F);
    const std::vector<float> samples = readSamples(offset, count);
    for (std::int64_t f = 0; f + F <= count; f += F) {
      float sum = 0;
      for (std::int64_t i = f; i < f + F; ++i) sum += samples[static_cast<std::size_t>(i)] *
                                                      samples[static_cast<std::size_t>(i)];
      if (sum > 0) levels.push_back(std::sqrt(sum / static_cast<float>(F)));
    }
  }
  if (levels.empty()) return 0.008f;
  std::sort(levels.begin(), levels.end());
  const std::size_t n = levels.size();
  const float p = levels[std::min(n - 1, static_cast<std::size_t>(static_cast<double>(n) * 0.75))];
  return std::min(std::max(0.3f * p, 0.0005f), 0.008f);
}

// Turns the starts into windows. A round either adds a window or ends the loop, so a window's
// index is also its place in the plan, which process relies on to index its arrays.
std::vector<ChunkProcessor::PlannedWindow> ChunkProcessor::planWindows(
    const std::vector<ChunkStartDecision>& decisions, std::int64_t chunk, std::int64_t step, std::int64_t context,
    std::int64_t warmup, bool trimMode, std::int64_t trimmedEnd, bool ladderPresent) const {
  const std::int64_t T = totalSamples_;
  std::vector<PlannedWindow> plan;
  std::int64_t s = 0;
  bool flag = false;
  if (!decisions.empty()) {
    s = decisions[0].start;
    flag = decisions[0].useWarmupPrefix;
    if (s >= T) return plan;
  } else if (T <= 0) {
    return plan;
  }
  for (std::size_t i = 0;; ++i) {
    std::int64_t warm = (i > 0 && flag) ? std::min(s, warmup) : 0;
    if (trimMode) {
      const std::int64_t m = std::min(T, trimmedEnd);
      // A final window with little new audio is extended backwards. With a chunk of 100 frames, a
      // start at frame 180 and speech ending at 220, 40 frames are new, so warm becomes 60 and
      // decoding starts at 120. It cannot reach back past the start of the recording.
      if (s + std::max(chunk - warm, F) >= T && s >= 1 && m - s >= 1) {
        const std::int64_t back = floorToFrame(chunk - (m - s));
        if (back >= 1) warm = std::max(std::min(back, floorToFrame(s)), warm);
      }
    }
    const std::int64_t rawEnd = s + std::max(chunk - warm, F);
    const std::int64_t chunkEnd = std::min(rawEnd, T);
    if (s >= chunkEnd) break;
    const bool last = rawEnd >= T;
    std::int64_t audioEnd = (trimMode && last) ? std::min(trimmedEnd, chunkEnd) : chunkEnd;
    // With a ladder, a window stops where the next begins if that start is a pause cut, so the two
    // do not overlap. chunkEnd keeps the untrimmed end.
    if (ladderPresent && !last && i + 1 < decisions.size() && decisions[i + 1].pauseCut)
      audioEnd = std::min(decisions[i + 1].start, audioEnd);
    // A start past the end of speech adds no window. The window before it then closes the plan
    // with its last flag unset.
    if (s >= audioEnd) break;
    const std::int64_t contextSamples = warm > 0 ? 0 : (i > 0 ? context : 0);
    plan.push_back({static_cast<std::int64_t>(i), s, warm, contextSamples, chunkEnd, audioEnd, last});
    if (last) break;
    if (i + 1 < decisions.size()) {
      s = decisions[i + 1].start;
      flag = decisions[i + 1].useWarmupPrefix;
    } else {
      s += step;
      flag = false;
    }
    if (s >= T) break;
  }
  return plan;
}

ChunkProcessor::WindowFrames ChunkProcessor::windowFrames(const PlannedWindow& w) {
  // Only a warmup lead moves the first frame back. Mel context is not counted as decoded audio.
  const std::int64_t lead = w.warmupSamples > 0 ? std::max(w.warmupSamples, w.contextSamples) : 0;
  return {(w.start - lead) / F, w.audioEnd / F};
}

}  // namespace dezerezizi

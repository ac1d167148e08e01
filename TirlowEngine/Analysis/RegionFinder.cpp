/*
 * Turns audio, words and speaker turns into lists of time ranges. For music and held sounds,
 * samples are cut into rows of 160, the extractor's feature rows pass through a row sink into one
 * vector per column, and the column functions reduce those vectors to flags per row, then runs,
 * then seconds. Row i means the same 10 ms in each of these vectors, so their lengths have to
 * agree. Cross-talk needs no audio: it sweeps over sorted start and end events. No state is kept
 * between calls.
 */
#include "TirlowEngine/Analysis/RegionFinder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "TirlowEngine/Analysis/FrameFeatures.h"
#include "platform/foundation/Ordering/TotalOrder.h"

namespace tirlow {

namespace {

constexpr std::size_t width = FrameFeatures::featureCount;
constexpr std::size_t samplesPerBlock = 16384;

// Sorted copy's 10th percentile of the levels above -90 dB.
std::optional<double> levelFloor(std::span<const float> levels) {
  std::vector<double> loud;
  for (const float level : levels)
    if (level > -90.0f) loud.push_back(level);
  // Happens when no level is above -90 dB, NaN included since it fails the comparison;
  // musicInColumns then reports no music.
  if (loud.empty()) return std::nullopt;
  std::sort(loud.begin(), loud.end());
  return FrameFeatures::percentile(loud, 0.1);
}

// Appends the samples in order and hands over the sink only after the last piece. 40000 samples go
// in as 16384, 16384 and 7232.
template <class Sink>
void extractInBlocks(std::span<const float> samples, Sink sink) {
  FrameFeatures::Extractor extractor(65536);
  for (std::size_t at = 0; at < samples.size(); at += samplesPerBlock) {
    extractor.append(samples.data() + at, std::min(samplesPerBlock, samples.size() - at));
  }
  extractor.finish(4096, sink);
}

// Takes its own copy because it sorts. NaN values are ordered last, as a plain < would break the
// ordering std::sort relies on.
double medianOf(std::vector<float> values) {
  std::sort(values.begin(), values.end(), platform::NanLastLess{});
  return FrameFeatures::median(values);
}

}  // namespace

std::vector<float> RegionFinder::decibelLevels(std::span<const float> p) {
  const std::size_t n = p.size();
  std::vector<float> levels(n);
  for (std::size_t i = 0; i < n; ++i) {
    double sum = 0;
    if (i > 0) sum += p[i - 1];
    sum += p[i];
    if (i + 1 < n) sum += p[i + 1];
    levels[i] = static_cast<float>(10 * std::log10(sum / 480 + 1e-10));
  }
  return levels;
}

// The result is shorter than `rows` when the samples run out first, and empty for a negative
// `rows`. A partial row at the end is left out: 400 samples hold 2 rows.
std::vector<float> RegionFinder::rowLevels(std::span<const float> samples, std::int64_t rows) {
  const auto count = static_cast<std::size_t>(std::max<std::int64_t>(0, std::min<std::int64_t>(rows, static_cast<std::int64_t>(samples.size() / 160))));
  std::vector<float> sums(count);
  for (std::size_t r = 0; r < count; ++r) {
    float sum = 0;
    for (std::size_t k = 0; k < 160; ++k) sum += samples[160 * r + k] * samples[160 * r + k];
    sums[r] = sum;
  }
  return decibelLevels(sums);
}

// Ignores an incomplete row at the end of the block and drops rows past the end of a vector.
// Entries that no row reaches keep the value the caller gave them.
void RegionFinder::takeColumns(std::int64_t first, const float* rows, std::size_t count, std::vector<float>& fluxMean,
                               std::vector<float>& levelSpread) {
  for (std::size_t k = 0; (k + 1) * width <= count; ++k) {
    const auto index = static_cast<std::size_t>(first) + k;
    if (index < fluxMean.size()) fluxMean[index] = rows[k * width + 37];
    if (index < levelSpread.size()) levelSpread[index] = rows[k * width + 53];
  }
}

std::vector<TimeRange> RegionFinder::music(std::span<const float> samples, std::span<const Word> words) {
  // 32000 samples make 200 rows, the fewest musicInColumns accepts, so shorter input skips the
  // feature extraction.
  if (samples.size() < 32000) return {};
  const auto rows = static_cast<std::int64_t>(samples.size() / 160);
  const auto levels = rowLevels(samples, rows);
  std::vector<float> fluxMean(static_cast<std::size_t>(rows), 0.0f), spread(static_cast<std::size_t>(rows), 0.0f);
  extractInBlocks(samples, [&](std::int64_t first, const float* block, std::size_t count) {
    takeColumns(first, block, count, fluxMean, spread);
  });
  return musicInColumns(levels, fluxMean, spread, words);
}

// Runs are half-open and ascending, so end minus first is the length: 0 1 1 0 1 gives (1,3) and
// (4,5).
std::vector<std::pair<std::int64_t, std::int64_t>> RegionFinder::trueRuns(const std::vector<bool>& values) {
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;
  const auto n = static_cast<std::int64_t>(values.size());
  for (std::int64_t i = 0; i < n;) {
    if (!values[i]) {
      ++i;
      continue;
    }
    std::int64_t e = i;
    while (e < n && values[e]) ++e;
    runs.emplace_back(i, e);
    i = e;
  }
  return runs;
}

// Works in stages whose order matters: active rows, dense stretches, bridged gaps, words cut out,
// then growth. Words are cut after bridging, otherwise a bridge could cover them again.
std::vector<TimeRange> RegionFinder::musicInColumns(std::span<const float> L, std::span<const float> F,
                                                    std::span<const float> S, std::span<const Word> words) {
  const auto n = static_cast<std::int64_t>(L.size());
  if (n < 200 || static_cast<std::int64_t>(F.size()) != n || static_cast<std::int64_t>(S.size()) != n) return {};
  const auto floor = levelFloor(L);
  if (!floor) return {};
  std::vector<bool> active(n), word(n, false), core(n, false);
  std::vector<std::int64_t> prefix(n + 1, 0);
  for (std::int64_t i = 0; i < n; ++i) {
    // Both bars have to be met. With a floor of -70 dB a row needs -60 dB; with a floor of -80 dB
    // the fixed -65 dB decides.
    active[i] = L[i] >= -65.0f && static_cast<double>(L[i]) - *floor >= 10;
    const bool steady = F[i] < 3.8f && S[i] < 5.0f;
    // prefix[i] counts the active, steady rows before row i, so the count in a window is one
    // subtraction.
    prefix[i + 1] = prefix[i] + (active[i] && steady ? 1 : 0);
  }
  std::vector<bool> dense(n, false);
  for (std::int64_t i = 0; i < n; ++i) {
    if (!active[i]) continue;
    // A window of 101 rows around row i, clipped at the ends. A full window needs 71 active,
    // steady rows (0.7 * 101 = 70.7), the one at row 0 needs 36 of 51.
    const std::int64_t lo = std::max<std::int64_t>(0, i - 50), hi = std::min(i + 51, n);
    dense[i] = static_cast<double>(prefix[hi] - prefix[lo]) >= 0.7 * static_cast<double>(hi - lo);
  }
  const auto denseRuns = trueRuns(dense);
  for (std::size_t k = 0; k < denseRuns.size(); ++k) {
    for (std::int64_t i = denseRuns[k].first; i < denseRuns[k].second; ++i) core[i] = true;
    // Gaps of up to 50 rows, half a second, are filled whatever their rows hold.
    if (k + 1 < denseRuns.size() && denseRuns[k + 1].first - denseRuns[k].second <= 50) {
      for (std::int64_t i = denseRuns[k].second; i < denseRuns[k + 1].first; ++i) core[i] = true;
    }
  }
  for (const auto& w : words) {
    if (!std::isfinite(w.start) || !std::isfinite(w.end)) continue;
    // Words are widened by 0.1 s on both sides, and a reversed word is taken in its proper order.
    // A word from 1.0 to 1.5 s blocks rows 90 to 160.
    const double lo = std::min(w.start, w.end) - 0.1, hi = std::max(w.start, w.end) + 0.1;
    // Skips words wholly outside the rows. Together with the clamping below it keeps very large
    // times from overflowing the cast to an integer.
    if (!(hi * 100 >= 0 && lo * 100 < static_cast<double>(n))) continue;
    const auto a = static_cast<std::int64_t>(std::floor(std::max(lo * 100, 0.0)));
    const auto b = static_cast<std::int64_t>(std::floor(std::min(hi * 100, static_cast<double>(n - 1))));
    for (std::int64_t i = a; i <= b; ++i) word[i] = true;
  }
  for (std::int64_t i = 0; i < n; ++i)
    if (word[i]) core[i] = false;

  std::vector<std::pair<std::int64_t, std::int64_t>> regions;
  for (auto [l, e] : trueRuns(core)) {
    // A core needs 120 rows before it may grow. Growing by the full 40 rows on both sides brings
    // it to exactly the 200 rows asked for at the end.
    if (e - l <= 119) continue;
    // Growth stops at the first quiet row or word row, so a region reaches into the louder edges
    // of the music but never into a word. Steadiness is not asked for here.
    for (int k = 0; k < 40 && l > 0 && active[l - 1] && !word[l - 1]; ++k) --l;
    for (int k = 0; k < 40 && e < n && active[e] && !word[e]; ++k) ++e;
    // Two cores can grow into each other. Runs arrive in ascending order, so comparing with the
    // last region is enough.
    if (!regions.empty() && regions.back().second >= l) {
      regions.back().second = std::max(regions.back().second, e);
    } else {
      regions.emplace_back(l, e);
    }
  }
  std::vector<TimeRange> result;
  for (const auto& [s, e] : regions) {
    if (e - s >= 200) result.emplace_back(static_cast<double>(s) * 160 / 16000, static_cast<double>(e) * 160 / 16000);
  }
  return result;
}

// Drops ranges that are not finite, empty or reversed, then joins those that overlap or touch: 1
// to 2 and 2 to 3 become 1 to 3. Taking the larger end keeps a range nested in a longer one from
// shortening it.
std::vector<TimeRange> RegionFinder::mergedRanges(std::vector<TimeRange> ranges) {
  std::erase_if(ranges, [](const TimeRange& r) { return !std::isfinite(r.start) || !std::isfinite(r.end) || !(r.start < r.end); });
  std::stable_sort(ranges.begin(), ranges.end(), [](const TimeRange& a, const TimeRange& b) {
    return a.start < b.start || (a.start == b.start && a.end < b.end);
  });
  std::vector<TimeRange> merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

std::vector<TimeRange> RegionFinder::crossTalk(std::span<const SpeakerTurn> turns,
                                               const std::optional<std::vector<std::vector<TimeRange>>>& trackRegions) {
  std::vector<std::vector<TimeRange>> groups;
  // With two or more tracks the turns are not looked at; with one track or none the groups come
  // from the speakers.
  if (trackRegions && trackRegions->size() > 1) {
    groups = *trackRegions;
  } else {
    std::map<std::int64_t, std::vector<TimeRange>> bySpeaker;
    for (const auto& turn : turns) bySpeaker[turn.speaker].push_back(turn.range);
    for (auto& [speaker, ranges] : bySpeaker) groups.push_back(std::move(ranges));
  }
  std::vector<std::pair<double, int>> events;
  for (auto& group : groups) {
    // Merging inside a group first means it adds at most one to the active count, so a speaker's
    // own overlapping turns never look like two speakers.
    for (const auto& r : mergedRanges(std::move(group))) {
      events.emplace_back(r.start, +1);
      events.emplace_back(r.end, -1);
    }
  }
  // Pairs order by time, then by step, so at equal times the -1 comes before the +1. A speaker who
  // stops at 5.0 does not overlap one who starts at 5.0.
  std::stable_sort(events.begin(), events.end());
  std::vector<TimeRange> overlaps;
  int active = 0;
  double overlapStart = 0;
  for (const auto& [time, step] : events) {
    const int before = active;
    active += step;
    if (before <= 1 && active >= 2) overlapStart = time;
    if (before >= 2 && active <= 1) {
      // Rejoins an overlap split by a change of speaker. With A from 0 to 10, B from 2 to 4 and C
      // from 4 to 6, the count dips to one at 4 and the result is still 2 to 6.
      if (!overlaps.empty() && overlapStart - overlaps.back().end <= 1e-9) {
        overlaps.back().end = time;
      } else {
        overlaps.emplace_back(overlapStart, time);
      }
    }
  }
  // Filtered after the joining, so short pieces can add up to 0.2 s. The bound sits slightly lower
  // to absorb rounding.
  std::erase_if(overlaps, [](const TimeRange& r) { return !(r.end - r.start >= 0.199999999); });
  return overlaps;
}

void HeldSounds::takeColumns(std::int64_t first, const float* rows, std::size_t count, std::vector<float>& level,
                             std::vector<float>& voicing, std::vector<float>& pitch, std::vector<float>& flux) {
  for (std::size_t k = 0; (k + 1) * width <= count; ++k) {
    const auto index = static_cast<std::size_t>(first) + k;
    const float* row = rows + k * width;
    if (index < level.size()) level[index] = row[15];
    if (index < voicing.size()) voicing[index] = row[16];
    if (index < pitch.size()) pitch[index] = row[17];
    if (index < flux.size()) flux[index] = row[18];
  }
}

std::vector<TimeRange> HeldSounds::find(std::span<const float> samples, std::span<const Word> words) {
  if (samples.size() < 160) return {};
  const auto rows = samples.size() / 160;
  // A level of -100 fails the candidate test, so a row without features can't start a held sound.
  std::vector<float> level(rows, -100.0f), voicing(rows, 0.0f), pitch(rows, 0.0f), flux(rows, 0.0f);
  extractInBlocks(samples, [&](std::int64_t first, const float* block, std::size_t count) {
    takeColumns(first, block, count, level, voicing, pitch, flux);
  });
  return findInColumns(words, level, voicing, pitch, flux);
}

// Accepts 25 to 150 rows, with a small allowance for rounding. Medians let a few stray rows pass
// without spoiling an otherwise even sound.
bool HeldSounds::isHeld(std::int64_t first, std::int64_t end, std::span<const float> voicing,
                        std::span<const float> pitch, std::span<const float> flux) {
  const double duration = static_cast<double>(end - first) / 100;
  if (!(duration >= 0.249999999 && duration <= 1.500000001)) return false;
  std::vector<float> steps, voicings, fluxes;
  std::optional<float> previous;
  std::int64_t voiced = 0;
  for (std::int64_t i = first; i < end; ++i) {
    voicings.push_back(voicing[i]);
    fluxes.push_back(flux[i]);
    if (voicing[i] > 0.5f) {
      ++voiced;
      // Steps run from one voiced row to the next voiced one; the pitch of unvoiced rows between
      // them is not used.
      if (previous) steps.push_back(std::abs(pitch[i] - *previous));
      previous = pitch[i];
    }
  }
  // Three voiced rows give at least two steps, so the median below is never taken of an empty
  // list.
  if (voiced < 3) return false;
  return medianOf(voicings) >= 0.8 && medianOf(fluxes) <= 2.4 && medianOf(steps) <= 0.05;
}

std::vector<TimeRange> HeldSounds::findInColumns(std::span<const Word> words, std::span<const float> level,
                                                 std::span<const float> voicing, std::span<const float> pitch,
                                                 std::span<const float> flux) {
  const auto n = static_cast<std::int64_t>(level.size());
  if (n == 0 || static_cast<std::int64_t>(std::min({voicing.size(), pitch.size(), flux.size()})) < n) return {};
  std::vector<bool> word(n, false);
  const auto alone = standingAlone(words);
  for (std::size_t k = 0; k < words.size(); ++k) {
    const auto& w = words[k];
    if (!std::isfinite(w.start) || !std::isfinite(w.end) || !(w.start < w.end)) continue;
    // A word standing alone may be the recogniser's text for a held "mmm":
    // its frames are looked at as a held sound would be.
    if (alone[k]) continue;
    // Clamped before the cast, as a huge time would not fit the integer. The row in which the word
    // ends is blocked too.
    const auto a = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::clamp(w.start * 100, -1e18, 1e18)));
    const auto b = std::min<std::int64_t>(static_cast<std::int64_t>(std::clamp(w.end * 100, -1e18, 1e18)) + 1, n - 1);
    for (std::int64_t i = a; i <= b; ++i) word[i] = true;
  }
  const auto candidate = [&](std::int64_t i) { return !word[i] && level[i] >= 10.0f && voicing[i] >= 0.5f; };
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;
  for (std::int64_t i = 0; i < n;) {
    if (!candidate(i)) {
      ++i;
      continue;
    }
    std::int64_t e = i;
    while (e < n && candidate(e)) ++e;
    // Bridges dips of up to 5 rows. The bridged rows then count towards isHeld's duration and
    // medians.
    if (!runs.empty() && i - runs.back().second <= 5) {
      runs.back().second = e;
    } else {
      runs.emplace_back(i, e);
    }
    i = e;
  }
  std::vector<TimeRange> result;
  for (const auto& [first, end] : runs) {
    if (isHeld(first, end, voicing, pitch, flux)) {
      result.emplace_back(static_cast<double>(first) / 100, static_cast<double>(end) / 100);
    }
  }
  return result;
}

}  // namespace tirlow

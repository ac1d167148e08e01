#include "TirlowEngine/SoundChain/Leveller.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "TirlowEngine/SoundChain/LoudnessMeter.h"
#include "platform/dsp/Vector/VectorOps.h"

namespace tirlow {

namespace {

constexpr std::int64_t eligibleVoicedFrames = 100;  // one second of counted speech
constexpr double smoothingSeconds = 60;
constexpr double pivotWindowDB = 6;

float clampGain(double gain) {
  return float(std::clamp(gain, -double(Leveller::gainLimitDB), double(Leveller::gainLimitDB)));
}

// Everything measured over the lanes of one recording.
struct Lanes {
  std::size_t trackCount = 0;
  const std::vector<std::vector<float>>* energy = nullptr;
  std::vector<std::vector<float>> voice;
  std::vector<bool> music;
  std::vector<std::int32_t> loudest;

  bool counts(std::int64_t lane, std::int64_t frame) const {
    if (frame < 0) return false;
    if (std::size_t(frame) < music.size() && music[std::size_t(frame)]) return false;
    if (trackCount == 1) return true;
    return std::size_t(frame) < loudest.size() && loudest[std::size_t(frame)] == lane;
  }

  std::int64_t frameCount(std::int64_t lane) const { return std::int64_t((*energy)[std::size_t(lane)].size()); }
};

Lanes measureLanes(const std::vector<std::vector<float>>& energies, const std::vector<TimeRange>& music) {
  Lanes lanes;
  lanes.trackCount = energies.size();
  lanes.energy = &energies;
  std::size_t longest = 0;
  for (const auto& e : energies) {
    lanes.voice.push_back(Leveller::voiceEnergy(e));
    longest = std::max(longest, e.size());
  }
  lanes.music.assign(longest, false);
  for (const TimeRange& range : Leveller::joinedMusic(music)) {
    const FrameRange frames = Leveller::framesOfSpan(range.start, range.end, std::int64_t(longest));
    for (std::int64_t f = frames.lower; f < frames.upper; ++f) lanes.music[std::size_t(f)] = true;
  }
  if (energies.size() >= 2) {
    lanes.loudest.assign(longest, 0);
    for (std::size_t k = 0; k < longest; ++k) {
      std::int32_t best = -1;
      for (std::size_t lane = 0; lane < energies.size(); ++lane) {
        if (k >= energies[lane].size()) continue;
        if (best < 0 || energies[lane][k] > energies[std::size_t(best)][k]) best = std::int32_t(lane);
      }
      lanes.loudest[k] = best;
    }
  }
  return lanes;
}

// Measures one turn; with labels (the second pass) frames labelled for
// another turn are left out and the frames that pass are marked voiced.
std::optional<Measured> measureTurn(const Lanes& lanes, const std::vector<SpeakerTurn>& turns, std::size_t index,
                                    const std::vector<std::vector<std::int64_t>>* labels,
                                    std::vector<std::vector<bool>>* voiced) {
  const SpeakerTurn& turn = turns[index];
  const std::int64_t lane = lanes.trackCount == 1 ? 0 : turn.speaker;
  if (!(turn.range.start < turn.range.end)) return std::nullopt;
  if (lane < 0 || std::size_t(lane) >= lanes.trackCount) return std::nullopt;

  Measured m;
  m.lane = lane;
  m.speaker = turn.speaker;
  m.range = Leveller::framesOfSpan(turn.range.start, turn.range.end, lanes.frameCount(lane));
  m.center = (turn.range.start + turn.range.end) / 2;
  m.gain = 0;

  const auto& energy = (*lanes.energy)[std::size_t(lane)];
  const auto& voice = lanes.voice[std::size_t(lane)];
  std::vector<std::int64_t> candidates;
  for (std::int64_t f = m.range.lower; f < m.range.upper; ++f) {
    if (!lanes.counts(lane, f)) continue;
    if (!(Leveller::frameLoudness(voice[std::size_t(f)]) > Leveller::speechFloorLUFS)) continue;
    if (labels) {
      const std::int64_t label = (*labels)[std::size_t(lane)][std::size_t(f)];
      if (label >= 0 && label != std::int64_t(index)) continue;
    }
    candidates.push_back(f);
  }
  if (candidates.empty()) return m;
  double sum = 0;
  for (std::int64_t f : candidates) sum += energy[std::size_t(f)];
  const double gate = 0.01 * (sum / double(candidates.size()));  // 20 dB below the mean
  double passing = 0;
  std::int64_t count = 0;
  for (std::int64_t f : candidates) {
    if (!(double(energy[std::size_t(f)]) > gate)) continue;
    passing += energy[std::size_t(f)];
    ++count;
    if (voiced) (*voiced)[std::size_t(lane)][std::size_t(f)] = true;
  }
  if (count > 0) {
    m.loudness = Leveller::frameLoudness(passing / double(count));
    m.voiced = count;
  }
  return m;
}

struct SpeakerLevels {
  std::map<std::int64_t, float> loudness;
  std::map<std::int64_t, std::int64_t> counts;
};

// Weighted median: ascending values, the first at which the running weight
// reaches half of the total.
float weightedMedian(std::vector<std::pair<float, std::int64_t>> values) {
  std::stable_sort(values.begin(), values.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  double total = 0;
  for (const auto& v : values) total += double(v.second);
  const double half = total / 2;
  double running = 0;
  for (const auto& v : values) {
    running += double(v.second);
    if (running >= half) return v.first;
  }
  return values.back().first;
}

SpeakerLevels speakerLevels(const std::vector<std::optional<Measured>>& entries) {
  SpeakerLevels levels;
  std::map<std::int64_t, std::vector<std::pair<float, std::int64_t>>> values;
  for (const auto& entry : entries) {
    if (!entry) continue;
    auto& count = levels.counts[entry->speaker];
    auto& list = values[entry->speaker];
    if (entry->loudness) {
      count += entry->voiced;
      if (entry->voiced > 0) list.emplace_back(*entry->loudness, entry->voiced);
    }
  }
  for (const auto& [speaker, count] : levels.counts) {
    if (count > 0) levels.loudness[speaker] = weightedMedian(values[speaker]);
  }
  return levels;
}

LaneContext makeContext(const Lanes& lanes, std::int64_t lane, const std::vector<SpeakerTurn>& turns,
                        const std::vector<std::optional<Measured>>& entries, const SpeakerLevels& levels,
                        std::vector<bool> voiced) {
  LaneContext context;
  context.lane = lane;
  context.energy = (*lanes.energy)[std::size_t(lane)];
  context.voiceEnergy = lanes.voice[std::size_t(lane)];
  context.voiced = std::move(voiced);
  context.turns = turns;
  context.measured = entries;
  context.speakerLoudness = levels.loudness;
  context.single = levels.loudness.size() < 2;
  context.counts = [&lanes](std::int64_t l, std::int64_t f) { return lanes.counts(l, f); };
  context.prepareVoicedSums();
  return context;
}

// Turn gains toward the target (step 4 of the planning).
void setTurnGains(std::vector<std::optional<Measured>>& entries, const SpeakerLevels& levels, float target) {
  std::vector<std::optional<float>> raw(entries.size());
  std::map<std::int64_t, std::vector<std::size_t>> eligible;  // per speaker, in turn order
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i] || !entries[i]->loudness) continue;
    raw[i] = clampGain(double(target) - double(*entries[i]->loudness));
    if (entries[i]->voiced >= eligibleVoicedFrames) eligible[entries[i]->speaker].push_back(i);
  }
  std::map<std::int64_t, float> fallback;
  for (const auto& [speaker, loudness] : levels.loudness) fallback[speaker] = clampGain(double(target) - loudness);

  const auto smoothed = [&](std::size_t x, std::optional<float> pivot) -> std::optional<float> {
    const auto found = eligible.find(entries[x]->speaker);
    if (found == eligible.end()) return std::nullopt;
    double weights = 0, sum = 0;
    for (std::size_t y : found->second) {
      if (pivot && std::fabs(double(*raw[y]) - double(*pivot)) > pivotWindowDB) continue;
      const double w = double(entries[y]->voiced) *
                       std::exp(-std::fabs(entries[y]->center - entries[x]->center) / smoothingSeconds);
      weights += w;
      sum += w * double(*raw[y]);
    }
    if (!(weights > 0)) return std::nullopt;
    return float(sum / weights);
  };

  std::vector<float> gains(entries.size(), 0.0f);
  for (std::size_t x = 0; x < entries.size(); ++x) {
    if (!entries[x]) continue;
    float held = 0;
    if (const auto s = smoothed(x, std::nullopt)) {
      held = *s;
    } else if (const auto f = fallback.find(entries[x]->speaker); f != fallback.end()) {
      held = f->second;
    }
    if (!raw[x]) {
      // A turn without a loudness of its own follows its speaker only down.
      gains[x] = std::min(held, 0.0f);
    } else if (std::fabs(double(*raw[x]) - double(held)) > pivotWindowDB) {
      // A turn that needs far more or less than its speaker's turns is not
      // like them (a turn given to the wrong speaker): its own need wins.
      gains[x] = clampGain(*raw[x]);
    } else if (entries[x]->voiced < eligibleVoicedFrames) {
      gains[x] = clampGain(std::min(std::max(held, 0.0f), *raw[x]));
    } else {
      const float r = *raw[x];
      const float p = smoothed(x, r).value_or(r);
      gains[x] = clampGain(std::min(std::max(p, r - 3.0f), r + 0.5f));
    }
  }
  for (std::size_t x = 0; x < entries.size(); ++x) {
    if (entries[x]) entries[x]->gain = gains[x];
  }
}

}  // namespace

float Leveller::frameLoudness(double energy) {
  return float(10 * std::log10(std::max(energy, 1e-20)) + LoudnessMeter::loudnessOffset);
}

std::int64_t Leveller::frameOfTime(double time, std::int64_t frameCount) {
  const double frame = std::ceil(time / frameSeconds - 0.5);
  if (!(frame > 0)) return 0;  // NaN counts as the start
  if (frame >= double(frameCount)) return frameCount;
  return std::int64_t(frame);
}

FrameRange Leveller::framesOfSpan(double start, double end, std::int64_t frameCount) {
  const std::int64_t lower = frameOfTime(start, frameCount);
  return {lower, std::max(lower, frameOfTime(end, frameCount))};
}

std::vector<float> Leveller::measure(const std::vector<float>& samples) {
  const std::size_t n = samples.size();
  const std::size_t frames = (n + std::size_t(frameSamples) - 1) / std::size_t(frameSamples);
  std::vector<float> energy(frames, 0.0f);
  auto filter = LoudnessMeter::kWeightingFilter(sampleRate);
  std::vector<double> buffer(static_cast<std::size_t>(chunkSamples));
  for (std::size_t at = 0; at < n; at += std::size_t(chunkSamples)) {
    const std::size_t chunk = std::min(std::size_t(chunkSamples), n - at);
    platform::dsp::convert(samples.data() + at, buffer.data(), chunk);
    filter.process(buffer.data(), buffer.data(), chunk);
    for (std::size_t offset = 0; offset < chunk; offset += std::size_t(frameSamples)) {
      const std::size_t length = std::min(std::size_t(frameSamples), chunk - offset);
      energy[(at + offset) / std::size_t(frameSamples)] =
          float(platform::dsp::sumOfSquares(buffer.data() + offset, length) / double(length));
    }
  }
  return energy;
}

std::vector<float> Leveller::voiceEnergy(const std::vector<float>& energy) {
  const std::size_t n = energy.size();
  std::vector<float> voice(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t from = k >= 2 ? k - 2 : 0;
    const std::size_t to = std::min(n - 1, k + 2);
    double sum = 0;
    for (std::size_t j = from; j <= to; ++j) sum += energy[j];
    voice[k] = std::min(energy[k], float(sum / double(to - from + 1)));
  }
  return voice;
}

std::vector<TimeRange> Leveller::joinedMusic(const std::vector<TimeRange>& music) {
  std::vector<TimeRange> ranges;
  for (const TimeRange& r : music) {
    if (r.start < r.end) ranges.push_back(r);
  }
  std::stable_sort(ranges.begin(), ranges.end(), [](const TimeRange& a, const TimeRange& b) { return a.start < b.start; });
  std::vector<TimeRange> joined;
  for (const TimeRange& r : ranges) {
    if (!joined.empty() && r.start <= joined.back().end) {
      joined.back().end = std::max(joined.back().end, r.end);
    } else {
      joined.push_back(r);
    }
  }
  return joined;
}

LevelPlan Leveller::makePlan(const std::vector<std::vector<float>>& energies, const std::vector<Word>& words,
                             const std::vector<SpeakerTurn>& turns, const std::vector<TimeRange>& music) {
  if (energies.empty()) return LevelPlan::none();
  const Lanes lanes = measureLanes(energies, music);
  const std::size_t laneCount = energies.size();

  // First pass: every turn without labels.
  std::vector<std::optional<Measured>> entries(turns.size());
  for (std::size_t i = 0; i < turns.size(); ++i) entries[i] = measureTurn(lanes, turns, i, nullptr, nullptr);
  SpeakerLevels levels = speakerLevels(entries);

  // Labels of every lane.
  std::vector<std::vector<std::int64_t>> laneLabels(laneCount);
  for (std::size_t lane = 0; lane < laneCount; ++lane) {
    const LaneContext context = makeContext(lanes, std::int64_t(lane), turns, entries, levels,
                                            std::vector<bool>(energies[lane].size(), false));
    laneLabels[lane] = labels(context, words, std::int64_t(laneCount));
  }

  // Second pass with the labels, marking the voiced frames.
  std::vector<std::vector<bool>> voiced(laneCount);
  for (std::size_t lane = 0; lane < laneCount; ++lane) voiced[lane].assign(energies[lane].size(), false);
  for (std::size_t i = 0; i < turns.size(); ++i) entries[i] = measureTurn(lanes, turns, i, &laneLabels, &voiced);
  levels = speakerLevels(entries);

  // Reference speaker: the most counted frames, the lower index on a tie.
  std::optional<float> target;
  if (levels.loudness.size() >= 2) {
    std::int64_t reference = -1;
    std::int64_t most = -1;
    for (const auto& [speaker, loudness] : levels.loudness) {
      const auto found = levels.counts.find(speaker);
      const std::int64_t count = found == levels.counts.end() ? 0 : found->second;
      if (count > most) {
        most = count;
        reference = speaker;
      }
    }
    target = levels.loudness.at(reference);
  }
  if (target) setTurnGains(entries, levels, *target);

  LevelPlan plan;
  for (const auto& entry : entries) {
    if (!entry) continue;
    const auto found = levels.loudness.find(entry->speaker);
    plan.speakerGainsDB[entry->speaker] =
        target && found != levels.loudness.end() ? clampGain(double(*target) - double(found->second)) : 0.0f;
  }
  plan.speakerLoudness = levels.loudness;
  plan.targetLoudness = target;
  for (std::size_t lane = 0; lane < laneCount; ++lane) {
    const LaneContext context =
        makeContext(lanes, std::int64_t(lane), turns, entries, levels, std::move(voiced[lane]));
    plan.curves.push_back(curve(context, laneLabels[lane], music));
  }
  return plan;
}

}  // namespace tirlow

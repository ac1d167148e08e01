#include "TirlowEngine/SoundChain/RoomTone.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/Audio/BlockPipeline.h"
#include "TirlowEngine/SoundChain/NoiseReducer.h"
#include "TirlowEngine/SoundChain/Precondition.h"
#include "platform/foundation/Ordering/TotalOrder.h"

namespace tirlow {

namespace {

// The state of one survey: per closed second its level, the variance of its
// window levels and whether it holds digital silence, and the counts that
// tell how much of the recording between the first and the last sound is
// digitally silent.
struct Scan {
  std::int64_t windowFrames = RoomTone::windowsPerSecond;
  std::vector<float> levels;
  std::vector<float> variances;
  std::vector<bool> silentSeconds;
  std::vector<double> current;
  bool currentSilent = false;
  std::int64_t count = 0;
  bool shortSilent = false;
  std::optional<std::int64_t> firstSound;
  std::int64_t silentSinceSound = 0;
  std::int64_t silentInside = 0;
  std::int64_t lastSound = 0;

  void add(double meanSquare, bool silent) {
    const std::int64_t index = count++;
    if (silent) {
      ++silentSinceSound;
      if (index < RoomTone::windowsPerSecond) shortSilent = true;
    } else {
      if (!firstSound) {
        firstSound = index;
      } else {
        silentInside += silentSinceSound;
      }
      silentSinceSound = 0;
      lastSound = index;
    }
    current.push_back(meanSquare);
    currentSilent = currentSilent || silent;
    if (std::int64_t(current.size()) == RoomTone::windowsPerSecond) closeSecond();
  }

  void closeSecond() {
    double levelSum = 0;
    double powerSum = 0;
    std::vector<double> windowLevels;
    windowLevels.reserve(current.size());
    for (const double m : current) {
      windowLevels.push_back(10 * std::log10(std::max(m, 1e-30)));
      levelSum += windowLevels.back();
      powerSum += m;
    }
    const double n = double(current.size());
    const double mean = levelSum / n;
    double variance = 0;
    for (const double level : windowLevels) variance += (level - mean) * (level - mean);
    levels.push_back(float(10 * std::log10(std::max(powerSum / n, 1e-30))));
    variances.push_back(float(variance / n));
    silentSeconds.push_back(currentSilent);
    current.clear();
    currentSilent = false;
  }
};

struct QuietStretch {
  std::int64_t firstWindow = 0;
  std::int64_t windows = 0;
};

std::optional<QuietStretch> chooseStretch(const Scan& scan) {
  if (!scan.firstSound) return std::nullopt;
  if (double(scan.lastSound - *scan.firstSound + 1) * 0.1 <= double(scan.silentInside)) return std::nullopt;

  std::vector<std::size_t> candidates;
  std::vector<std::size_t> audible;
  for (std::size_t s = 0; s < scan.levels.size(); ++s) {
    if (scan.silentSeconds[s]) continue;
    candidates.push_back(s);
    if (scan.levels[s] >= RoomTone::audibleFloorDB) audible.push_back(s);
  }
  if (candidates.empty()) {
    if (scan.count >= 1 && scan.count < RoomTone::windowsPerSecond && !scan.shortSilent) {
      return QuietStretch{0, scan.count};
    }
    return std::nullopt;
  }

  const std::vector<std::size_t>& pool = audible.empty() ? candidates : audible;
  std::vector<float> sorted;
  for (const std::size_t s : pool) sorted.push_back(scan.levels[s]);
  std::sort(sorted.begin(), sorted.end(), platform::NanLastLess{});
  const std::size_t n = sorted.size();
  const double e = double(n - 1) * 0.1;
  const std::size_t i = std::size_t(std::floor(e));
  const double p10 = double(sorted[i]) + double(sorted[std::min(n - 1, i + 1)] - sorted[i]) * (e - double(i));

  // Written so that a second without a level or variance (NaN samples)
  // is never steady.
  const auto steady = [&](std::size_t s) { return scan.variances[s] <= RoomTone::steadyVarianceDB2; };
  std::optional<std::size_t> chosen;
  for (const std::size_t s : pool) {
    if (!steady(s)) continue;
    if (!(std::abs(double(scan.levels[s]) - p10) <= RoomTone::nearP10DB)) continue;
    if (!chosen || scan.variances[s] < scan.variances[*chosen]) chosen = s;
  }
  if (!chosen) {
    // Nothing near the usual background: the loudest steady second below it.
    for (const std::size_t s : pool) {
      if (!steady(s)) continue;
      if (!(double(scan.levels[s]) < p10 - RoomTone::nearP10DB)) continue;
      if (!chosen || scan.levels[s] > scan.levels[*chosen]) chosen = s;
    }
  }
  if (!chosen) return std::nullopt;
  return QuietStretch{std::int64_t(*chosen) * RoomTone::windowsPerSecond, RoomTone::windowsPerSecond};
}

// Per 10 ms frame of a track: its mean square and whether it is digitally
// silent, with the 50 ms window scan for the digital-silence rules.
struct FrameScan {
  std::vector<float> levels;  // dB
  std::vector<bool> silent;
  Scan windows;
};

FrameScan scanFrames(const std::shared_ptr<const AudioSource>& track, double r, std::int64_t f, std::int64_t w,
                     const std::stop_token& token) {
  const std::int64_t channels = std::max<std::int64_t>(track->info().channels, 1);
  FrameScan out;
  BlockPipeline pipeline(track, RoomTone::surveyBlockFrames, 0, r);
  std::int64_t frameFilled = 0, windowFilled = 0;
  double frameSum = 0, windowSum = 0;
  float framePeak = 0, windowPeak = 0;
  while (auto block = pipeline.next()) {
    if (token.stop_requested()) throw AudioError::cancelled();
    const std::int64_t frames = block->frames();
    for (std::int64_t i = 0; i < frames; ++i) {
      double squares = 0;
      float most = 0;
      for (const auto& channel : block->channels) {
        const float x = channel[std::size_t(i)];
        squares += double(x) * double(x);
        most = std::max(most, std::abs(x));
      }
      frameSum += squares;
      windowSum += squares;
      framePeak = std::max(framePeak, most);
      windowPeak = std::max(windowPeak, most);
      if (++frameFilled == f) {
        out.levels.push_back(float(10 * std::log10(std::max(frameSum / double(f * channels), 1e-30))));
        out.silent.push_back(!(framePeak >= RoomTone::silentPeak));
        frameFilled = 0;
        frameSum = 0;
        framePeak = 0;
      }
      if (++windowFilled == w) {
        out.windows.add(windowSum / double(w * channels), windowPeak < RoomTone::silentPeak);
        windowFilled = 0;
        windowSum = 0;
        windowPeak = 0;
      }
    }
  }
  return out;
}

// Of the windows of `length` frames inside the clear runs, the one whose
// frames depart least from the background, none louder than it by more
// than the steadiness limit; the earliest on a tie.
std::optional<QuietStretch> steadiestOfLength(const std::vector<float>& levels,
                                              const std::vector<std::pair<std::size_t, std::size_t>>& runs,
                                              std::int64_t length, double background) {
  std::optional<QuietStretch> best;
  double bestDeparture = std::numeric_limits<double>::infinity();
  for (const auto& [a, e] : runs) {
    if (std::int64_t(e - a) < length) continue;
    for (std::size_t start = a; start + std::size_t(length) <= e; ++start) {
      double departure = 0;
      bool steady = true;
      for (std::size_t k = start; k < start + std::size_t(length); ++k) {
        const double level = levels[k];
        if (level > background + RoomTone::steadyAboveDB) {
          steady = false;
          break;
        }
        departure = std::max(departure, std::abs(level - background));
      }
      if (steady && departure < bestDeparture) {
        bestDeparture = departure;
        best = QuietStretch{std::int64_t(start), length};
      }
    }
  }
  return best;
}

// The stretch of frames clear of the busy ones that is most like the
// background (the median level of those frames): the longest steady one up
// to `longest` frames, and none shorter than `shortest`.
std::optional<QuietStretch> chooseClearStretch(const FrameScan& scan, const std::vector<bool>& busy,
                                               std::int64_t longest, std::int64_t shortest) {
  const std::size_t n = scan.levels.size();
  const auto clear = [&](std::size_t k) {
    return !busy[k] && !scan.silent[k] && std::isfinite(scan.levels[k]);
  };
  std::vector<float> quiet;
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t k = 0; k < n;) {
    if (!clear(k)) {
      ++k;
      continue;
    }
    std::size_t e = k;
    while (e < n && clear(e)) quiet.push_back(scan.levels[e++]);
    runs.emplace_back(k, e);
    k = e;
  }
  if (quiet.empty()) return std::nullopt;
  const auto middle = quiet.begin() + std::ptrdiff_t(quiet.size() / 2);
  std::nth_element(quiet.begin(), middle, quiet.end());
  const double background = *middle;

  std::int64_t clearest = 0;
  for (const auto& [a, e] : runs) clearest = std::max(clearest, std::int64_t(e - a));
  // The longest steady stretch, in steps of a tenth of a second.
  const std::int64_t step = std::max<std::int64_t>(1, longest / 10);
  for (std::int64_t length = std::min(clearest, longest); length >= shortest; length -= step) {
    if (auto found = steadiestOfLength(scan.levels, runs, length, background)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::vector<TimeRange> RoomTone::busyRanges(const Analysis& analysis) {
  std::vector<TimeRange> busy;
  for (const auto& word : analysis.transcript.words) busy.emplace_back(word.start, word.end);
  for (const auto* list : {&analysis.hesitations, &analysis.sounds, &analysis.music, &analysis.crossTalk}) {
    busy.insert(busy.end(), list->begin(), list->end());
  }
  return busy;
}

RoomTone RoomTone::survey(const std::shared_ptr<const AudioSource>& track, std::optional<double> rate,
                          std::stop_token token, std::span<const TimeRange> busy) {
  const bool anyBusy = std::any_of(busy.begin(), busy.end(), [](const TimeRange& range) {
    return std::isfinite(range.start) && std::isfinite(range.end) && range.start <= range.end;
  });
  if (!anyBusy) return survey(track, rate, token);
  const double r = rate.value_or(track->info().sampleRate);
  precondition(r > 0, "RoomTone::survey", "the sample rate must be above 0");
  const std::int64_t channels = track->info().channels;
  const std::int64_t f = std::max<std::int64_t>(1, std::llround(r * frameSeconds));
  const std::int64_t w = std::max<std::int64_t>(1, std::llround(r * windowSeconds));
  const FrameScan scan = scanFrames(track, r, f, w, token);

  RoomTone none;
  none.sampleRate = r;
  none.channelCount = channels;
  const Scan& windows = scan.windows;
  if (!windows.firstSound) return none;
  if (double(windows.lastSound - *windows.firstSound + 1) * 0.1 <= double(windows.silentInside)) return none;

  // Frames within the margin of anything busy.
  const std::size_t n = scan.levels.size();
  std::vector<bool> taken(n, false);
  const double frameLength = double(f) / r;
  for (const auto& range : busy) {
    if (!(std::isfinite(range.start) && std::isfinite(range.end) && range.start <= range.end)) continue;
    const double from = (range.start - busyMarginSeconds) / frameLength;
    const double to = (range.end + busyMarginSeconds) / frameLength;
    const std::int64_t first = std::max<std::int64_t>(0, std::int64_t(std::floor(from)));
    const std::int64_t last = std::min<std::int64_t>(std::int64_t(n), std::int64_t(std::ceil(to)));
    for (std::int64_t k = first; k < last; ++k) taken[std::size_t(k)] = true;
  }
  const std::int64_t longest = std::max<std::int64_t>(1, std::llround(1.0 / frameSeconds));
  const std::int64_t shortest = std::max<std::int64_t>(1, std::llround(shortestStretchSeconds / frameSeconds));
  const auto stretch = chooseClearStretch(scan, taken, longest, shortest);
  if (!stretch) return none;

  const std::int64_t first = stretch->firstWindow * f;
  BlockPipeline again(track, stretch->windows * f, first, r);
  const auto block = again.next();
  if (!block || block->channels.empty() || block->channels.front().empty()) {
    throw AudioError::damaged(track->fileName());
  }
  return loop(r, channels, first, block->channels, w);
}

RoomTone RoomTone::survey(const std::shared_ptr<const AudioSource>& track, std::optional<double> rate,
                          std::stop_token token) {
  const double r = rate.value_or(track->info().sampleRate);
  precondition(r > 0, "RoomTone::survey", "the sample rate must be above 0");
  const std::int64_t channels = track->info().channels;
  const std::int64_t w = std::max<std::int64_t>(1, std::llround(r * windowSeconds));
  const double samplesPerWindow = double(w * std::max<std::int64_t>(channels, 1));

  Scan scan;
  BlockPipeline pipeline(track, surveyBlockFrames, 0, r);
  std::int64_t filled = 0;  // frames of the current window seen so far
  double sum = 0;
  float peak = 0;
  while (auto block = pipeline.next()) {
    if (token.stop_requested()) throw AudioError::cancelled();
    const std::int64_t frames = block->frames();
    std::int64_t at = 0;
    while (at < frames) {
      const std::int64_t run = std::min(w - filled, frames - at);
      for (const auto& channel : block->channels) {
        const float* x = channel.data() + at;
        double squares = 0;
        float most = 0;
        for (std::int64_t i = 0; i < run; ++i) {
          squares += double(x[i]) * double(x[i]);
          most = std::max(most, std::abs(x[i]));
        }
        sum += squares;
        peak = std::max(peak, most);
      }
      filled += run;
      at += run;
      if (filled == w) {
        scan.add(sum / samplesPerWindow, peak < silentPeak);
        filled = 0;
        sum = 0;
        peak = 0;
      }
    }
  }

  const auto stretch = chooseStretch(scan);
  if (!stretch) {
    RoomTone none;
    none.sampleRate = r;
    none.channelCount = channels;
    return none;
  }
  const std::int64_t first = stretch->firstWindow * w;
  BlockPipeline again(track, stretch->windows * w, first, r);
  const auto block = again.next();
  if (!block || block->channels.empty() || block->channels.front().empty()) {
    throw AudioError::damaged(track->fileName());
  }
  return loop(r, channels, first, block->channels, w);
}

RoomTone RoomTone::loop(double rate, std::int64_t channelCount, std::optional<std::int64_t> sourceStart,
                        const std::vector<std::vector<float>>& frames, std::int64_t fadeLimit) {
  RoomTone tone;
  tone.sampleRate = rate;
  tone.channelCount = channelCount;
  tone.sourceStart = sourceStart;
  const std::int64_t n = frames.empty() ? 0 : std::int64_t(frames.front().size());
  for (const auto& channel : frames) {
    precondition(std::int64_t(channel.size()) == n, "RoomTone::loop", "channels of one length");
  }
  tone.pieceFrames = n;
  const std::int64_t fade = std::min(fadeLimit, n / 2);
  if (fade <= 1 || frames.empty()) {
    tone.cycle = frames;
    tone.fadeFrames = 0;
    return tone;
  }
  // The tail fades into the head with equal power; on wrapping, the loop's
  // last sample is followed by the sample that followed it in the source.
  tone.fadeFrames = fade;
  tone.cycle.reserve(frames.size());
  for (const auto& x : frames) {
    std::vector<float> cycle(x.begin(), x.begin() + (n - fade));
    for (std::int64_t j = 0; j < fade; ++j) {
      const double theta = double(j) * (std::numbers::pi / 2) / double(fade - 1);
      cycle[std::size_t(j)] = float(std::sin(theta) * x[std::size_t(j)] + std::cos(theta) * x[std::size_t(n - fade + j)]);
    }
    tone.cycle.push_back(std::move(cycle));
  }
  return tone;
}

std::vector<std::vector<float>> RoomTone::samples(std::int64_t offset, std::int64_t count) const {
  const std::size_t channels = std::size_t(std::max<std::int64_t>(channelCount, 0));
  if (count < 1) return std::vector<std::vector<float>>(channels);
  if (!hasLoop()) return std::vector<std::vector<float>>(channels, std::vector<float>(std::size_t(count), 0.0f));
  std::vector<std::vector<float>> out;
  out.reserve(cycle.size());
  for (const auto& loop : cycle) {
    const std::int64_t length = std::int64_t(loop.size());
    std::int64_t position = offset % length;
    if (position < 0) position += length;
    std::vector<float> channel(static_cast<std::size_t>(count));
    std::int64_t filled = 0;
    while (filled < count) {
      const std::int64_t run = std::min(length - position, count - filled);
      std::copy_n(loop.begin() + position, run, channel.begin() + filled);
      filled += run;
      position = 0;
    }
    out.push_back(std::move(channel));
  }
  return out;
}

RoomTone RoomTone::cleaned(const RoomTone& tone, const std::shared_ptr<const AudioSource>& track,
                           const std::filesystem::path& model, const std::vector<TimeRange>& music, double strength,
                           double rate, std::stop_token token) {
  if (!tone.sourceStart) return tone;
  NoiseReducer reducer(model, music, strength, rate);
  const std::int64_t stretchStart = *tone.sourceStart;
  const std::int64_t stretchEnd = stretchStart + tone.pieceFrames;
  const std::int64_t from = std::max<std::int64_t>(0, stretchStart - std::llround(cleaningLeadSeconds * rate));
  const std::int64_t until = stretchEnd + std::llround(cleaningTailSeconds * rate);

  std::vector<std::vector<float>> kept;
  const auto keep = [&](const AudioBlock& block) {
    const std::int64_t frames = block.frames();
    const std::int64_t a = std::max(block.start, stretchStart);
    const std::int64_t b = std::min(block.start + frames, stretchEnd);
    if (b <= a) return;
    if (kept.empty()) kept.resize(block.channels.size());
    for (std::size_t c = 0; c < block.channels.size(); ++c) {
      const auto& channel = block.channels[c];
      kept[c].insert(kept[c].end(), channel.begin() + (a - block.start), channel.begin() + (b - block.start));
    }
  };

  BlockPipeline pipeline(track, cleaningBlockFrames, from, rate);
  std::int64_t fed = from;
  while (fed < until) {
    if (token.stop_requested()) throw AudioError::cancelled();
    auto block = pipeline.next();
    if (!block) break;
    fed = block->start + block->frames();
    keep(reducer.process(block->start, block->channels));
  }
  keep(reducer.finish());

  const std::int64_t got = kept.empty() ? 0 : std::int64_t(kept.front().size());
  if (got != tone.pieceFrames || got == 0) return tone;
  return loop(tone.sampleRate, tone.channelCount, tone.sourceStart, kept, std::llround(rate * windowSeconds));
}

std::map<std::size_t, RoomToneGain> RoomTone::gains(const std::vector<SplicePiece>& pieces, const LevelPlan& levels,
                                                    std::int64_t track, double rate) {
  const auto gainAt = [&](std::int64_t frame) {
    return std::min(0.0f, levels.gain(track, double(frame) / rate));
  };
  std::map<std::size_t, RoomToneGain> out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].content.isTrack()) continue;
    std::optional<std::int64_t> earlierEnd;
    for (std::size_t j = i; j-- > 0;) {
      if (pieces[j].content.isTrack()) {
        earlierEnd = pieces[j].content.sourceFrame + pieces[j].length;
        break;
      }
    }
    std::optional<std::int64_t> laterStart;
    for (std::size_t j = i + 1; j < pieces.size(); ++j) {
      if (pieces[j].content.isTrack()) {
        laterStart = pieces[j].content.sourceFrame;
        break;
      }
    }
    RoomToneGain gain;
    if (earlierEnd && laterStart) {
      gain = {gainAt(*earlierEnd), gainAt(*laterStart)};
    } else if (laterStart) {
      gain = {gainAt(*laterStart), gainAt(*laterStart)};
    } else if (earlierEnd) {
      gain = {gainAt(*earlierEnd), gainAt(*earlierEnd)};
    } else {
      continue;
    }
    if (gain.start != 0 || gain.end != 0) out[i] = gain;
  }
  return out;
}

}  // namespace tirlow

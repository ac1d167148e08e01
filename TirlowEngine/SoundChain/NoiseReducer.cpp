#include "TirlowEngine/SoundChain/NoiseReducer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>

#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Audio/PcmBuffer.h"
#include "TirlowEngine/Audio/Resampler.h"
#include "TirlowEngine/SoundChain/Precondition.h"

namespace tirlow {

namespace {

const char* const converterName = "noise reducer";

std::string messageOf(NoiseReducerError::Kind kind, double value) {
  switch (kind) {
    case NoiseReducerError::Kind::invalidStrength:
      return "the noise strength must be a number from 0 to 1, not " + describeNumber(value);
    case NoiseReducerError::Kind::invalidSampleRate:
      return "the sample rate must be a positive number of hertz, not " + describeNumber(value);
    case NoiseReducerError::Kind::resamplingFailed: return "the sample rate converter of the noise reducer failed";
  }
  return {};
}

// Copies n samples into a reusable buffer, replacing it when it is too
// small (never below the smallest size).
void fill(std::optional<PcmBuffer>& buffer, double rate, const float* samples, std::int64_t n) {
  precondition(std::uint64_t(n) <= std::numeric_limits<std::uint32_t>::max(), "NoiseReducer",
               "a block that fits a 32-bit frame count");
  if (!buffer || buffer->capacity() < n) {
    try {
      buffer.emplace(rate, 1, std::max(n, NoiseReducer::smallestBuffer));
    } catch (const std::bad_alloc&) {
      throw NoiseReducerError::resamplingFailed();
    }
  }
  std::copy_n(samples, n, buffer->channel(0));
  buffer->setFrameLength(n);
}

}  // namespace

NoiseReducerError::NoiseReducerError(Kind kind, double value)
    : kind_(kind), value_(value), message_(messageOf(kind, value)) {}

// One channel's way through the model: up to 48 kHz, hop by hop through its
// own Denoiser with the library's latency dropped, and back down.
class NoiseReducer::ChannelPipeline {
 public:
  ChannelPipeline(std::unique_ptr<Denoiser> filter, double rate)
      : filter_(std::move(filter)), rate_(rate), hop_(std::size_t(filter_->hopSize()), 0.0f),
        toDrop_(filter_->latencySamples()) {
    try {
      up_.emplace(rate, 1, converterName, modelRate);
      down_.emplace(modelRate, 1, converterName, rate);
    } catch (const AudioError&) {
      throw NoiseReducerError::resamplingFailed();
    }
  }

  std::vector<float> cleaned;

  void feed(const std::vector<float>& samples) {
    if (samples.empty()) return;
    fill(inputBuffer_, rate_, samples.data(), std::int64_t(samples.size()));
    convert(*up_, *inputBuffer_, pending_, &framesAt48k_);
    filter(0, true);
    convertDown();
  }

  void finish(std::int64_t wanted) {
    try {
      up_->finish([&](const PcmBuffer& output) { take(output, pending_, &framesAt48k_); });
    } catch (const AudioError&) {
      throw NoiseReducerError::resamplingFailed();
    }
    filter(framesAt48k_, false);
    convertDown();
    try {
      down_->finish([&](const PcmBuffer& output) { take(output, cleaned, nullptr); });
    } catch (const AudioError&) {
      throw NoiseReducerError::resamplingFailed();
    }
    cleaned.resize(std::size_t(wanted), 0.0f);
  }

 private:
  static void take(const PcmBuffer& output, std::vector<float>& to, std::int64_t* counter) {
    const float* samples = output.channel(0);
    to.insert(to.end(), samples, samples + output.frameLength());
    if (counter) *counter += output.frameLength();
  }

  static void convert(Resampler& resampler, const PcmBuffer& input, std::vector<float>& to, std::int64_t* counter) {
    try {
      resampler.feed(input, [&](const PcmBuffer& output) { take(output, to, counter); });
    } catch (const AudioError&) {
      throw NoiseReducerError::resamplingFailed();
    }
  }

  // Whole hops only, or on to a target count of filtered samples with
  // zero-padded hops.
  void filter(std::int64_t target, bool wholeHops) {
    filtered_.clear();
    const std::size_t h = hop_.size();
    for (;;) {
      const std::size_t left = pending_.size() - pendingStart_;
      if (wholeHops) {
        if (left < h) break;
      } else {
        const std::int64_t done = framesFiltered_ + std::int64_t(filtered_.size());
        if (done >= target) {
          const std::size_t over = std::size_t(std::min<std::int64_t>(done - target, std::int64_t(filtered_.size())));
          filtered_.resize(filtered_.size() - over);
          break;
        }
        if (left < h) pending_.resize(pendingStart_ + h, 0.0f);
      }
      std::copy_n(pending_.begin() + std::ptrdiff_t(pendingStart_), h, hop_.begin());
      pendingStart_ += h;
      filter_->process(hop_);
      const std::size_t drop = std::size_t(std::min<std::int64_t>(std::int64_t(h), toDrop_));
      toDrop_ -= std::int64_t(drop);
      filtered_.insert(filtered_.end(), hop_.begin() + std::ptrdiff_t(drop), hop_.end());
    }
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(pendingStart_));
    pendingStart_ = 0;
  }

  void convertDown() {
    if (filtered_.empty()) return;
    framesFiltered_ += std::int64_t(filtered_.size());
    fill(filteredBuffer_, modelRate, filtered_.data(), std::int64_t(filtered_.size()));
    convert(*down_, *filteredBuffer_, cleaned, nullptr);
  }

  std::unique_ptr<Denoiser> filter_;
  double rate_;
  std::optional<Resampler> up_;
  std::optional<Resampler> down_;
  std::vector<float> pending_;  // 48 kHz samples waiting for the filter
  std::size_t pendingStart_ = 0;
  std::vector<float> hop_;
  std::int64_t toDrop_;
  std::int64_t framesAt48k_ = 0;
  std::int64_t framesFiltered_ = 0;
  std::vector<float> filtered_;
  std::optional<PcmBuffer> inputBuffer_;
  std::optional<PcmBuffer> filteredBuffer_;
};

float NoiseReducer::attenuationLimit(double strength) {
  if (!std::isfinite(strength)) return std::numeric_limits<float>::quiet_NaN();
  if (strength <= 0) return 6;
  return float(6 + 34 * std::min(strength, 1.0));
}

NoiseReducer::NoiseReducer(const std::filesystem::path& model, const std::vector<TimeRange>& regions, double strength,
                           double sampleRate) {
  if (!std::isfinite(strength) || !(strength >= 0 && strength <= 1)) throw NoiseReducerError::invalidStrength(strength);
  if (!std::isfinite(sampleRate) || !(sampleRate > 0)) throw NoiseReducerError::invalidSampleRate(sampleRate);
  sampleRate_ = sampleRate;
  model_ = model;
  attenuationLimitDB_ = attenuationLimit(strength);
  fadeFrames_ = sampleRate * fadeSeconds;

  std::vector<TimeRange> usable;
  for (const TimeRange& region : regions) {
    if (std::isfinite(region.start) && std::isfinite(region.end) && region.start < region.end) usable.push_back(region);
  }
  std::stable_sort(usable.begin(), usable.end(), [](const TimeRange& a, const TimeRange& b) { return a.start < b.start; });
  for (const TimeRange& region : usable) {
    const double start = region.start * sampleRate;
    const double end = region.end * sampleRate;
    if (!regions_.empty() && start <= regions_.back().second) {
      regions_.back().second = std::max(regions_.back().second, end);
    } else {
      regions_.emplace_back(start, end);
    }
  }

  // Archive problems surface here, before any audio flows.
  firstFilter_ = std::make_unique<Denoiser>(model_, attenuationLimitDB_);
}

NoiseReducer::~NoiseReducer() = default;

AudioBlock NoiseReducer::process(std::int64_t start, const std::vector<std::vector<float>>& channels) {
  precondition(!finished_, "NoiseReducer::process", "no block after finish");
  if (pipelines_.empty()) {
    precondition(!channels.empty(), "NoiseReducer::process", "at least one channel");
    nextIn_ = start;
    nextOut_ = start;
    dry_.assign(channels.size(), {});
    for (std::size_t i = 0; i < channels.size(); ++i) {
      std::unique_ptr<Denoiser> filter =
          (i == 0 && firstFilter_) ? std::move(firstFilter_) : std::make_unique<Denoiser>(model_, attenuationLimitDB_);
      pipelines_.push_back(std::make_unique<ChannelPipeline>(std::move(filter), sampleRate_));
    }
    firstFilter_.reset();
  }
  precondition(channels.size() == pipelines_.size(), "NoiseReducer::process", "the channel count of the first block");
  precondition(nextIn_ && *nextIn_ == start, "NoiseReducer::process", "a block that continues the input");
  const std::size_t n = channels.front().size();
  for (const auto& channel : channels) {
    precondition(channel.size() == n, "NoiseReducer::process", "channels of one length");
  }
  *nextIn_ = start + std::int64_t(n);
  for (std::size_t c = 0; c < channels.size(); ++c) {
    dry_[c].insert(dry_[c].end(), channels[c].begin(), channels[c].end());
    pipelines_[c]->feed(channels[c]);
  }
  return readyOutput();
}

AudioBlock NoiseReducer::finish() {
  precondition(!finished_, "NoiseReducer::finish", "finish once");
  finished_ = true;
  if (pipelines_.empty()) return AudioBlock(0, {});
  for (std::size_t c = 0; c < pipelines_.size(); ++c) pipelines_[c]->finish(std::int64_t(dry_[c].size()));
  return readyOutput();
}

AudioBlock NoiseReducer::readyOutput() {
  std::size_t g = std::numeric_limits<std::size_t>::max();
  for (const auto& pipeline : pipelines_) g = std::min(g, pipeline->cleaned.size());
  for (const auto& dry : dry_) g = std::min(g, dry.size());
  if (pipelines_.empty() && dry_.empty()) g = 0;

  const auto weights = dryWeights(std::int64_t(g), nextOut_);
  AudioBlock block;
  block.start = nextOut_;
  block.channels.reserve(pipelines_.size());
  for (std::size_t c = 0; c < pipelines_.size(); ++c) {
    auto& cleaned = pipelines_[c]->cleaned;
    auto& dry = dry_[c];
    std::vector<float> out(cleaned.begin(), cleaned.begin() + std::ptrdiff_t(g));
    if (weights) {
      for (std::size_t i = 0; i < g; ++i) {
        const float w = (*weights)[i];
        if (w >= 1) {
          out[i] = dry[i];
        } else if (w > 0) {
          out[i] = w * dry[i] + (1 - w) * out[i];
        }
      }
    }
    cleaned.erase(cleaned.begin(), cleaned.begin() + std::ptrdiff_t(g));
    dry.erase(dry.begin(), dry.begin() + std::ptrdiff_t(g));
    block.channels.push_back(std::move(out));
  }
  nextOut_ += std::int64_t(g);
  return block;
}

std::optional<std::vector<float>> NoiseReducer::dryWeights(std::int64_t count, std::int64_t from) {
  if (count <= 0) return std::nullopt;
  const double f = fadeFrames_;
  const double p = double(from);
  const double last = double(from + count - 1);
  while (regionCursor_ < regions_.size() && p >= regions_[regionCursor_].second + f) ++regionCursor_;
  if (regionCursor_ == regions_.size()) return std::nullopt;
  if (!(last > regions_[regionCursor_].first - f)) return std::nullopt;

  std::vector<float> weights(std::size_t(count), 0.0f);
  for (std::size_t r = regionCursor_; r < regions_.size() && last > regions_[r].first - f; ++r) {
    const auto [start, end] = regions_[r];
    // Bounds taken in floating point first: regions may reach far past the
    // block.
    const double below = std::max(std::floor(start - f - p), 0.0);
    const double above = std::min(std::ceil(end + f - p), double(count - 1));
    if (below > above) continue;
    const std::int64_t lower = std::int64_t(below);
    const std::int64_t upper = std::int64_t(above);
    for (std::int64_t u = lower; u <= upper; ++u) {
      const double x = p + double(u);
      double weight;
      if (x >= start && x <= end) {
        weight = 1;
      } else {
        const double d = x < start ? start - x : x - end;
        weight = d < f ? 0.5 + 0.5 * std::cos(std::numbers::pi * d / f) : 0;
      }
      auto& w = weights[std::size_t(u)];
      w = std::max(w, float(weight));
    }
  }
  return weights;
}

}  // namespace tirlow

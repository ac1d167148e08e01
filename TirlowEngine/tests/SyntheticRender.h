// A render source of synthetic tracks at known levels, standing in for the
// sound chain's render graph in the export tests and benchmark. Signals
// are made block by block from frame 0: speech-like noise (low-passed
// noise under a syllable-rate envelope, with loud plosives), peaky clicks
// over quiet noise, or silence.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "TirlowEngine/SoundChain/ExportRenderSource.h"

namespace tirlow::testing {

struct SyntheticTrack {
  enum class Kind { speech, clicks, silence };
  Kind kind = Kind::speech;
  std::int64_t channels = 1;
  double amplitude = 0.1;
  std::uint64_t seed = 1;
};

class SyntheticRender final : public ExportRenderSource {
 public:
  SyntheticRender(double rate, std::int64_t frames, std::vector<SyntheticTrack> tracks)
      : rate_(rate), frames_(frames), tracks_(std::move(tracks)) {}

  double sampleRate() const override { return rate_; }
  std::int64_t totalFrames() const override { return frames_; }
  std::vector<ChannelRange> trackChannels() const override {
    std::vector<ChannelRange> ranges;
    std::int64_t at = 0;
    for (const auto& track : tracks_) {
      ranges.push_back({at, at + track.channels});
      at += track.channels;
    }
    return ranges;
  }
  std::int64_t mixdownChannelCount() const override {
    std::int64_t most = 0;
    for (const auto& track : tracks_) most = std::max(most, track.channels);
    return most;
  }

  std::unique_ptr<RenderBlockStream> render(std::int64_t startFrame, std::int64_t blockFrames,
                                            bool mixdown) const override {
    ++renders;
    return std::make_unique<Stream>(*this, startFrame, blockFrames, mixdown);
  }

  // How many renders were started.
  mutable std::atomic<int> renders{0};
  // The stream ends after this many frames (a render that stops early).
  std::int64_t endAfter = -1;
  // Called with the frame count before each block is made.
  std::function<void(std::int64_t)> beforeBlock;

 private:
  struct Generator {
    SyntheticTrack track;
    double rate;
    std::vector<std::uint64_t> state;
    std::vector<double> low;

    Generator(const SyntheticTrack& t, double rate)
        : track(t), rate(rate), state(std::size_t(t.channels)), low(std::size_t(t.channels), 0) {
      for (std::size_t c = 0; c < state.size(); ++c) state[c] = (t.seed + 1) * 0x9E3779B97F4A7C15ull + c * 7919;
    }

    double uniform(std::size_t c) {
      auto& x = state[c];
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      return double(x >> 11) * (2.0 / 9007199254740992.0) - 1;
    }

    void fill(std::vector<std::vector<float>>& out, std::int64_t from, std::size_t frames) {
      for (std::size_t c = 0; c < out.size(); ++c) {
        auto& channel = out[c];
        channel.resize(frames);
        for (std::size_t i = 0; i < frames; i += 64) {
          const double t = double(from + std::int64_t(i)) / rate;
          const double envelope = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * 3.1 * t + double(c));
          const std::size_t end = std::min(frames, i + 64);
          for (std::size_t j = i; j < end; ++j) {
            const std::int64_t frame = from + std::int64_t(j);
            double v = 0;
            switch (track.kind) {
              case SyntheticTrack::Kind::speech:
                low[c] = 0.8 * low[c] + 0.2 * uniform(c);
                // A plosive of 5 ms every half second reaches well above
                // the rest, so the limiter has work at podcast levels.
                v = track.amplitude * 3 * envelope * low[c] *
                    (frame % std::int64_t(rate / 2) < std::int64_t(rate / 200) ? 6 : 1);
                break;
              case SyntheticTrack::Kind::clicks:
                v = 0.002 * uniform(c) + (frame % 2400 == 0 ? track.amplitude : 0.0);
                break;
              case SyntheticTrack::Kind::silence: break;
            }
            channel[j] = float(v);
          }
        }
      }
    }
  };

  class Stream final : public RenderBlockStream {
   public:
    Stream(const SyntheticRender& owner, std::int64_t start, std::int64_t block, bool mixdown)
        : owner_(owner), at_(start), block_(block), mixdown_(mixdown) {
      for (const auto& track : owner.tracks_) generators_.emplace_back(track, owner.rate_);
      if (start != 0) throw std::logic_error("the synthetic render starts at frame 0");
    }

    std::optional<AudioBlock> next(std::stop_token token) override {
      const std::int64_t end = owner_.endAfter >= 0 ? std::min(owner_.endAfter, owner_.frames_) : owner_.frames_;
      if (token.stop_requested() || at_ >= end) return std::nullopt;
      if (owner_.beforeBlock) owner_.beforeBlock(at_);
      const std::size_t n = std::size_t(std::min(block_, end - at_));
      std::vector<std::vector<float>> channels;
      std::vector<std::vector<float>> part;
      if (mixdown_) channels.assign(std::size_t(owner_.mixdownChannelCount()), std::vector<float>(n, 0.0f));
      for (auto& generator : generators_) {
        part.assign(std::size_t(generator.track.channels), {});
        generator.fill(part, at_, n);
        if (!mixdown_) {
          for (auto& channel : part) channels.push_back(std::move(channel));
          continue;
        }
        for (std::size_t c = 0; c < channels.size(); ++c) {
          const auto& from = part[c % part.size()];
          for (std::size_t i = 0; i < n; ++i) channels[c][i] += from[i];
        }
      }
      AudioBlock block(at_, std::move(channels));
      at_ += std::int64_t(n);
      return block;
    }

   private:
    const SyntheticRender& owner_;
    std::int64_t at_;
    std::int64_t block_;
    bool mixdown_;
    std::vector<Generator> generators_;
  };

  double rate_;
  std::int64_t frames_;
  std::vector<SyntheticTrack> tracks_;
};

}  // namespace tirlow::testing

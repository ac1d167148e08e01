// A render source over tracks held in memory (recordings read in by a
// test), standing in for the sound chain's render graph in export tests:
// blocks of every track's channels side by side, or mixed down by adding
// the tracks channel by channel.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "TirlowEngine/SoundChain/ExportRenderSource.h"

namespace tirlow::testing {

class RecordedRender final : public ExportRenderSource {
 public:
  using Track = std::vector<std::vector<float>>;

  // Every track has at least one channel; all channels have one length.
  RecordedRender(double rate, std::vector<Track> tracks) : rate_(rate), tracks_(std::move(tracks)) {
    if (tracks_.empty() || tracks_[0].empty()) throw std::invalid_argument("no tracks");
    frames_ = std::int64_t(tracks_[0][0].size());
    for (const auto& track : tracks_) {
      for (const auto& channel : track) {
        if (std::int64_t(channel.size()) != frames_) throw std::invalid_argument("tracks of different lengths");
      }
    }
  }

  double sampleRate() const override { return rate_; }
  std::int64_t totalFrames() const override { return frames_; }
  std::vector<ChannelRange> trackChannels() const override {
    std::vector<ChannelRange> ranges;
    std::int64_t at = 0;
    for (const auto& track : tracks_) {
      ranges.push_back({at, at + std::int64_t(track.size())});
      at += std::int64_t(track.size());
    }
    return ranges;
  }
  std::int64_t mixdownChannelCount() const override {
    std::size_t most = 0;
    for (const auto& track : tracks_) most = std::max(most, track.size());
    return std::int64_t(most);
  }

  std::unique_ptr<RenderBlockStream> render(std::int64_t startFrame, std::int64_t blockFrames,
                                            bool mixdown) const override {
    return std::make_unique<Stream>(*this, startFrame, blockFrames, mixdown);
  }

  // The whole render as one block.
  std::vector<std::vector<float>> whole(bool mixdown) const {
    return Stream(*this, 0, frames_, mixdown).next({})->channels;
  }

 private:
  class Stream final : public RenderBlockStream {
   public:
    Stream(const RecordedRender& owner, std::int64_t start, std::int64_t block, bool mixdown)
        : owner_(owner), at_(start), block_(block), mixdown_(mixdown) {}

    std::optional<AudioBlock> next(std::stop_token token) override {
      if (token.stop_requested() || at_ >= owner_.frames_) return std::nullopt;
      const std::int64_t n = std::min(block_, owner_.frames_ - at_);
      std::vector<std::vector<float>> channels;
      if (mixdown_) channels.assign(std::size_t(owner_.mixdownChannelCount()), std::vector<float>(std::size_t(n), 0.0f));
      for (const auto& track : owner_.tracks_) {
        if (!mixdown_) {
          for (const auto& channel : track) channels.emplace_back(channel.begin() + at_, channel.begin() + at_ + n);
          continue;
        }
        for (std::size_t c = 0; c < channels.size(); ++c) {
          const auto& from = track[c % track.size()];
          for (std::int64_t i = 0; i < n; ++i) channels[c][std::size_t(i)] += from[std::size_t(at_ + i)];
        }
      }
      AudioBlock block(at_, std::move(channels));
      at_ += n;
      return block;
    }

   private:
    const RecordedRender& owner_;
    std::int64_t at_;
    std::int64_t block_;
    bool mixdown_;
  };

  double rate_;
  std::int64_t frames_ = 0;
  std::vector<Track> tracks_;
};

}  // namespace tirlow::testing

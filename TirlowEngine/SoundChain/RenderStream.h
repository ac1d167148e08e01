// A pull stream of rendered blocks. Each stream owns its producer, which
// makes one block at a time under its own lock (the producer's "actor"), so
// several streams of one graph run independently and a stream shared by two
// threads still hands out its blocks in order. Dropping the stream drops
// the producer with its renderers, readers and noise reducers.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>

#include "TirlowEngine/Audio/AudioBlock.h"
#include "TirlowEngine/SoundChain/ExportRenderSource.h"

namespace tirlow {

class BlockProducing {
 public:
  virtual ~BlockProducing() = default;
  // The next block, or nothing at the end (and from then on). Once `token`
  // is stopped the producer ends without an error.
  virtual std::optional<AudioBlock> next(const std::stop_token& token) = 0;
};

class RenderStream final : public RenderBlockStream {
 public:
  explicit RenderStream(std::unique_ptr<BlockProducing> producer) : producer_(std::move(producer)) {}

  // Nothing is rendered before the first request. Throws what rendering
  // throws (AudioError, NoiseReducerError, DenoiserError, SpliceError); a
  // stopped token ends the stream without an error.
  std::optional<AudioBlock> next(std::stop_token token = {}) override {
    if (!producer_) return std::nullopt;
    return producer_->next(token);
  }

 private:
  std::unique_ptr<BlockProducing> producer_;
};

}  // namespace tirlow

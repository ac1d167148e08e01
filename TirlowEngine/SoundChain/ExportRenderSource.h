// What an export asks of the edit's render graph: its rate, length and
// channel layout, and streams of rendered blocks from the start of the
// edit, either mixed down or with every track's channels side by side.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "TirlowEngine/Audio/AudioBlock.h"

namespace tirlow {

// Channels lower ..< upper of a rendered block.
struct ChannelRange {
  std::int64_t lower = 0;
  std::int64_t upper = 0;

  std::int64_t count() const noexcept { return upper - lower; }
  bool operator==(const ChannelRange&) const = default;
};

class RenderBlockStream {
 public:
  virtual ~RenderBlockStream() = default;
  // The next rendered block; nothing at the end of the edit or once `token`
  // is stopped. Rendering errors propagate.
  virtual std::optional<AudioBlock> next(std::stop_token token) = 0;
};

class ExportRenderSource {
 public:
  virtual ~ExportRenderSource() = default;

  virtual double sampleRate() const = 0;
  // Frames of the rendered edit.
  virtual std::int64_t totalFrames() const = 0;
  // Each track's channels within an unmixed block, in track order, side by
  // side from 0.
  virtual std::vector<ChannelRange> trackChannels() const = 0;
  // Channels of the mixed-down render.
  virtual std::int64_t mixdownChannelCount() const = 0;

  // Blocks of `blockFrames` frames from `startFrame`: mixed down to
  // mixdownChannelCount() channels when `mixdown` is set, else all tracks'
  // channels laid out as trackChannels() says.
  virtual std::unique_ptr<RenderBlockStream> render(std::int64_t startFrame, std::int64_t blockFrames,
                                                    bool mixdown) const = 0;
};

}  // namespace tirlow

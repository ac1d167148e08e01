#include "TirlowEngine/Export/EdgeFade.h"

#include <algorithm>

namespace tirlow {

void EdgeFade::fadeIn(std::vector<std::vector<float>>& block) {
  const std::int64_t frames = block.empty() ? 0 : std::int64_t(block.front().size());
  if (given < length) {
    for (auto& channel : block) {
      for (std::int64_t j = 0; j < length - given && j < frames; ++j) {
        channel[std::size_t(j)] *= float(given + j) / float(length);
      }
    }
  }
  given += frames;
}

std::vector<std::vector<float>> EdgeFade::process(const std::vector<std::vector<float>>& channels) {
  if (channels.empty() || channels.front().empty()) return std::vector<std::vector<float>>(held.size());
  const std::size_t heldFrames = held.empty() ? 0 : held.front().size();
  const std::size_t total = heldFrames + channels.front().size();
  const std::size_t keep = total > std::size_t(length) ? total - std::size_t(length) : 0;
  std::vector<std::vector<float>> released(channels.size());
  for (std::size_t c = 0; c < channels.size(); ++c) {
    if (c >= held.size()) held.resize(c + 1);
    auto& h = held[c];
    const auto& in = channels[c];
    auto& out = released[c];
    out.reserve(keep);
    // The joined channel is h followed by in; release its first `keep`.
    const std::size_t fromHeld = std::min(keep, h.size());
    out.insert(out.end(), h.begin(), h.begin() + long(fromHeld));
    out.insert(out.end(), in.begin(), in.begin() + long(keep - fromHeld));
    std::vector<float> rest(h.begin() + long(fromHeld), h.end());
    rest.insert(rest.end(), in.begin() + long(keep - fromHeld), in.end());
    h = std::move(rest);
  }
  fadeIn(released);
  return released;
}

std::vector<std::vector<float>> EdgeFade::finish() {
  std::vector<std::vector<float>> block = std::move(held);
  held.assign(block.size(), {});
  fadeIn(block);
  for (auto& channel : block) {
    const std::int64_t m = std::int64_t(channel.size());
    for (std::int64_t j = 0; j < m; ++j) {
      const std::int64_t k = m - 1 - j;
      if (k < length) channel[std::size_t(j)] *= float(k) / float(length);
    }
  }
  return block;
}

}  // namespace tirlow

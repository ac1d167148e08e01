/*
 * Mixes audio tracks block by block into one mono stream and assembles the steps of a preparation
 * run. Reading::read drives mixSources with a consumer that appends to the mix writer and reports
 * progress, while other consumers can be passed to the same loop. Data is pulled from one block
 * stream per source, added into a shared buffer and handed on synchronously.
 */
#include "TirlowEngine/Preparing/EngineSteps.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "TirlowEngine/Audio/AudioBlockStream.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace tirlow {

void mixSources(const AudioSources& sources, double rate, std::int64_t blockFrames,
                const std::function<void(std::span<const float>)>& consume, std::stop_token token) {
  assert(blockFrames >= 1 && rate > 0);
  std::vector<std::int64_t> counts;
  std::int64_t total = 0;
  std::vector<AudioBlockStream> streams;
  streams.reserve(sources.size());
  for (const auto& source : sources) {
    // Lengths are counted at the target rate, so they compare directly with the mix position; the
    // longest one sets the length of the mix.
    counts.push_back(lengthAtRate(source->info(), rate));
    total = std::max(total, counts.back());
    streams.push_back(source->blocks(0, blockFrames, rate));
  }
  std::vector<float> mix(static_cast<std::size_t>(blockFrames));
  std::vector<float> sum;
  for (std::int64_t position = 0; position < total;) {
    platform::throwIfCancelled(token);
    // The last block may be short: a mix of 100000 samples in blocks of 65536 gives one of 65536
    // and one of 34464.
    const auto n = static_cast<std::size_t>(std::min(blockFrames, total - position));
    std::fill(mix.begin(), mix.end(), 0.0f);
    for (std::size_t i = 0; i < sources.size(); ++i) {
      // A finished source is no longer asked for blocks, so its end is not taken for damage. With
      // 70000 samples and blocks of 65536 it is read at positions 0 and 65536 and skipped from
      // 131072 on.
      if (position >= counts[i]) continue;
      auto block = streams[i].next(token);
      if (!block) {
        // Cancellation is checked first, so that a stream that stopped because of it is not
        // reported as a damaged file.
        platform::throwIfCancelled(token);
        throw AudioError::damaged(sources[i]->fileName());
      }
      const auto& channels = block->channels;
      if (channels.empty()) throw AudioError::damaged(sources[i]->fileName());
      // Bounds the additions by the buffer; positions a shorter block does not reach keep the
      // zeros filled in above.
      const std::size_t m = std::min(mix.size(), channels[0].size());
      if (channels.size() == 1) {
        const float* samples = channels[0].data();
        for (std::size_t k = 0; k < m; ++k) mix[k] += samples[k];
      } else {
        sum.assign(channels[0].begin(), channels[0].begin() + static_cast<std::ptrdiff_t>(m));
        for (std::size_t c = 1; c < channels.size(); ++c) {
          assert(channels[c].size() >= m);
          const float* samples = channels[c].data();
          for (std::size_t k = 0; k < m; ++k) sum[k] += samples[k];
        }
        // Averages the channels before adding the source: samples of 0.5 and 0.3 in two channels
        // contribute 0.4.
        const float scale = 1.0f / static_cast<float>(channels.size());
        for (std::size_t k = 0; k < m; ++k) mix[k] += sum[k] * scale;
      }
    }
    platform::throwIfCancelled(token);
    // The span points into a buffer that the next turn overwrites, so a consumer must use or copy
    // the samples before it returns.
    consume(std::span<const float>(mix.data(), n));
    position += static_cast<std::int64_t>(n);
  }
}

namespace EngineSteps {

void Reading::read(const AudioSources& sources, MixWriter& writer, const ProgressSink& progress,
                   std::stop_token token) const {
  std::int64_t total = 0;
  for (const auto& source : sources) total = std::max(total, lengthAtRate(source->info(), kMixRate));
  const double divisor = std::max(static_cast<double>(total), 1.0);
  mixSources(
      sources, kMixRate, kMixBlockFrames,
      [&](std::span<const float> block) {
        writer.append(block);
        // Reported after the append, so the count includes this block. For a writer that starts
        // empty and a total of 131072, the first block reports 0.5.
        if (progress) progress(static_cast<double>(writer.count()) / divisor);
      },
      token);
}

PrepareRun::Steps make(const std::filesystem::path& modelsRoot, std::optional<bool> reducedPrecision) {
  // Created as non-const objects so that the precision can be set before they are handed over.
  // Reading and FindingFillers have no such setting.
  auto transcribing = std::make_shared<Transcribing>(modelsRoot);
  transcribing->reducedPrecision = reducedPrecision;
  auto aligning = std::make_shared<Aligning>(modelsRoot);
  aligning->reducedPrecision = reducedPrecision;
  auto labelling = std::make_shared<LabellingSpeakers>(modelsRoot);
  labelling->reducedPrecision = reducedPrecision;
  return {std::make_shared<const Reading>(), std::move(transcribing), std::move(aligning),
          std::make_shared<const FindingFillers>(modelsRoot), std::move(labelling)};
}

}  // namespace EngineSteps

}  // namespace tirlow

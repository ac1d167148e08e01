// After every model run: cuts the chunk's 10 ms probabilities out of the
// output, pushes the chunk's core into the FIFO, moves what overflows the
// FIFO into the speaker cache and, when the cache overflows, compresses it
// back to its size by a per-speaker score selection, filling free slots
// with the learned silence embedding.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Config.h"
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3StreamingState.h"

namespace dezerezizi {

class Nemotron3StateUpdater {
 public:
  struct Result {
    std::vector<float> probabilities;  // numSpeakers per 10 ms frame
    std::int64_t frameCount = 0;
    std::int64_t numSpeakers = 0;
  };
  struct Compressed {
    std::vector<float> embeddings;  // spkcacheLen rows
    std::vector<float> predictions;
  };
  struct Selection {
    std::vector<std::int64_t> indices;  // spkcacheLen rows, 0 where disabled
    std::vector<bool> disabled;
  };

  Nemotron3StateUpdater() = default;
  Nemotron3StateUpdater(Nemotron3Config config, std::vector<float> silenceEmbedding);

  // Predictions in the packed order [valid cache | valid FIFO | chunk];
  // contexts in model frames. Throws Nemotron3Error::inferenceFailed
  // (naming the list and the counts) when a list is shorter than the rows
  // it must hold; `state` is then unchanged.
  Result streamingUpdate(Nemotron3StreamingState& state, std::span<const float> chunkEmbeddings,
                         std::int64_t chunkLength, std::span<const float> predictions,
                         std::span<const float> highResPredictions, std::int64_t leftContext,
                         std::int64_t rightContext) const;

  // n > spkcacheLen rows of embeddings and probabilities → spkcacheLen rows.
  Compressed compressSpeakerCache(std::span<const float> embeddings, std::span<const float> predictions,
                                  std::int64_t rows) const;
  std::vector<float> logPredictionScores(std::span<const float> predictions, std::int64_t rows) const;
  void disableLowScores(std::span<const float> predictions, std::vector<float>& scores, std::int64_t rows,
                        std::int64_t minPositive) const;
  void boostTopKScores(std::vector<float>& scores, std::int64_t rows, std::int64_t k, float scale) const;
  Selection topKIndices(std::span<const float> scores, std::int64_t rows) const;

  const Nemotron3Config& config() const noexcept { return config_; }
  const std::vector<float>& silenceEmbedding() const noexcept { return silenceEmbedding_; }

 private:
  // Compresses n candidate rows, whose embeddings `row` finds, into
  // spkcacheLen rows of `cache` and `cachePreds`.
  void compressRows(std::span<const float> predictions, std::int64_t rows,
                    const std::function<const float*(std::int64_t)>& row, float* cache, float* cachePreds) const;

  Nemotron3Config config_;
  std::vector<float> silenceEmbedding_;
  // Reused between updates: an updater serves one caller at a time.
  mutable std::vector<float> spareCache_;
  mutable std::vector<float> scratchPreds_;
  mutable std::vector<float> scratchCandidates_;
  mutable std::vector<std::uint64_t> scratchRanked_;
  mutable std::vector<float> scratchLogs_;
  mutable std::vector<float> scratchScores_;
  mutable std::vector<std::uint32_t> scratchRows_;
  mutable std::vector<std::int64_t> scratchCounts_;
  mutable std::vector<std::int64_t> scratchPositives_;
  mutable std::vector<std::uint8_t> scratchPicked_;
  mutable std::vector<std::int64_t> scratchValues_;
};

}  // namespace dezerezizi

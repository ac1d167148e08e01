// Keeps the FIFO and speaker cache up to date after every model run: the
// FIFO's predictions are refreshed, the chunk's core joins the FIFO, the
// oldest FIFO frames move into the cache when it is full, a running mean of
// silent frames is kept, and an outgrown cache is compressed back to its
// size by how clearly each frame belongs to one speaker.
#pragma once

#include <span>
#include <vector>

#include "Dezerezizi/Diarization/Sortformer/SortformerStreamingState.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/SortformerConfig.h"

namespace dezerezizi {

class SortformerStateUpdater {
 public:
  explicit SortformerStateUpdater(SortformerConfig config);

  // chunkEmbeddings: the chunk's valid frames (left context first),
  // preEncoderDims values each; predictions: the model's whole output (cache,
  // FIFO, then chunk frames). Contexts in model frames. Throws
  // SortformerError (insufficientPredsLength, insufficientChunkLength);
  // `state` changes in place.
  StreamingUpdateResult streamingUpdate(SortformerStreamingState& state, std::span<const float> chunkEmbeddings,
                                        std::span<const float> predictions, std::int64_t leftContext,
                                        std::int64_t rightContext) const;

  // Brings a cache longer than spkcacheLen back to exactly spkcacheLen
  // frames; does nothing without cache predictions.
  void compressSpkcache(SortformerStreamingState& state) const;

  const SortformerConfig& config() const noexcept { return config_; }

 private:
  void updateSilenceProfile(SortformerStreamingState& state, std::span<const float> embeddings,
                            std::span<const float> predictions, std::int64_t frames) const;

  AppLogger logger_;
  SortformerConfig config_;
  // What the last compression replaced, kept for the next one: an updater
  // serves one caller at a time.
  mutable std::vector<float> spareCache_;
  mutable std::vector<float> sparePreds_;
};

}  // namespace dezerezizi

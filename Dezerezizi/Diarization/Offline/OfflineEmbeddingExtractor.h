// Turns stretches of 16 kHz audio into speaker embeddings through the FBank
// and embedding models: batched model calls with their output checks, the
// re-centring of features over silent padding, the masks of every local
// speaker of a segmentation chunk, the PLDA projection in batches, the
// embedding of arbitrary spans, and the profiling line.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "Dezerezizi/Diarization/DiarizationTypes.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizerConfig.h"
#include "Dezerezizi/Diarization/Offline/PLDATransform.h"
#include "Dezerezizi/Foundation/ANEMemoryOptimizer.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/AudioSampleSource.h"
#include "platform/foundation/Concurrency/Channel.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

// Linear resampling of a per-frame vector with half-sample alignment.
struct LinearFrameMap {
  std::vector<std::int64_t> lower;
  std::vector<std::int64_t> upper;
  std::vector<float> lowerWeight;
  std::vector<float> upperWeight;
  std::int64_t highestUpper = 0;
  std::int64_t targetLength = 0;

  LinearFrameMap(std::int64_t sourceLength, std::int64_t targetLength);
  // `values` must hold more than `highestUpper` values; empty gives empty.
  std::vector<float> resample(const std::vector<float>& values) const;
};

struct OfflineEmbeddingPending {
  std::int64_t chunkIndex = 0;
  std::int64_t speakerIndex = 0;
  std::int64_t startFrame = 0;
  std::int64_t endFrame = 0;
  std::vector<float> frameWeights;
  double startTime = 0;
  double endTime = 0;
  std::vector<float> embedding256;
  bool clustered = true;
  bool piece = false;
};

struct OfflineChunkBatchInfo {
  std::int64_t chunkIndex = 0;
  double chunkOffsetSeconds = 0;
  double frameDuration = 0;
  std::vector<std::vector<float>> speakerWeights;
};

struct CachedSpeakerEmbedding {
  std::vector<float> mask;
  std::vector<float> embedding;
};

using SegmentationChunkStream = platform::Channel<SegmentationChunk>;
using TimeSpan = std::pair<double, double>;

class OfflineEmbeddingExtractor {
 public:
  // Checks the models' features; a missing one is logged and thrown as
  // OfflineDiarizationError.modelNotLoaded with the same text.
  OfflineEmbeddingExtractor(platform::ml::Model fbankModel, platform::ml::Model embeddingModel,
                            std::optional<PLDATransform> pldaTransform, OfflineDiarizerConfig config);

  // The chunk stream form: embeds every active local speaker of every chunk.
  std::vector<TimedEmbedding> extractEmbeddings(SegmentationChunkStream& stream, const AudioSampleSource& audio,
                                                std::stop_token stop = {}) const;
  // The same over the chunks of a finished segmentation.
  std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audio, const SegmentationOutput& segmentation,
                                                std::stop_token stop = {}) const;

  std::vector<float> embedSpan(const AudioSampleSource& audio, double start, double end, std::stop_token stop = {}) const;
  std::vector<std::vector<float>> embedSpans(const AudioSampleSource& audio, const std::vector<TimeSpan>& spans,
                                             std::stop_token stop = {}) const;

  std::vector<platform::ml::MultiArray> runFbankBatch(const std::vector<platform::ml::MultiArray>& audio) const;
  std::vector<std::vector<float>> runEmbeddingBatch(const std::vector<platform::ml::MultiArray>& features,
                                                    const platform::ml::MultiArray& weights) const;
  // Models whose weights input is [windows, speakers, frames] (features
  // [windows, 1, bands, frames], embedding [windows, speakers, values]) take
  // every mask of several windows in one call, so the network over a
  // window's features runs once for all its speakers. One list of masks per
  // window (each `weightFrameCount` long, at least one); one embedding per
  // mask, in order.
  std::vector<std::vector<std::vector<float>>> runEmbeddingWindows(
      const std::vector<platform::ml::MultiArray>& features, const std::vector<std::vector<std::vector<float>>>& masks) const;
  platform::ml::MultiArray runFbank(const platform::ml::MultiArray& audio) const;
  std::vector<float> runEmbedding(const platform::ml::MultiArray& features, const platform::ml::MultiArray& weights) const;
  platform::ml::MultiArray makeAudioArray(const float* samples, std::int64_t count) const;
  platform::ml::MultiArray makeWeightsArray(const std::vector<float>& weights) const;
  void warmUp() const;
  static void emitProfilingLine(const std::string& text);

  platform::ml::Model fbankModel;
  platform::ml::Model embeddingModel;
  std::optional<PLDATransform> pldaTransform;
  OfflineDiarizerConfig config;
  AppLogger logger{"OfflineEmbedding"};
  std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer = std::make_shared<ANEMemoryOptimizer>();
  std::string fbankInputName = "audio";
  std::string fbankOutputName = "fbank_features";
  std::string fbankFeatureName = "fbank_features";
  std::string weightInputName = "weights";
  std::vector<std::int64_t> fbankInputShape;
  std::vector<std::int64_t> weightInputShape;
  std::int64_t audioSampleCount = 0;
  std::int64_t weightFrameCount = 589;
  std::int64_t modelBatchLimit = 32;
  // The embedding model takes the masks of several windows per call.
  bool windowsPerCall = false;
  // Windows per such call: the network's working memory grows with them.
  std::int64_t windowBatchLimit = 4;
  // Runs before each embedding model call of the chunk stream form, after
  // its stop check (tests stop a run there).
  std::function<void()> beforeEmbeddingCall;
  std::string embeddingOutputName = "embedding";

 private:
  struct Piece {
    std::size_t span;
    std::int64_t first;
    std::int64_t end;
  };
  std::vector<std::vector<float>> embedPieces(const AudioSampleSource& audio, const std::vector<Piece>& pieces,
                                              std::size_t spanCount, std::stop_token stop) const;
  std::pair<std::int64_t, std::int64_t> sampleRange(const AudioSampleSource& audio, double start, double end) const;
};

// Removes each feature row's mean over the frames that hold audio, when
// some frames are silent padding and others are not.
void recentreFeatures(const platform::ml::MultiArray& features, const platform::ml::MultiArray& audio);

}  // namespace dezerezizi

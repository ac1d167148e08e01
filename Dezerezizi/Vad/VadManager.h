// The Silero voice-activity detector: one speech probability per 256 ms
// chunk of 16 kHz mono audio, the recurrent state and 64 samples of context
// carried from chunk to chunk, speech segments with padding and a maximum
// length, and speech-start and speech-end events for live audio.
//
//   VadManager vad(VadConfig{}, speechFolder);      // speechFolder/Models/silero-vad
//   auto segments = vad.segmentSpeech(samples, VadSegmentationConfig::detectorDefaults());
//
// One operation runs at a time (a mutex), which also guards the pooled
// input arrays every call refills. Streams are independent through the
// states their callers keep. Long operations poll a stop token and throw
// platform::Cancelled.
#pragma once

#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "Dezerezizi/Foundation/ANEMemoryOptimizer.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/Foundation/AudioPCMBuffer.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/Vad/VadConfig.h"
#include "Dezerezizi/Vad/VadError.h"
#include "Dezerezizi/Vad/VadSegmentationConfig.h"
#include "Dezerezizi/Vad/VadValues.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

class VadManager {
 public:
  static constexpr int sampleRate = 16000;
  static constexpr std::int64_t chunkSize = 4096;
  static constexpr std::int64_t contextSize = 64;
  static constexpr std::int64_t modelInputLength = contextSize + chunkSize;
  static constexpr std::int64_t stateSize = 128;

  // What one model call gives.
  struct ModelOutput {
    float probability = 0;
    std::array<float, stateSize> hiddenState{};
    std::array<float, stateSize> cellState{};
  };

  // A pause inside speech, a place where over-long speech may be split.
  struct CandidateSilence {
    std::int64_t start = 0;
    std::int64_t duration = 0;
    float minProbability = 1.0f;
    bool operator==(const CandidateSilence&) const = default;
  };

  // Loads the model from the default base directory, downloading it when
  // needed. Throws the hub's errors, or VadError::modelLoadingFailed.
  explicit VadManager(VadConfig config = {}, ProgressHandler progress = {}, std::stop_token stop = {});
  // The same from baseDirectory/"Models"/"silero-vad".
  VadManager(VadConfig config, const std::filesystem::path& baseDirectory, ProgressHandler progress = {},
             std::stop_token stop = {});
  // Around a loaded model; nothing is loaded or downloaded.
  VadManager(VadConfig config, platform::ml::Model model);

  VadManager(const VadManager&) = delete;
  VadManager& operator=(const VadManager&) = delete;

  bool isAvailable() const;
  const VadConfig& currentConfig() const noexcept { return config_; }

  // Finds, downloads if needed and loads the model under the base
  // directory (default: defaultBaseDirectory()). A failure leaves the
  // manager as it was.
  void loadModel(const std::optional<std::filesystem::path>& baseDirectory = std::nullopt,
                 ProgressHandler progress = {}, std::stop_token stop = {});
  // $XDG_DATA_HOME/Dezerezizi: the parent of the package's models root.
  static std::filesystem::path defaultBaseDirectory();

  // The whole file or buffer converted to 16 kHz mono, then processAllChunks.
  std::vector<VadResult> processFile(const std::filesystem::path& file, std::stop_token stop = {});
  std::vector<VadResult> processBuffer(const AudioPCMBuffer& buffer, std::stop_token stop = {});
  std::vector<VadResult> processSamples(std::span<const float> samples, std::stop_token stop = {});
  // Chunks of 4096 from sample 0 (the last may be shorter), in order, from
  // the zero state.
  std::vector<VadResult> processAllChunks(std::span<const float> samples, std::stop_token stop = {});

  // One model call on a chunk brought to 4096 samples (cut, or extended by
  // repeating its last sample; empty is zeros), from the given state or
  // the zero state.
  VadResult processChunk(std::span<const float> chunk, const std::optional<VadState>& state = std::nullopt);
  // Fills the pooled inputs (context, then chunk) and predicts.
  ModelOutput runModel(std::span<const float> chunk, std::span<const float> hiddenState,
                       std::span<const float> cellState, std::span<const float> context,
                       const platform::ml::Model& model);

  // Speech segments of the samples; std::invalid_argument for a
  // configuration out of its bounds.
  std::vector<VadSegment> segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config,
                                        std::stop_token stop = {});
  // Speech segments of results computed earlier over totalSamples samples.
  std::vector<VadSegment> segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                        const VadSegmentationConfig& config) const;
  // The samples of each segment.
  std::vector<std::vector<float>> segmentSpeechAudio(std::span<const float> samples,
                                                     const VadSegmentationConfig& config,
                                                     std::stop_token stop = {});

  static VadStreamState makeStreamState() { return {}; }
  // One live chunk: its probability and a speech start or end when one
  // happens. On failure the caller's state stays as it was.
  VadStreamResult processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                        const VadSegmentationConfig& config, bool returnSeconds = false,
                                        int timeResolution = 2);

 private:
  void initialise();
  void loadModelLocked(const std::optional<std::filesystem::path>& baseDirectory, const ProgressHandler& progress,
                       std::stop_token stop);
  std::vector<VadResult> processAllChunksLocked(std::span<const float> samples, std::stop_token stop);
  VadResult processChunkLocked(std::span<const float> chunk, const std::optional<VadState>& state);
  ModelOutput runModelLocked(std::span<const float> chunk, std::span<const float> hiddenState,
                             std::span<const float> cellState, std::span<const float> context,
                             const platform::ml::Model& model);
  std::vector<VadSegment> segmentResults(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                         const VadSegmentationConfig& config) const;

  AppLogger logger_{"VadManager"};
  VadConfig config_;
  AudioConverter audioConverter_;
  ANEMemoryOptimizer memoryOptimizer_;
  std::optional<platform::ml::Model> vadModel_;
  mutable std::mutex mutex_;
};

}  // namespace dezerezizi

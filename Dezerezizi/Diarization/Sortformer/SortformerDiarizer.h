// The streaming speaker diarizer on one Sortformer model. Audio arrives in
// pieces of any length; the front end turns it into 128-band log-mel frames
// as soon as each frame's window is complete and cuts them into chunks with
// left and right context; each chunk runs through the model with the
// speaker cache and FIFO, and its core (final) and right context
// (tentative) predictions land in the timeline. A whole recording can be
// diarized in one call, and a known voice enrolled first.
//
// Every operation runs under the diarizer's own lock; the timeline's lock is
// taken only while it is held, never the other way round.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "Dezerezizi/Diarization/Sortformer/SortformerFrontEnd.h"
#include "Dezerezizi/Diarization/Sortformer/SortformerModels.h"
#include "Dezerezizi/Diarization/Sortformer/SortformerStateUpdater.h"
#include "Dezerezizi/Diarization/Sortformer/SortformerStreamingState.h"
#include "Dezerezizi/Diarization/Timeline/Diarizer.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/SortformerConfig.h"

namespace dezerezizi {

class SortformerDiarizer final : public Diarizer {
 public:
  // No model yet; the timeline's speaker count is the configuration's.
  explicit SortformerDiarizer(SortformerConfig config = SortformerConfig::defaults(),
                              DiarizerTimelineConfig timelineConfig = DiarizerTimelineConfig::standard);

  // Loads the model from a folder or a ".mlpackage" and installs it; a load
  // error leaves the diarizer as it was.
  void initialize(const std::filesystem::path& mainModelPath,
                  std::optional<platform::ml::ComputeUnits> computeUnits = std::nullopt);
  // Installs models the caller loaded (for example from the hub).
  void initializeWithModels(SortformerModels models);

  const SortformerConfig& config() const noexcept { return config_; }
  SortformerStreamingState state() const;
  // Samples received in this session after conversion, and mel frames
  // computed from them.
  std::int64_t samplesReceived() const;
  std::int64_t melFramesEmitted() const;

  bool isAvailable() const override;
  std::int64_t numFramesProcessed() const override;
  std::optional<std::int64_t> targetSampleRate() const override;
  std::optional<double> modelFrameHz() const override;
  std::optional<std::int64_t> numSpeakers() const override;
  std::shared_ptr<DiarizerTimeline> timeline() const override;

  void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
  std::optional<DiarizerTimelineUpdate> process(std::stop_token stop) override;
  std::optional<DiarizerTimelineUpdate> processSamples(std::span<const float> samples,
                                                       std::optional<double> sourceSampleRate,
                                                       std::stop_token stop) override;
  std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                    std::optional<double> sourceSampleRate,
                                                    std::optional<bool> keepingEnrolledSpeakers,
                                                    bool finalizeOnCompletion, const DiarizerProgressCallback& progress,
                                                    std::stop_token stop) override;
  std::shared_ptr<DiarizerTimeline> processCompleteFile(const std::filesystem::path& audioFile,
                                                        std::optional<bool> keepingEnrolledSpeakers,
                                                        bool finalizeOnCompletion,
                                                        const DiarizerProgressCallback& progress,
                                                        std::stop_token stop) override;
  void reset() override;
  void cleanup() override;
  std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                                 std::optional<std::string> name, bool overwritingAssignedSpeakerName,
                                                 std::stop_token stop) override;
  std::optional<DiarizerTimelineUpdate> finalizeSession(std::stop_token stop) override;

 private:
  // Diarizer steps (lock held).
  void checkModelConfig(const SortformerModels& models) const;
  void install(SortformerModels models);
  std::optional<DiarizerChunkResult> runReadyChunks(bool isFinal, const std::stop_token& stop);
  StreamingUpdateResult runChunk(std::span<const float> features, std::int64_t length, std::int64_t left,
                                 std::int64_t right);
  std::optional<DiarizerTimelineUpdate> processBuffered(const std::stop_token& stop);
  void resetSession(bool keepingSpeakers);
  std::shared_ptr<DiarizerTimeline> processConverted(std::span<const float> samples,
                                                     std::optional<bool> keepingEnrolledSpeakers,
                                                     bool finalizeOnCompletion,
                                                     const DiarizerProgressCallback& progress,
                                                     const std::stop_token& stop);
  std::shared_ptr<DiarizerSpeaker> enrollLocked(const std::vector<float>& samples,
                                                const std::optional<std::string>& name,
                                                bool overwritingAssignedSpeakerName, const std::stop_token& stop);

  mutable std::mutex lock_;
  std::shared_ptr<DiarizerTimeline> timeline_;
  SortformerStreamingState state_;
  std::int64_t numFramesProcessed_ = 0;
  bool finalized_ = false;
  const SortformerConfig config_;
  AppLogger logger_;
  SortformerStateUpdater stateUpdater_;
  std::optional<SortformerModels> models_;
  SortformerFrontEnd frontEnd_;
  std::int64_t diarizerChunkIndex_ = 0;
};

}  // namespace dezerezizi

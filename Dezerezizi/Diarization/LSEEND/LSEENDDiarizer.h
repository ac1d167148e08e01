// The streaming speaker diarizer on one LS-EEND model. Audio arrives in
// pieces of any length; its stream turns it into normalised log-mel
// chunks, each chunk runs through the model with the recurrent state held
// in the chunk input, and every probability row is final: the timeline
// gets finalized rows only. A known voice can be enrolled; a failed
// enrollment puts stream and timeline back exactly as they were.
//
// No lock of its own: callers keep calls on one diarizer from overlapping.
// The stream, the model and the timeline guard themselves, so other
// threads may read the timeline while the diarizer works.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "Dezerezizi/Diarization/LSEEND/LSEENDFeatureProvider.h"
#include "Dezerezizi/Diarization/LSEEND/LSEENDModel.h"
#include "Dezerezizi/Diarization/Timeline/Diarizer.h"
#include "Dezerezizi/Foundation/AppLogger.h"

namespace dezerezizi {

class LSEENDDiarizer final : public Diarizer {
 public:
  // 1 speaker and 0.1 s frames until a model sets them.
  static DiarizerTimelineConfig defaultTimelineConfig();

  explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
  // Throws what the stream's construction throws.
  explicit LSEENDDiarizer(std::shared_ptr<LSEENDModel> model,
                          std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
  // Loads the variant's model (CPU only) from the package's models folder.
  LSEENDDiarizer(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                 std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

  // Installs the model with a new stream and a new timeline of its speaker
  // count and frame duration; a failure changes nothing.
  void initialize(std::shared_ptr<LSEENDModel> model);
  void initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                  std::optional<std::filesystem::path> cacheDirectory, platform::ml::ComputeUnits computeUnits);

  const std::shared_ptr<LSEENDModel>& model() const noexcept { return model_; }
  const std::shared_ptr<LSEENDFeatureProvider>& session() const noexcept { return session_; }
  const DiarizerTimelineConfig& timelineConfig() const noexcept { return timelineConfig_; }
  std::int64_t framesFedToModel() const noexcept { return framesFedToModel_; }
  bool isFinalized() const noexcept { return finalized_; }

  bool isAvailable() const override { return isAvailable_; }
  std::int64_t numFramesProcessed() const override;
  std::optional<std::int64_t> targetSampleRate() const override { return targetSampleRate_; }
  std::optional<double> modelFrameHz() const override { return modelFrameHz_; }
  std::optional<std::int64_t> numSpeakers() const override { return numSpeakers_; }
  std::shared_ptr<DiarizerTimeline> timeline() const override { return timeline_; }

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
  // Reads the file first: a read error leaves the session as it was.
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
  void install(std::shared_ptr<LSEENDModel> model, std::shared_ptr<LSEENDFeatureProvider> session);
  std::optional<DiarizerTimelineUpdate> runReadyChunks(bool updatingWarmup, const DiarizerProgressCallback& progress,
                                                       const std::stop_token& stop);
  void processRemaining(bool updatingWarmup, bool finalize, const DiarizerProgressCallback& progress,
                        const std::stop_token& stop);
  void resetForWholeRecording(std::optional<bool> keepingEnrolledSpeakers);

  std::shared_ptr<LSEENDModel> model_;
  std::shared_ptr<LSEENDFeatureProvider> session_;
  std::shared_ptr<DiarizerTimeline> timeline_;
  bool isAvailable_ = false;
  std::optional<std::int64_t> targetSampleRate_;
  std::optional<double> modelFrameHz_;
  std::optional<std::int64_t> numSpeakers_;
  std::int64_t framesFedToModel_ = 0;
  // Leading rows of the session that belong to no audio of its own: the
  // model's delay at a stream's start, or what an enrollment left in the
  // stream ahead of the session's first sample.
  std::int64_t leadingRows_ = 0;
  DiarizerTimelineConfig timelineConfig_;
  bool finalized_ = false;
  AppLogger logger_{"LSEENDDiarizer"};
};

}  // namespace dezerezizi

// The common interface of the end-to-end streaming diarizers. A caller
// streams audio (addAudio / process / processSamples, then
// finalizeSession), diarizes a whole recording in one call, or enrols a
// known voice before or between sessions. Every result lands in the
// diarizer's timeline; each call returns what it changed.
//
// Sessions: unloaded (no models, isAvailable false) until the conformer's
// own model installation; open after installation, reset or enrollment;
// finalized after finalizeSession until reset or a whole-recording call.
// A second finalizeSession returns nothing. The operations that run the
// model throw the conformer's not-initialised error without models, and
// platform::Cancelled when their stop token is triggered; conversion,
// file, model and timeline errors pass through unchanged.
//
// The interface promises no thread safety of its own; the timeline has its
// own lock, so a reader may snapshot it while the diarizer works.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "Dezerezizi/Diarization/Timeline/DiarizerTimeline.h"

namespace dezerezizi {

// Called after every model chunk with the samples processed so far, the
// total (never below the first) and the chunks processed in this call.
using DiarizerProgressCallback =
    std::function<void(std::int64_t samplesProcessed, std::int64_t totalSamples, std::int64_t chunksProcessed)>;

class Diarizer {
 public:
  virtual ~Diarizer() = default;

  // True while models are loaded; false before installation and after cleanup.
  virtual bool isAvailable() const = 0;
  // Model frames committed in this session; 0 after reset.
  virtual std::int64_t numFramesProcessed() const = 0;
  // Absent while the conformer does not know them yet.
  virtual std::optional<std::int64_t> targetSampleRate() const = 0;
  virtual std::optional<double> modelFrameHz() const = 0;
  virtual std::optional<std::int64_t> numSpeakers() const = 0;
  // The timeline every result lands in. One object for the conformer's
  // life, except where installing a model may change the speaker count
  // (LS-EEND) and so makes a new one: read it again after installing.
  virtual std::shared_ptr<DiarizerTimeline> timeline() const = 0;

  // Buffers audio (converted from sourceSampleRate when it is given and
  // differs); runs no model, changes no timeline.
  virtual void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) = 0;
  // Runs every chunk the buffered audio completes; absent when nothing
  // new was committed.
  virtual std::optional<DiarizerTimelineUpdate> process(std::stop_token stop) = 0;
  virtual std::optional<DiarizerTimelineUpdate> processSamples(std::span<const float> samples,
                                                               std::optional<double> sourceSampleRate,
                                                               std::stop_token stop) = 0;
  // A whole recording in a fresh session of its own; returns timeline().
  // keepingEnrolledSpeakers absent lets the conformer decide; with
  // finalizeOnCompletion nothing is left tentative.
  virtual std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                            std::optional<double> sourceSampleRate,
                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                            bool finalizeOnCompletion,
                                                            const DiarizerProgressCallback& progress,
                                                            std::stop_token stop) = 0;
  // Reads the file as mono at targetSampleRate, then as processComplete.
  virtual std::shared_ptr<DiarizerTimeline> processCompleteFile(const std::filesystem::path& audioFile,
                                                                std::optional<bool> keepingEnrolledSpeakers,
                                                                bool finalizeOnCompletion,
                                                                const DiarizerProgressCallback& progress,
                                                                std::stop_token stop) = 0;
  // Ends the session: buffered audio, streaming state, frame count and the
  // timeline (speakers included) are cleared; audio is accepted again.
  virtual void reset() = 0;
  // Releases the models as well; isAvailable becomes false.
  virtual void cleanup() = 0;
  // Binds the voice to a slot named `name`; null when enrollment fails (no
  // speech, too little audio, or a named slot not to be overwritten).
  virtual std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> samples,
                                                         std::optional<double> sourceSampleRate,
                                                         std::optional<std::string> name,
                                                         bool overwritingAssignedSpeakerName, std::stop_token stop) = 0;
  // Processes what is left, commits every tentative frame and closes the
  // session; absent when already finalized or nothing was left.
  virtual std::optional<DiarizerTimelineUpdate> finalizeSession(std::stop_token stop) = 0;

 protected:
  Diarizer() = default;
  Diarizer(const Diarizer&) = delete;
  Diarizer& operator=(const Diarizer&) = delete;
};

}  // namespace dezerezizi

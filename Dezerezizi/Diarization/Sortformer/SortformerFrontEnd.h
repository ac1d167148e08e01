// The streaming diarizer's front end: audio in pieces of any length becomes
// log-mel frames, each computed once as soon as its window is complete, and
// the frames are cut into model chunks keeping only the history the next
// chunk needs. The end of the stream is padded when the session closes.
// Its owner serialises every call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/Foundation/AudioMelSpectrogram.h"
#include "Dezerezizi/ModelRegistry/SortformerConfig.h"

namespace dezerezizi {

class SortformerFrontEnd {
 public:
  struct Chunk {
    std::vector<float> features;  // frame after frame
    std::int64_t length = 0;      // mel frames
    std::int64_t left = 0;        // context frames taken on each side
    std::int64_t right = 0;
  };

  SortformerFrontEnd(const SortformerConfig& config, AppLogger logger);

  // A whole recording at the configuration's rate: converted (balanced
  // quality) when the source rate is given and differs. Throws the
  // converter's error.
  std::vector<float> resampleIfNeeded(std::span<const float> samples, std::optional<double> sourceSampleRate) const;
  // Takes one piece of audio and computes the frames it completes; false
  // (with one warning per session) once the stream is flushed. Pieces at
  // another rate go through the session's one resampler, so they add what
  // converting them joined would. Throws the converter's error, with
  // nothing appended.
  bool bufferAudio(std::span<const float> samples, std::optional<double> sourceSampleRate);
  // Ends the stream: the resampler's tail, then the last frames with the
  // end padding; later audio is refused.
  void flushMelInput();
  // The next chunk; a streaming chunk waits for its whole core and right
  // context, a final one takes what there is.
  std::optional<Chunk> nextChunk(bool isFinal);
  // Empty buffers and the left padding; intake open again.
  void resetStreamingBuffers();
  void reserveFeatures(std::size_t values) { featureBuffer_.reserve(values); }

  std::int64_t realSamplesReceived() const noexcept { return realSamplesReceived_; }
  std::int64_t melFramesEmitted() const noexcept { return melFramesEmitted_; }
  bool isExhausted() const noexcept { return melInputExhausted_; }
  // Frames not yet fully used, from the first kept history frame on.
  const std::vector<float>& featureBuffer() const noexcept { return featureBuffer_; }
  std::int64_t startFeat() const noexcept { return startFeat_; }
  AudioMelSpectrogram& melSpectrogram() noexcept { return melSpectrogram_; }

 private:
  void appendSamples(std::span<const float> samples);
  void emitReadyMelFrames();
  void computeMelFrames(std::int64_t n);

  SortformerConfig config_;
  AppLogger logger_;
  StreamingAudioConverter resampler_;
  std::int64_t realSamplesReceived_ = 0;
  AudioMelSpectrogram melSpectrogram_;
  std::vector<float> audioBuffer_;
  float lastAudioSample_ = 0;
  std::int64_t melFramesEmitted_ = 0;
  bool melInputExhausted_ = false;
  bool warnedDroppedAudio_ = false;
  std::vector<float> featureBuffer_;
  std::int64_t startFeat_ = 0;
};

}  // namespace dezerezizi

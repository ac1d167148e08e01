// The LS-EEND diarizer's stream: audio in pieces of any length and rate
// becomes model-rate samples, whole audio chunks become log-mel frames in
// decimal logarithms normalised by the running mean of every frame so far,
// and the frames are cut into model chunks with left and right context.
// Each chunk fills the one model input the stream owns (features, mask,
// warm-up); the input also holds the recurrent state. Snapshots of the
// whole stream let a caller try something and roll back; they hold no
// resampler, so a caller takes them between runs (finishConversion).
//
// Every operation takes the stream's lock; the input returned by nextInput
// is used by the caller after the lock is released, so chunk loops on one
// stream must not overlap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Dezerezizi/Diarization/LSEEND/LSEENDInput.h"
#include "Dezerezizi/Diarization/LSEEND/LSEENDMetadata.h"
#include "Dezerezizi/Diarization/LSEEND/StreamingChunkQueue.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/Foundation/AudioMelSpectrogram.h"

namespace dezerezizi {

// The whole stream at one moment. Restoring it makes its state arrays the
// live state, so a snapshot restores once.
struct LSEENDSessionSnapshot {
  LSEENDState state;
  StreamingChunkQueue melQueue;
  StreamingChunkQueue audioQueue;
  std::vector<float> cmnMean;
  std::int64_t cmnCount = 0;
  std::int64_t decoderMaskEnd = 0;
  std::int64_t samplesAppended = 0;
  std::int64_t chunksCut = 0;
};

class LSEENDFeatureProvider {
 public:
  static constexpr float log10Scale = 0.43429446f;

  // Fresh, or continuing from a snapshot (whose state becomes the input's).
  // Throws what the input's construction throws.
  explicit LSEENDFeatureProvider(const LSEENDMetadata& metadata,
                                 std::optional<LSEENDSessionSnapshot> snapshot = std::nullopt);
  LSEENDFeatureProvider(const LSEENDFeatureProvider&) = delete;
  LSEENDFeatureProvider& operator=(const LSEENDFeatureProvider&) = delete;

  // Model chunks already cut into mel frames; undrained audio adds nothing.
  std::int64_t readyChunkCount() const;
  // With a source rate other than the model's, converted first through the
  // stream's one resampler, so pieces add what converting them joined
  // would (the converter's error propagates with nothing appended).
  void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate, bool drain);
  // Ends the resampler's run: what it still holds joins the stream.
  void finishConversion();
  // Reads the whole file at the model's rate before taking the lock; a
  // read error leaves the stream unchanged. Returns the samples read.
  std::int64_t addAudioFile(const std::filesystem::path& file);
  // Samples at the model's rate, read as addAudioFile reads them.
  std::vector<float> readAudioFile(const std::filesystem::path& file) const;
  // Appends already converted samples and drains them.
  void addConvertedAudio(std::span<const float> samples);
  // Ends the resampler's run, then trailing silence that pushes the last
  // frames through the model: the fixed flush, zeros up to a whole audio
  // chunk, and further whole chunks until the model chunk that emits the
  // last frame is complete.
  void flush(bool drain);
  // Zeros up to the start of a model frame; returns the rows the model
  // will still emit before that frame, which is where the next audio
  // starts.
  std::int64_t rowsBeforeNextAudio();
  // The filled input of the next chunk, or null. Throws invalidInputSize.
  std::shared_ptr<LSEENDInput> nextInput();
  LSEENDSessionSnapshot snapshot() const;
  void restore(const LSEENDSessionSnapshot& snapshot, bool keepingModelState);
  void reset();

  const std::shared_ptr<LSEENDInput>& input() const noexcept { return input_; }
  const AudioConverter& converter() const noexcept { return converter_; }
  std::int64_t flushSampleCount() const noexcept { return flushSampleCount_; }
  const std::vector<float>& decoderMaskPattern() const noexcept { return decoderMask_; }
  // Model-rate samples appended since the reset (silence included), and
  // model chunks cut since then.
  std::int64_t samplesAppended() const;
  std::int64_t chunksCut() const;
  // Copies of the stream's parts, read under the lock.
  StreamingChunkQueue audioQueue() const;
  StreamingChunkQueue melQueue() const;
  std::vector<float> cmnMean() const;
  std::int64_t cmnCount() const;

 private:
  void drainAudio();
  void appendAudio(std::span<const float> samples);
  void appendSilence(std::int64_t count);

  LSEENDMetadata metadata_;
  AudioMelSpectrogram melSpectrogram_;
  AudioConverter converter_;
  StreamingAudioConverter resampler_;
  std::shared_ptr<LSEENDInput> input_;
  StreamingChunkQueue melQueue_;
  StreamingChunkQueue audioQueue_;
  std::vector<float> cmnMean_;
  std::int64_t cmnCount_ = 0;
  std::int64_t decoderMaskEnd_ = 0;
  std::int64_t samplesAppended_ = 0;
  std::int64_t chunksCut_ = 0;
  mutable std::mutex lock_;
  std::vector<float> decoderMask_;
  std::int64_t flushSampleCount_ = 0;
  std::int64_t chunkFrames_ = 0;
  std::int64_t nMels_ = 0;
};

}  // namespace dezerezizi

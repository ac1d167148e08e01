/*
 * Buffers incoming samples, turns them into mel frames and cuts those into model chunks.
 * bufferAudio appends audio and computes the frames it completes; nextChunk hands out chunks and
 * returns nothing when it needs more frames. After flushMelInput, intake stays closed until
 * resetStreamingBuffers. melFramesEmitted_ counts frames over the session, while startFeat_ is
 * relative to the trimmed feature buffer.
 */
#include "Dezerezizi/Diarization/Sortformer/SortformerFrontEnd.h"

#include <algorithm>

#include "Dezerezizi/Diarization/Sortformer/SortformerFeatureLoader.h"
#include "Dezerezizi/Foundation/AudioConverter.h"

namespace dezerezizi {

namespace {
constexpr std::int64_t kFftSize = 512;
constexpr std::size_t kResamplePiece = 1048576;
}  // namespace

SortformerFrontEnd::SortformerFrontEnd(const SortformerConfig& config, AppLogger logger)
    : config_(config),
      logger_(std::move(logger)),
      resampler_(static_cast<double>(config.sampleRate), AudioConverter::ResamplerQuality::balanced),
      melSpectrogram_(SortformerFeatureLoader::melConfiguration()) {
  resetStreamingBuffers();
}

std::vector<float> SortformerFrontEnd::resampleIfNeeded(std::span<const float> samples,
                                                        std::optional<double> sourceSampleRate) const {
  const auto target = static_cast<double>(config_.sampleRate);
  if (!sourceSampleRate || *sourceSampleRate == target) return {samples.begin(), samples.end()};
  if (samples.empty()) return {};
  const AudioConverter converter(target, AudioConverter::ResamplerQuality::balanced, false);
  return converter.resample(samples, *sourceSampleRate,
                            static_cast<std::int64_t>(std::min(samples.size(), kResamplePiece)));
}

bool SortformerFrontEnd::bufferAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
  if (melInputExhausted_) {
    if (!warnedDroppedAudio_) {
      warnedDroppedAudio_ = true;
      logger_.warning("Audio added after finalizeSession is ignored; call reset() to start a new session");
    }
    return false;
  }
  // Once the resampler is running it can hold back a tail, so audio given without a rate goes
  // through it too and stays in order.
  if (!sourceSampleRate && !resampler_.isRunning()) {
    appendSamples(samples);
  } else {
    appendSamples(resampler_.convert(samples, sourceSampleRate.value_or(static_cast<double>(config_.sampleRate))));
  }
  emitReadyMelFrames();
  return true;
}

void SortformerFrontEnd::appendSamples(std::span<const float> samples) {
  audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
  realSamplesReceived_ += static_cast<std::int64_t>(samples.size());
}

void SortformerFrontEnd::emitReadyMelFrames() {
  if (melInputExhausted_) return;
  const std::int64_t half = config_.melWindow / 2;
  // Integer division truncates toward zero, so without this test 150 samples and a half window of
  // 200 would give last = 0 and a frame too early.
  if (realSamplesReceived_ < half) return;
  // Frame k is centred on sample k * melStride and needs half a window beyond it. With a
  // 400-sample window and a stride of 160, 1000 samples give last = 5, so frames 0 to 5 are due.
  const std::int64_t last = (realSamplesReceived_ - half) / config_.melStride;
  const std::int64_t n = last - melFramesEmitted_ + 1;
  if (n > 0) computeMelFrames(n);
}

void SortformerFrontEnd::flushMelInput() {
  if (melInputExhausted_) return;
  appendSamples(resampler_.finish());
  melInputExhausted_ = true;
  // An empty session ends with no frames, not with one made of padding alone.
  if (realSamplesReceived_ <= 0) return;
  // In the same example the end padding makes frame 6 possible as well: (1000 + 512 - 400) / 160 =
  // 6.
  const std::int64_t last = (realSamplesReceived_ + kFftSize - config_.melWindow) / config_.melStride;
  const std::int64_t n = last - melFramesEmitted_ + 1;
  if (n <= 0) return;
  // Padding that pre-emphasis turns into exact zeros, as the whole-recording
  // front end pads after pre-emphasis.
  std::vector<float> pad(kFftSize / 2, 0.0f);
  const float p = melSpectrogram_.preemph();
  if (p != 0 && !audioBuffer_.empty()) {
    // A last sample of 0.5 with p = 0.97 gives 0.485, then 0.47045: each value equals p times the
    // one before it, so their difference is zero.
    pad[0] = p * audioBuffer_.back();
    for (std::size_t i = 1; i < pad.size(); ++i) pad[i] = p * pad[i - 1];
  }
  audioBuffer_.insert(audioBuffer_.end(), pad.begin(), pad.end());
  computeMelFrames(n);
}

void SortformerFrontEnd::computeMelFrames(std::int64_t n) {
  auto frames =
      melSpectrogram_.computeFlat(audioBuffer_, AudioMelSpectrogram::PaddingMode::prePadded, n, lastAudioSample_);
  const auto values = static_cast<std::size_t>(n * config_.melFeatures);
  featureBuffer_.insert(
      featureBuffer_.end(), frames.features.begin(),
      frames.features.begin() + static_cast<std::ptrdiff_t>(std::min(values, frames.features.size())));
  // Neighbouring windows overlap, so only n strides are dropped and the rest stays for later
  // frames. The last dropped sample is saved before the erase, because pre-emphasis of the new
  // front needs its predecessor.
  const auto consumed = std::min(static_cast<std::size_t>(n * config_.melStride), audioBuffer_.size());
  if (consumed > 0) lastAudioSample_ = audioBuffer_[consumed - 1];
  audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
  melFramesEmitted_ += n;
}

std::optional<SortformerFrontEnd::Chunk> SortformerFrontEnd::nextChunk(bool isFinal) {
  const std::int64_t F = config_.melFeatures;
  const std::int64_t core = static_cast<std::int64_t>(config_.subsamplingFactor) * config_.chunkLen;
  const std::int64_t leftCtx = static_cast<std::int64_t>(config_.subsamplingFactor) * config_.chunkLeftContext;
  const std::int64_t rightCtx = static_cast<std::int64_t>(config_.subsamplingFactor) * config_.chunkRightContext;
  const auto available = static_cast<std::int64_t>(featureBuffer_.size()) / F;
  const std::int64_t end = std::min(available, startFeat_ + core);
  if (startFeat_ >= end) return std::nullopt;
  if (!isFinal && available < end + rightCtx) return std::nullopt;
  Chunk chunk;
  chunk.left = std::min(startFeat_, leftCtx);
  chunk.right = std::min(available - end, rightCtx);
  chunk.features.assign(featureBuffer_.begin() + (startFeat_ - chunk.left) * F,
                        featureBuffer_.begin() + (end + chunk.right) * F);
  chunk.length = chunk.left + (end - startFeat_) + chunk.right;
  startFeat_ = end;
  // Only the left context of the next core is kept. With a core of 48 and a left context of 8, the
  // first chunk ends at 48, 40 frames go and startFeat_ becomes 8.
  const std::int64_t drop = end - leftCtx;
  if (drop > 0) {
    featureBuffer_.erase(featureBuffer_.begin(), featureBuffer_.begin() + drop * F);
    startFeat_ -= drop;
  }
  return chunk;
}

void SortformerFrontEnd::resetStreamingBuffers() {
  resampler_.reset();
  featureBuffer_.clear();
  startFeat_ = 0;
  lastAudioSample_ = 0;
  melFramesEmitted_ = 0;
  realSamplesReceived_ = 0;
  melInputExhausted_ = false;
  warnedDroppedAudio_ = false;
  // Half a DFT of zeros centres frame 0 on the first real sample; realSamplesReceived_ does not
  // count them.
  audioBuffer_.assign(kFftSize / 2, 0.0f);
}

}  // namespace dezerezizi

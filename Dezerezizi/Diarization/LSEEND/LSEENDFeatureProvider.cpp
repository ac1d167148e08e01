#include "Dezerezizi/Diarization/LSEEND/LSEENDFeatureProvider.h"

#include <algorithm>

#include "Dezerezizi/Diarization/LSEEND/LSEENDError.h"

namespace dezerezizi {

namespace {

constexpr std::size_t kLseendResamplePiece = 1048576;

AudioMelSpectrogram::Configuration melConfiguration(const LSEENDMetadata& m) {
  AudioMelSpectrogram::Configuration c;
  c.sampleRate = m.sampleRate;
  c.nMels = m.nMels;
  c.nFFT = m.nFFT();
  c.hopLength = m.hopLength;
  c.winLength = m.winLength;
  c.padTo = 1;
  c.logFloorMode = AudioMelSpectrogram::LogFloorMode::clamped;
  c.windowPeriodic = true;
  c.preemph = 0;
  c.logFloor = 1e-10f;
  return c;
}

StreamingChunkQueue freshAudioQueue(const LSEENDMetadata& m) {
  const std::int64_t n = m.nFFT();
  return StreamingChunkQueue(m.chunkSize * m.subsampling * m.hopLength, n / 2, n / 2 - m.hopLength, 1);
}

StreamingChunkQueue freshMelQueue(const LSEENDMetadata& m) {
  return StreamingChunkQueue(m.subsampling * m.chunkSize, m.contextSize, m.contextSize - m.subsampling + 1, m.nMels);
}

std::vector<float> maskPattern(const LSEENDMetadata& m) {
  std::vector<float> mask(static_cast<std::size_t>(m.convDelay + m.chunkSize), 1.0f);
  std::fill_n(mask.begin(), m.convDelay, 0.0f);
  return mask;
}

}  // namespace

LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& metadata,
                                             std::optional<LSEENDSessionSnapshot> snapshot)
    : metadata_(metadata),
      melSpectrogram_(melConfiguration(metadata)),
      converter_(static_cast<double>(metadata.sampleRate), AudioConverter::ResamplerQuality::balanced, false),
      input_(std::make_shared<LSEENDInput>(metadata, snapshot ? std::optional(snapshot->state) : std::nullopt)),
      melQueue_(snapshot ? snapshot->melQueue : freshMelQueue(metadata)),
      audioQueue_(snapshot ? snapshot->audioQueue : freshAudioQueue(metadata)),
      cmnMean_(snapshot ? snapshot->cmnMean : std::vector<float>(static_cast<std::size_t>(metadata.nMels), 0.0f)),
      cmnCount_(snapshot ? snapshot->cmnCount : 0),
      decoderMaskEnd_(snapshot ? snapshot->decoderMaskEnd : 0),
      decoderMask_(maskPattern(metadata)),
      flushSampleCount_(metadata.hopLength * (metadata.contextSize + metadata.convDelay * metadata.subsampling) +
                        metadata.nFFT() / 2),
      chunkFrames_(metadata.chunkSize),
      nMels_(metadata.nMels) {}

std::int64_t LSEENDFeatureProvider::readyChunkCount() const {
  std::lock_guard hold(lock_);
  return melQueue_.readyChunkCount();
}

void LSEENDFeatureProvider::drainAudio() {
  const auto slice = audioQueue_.popAllChunks();
  if (!slice) return;
  auto mel = melSpectrogram_.computeFlat(*slice, AudioMelSpectrogram::PaddingMode::prePadded, std::nullopt, 0);
  const std::int64_t frames = mel.frameCount;
  float* values = mel.features.data();
  const std::int64_t total = frames * nMels_;
  for (std::int64_t i = 0; i < total; ++i) values[i] *= log10Scale;
  float* mean = cmnMean_.data();
  for (std::int64_t f = 0; f < frames; ++f) {
    float* frame = values + f * nMels_;
    ++cmnCount_;
    const float a = 1.0f / static_cast<float>(cmnCount_);
    for (std::int64_t b = 0; b < nMels_; ++b) {
      mean[b] += a * (frame[b] - mean[b]);
      frame[b] -= mean[b];
    }
  }
  melQueue_.append(std::span<const float>(values, static_cast<std::size_t>(total)));
}

void LSEENDFeatureProvider::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                     bool drain) {
  std::lock_guard hold(lock_);
  const double target = static_cast<double>(metadata_.sampleRate);
  if (sourceSampleRate && !samples.empty() && *sourceSampleRate != target) {
    const auto converted = converter_.resample(samples, *sourceSampleRate,
                                               static_cast<std::int64_t>(std::min(samples.size(), kLseendResamplePiece)));
    audioQueue_.append(converted);
  } else {
    audioQueue_.append(samples);
  }
  if (drain) drainAudio();
}

std::vector<float> LSEENDFeatureProvider::readAudioFile(const std::filesystem::path& file) const {
  return converter_.resampleAudioFile(file);
}

void LSEENDFeatureProvider::addConvertedAudio(std::span<const float> samples) {
  std::lock_guard hold(lock_);
  audioQueue_.append(samples);
  drainAudio();
}

std::int64_t LSEENDFeatureProvider::addAudioFile(const std::filesystem::path& file) {
  const std::vector<float> samples = readAudioFile(file);
  addConvertedAudio(samples);
  return static_cast<std::int64_t>(samples.size());
}

void LSEENDFeatureProvider::flush(bool drain) {
  std::lock_guard hold(lock_);
  audioQueue_.append(0.0f, flushSampleCount_);
  const std::int64_t chunk = audioQueue_.chunkFloats;
  const std::int64_t r = std::max<std::int64_t>(audioQueue_.available() - audioQueue_.contextFloats, 0) % chunk;
  audioQueue_.append(0.0f, (chunk - r) % chunk);
  if (drain) drainAudio();
}

std::shared_ptr<LSEENDInput> LSEENDFeatureProvider::nextInput() {
  std::lock_guard hold(lock_);
  drainAudio();
  const auto chunk = melQueue_.popChunk();
  if (!chunk) return nullptr;
  const std::int64_t c = chunkFrames_;
  const auto L = static_cast<std::int64_t>(decoderMask_.size());
  const std::int64_t newEnd = std::min(L, decoderMaskEnd_ + c);
  decoderMaskEnd_ = newEnd;
  const std::int64_t start = newEnd - c;
  const std::int64_t warmup = std::min(c, L - newEnd);
  input_->load(
      *chunk,
      std::span<const float>(decoderMask_).subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(c)),
      warmup);
  return input_;
}

LSEENDSessionSnapshot LSEENDFeatureProvider::snapshot() const {
  std::lock_guard hold(lock_);
  return {input_->state().clone(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_};
}

void LSEENDFeatureProvider::restore(const LSEENDSessionSnapshot& snapshot, bool keepingModelState) {
  std::lock_guard hold(lock_);
  if (!keepingModelState) input_->setState(snapshot.state);
  melQueue_ = snapshot.melQueue;
  audioQueue_ = snapshot.audioQueue;
  cmnMean_ = snapshot.cmnMean;
  cmnCount_ = snapshot.cmnCount;
  decoderMaskEnd_ = snapshot.decoderMaskEnd;
}

void LSEENDFeatureProvider::reset() {
  std::lock_guard hold(lock_);
  std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
  cmnCount_ = 0;
  decoderMaskEnd_ = 0;
  melQueue_.reset();
  audioQueue_.reset();
  input_->resetState();
}

StreamingChunkQueue LSEENDFeatureProvider::audioQueue() const {
  std::lock_guard hold(lock_);
  return audioQueue_;
}

StreamingChunkQueue LSEENDFeatureProvider::melQueue() const {
  std::lock_guard hold(lock_);
  return melQueue_;
}

std::vector<float> LSEENDFeatureProvider::cmnMean() const {
  std::lock_guard hold(lock_);
  return cmnMean_;
}

std::int64_t LSEENDFeatureProvider::cmnCount() const {
  std::lock_guard hold(lock_);
  return cmnCount_;
}

}  // namespace dezerezizi

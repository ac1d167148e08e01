/*
 * Moves audio through two queues: samples collect in audioQueue_, drainAudio turns whole chunks of
 * them into mel frames in melQueue_, and nextInput pops one model chunk and loads it into the
 * shared input_. samplesAppended_ and chunksCut_ count what went in and what came out, which lets
 * flush and rowsBeforeNextAudio work out how far the model lags behind the audio. The private
 * helpers expect lock_ to be held already; it is not recursive, so a method holding it must not
 * call a public one that locks.
 */
#include "Dezerezizi/Diarization/LSEEND/LSEENDFeatureProvider.h"

#include <algorithm>

#include "Dezerezizi/Diarization/LSEEND/LSEENDError.h"

namespace dezerezizi {

namespace {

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
  // Chunk, left context, right context and floats per step. With nFFT 512, hop 80 and 4,000-sample
  // chunks, 256 + 4,000 + 176 samples give (4,432 - 512) / 80 + 1 = 50 frames, exactly one model
  // chunk's worth at subsampling 10 and chunkSize 5.
  return StreamingChunkQueue(m.chunkSize * m.subsampling * m.hopLength, n / 2, n / 2 - m.hopLength, 1);
}

StreamingChunkQueue freshMelQueue(const LSEENDMetadata& m) {
  // contextSize frames must follow the chunk's last subsampled frame; subsampling - 1 of them lie
  // inside the chunk, and the rest is the right context.
  return StreamingChunkQueue(m.subsampling * m.chunkSize, m.contextSize, m.contextSize - m.subsampling + 1, m.nMels);
}

// convDelay zeros, then chunkSize ones; nextInput slides a window over them that comes to rest on
// the ones.
std::vector<float> maskPattern(const LSEENDMetadata& m) {
  std::vector<float> mask(static_cast<std::size_t>(m.convDelay + m.chunkSize), 1.0f);
  std::fill_n(mask.begin(), m.convDelay, 0.0f);
  return mask;
}

}  // namespace

// A snapshot must come from a stream with the same metadata, because its queues and mean keep
// their own sizes.
LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& metadata,
                                             std::optional<LSEENDSessionSnapshot> snapshot)
    : metadata_(metadata),
      melSpectrogram_(melConfiguration(metadata)),
      converter_(static_cast<double>(metadata.sampleRate), AudioConverter::ResamplerQuality::balanced, false),
      resampler_(static_cast<double>(metadata.sampleRate), AudioConverter::ResamplerQuality::balanced),
      input_(std::make_shared<LSEENDInput>(metadata, snapshot ? std::optional(snapshot->state) : std::nullopt)),
      melQueue_(snapshot ? snapshot->melQueue : freshMelQueue(metadata)),
      audioQueue_(snapshot ? snapshot->audioQueue : freshAudioQueue(metadata)),
      cmnMean_(snapshot ? snapshot->cmnMean : std::vector<float>(static_cast<std::size_t>(metadata.nMels), 0.0f)),
      cmnCount_(snapshot ? snapshot->cmnCount : 0),
      decoderMaskEnd_(snapshot ? snapshot->decoderMaskEnd : 0),
      samplesAppended_(snapshot ? snapshot->samplesAppended : 0),
      chunksCut_(snapshot ? snapshot->chunksCut : 0),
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
      // The mean takes in the frame before it is subtracted, so a fresh stream's first frame
      // becomes all zeros. A band reading 2, then 4, has means 2 and 3 and comes out as 0 and 1.
      // Frames must therefore pass here once and in order.
      mean[b] += a * (frame[b] - mean[b]);
      frame[b] -= mean[b];
    }
  }
  melQueue_.append(std::span<const float>(values, static_cast<std::size_t>(total)));
}

void LSEENDFeatureProvider::appendAudio(std::span<const float> samples) {
  audioQueue_.append(samples);
  samplesAppended_ += static_cast<std::int64_t>(samples.size());
}

void LSEENDFeatureProvider::appendSilence(std::int64_t count) {
  if (count <= 0) return;
  audioQueue_.append(0.0f, count);
  samplesAppended_ += count;
}

void LSEENDFeatureProvider::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                     bool drain) {
  std::lock_guard hold(lock_);
  // Samples without a rate count as model-rate. While a resampler run is open they still go
  // through it, so they land after the audio it holds back.
  if (!sourceSampleRate && !resampler_.isRunning()) {
    appendAudio(samples);
  } else {
    appendAudio(resampler_.convert(samples, sourceSampleRate.value_or(static_cast<double>(metadata_.sampleRate))));
  }
  if (drain) drainAudio();
}

void LSEENDFeatureProvider::finishConversion() {
  std::lock_guard hold(lock_);
  appendAudio(resampler_.finish());
}

std::vector<float> LSEENDFeatureProvider::readAudioFile(const std::filesystem::path& file) const {
  return converter_.resampleAudioFile(file);
}

void LSEENDFeatureProvider::addConvertedAudio(std::span<const float> samples) {
  std::lock_guard hold(lock_);
  // Ends an open run first, since its held-back samples belong ahead of the new ones.
  appendAudio(resampler_.finish());
  appendAudio(samples);
  drainAudio();
}

std::int64_t LSEENDFeatureProvider::addAudioFile(const std::filesystem::path& file) {
  const std::vector<float> samples = readAudioFile(file);
  addConvertedAudio(samples);
  return static_cast<std::int64_t>(samples.size());
}

void LSEENDFeatureProvider::flush(bool drain) {
  std::lock_guard hold(lock_);
  appendAudio(resampler_.finish());
  // Marks where this flush's silence starts; the last frame to push out is worked out from here.
  // At 0 there is no such frame, and the fixed flush with its padding is enough.
  const std::int64_t end = samplesAppended_;
  appendSilence(flushSampleCount_);
  const std::int64_t chunk = audioQueue_.chunkFloats;
  const std::int64_t r = std::max<std::int64_t>(audioQueue_.available() - audioQueue_.contextFloats, 0) % chunk;
  appendSilence((chunk - r) % chunk);
  if (end > 0) {
    // The model chunk that emits the last frame holding audio, and the mel
    // frames it needs with its right context; audio chunks give whole
    // model chunks' worth of mel frames.
    const LSEENDMetadata& m = metadata_;
    const std::int64_t frameSamples = m.subsampling * m.hopLength;
    // With 800-sample frames, chunkSize 5 and convDelay 9, 8,100 samples end in frame 10, which
    // chunk (10 + 9) / 5 = 3 emits. With subsampling 10 and contextSize 15 that takes 4 × 50 + 6 =
    // 206 mel frames, so 5 audio chunks.
    const std::int64_t lastFrame = (end + frameSamples - 1) / frameSamples - 1;
    const std::int64_t lastChunk = (lastFrame + m.convDelay) / m.chunkSize;
    const std::int64_t melPerChunk = m.subsampling * m.chunkSize;
    const std::int64_t melNeeded = (lastChunk + 1) * melPerChunk + m.contextSize - m.subsampling + 1;
    const std::int64_t audioChunks = (melNeeded + melPerChunk - 1) / melPerChunk;
    const std::int64_t samplesNeeded = audioChunks * chunk + audioQueue_.contextFloats - audioQueue_.leftContextFloats;
    // Zero or negative when the padding above already reached far enough; appendSilence then does
    // nothing.
    appendSilence(samplesNeeded - samplesAppended_);
  }
  if (drain) drainAudio();
}

std::int64_t LSEENDFeatureProvider::rowsBeforeNextAudio() {
  std::lock_guard hold(lock_);
  const LSEENDMetadata& m = metadata_;
  const std::int64_t frameSamples = m.subsampling * m.hopLength;
  // With 800-sample frames, 80,300 samples are padded to 80,800, so the next audio starts at frame
  // 101. After 20 chunks of 5 with a delay of 9, the next row is frame 91, which leaves 10 rows to
  // skip.
  appendSilence((frameSamples - samplesAppended_ % frameSamples) % frameSamples);
  // Row r of the stream is frame r; the next chunk's first row is frame
  // chunksCut × chunkSize − convDelay.
  return samplesAppended_ / frameSamples - (chunksCut_ * m.chunkSize - m.convDelay);
}

std::int64_t LSEENDFeatureProvider::samplesAppended() const {
  std::lock_guard hold(lock_);
  return samplesAppended_;
}

std::int64_t LSEENDFeatureProvider::chunksCut() const {
  std::lock_guard hold(lock_);
  return chunksCut_;
}

std::shared_ptr<LSEENDInput> LSEENDFeatureProvider::nextInput() {
  std::lock_guard hold(lock_);
  drainAudio();
  const auto chunk = melQueue_.popChunk();
  if (!chunk) return nullptr;
  ++chunksCut_;
  const std::int64_t c = chunkFrames_;
  const auto L = static_cast<std::int64_t>(decoderMask_.size());
  // For convDelay 9 and chunkSize 5 the pattern has 14 entries: the window ends at 5, 10, then
  // stays at 14, and the warm-up is 5, 4, then 0.
  const std::int64_t newEnd = std::min(L, decoderMaskEnd_ + c);
  decoderMaskEnd_ = newEnd;
  const std::int64_t start = newEnd - c;
  const std::int64_t warmup = std::min(c, L - newEnd);
  input_->load(
      *chunk,
      std::span<const float>(decoderMask_).subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(c)),
      warmup);
  // The same object is refilled for each chunk, so the caller must be done with it before asking
  // for the next.
  return input_;
}

LSEENDSessionSnapshot LSEENDFeatureProvider::snapshot() const {
  std::lock_guard hold(lock_);
  // The state is cloned because the live input goes on changing its own; the queues, mean and
  // counters are plain copies.
  return {input_->state().clone(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_, samplesAppended_,
          chunksCut_};
}

void LSEENDFeatureProvider::restore(const LSEENDSessionSnapshot& snapshot, bool keepingModelState) {
  std::lock_guard hold(lock_);
  // With keepingModelState the recurrent state runs on while queues, mean and counters go back.
  if (!keepingModelState) input_->setState(snapshot.state);
  melQueue_ = snapshot.melQueue;
  audioQueue_ = snapshot.audioQueue;
  cmnMean_ = snapshot.cmnMean;
  cmnCount_ = snapshot.cmnCount;
  decoderMaskEnd_ = snapshot.decoderMaskEnd;
  samplesAppended_ = snapshot.samplesAppended;
  chunksCut_ = snapshot.chunksCut;
  // A snapshot holds no resampler, so audio still inside an open run is dropped here.
  resampler_.reset();
}

void LSEENDFeatureProvider::reset() {
  std::lock_guard hold(lock_);
  std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
  cmnCount_ = 0;
  decoderMaskEnd_ = 0;
  samplesAppended_ = 0;
  chunksCut_ = 0;
  resampler_.reset();
  melQueue_.reset();
  audioQueue_.reset();
  // The input object itself is kept, so pointers obtained from input() stay current after a reset.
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

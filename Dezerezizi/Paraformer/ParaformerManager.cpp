/*
 * Runs the recogniser chain on one utterance and turns the result into text or timed segments.
 * Samples become features, then encoder rows, then one weight per frame; the weights pool the rows
 * into token embeddings, which the decoder scores in one pass. runChain keeps that order for both
 * kinds of result and also hands back the weights, which the segments need. The sample overloads
 * hold the mutex around the chain, while the file overloads only resample and pass on. Each model
 * output is checked for presence and shape before its values are read.
 */
#include "Dezerezizi/Paraformer/ParaformerManager.h"

#include <algorithm>
#include <cstring>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/Paraformer/LogitsReaders.h"
#include "Dezerezizi/Vocabulary/CtcBeamSearch.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"
#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

const AppLogger& paraformerManagerLogger() {
  static const AppLogger instance("ParaformerManager");
  return instance;
}

// The explicit fill makes the padding zero whatever a new array holds; callers then overwrite only
// the leading rows.
MultiArray zeros(platform::ml::Shape shape) {
  MultiArray array(std::move(shape), MultiArrayDataType::float32);
  std::fill(array.data<float>(), array.data<float>() + array.count(), 0.0f);
  return array;
}

// Rows of `width` values from the front of a [1, rows, width] array.
void fillRows(const MultiArray& array, const std::vector<std::vector<float>>& rows, std::size_t count,
              std::int64_t width) {
  // The array must be float32, packed, and hold at least `count` rows. A row longer than `width`
  // is clipped, and a shorter one leaves the rest of its slot as it was, which is zero for arrays
  // from zeros().
  float* out = array.data<float>();
  for (std::size_t r = 0; r < count; ++r) {
    const std::size_t n = std::min(rows[r].size(), static_cast<std::size_t>(width));
    std::memcpy(out + static_cast<std::int64_t>(r) * width, rows[r].data(), n * sizeof(float));
  }
}

}  // namespace

// The mutex makes the manager neither copyable nor movable, so the returned object has to be built
// in place in the return statement; a named local could not be returned.
ParaformerManager ParaformerManager::load(ParaformerPrecision precision, ProgressHandler progress,
                                          std::optional<std::filesystem::path> modelsRoot) {
  return ParaformerManager(ParaformerModels::loadOrDownload(precision, std::move(progress), std::move(modelsRoot)));
}

std::string ParaformerManager::transcribe(const std::filesystem::path& audioFile) {
  // Resampling happens before the lock is taken, so reading a file does not hold up another call
  // on the same manager.
  const std::vector<float> samples = AudioConverter().resampleAudioFile(audioFile);
  return transcribe(samples);
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(const std::filesystem::path& audioFile) {
  const std::vector<float> samples = AudioConverter().resampleAudioFile(audioFile);
  return transcribeWithTimestamps(samples);
}

// Takes no lock itself; both callers already hold mutex_, which is not recursive. An empty
// `logits` in the result means that no token fired.
ParaformerManager::Decoded ParaformerManager::runChain(std::span<const float> samples) const {
  const MultiArray features = runPreprocessor(samples);
  std::int64_t frames = features.shape()[1];
  if (frames > ParaformerConfig::maxFrames) {
    paraformerManagerLogger().warning("audio too long (" + std::to_string(frames) + " frames); truncating to " +
                                      std::to_string(ParaformerConfig::maxFrames));
    // From here on `frames` is the real length, at most 512, and every later stage must be given
    // this same number. The bucket is therefore 128, 256 or 512: 300 frames are padded to 512.
    frames = ParaformerConfig::maxFrames;
  }
  const std::int64_t bucket = ParaformerConfig::bucket(frames);
  const MultiArray encoded = runEncoder(features, frames, bucket);
  Decoded decoded;
  decoded.alphas = runCifAlphas(encoded, frames);
  // The rows are unpacked once and used twice, for pooling into token embeddings and as the
  // decoder's encoder input.
  const auto rows = encoderFrames(encoded, frames, ParaformerConfig::encoderDim);
  auto integration = cifIntegrateAndFire(rows, decoded.alphas);
  decoded.tokenCount =
      std::min<std::int64_t>(static_cast<std::int64_t>(integration.embeddings.size()), ParaformerConfig::maxTokens);
  // Without tokens the decoder is skipped and `logits` stays unset, which the callers turn into an
  // empty string or list.
  if (decoded.tokenCount == 0) return decoded;
  // Embeddings beyond the decoder's 128 token slots are dropped, so that the list agrees with
  // tokenCount.
  integration.embeddings.resize(static_cast<std::size_t>(decoded.tokenCount));
  decoded.logits = runDecoder(rows, frames, integration.embeddings, decoded.tokenCount);
  return decoded;
}

std::string ParaformerManager::transcribe(std::span<const float> samples) {
  std::lock_guard lock(mutex_);
  const Decoded decoded = runChain(samples);
  if (!decoded.logits) return "";
  return decodeText(*decoded.logits, decoded.tokenCount);
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(std::span<const float> samples) {
  std::lock_guard lock(mutex_);
  const Decoded decoded = runChain(samples);
  if (!decoded.logits) return {};
  return buildTimestampedSegments(*decoded.logits, decoded.tokenCount, decoded.alphas, samples);
}

std::vector<TimestampedSegment> ParaformerManager::buildTimestampedSegments(const MultiArray& logits,
                                                                            std::int64_t tokenCount,
                                                                            std::span<const float> alphas,
                                                                            std::span<const float> samples) const {
  // The namespace qualifier is needed: the unqualified name would find this member instead of the
  // free function.
  return paraformer::buildTimestampedSegments(logits, tokenCount, alphas, samples, models_.vocabulary);
}

MultiArray ParaformerManager::runPreprocessor(std::span<const float> samples) const {
  MultiArray waveform({1, static_cast<std::int64_t>(samples.size())}, MultiArrayDataType::float32);
  float* out = waveform.data<float>();
  // Brings samples to the 16-bit integer range while keeping them float: 0.5 becomes 16384.
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = samples[i] * ParaformerConfig::waveformScale;
  const auto features =
      models_.preprocessor.prediction(DictionaryFeatureProvider({{"waveform", FeatureValue(waveform)}}))
          .multiArray("features");
  if (!features) throw ASRError::processingFailed("Paraformer preprocessor produced no `features`");
  // No minimum row count is asked for, since T is known only from this output. runChain reads T
  // from shape()[1] afterwards and depends on this check.
  requireRows(*features, 0, ParaformerConfig::featureDim, false, "Paraformer preprocessor", "features", "[1, T, 560]");
  return *features;
}

// `frameCount` must not exceed `paddedFrames`, as the rows are copied into an array of that padded
// size. The model receives the true length separately in `speech_lengths`, so it can tell padding
// from features.
MultiArray ParaformerManager::runEncoder(const MultiArray& features, std::int64_t frameCount,
                                         std::int64_t paddedFrames) const {
  constexpr std::int64_t width = ParaformerConfig::featureDim;
  requireRows(features, frameCount, width, false, "Paraformer preprocessor", "features", "[1, T, 560]");
  const MultiArray speech = zeros({1, paddedFrames, width});
  float* out = speech.data<float>();
  copyLeadingRows(features, frameCount, width, out);
  const auto encoded =
      models_.encoder
          .prediction(DictionaryFeatureProvider(
              {{"speech", FeatureValue(speech)}, {"speech_lengths", FeatureValue(int32Scalar(frameCount))}}))
          .multiArray("enc_out");
  if (!encoded) throw ASRError::processingFailed("Paraformer encoder produced no `enc_out`");
  // The output may have more rows than asked for, because the input was padded; later steps read
  // just the first `frameCount`.
  requireRows(*encoded, frameCount, ParaformerConfig::encoderDim, false, "Paraformer encoder", "enc_out",
              "[1, at least " + std::to_string(frameCount) + ", 512]");
  return *encoded;
}

std::vector<float> ParaformerManager::runCifAlphas(const MultiArray& encoderOutput, std::int64_t frameCount) const {
  const auto alphas =
      models_.cifAlphas.prediction(DictionaryFeatureProvider({{"enc_out", FeatureValue(encoderOutput)}}))
          .multiArray("alphas");
  if (!alphas) throw ASRError::processingFailed("Paraformer CifAlphas produced no `alphas`");
  // The rank is tested first, since the shape and stride reads that follow use index 1.
  if (alphas->rank() != 2 || alphas->shape()[0] < 1 || alphas->shape()[1] < frameCount) {
    throw ASRError::processingFailed("Paraformer CifAlphas output `alphas` has shape " +
                                     platform::ml::shapeText(alphas->shape()) + "; expected [1, at least " +
                                     std::to_string(frameCount) + "]");
  }
  std::vector<float> weights(static_cast<std::size_t>(frameCount));
  // Leaves before any copy, because an empty vector may have a null data pointer.
  if (frameCount == 0) return weights;
  // A bulk copy is right only for float32 values that lie next to each other. Other types and
  // strides go through value(), which takes an index per dimension.
  if (alphas->dataType() == MultiArrayDataType::float32 && alphas->strides()[1] == 1) {
    std::memcpy(weights.data(), alphas->data<float>(), weights.size() * sizeof(float));
  } else {
    std::int64_t index[2] = {0, 0};
    for (std::int64_t i = 0; i < frameCount; ++i) {
      index[1] = i;
      weights[static_cast<std::size_t>(i)] = static_cast<float>(alphas->value(index));
    }
  }
  return weights;
}

std::vector<std::vector<float>> ParaformerManager::encoderFrames(const MultiArray& encoderOutput,
                                                                 std::int64_t frameCount, std::int64_t width) {
  requireRows(encoderOutput, frameCount, width, false, "Paraformer encoder", "enc_out",
              "[1, at least " + std::to_string(frameCount) + ", " + std::to_string(width) + "]");
  std::vector<std::vector<float>> rows(static_cast<std::size_t>(frameCount), std::vector<float>(width));
  // Rows may be further apart than `width` values, so each row starts at t * rowStride. The bulk
  // paths also need the values inside a row to be adjacent; float16 rows are widened to float on
  // the way.
  const std::int64_t rowStride = encoderOutput.strides()[1];
  const bool unitStride = encoderOutput.strides()[2] == 1;
  for (std::int64_t t = 0; t < frameCount; ++t) {
    float* out = rows[static_cast<std::size_t>(t)].data();
    if (unitStride && encoderOutput.dataType() == MultiArrayDataType::float32) {
      std::memcpy(out, encoderOutput.data<float>() + t * rowStride, static_cast<std::size_t>(width) * sizeof(float));
    } else if (unitStride && encoderOutput.dataType() == MultiArrayDataType::float16) {
      platform::onnxrt::halvesToFloats(encoderOutput.data<std::uint16_t>() + t * rowStride, out, width);
    } else {
      std::int64_t index[3] = {0, t, 0};
      for (std::int64_t d = 0; d < width; ++d) {
        index[2] = d;
        out[d] = static_cast<float>(encoderOutput.value(index));
      }
    }
  }
  return rows;
}

// Adds up frame weights and emits one embedding whenever the sum reaches 1. With weights 0.6 and
// 0.7 the sum is 1.3 at the second frame, so the embedding is 0.6 of the first row plus 0.4 of the
// second, and the remaining 0.3 of the second row starts the next one. A frame emits at most one
// embedding.
ParaformerManager::Integration ParaformerManager::cifIntegrateAndFire(const std::vector<std::vector<float>>& frames,
                                                                      std::span<const float> alphas) {
  Integration result;
  const std::size_t count = std::min(frames.size(), alphas.size());
  const std::size_t width = frames.empty() ? static_cast<std::size_t>(ParaformerConfig::encoderDim) : frames[0].size();
  std::vector<float> accumulator(width, 0.0f);
  float integral = 0;
  // The extra step at i == count adds the tail weight 0.45 without a row, so a remainder of about
  // 0.55 or more still fires. That embedding is not topped up, and its fire index is one past the
  // last frame.
  for (std::size_t i = 0; i <= count; ++i) {
    const bool tail = i == count;
    const float alpha = tail ? ParaformerConfig::tailThreshold : alphas[i];
    const float* h = tail ? nullptr : frames[i].data();
    const std::size_t n = tail ? 0 : std::min(width, frames[i].size());
    integral += alpha;
    if (integral < ParaformerConfig::cifThreshold) {
      for (std::size_t d = 0; d < n; ++d) accumulator[d] += alpha * h[d];
      continue;
    }
    integral -= 1.0f;
    // `integral` is already the overshoot here, so `share` is the part of alpha that was needed to
    // reach exactly 1: 0.7 - 0.3 = 0.4.
    const float share = alpha - integral;
    for (std::size_t d = 0; d < n; ++d) accumulator[d] += share * h[d];
    result.embeddings.push_back(accumulator);
    result.fireFrames.push_back(static_cast<std::int64_t>(i));
    const float rest = alpha - share;
    // Clear after the embedding has been copied into the result and before the rest is stored; the
    // tail step has no row and leaves zeros.
    std::fill(accumulator.begin(), accumulator.end(), 0.0f);
    for (std::size_t d = 0; d < n; ++d) accumulator[d] = rest * h[d];
  }
  return result;
}

MultiArray ParaformerManager::runDecoder(const std::vector<std::vector<float>>& encoderFrames, std::int64_t frameCount,
                                         const std::vector<std::vector<float>>& acousticEmbeddings,
                                         std::int64_t tokenCount) const {
  constexpr std::int64_t width = ParaformerConfig::encoderDim;
  // The decoder inputs have a fixed size of 512 frames and 128 tokens, whatever bucket the encoder
  // used. The true lengths travel in `elen` and `tn`; these are passed as given, so callers cap
  // them first, as runChain does.
  const MultiArray enc = zeros({1, ParaformerConfig::maxFrames, width});
  fillRows(enc, encoderFrames,
           std::min<std::size_t>(encoderFrames.size(),
                                 static_cast<std::size_t>(std::min(frameCount, ParaformerConfig::maxFrames))),
           width);
  const MultiArray ac = zeros({1, ParaformerConfig::maxTokens, width});
  fillRows(ac, acousticEmbeddings,
           std::min<std::size_t>(acousticEmbeddings.size(),
                                 static_cast<std::size_t>(std::min(tokenCount, ParaformerConfig::maxTokens))),
           width);
  const auto logits = models_.decoder
                          .prediction(DictionaryFeatureProvider({{"enc", FeatureValue(enc)},
                                                                 {"elen", FeatureValue(int32Scalar(frameCount))},
                                                                 {"ac", FeatureValue(ac)},
                                                                 {"tn", FeatureValue(int32Scalar(tokenCount))}}))
                          .multiArray("logits");
  if (!logits) throw ASRError::processingFailed("Paraformer decoder produced no `logits`");
  // The vocabulary size V is left open: the last dimension has to be at least 1 rather than a
  // fixed width.
  requireRows(*logits, tokenCount, 1, true, "Paraformer decoder", "logits",
              "[1, at least " + std::to_string(tokenCount) + ", V]");
  return *logits;
}

std::string ParaformerManager::decodeText(const MultiArray& logits, std::int64_t tokenCount) const {
  std::vector<std::int64_t> ids = ctcGreedyArgmax(logits, tokenCount);
  // Special ids go before the pieces are joined, so none of them can reach the text.
  std::erase_if(ids, [](std::int64_t id) { return id < ParaformerConfig::firstTextTokenId; });
  return decodePieces(ids, models_.vocabulary);
}

}  // namespace dezerezizi

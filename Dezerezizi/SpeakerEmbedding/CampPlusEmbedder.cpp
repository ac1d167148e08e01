/*
 * Computes a speaker embedding from samples and compares two of them. embed scales the samples,
 * runs the preprocessor, removes each feature's mean over time, runs the network and scales the
 * result to unit length; embedFile only converts a file and passes it on. The last step is what
 * lets similarity be a plain dot product. embed holds the mutex throughout, so calls on one
 * embedder wait for each other.
 */
#include "Dezerezizi/SpeakerEmbedding/CampPlusEmbedder.h"

#include <cmath>
#include <cstring>
#include <string>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Foundation/AudioConverter.h"

namespace dezerezizi {

namespace fs = std::filesystem;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

CampPlusEmbedder::CampPlusEmbedder(CampPlusModels models) : models_(std::move(models)) {}

CampPlusEmbedder CampPlusEmbedder::load(ProgressHandler progress, std::stop_token stop) {
  // Built directly in the return value, since the class can be neither copied nor moved.
  return CampPlusEmbedder(CampPlusModels::downloadAndLoad(std::move(progress), stop));
}

std::vector<float> CampPlusEmbedder::embedFile(const fs::path& file) {
  const AudioConverter converter;
  // The conversion runs before embed takes the lock, so a long file does not hold up other callers
  // while it is read. Locking here as well would deadlock, as the mutex is not recursive.
  return embed(converter.resampleAudioFile(file));
}

std::vector<float> CampPlusEmbedder::embed(std::span<const float> samples) {
  const std::lock_guard lock(mutex_);
  MultiArray waveform({1, static_cast<std::int64_t>(samples.size())}, MultiArrayDataType::float32);
  float* scaled = waveform.data<float>();
  // Brings samples from the -1 to 1 range to 16-bit amplitude: 0.25 becomes 8192.
  for (std::size_t i = 0; i < samples.size(); ++i) scaled[i] = samples[i] * 32768.0f;

  const DictionaryFeatureProvider preprocessed =
      models_.preprocessor.prediction(DictionaryFeatureProvider({{"waveform", waveform}}));
  const auto features = preprocessed.multiArray("features");
  if (!features) throw ASRError::processingFailed("CAM++ preprocessor produced no `features`");
  // Has to come before normaliseMeans, which returns without a change or an error for another type
  // or rank.
  if (features->dataType() != MultiArrayDataType::float32 || features->rank() != 3) {
    throw ASRError::processingFailed("CAM++ preprocessor features: expected float32 [1, T, 80], got " +
                                     std::string(platform::ml::name(features->dataType())) + " " +
                                     platform::ml::shapeText(features->shape()));
  }
  // Changes the array's own storage, so the features passed to the network below are the centred
  // ones.
  normaliseMeans(*features);

  const DictionaryFeatureProvider embedded =
      models_.model.prediction(DictionaryFeatureProvider({{"feats", *features}}));
  const auto embedding = embedded.multiArray("embedding");
  if (!embedding) throw ASRError::processingFailed("CAM++ produced no `embedding`");
  std::vector<float> values(static_cast<std::size_t>(embedding->count()));
  // A straight copy is right only for float32 values that lie without gaps. Otherwise each element
  // is read by its index and converted.
  if (embedding->dataType() == MultiArrayDataType::float32 && embedding->isContiguous()) {
    std::memcpy(values.data(), embedding->data<float>(), values.size() * sizeof(float));
  } else {
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = static_cast<float>(embedding->value(static_cast<std::int64_t>(i)));
  }
  normaliseLength(values);
  return values;
}

void CampPlusEmbedder::normaliseMeans(const MultiArray& features) {
  const auto& shape = features.shape();
  const auto& strides = features.strides();
  if (shape.size() != 3 || features.dataType() != MultiArrayDataType::float32) return;
  const std::int64_t frames = shape[1];
  const std::int64_t width = shape[2];
  if (frames <= 0) return;
  float* base = features.data<float>();
  for (std::int64_t b = 0; b < shape[0]; ++b) {
    for (std::int64_t f = 0; f < width; ++f) {
      // Steps through the strides because rows may be padded in memory. A feature with the values
      // 1, 2 and 6 over three frames has the mean 3 and becomes -2, -1 and 3.
      float* column = base + b * strides[0] + f * strides[2];
      double sum = 0;
      for (std::int64_t t = 0; t < frames; ++t) sum += column[t * strides[1]];
      const auto mean = static_cast<float>(sum / static_cast<double>(frames));
      for (std::int64_t t = 0; t < frames; ++t) column[t * strides[1]] -= mean;
    }
  }
}

void CampPlusEmbedder::normaliseLength(std::vector<float>& values) {
  if (values.empty()) return;
  float squares = 0;
  for (const float v : values) squares += v * v;
  float norm = std::sqrt(squares);
  // Written as a negated comparison so that a NaN norm also takes the floor. In the usual case 3
  // and 4 have the norm 5 and become 0.6 and 0.8.
  if (!(norm > 1e-9f)) norm = 1e-9f;
  for (float& v : values) v /= norm;
}

// Does not normalise its inputs: the result is the cosine, from -1 to 1 up to rounding, only when
// both are of unit length, as embed returns them. With unequal lengths the tail of the longer one
// is ignored.
float CampPlusEmbedder::similarity(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  float sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

}  // namespace dezerezizi

/*
 * Turns audio and per-frame speaker weights into timed speaker embeddings, each paired with its
 * PLDA vector, and also embeds plain time spans. Construction reads both model descriptions and
 * fixes the input shapes, frame count and batch limit that the later calls share. Streamed
 * extraction gathers windows into an FBANK batch, plans that batch's masks, computes their
 * embeddings, then emits them in plan order into PLDA batches, which may run across several FBANK
 * batches. Span embedding takes a shorter path through the same two model runners: it cuts spans
 * into pieces, averages the piece embeddings per span and uses no PLDA. A stop request is checked
 * between batches and, in the streamed path, before each embedding call.
 */
#include "Dezerezizi/Diarization/Offline/OfflineEmbeddingExtractor.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "Dezerezizi/Diarization/Offline/ModelOutputs.h"
#include "Dezerezizi/Foundation/NumberText.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizationError.h"
#include "Dezerezizi/Foundation/ZeroCopyDiarizerFeatureProvider.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi {

using platform::ml::MultiArray;
using platform::ml::MultiArrayConstraint;
using platform::ml::MultiArrayDataType;
using diarization::fixedText;

namespace {

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A size of zero or less counts as not fixed by the model, so the search moves one dimension
// inward and then to the fallback. A shape of {160000, -1} gives 160000, and an empty shape gives
// the fallback.
std::int64_t resolvedLastDimension(const MultiArrayConstraint& c, std::int64_t fallback) {
  const auto& shape = c.shape;
  if (!shape.empty() && shape.back() > 0) return shape.back();
  if (shape.size() >= 2 && shape[shape.size() - 2] > 0) return shape[shape.size() - 2];
  return fallback;
}

// Asks the sources in the same order as concreteShape, so that both describe the same shape: first
// enumerated shape, then the plain shape, then the size ranges. The result is 0 when the
// constraint has none of them, which is why the constructor sets a minimum rank for its wanted
// shapes.
std::int64_t constraintRank(const MultiArrayConstraint& c) {
  const auto& e = c.shapeConstraint.enumeratedShapes;
  if (!e.empty() && !e.front().empty()) return static_cast<std::int64_t>(e.front().size());
  if (!c.shape.empty()) return static_cast<std::int64_t>(c.shape.size());
  return static_cast<std::int64_t>(c.shapeConstraint.sizeRangeForDimension.size());
}

// Builds a shape with no open dimension: sizes the model fixes win, and open ones are filled from
// `wanted`. A declared {-1, 3, 589} with wanted {1, 1, 589} becomes {1, 3, 589}. When the
// constraint names no shape at all, `wanted` itself is the answer, raised to at least 1 in each
// place.
std::vector<std::int64_t> concreteShape(const MultiArrayConstraint& c, const std::vector<std::int64_t>& wanted) {
  // An index past the end of `wanted` repeats its last entry, and the result is at least 1, so an
  // open dimension cannot turn into an empty array.
  const auto wantedAt = [&](std::size_t i) -> std::int64_t {
    if (wanted.empty()) return 1;
    return std::max<std::int64_t>(1, i < wanted.size() ? wanted[i] : wanted.back());
  };
  const auto& e = c.shapeConstraint.enumeratedShapes;
  const std::vector<std::int64_t>* base = nullptr;
  if (!e.empty() && !e.front().empty()) base = &e.front();
  else if (!c.shape.empty()) base = &c.shape;
  std::vector<std::int64_t> out;
  if (base) {
    for (std::size_t i = 0; i < base->size(); ++i) out.push_back((*base)[i] >= 1 ? (*base)[i] : wantedAt(i));
    return out;
  }
  const auto& ranges = c.shapeConstraint.sizeRangeForDimension;
  if (!ranges.empty()) {
    // For a range the lower bound is taken, the smallest size the model accepts in that dimension;
    // only a lower bound below 1 falls back to the wanted size.
    for (std::size_t i = 0; i < ranges.size(); ++i) out.push_back(ranges[i].lowerBound >= 1 ? ranges[i].lowerBound : wantedAt(i));
    return out;
  }
  for (auto w : wanted) out.push_back(std::max<std::int64_t>(1, w));
  return out;
}

std::string joined(const std::vector<std::int64_t>& v, const char* separator) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? separator : "") + std::to_string(v[i]);
  return out;
}

// Marked noreturn because the constructor dereferences its map iterators right after the checks
// that call this; it must keep throwing.
[[noreturn]] void failCheck(const AppLogger& logger, const std::string& text) {
  logger.error(text);
  throw OfflineDiarizationError::modelNotLoaded(text);
}

// Copies values into the first elements (index order) of a float32 array.
void copyInto(const MultiArray& array, const float* values, std::int64_t count) {
  // The count is trusted as given here, so callers clamp it to both the array size and the number
  // of values. The plain memory copy is valid only for contiguous storage; otherwise elements are
  // set one by one in index order.
  if (count <= 0) return;
  if (array.isContiguous()) {
    std::memcpy(array.data<float>(), values, static_cast<std::size_t>(count) * sizeof(float));
  } else {
    for (std::int64_t i = 0; i < count; ++i) array.setValue(i, values[i]);
  }
}

double milliseconds(double seconds) { return seconds * 1000.0; }
// A divisor below 1 gives 0, so the timing line can be built even when no mask was evaluated or
// none survived.
double perUnit(double total, std::int64_t divisor) { return divisor < 1 ? 0.0 : total / static_cast<double>(divisor); }

}  // namespace

// Precomputes, for each target frame, the two source frames it lies between and their weights, so
// that one map serves all speakers of a window. Both lengths are raised to at least 1. The two
// weights of a frame sum to 1, which keeps a constant mask constant.
LinearFrameMap::LinearFrameMap(std::int64_t sourceLength, std::int64_t target) : targetLength(target) {
  const std::int64_t S = std::max<std::int64_t>(sourceLength, 1);
  const std::int64_t T = std::max<std::int64_t>(target, 1);
  for (std::int64_t i = 0; i < T; ++i) {
    // Frame centres are aligned, hence the half-frame shifts. From 4 source frames to 2 target
    // frames, target 0 falls at 0.5 / 0.5 - 0.5 = 0.5 and target 1 at 2.5, so each averages two
    // neighbours. From 2 to 4, target 0 falls at -0.25 and is clamped to 0.
    float x = (static_cast<float>(i) + 0.5f) / (static_cast<float>(T) / static_cast<float>(S)) - 0.5f;
    x = std::clamp(x, 0.0f, static_cast<float>(S - 1));
    const auto lo = static_cast<std::int64_t>(std::floor(x));
    // On the last source frame both indices coincide, so the read stays inside the source; the
    // upper weight is 0 there.
    const auto hi = std::min(lo + 1, S - 1);
    const float f = x - static_cast<float>(lo);
    lower.push_back(lo);
    upper.push_back(hi);
    lowerWeight.push_back(1.0f - f);
    upperWeight.push_back(f);
    highestUpper = std::max(highestUpper, hi);
  }
}

std::vector<float> LinearFrameMap::resample(const std::vector<float>& values) const {
  // An input too short for the highest index in the map gives an empty result rather than a read
  // past its end. Mask planning counts a whole mask with an empty result as an empty one.
  if (values.empty() || static_cast<std::int64_t>(values.size()) <= highestUpper) return {};
  std::vector<float> out(lower.size());
  for (std::size_t i = 0; i < lower.size(); ++i)
    out[i] = values[static_cast<std::size_t>(lower[i])] * lowerWeight[i] + values[static_cast<std::size_t>(upper[i])] * upperWeight[i];
  return out;
}

// Checks that the models have the inputs and outputs used later and resolves the shapes once. A
// missing one is logged and thrown as modelNotLoaded, so construction fails before any audio is
// read.
OfflineEmbeddingExtractor::OfflineEmbeddingExtractor(platform::ml::Model fbank, platform::ml::Model embedding,
                                                     std::optional<PLDATransform> plda, OfflineDiarizerConfig c)
    : fbankModel(std::move(fbank)), embeddingModel(std::move(embedding)), pldaTransform(std::move(plda)), config(std::move(c)) {
  const auto& fd = fbankModel.modelDescription();
  const auto& ed = embeddingModel.modelDescription();
  const std::int64_t W = config.segmentation.windowSamples();
  const auto audioIt = fd.inputDescriptionsByName.find(fbankInputName);
  if (audioIt == fd.inputDescriptionsByName.end() || audioIt->second.type != platform::ml::FeatureType::multiArray)
    failCheck(logger, "FBANK model is missing `audio` multiarray input; required for offline pipeline");
  const auto& audioConstraint = audioIt->second.multiArrayConstraint;
  // The number of real samples copied per window is the smaller of the model's length and the
  // configured window, and at least 1. With a model length of 160000 and a window of 80000 samples
  // it is 80000, while the array shape keeps the size the model fixes.
  audioSampleCount = std::max<std::int64_t>(1, std::min(resolvedLastDimension(audioConstraint, W), W));
  {
    // At least three dimensions of 1, with the sample count last. If the model declares no shape,
    // this becomes the input shape as it is, for example {1, 1, 160000}.
    std::vector<std::int64_t> wanted(static_cast<std::size_t>(std::max<std::int64_t>(constraintRank(audioConstraint), 3)), 1);
    wanted.back() = audioSampleCount;
    fbankInputShape = concreteShape(audioConstraint, wanted);
  }
  if (!fd.outputDescriptionsByName.count(fbankOutputName))
    failCheck(logger, "FBANK model missing `fbank_features` multiarray output");
  if (!ed.inputDescriptionsByName.count(fbankFeatureName))
    failCheck(logger, "Embedding model missing `fbank_features` multiarray input");
  const auto weightsIt = ed.inputDescriptionsByName.find(weightInputName);
  if (weightsIt == ed.inputDescriptionsByName.end())
    failCheck(logger, "Embedding model missing `weights` multiarray input");
  const auto& weightConstraint = weightsIt->second.multiArrayConstraint;
  // The 589 applies only when the model leaves the frame dimension open. Each mask is resampled to
  // this length, so it must agree with the frame dimension of the weights array.
  weightFrameCount = std::max<std::int64_t>(1, resolvedLastDimension(weightConstraint, 589));
  {
    std::vector<std::int64_t> wanted(static_cast<std::size_t>(std::max<std::int64_t>(constraintRank(weightConstraint), 2)), 1);
    wanted.back() = weightFrameCount;
    weightInputShape = concreteShape(weightConstraint, wanted);
  }
  // The configured batch size is held between 1 and 32: 0 becomes 1 and 100 becomes 32.
  modelBatchLimit = std::min<std::int64_t>(std::max<std::int64_t>(config.embedding.batchSize, 1), 32);
  // A weights input of rank 3 is read as windows by masks by frames. It selects the path where one
  // call takes several windows with all their masks; with any other rank each mask gets its own
  // call.
  windowsPerCall = constraintRank(weightConstraint) == 3;
  if (!ed.outputDescriptionsByName.count(embeddingOutputName))
    failCheck(logger, "Embedding model missing `embedding` multiarray output");
  logger.debug("Offline embedding configured with FBANK input " + fbankInputName + "[" + joined(fbankInputShape, "\u00d7") +
               "] \u2192 " + fbankOutputName + "; embedding consumes " + fbankFeatureName + " + " + weightInputName + "[" +
               joined(weightInputShape, "\u00d7") + "] (frames=" + std::to_string(weightFrameCount) +
               "), maxBatch=" + std::to_string(modelBatchLimit) + ", output=" + embeddingOutputName);
}

// Copies no more than the array, the resolved sample count and the given count allow; a negative
// count copies nothing.
MultiArray OfflineEmbeddingExtractor::makeAudioArray(const float* samples, std::int64_t count) const {
  auto array = memoryOptimizer->createAlignedArray(fbankInputShape, MultiArrayDataType::float32);
  copyInto(array, samples, std::min({array.count(), audioSampleCount, std::max<std::int64_t>(count, 0)}));
  return array;
}

MultiArray OfflineEmbeddingExtractor::makeWeightsArray(const std::vector<float>& weights) const {
  auto array = memoryOptimizer->createAlignedArray(weightInputShape, MultiArrayDataType::float32);
  copyInto(array, weights.data(), std::min({array.count(), weightFrameCount, static_cast<std::int64_t>(weights.size())}));
  return array;
}

// Shifts each feature row so that its mean over the frames that saw sound is zero, since frames of
// pure zero padding would otherwise pull the mean. It writes into the array it is given. Arrays
// that are not float32 or not of rank 4 are left as they are; the last two dimensions are read as
// feature bins and frames.
void recentreFeatures(const MultiArray& features, const MultiArray& audio) {
  if (features.dataType() != MultiArrayDataType::float32 || audio.dataType() != MultiArrayDataType::float32) return;
  if (features.rank() != 4) return;
  const std::int64_t F = features.shape()[2], T = features.shape()[3];
  if (F <= 0 || T <= 0) return;
  const std::int64_t N = audio.count();
  // prefix[k] counts the non-zero samples before k, so whether a frame holds any is one comparison
  // of two entries instead of a scan of its 400 samples.
  std::vector<std::int64_t> prefix(static_cast<std::size_t>(N) + 1, 0);
  for (std::int64_t k = 0; k < N; ++k) prefix[k + 1] = prefix[k] + (audio.value(k) != 0.0 ? 1 : 0);
  std::vector<std::int64_t> voiced;
  for (std::int64_t f = 0; f < T; ++f) {
    // Frame f covers samples 160 f up to 160 f + 400, cut at the end of the audio. If only the
    // first 800 samples are non-zero, frame 4 (640 to 1040) still counts as voiced and frame 5
    // (800 to 1200) does not.
    const std::int64_t s = std::min(N, 160 * f), e = std::min(N, s + 400);
    if (prefix[e] != prefix[s]) voiced.push_back(f);
  }
  // With no voiced frame there is no mean to take, and the division below would be by zero. With
  // all frames voiced there is no padding to correct for, and the features stay untouched.
  if (voiced.empty() || static_cast<std::int64_t>(voiced.size()) == T) return;
  float* base = features.data<float>();
  const auto& st = features.strides();
  for (std::int64_t b0 = 0; b0 < features.shape()[0]; ++b0) {
    for (std::int64_t b1 = 0; b1 < features.shape()[1]; ++b1) {
      for (std::int64_t j = 0; j < F; ++j) {
        // Addressed through the strides, because the model's output may pad its rows.
        float* row = base + b0 * st[0] + b1 * st[1] + j * st[2];
        float sum = 0;
        for (auto f : voiced) sum += row[f * st[3]];
        const float mean = sum / static_cast<float>(voiced.size());
        // The mean comes from the voiced frames only but is subtracted from every frame, so that
        // the whole row keeps one common offset.
        for (std::int64_t f = 0; f < T; ++f) row[f * st[3]] -= mean;
      }
    }
  }
}

// Returns one feature array per window in input order. The count check matters because features
// and audio are paired by index when recentring, and callers pair the result with their chunks or
// pieces the same way.
std::vector<MultiArray> OfflineEmbeddingExtractor::runFbankBatch(const std::vector<MultiArray>& audio) const {
  if (audio.empty()) return {};
  std::vector<platform::ml::DictionaryFeatureProvider> providers;
  for (const auto& a : audio) providers.emplace_back(platform::ml::DictionaryFeatureProvider::Dictionary{{fbankInputName, a}});
  const auto results = fbankModel.predictions(platform::ml::ArrayBatchProvider(std::move(providers)));
  if (results.count() != audio.size())
    throw OfflineDiarizationError::processingFailed("FBANK batch produced " + std::to_string(results.count()) +
                                                    " outputs for " + std::to_string(audio.size()) + " inputs");
  std::vector<MultiArray> out;
  for (std::size_t i = 0; i < results.count(); ++i) {
    auto features = diarization::outputArray(results.features(i), fbankOutputName);
    if (!features)
      throw OfflineDiarizationError::processingFailed("FBANK model missing " + fbankOutputName + " output at batch index " +
                                                      std::to_string(i));
    recentreFeatures(*features, audio[i]);
    out.push_back(*features);
  }
  return out;
}

// All windows of the batch share the one weights array, so this suits callers with a common mask,
// such as the all-ones mask of span embedding, or a batch of one.
std::vector<std::vector<float>> OfflineEmbeddingExtractor::runEmbeddingBatch(const std::vector<MultiArray>& features,
                                                                             const MultiArray& weights) const {
  if (features.empty()) return {};
  std::vector<platform::ml::DictionaryFeatureProvider> providers;
  for (const auto& f : features)
    providers.emplace_back(platform::ml::DictionaryFeatureProvider::Dictionary{{fbankFeatureName, f}, {weightInputName, weights}});
  const auto results = embeddingModel.predictions(platform::ml::ArrayBatchProvider(std::move(providers)));
  if (results.count() != features.size())
    throw OfflineDiarizationError::processingFailed("Embedding batch produced " + std::to_string(results.count()) +
                                                    " outputs for " + std::to_string(features.size()) + " inputs");
  std::vector<std::vector<float>> out;
  for (std::size_t i = 0; i < results.count(); ++i) {
    auto embedding = diarization::outputArray(results.features(i), embeddingOutputName);
    if (!embedding) throw OfflineDiarizationError::processingFailed("Embedding model missing " + embeddingOutputName + " output");
    out.push_back(diarization::readFloats(*embedding, -1, embeddingOutputName));
  }
  return out;
}

// Embeds several windows, each with its own list of masks, in one model call. The result has the
// shape of `masks`: out[w][s] belongs to masks[w][s]. It is meant for models whose weights input
// has rank 3.
std::vector<std::vector<std::vector<float>>> OfflineEmbeddingExtractor::runEmbeddingWindows(
    const std::vector<MultiArray>& features, const std::vector<std::vector<std::vector<float>>>& masks) const {
  std::vector<std::vector<std::vector<float>>> out;
  if (features.empty()) return out;
  if (features.size() != masks.size())
    throw OfflineDiarizationError::processingFailed("Embedding windows: " + std::to_string(features.size()) +
                                                    " feature arrays for " + std::to_string(masks.size()) + " mask lists");
  const auto windows = static_cast<std::int64_t>(features.size());
  // The weights array is rectangular, so the window with the most masks sets the speaker
  // dimension. Windows with fewer leave rows of zeros, whose embeddings are computed by the model
  // and then dropped.
  std::int64_t speakers = 1;
  for (const auto& m : masks) speakers = std::max<std::int64_t>(speakers, static_cast<std::int64_t>(m.size()));
  auto featureShape = features.front().shape();
  const std::int64_t perWindow = features.front().count();
  // Only the leading dimension is replaced, so each feature array must have a leading dimension of
  // 1; then the stacked array holds exactly windows times perWindow values.
  featureShape[0] = windows;
  // Plain index order (the optimizer's arrays pad their rows).
  MultiArray stacked(featureShape, MultiArrayDataType::float32);
  float* f = stacked.data<float>();
  for (std::int64_t w = 0; w < windows; ++w) {
    const auto& one = features[static_cast<std::size_t>(w)];
    if (one.count() != perWindow)
      throw OfflineDiarizationError::processingFailed("Embedding windows: feature arrays of different sizes");
    const auto values = diarization::readFloats(one, perWindow, fbankFeatureName);
    std::copy(values.begin(), values.end(), f + w * perWindow);
  }
  MultiArray weights({windows, speakers, weightFrameCount}, MultiArrayDataType::float32);
  float* wv = weights.data<float>();
  // Clears unused mask rows as well as the tail of any mask shorter than weightFrameCount.
  std::fill_n(wv, weights.count(), 0.0f);
  for (std::int64_t w = 0; w < windows; ++w)
    for (std::size_t s = 0; s < masks[static_cast<std::size_t>(w)].size(); ++s) {
      const auto& mask = masks[static_cast<std::size_t>(w)][s];
      std::copy_n(mask.begin(), std::min<std::int64_t>(weightFrameCount, static_cast<std::int64_t>(mask.size())),
                  wv + (w * speakers + static_cast<std::int64_t>(s)) * weightFrameCount);
    }
  platform::ml::DictionaryFeatureProvider provider(
      platform::ml::DictionaryFeatureProvider::Dictionary{{fbankFeatureName, stacked}, {weightInputName, weights}});
  const auto result = embeddingModel.prediction(provider);
  auto embedding = diarization::outputArray(result, embeddingOutputName);
  if (!embedding) throw OfflineDiarizationError::processingFailed("Embedding model missing " + embeddingOutputName + " output");
  const auto values = diarization::readFloats(*embedding, -1, embeddingOutputName);
  // The embedding width is derived from the output size. Two windows with 1 and 3 masks use 2 * 3
  // rows, so 1536 values give a width of 256. The check that follows rejects an output smaller
  // than the rows or not divisible by them.
  const auto width = static_cast<std::int64_t>(values.size()) / (windows * speakers);
  if (width < 1 || width * windows * speakers != static_cast<std::int64_t>(values.size()))
    throw OfflineDiarizationError::processingFailed("Embedding model gave " + std::to_string(values.size()) + " values for " +
                                                    std::to_string(windows) + " windows of " + std::to_string(speakers) +
                                                    " masks");
  out.resize(static_cast<std::size_t>(windows));
  for (std::int64_t w = 0; w < windows; ++w)
    for (std::size_t s = 0; s < masks[static_cast<std::size_t>(w)].size(); ++s) {
      // Rows are stepped by the common speaker count, not by the window's own mask count. In the
      // example above, window 1 and mask 2 start at (1 * 3 + 2) * 256 = 1280.
      const auto first = values.begin() + (w * speakers + static_cast<std::int64_t>(s)) * width;
      out[static_cast<std::size_t>(w)].emplace_back(first, first + width);
    }
  return out;
}

MultiArray OfflineEmbeddingExtractor::runFbank(const MultiArray& audio) const {
  auto out = runFbankBatch({audio});
  if (out.empty()) throw OfflineDiarizationError::processingFailed("FBANK model produced no output");
  return out.front();
}

std::vector<float> OfflineEmbeddingExtractor::runEmbedding(const MultiArray& features, const MultiArray& weights) const {
  auto out = runEmbeddingBatch({features}, weights);
  if (out.empty()) throw OfflineDiarizationError::processingFailed("Embedding model produced no output");
  return out.front();
}

// Runs each model once on an empty window with a zero mask and drops the result. Extraction does
// not depend on it having been called.
void OfflineEmbeddingExtractor::warmUp() const {
  const auto features = runFbank(memoryOptimizer->createAlignedArray(fbankInputShape, MultiArrayDataType::float32));
  runEmbedding(features, makeWeightsArray(std::vector<float>(static_cast<std::size_t>(weightFrameCount), 0.0f)));
}

void OfflineEmbeddingExtractor::emitProfilingLine(const std::string& text) {
  // A timing line for whoever looks into speed: the log's debug type, shown
  // only with the debug switch on, never the terminal of a person's run.
  static const AppLogger profilingLogger("OfflineEmbedding");
  profilingLogger.osLogger.debug("[Profiling] {}", platform::log::pub(text));
}

std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(SegmentationChunkStream& stream,
                                                                         const AudioSampleSource& audio,
                                                                         std::stop_token stop) const {
  // P counts embeddings per PLDA batch and F counts windows per FBANK batch. A window can give no
  // embedding or several, so the two kinds of batch fill at their own pace.
  const auto P = static_cast<std::size_t>(std::max<std::int64_t>(1, std::min(config.embedding.batchSize, modelBatchLimit)));
  const auto F = static_cast<std::size_t>(std::min<std::int64_t>(modelBatchLimit, 32));
  const std::int64_t W = config.segmentation.windowSamples();
  const std::int64_t T = audio.sampleCount();
  const double windowSeconds = config.segmentation.windowDurationSeconds;
  const double rate = static_cast<double>(config.segmentation.sampleRate);
  const bool skipNone = config.embedding.skipStrategy.kind == OfflineDiarizerConfig::EmbeddingSkipStrategy::Kind::none;
  const float skipThreshold = config.embedding.skipStrategy.threshold;
  std::vector<float> window(static_cast<std::size_t>(std::max<std::int64_t>(W, 0)), 0.0f);

  std::vector<MultiArray> pendingWindows;
  std::vector<OfflineChunkBatchInfo> pendingChunks;
  // pldaInputs and pendingEmbeddings are parallel: entry i of both is the same mask. They must be
  // filled and cleared together, and they outlive an FBANK batch.
  std::vector<std::vector<float>> pldaInputs;
  std::vector<OfflineEmbeddingPending> pendingEmbeddings;
  std::vector<TimedEmbedding> result;
  std::int64_t windowsRead = 0, fbankBatches = 0, pldaBatches = 0, maskEvaluations = 0, validMasks = 0,
               fallbackMasks = 0, emptyMasks = 0, skippedMasks = 0;
  double totalActiveFrames = 0;
  double fbankSeconds = 0, maskSeconds = 0, resampleSeconds = 0, embeddingSeconds = 0, pldaSeconds = 0;

  // No warm-up call: on this runtime a first call costs what any other
  // does, and a window computed only to be dropped is a whole network's work.
  const auto runPlda = [&] {
    // Checked only when a PLDA batch is due, so audio without one usable mask finishes without a
    // transform.
    if (!pldaTransform) throw OfflineDiarizationError::modelNotLoaded("PLDA transform");
    const auto start = Clock::now();
    auto rhos = pldaTransform->transform(pldaInputs, stop);
    pldaSeconds += secondsSince(start);
    ++pldaBatches;
    // The vectors are matched to their embeddings by position, so a differing count must stop here
    // before anything is moved out of the pending entries.
    if (rhos.size() != pendingEmbeddings.size())
      throw OfflineDiarizationError::processingFailed("PldaRho batch size mismatch (expected " +
                                                      std::to_string(pendingEmbeddings.size()) + ", got " +
                                                      std::to_string(rhos.size()) + ")");
    for (std::size_t i = 0; i < pendingEmbeddings.size(); ++i) {
      auto& p = pendingEmbeddings[i];
      result.push_back({p.chunkIndex, p.speakerIndex, p.startFrame, p.endFrame, std::move(p.frameWeights), p.startTime,
                        p.endTime, std::move(p.embedding256), std::move(rhos[i]), p.clustered, p.piece});
    }
    pldaInputs.clear();
    pendingEmbeddings.clear();
  };

  // A surviving mask of the batch as the speaker loop left it: its
  // embedding is computed (or taken from the mask it repeats) once the
  // whole batch is planned, so that a model taking several windows per call
  // sees them together. The order of the masks, the skips and the PLDA
  // batches stay those of the loop.
  struct PlannedMask {
    // Position within the current FBANK batch, not the chunk index; it selects both the features
    // and the chunk info.
    std::size_t window = 0;
    std::int64_t speaker = 0;
    // `chosen` is in the chunk's own frames and gives the times and weights of the result, while
    // `resampled` has the model's frame count and is what the model sees.
    std::vector<float> chosen;
    std::vector<float> resampled;
    float activeSum = 0;
    std::ptrdiff_t repeats = -1;  // the computed mask whose embedding a skip reuses
    bool clustered = true;
    bool piece = false;
    std::vector<float> embedding;
  };
  std::vector<PlannedMask> planned;
  // Per local speaker: its last computed mask and where it is planned.
  std::map<std::int64_t, std::pair<std::vector<float>, std::size_t>> lastComputed;

  // Turns one window's frame-by-speaker weights into planned masks, without calling a model. A
  // speaker gives at most one whole mask, followed by its pieces if it speaks long enough. Windows
  // must be planned in order, since the skip test looks back and the grouping expects masks of one
  // window side by side.
  const auto planWindow = [&](std::size_t windowIndex, const OfflineChunkBatchInfo& chunk) {
    const float pieceFrames =
        chunk.frameDuration > 0 ? static_cast<float>(config.embedding.pieceSeconds / chunk.frameDuration) : 0.0f;
    const auto n = static_cast<std::int64_t>(chunk.speakerWeights.size());
    if (n == 0) return;
    const auto S = static_cast<std::int64_t>(chunk.speakerWeights.front().size());
    if (S == 0) return;
    const double frameDuration = chunk.frameDuration;
    // The least clean speech, in frames, for which the overlap-free mask is used. A minimum of
    // 0.25 s at 0.02 s per frame is 12.5, rounded up to 13; the result is at least 1.
    const float minFrames = frameDuration > 0
                                ? std::max(1.0f, static_cast<float>(std::ceil(config.embedding.minSegmentDurationSeconds / frameDuration)))
                                : 1.0f;
    // A frame is overlapped when two or more local speakers have a weight above 0.001 in it. The
    // flags are per frame and so are worked out once for all speakers.
    std::vector<char> overlapped(static_cast<std::size_t>(n), 0);
    if (config.embedding.excludeOverlap) {
      for (std::int64_t f = 0; f < n; ++f) {
        int active = 0;
        for (float w : chunk.speakerWeights[static_cast<std::size_t>(f)]) active += w > 0.001f ? 1 : 0;
        overlapped[static_cast<std::size_t>(f)] = active >= 2;
      }
    }
    // The pool keys carry the dimensions, so windows of different sizes ask for different buffers.
    // Each mask is copied out of them into its own vector below, so no planned mask refers to
    // pooled memory that a later window may reuse.
    auto rowMajor = memoryOptimizer->getPooledBuffer(
        "offline_embedding_row_major_" + std::to_string(n) + "_" + std::to_string(S), {n, S}, MultiArrayDataType::float32);
    auto transposed = memoryOptimizer->getPooledBuffer(
        "offline_embedding_transposed_" + std::to_string(S) + "_" + std::to_string(n), {S, n}, MultiArrayDataType::float32);
    float* rm = rowMajor.data<float>();
    float* tr = transposed.data<float>();
    const auto& rs = rowMajor.strides();
    const auto& ts = transposed.strides();
    for (std::int64_t f = 0; f < n; ++f) {
      const auto& row = chunk.speakerWeights[static_cast<std::size_t>(f)];
      // The speaker count comes from the first row; a shorter row is filled up with zeros.
      for (std::int64_t s = 0; s < S; ++s) rm[f * rs[0] + s * rs[1]] = s < static_cast<std::int64_t>(row.size()) ? row[static_cast<std::size_t>(s)] : 0.0f;
    }
    for (std::int64_t s = 0; s < S; ++s)
      for (std::int64_t f = 0; f < n; ++f) tr[s * ts[0] + f * ts[1]] = rm[f * rs[0] + s * rs[1]];
    maskEvaluations += S;
    const LinearFrameMap map(n, weightFrameCount);
    for (std::int64_t s = 0; s < S; ++s) {
      auto clock = Clock::now();
      std::vector<float> mask(static_cast<std::size_t>(n));
      for (std::int64_t f = 0; f < n; ++f) mask[static_cast<std::size_t>(f)] = tr[s * ts[0] + f * ts[1]];
      float rawSum = 0;
      for (float v : mask) rawSum += v;
      if (rawSum <= 0) {
        maskSeconds += secondsSince(clock);
        ++emptyMasks;
        continue;
      }
      // Two versions are kept: `clean` without the overlapped frames and `mask` with them, because
      // a speaker heard mostly in overlap may have too little clean speech to embed.
      std::vector<float> clean = mask;
      if (config.embedding.excludeOverlap)
        for (std::int64_t f = 0; f < n; ++f)
          if (overlapped[static_cast<std::size_t>(f)]) clean[static_cast<std::size_t>(f)] = 0;
      float cleanSum = 0;
      for (float v : clean) cleanSum += v;
      // A speaker needs clean speech worth a fifth of the window to be marked as clustered: with
      // 589 frames, a sum of 117.8. Below that the mask is dropped, or, with embedShortSpeakers,
      // embedded and marked as not clustered.
      const bool clustered = cleanSum >= 0.2f * static_cast<float>(n);
      if (!clustered && !config.embedding.embedShortSpeakers) {
        maskSeconds += secondsSince(clock);
        ++emptyMasks;
        continue;
      }
      std::vector<float> chosen;
      float activeSum;
      // Enough clean speech uses the overlap-free mask; otherwise the full mask, overlap included,
      // stands in and is counted as a fallback. The clustered mark still rests on the clean sum in
      // both cases.
      if (cleanSum >= minFrames) {
        chosen = std::move(clean);
        activeSum = cleanSum;
      } else {
        chosen = mask;
        activeSum = rawSum;
        ++fallbackMasks;
      }
      maskSeconds += secondsSince(clock);
      if (activeSum <= 0) {
        ++emptyMasks;
        continue;
      }
      clock = Clock::now();
      std::vector<float> resampled;
      if (static_cast<std::int64_t>(chosen.size()) == weightFrameCount) {
        resampled = chosen;
      } else {
        resampled = map.resample(chosen);
      }
      resampleSeconds += secondsSince(clock);
      float resampledSum = 0;
      for (float v : resampled) resampledSum += v;
      // Resampling to fewer frames can miss short speech altogether. From 8 frames to 2, the
      // targets read only source frames 1, 2, 5 and 6, so a mask active in frame 0 alone becomes
      // all zeros and is dropped here.
      if (resampled.empty() || resampledSum <= 0) {
        ++emptyMasks;
        continue;
      }
      PlannedMask p;
      p.window = windowIndex;
      p.speaker = s;
      p.activeSum = activeSum;
      p.clustered = clustered;
      if (!skipNone) {
        // The comparison is with the last computed mask of the same local speaker index in this
        // batch. Masks that were skipped do not replace it, so a slow drift over many windows
        // still ends in a new computation.
        const auto cached = lastComputed.find(s);
        if (cached != lastComputed.end()) {
          const auto& old = cached->second.first;
          bool skip;
          // Masks that cannot be compared, by size here or by a zero norm below, count as alike
          // only when the threshold is 0 or less.
          if (chosen.empty() || chosen.size() != old.size()) {
            skip = skipThreshold <= 0;
          } else {
            float dot = 0, na = 0, nb = 0;
            // Cosine similarity of the two masks. {1, 1, 0, 0} against {1, 1, 1, 0} gives 2 /
            // (1.414 * 1.732), about 0.82: a threshold of 0.8 reuses the old embedding, one of 0.9
            // computes a new one.
            for (std::size_t i = 0; i < chosen.size(); ++i) dot += chosen[i] * old[i], na += chosen[i] * chosen[i], nb += old[i] * old[i];
            const float denominator = std::sqrt(na) * std::sqrt(nb);
            skip = denominator > 0 ? dot / denominator >= skipThreshold : skipThreshold <= 0;
          }
          if (skip) p.repeats = static_cast<std::ptrdiff_t>(cached->second.second);
        }
        // planned.size() is the index this mask is about to take, so nothing may be added to
        // `planned` between here and the push below.
        if (p.repeats < 0) lastComputed[s] = {chosen, planned.size()};
      }
      p.chosen = std::move(chosen);
      p.resampled = std::move(resampled);
      // A copy is needed because p is moved into `planned`, and the pushes of the pieces may move
      // that storage.
      const std::vector<float> whole = p.chosen;
      planned.push_back(std::move(p));
      // Pieces are added besides the whole mask, not instead of it, and only when the speech fills
      // at least two of them. They are computed even when the whole mask reuses an earlier
      // embedding.
      if (pieceFrames > 0 && activeSum >= 2 * pieceFrames) {
        // Consecutive pieces of equal shares of its speech, about
        // pieceFrames each; every frame of the window belongs to one piece,
        // so that the frames where it overlaps another local speaker (left
        // out of the speech) follow their neighbours.
        const auto pieces = static_cast<std::int64_t>(std::max(2.0f, std::round(activeSum / pieceFrames)));
        const float share = activeSum / static_cast<float>(pieces);
        std::vector<std::int64_t> bounds{0};
        float running = 0;
        for (std::int64_t f = 0; f < n && static_cast<std::int64_t>(bounds.size()) < pieces; ++f) {
          running += whole[static_cast<std::size_t>(f)];
          // A bound is set right after the frame where the running sum reaches the next share. For
          // 250 active frames of weight 1 from frame 0 and pieceFrames 100, there are 3 pieces of
          // share 83.3, with bounds 0, 84, 167 and n. The loop ends one bound short, and n closes
          // the last piece.
          if (running >= share * static_cast<float>(bounds.size())) bounds.push_back(f + 1);
        }
        bounds.push_back(n);
        for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
          std::vector<float> part(static_cast<std::size_t>(n), 0.0f);
          float partSum = 0;
          for (std::int64_t f = bounds[k]; f < bounds[k + 1]; ++f)
            partSum += part[static_cast<std::size_t>(f)] = whole[static_cast<std::size_t>(f)];
          // A piece without speech has nothing to embed and is left out.
          if (!(partSum > 0)) continue;
          PlannedMask q;
          q.window = windowIndex;
          q.speaker = s;
          q.activeSum = 0;  // its frames are counted once, by the whole
          q.clustered = false;
          q.piece = true;
          // Resampled before the small weights are added below, so the model sees only the real
          // speech. Those weights of 1e-6 stay under the 0.001 used when the active span is found,
          // so they mark a frame as belonging to the piece without widening its times.
          q.resampled = static_cast<std::int64_t>(part.size()) == weightFrameCount ? part : map.resample(part);
          // Its weights mark every frame of its share of the window.
          for (std::int64_t f = bounds[k]; f < bounds[k + 1]; ++f)
            part[static_cast<std::size_t>(f)] = std::max(part[static_cast<std::size_t>(f)], 1e-6f);
          q.chosen = std::move(part);
          planned.push_back(std::move(q));
        }
      }
    }
  };

  // A batch holds up to 32 windows, so the stop is heard before each
  // embedding call rather than once per batch.
  const auto beforeCall = [&] {
    platform::throwIfCancelled(stop);
    if (beforeEmbeddingCall) beforeEmbeddingCall();
  };

  // The embeddings of the planned masks that are not skips.
  const auto computePlanned = [&](const std::vector<MultiArray>& features) {
    const auto clock = Clock::now();
    // One call per mask for models that take a single mask; the features of the window are reused
    // for each of its masks.
    if (!windowsPerCall) {
      for (auto& p : planned) {
        if (p.repeats >= 0) continue;
        beforeCall();
        p.embedding = runEmbedding(features[p.window], makeWeightsArray(p.resampled));
      }
    } else {
      // At least 1, since a limit of 0 would never equal the group size and the group would grow
      // to the whole batch.
      const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(1, windowBatchLimit));
      std::vector<MultiArray> group;
      std::vector<std::vector<std::vector<float>>> masks;
      // owners[w][k] is the index in `planned` of mask k of group entry w, which is how the
      // returned embeddings find their way back. group, masks and owners grow and are cleared
      // together.
      std::vector<std::vector<std::size_t>> owners;
      const auto flush = [&] {
        if (group.empty()) return;
        beforeCall();
        auto embeddings = runEmbeddingWindows(group, masks);
        for (std::size_t w = 0; w < owners.size(); ++w)
          for (std::size_t k = 0; k < owners[w].size(); ++k) planned[owners[w][k]].embedding = std::move(embeddings[w][k]);
        group.clear();
        masks.clear();
        owners.clear();
      };
      std::size_t i = 0;
      while (i < planned.size()) {
        const std::size_t window = planned[i].window;
        std::vector<std::vector<float>> windowMasks;
        std::vector<std::size_t> windowOwners;
        // Masks of one window are neighbours in `planned`, so one forward run collects them.
        // Repeats are passed over, and a window with nothing but repeats never reaches the model.
        for (; i < planned.size() && planned[i].window == window; ++i) {
          if (planned[i].repeats >= 0) continue;
          windowMasks.push_back(planned[i].resampled);
          windowOwners.push_back(i);
        }
        if (windowMasks.empty()) continue;
        group.push_back(features[window]);
        masks.push_back(std::move(windowMasks));
        owners.push_back(std::move(windowOwners));
        if (group.size() == limit) flush();
      }
      // Runs the last group, which is usually not full; on an empty group it does nothing.
      flush();
    }
    embeddingSeconds += secondsSince(clock);
  };

  // The planned masks in order: active spans, pending embeddings and the
  // PLDA batches.
  const auto emitPlanned = [&](const std::vector<OfflineChunkBatchInfo>& chunks) {
    // Runs after computePlanned, when each computed mask has its embedding, and keeps the order of
    // planning, so results come out by window, then by speaker, with each whole mask ahead of its
    // pieces.
    for (std::size_t i = 0; i < planned.size(); ++i) {
      auto& p = planned[i];
      const auto& chunk = chunks[p.window];
      const double frameDuration = chunk.frameDuration;
      std::vector<float> embedding;
      // Embeddings are copied, not moved, out of `planned`, because later masks may repeat the
      // same one. A repeat refers directly to a computed mask, never to another repeat, so one
      // lookup is enough.
      if (p.repeats >= 0) {
        embedding = planned[static_cast<std::size_t>(p.repeats)].embedding;
        ++skippedMasks;
      } else {
        embedding = p.embedding;
      }
      const auto n = static_cast<std::int64_t>(p.chosen.size());
      std::int64_t startFrame = -1, endFrame = -1;
      // The span runs from the first to the last frame above 0.001, pauses in between included. If
      // no frame exceeds it, the span is frame 0 alone.
      for (std::int64_t f = 0; f < n; ++f) {
        if (p.chosen[static_cast<std::size_t>(f)] > 0.001f) {
          if (startFrame < 0) startFrame = f;
          endFrame = f;
        }
      }
      if (startFrame < 0) startFrame = 0, endFrame = 0;
      ++validMasks;
      OfflineEmbeddingPending pending;
      pending.chunkIndex = chunk.chunkIndex;
      pending.speakerIndex = p.speaker;
      pending.startFrame = startFrame;
      pending.endFrame = endFrame;
      pending.startTime = chunk.chunkOffsetSeconds + frameDuration * static_cast<double>(startFrame);
      // The end time is that of the end of the last active frame, hence the + 1. Frames 10 to 19
      // at 0.02 s in a chunk at 5 s give 5.2 s to 5.4 s.
      pending.endTime = chunk.chunkOffsetSeconds + frameDuration * static_cast<double>(endFrame + 1);
      pending.frameWeights = std::move(p.chosen);
      pending.clustered = p.clustered;
      pending.piece = p.piece;
      pending.embedding256 = embedding;
      pldaInputs.push_back(std::move(embedding));
      pendingEmbeddings.push_back(std::move(pending));
      // Checked after each single addition, so the size meets P exactly; what is left below P
      // waits for the next FBANK batch or the final flush.
      if (pldaInputs.size() == P) runPlda();
      totalActiveFrames += static_cast<double>(p.activeSum);
    }
  };

  const auto runFbankBatchOfPending = [&] {
    const auto start = Clock::now();
    auto features = runFbankBatch(pendingWindows);
    fbankSeconds += secondsSince(start);
    ++fbankBatches;
    if (features.size() != pendingChunks.size())
      throw OfflineDiarizationError::processingFailed("FBANK batch produced mismatched output count (" +
                                                      std::to_string(features.size()) + " vs " +
                                                      std::to_string(pendingChunks.size()) + ")");
    // The three steps depend on this order: planning the whole batch lets windows share a model
    // call, and emitting needs the embeddings of the masks that repeats point to.
    for (std::size_t i = 0; i < pendingChunks.size(); ++i) planWindow(i, pendingChunks[i]);
    computePlanned(features);
    emitPlanned(pendingChunks);
    // `planned` and lastComputed must be cleared together, because the latter holds indices into
    // the former. As a result, an embedding is never reused across FBANK batches.
    planned.clear();
    lastComputed.clear();
    pendingWindows.clear();
    pendingChunks.clear();
  };

  while (auto chunk = stream.receive(stop)) {
    platform::throwIfCancelled(stop);
    const auto n = static_cast<std::int64_t>(chunk->speakerWeights.size());
    if (n == 0) continue;
    // Missing timing is filled in: a frame duration of zero or less becomes the window length
    // divided by the frame count, and an offset that is not finite becomes the chunk index times
    // the window length.
    const double frameDuration = chunk->frameDuration > 0 ? chunk->frameDuration : windowSeconds / static_cast<double>(n);
    const double start = std::isfinite(chunk->chunkOffsetSeconds) ? chunk->chunkOffsetSeconds
                                                                   : windowSeconds * static_cast<double>(chunk->chunkIndex);
    const double first = std::round(start * rate);
    // The inner clamp keeps the value within what a 64-bit integer can hold before the conversion,
    // and the outer one within the audio. A chunk that starts at or past the end has no samples
    // left and is skipped below.
    const std::int64_t s0 = std::clamp<std::int64_t>(std::isfinite(first) ? static_cast<std::int64_t>(std::clamp(first, -9.0e18, 9.0e18)) : 0, 0, T);
    const std::int64_t s1 = std::min(T, s0 + W);
    if (s1 - s0 <= 0) continue;
    std::fill(window.begin(), window.end(), 0.0f);
    audio.copySamples(window.data(), s0, W);
    // Only the samples that exist are passed on. With 200000 samples of audio, a window of 160000
    // and a start at 80000, that is 120000.
    pendingWindows.push_back(makeAudioArray(window.data(), s1 - s0));
    ++windowsRead;
    // Pushed along with the window above so that both lists stay parallel. The corrected offset
    // and duration are stored, and every later time is computed from them.
    pendingChunks.push_back({chunk->chunkIndex, start, frameDuration, std::move(chunk->speakerWeights)});
    if (F != 0 && pendingWindows.size() == F) runFbankBatchOfPending();
  }
  // Catches a stop that arrived after the last chunk, before the remaining windows are run.
  platform::throwIfCancelled(stop);
  if (!pendingWindows.empty()) runFbankBatchOfPending();
  // Comes after the last FBANK batch, which may itself add inputs; without it the last partial
  // PLDA batch would be missing from the result.
  if (!pldaInputs.empty()) runPlda();

  if (validMasks > 0) {
    logger.debug("Embedding masks generated: " + std::to_string(result.size()) + " (meanActiveFrames=" +
                 fixedText(totalActiveFrames / static_cast<double>(validMasks), 2) + ", fallbackMasks=" +
                 std::to_string(fallbackMasks) + ", emptyMasks=" + std::to_string(emptyMasks) + ")");
  } else {
    logger.debug("Embedding extractor produced no valid speaker masks");
  }
  if (windowsRead > 0) {
    std::string line = "Embedding timings: fbankTotal=" + fixedText(milliseconds(fbankSeconds), 2) + "ms (perWindow=" +
                       fixedText(perUnit(milliseconds(fbankSeconds), windowsRead), 3) + "ms), maskPrepTotal=" +
                       fixedText(milliseconds(maskSeconds), 2) + "ms (perEval=" +
                       fixedText(perUnit(milliseconds(maskSeconds), maskEvaluations), 3) + "ms), resampleTotal=" +
                       fixedText(milliseconds(resampleSeconds), 2) + "ms (perValid=" +
                       fixedText(perUnit(milliseconds(resampleSeconds), validMasks), 3) + "ms), embeddingTotal=" +
                       fixedText(milliseconds(embeddingSeconds), 2) + "ms (perValid=" +
                       fixedText(perUnit(milliseconds(embeddingSeconds), validMasks), 3) + "ms), pldaTotal=" +
                       fixedText(milliseconds(pldaSeconds), 2) + "ms (perValid=" +
                       fixedText(perUnit(milliseconds(pldaSeconds), validMasks), 3) + "ms), batches(fbank=" +
                       std::to_string(fbankBatches) + ", plda=" + std::to_string(pldaBatches) + ")";
    if (skippedMasks > 0) line += ", skipped=" + std::to_string(skippedMasks) + "/" + std::to_string(validMasks);
    logger.debug(line);
    emitProfilingLine(line);
  }
  return result;
}

// Feeds a finished segmentation through the streaming version, so both ways share one
// implementation. Chunks without weights are left out, but the others keep their original index.
std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(const AudioSampleSource& audio,
                                                                         const SegmentationOutput& segmentation,
                                                                         std::stop_token stop) const {
  auto stream = SegmentationChunkStream::make();
  for (std::int64_t c = 0; c < segmentation.numChunks; ++c) {
    const auto i = static_cast<std::size_t>(c);
    if (i >= segmentation.speakerWeights.size() || segmentation.speakerWeights[i].empty()) continue;
    SegmentationChunk chunk;
    chunk.chunkIndex = c;
    // Without a stored offset, windows are taken to follow each other without overlap: chunk 3 of
    // 10 s windows starts at 30 s.
    chunk.chunkOffsetSeconds = i < segmentation.chunkOffsets.size()
                                   ? segmentation.chunkOffsets[i]
                                   : static_cast<double>(c) * config.segmentation.windowDurationSeconds;
    chunk.frameDuration = segmentation.frameDuration;
    if (i < segmentation.logProbs.size()) chunk.logProbs = segmentation.logProbs[i];
    chunk.speakerWeights = segmentation.speakerWeights[i];
    stream->send(std::move(chunk));
  }
  // Needed before reading: it marks the end of the chunks, so that the receive loop can finish.
  stream->finish();
  return extractEmbeddings(*stream, audio, stop);
}

// Converts a span in seconds to a half-open sample range that is never empty. A start before 0 or
// an end past the audio is cut to the audio, whereas a start at or after its end is an error.
std::pair<std::int64_t, std::int64_t> OfflineEmbeddingExtractor::sampleRange(const AudioSampleSource& audio, double start,
                                                                             double end) const {
  const auto span = "span [" + diarization::decimalText(start) + "s, " + diarization::decimalText(end) + "s)";
  if (!std::isfinite(start) || !std::isfinite(end)) throw OfflineDiarizationError::invalidSpan(span + " is not finite");
  if (start > end) throw OfflineDiarizationError::invalidSpan(span + " ends before it starts");
  const double rate = static_cast<double>(config.segmentation.sampleRate);
  const std::int64_t count = audio.sampleCount();
  const double duration = static_cast<double>(count) / rate;
  if (start >= duration)
    throw OfflineDiarizationError::invalidSpan(span + " starts after the audio ends (" + diarization::decimalText(duration) + "s)");
  const auto toSample = [&](double seconds) {
    // Compared as a floating-point value before the conversion, so a very large time cannot
    // overflow the integer.
    const double s = std::round(seconds * rate);
    if (s <= 0) return std::int64_t{0};
    if (s >= static_cast<double>(count)) return count;
    return static_cast<std::int64_t>(s);
  };
  const std::int64_t a = toSample(start), b = toSample(end);
  // A span shorter than a sample can round to nothing: at 16000 Hz, 1.0 s to 1.00001 s becomes
  // 16000 to 16000. This is reported as processingFailed, while malformed spans give invalidSpan.
  if (a >= b) throw OfflineDiarizationError::processingFailed("embedSpan: empty " + span);
  return {a, b};
}

// Embeds each piece as one full window and returns the plain mean per span, without normalising
// it. The span index of each piece must be below spanCount; a span with no piece gets an empty
// vector.
std::vector<std::vector<float>> OfflineEmbeddingExtractor::embedPieces(const AudioSampleSource& audio,
                                                                       const std::vector<Piece>& pieces,
                                                                       std::size_t spanCount, std::stop_token stop) const {
  const std::int64_t W = config.segmentation.windowSamples();
  if (W < 1)
    throw OfflineDiarizationError::invalidConfiguration("segmentation.windowDurationSeconds must be positive to embed spans");
  // All frames count, because tiling leaves no unfilled part in the window. One array therefore
  // serves every batch.
  const auto weights = makeWeightsArray(std::vector<float>(static_cast<std::size_t>(weightFrameCount), 1.0f));
  std::vector<std::vector<float>> sums(spanCount);
  std::vector<std::int64_t> counts(spanCount, 0);
  const auto batch = static_cast<std::size_t>(std::min<std::int64_t>(modelBatchLimit, 32));
  std::vector<float> buffer(static_cast<std::size_t>(W));
  for (std::size_t first = 0; first < pieces.size(); first += batch) {
    platform::throwIfCancelled(stop);
    const std::size_t last = std::min(first + batch, pieces.size());
    std::vector<MultiArray> arrays;
    for (std::size_t p = first; p < last; ++p) {
      const auto& piece = pieces[p];
      // A piece longer than the window is cut to it, so callers split long spans beforehand. A
      // short one is repeated: 3 samples a b c in a window of 8 become a b c a b c a b.
      const std::int64_t length = std::min(piece.end - piece.first, W);
      std::fill(buffer.begin(), buffer.end(), 0.0f);
      if (length > 0) {
        audio.copySamples(buffer.data(), piece.first, length);
        // Tile the piece until the window is full.
        for (std::int64_t i = length; i < W; ++i) buffer[static_cast<std::size_t>(i)] = buffer[static_cast<std::size_t>(i % length)];
      }
      arrays.push_back(makeAudioArray(buffer.data(), W));
    }
    const auto embeddings = runEmbeddingBatch(runFbankBatch(arrays), weights);
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
      // Embeddings come back in piece order, so first + i finds the piece and through it the span
      // to add to.
      const std::size_t s = pieces[first + i].span;
      auto& sum = sums[s];
      if (sum.empty()) {
        sum = embeddings[i];
      } else {
        // If widths differ, the sum shrinks to the shorter one rather than reading past an end.
        const std::size_t m = std::min(sum.size(), embeddings[i].size());
        sum.resize(m);
        for (std::size_t j = 0; j < m; ++j) sum[j] += embeddings[i][j];
      }
      ++counts[s];
    }
  }
  for (std::size_t s = 0; s < spanCount; ++s)
    for (auto& v : sums[s]) v /= static_cast<float>(std::max<std::int64_t>(counts[s], 1));
  return sums;
}

// Covers each span in full, splitting it into pieces no longer than a window. All spans are
// checked before a model runs, so one bad span fails the call early.
std::vector<std::vector<float>> OfflineEmbeddingExtractor::embedSpans(const AudioSampleSource& audio,
                                                                      const std::vector<TimeSpan>& spans,
                                                                      std::stop_token stop) const {
  const std::int64_t W = config.segmentation.windowSamples();
  std::vector<Piece> pieces;
  for (std::size_t s = 0; s < spans.size(); ++s) {
    const auto [a, b] = sampleRange(audio, spans[s].first, spans[s].second);
    // Only avoids a division by zero; embedPieces then rejects the configuration.
    if (W < 1) continue;
    // Rounds up, then shares the samples evenly instead of leaving a short rest. With a window of
    // 160000, a span of 400000 samples gives 3 pieces with bounds 0, 133333, 266666 and 400000.
    const std::int64_t n = (b - a + W - 1) / W;
    for (std::int64_t i = 0; i < n; ++i) pieces.push_back({s, a + (b - a) * i / n, a + (b - a) * (i + 1) / n});
  }
  return embedPieces(audio, pieces, spans.size(), stop);
}

// Unlike embedSpans, uses at most the first window of the span and ignores the rest: with 10 s
// windows, a span from 5 s to 30 s is embedded from 5 s to 15 s.
std::vector<float> OfflineEmbeddingExtractor::embedSpan(const AudioSampleSource& audio, double start, double end,
                                                        std::stop_token stop) const {
  const auto [a, b] = sampleRange(audio, start, end);
  const std::int64_t W = config.segmentation.windowSamples();
  auto out = embedPieces(audio, {{0, a, std::min(a + std::max<std::int64_t>(W, 0), b)}}, 1, stop);
  if (out.empty() || out.front().empty()) throw OfflineDiarizationError::processingFailed("embedSpan: no embedding produced");
  return out.front();
}

}  // namespace dezerezizi

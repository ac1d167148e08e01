/*
 * Runs the encoder either as one model or as three pieces in sequence behind the same prediction
 * call. In the split form the frontend turns mel input into pre-encoded frames, the lower piece
 * turns those into hidden states, and the upper piece turns these into the encoded output. The
 * channel and time caches are cut along the layer axis before the two body pieces and stacked in
 * the same order afterwards, so the caller sees whole caches in both forms. No state is kept here
 * between calls: the caller passes the caches in and gets the new ones back.
 */
#include "Dezerezizi/Nemotron/NemotronMultilingualEncoder.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"

namespace dezerezizi {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::ml::Shape;
using platform::ml::shapeText;

namespace {

// An absent feature and one of another type end in the same error, so callers can use the array
// without checking.
MultiArray requireArray(const FeatureProvider& provider, std::string_view name) {
  const auto value = provider.featureValue(name);
  if (!value || value->type() != platform::ml::FeatureType::multiArray)
    throw ASRError::processingFailed("Split encoder: missing " + std::string(name));
  return value->multiArrayValue();
}

[[noreturn]] void unexpectedLayout(const MultiArray& cache) {
  throw ASRError::processingFailed("Split encoder: unexpected cache layout " + shapeText(cache.shape()));
}

// Row (0, layer, j, 0...) of a rank-4 float array into `out` (s3 floats).
void copyRow(const MultiArray& source, std::int64_t batch, std::int64_t layer, std::int64_t row, float* out) {
  const auto& shape = source.shape();
  const auto& strides = source.strides();
  // Strides are counted in elements, not bytes, because they are added to a float pointer.
  const float* base = source.data<float>() + batch * strides[0] + layer * strides[1] + row * strides[2];
  const std::int64_t n = shape[3];
  // Only the innermost stride has to be 1 for a block copy; padding between rows or layers is
  // already covered by the base offset.
  if (strides[3] == 1) {
    std::memcpy(out, base, static_cast<std::size_t>(n) * sizeof(float));
    return;
  }
  for (std::int64_t k = 0; k < n; ++k) out[k] = base[k * strides[3]];
}

// A Float32 array whose every element the caller writes: no zero fill
// first (the caches are megabytes, copied on every chunk).
MultiArray uninitialised(Shape shape) {
  std::int64_t count = 1;
  for (const std::int64_t extent : shape) count *= extent;
  // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up below.
  // With an alignment of 64, for instance, 100 floats take 400 bytes and become 448. The lower
  // bound keeps an empty shape from asking for zero bytes.
  const std::size_t bytes =
      std::max<std::size_t>(MultiArray::alignment, static_cast<std::size_t>(count) * sizeof(float));
  const std::size_t rounded = (bytes + MultiArray::alignment - 1) / MultiArray::alignment * MultiArray::alignment;
  void* data = std::aligned_alloc(MultiArray::alignment, rounded);
  if (!data) throw std::bad_alloc();
  // Taken before the call because the shape is moved in the same argument list, whose evaluation
  // order is not fixed.
  Shape strides = MultiArray::denseStrides(shape);
  return MultiArray(data, std::move(shape), MultiArrayDataType::float32, std::move(strides),
                    [](void* p) { std::free(p); });
}

}  // namespace

NemotronSplitEncoder::NemotronSplitEncoder(Model frontend, Model lowerLayers, Model upperLayers)
    : frontend_(std::move(frontend)), lowerLayers_(std::move(lowerLayers)), upperLayers_(std::move(upperLayers)) {}

const std::string& NemotronSplitEncoder::repositorySubpath() {
  static const std::string path = "encoder-split/" + std::to_string(2240) + "ms";
  return path;
}

Model NemotronSplitEncoder::loadPiece(std::string_view fileName, const std::filesystem::path& directory,
                                      const platform::ml::ModelConfiguration& configuration) {
  const std::filesystem::path url = directory / fileName;
  // With the error code overload a failed lookup does not throw a filesystem error; it counts as
  // not found and gives the message below.
  std::error_code error;
  if (!std::filesystem::exists(url, error))
    throw ASRError::processingFailed("Split encoder piece " + std::string(fileName) + " not found in " +
                                     directory.string());
  return Model::load(url, configuration);
}

NemotronSplitEncoder NemotronSplitEncoder::load(const std::filesystem::path& directory,
                                                const platform::ml::ModelConfiguration& configuration) {
  // A piece that is missing or fails to load throws at once, so the later ones are not loaded and
  // no partial encoder comes into being.
  Model frontend = loadPiece(frontendFile, directory, configuration);
  Model lower = loadPiece(lowerFile, directory, configuration);
  Model upper = loadPiece(upperFile, directory, configuration);
  return NemotronSplitEncoder(std::move(frontend), std::move(lower), std::move(upper));
}

bool NemotronSplitEncoder::isComplete(const std::filesystem::path& directory) {
  for (const std::string_view name : {frontendFile, lowerFile, upperFile}) {
    if (ModelHub::isModelMissingOrIncomplete(name, directory)) return false;
  }
  return true;
}

// Accepts 0 <= start <= end <= layer count on a rank-4 Float32 cache with at least one batch.
// Batches after the first are ignored.
MultiArray NemotronSplitEncoder::sliceLayers(const MultiArray& cache, std::int64_t start, std::int64_t end) {
  const auto& shape = cache.shape();
  if (shape.size() != 4 || cache.dataType() != MultiArrayDataType::float32 || shape[0] < 1 || shape[1] < end ||
      start < 0 || start > end)
    unexpectedLayout(cache);
  // An empty range still gives a rank-4 array, with 0 layers, and needs no copy.
  if (start == end) return MultiArray({1, 0, shape[2], shape[3]}, MultiArrayDataType::float32);
  MultiArray result = uninitialised({1, end - start, shape[2], shape[3]});
  float* out = result.data<float>();
  if (cache.isContiguous()) {
    // Batch 0's layers lie in one block.
    const std::int64_t layer = shape[2] * shape[3];
    // For a [1, 24, 3, 4] cache a layer is 12 floats, so layers 12 to 24 start at float 144 and
    // take 144 floats.
    std::memcpy(out, cache.data<float>() + start * layer,
                static_cast<std::size_t>((end - start) * layer) * sizeof(float));
    return result;
  }
  for (std::int64_t i = start; i < end; ++i) {
    for (std::int64_t j = 0; j < shape[2]; ++j) {
      // The result is dense, so the target offset comes from the shape alone, while copyRow
      // follows the strides of the source.
      copyRow(cache, 0, i, j, out + ((i - start) * shape[2] + j) * shape[3]);
    }
  }
  return result;
}

// Batch, row and column extents must agree; the layer counts of the two parts may differ.
MultiArray NemotronSplitEncoder::stackCaches(const MultiArray& lower, const MultiArray& upper) {
  const auto& a = lower.shape();
  const auto& b = upper.shape();
  if (a.size() != 4 || b.size() != 4 || a[0] != b[0] || a[2] != b[2] || a[3] != b[3] ||
      lower.dataType() != MultiArrayDataType::float32 || upper.dataType() != MultiArrayDataType::float32)
    throw ASRError::processingFailed("Split encoder: cannot stack caches " + shapeText(a) + " and " + shapeText(b));
  // With any extent 0 there is nothing to copy, so the copy paths below deal only with non-empty
  // results.
  if (a[0] * (a[1] + b[1]) * a[2] * a[3] == 0)
    return MultiArray({a[0], a[1] + b[1], a[2], a[3]}, MultiArrayDataType::float32);
  MultiArray result = uninitialised({a[0], a[1] + b[1], a[2], a[3]});
  float* out = result.data<float>();
  // With one batch the result is simply the lower block followed by the upper. With more, each
  // batch needs its lower layers and then its upper ones, so two block copies would put them in
  // the wrong order.
  if (a[0] == 1 && lower.isContiguous() && upper.isContiguous()) {
    const auto bytes = [](const MultiArray& m) { return static_cast<std::size_t>(m.count()) * sizeof(float); };
    std::memcpy(out, lower.data<float>(), bytes(lower));
    std::memcpy(out + lower.count(), upper.data<float>(), bytes(upper));
    return result;
  }
  // The loops visit rows in the order of the dense result, so the output pointer just advances by
  // one row each time.
  for (std::int64_t n = 0; n < a[0]; ++n) {
    for (const MultiArray* part : {&lower, &upper}) {
      const std::int64_t layers = part->shape()[1];
      for (std::int64_t i = 0; i < layers; ++i) {
        for (std::int64_t j = 0; j < a[2]; ++j) {
          copyRow(*part, n, i, j, out);
          out += a[3];
        }
      }
    }
  }
  return result;
}

// Turns [1, 24, 3, 4] into [1, 12, 3, 4]. An odd layer count rounds down here, whereas prediction
// refuses it.
Shape NemotronSplitEncoder::perHalfCacheShape(const Shape& shape) {
  if (shape.size() != 4) return shape;
  Shape half = shape;
  half[1] /= 2;
  return half;
}

Shape NemotronSplitEncoder::inputShape(const Model& model, std::string_view name) {
  const auto& inputs = model.modelDescription().inputDescriptionsByName;
  const auto found = inputs.find(name);
  if (found == inputs.end() || found->second.type != platform::ml::FeatureType::multiArray) return {};
  return found->second.multiArrayConstraint.shape;
}

// The caches, length and prompt are fetched before the first model runs, so a missing input fails
// before any inference is spent.
DictionaryFeatureProvider NemotronSplitEncoder::prediction(const FeatureProvider& input) const {
  const MultiArray channel = requireArray(input, "cache_channel");
  const MultiArray time = requireArray(input, "cache_time");
  const MultiArray length = requireArray(input, "cache_len");
  const MultiArray prompt = requireArray(input, "prompt_id");
  // Guards the read of dimension 1 below; the full rank and type check happens in sliceLayers.
  if (channel.rank() < 2) unexpectedLayout(channel);
  const std::int64_t layers = channel.shape()[1];
  // Halves that leave a layer out would decode on a broken cache.
  if (layers % 2 != 0) unexpectedLayout(channel);
  // The split point comes from the channel cache and is used for the time cache too, where
  // sliceLayers throws if there are fewer layers than that.
  const std::int64_t half = layers / 2;

  const DictionaryFeatureProvider front = frontend_.prediction(DictionaryFeatureProvider(
      {{"mel", requireArray(input, "mel")}, {"mel_length", requireArray(input, "mel_length")}}));
  const MultiArray preEncoded = requireArray(front, "pre_encoded");
  const MultiArray preEncodedLength = requireArray(front, "pre_encoded_length");

  // Both body pieces get the same incoming cache length, and the pre-encoded length from the
  // frontend; the prompt goes to the upper piece only.
  const DictionaryFeatureProvider lower =
      lowerLayers_.prediction(DictionaryFeatureProvider({{"pre_encoded", preEncoded},
                                                         {"pre_encoded_length", preEncodedLength},
                                                         {"cache_channel", sliceLayers(channel, 0, half)},
                                                         {"cache_time", sliceLayers(time, 0, half)},
                                                         {"cache_len", length}}));
  const MultiArray hidden = requireArray(lower, "hidden");
  const DictionaryFeatureProvider upper =
      upperLayers_.prediction(DictionaryFeatureProvider({{"hidden", hidden},
                                                         {"pre_encoded_length", preEncodedLength},
                                                         {"cache_channel", sliceLayers(channel, half, 2 * half)},
                                                         {"cache_time", sliceLayers(time, half, 2 * half)},
                                                         {"cache_len", length},
                                                         {"prompt_id", prompt}}));
  // Lower comes first in both stacks, matching the cut above, so the outputs can be fed back as
  // the next call's caches. The new cache length is taken from the upper piece.
  DictionaryFeatureProvider result;
  result.set("cache_channel_out",
             stackCaches(requireArray(lower, "cache_channel_out"), requireArray(upper, "cache_channel_out")));
  result.set("cache_time_out",
             stackCaches(requireArray(lower, "cache_time_out"), requireArray(upper, "cache_time_out")));
  result.set("encoded", requireArray(upper, "encoded"));
  result.set("encoded_length", requireArray(upper, "encoded_length"));
  result.set("cache_len_out", requireArray(upper, "cache_len_out"));
  return result;
}

// The upper piece is compared with the lower one, which is itself compared with the halved
// metadata shapes. An input that is not declared has an empty shape, which cannot equal the rank-3
// mel shape.
void NemotronSplitEncoder::validate(const NemotronMultilingualStreamingConfig& config) const {
  const Shape melShape = inputShape(frontend_, "mel");
  const Shape channelShape = inputShape(lowerLayers_, "cache_channel");
  const Shape timeShape = inputShape(lowerLayers_, "cache_time");
  const bool matches = melShape == Shape{1, config.melFeatures, config.totalMelFrames} &&
                       channelShape == perHalfCacheShape(config.cacheChannelShape) &&
                       timeShape == perHalfCacheShape(config.cacheTimeShape) &&
                       inputShape(upperLayers_, "cache_channel") == channelShape &&
                       inputShape(upperLayers_, "cache_time") == timeShape;
  if (matches) return;
  throw ASRError::processingFailed(
      "The split encoder (mel " + shapeText(melShape) + ", per-half caches " + shapeText(channelShape) + " / " +
      shapeText(timeShape) + ") does not match this model's metadata (mel " +
      shapeText(Shape{1, config.melFeatures, config.totalMelFrames}) + ", caches " +
      shapeText(config.cacheChannelShape) + " / " + shapeText(config.cacheTimeShape) + ")");
}

// The variant has just two alternatives, so when the first is not held the second is the one to
// run.
DictionaryFeatureProvider NemotronMultilingualEncoder::prediction(const FeatureProvider& input) const {
  if (const auto* model = std::get_if<Model>(&form_)) return model->prediction(input);
  return std::get<std::shared_ptr<const NemotronSplitEncoder>>(form_)->prediction(input);
}

}  // namespace dezerezizi

/*
 * Keeps the attention cache record of the transformer models and runs the steps that read and
 * advance it. A record starts empty or from a voice snapshot, takes the voice and then the text
 * rows, and is advanced by one position per flow LM step; flowDecode turns that step's output into
 * a latent. Each cached step follows one path: check layers and room, build the inputs from the
 * record, predict, then put the returned arrays into the record. The order of calls matters,
 * because a step writes at the position the previous one left. Copies let one prefilled record
 * serve several runs.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <string>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsConstants.h"
#include "Dezerezizi/PocketTts/PocketTtsLayerKeys.h"
#include "Dezerezizi/PocketTts/PocketTtsPrediction.h"
#include "Dezerezizi/PocketTts/PocketTtsStateEngine.h"
#include "Dezerezizi/PocketTts/PocketTtsSynthesizer.h"
#include "Dezerezizi/PocketTts/SeededRNG.h"

namespace dezerezizi {

namespace {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

constexpr std::int64_t capacity = PocketTtsConstants::kvCacheCapacity;
// Also the size of one cache position, 16 * 64, so the same width measures conditioning rows and
// cache rows.
constexpr std::int64_t rowWidth = PocketTtsConstants::embeddingDim;
// In the unsplit layout the values begin at this element, right after the keys of all 512
// positions.
constexpr std::int64_t halfElements = capacity * rowWidth;  // 524288
constexpr std::int64_t batchRows = PocketTtsConstants::condPrefillLength;

// Fixed notation without an exponent; the largest double has 309 digits before the point, which
// the buffer holds. Infinity and NaN are written as words, so a bad counter can be shown in a
// message.
std::string decimal(double value) {
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

std::string decimal(std::int64_t value) { return std::to_string(value); }

// Never returns, so callers go on to read their data without an else branch.
[[noreturn]] void tooShort(std::string_view name, std::int64_t have, std::int64_t expected) {
  throw PocketTTSError::processingFailed(std::string(name) + " has " + decimal(have) + " values, expected " +
                                         decimal(expected));
}

// A counter's element 0 by its data type, refused before any conversion
// when it is no finite position.
std::int64_t counterValue(const MultiArray& counter) {
  if (counter.count() < 1) tooShort("PocketTTS KV cache position counter", counter.count(), 1);
  double value = 0;
  switch (counter.dataType()) {
    // An int32 element always fits the result, so it skips the finite and range test that the
    // other types go through.
    case MultiArrayDataType::int32:
      return counter.data<std::int32_t>()[counter.storageOffset(0)];
    default:
      value = counter.value(0);
  }
  // Casting NaN or a double beyond 64 bits to an integer is undefined, so the test has to come
  // first. The limit is 2^31, far above the 512 positions of a cache.
  if (!std::isfinite(value) || std::fabs(value) > 2147483648.0)
    throw PocketTTSError::processingFailed("PocketTTS KV cache position counter " + decimal(value) +
                                           " is not a finite position");
  return static_cast<std::int64_t>(value);  // truncates toward zero
}

// The one-element form in which the models take a position or a valid length.
MultiArray counter(float value) {
  MultiArray array({1}, MultiArrayDataType::float32);
  array.data<float>()[0] = value;
  return array;
}

// Split records hold keys and values in two arrays of this shape; unsplit ones hold both in one
// array, with the leading 2 selecting keys or values.
platform::ml::Shape layerShape(bool split) {
  return split ? platform::ml::Shape{1, capacity, 16, 64} : platform::ml::Shape{2, 1, capacity, 16, 64};
}

// Gives a dense array that shares no memory with the source, by one block copy when the source is
// contiguous and element by element otherwise.
MultiArray deepCopy(const MultiArray& source) {
  if (source.count() > 0 && source.isContiguous()) {
    // Uninitialised storage: the copy overwrites every byte, so a zero fill
    // first would only cost a second pass over the memory.
    const auto bytes = static_cast<std::size_t>(source.count()) * platform::ml::elementSize(source.dataType());
    // aligned_alloc wants a size that is a multiple of the alignment: with an alignment of 64, 100
    // bytes would be rounded up to 128.
    const auto rounded = (bytes + MultiArray::alignment - 1) / MultiArray::alignment * MultiArray::alignment;
    void* storage = std::aligned_alloc(MultiArray::alignment, rounded);
    if (!storage) throw std::bad_alloc();
    std::memcpy(storage, source.dataPointer(), bytes);
    // Until the array exists nothing else owns the storage, so a throw while building it has to
    // free the memory here. Afterwards the deleter does it.
    try {
      return MultiArray(storage, source.shape(), source.dataType(), MultiArray::denseStrides(source.shape()),
                        [](void* p) { std::free(p); });
    } catch (...) {
      std::free(storage);
      throw;
    }
  }
  // Reached for empty or strided sources. The logical index i hides the source's strides, and an
  // empty source skips the loop.
  MultiArray copy(source.shape(), source.dataType());
  for (std::int64_t i = 0; i < source.count(); ++i) copy.setValue(i, source.value(i));
  return copy;
}

// Whether `target`, an array of the record being written, may take
// `source`'s elements in its own memory: the same type and shape, dense,
// memory of its own that no other target of this copy shares.
bool reusable(const MultiArray& target, const MultiArray& source, std::vector<const void*>& written) {
  if (!(target.ownsStorage() && target.isContiguous() && source.isContiguous() &&
        target.dataType() == source.dataType() && target.shape() == source.shape() &&
        target.dataPointer() != source.dataPointer()))
    return false;
  if (std::find(written.begin(), written.end(), target.dataPointer()) != written.end()) return false;
  // A yes also claims the memory, so this must be asked only when the copy surely follows;
  // copyAllInto therefore tests it last.
  written.push_back(target.dataPointer());
  return true;
}

// Makes `into` as long as `from`: surplus arrays are dropped, existing ones are overwritten in
// place or replaced, and missing ones are appended. From 6 arrays into 4, up to 4 keep their
// memory and 2 are new.
void copyAllInto(const std::vector<MultiArray>& from, std::vector<MultiArray>& into,
                 std::vector<const void*>& written) {
  if (into.size() > from.size()) into.erase(into.begin() + static_cast<std::ptrdiff_t>(from.size()), into.end());
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (i < into.size() && from[i].count() > 0 && reusable(into[i], from[i], written)) {
      std::memcpy(into[i].dataPointer(), from[i].dataPointer(),
                  static_cast<std::size_t>(from[i].count()) * platform::ml::elementSize(from[i].dataType()));
    } else if (i < into.size()) {
      // Replacing the handle leaves the old memory untouched for whoever else still shares it.
      into[i] = deepCopy(from[i]);
    } else {
      into.push_back(deepCopy(from[i]));
    }
  }
}

// Whether the model describes `name` as an output of exactly this array's
// type and shape, so that the array can take it.
bool describedAs(const platform::ml::Model& model, const std::string& name, const MultiArray& array) {
  const auto& outputs = model.modelDescription().outputDescriptionsByName;
  const auto found = outputs.find(name);
  if (found == outputs.end() || found->second.type != platform::ml::FeatureType::multiArray) return false;
  const auto& constraint = found->second.multiArrayConstraint;
  // The ranks are compared first, so the loop below can index the constraint with the array's
  // dimensions.
  if (constraint.dataType != array.dataType() || constraint.shape.size() != array.shape().size()) return false;
  for (std::size_t d = 0; d < array.shape().size(); ++d)
    if (constraint.pinnedExtent(d) != array.shape()[d]) return false;
  return true;
}

bool isDescribedOutput(const platform::ml::Model& model, const std::string& name) {
  return model.modelDescription().outputDescriptionsByName.count(name) > 0;
}

// For CacheUpdate::inPlace, the record's own cache arrays as the backings
// of the step's new caches: the step then writes its cache where the old
// one lies, instead of into 4 MiB of fresh memory a layer, whose first
// touch costs more than the copy. Only when the calls go to the models
// themselves, and the model gives every output the step reads (so no
// missing output can stop the update half-way with later layers already
// written).
platform::ml::PredictionOptions cacheBackings(PocketTtsSynthesizer::CacheUpdate update,
                                              const platform::ml::Model& model, const PocketTtsLayerKeys& keys,
                                              const PocketTtsSynthesizer::KVCacheState& record, std::size_t layers,
                                              std::initializer_list<const std::optional<std::string>*> alsoRead = {}) {
  // Returned as it is, the empty options mean that the model supplies its own output arrays. That
  // is always a valid outcome, since updateCache stores whatever arrays come back.
  platform::ml::PredictionOptions options;
  if (update != PocketTtsSynthesizer::CacheUpdate::inPlace || !pocketTtsPredictionsAreDirect()) return options;
  for (const auto* name : alsoRead)
    if (!*name || !isDescribedOutput(model, **name)) return options;
  // This pass only checks names, for all layers, before the first array is offered. The size tests
  // come first in each condition, as the position and value key lists may be shorter than
  // `layers`.
  for (std::size_t j = 0; j < layers; ++j) {
    if (j >= keys.positionKeys.size() || !isDescribedOutput(model, keys.cacheKeys[j]) ||
        !isDescribedOutput(model, keys.positionKeys[j]))
      return options;
    if (keys.vCacheKeys && (j >= keys.vCacheKeys->size() || !isDescribedOutput(model, (*keys.vCacheKeys)[j])))
      return options;
  }
  // Memory offered once only: two outputs written into one array would
  // overwrite each other.
  std::vector<const void*> offered;
  const auto offer = [&](const std::string& name, const MultiArray& array) {
    // An array that does not qualify is left out on its own, and the others are still offered.
    // Memory that the record does not own, such as a view into a larger buffer, must not be
    // written through.
    if (!array.ownsStorage() || !array.isContiguous() || !describedAs(model, name, array)) return;
    if (std::find(offered.begin(), offered.end(), array.dataPointer()) != offered.end()) return;
    offered.push_back(array.dataPointer());
    options.outputBackings.emplace(name, array);
  };
  for (std::size_t j = 0; j < layers; ++j) {
    // Only the large caches are offered; the one-element position counters are left to the model.
    offer(keys.cacheKeys[j], record.caches[j]);
    if (keys.vCacheKeys && record.vCaches) offer((*keys.vCacheKeys)[j], (*record.vCaches)[j]);
  }
  return options;
}

// How many layers the record can serve; fewer than the keys name is
// refused before any input is built.
void requireLayers(const PocketTtsSynthesizer::KVCacheState& record, std::size_t layers, std::string_view model) {
  // The shortest list decides: 6 caches, 6 positions and 5 value caches serve 5 layers. More
  // layers than the keys name are accepted, and the surplus is neither sent nor updated.
  std::size_t have = std::min(record.caches.size(), record.positions.size());
  if (record.vCaches) have = std::min(have, record.vCaches->size());
  if (have < layers)
    throw PocketTTSError::processingFailed("PocketTTS KV cache has " + std::to_string(have) + " layers, " +
                                           std::string(model) + " keys name " + std::to_string(layers));
}

// Feeds one conditioning row of 1024 values, taken from `values` at `start`, and stores the caches
// and counters the model returns. Voice and text fall back to this row by row when the batched
// model is not used.
void condStep(std::span<const float> values, std::size_t start, PocketTtsSynthesizer::KVCacheState& record,
              const platform::ml::Model& model, const PocketTtsLayerKeys& keys,
              PocketTtsSynthesizer::CacheUpdate update = PocketTtsSynthesizer::CacheUpdate::replace) {
  const auto layers = keys.cacheKeys.size();
  requireLayers(record, layers, "cond_step");
  // Asked before anything is built. currentPosition also refuses a record whose layers disagree,
  // so no model runs on one.
  PocketTtsSynthesizer::checkCapacity(PocketTtsSynthesizer::currentPosition(record.positions), 1);
  const auto options = cacheBackings(update, model, keys, record, layers);
  PocketTtsSynthesizer::Inputs inputs;
  inputs.emplace("conditioning", PocketTtsSynthesizer::makeRow(values, start, rowWidth));
  PocketTtsSynthesizer::addCacheInputs(inputs, record.caches, record.vCaches, record.positions, layers);
  const auto outputs = pocketTtsPredict(model, DictionaryFeatureProvider(std::move(inputs)), nullptr, options);
  PocketTtsSynthesizer::updateCache(outputs, record, keys, "cond_step");
}

}  // namespace

// Returns the position shared by all layers and throws when there are none or one differs.
// Counters are compared after truncation, so 126.0 in one type equals 126 in another.
std::int64_t PocketTtsSynthesizer::currentPosition(const std::vector<MultiArray>& positions) {
  if (positions.empty()) throw PocketTTSError::processingFailed("PocketTTS KV cache state has no position counters");
  const std::int64_t p = counterValue(positions.front());
  for (std::size_t i = 1; i < positions.size(); ++i)
    if (counterValue(positions[i]) != p)
      throw PocketTTSError::processingFailed("PocketTTS KV cache layer positions are inconsistent");
  return p;
}

// The input names carry the layer number: layer 0 gives "k_cache0", "v_cache0" and "position0" in
// the split layout, "cache0" and "position0" otherwise. The lists are indexed without a test, so
// requireLayers has to come first.
void PocketTtsSynthesizer::addCacheInputs(Inputs& inputs, const std::vector<MultiArray>& caches,
                                          const std::optional<std::vector<MultiArray>>& vCaches,
                                          const std::vector<MultiArray>& positions, std::size_t layers) {
  for (std::size_t i = 0; i < layers; ++i) {
    const auto index = std::to_string(i);
    if (vCaches) {
      inputs.insert_or_assign("k_cache" + index, caches[i]);
      inputs.insert_or_assign("v_cache" + index, (*vCaches)[i]);
    } else {
      inputs.insert_or_assign("cache" + index, caches[i]);
    }
    inputs.insert_or_assign("position" + index, positions[i]);
  }
}

// Moves a step's new arrays into the record, layer by layer. A missing output throws with the
// earlier layers already replaced, so a record should not be used further after such an error.
void PocketTtsSynthesizer::updateCache(const DictionaryFeatureProvider& outputs, KVCacheState& record,
                                       const PocketTtsLayerKeys& keys, std::string_view modelName) {
  const std::string model(modelName);
  requireLayers(record, keys.cacheKeys.size(), modelName);
  for (std::size_t j = 0; j < keys.cacheKeys.size(); ++j) {
    auto cache = outputs.multiArray(keys.cacheKeys[j]);
    if (!cache) throw PocketTTSError::processingFailed("Missing " + model + " cache output: " + keys.cacheKeys[j]);
    // A position list shorter than the cache list yields an empty name instead of a read past its
    // end. The conditional makes a temporary string, and binding it to the const reference keeps
    // it alive through the loop body.
    const auto& positionName = j < keys.positionKeys.size() ? keys.positionKeys[j] : std::string();
    auto position = outputs.multiArray(positionName);
    if (!position) throw PocketTTSError::processingFailed("Missing " + model + " position output: " + positionName);
    // Stored only once both the cache and its counter were found, so the two advance together.
    record.caches[j] = std::move(*cache);
    record.positions[j] = std::move(*position);
    if (keys.vCacheKeys) {
      const auto& vName = j < keys.vCacheKeys->size() ? (*keys.vCacheKeys)[j] : std::string();
      auto v = outputs.multiArray(vName);
      if (!v) throw PocketTTSError::processingFailed("Missing " + model + " v-cache output: " + vName);
      if (record.vCaches) (*record.vCaches)[j] = std::move(*v);
    }
  }
}

// A record at position 0 with room for 512 positions in each layer. Whether vCaches is present is
// what the other methods read the layout from.
PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::emptyKVCacheState(std::size_t layers, bool split) {
  KVCacheState record;
  if (split) record.vCaches.emplace();
  for (std::size_t i = 0; i < layers; ++i) {
    record.caches.emplace_back(layerShape(split), MultiArrayDataType::float32);
    if (split) record.vCaches->emplace_back(layerShape(split), MultiArrayDataType::float32);
    record.positions.push_back(counter(0));
  }
  return record;
}

// Spreads each layer's compact snapshot over arrays of full capacity. The layer count, the length
// and the size of each layer are checked before the first array is made, so the copies below need
// no further tests.
PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::kvCacheStateFromSnapshot(
    const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>& layers, std::int64_t cacheSeqLen,
    std::int64_t modelLayers, bool split) {
  if (static_cast<std::int64_t>(layers.size()) != modelLayers)
    throw PocketTTSError::processingFailed("voice snapshot layer count " + std::to_string(layers.size()) +
                                           " != model layer count " + std::to_string(modelLayers));
  if (cacheSeqLen > capacity || cacheSeqLen < 0)
    throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(cacheSeqLen) +
                                           " exceeds model capacity " + std::to_string(capacity));
  // A snapshot layer is all keys, then all values. For a length of 125 each half is 125 * 1024 =
  // 128000 floats, and the layer must hold 256000.
  const std::int64_t half = cacheSeqLen * rowWidth;
  for (std::size_t i = 0; i < layers.size(); ++i)
    if (static_cast<std::int64_t>(layers[i].cache.size()) != 2 * half)
      throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(i) + " has " +
                                             std::to_string(layers[i].cache.size()) + " floats, expected " +
                                             std::to_string(2 * half));
  KVCacheState record;
  if (split) record.vCaches.emplace();
  const auto bytes = static_cast<std::size_t>(half) * sizeof(float);
  for (const auto& layer : layers) {
    MultiArray keys(layerShape(split), MultiArrayDataType::float32);
    if (split) {
      MultiArray values(layerShape(split), MultiArrayDataType::float32);
      // An empty snapshot has no data to point at, so the copies are skipped and the arrays stay
      // as created.
      if (half > 0) {
        std::memcpy(keys.data<float>(), layer.cache.data(), bytes);
        std::memcpy(values.data<float>(), layer.cache.data() + half, bytes);
      }
      record.vCaches->push_back(std::move(values));
    } else if (half > 0) {
      std::memcpy(keys.data<float>(), layer.cache.data(), bytes);
      // The two halves need separate copies: in the snapshot the values follow at `half`, in the
      // model's array at 524288, after the unused key positions.
      std::memcpy(keys.data<float>() + halfElements, layer.cache.data() + half, bytes);
    }
    record.caches.push_back(std::move(keys));
    // The position comes from the snapshot's offset, not from its length. A float holds whole
    // numbers exactly up to 2^24, well past the capacity.
    record.positions.push_back(counter(static_cast<float>(layer.offset)));
  }
  return record;
}

// Each array gets memory of its own, so steps on the copy, in place ones included, leave the
// original as it was.
PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::copyKVCacheState(const KVCacheState& record) {
  KVCacheState copy;
  for (const auto& array : record.caches) copy.caches.push_back(deepCopy(array));
  if (record.vCaches) {
    copy.vCaches.emplace();
    for (const auto& array : *record.vCaches) copy.vCaches->push_back(deepCopy(array));
  }
  for (const auto& array : record.positions) copy.positions.push_back(deepCopy(array));
  return copy;
}

// The same result as the other overload, but written into the arrays `into` already has where they
// fit, which saves allocating the caches again for each run. Copying a record onto itself does
// nothing.
void PocketTtsSynthesizer::copyKVCacheState(const KVCacheState& record, KVCacheState& into) {
  if (&record == &into) return;
  // One list serves caches, value caches and counters, so memory shared between two of these
  // groups is also written only once.
  std::vector<const void*> written;
  copyAllInto(record.caches, into.caches, written);
  if (record.vCaches) {
    // The layout follows the source: value caches are created here when it has them and dropped
    // below when it has none.
    if (!into.vCaches) into.vCaches.emplace();
    copyAllInto(*record.vCaches, *into.vCaches, written);
  } else {
    into.vCaches.reset();
  }
  copyAllInto(record.positions, into.positions, written);
}

// Copies `count` values from `start` into a 1 x 1 x count array, which no longer depends on the
// source.
MultiArray PocketTtsSynthesizer::makeRow(std::span<const float> values, std::size_t start, std::size_t count,
                                         std::string_view name) {
  // The first test keeps the unsigned subtraction from wrapping. With 3000 values, start 2048
  // leaves 952, so a row of 1024 is refused.
  if (start > values.size() || values.size() - start < count)
    tooShort(name, static_cast<std::int64_t>(values.size() - std::min(start, values.size())),
             static_cast<std::int64_t>(count));
  MultiArray row({1, 1, static_cast<std::int64_t>(count)}, MultiArrayDataType::float32);
  if (count > 0) std::memcpy(row.data<float>(), values.data() + start, count * sizeof(float));
  return row;
}

// Feeds `count` rows through the batched model, up to 256 a call, each call going on where the
// last one left the record. 300 rows take two calls, with valid_len 256 and then 44. A count below
// 1 leaves the record alone.
void PocketTtsSynthesizer::condPrefill(std::span<const float> flat, std::int64_t count, KVCacheState& record,
                                       const platform::ml::Model& model, const PocketTtsLayerKeys& keys,
                                       CacheUpdate update) {
  if (count < 1) return;
  const auto layers = keys.cacheKeys.size();
  requireLayers(record, layers, "cond_prefill");
  // Asked once for the whole count, ahead of the first batch, so that a lack of room is not found
  // out half-way.
  checkCapacity(currentPosition(record.positions), count);
  for (std::int64_t s = 0; s < count;) {
    const std::int64_t m = std::min(batchRows, count - s);
    // Always 256 rows whatever m is; valid_len tells the model how many of them count.
    MultiArray conditioning({1, batchRows, rowWidth}, MultiArrayDataType::float32);
    const auto from = static_cast<std::size_t>(s * rowWidth);
    // Copies no more than `flat` still holds, so a source shorter than count * 1024 values is not
    // read past its end.
    if (from < flat.size()) {
      const auto available = std::min(flat.size() - from, static_cast<std::size_t>(m * rowWidth));
      std::memcpy(conditioning.data<float>(), flat.data() + from, available * sizeof(float));
    }
    // Built anew for each batch, because updateCache has just put other arrays into the record.
    const auto options = cacheBackings(update, model, keys, record, layers);
    Inputs inputs;
    inputs.emplace("conditioning", std::move(conditioning));
    inputs.emplace("valid_len", counter(static_cast<float>(m)));
    addCacheInputs(inputs, record.caches, record.vCaches, record.positions, layers);
    const auto outputs = pocketTtsPredict(model, DictionaryFeatureProvider(std::move(inputs)), nullptr, options);
    updateCache(outputs, record, keys, "cond_prefill");
    s += m;
  }
}

// Looks at the first counter alone and takes a record without layers as 0, where currentPosition
// compares all counters and throws.
std::int64_t PocketTtsSynthesizer::firstLayerPosition(const std::vector<MultiArray>& positions) {
  return positions.empty() ? 0 : counterValue(positions.front());
}

// Gives the record that the text rows continue from. A snapshot is restored without a model call;
// otherwise the bos row and the prompt's rows are fed in. The cond_step keys decide layer count
// and layout even when the batched model does the work.
PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::prefillVoice(
    const PocketTtsVoiceData& voice, const std::optional<std::vector<float>>& bosBeforeVoice,
    const platform::ml::Model& condStepModel, const PocketTtsLayerKeys& condStepKeys,
    const platform::ml::Model& condPrefillModel, const std::optional<PocketTtsLayerKeys>& condPrefillKeys,
    bool useCondPrefill) {
  const auto layers = static_cast<std::int64_t>(condStepKeys.cacheKeys.size());
  const bool split = condStepKeys.vCacheKeys.has_value();
  const bool batched = useCondPrefill && condPrefillKeys.has_value();
  if (voice.cacheSnapshot)
    return kvCacheStateFromSnapshot(voice.cacheSnapshot->layers, voice.cacheSnapshot->cacheSeqLen, layers, split);
  KVCacheState record = emptyKVCacheState(static_cast<std::size_t>(layers), split);
  const std::int64_t p = voice.promptLength;
  // Without a prompt the record stays at position 0, and the bos row is neither fed nor required.
  if (p < 1) return record;
  if (!bosBeforeVoice)
    throw PocketTTSError::processingFailed(
        "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack "
        "to get constants_bin/bos_before_voice.bin.");
  if (static_cast<std::int64_t>(bosBeforeVoice->size()) != rowWidth)
    throw PocketTTSError::processingFailed("bos_before_voice has " + std::to_string(bosBeforeVoice->size()) +
                                           " floats, expected " + std::to_string(rowWidth));
  // Compares whole rows: 3000 values hold 2 rows, so a prompt length of 3 is refused. The iterator
  // range and the row reads below rely on it.
  if (p > static_cast<std::int64_t>(voice.audioPrompt.size()) / rowWidth)
    tooShort("PocketTTS voice audio prompt", static_cast<std::int64_t>(voice.audioPrompt.size()), p * rowWidth);
  // Both branches feed the same p + 1 rows in the same order, bos first, so a prompt of 125 rows
  // advances the record by 126 positions.
  if (batched) {
    std::vector<float> flat(*bosBeforeVoice);
    flat.insert(flat.end(), voice.audioPrompt.begin(), voice.audioPrompt.begin() + p * rowWidth);
    condPrefill(flat, p + 1, record, condPrefillModel, *condPrefillKeys);
  } else {
    condStep(*bosBeforeVoice, 0, record, condStepModel, condStepKeys);
    for (std::int64_t k = 0; k < p; ++k)
      condStep(voice.audioPrompt, static_cast<std::size_t>(k * rowWidth), record, condStepModel, condStepKeys);
  }
  return record;
}

// Continues a record with the text's rows, batched when the model and its keys are there and one
// by one otherwise.
void PocketTtsSynthesizer::conditionTextRows(const std::vector<std::vector<float>>& textRows, KVCacheState& record,
                                             const platform::ml::Model& condStepModel,
                                             const PocketTtsLayerKeys& condStepKeys,
                                             const platform::ml::Model& condPrefillModel,
                                             const std::optional<PocketTtsLayerKeys>& condPrefillKeys,
                                             bool useCondPrefill, CacheUpdate update) {
  // All rows are checked before the first is fed, so a short one in the middle cannot leave the
  // record partly advanced.
  for (const auto& row : textRows)
    if (static_cast<std::int64_t>(row.size()) < rowWidth)
      tooShort("PocketTTS conditioning row", static_cast<std::int64_t>(row.size()), rowWidth);
  if (useCondPrefill && condPrefillKeys && !textRows.empty()) {
    std::vector<float> flat;
    flat.reserve(textRows.size() * rowWidth);
    // Takes exactly 1024 values of each row, even from a longer one, so that row k starts at k *
    // 1024 as condPrefill expects.
    for (const auto& row : textRows) flat.insert(flat.end(), row.begin(), row.begin() + rowWidth);
    condPrefill(flat, static_cast<std::int64_t>(textRows.size()), record, condPrefillModel, *condPrefillKeys, update);
  } else {
    for (const auto& row : textRows) condStep(row, 0, record, condStepModel, condStepKeys, update);
  }
}

// Builds a complete record in one call, for use without a kept voice record. The voice has to go
// first, since the text rows are written at the position it leaves.
PocketTtsSynthesizer::KVCacheState PocketTtsSynthesizer::prefillKVCache(
    const PocketTtsVoiceData& voice, const std::vector<std::vector<float>>& textRows,
    const std::optional<std::vector<float>>& bosBeforeVoice, const platform::ml::Model& condStepModel,
    const PocketTtsLayerKeys& condStepKeys, const platform::ml::Model& condPrefillModel,
    const std::optional<PocketTtsLayerKeys>& condPrefillKeys, bool useCondPrefill) {
  // Rows are checked before any model call, so a bad one costs no work.
  for (const auto& row : textRows)
    if (static_cast<std::int64_t>(row.size()) < rowWidth)
      tooShort("PocketTTS conditioning row", static_cast<std::int64_t>(row.size()), rowWidth);
  KVCacheState record = prefillVoice(voice, bosBeforeVoice, condStepModel, condStepKeys, condPrefillModel,
                                     condPrefillKeys, useCondPrefill);
  conditionTextRows(textRows, record, condStepModel, condStepKeys, condPrefillModel, condPrefillKeys, useCondPrefill);
  // A record without layers has no counter to read and is logged as 0.
  logger().info("KV cache prefilled to position " +
                (record.positions.empty() ? std::string("0") : decimal(counterValue(record.positions.front()))));
  return record;
}

// Runs one step of the flow LM on a latent, advances the record by one position and returns the
// hidden vector and the end of speech logit. The hidden vector is what flowDecode takes; the logit
// is passed on without being judged here.
PocketTtsSynthesizer::FlowLMStepResult PocketTtsSynthesizer::flowLMStep(const MultiArray& sequence,
                                                                        const MultiArray& bosEmb, KVCacheState& record,
                                                                        const platform::ml::Model& model,
                                                                        const PocketTtsLayerKeys& keys,
                                                                        CacheUpdate update) {
  checkCapacity(currentPosition(record.positions), 1);
  if (!keys.transformerOut || !keys.eosLogit)
    throw PocketTTSError::processingFailed("flowlm_step layer keys missing transformer/eos outputs");
  const auto layers = keys.cacheKeys.size();
  requireLayers(record, layers, "flowlm_step");
  // Naming the two other outputs makes cacheBackings offer the old caches only if the model
  // describes both. An output missing from the description then cannot fail the step after the old
  // caches were overwritten.
  const auto options = cacheBackings(update, model, keys, record, layers, {&keys.transformerOut, &keys.eosLogit});
  Inputs inputs;
  inputs.emplace("sequence", sequence);
  // The split layout's model is not given the bos embedding; there `bosEmb` goes unused.
  if (!keys.vCacheKeys) inputs.emplace("bos_emb", bosEmb);
  addCacheInputs(inputs, record.caches, record.vCaches, record.positions, layers);
  const auto outputs = pocketTtsPredict(model, DictionaryFeatureProvider(std::move(inputs)), nullptr, options);
  // Both outputs are found and measured before updateCache runs, so a failure here leaves the
  // record holding its old arrays.
  auto out = outputs.multiArray(*keys.transformerOut);
  if (!out) throw PocketTTSError::processingFailed("Missing flowlm_step transformer output");
  if (out->count() < PocketTtsConstants::transformerDim)
    tooShort("flowlm_step transformer output", out->count(), PocketTtsConstants::transformerDim);
  const auto eos = outputs.multiArray(*keys.eosLogit);
  if (!eos || eos->count() < 1) throw PocketTTSError::processingFailed("Missing flowlm_step EOS logit");
  const float eosLogit = static_cast<float>(eos->value(0));
  updateCache(outputs, record, keys, "flowlm_step");
  return {std::move(*out), eosLogit};
}

// Turns a hidden vector into a latent of 32 values by decoding from random noise. Each call draws
// from `rng`, so with a given seed the result depends on how many draws came before it.
std::vector<float> PocketTtsSynthesizer::flowDecode(const MultiArray& transformerOut, const platform::ml::Model& model,
                                                    SeededRNG& rng, float temperature) {
  constexpr int latentDim = PocketTtsConstants::latentDim;
  constexpr int width = PocketTtsConstants::transformerDim;
  // Placed before the draw, so a refused input does not advance the generator.
  if (transformerOut.count() < width) tooShort("flowlm_step transformer output", transformerOut.count(), width);
  const auto noise = rng.latentNoise(latentDim, temperature);
  MultiArray hidden({1, width}, MultiArrayDataType::float32);
  // Dense floats are copied as they are; another type or stride goes through readFloats, which
  // hands back plain floats. Only the first 1024 values are used, in the shape the decoder takes.
  if (transformerOut.dataType() == MultiArrayDataType::float32 && transformerOut.isContiguous()) {
    std::memcpy(hidden.data<float>(), transformerOut.dataPointer(), width * sizeof(float));
  } else {
    const auto values = PocketTtsStateEngine::readFloats(transformerOut, width);
    std::memcpy(hidden.data<float>(), values.data(), width * sizeof(float));
  }
  MultiArray init({1, latentDim}, MultiArrayDataType::float32);
  std::memcpy(init.data<float>(), noise.data(), latentDim * sizeof(float));
  Inputs inputs;
  inputs.emplace("transformer_out", std::move(hidden));
  inputs.emplace("latent_init", std::move(init));
  const auto outputs = pocketTtsPredict(model, DictionaryFeatureProvider(std::move(inputs)));
  const auto names = outputs.featureNames();
  std::string name;
  // The expected name is preferred; a model that calls its result something else is served by the
  // first name in the set.
  if (names.count("latent_final")) {
    name = "latent_final";
  } else if (!names.empty()) {
    name = *names.begin();
  }
  const auto latent = outputs.multiArray(name);
  if (!latent) throw PocketTTSError::processingFailed("Missing fused flow decoder latent_final output");
  // Extra values are tolerated and cut off by the read below, while fewer than 32 are refused.
  if (latent->count() < latentDim) tooShort("flow_decoder_fused latent", latent->count(), latentDim);
  return PocketTtsStateEngine::readFloats(*latent, latentDim);
}

}  // namespace dezerezizi

/*
 * Works out which model output names carry each layer's cache and position, plus the transformer
 * output and the end-of-speech logit. Discovery sorts a model's outputs into groups by shape,
 * orders the per-layer groups by numbers parsed from the names, then checks the counts before
 * filling in the keys. A failed check throws a DiscoveryError that keeps the figures along with
 * the message. For models with predictable names, the same structure can be built from a layer
 * count alone, with no model to inspect.
 */
#include "Dezerezizi/PocketTts/PocketTtsLayerKeys.h"

#include <algorithm>
#include <limits>

#include "Dezerezizi/Foundation/StringUtils.h"
#include "platform/foundation/Text/Unicode.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

namespace {

const std::vector<std::int64_t> cacheShape = {2, 1, 512, 16, 64};
// Shapes are compared whole, rank included, so {1} and the {1, 1, 1} of the logit stay distinct
// although both hold a single element.
const std::vector<std::int64_t> positionShape = {1};
const std::vector<std::int64_t> transformerShape = {1, 1, 1024};
const std::vector<std::int64_t> eosShape = {1, 1, 1};

std::string prefix(const std::string& modelName) { return "PocketTTS layer-key discovery on " + modelName + ": "; }

}  // namespace

// The meaning of first and second depends on the kind: expected layers and caches found for a
// shape mismatch, caches and positions for a position mismatch, and zero for missing outputs. The
// base class is initialised first and copies description, which is why the last initialiser may
// move it.
PocketTtsLayerKeys::DiscoveryError::DiscoveryError(Kind kind, std::string modelName, std::int64_t first,
                                                   std::int64_t second, bool hasTransformer, bool hasEos,
                                                   std::string description)
    : std::runtime_error(description),
      kind_(kind),
      modelName_(std::move(modelName)),
      first_(first),
      second_(second),
      hasTransformer_(hasTransformer),
      hasEos_(hasEos),
      description_(std::move(description)) {}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::shapeMismatch(std::string modelName,
                                                                                     std::int64_t expectedLayers,
                                                                                     std::int64_t actualCaches) {
  // Built before the return statement, because modelName is moved from there and the order in
  // which arguments are evaluated is not fixed.
  std::string text = prefix(modelName) + "expected " + std::to_string(expectedLayers) + " cache outputs, found " +
                     std::to_string(actualCaches);
  return DiscoveryError(Kind::shapeMismatch, std::move(modelName), expectedLayers, actualCaches, false, false,
                        std::move(text));
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::positionMismatch(std::string modelName,
                                                                                        std::int64_t cacheCount,
                                                                                        std::int64_t positionCount) {
  std::string text = prefix(modelName) + std::to_string(cacheCount) + " cache outputs but " +
                     std::to_string(positionCount) + " position outputs";
  return DiscoveryError(Kind::positionMismatch, std::move(modelName), cacheCount, positionCount, false, false,
                        std::move(text));
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::missingFlowLMOutputs(std::string modelName,
                                                                                            bool hasTransformer,
                                                                                            bool hasEos) {
  std::string text = "PocketTTS " + modelName +
                     " missing flowlm outputs (transformer=" + (hasTransformer ? "true" : "false") +
                     ", eos=" + (hasEos ? "true" : "false") + ")";
  return DiscoveryError(Kind::missingFlowLMOutputs, std::move(modelName), 0, 0, hasTransformer, hasEos,
                        std::move(text));
}

// Reads the number that ends a name: "new_position12" gives 12, and a name that doesn't end in a
// digit gives none.
std::optional<std::int64_t> PocketTtsLayerKeys::layerNumber(std::string_view name) {
  // The start of the trailing run of scalars that have a Numeric_Type.
  std::size_t runStart = name.size();
  for (std::size_t position = 0; position < name.size();) {
    const std::size_t start = position;
    const char32_t scalar = platform::unicode::decodeNextLossy(name, position);
    const bool numeric = platform::unicode::numericType(scalar) != platform::unicode::NumericType::none;
    if (!numeric) {
      // Any non-numeric scalar discards the run so far, so in "a3_b7" the 3 is dropped and only
      // the 7 remains.
      runStart = name.size();
    } else if (runStart == name.size()) {
      runStart = start;
    }
  }
  const std::string_view run = name.substr(runStart);
  // The run may hold numeric scalars other than ASCII digits, and these reject the whole name:
  // "x²3" gives none rather than 3.
  if (run.empty() || !std::all_of(run.begin(), run.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return StringUtils::parseSignedDecimal(run);
}

// Turns the number after the prefix into a layer index, taking odd numbers as consecutive layers:
// "new_cache_1_x" gives 0, "new_cache_3_x" gives 1 and "new_cache_5_x" gives 2. An even number
// shares the index of the odd one below it, so 4 also gives 1.
std::optional<std::int64_t> PocketTtsLayerKeys::cacheLayerIndex(std::string_view name) {
  constexpr std::string_view cachePrefix = "new_cache_";
  if (name.substr(0, cachePrefix.size()) != cachePrefix) return std::nullopt;
  const std::string_view rest = name.substr(cachePrefix.size());
  const auto underscore = rest.find('_');
  // The number must be closed by an underscore and can't be empty, so "new_cache_5" and
  // "new_cache__5" both give none.
  if (underscore == std::string_view::npos || underscore == 0) return std::nullopt;
  const auto n = StringUtils::parseSignedDecimal(rest.substr(0, underscore));
  if (!n) return std::nullopt;
  // n - 1 would overflow for the smallest n, whose truncated quotient is n / 2.
  if (*n == std::numeric_limits<std::int64_t>::min()) return *n / 2;
  return (*n - 1) / 2;
}

void PocketTtsLayerKeys::sortByKey(std::vector<std::string>& names,
                                   std::optional<std::int64_t> (*key)(std::string_view)) {
  std::vector<std::pair<std::int64_t, std::string>> keyed;
  keyed.reserve(names.size());
  // Names without a key get the largest value and go to the end instead of being dropped, so the
  // count checks in discover still see them.
  for (auto& name : names) keyed.emplace_back(key(name).value_or(std::numeric_limits<std::int64_t>::max()), name);
  // Pairs compare by key and then by name, so equal keys still come out in a repeatable order.
  std::sort(keyed.begin(), keyed.end());
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = std::move(keyed[i].second);
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const platform::ml::ModelDescription& description,
                                                bool requiresFlowLMOutputs, std::int64_t expectedLayers,
                                                const std::string& modelName) {
  std::vector<std::string> caches, positions;
  std::optional<std::string> transformer, eos;
  // By name: when several outputs share the transformer or the logit shape,
  // the last name wins.
  for (const auto& [name, feature] : description.outputDescriptionsByName) {
    if (feature.type != platform::ml::FeatureType::multiArray) continue;
    const auto& shape = feature.multiArrayConstraint.shape;
    if (shape == cacheShape) {
      caches.push_back(name);
    } else if (shape == positionShape) {
      positions.push_back(name);
    } else if (shape == transformerShape) {
      transformer = name;
    } else if (shape == eosShape) {
      eos = name;
    }
  }
  // Name order is not layer order: as text "new_cache_11_x" comes before "new_cache_3_x", while
  // their keys 5 and 1 put them right. Callers can then use the position in the list as the layer.
  sortByKey(caches, cacheLayerIndex);
  sortByKey(positions, layerNumber);
  const auto cacheCount = static_cast<std::int64_t>(caches.size());
  const auto positionCount = static_cast<std::int64_t>(positions.size());
  if (cacheCount != expectedLayers) throw DiscoveryError::shapeMismatch(modelName, expectedLayers, cacheCount);
  if (positionCount != expectedLayers) {
    // The cache count already equals expectedLayers here, so passing expectedLayers reports the
    // true number of caches.
    throw DiscoveryError::positionMismatch(modelName, expectedLayers, positionCount);
  }
  PocketTtsLayerKeys keys;
  keys.cacheKeys = std::move(caches);
  keys.positionKeys = std::move(positions);
  // When these outputs aren't required, their absence is no error, and any that were found are
  // left out of the result.
  if (requiresFlowLMOutputs) {
    if (!transformer || !eos) {
      throw DiscoveryError::missingFlowLMOutputs(modelName, transformer.has_value(), eos.has_value());
    }
    keys.transformerOut = std::move(transformer);
    keys.eosLogit = std::move(eos);
  }
  return keys;
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const platform::ml::Model& model, bool requiresFlowLMOutputs,
                                                std::int64_t expectedLayers, const std::string& modelName) {
  return discover(model.modelDescription(), requiresFlowLMOutputs, expectedLayers, modelName);
}

// Names are numbered from 0, so two layers give "new_k_cache0" and "new_k_cache1", with matching
// value and position names. Unlike discover, this also fills vCacheKeys, as keys and values are
// separate outputs here. A count of zero or less leaves the lists empty.
PocketTtsLayerKeys PocketTtsLayerKeys::fixed(std::int64_t layers, bool includesFlowLMOutputs) {
  PocketTtsLayerKeys keys;
  // Creates the optional list first, since the loop appends through it.
  keys.vCacheKeys.emplace();
  for (std::int64_t i = 0; i < layers; ++i) {
    const std::string index = std::to_string(i);
    keys.cacheKeys.push_back("new_k_cache" + index);
    keys.vCacheKeys->push_back("new_v_cache" + index);
    keys.positionKeys.push_back("new_position" + index);
  }
  if (includesFlowLMOutputs) {
    keys.transformerOut = "transformer_out";
    keys.eosLogit = "is_eos";
  }
  return keys;
}

}  // namespace dezerezizi

/*
 * Chooses readings for polyphonic characters by scoring catalog classes with a classifier model.
 * load gathers vocabulary, catalog and model, and the constructor checks the model's signature
 * before a prediction can run. predict tokenizes the sentence once; for each usable target it maps
 * the classes to dictionary readings through aligned, calls infer, and turns the scores into a
 * label with chosenByReading. Where the caller gave no readings for a target, the best single
 * class wins instead. After construction only the atomic run counter changes.
 */
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinG2pwModel.h"

#include <cmath>
#include <limits>
#include <set>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinBopomofoMap.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"

namespace dezerezizi {

namespace {

namespace ml = platform::ml;
using Syllable = MandarinPinyinNormalizer::Syllable;

// Catalog labels that stand for another reading than they spell.
const std::optional<std::string_view> overrideReading(std::string_view character, std::string_view label) {
  // Without this replacement the class would match no dictionary reading of 得, and aligned would
  // credit its score to the default reading.
  if (character == "得" && label == "ㄉㄞ3") return std::string_view("ㄉㄟ3");
  return std::nullopt;
}

// Ties the model's classes for one character to readings. Several classes may share a reading,
// which lets chosenByReading add up their scores; labelByReading holds the label to report for a
// reading. defaultReading is the encoded first dictionary reading and may lack a label, because
// classes that match nothing are credited to it without one.
struct Alignment {
  std::map<int, std::string> readingByClass;
  std::map<std::string, std::string> labelByReading;
  std::string defaultReading;
};

// Brings a decoded label into the same encoded form as the dictionary readings, so that the two
// can be compared as strings. A label that did not decode stays empty and matches nothing.
std::optional<std::string> encodedReading(const std::optional<Syllable>& syllable) {
  if (!syllable) return std::nullopt;
  return MandarinBopomofoMap::encode(syllable->base, syllable->tone, false);
}

// Builds the class-to-reading map for one character, or returns none when a model run could not
// help: no readings or candidates, a first reading that does not encode, no anchor between catalog
// and dictionary, or only one distinct reading left. predict skips the target on none, so the
// dictionary's choice stands.
std::optional<Alignment> aligned(std::string_view character, const std::vector<Syllable>& readings,
                                 const std::vector<int>& candidates, const MandarinPolyphoneCatalog& catalog) {
  if (readings.empty()) return std::nullopt;
  Alignment alignment;
  const auto defaultReading = MandarinBopomofoMap::encode(readings.front().base, readings.front().tone, false);
  if (!defaultReading) return std::nullopt;
  alignment.defaultReading = *defaultReading;
  if (candidates.empty()) return std::nullopt;
  mandarin::TextSet allowed;
  for (const Syllable& reading : readings) {
    // Each reading is also allowed in tone 5, so a character with a single tone 4 reading can
    // still have two choices if the catalog lists both tones. A reading already in tone 5 gives
    // the same code twice, which the set absorbs.
    for (int tone : {reading.tone, 5}) {
      if (auto code = MandarinBopomofoMap::encode(reading.base, tone, false)) allowed.insert(std::move(*code));
    }
  }
  bool anchored = false;
  for (int k : candidates) {
    // Class numbers outside the label table are dropped here, so readingByClass never holds a
    // negative key and chosenByReading need only check the upper bound.
    if (k < 0 || static_cast<std::size_t>(k) >= catalog.labels.size()) continue;
    const std::string& label = catalog.labels[static_cast<std::size_t>(k)];
    const auto syllable = MandarinBopomofoMap::decodeLabel(label);
    const auto reading = encodedReading(syllable);
    if (reading && allowed.contains(*reading)) {
      alignment.readingByClass[k] = *reading;
      // When two candidates spell the same reading, the later label replaces the earlier one.
      alignment.labelByReading[*reading] = label;
    } else if (const auto replacement = overrideReading(character, label);
               replacement && encodedReading(MandarinBopomofoMap::decodeLabel(*replacement))) {
      const std::string replaced = *encodedReading(MandarinBopomofoMap::decodeLabel(*replacement));
      alignment.readingByClass[k] = replaced;
      // try_emplace keeps a label already stored for this reading, and the plain assignment above
      // overwrites an override, so a matching catalog label wins whichever comes first.
      alignment.labelByReading.try_emplace(replaced, std::string(*replacement));
    } else {
      // A class the dictionary does not know votes for the default reading instead of being
      // ignored, so a high score there holds the dictionary's choice in place.
      alignment.readingByClass[k] = alignment.defaultReading;
    }
    // The anchor is a candidate that equals the default reading or shares the base of the first
    // dictionary reading in whatever tone. Without one, catalog and dictionary have too little in
    // common for the fallback above to mean anything.
    if ((reading && *reading == alignment.defaultReading) || (syllable && syllable->base == readings.front().base))
      anchored = true;
  }
  if (!anchored) return std::nullopt;
  // The views point into readingByClass, which must not change while the set is in use. With fewer
  // than two distinct readings every outcome would be the same, so the model run is saved.
  std::set<std::string_view> distinct;
  for (const auto& [k, reading] : alignment.readingByClass) distinct.insert(reading);
  if (distinct.size() < 2) return std::nullopt;
  return alignment;
}

// Adds the scores of classes that share a reading and returns the label of the best reading, or
// none when that is the default or nothing usable was scored. With 0.4 for the default and 0.3 and
// 0.25 for two classes of another reading, the other wins by 0.55 to 0.4, although the default has
// the highest single class.
std::optional<std::string> chosenByReading(const std::vector<float>& scores, const Alignment& alignment) {
  std::map<std::string_view, double> sums;  // byte order of UTF-8 is scalar order
  for (const auto& [k, reading] : alignment.readingByClass) {
    // A NaN added to a sum would spoil the whole reading, so scores that are not finite are left
    // out, as are classes beyond the model's output.
    if (static_cast<std::size_t>(k) >= scores.size() || !std::isfinite(scores[static_cast<std::size_t>(k)])) continue;
    sums[reading] += scores[static_cast<std::size_t>(k)];
  }
  if (sums.empty()) return std::nullopt;
  auto best = sums.begin();
  for (auto it = sums.begin(); it != sums.end(); ++it) {
    // The strict comparison leaves a tie with the reading that sorts first, which keeps the result
    // repeatable.
    if (it->second > best->second) best = it;
  }
  // None tells the caller to keep the dictionary's first reading, so the default is not reported
  // as a label.
  if (best->first == alignment.defaultReading) return std::nullopt;
  const auto label = alignment.labelByReading.find(std::string(best->first));
  if (label == alignment.labelByReading.end()) return std::nullopt;
  return label->second;
}

std::string shapeList(const ml::Shape& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

// Copies the values in flat order into a new array of the given shape and type. The extents must
// multiply to the number of values: shape [1, 512] takes exactly 512, and anything else throws
// before the array is created.
template <class Value>
ml::MultiArray filled(std::span<const Value> values, const ml::Shape& shape, ml::MultiArrayDataType type) {
  std::int64_t product = 1;
  for (std::int64_t extent : shape) product *= extent;
  if (product != static_cast<std::int64_t>(values.size()))
    throw MandarinG2pwModel::InferenceError::shapeMismatch("expected " + std::to_string(product) +
                                                           " elements for shape " + shapeList(shape) + ", got " +
                                                           std::to_string(values.size()));
  ml::MultiArray array(shape, type);
  // The two common types are written straight through a typed pointer; other types go through
  // setValue one element at a time.
  if (type == ml::MultiArrayDataType::int32) {
    auto* out = array.data<std::int32_t>();
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = static_cast<std::int32_t>(values[i]);
  } else if (type == ml::MultiArrayDataType::float32) {
    auto* out = array.data<float>();
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = static_cast<float>(values[i]);
  } else {
    for (std::size_t i = 0; i < values.size(); ++i) array.setValue(static_cast<std::int64_t>(i), values[i]);
  }
  return array;
}

// Flattens the model output to float32. The pointer paths need contiguous storage, since they read
// count elements in a row; other layouts and types are read through the array's own indexing.
std::vector<float> scoresOf(const ml::MultiArray& probs) {
  const auto count = static_cast<std::size_t>(probs.count());
  std::vector<float> scores(count);
  if (probs.dataType() == ml::MultiArrayDataType::float32 && probs.isContiguous()) {
    const float* data = probs.data<float>();
    scores.assign(data, data + count);
  } else if (probs.dataType() == ml::MultiArrayDataType::float64 && probs.isContiguous()) {
    const double* data = probs.data<double>();
    for (std::size_t i = 0; i < count; ++i) scores[i] = static_cast<float>(data[i]);
  } else {
    for (std::size_t i = 0; i < count; ++i) scores[i] = static_cast<float>(probs[static_cast<std::int64_t>(i)]);
  }
  return scores;
}

}  // namespace

// These strings are the model's own feature names. validateSignature looks them up and infer uses
// them as keys, so a changed string makes an otherwise fitting model fail to load.
std::string_view MandarinG2pwModel::name(Feature feature) noexcept {
  switch (feature) {
    case Feature::inputIds:
      return "input_ids";
    case Feature::attentionMask:
      return "attention_mask";
    case Feature::tokenTypeIds:
      return "token_type_ids";
    case Feature::phonemeMask:
      return "phoneme_mask";
    case Feature::charIds:
      return "char_ids";
    case Feature::positionIds:
      return "position_ids";
    case Feature::probs:
      return "probs";
  }
  return "";
}

// The description is built before the name is moved into the error; the other way round it would
// read a moved-from string.
MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::missingOutput(std::string name) {
  std::string description = "g2pW model output '" + name + "' is missing";
  return {Kind::missingOutput, std::move(name), std::move(description)};
}

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::shapeMismatch(std::string detail) {
  std::string description = "g2pW shape mismatch: " + detail;
  return {Kind::shapeMismatch, std::move(detail), std::move(description)};
}

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::signatureMismatch(std::string detail) {
  std::string description = "g2pW model signature mismatch: " + detail;
  return {Kind::signatureMismatch, std::move(detail), std::move(description)};
}

std::shared_ptr<const MandarinG2pwModel> MandarinG2pwModel::load(const std::optional<std::filesystem::path>& folder,
                                                                 const AppLogger& logger) {
  if (!folder) return nullptr;
  // The constructor's signature check also runs inside this try, so a model that does not fit the
  // catalog ends like an unreadable file: one warning and a null result.
  try {
    auto tokenizer = MandarinBertTokenizer::fromFile(*folder / "vocab.txt");
    auto catalog = MandarinPolyphoneCatalog::load(*folder / "POLYPHONIC_CHARS.txt");
    ml::ModelConfiguration configuration;
    configuration.computeUnits = ml::ComputeUnits::cpuOnly;
    auto model = ml::Model::load(*folder / "g2pw.mlmodelc", configuration);
    return std::make_shared<const MandarinG2pwModel>(std::move(model), std::move(tokenizer), std::move(catalog),
                                                     fallbackMaxLength);
  } catch (const std::exception& error) {
    logger.warning(std::string("g2pW load failed (") + error.what() + ") \u2014 Mandarin G2P will run dict-only");
    return nullptr;
  }
}

MandarinG2pwModel::MandarinG2pwModel(ml::Model model, MandarinBertTokenizer tokenizer, MandarinPolyphoneCatalog catalog,
                                     int fallback)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), catalog_(std::move(catalog)) {
  // Reads the members, not the parameters, which have been moved from by now. The fallback applies
  // only when the model pins no usable length; a signature mismatch throws out of the constructor.
  maxLength_ = validateSignature(model_.modelDescription(), catalog_.labels.size()).value_or(fallback);
}

// Checks that the inputs and the output exist and that the class count fits the catalog, then
// returns the pinned sequence length if there is one.
std::optional<int> MandarinG2pwModel::validateSignature(const ml::ModelDescription& description,
                                                        std::size_t labelCount) {
  for (Feature feature : allFeatures) {
    if (feature == Feature::probs) continue;
    if (!description.inputDescriptionsByName.contains(name(feature)))
      throw InferenceError::signatureMismatch("missing input '" + std::string(name(feature)) + "'");
  }
  const auto probs = description.outputDescriptionsByName.find(name(Feature::probs));
  if (probs == description.outputDescriptionsByName.end())
    throw InferenceError::signatureMismatch("missing output 'probs'");
  const auto& probsConstraint = probs->second.multiArrayConstraint;
  if (!probsConstraint.shape.empty()) {
    // Class numbers index the label table directly, so a differing count would attach scores to
    // the wrong labels. A last extent that is not pinned cannot be checked and passes.
    if (const auto classes = probsConstraint.pinnedExtent(probsConstraint.shape.size() - 1);
        classes && *classes != static_cast<std::int64_t>(labelCount))
      throw InferenceError::signatureMismatch("model emits " + std::to_string(*classes) +
                                              " labels but POLYPHONIC_CHARS.txt defines " + std::to_string(labelCount));
  }
  // The loop above has shown that this input exists, so the lookup needs no end check.
  const auto& ids = description.inputDescriptionsByName.find(name(Feature::inputIds))->second.multiArrayConstraint;
  if (ids.shape.empty()) return std::nullopt;
  const auto length = ids.pinnedExtent(ids.shape.size() - 1);
  // A flexible length, one below 2 or one too large for int counts as undeclared, which leaves the
  // choice to the constructor's fallback.
  if (!length || *length < 2 || *length > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(*length);
}

ml::MultiArray MandarinG2pwModel::makeMultiArray(std::span<const float> values, const ml::Shape& shape,
                                                 ml::MultiArrayDataType type) {
  return filled(values, shape, type);
}

ml::MultiArray MandarinG2pwModel::makeMultiArray(std::span<const std::int32_t> values, const ml::Shape& shape,
                                                 ml::MultiArrayDataType type) {
  return filled(values, shape, type);
}

std::vector<float> MandarinG2pwModel::infer(const ml::MultiArray& inputIds, const ml::MultiArray& attentionMask,
                                            const ml::MultiArray& tokenTypeIds, std::span<const float> phonemeMask,
                                            int charIndex, int tokenPosition) const {
  // Named copies give the one-element spans below an int32 object to point at.
  const std::int32_t charId = charIndex;
  const std::int32_t position = tokenPosition;
  ml::DictionaryFeatureProvider input({
      {std::string(name(Feature::inputIds)), inputIds},
      {std::string(name(Feature::attentionMask)), attentionMask},
      {std::string(name(Feature::tokenTypeIds)), tokenTypeIds},
      {std::string(name(Feature::phonemeMask)),
       makeMultiArray(phonemeMask, {1, static_cast<std::int64_t>(phonemeMask.size())},
                      ml::MultiArrayDataType::float32)},
      {std::string(name(Feature::charIds)), makeMultiArray(std::span(&charId, 1), {1}, ml::MultiArrayDataType::int32)},
      {std::string(name(Feature::positionIds)),
       makeMultiArray(std::span(&position, 1), {1}, ml::MultiArrayDataType::int32)},
  });
  // Counted before the call, so a run that throws is included. Relaxed order is enough because no
  // other data depends on the counter.
  predictionCount_.fetch_add(1, std::memory_order_relaxed);
  const auto output = model_.prediction(input);
  const auto probs = output.multiArray(name(Feature::probs));
  if (!probs) throw InferenceError::missingOutput(std::string(name(Feature::probs)));
  return scoresOf(*probs);
}

MandarinG2pwModel::Prediction MandarinG2pwModel::predict(const std::vector<std::string>& chars,
                                                         const std::vector<int>& targets,
                                                         const Readings& dictionaryReadings) const {
  Prediction result;
  if (targets.empty()) return result;
  // The sentence is encoded once and its three arrays serve every target; only the mask, character
  // index and token position differ between runs. The encoded vectors must hold exactly maxLength_
  // values, or makeMultiArray throws.
  const auto encoded = tokenizer_.encode(std::span<const std::string>(chars), maxLength_);
  const ml::Shape tokenShape{1, maxLength_};
  const auto inputIds = makeMultiArray(encoded.inputIds, tokenShape, ml::MultiArrayDataType::int32);
  const auto attentionMask = makeMultiArray(encoded.attentionMask, tokenShape, ml::MultiArrayDataType::int32);
  const auto tokenTypeIds = makeMultiArray(encoded.tokenTypeIds, tokenShape, ml::MultiArrayDataType::int32);
  const std::size_t labelCount = catalog_.labels.size();
  std::vector<float> phonemeMask(labelCount);
  for (int t : targets) {
    // Targets outside the text, or without an entry in the tokenizer's position table, get no
    // result rather than an error.
    if (t < 0 || static_cast<std::size_t>(t) >= chars.size() ||
        static_cast<std::size_t>(t) >= encoded.tokenPositionForChar.size())
      continue;
    const std::string& c = chars[static_cast<std::size_t>(t)];
    const std::vector<int>* candidates = catalog_.candidates(c);
    const int* charIndex = mandarin::findCanonical(catalog_.charIndex, c);
    if (!candidates || candidates->empty() || !charIndex) continue;
    std::optional<Alignment> alignment;
    if (const auto readings = dictionaryReadings.find(t); readings != dictionaryReadings.end()) {
      alignment = aligned(c, readings->second, *candidates, catalog_);
      // Readings were given but leave nothing to decide, so the target is passed over before the
      // costly run.
      if (!alignment) continue;
    }
    // The mask buffer is shared by all targets; without the reset, the classes of the previous
    // character would stay enabled.
    std::fill(phonemeMask.begin(), phonemeMask.end(), 0.0f);
    for (int k : *candidates) {
      if (k >= 0 && static_cast<std::size_t>(k) < labelCount) phonemeMask[static_cast<std::size_t>(k)] = 1.0f;
    }
    const auto scores = infer(inputIds, attentionMask, tokenTypeIds, phonemeMask, *charIndex,
                              encoded.tokenPositionForChar[static_cast<std::size_t>(t)]);
    if (alignment) {
      if (auto label = chosenByReading(scores, *alignment)) result[t] = std::move(*label);
      continue;
    }
    // Reached only when the caller gave no readings for the target. If no candidate has a usable
    // score, the first candidate still stands, unlike chosenByReading, which then returns none.
    // Ties keep the earlier candidate.
    int best = candidates->front();
    std::optional<float> bestScore;
    for (int k : *candidates) {
      if (k < 0 || static_cast<std::size_t>(k) >= scores.size()) continue;
      const float score = scores[static_cast<std::size_t>(k)];
      if (std::isnan(score)) continue;
      if (!bestScore || score > *bestScore) {
        best = k;
        bestScore = score;
      }
    }
    if (best >= 0 && static_cast<std::size_t>(best) < labelCount)
      result[t] = catalog_.labels[static_cast<std::size_t>(best)];
  }
  return result;
}

}  // namespace dezerezizi

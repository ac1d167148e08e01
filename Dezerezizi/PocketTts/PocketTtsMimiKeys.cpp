/*
 * Works out how a Mimi decoder's outputs connect to its inputs by comparing names, shapes and
 * trailing numbers. An output named like a state input feeds that input; the remaining inputs take
 * outputs of their own shape, in a fixed order. Discovery throws when the audio output or a needed
 * state output cannot be found.
 */
#include "Dezerezizi/PocketTts/PocketTtsMimiKeys.h"

#include "Dezerezizi/PocketTts/PocketTtsLayerKeys.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

namespace {

// Compared as a whole, so an output of shape [1, 1920] does not count as audio.
const std::vector<std::int64_t> audioShape = {1, 1, 1920};

// {1, 1, 1920} becomes "[1, 1, 1920]", and an empty shape becomes "[]".
std::string shapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

}  // namespace

// The text is built first because `name` and `shape` are moved away in the return.
PocketTtsMimiKeys::DiscoveryError PocketTtsMimiKeys::DiscoveryError::unmatchedStateInput(
    std::string name, std::vector<std::int64_t> shape) {
  std::string text =
      "PocketTTS Mimi decoder: no output of shape " + shapeText(shape) + " for state input '" + name + "'";
  return DiscoveryError(Kind::unmatchedStateInput, std::move(name), std::move(shape), std::move(text));
}

PocketTtsMimiKeys::DiscoveryError PocketTtsMimiKeys::DiscoveryError::missingAudioOutput() {
  return DiscoveryError(Kind::missingAudioOutput, "", {},
                        "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
}

// The order is part of the pairing: inputs of equal shape take outputs in this sequence, so
// reordering names would connect them to different outputs.
const std::vector<std::string>& PocketTtsMimiKeys::stateInputNames() {
  static const std::vector<std::string> names = {
      "upsample_partial", "attn0_cache",      "attn0_offset",    "attn1_cache",     "attn1_offset",
      "conv0_prev",       "conv0_first",      "convtr0_partial", "res0_conv0_prev", "res0_conv0_first",
      "res0_conv1_prev",  "res0_conv1_first", "convtr1_partial", "res1_conv0_prev", "res1_conv0_first",
      "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial", "res2_conv0_prev", "res2_conv0_first",
      "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev", "conv_final_first"};
  return names;
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const platform::ml::ModelDescription& description) {
  PocketTtsMimiKeys keys;
  // The first by name.
  const std::string* audio = nullptr;
  for (const auto& [name, feature] : description.outputDescriptionsByName) {
    if (feature.type == platform::ml::FeatureType::multiArray && feature.multiArrayConstraint.shape == audioShape) {
      audio = &name;
      break;
    }
  }
  if (!audio) throw DiscoveryError::missingAudioOutput();
  keys.audioOutput = *audio;

  // Array inputs outside the fixed list keep their shape here but get no entry in the mapping.
  for (const auto& [name, feature] : description.inputDescriptionsByName) {
    if (name != "latent" && feature.type == platform::ml::FeatureType::multiArray) {
      keys.stateShapes.emplace(name, feature.multiArrayConstraint.shape);
    }
  }
  std::map<std::string, std::string> sameNamed;
  std::map<std::vector<std::int64_t>, std::vector<std::string>> candidates;
  for (const auto& [name, feature] : description.outputDescriptionsByName) {
    if (name == keys.audioOutput) continue;
    // Keeping same-named outputs out of the candidates stops them from being handed to another
    // input of equal shape.
    if (keys.stateShapes.count(name)) {
      sameNamed.emplace(name, name);
    } else if (feature.type == platform::ml::FeatureType::multiArray) {
      candidates[feature.multiArrayConstraint.shape].push_back(name);
    }
  }
  // Each list in serving order; taken from the front.
  std::map<std::vector<std::int64_t>, std::size_t> taken;
  // Sorting by number puts "var_9" before "var_12", which plain text order would reverse.
  for (auto& [shape, names] : candidates) PocketTtsLayerKeys::sortByKey(names, PocketTtsLayerKeys::layerNumber);

  for (const std::string& input : stateInputNames()) {
    const auto shape = keys.stateShapes.find(input);
    // A listed input that this model lacks is skipped without error.
    if (shape == keys.stateShapes.end()) continue;
    if (const auto same = sameNamed.find(input); same != sameNamed.end()) {
      keys.stateMapping.emplace_back(input, same->second);
      continue;
    }
    const auto list = candidates.find(shape->second);
    // Counts how many outputs of this shape are used, starting at zero. If conv0_first and
    // res0_conv0_first share a shape with var_12 and var_9, conv0_first takes var_9 and
    // res0_conv0_first takes var_12; a third such input would throw. Outputs left over are
    // ignored.
    std::size_t& next = taken[shape->second];
    if (list == candidates.end() || next >= list->second.size()) {
      throw DiscoveryError::unmatchedStateInput(input, shape->second);
    }
    keys.stateMapping.emplace_back(input, list->second[next++]);
  }
  return keys;
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const platform::ml::Model& model) {
  return discover(model.modelDescription());
}

}  // namespace dezerezizi

// Finding the streaming-state outputs of the PocketTts models from their
// descriptions: the two sort keys and their order, the transformer layer
// keys with their errors, the fixed names, and the Mimi state mapping.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTtsLayerKeys.h"
#include "Dezerezizi/PocketTts/PocketTtsMimiKeys.h"

using namespace dezerezizi;
namespace ml = platform::ml;

namespace {

using Shape = std::vector<std::int64_t>;
// Discovery tells outputs apart by shape, so these four must stay different from one another. A
// step model here has one cache and one position per layer, plus a single transformer and a single
// eos output when it is a flow model.
const Shape cache = {2, 1, 512, 16, 64}, position = {1}, transformer = {1, 1, 1024}, eos = {1, 1, 1};

// Sets just the name, type and shape. The type defaults to a multi-array because an output of
// another type is passed over even when its shape fits, which stepOutputs relies on.
ml::FeatureDescription feature(const std::string& name, const Shape& shape,
                               ml::FeatureType type = ml::FeatureType::multiArray) {
  ml::FeatureDescription description;
  description.name = name;
  description.type = type;
  description.multiArrayConstraint.shape = shape;
  return description;
}

// Both maps are keyed by name, so names within one list must differ: emplace keeps the first entry
// and silently drops a later one with the same name.
ml::ModelDescription model(const std::vector<ml::FeatureDescription>& outputs,
                           const std::vector<ml::FeatureDescription>& inputs = {}) {
  ml::ModelDescription description;
  for (const auto& f : outputs) description.outputDescriptionsByName.emplace(f.name, f);
  for (const auto& f : inputs) description.inputDescriptionsByName.emplace(f.name, f);
  return description;
}

// layerNumber reads the run of ASCII digits at the end of a name. A sign is not part of it, so
// "v-5" gives 5, and leading zeros vanish, so "x007" gives 7. No run, a non-ASCII digit in it, or
// a value past the 64-bit range gives no number instead of a wrapped one.
TEST(PocketTtsKeys, TheSortKeysReadTrailingAndCacheNumbers) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> numbers = {
      {"var_123", 123},
      {"position", std::nullopt},
      {"", std::nullopt},
      {"12", 12},
      {"v-5", 5},
      {"x007", 7},
      {"var_\xd9\xa1\xd9\xa2", std::nullopt},  // Arabic-Indic digits: numeric, not ASCII
      {"var_1\xd9\xa2", std::nullopt},         // a mixed run
      {"half\xc2\xbd", std::nullopt},          // a numeric fraction
      {"var_99999999999999999999", std::nullopt},
      {"var_9223372036854775807", 9223372036854775807},
  };
  for (const auto& [name, want] : numbers) EXPECT_EQ(PocketTtsLayerKeys::layerNumber(name), want) << name;

  // The cache index is the number between "new_cache_" and the next underscore, halved and rounded
  // down: 3 gives 1, 7 gives 3, and -1 gives -1 where plain integer division would give 0. Without
  // that closing underscore there is no index, so "new_cache_11" has none.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> indices = {
      {"new_cache_1_out", 0},
      {"new_cache_3_out", 1},
      {"new_cache_7_x", 3},
      {"new_cache_0_x", 0},
      {"new_cache_-1_x", -1},
      {"new_cache_+5_x", 2},
      {"new_cache_-9223372036854775808_x", -4611686018427387904},
      {"new_cache_1", std::nullopt},
      {"new_cache_11", std::nullopt},
      {"new_cache__x", std::nullopt},
      {"new_cache_a_x", std::nullopt},
      {"cache_1_out", std::nullopt},
  };
  for (const auto& [name, want] : indices) EXPECT_EQ(PocketTtsLayerKeys::cacheLayerIndex(name), want) << name;

  // Names with a number come first in numeric order, so 9 precedes 20. Equal numbers fall back to
  // the name ("var_9" before "x_9"), and names without a number follow in string order.
  std::vector<std::string> names = {"b", "var_20", "a", "var_9", "x_9"};
  PocketTtsLayerKeys::sortByKey(names, PocketTtsLayerKeys::layerNumber);
  EXPECT_EQ(names, (std::vector<std::string>{"var_9", "x_9", "var_20", "a", "b"}));
}

// Builds the outputs of a step model in a deliberately unsorted order, with two decoys at the end.
// The flags leave out a flow output, and a position count different from the cache count provokes
// the mismatch error.
std::vector<ml::FeatureDescription> stepOutputs(const std::vector<std::string>& caches, int positions,
                                                bool withTransformer, bool withEos) {
  std::vector<ml::FeatureDescription> outputs;
  for (const auto& name : caches) outputs.push_back(feature(name, cache));
  // Out of order and of mixed width, so neither insertion order nor string order gives the
  // expected result. There are eight numbers, so positions must not exceed 8.
  const int numbers[] = {40, 2, 31, 7, 100, 15, 3, 8};
  for (int i = 0; i < positions; ++i) outputs.push_back(feature("var_" + std::to_string(numbers[i]), position));
  if (withTransformer) outputs.push_back(feature("var_500", transformer));
  if (withEos) outputs.push_back(feature("var_600", eos));
  // Its last extent is 32, which matches none of the four known shapes, so discovery has to ignore
  // it.
  outputs.push_back(feature("logits", {1, 1, 32}));
  // Has the cache shape and a valid index (99 halves to 49) but the state type. Were it counted,
  // six caches would become seven and the layer check would fail.
  outputs.push_back(feature("new_cache_99_state", cache, ml::FeatureType::state));
  return outputs;
}

// The odd numbers 1 to 11 halve to the indices 0 to 5, one per layer. They are shuffled so that
// sorting is really exercised.
std::vector<std::string> sixCaches() {
  return {"new_cache_11_out", "new_cache_3_out", "new_cache_9_out",
          "new_cache_1_out",  "new_cache_7_out", "new_cache_5_out"};
}

TEST(PocketTtsKeys, LayerKeysComeInLayerOrder) {
  const auto keys =
      PocketTtsLayerKeys::discover(model(stepOutputs(sixCaches(), 6, true, true)), true, 6, "flowlm_step");
  EXPECT_EQ(keys.cacheKeys, (std::vector<std::string>{"new_cache_1_out", "new_cache_3_out", "new_cache_5_out",
                                                      "new_cache_7_out", "new_cache_9_out", "new_cache_11_out"}));
  // Numeric order matters here: as strings, "var_100" and "var_15" would come before "var_2", and
  // positions would be paired with the wrong caches.
  EXPECT_EQ(keys.positionKeys, (std::vector<std::string>{"var_2", "var_7", "var_15", "var_31", "var_40", "var_100"}));
  // Discovered caches hold keys and values in one output, so there is no separate list of value
  // caches, unlike with the fixed names below.
  EXPECT_FALSE(keys.vCacheKeys);
  EXPECT_EQ(keys.transformerOut, "var_500");
  EXPECT_EQ(keys.eosLogit, "var_600");

  // Without an index: string order, after every name that has one.
  const auto unindexed = PocketTtsLayerKeys::discover(
      model(stepOutputs({"new_cache_1", "new_cache_3", "new_cache_5", "new_cache_7", "new_cache_9", "new_cache_11"}, 6,
                        false, false)),
      false, 6, "cond_prefill");
  // With the closing underscore gone no index can be read, so "new_cache_11" lands directly after
  // "new_cache_1", its prefix.
  EXPECT_EQ(unindexed.cacheKeys, (std::vector<std::string>{"new_cache_1", "new_cache_11", "new_cache_3", "new_cache_5",
                                                           "new_cache_7", "new_cache_9"}));
  // "kv" counts as a cache through its shape alone; its name only decides where it is sorted.
  // Three caches and three positions satisfy an expected layer count of 3.
  const auto mixed = PocketTtsLayerKeys::discover(
      model(stepOutputs({"kv", "new_cache_3_out", "new_cache_1_out"}, 3, false, false)), false, 3, "cond_prefill");
  EXPECT_EQ(mixed.cacheKeys, (std::vector<std::string>{"new_cache_1_out", "new_cache_3_out", "kv"}));

  // A conditioning model keeps no flow outputs even when it has them; of
  // several with one shape, the last by name.
  auto outputs = stepOutputs(sixCaches(), 6, true, true);
  outputs.push_back(feature("var_499", transformer));
  outputs.push_back(feature("zzz", transformer));
  EXPECT_EQ(PocketTtsLayerKeys::discover(model(outputs), true, 6, "flowlm_step").transformerOut, "zzz");
  const auto cond = PocketTtsLayerKeys::discover(model(outputs), false, 6, "cond_prefill");
  EXPECT_FALSE(cond.transformerOut);
  EXPECT_FALSE(cond.eosLogit);
}

// Each case breaks one condition and leaves the others satisfied, so the reported kind does not
// depend on the order of the checks. The texts are compared whole because they carry the model
// name and the counts found.
TEST(PocketTtsKeys, LayerKeyFaultsSayWhatIsMissing) {
  using Error = PocketTtsLayerKeys::DiscoveryError;
  // One faulty discovery call, kept as a function so that it runs inside the try block of the
  // loop, with the kind and the full text it must raise.
  struct Case {
    std::string label;
    std::function<void()> call;
    Error::Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"24 layers expected",
       [] { PocketTtsLayerKeys::discover(model(stepOutputs(sixCaches(), 6, true, true)), true, 24, "flowlm_step"); },
       Error::Kind::shapeMismatch, "PocketTTS layer-key discovery on flowlm_step: expected 24 cache outputs, found 6"},
      {"a position short",
       [] { PocketTtsLayerKeys::discover(model(stepOutputs(sixCaches(), 5, true, true)), true, 6, "flowlm_step"); },
       Error::Kind::positionMismatch,
       "PocketTTS layer-key discovery on flowlm_step: 6 cache outputs but 5 position outputs"},
      {"no flow outputs",
       [] { PocketTtsLayerKeys::discover(model(stepOutputs(sixCaches(), 6, false, false)), true, 6, "flowlm_step"); },
       Error::Kind::missingFlowLMOutputs,
       "PocketTTS flowlm_step missing flowlm outputs (transformer=false, eos=false)"},
      {"no logit",
       [] { PocketTtsLayerKeys::discover(model(stepOutputs(sixCaches(), 6, true, false)), true, 6, "flowlm_step"); },
       Error::Kind::missingFlowLMOutputs, "PocketTTS flowlm_step missing flowlm outputs (transformer=true, eos=false)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      c.call();
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_EQ(error.localizedDescription(), c.text);
      EXPECT_EQ(std::string(error.what()), c.text);
    }
  }
  // The same outputs that fail as "no flow outputs" above are accepted once the flow flag is
  // false.
  EXPECT_NO_THROW(
      PocketTtsLayerKeys::discover(model(stepOutputs(sixCaches(), 6, false, false)), false, 6, "cond_prefill"));
}

TEST(PocketTtsKeys, FixedNamesNeedNoModel) {
  // Here the names are derived from the layer count: two layers give the suffixes 0 and 1 in each
  // list, and keys and values have separate caches.
  const auto keys = PocketTtsLayerKeys::fixed(2, true);
  EXPECT_EQ(keys.cacheKeys, (std::vector<std::string>{"new_k_cache0", "new_k_cache1"}));
  EXPECT_EQ(keys.vCacheKeys, (std::vector<std::string>{"new_v_cache0", "new_v_cache1"}));
  EXPECT_EQ(keys.positionKeys, (std::vector<std::string>{"new_position0", "new_position1"}));
  EXPECT_EQ(keys.transformerOut, "transformer_out");
  EXPECT_EQ(keys.eosLogit, "is_eos");
  // Zero layers are valid and give empty lists. The false flag leaves both flow names unset, as it
  // does for discovery.
  const auto none = PocketTtsLayerKeys::fixed(0, false);
  EXPECT_TRUE(none.cacheKeys.empty());
  EXPECT_TRUE(none.positionKeys.empty());
  EXPECT_FALSE(none.transformerOut);
  EXPECT_FALSE(none.eosLogit);
}

// A decoder with "latent", every state input of the list, and one output
// per input named "var_" + a number, the shapes shared in pairs.
struct Decoder {
  std::vector<ml::FeatureDescription> inputs = {feature("latent", {1, 32})};
  std::vector<ml::FeatureDescription> outputs = {feature("audio", {1, 1, 1920})};
  Decoder() {
    const auto& names = PocketTtsMimiKeys::stateInputNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Integer division pairs the inputs: i = 0 and 1 both give {1, 1, 6}, i = 2 and 3 give {1,
      // 2, 6}. Shape alone therefore cannot settle a match, and the number has to break the tie.
      const Shape shape = {1, static_cast<std::int64_t>(i / 2 + 1), 6};
      inputs.push_back(feature(names[i], shape));
      // The numbers fall as i rises (1000, 990, 980, ...), so within a pair the earlier input is
      // matched to the output that was added for the later one.
      outputs.push_back(feature("var_" + std::to_string(1000 - 10 * static_cast<int>(i)), shape));
    }
  }
  // Built on demand, so that changes a test makes to inputs or outputs after construction are
  // included.
  ml::ModelDescription description() const { return model(outputs, inputs); }
};

TEST(PocketTtsKeys, MimiStatesTakeTheirOutputsInListOrder) {
  Decoder decoder;
  // "attn0_cache" has an output of its own name, which wins over the
  // smaller numbers of its shape.
  decoder.outputs.push_back(feature("attn0_cache", {1, 1, 6}));
  // A state input outside the fixed list: its shape is recorded, but it gets no entry in the
  // mapping.
  decoder.inputs.push_back(feature("extra_state", {3}));
  // The smallest number of all, but no listed input has this shape. Shape is matched before
  // numbers are compared, so it must stay unused.
  decoder.outputs.push_back(feature("var_1", {9, 9}));
  const auto keys = PocketTtsMimiKeys::discover(decoder.description());
  EXPECT_EQ(keys.audioOutput, "audio");
  const auto& names = PocketTtsMimiKeys::stateInputNames();
  ASSERT_EQ(keys.stateMapping.size(), names.size());
  // Inputs 2k and 2k + 1 share a shape with outputs 1000 - 20k and
  // 1000 - 20k - 10: the earlier input takes the smaller number.
  EXPECT_EQ(keys.stateMapping[0], (std::pair<std::string, std::string>{"upsample_partial", "var_990"}));
  EXPECT_EQ(keys.stateMapping[1], (std::pair<std::string, std::string>{"attn0_cache", "attn0_cache"}));
  // The second pair shares {1, 2, 6} with var_980 and var_970. This input comes first in the list
  // and takes 970, which leaves 980 for the next one.
  EXPECT_EQ(keys.stateMapping[2], (std::pair<std::string, std::string>{"attn0_offset", "var_970"}));
  EXPECT_EQ(keys.stateMapping[3], (std::pair<std::string, std::string>{"attn1_cache", "var_980"}));
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(keys.stateMapping[i].first, names[i]);
  // One shape per listed input plus extra_state; "latent" is an input too but not a state, so it
  // is left out.
  EXPECT_EQ(keys.stateShapes.size(), names.size() + 1);
  EXPECT_EQ(keys.stateShapes.at("extra_state"), Shape{3});
  EXPECT_EQ(keys.stateShapes.count("latent"), 0u);

  // A list name the model lacks is skipped.
  Decoder fewer;
  fewer.inputs.erase(fewer.inputs.begin() + 1);  // upsample_partial
  // The output that would have gone to the removed input is left over, and a surplus output is no
  // error.
  EXPECT_EQ(PocketTtsMimiKeys::discover(fewer.description()).stateMapping.size(), names.size() - 1);
}

TEST(PocketTtsKeys, MimiFaultsNameTheInputOrTheAudio) {
  using Error = PocketTtsMimiKeys::DiscoveryError;
  Decoder unmatched;
  // Index 0 is the audio, 1 is var_1000 and 2 is var_990. With var_990 gone, upsample_partial
  // takes var_1000 and nothing of that shape remains for attn0_cache.
  unmatched.outputs.erase(unmatched.outputs.begin() + 2);  // one of upsample_partial's and attn0_cache's shape
  try {
    PocketTtsMimiKeys::discover(unmatched.description());
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), Error::Kind::unmatchedStateInput);
    EXPECT_EQ(error.name(), "attn0_cache");
    EXPECT_EQ(error.shape(), (Shape{1, 1, 6}));
    EXPECT_EQ(error.localizedDescription(),
              "PocketTTS Mimi decoder: no output of shape [1, 1, 6] for state input 'attn0_cache'");
  }
  // Without audio it fails on that first, whatever the states.
  unmatched.outputs.erase(unmatched.outputs.begin());
  // Both faults are present now, since the state output removed earlier is still absent, so the
  // error kind shows which check runs first.
  try {
    PocketTtsMimiKeys::discover(unmatched.description());
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), Error::Kind::missingAudioOutput);
    EXPECT_EQ(error.localizedDescription(), "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
  }
}

}  // namespace

/*
 * Drives the synthesizer's cache functions mostly against scripted answers: a Seam takes the
 * predictions of models made by seamModel, returns what the test set for each model name, and
 * records the inputs. The cache record under test holds one cache array and one position counter
 * per layer, plus separate value caches in the split layout. Prefill and flow steps feed the
 * record to a model, and updateCache puts the outputs back into it. MultiArray copies share
 * memory, so many checks are about which holder sees a write. The last test runs real models
 * instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTtsLayerKeys.h"
#include "Dezerezizi/PocketTts/PocketTtsSynthesizer.h"
#include "Dezerezizi/PocketTts/SeededRNG.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsSeamSupport.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsTestSupport.h"
#include "Dezerezizi/tests/support/PocketTtsModelWriter.h"
#include "Dezerezizi/tests/support/PocketTtsPredictionRecorder.h"

namespace dezerezizi {
namespace {

using S = PocketTtsSynthesizer;
using namespace pockettts_test;

// Row r is filled with base + r through the integer division, so a value tells which row it came
// from: rows(300, 1.0f) has 300.0 throughout row 299.
std::vector<float> rows(std::int64_t count, float base) {
  std::vector<float> out(static_cast<std::size_t>(count * 1024));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = base + static_cast<float>(i / 1024);
  return out;
}

// The value is stored in the array's own data type, so the tests can give counters of different
// types the same position.
MultiArray counterOf(MultiArrayDataType type, double value) {
  MultiArray array({1}, type);
  array.setValue(0, value);
  return array;
}

TEST(PocketTtsKVCache, CondPrefillBatchesRowsAndZeroFillsTheRest) {
  Seam seam;
  const auto keys = combinedKeys(2, false);
  seam.answer("cond_prefill", conditionerAnswer(keys));
  const auto model = seamModel("cond_prefill");
  auto record = S::emptyKVCacheState(2, false);

  // Zero rows with an empty source is a valid request that returns without a prediction.
  S::condPrefill({}, 0, record, model, keys);
  EXPECT_TRUE(seam.calls().empty());

  const auto flat = rows(300, 1.0f);
  S::condPrefill(flat, 300, record, model, keys);
  const auto calls = seam.calls();
  // One batch takes 256 rows, so 300 rows go out as 256 and then 44. valid_len tells the model how
  // many rows of the fixed-size batch count.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(values(calls[0].inputs.at("valid_len").multiArrayValue()), std::vector<float>{256});
  EXPECT_EQ(values(calls[1].inputs.at("valid_len").multiArrayValue()), std::vector<float>{44});
  const auto second = values(calls[1].inputs.at("conditioning").multiArrayValue());
  ASSERT_EQ(second.size(), 256u * 1024u);
  // Index 43 is the last of the 44 rows in the second batch, which is row 256 + 43 = 299 of the
  // source and so holds 1 + 299. From row 44 on the batch must be zero.
  EXPECT_EQ(second[43 * 1024], 1.0f + 299);
  for (std::size_t i = 44 * 1024; i < second.size(); ++i) ASSERT_EQ(second[i], 0.0f) << i;
  EXPECT_EQ(S::currentPosition(record.positions), 300);
  // One position takes 16 * 64 = 1024 floats and a layer has 512 positions, so the second half of
  // a combined cache starts at 512 * 1024 = 524288. Row 299 must land at position 299 in both
  // halves, which shows that the second batch continued at 256 and did not start over at 0.
  EXPECT_EQ(record.caches[1][299 * 1024], 300.0f);
  EXPECT_EQ(record.caches[1][524288 + 299 * 1024], 300.0f);

  // A flat array two and a half rows long, for three rows: the rest of the
  // batch stays zero and nothing past the source is read.
  Seam shortSeam;
  // The newest Seam gets the predictions although the first one is still in scope, so the call
  // made here is at index 0 of shortSeam.
  shortSeam.answer("cond_prefill", conditionerAnswer(keys));
  auto fresh = S::emptyKVCacheState(2, false);
  std::vector<float> shortFlat(2 * 1024 + 512, 7.0f);
  S::condPrefill(shortFlat, 3, fresh, model, keys);
  const auto sent = values(shortSeam.calls().at(0).inputs.at("conditioning").multiArrayValue());
  EXPECT_EQ(sent[2 * 1024 + 511], 7.0f);
  for (std::size_t i = 2 * 1024 + 512; i < sent.size(); ++i) ASSERT_EQ(sent[i], 0.0f) << i;

  // The capacity is checked once, for all rows, before any call.
  Seam full;
  auto nearlyFull = S::emptyKVCacheState(2, false);
  // 500 + 13 = 513 is one past the capacity. The source has 300 rows and 13 would fit in one
  // batch, so capacity is the only ground for refusal. Each counter is replaced by a new array and
  // not written through its handle.
  for (auto& p : nearlyFull.positions) p = counterOf(MultiArrayDataType::float32, 500);
  EXPECT_EQ(processingMessage([&] { S::condPrefill(flat, 13, nearlyFull, model, keys); }),
            "PocketTTS KV cache capacity exceeded: position 500, requested 13 additional position(s), capacity 512");
  EXPECT_TRUE(full.calls().empty());
}

// An aggregate: giving just the keys is enough, since both models have default initialisers.
struct PrefillModels {
  PocketTtsLayerKeys keys;
  platform::ml::Model step = seamModel("cond_step");
  platform::ml::Model prefill = seamModel("cond_prefill");
};

TEST(PocketTtsKVCache, PrefillNeedsTheBosRowOnlyForPromptVoices) {
  PrefillModels m{combinedKeys(2, false)};
  Seam seam;
  seam.answer("cond_step", conditionerAnswer(m.keys));
  seam.answer("cond_prefill", conditionerAnswer(m.keys));
  const std::vector<std::vector<float>> text = {std::vector<float>(1024, 5.0f)};

  // A voice without prompt or snapshot needs no BOS row, so nullopt is accepted and the single
  // text row alone moves the position to 1.
  const auto none = S::prefillKVCache({}, text, std::nullopt, m.step, m.keys, m.prefill, m.keys, true);
  EXPECT_EQ(S::currentPosition(none.positions), 1);

  PocketTtsVoiceData prompt{rows(1, 2.0f), 1, std::nullopt};
  // The count taken here is compared again at the end, which proves that none of the refused
  // requests between reached a model.
  const auto before = seam.calls().size();
  EXPECT_EQ(processingMessage(
                [&] { S::prefillKVCache(prompt, text, std::nullopt, m.step, m.keys, m.prefill, m.keys, true); }),
            "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack "
            "to get constants_bin/bos_before_voice.bin.");
  EXPECT_EQ(processingMessage([&] {
              S::prefillKVCache(prompt, text, std::vector<float>(1000), m.step, m.keys, m.prefill, m.keys, true);
            }),
            "bos_before_voice has 1000 floats, expected 1024");
  // Mended: a prompt shorter than its length says, and a short text row,
  // are refused before any call.
  PocketTtsVoiceData shortPrompt{rows(1, 2.0f), 2, std::nullopt};
  // The voice claims 2 frames, which needs 2 * 1024 floats, but carries 1024. The BOS row is given
  // at its right size so that the prompt check is the one that fires.
  EXPECT_EQ(processingMessage([&] {
              S::prefillKVCache(shortPrompt, text, std::vector<float>(1024), m.step, m.keys, m.prefill, m.keys, true);
            }),
            "PocketTTS voice audio prompt has 1024 values, expected 2048");
  EXPECT_EQ(processingMessage([&] {
              S::prefillKVCache({}, {std::vector<float>(1023)}, std::nullopt, m.step, m.keys, m.prefill, m.keys, true);
            }),
            "PocketTTS conditioning row has 1023 values, expected 1024");
  EXPECT_EQ(seam.calls().size(), before);
}

TEST(PocketTtsKVCache, BatchedAndPerRowPrefillGiveEqualRecords) {
  for (const bool split : {false, true}) {
    PrefillModels m{split ? splitKeys(2, false) : combinedKeys(2, false)};
    Seam seam;
    seam.answer("cond_step", conditionerAnswer(m.keys));
    seam.answer("cond_prefill", conditionerAnswer(m.keys));
    PocketTtsVoiceData prompt{rows(3, 10.0f), 3, std::nullopt};
    const std::vector<float> bos(1024, -1.0f);
    const std::vector<std::vector<float>> text = {std::vector<float>(1024, 5.0f), std::vector<float>(1024, 6.0f)};

    const auto batched = S::prefillKVCache(prompt, text, bos, m.step, m.keys, m.prefill, m.keys, true);
    // The voice prefix of 1 + 3 rows and the 2 text rows are sent as separate batches, hence two
    // calls although all six rows would fit in one.
    EXPECT_EQ(seam.calls("cond_prefill").size(), 2u);
    EXPECT_EQ(seam.calls("cond_step").size(), 0u);
    // Leaving out the prefill keys selects the per-row path, even with the prefill model still
    // passed. That gives one cond_step call for each of the 1 + 3 + 2 = 6 rows.
    const auto perRow = S::prefillKVCache(prompt, text, bos, m.step, m.keys, m.prefill, std::nullopt, true);
    EXPECT_EQ(seam.calls("cond_step").size(), 6u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(values(batched.caches[i]), values(perRow.caches[i])) << split;
      if (split) {
        EXPECT_EQ(values((*batched.vCaches)[i]), values((*perRow.vCaches)[i]));
      }
      EXPECT_EQ(values(batched.positions[i]), std::vector<float>{6});
    }
    // Voice prefix first (bos row, prompt frames), then the text.
    EXPECT_EQ(batched.caches[0][0], -1.0f);
    // Positions 1 to 3 hold the prompt frames 10, 11 and 12, and positions 4 and 5 hold the text
    // rows 5 and 6. Checking the last frame and the last text row pins the order.
    EXPECT_EQ(batched.caches[0][3 * 1024], 12.0f);
    EXPECT_EQ(batched.caches[0][5 * 1024], 6.0f);
  }
}

TEST(PocketTtsKVCache, RecordsFromSnapshots) {
  std::vector<PocketTtsVoiceCacheSnapshot::LayerCache> layers(2);
  for (std::size_t l = 0; l < 2; ++l) {
    // A snapshot layer packs both halves without gaps: 3 positions * 1024 floats of keys, then as
    // many of values. Counting from 1 keeps 0 free to mean a place that was not filled.
    layers[l].cache.resize(3 * 2048);
    for (std::size_t i = 0; i < layers[l].cache.size(); ++i) layers[l].cache[i] = static_cast<float>(i + 1);
    layers[l].offset = 3;
  }
  const auto combined = S::kvCacheStateFromSnapshot(layers, 3, 2, false);
  EXPECT_FALSE(combined.vCaches);
  EXPECT_EQ(combined.caches[1].shape(), (platform::ml::Shape{2, 1, 512, 16, 64}));
  EXPECT_EQ(combined.caches[1][0], 1.0f);
  EXPECT_EQ(combined.caches[1][3 * 1024 - 1], 3.0f * 1024);
  // The keys end at index 3071 with the value 3072, and the rest of that half stays zero. The
  // values begin with 3073, and they must move from index 3072 in the snapshot to 524288 in the
  // record, because the record's halves are sized for the full capacity.
  EXPECT_EQ(combined.caches[1][3 * 1024], 0.0f);
  EXPECT_EQ(combined.caches[1][524288], 3.0f * 1024 + 1);
  EXPECT_EQ(combined.caches[1][524288 + 3 * 1024], 0.0f);
  EXPECT_EQ(values(combined.positions[0]), std::vector<float>{3});

  const auto split = S::kvCacheStateFromSnapshot(layers, 3, 2, true);
  ASSERT_TRUE(split.vCaches);
  EXPECT_EQ(split.caches[0].shape(), (platform::ml::Shape{1, 512, 16, 64}));
  // In the split layout the same 3073 opens a separate value array, so no offset of 524288
  // applies.
  EXPECT_EQ((*split.vCaches)[0][0], 3.0f * 1024 + 1);
  EXPECT_EQ(split.caches[0][3 * 1024 - 1], 3.0f * 1024);

  // With a sequence length of 0 the caches stay empty, yet the counters still come from each
  // layer's own offset and not from the length.
  std::vector<PocketTtsVoiceCacheSnapshot::LayerCache> empty = {{{}, 4}, {{}, 9}};
  const auto zero = S::kvCacheStateFromSnapshot(empty, 0, 2, false);
  const auto zeros = values(zero.caches[0]);
  EXPECT_TRUE(std::all_of(zeros.begin(), zeros.end(), [](float v) { return v == 0.0f; }));
  EXPECT_EQ(values(zero.positions[1]), std::vector<float>{9});

  auto tooMany = layers;
  tooMany[1].cache.push_back(0.0f);
  // The extra float goes in before the layer is duplicated, so layers 1 and 2 both have 6145 and
  // the message names the first of them. Three layers are asked for, which lets the count check
  // pass.
  tooMany.push_back(tooMany[1]);
  EXPECT_EQ(processingMessage([&] { S::kvCacheStateFromSnapshot(tooMany, 3, 3, false); }),
            "voice snapshot layer 1 has 6145 floats, expected 6144");
  EXPECT_EQ(processingMessage([&] { S::kvCacheStateFromSnapshot(layers, 3, 6, false); }),
            "voice snapshot layer count 2 != model layer count 6");
  // These layers are also far too short for 513 positions, so the message shows that capacity is
  // checked before the layer sizes.
  EXPECT_EQ(processingMessage([&] { S::kvCacheStateFromSnapshot(layers, 513, 2, false); }),
            "voice snapshot seqLen 513 exceeds model capacity 512");
}

TEST(PocketTtsKVCache, PositionCountersByDataType) {
  using T = MultiArrayDataType;
  // Counters are cut down to whole positions before they are compared, so 7.9 agrees with 7.
  EXPECT_EQ(S::currentPosition({counterOf(T::float32, 7), counterOf(T::float32, 7.9)}), 7);
  // The layers' counters need not share a data type, as long as the positions agree.
  EXPECT_EQ(S::currentPosition({counterOf(T::int32, 7), counterOf(T::float16, 7)}), 7);
  EXPECT_EQ(processingMessage([] {
              S::currentPosition({counterOf(T::float32, 7), counterOf(T::float32, 8)});
            }),
            "PocketTTS KV cache layer positions are inconsistent");
  EXPECT_EQ(processingMessage([] { S::currentPosition({}); }), "PocketTTS KV cache state has no position counters");
  // 3e9 is finite but beyond the largest 32-bit int, 2147483647. Converting a floating value that
  // does not fit the integer type is undefined in C++, so such counters have to be refused first,
  // along with NaN and infinity.
  const std::vector<std::pair<double, std::string>> bad = {{std::numeric_limits<double>::quiet_NaN(), "nan"},
                                                           {std::numeric_limits<double>::infinity(), "inf"},
                                                           {3e9, "3000000000"},
                                                           {-3e9, "-3000000000"}};
  // A lambda may not capture a structured binding under clang.
  for (const auto& entry : bad) {
    const double value = entry.first;
    EXPECT_EQ(processingMessage([&] { S::currentPosition({counterOf(T::float32, value)}); }),
              "PocketTTS KV cache position counter " + entry.second + " is not a finite position");
  }
}

TEST(PocketTtsKVCache, UpdateCacheKeepsEarlierLayersWhenALaterOutputIsMissing) {
  const auto keys = splitKeys(3, false);
  auto record = S::emptyKVCacheState(3, true);
  // This copies the handles and not the data, so isSameArray can later tell an untouched layer
  // from a replaced one.
  const auto old = record;
  const MultiArray k0({1}, MultiArrayDataType::float32), v0({1}, MultiArrayDataType::float32);
  // Layer 0 is complete, layer 1 lacks only its value cache, and layer 2 has nothing. The update
  // therefore has to get partway before it throws.
  DictionaryFeatureProvider outputs({{"new_k_cache0", k0},
                                     {"new_v_cache0", v0},
                                     {"new_position0", floats({1}, {1})},
                                     {"new_k_cache1", k0},
                                     {"new_position1", floats({1}, {1})}});
  EXPECT_EQ(processingMessage([&] { S::updateCache(outputs, record, keys, "flowlm_step"); }),
            "Missing flowlm_step v-cache output: new_v_cache1");
  // An update is not undone when it fails. After this error the record mixes new and old layers,
  // and a caller must not go on generating with it.
  EXPECT_TRUE(record.caches[0].isSameArray(k0));
  EXPECT_TRUE((*record.vCaches)[0].isSameArray(v0));
  EXPECT_TRUE(record.caches[1].isSameArray(k0));  // replaced before its v-cache was looked up
  EXPECT_TRUE(record.caches[2].isSameArray(old.caches[2]));

  const auto combined = combinedKeys(2, false);
  auto two = S::emptyKVCacheState(2, false);
  // Within a layer the cache is looked up before the position: with no outputs at all the cache is
  // reported, and with just the cache present the position is.
  EXPECT_EQ(processingMessage([&] { S::updateCache(DictionaryFeatureProvider{}, two, combined, "cond_step"); }),
            "Missing cond_step cache output: new_cache0");
  EXPECT_EQ(processingMessage([&] {
              S::updateCache(DictionaryFeatureProvider({{"new_cache0", k0}}), two, combined, "cond_prefill");
            }),
            "Missing cond_prefill position output: new_position0");
  // Mended: a record with fewer layers than the keys name.
  auto one = S::emptyKVCacheState(1, false);
  // The outputs use the split names and have no new_cache0, so a lookup would give a missing
  // output message. Getting the count message instead shows that the layer count is compared
  // first.
  EXPECT_EQ(processingMessage([&] { S::updateCache(outputs, one, combined, "cond_step"); }),
            "PocketTTS KV cache has 1 layers, cond_step keys name 2");
}

TEST(PocketTtsKVCache, FlowStepInputsFollowTheLayout) {
  for (const bool split : {false, true}) {
    const auto keys = split ? splitKeys(2, true) : combinedKeys(2, true);
    Seam seam;
    // The function decides from the position whether the answer signals the end. The counters are
    // set to 4 below, so it holds for this step, and the logit comes back as 0.
    seam.answer("flowlm_step", flowAnswer(keys, [](std::int64_t p) { return p == 4; }));
    const auto model = seamModel("flowlm_step");
    auto record = S::emptyKVCacheState(2, split);
    for (auto& p : record.positions) p = counterOf(MultiArrayDataType::float32, 4);
    std::vector<float> latent(32, 0.5f);
    const auto step =
        S::flowLMStep(floats({1, 1, 32}, latent), floats({32}, std::vector<float>(32, 9.0f)), record, model, keys);
    EXPECT_EQ(step.eosLogit, 0.0f);
    // The latent is filled with 0.5 and the BOS embedding with 9.0, so this value shows that the
    // answer was made from the sequence input.
    EXPECT_EQ(step.transformerOut[0], 0.5f);
    EXPECT_EQ(S::currentPosition(record.positions), 5);
    const auto inputs = seam.calls().at(0).inputs;
    // The split layout's model takes no BOS embedding: the caller still passes one, but it must
    // not be among the inputs.
    EXPECT_EQ(inputs.count("bos_emb"), split ? 0u : 1u);
    EXPECT_EQ(inputs.count(split ? "k_cache1" : "cache1"), 1u);
    EXPECT_EQ(inputs.count("position1"), 1u);
  }
  // A full cache and keys without the flow outputs fail before any call.
  Seam seam;
  auto full = S::emptyKVCacheState(1, false);
  // Position 512 is the count of filled places, so a record at that value has no room for even one
  // more step.
  full.positions[0] = counterOf(MultiArrayDataType::float32, 512);
  const auto model = seamModel("flowlm_step");
  const auto seq = floats({1, 1, 32}, {});
  EXPECT_EQ(processingMessage([&] { S::flowLMStep(seq, seq, full, model, combinedKeys(1, true)); }),
            "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");
  auto fresh = S::emptyKVCacheState(1, false);
  EXPECT_EQ(processingMessage([&] { S::flowLMStep(seq, seq, fresh, model, combinedKeys(1, false)); }),
            "flowlm_step layer keys missing transformer/eos outputs");
  // These keys do have the flow outputs, so what is left to fail is the one-layer record against
  // two-layer keys.
  EXPECT_EQ(processingMessage([&] { S::flowLMStep(seq, seq, fresh, model, combinedKeys(2, true)); }),
            "PocketTTS KV cache has 1 layers, flowlm_step keys name 2");
  EXPECT_TRUE(seam.calls().empty());
}

TEST(PocketTtsKVCache, FlowStepOutputFaults) {
  const auto keys = combinedKeys(1, true);
  const auto model = seamModel("flowlm_step");
  const auto seq = floats({1, 1, 32}, std::vector<float>(32, 1.0f));
  struct Case {
    std::string dropped;
    std::string message;
  };
  // Each case takes one output away from an otherwise complete answer, so the message must name
  // exactly that one.
  for (const auto& c : std::vector<Case>{{"transformer_out", "Missing flowlm_step transformer output"},
                                         {"is_eos", "Missing flowlm_step EOS logit"},
                                         {"new_cache0", "Missing flowlm_step cache output: new_cache0"}}) {
    Seam seam;
    seam.answer("flowlm_step", flowAnswer(keys, [](std::int64_t) { return false; }));
    seam.dropOutput(c.dropped);
    // Each case gets its own record, since a failing update can leave a record partly replaced.
    auto record = S::emptyKVCacheState(1, false);
    EXPECT_EQ(processingMessage([&] { S::flowLMStep(seq, seq, record, model, keys); }), c.message);
  }
  Seam shortOut;
  // All four outputs are present under their right names, so the length of 1000 is the only thing
  // left to refuse.
  shortOut.answer("flowlm_step", [](const auto&, std::size_t) {
    return DictionaryFeatureProvider({{"transformer_out", floats({1, 1, 1000}, {})},
                                      {"is_eos", floats({1}, {})},
                                      {"new_cache0", floats({1}, {})},
                                      {"new_position0", floats({1}, {1})}});
  });
  auto record = S::emptyKVCacheState(1, false);
  EXPECT_EQ(processingMessage([&] { S::flowLMStep(seq, seq, record, model, keys); }),
            "flowlm_step transformer output has 1000 values, expected 1024");
}

TEST(PocketTtsKVCache, FlowDecodeAddsNoiseAndFindsARenamedOutput) {
  const auto model = seamModel("flow_decoder_fused");
  std::vector<float> hidden(1024, 0.0f);
  // The first 32 hidden values count from 0 to 31 and the scripted decoder returns them as its
  // latent, so whatever flowDecode adds on top can be read off directly.
  for (int i = 0; i < 32; ++i) hidden[i] = static_cast<float>(i);
  const auto out = floats({1, 1, 1024}, hidden);
  // The second name stands for a model whose output is not called latent_final; the decode must
  // still find it.
  for (const std::string name : {"latent_final", "var_77"}) {
    Seam seam;
    seam.answer("flow_decoder_fused", flowDecoderAnswer(name));
    // Two generators with one seed give the same sequence. flowDecode draws from rng, and
    // reference repeats the draw to give the noise expected in each element.
    SeededRNG rng(42), reference(42);
    const auto latent = S::flowDecode(out, model, rng, 0.7f);
    const auto noise = reference.latentNoise(32, 0.7f);
    ASSERT_EQ(latent.size(), 32u);
    for (int i = 0; i < 32; ++i) EXPECT_FLOAT_EQ(latent[i], static_cast<float>(i) + noise[i]) << name;
    // The step's output has shape {1, 1, 1024}, but the decoder takes {1, 1024}, so flowDecode has
    // to drop a dimension before the call.
    EXPECT_EQ(seam.calls().at(0).inputs.at("transformer_out").multiArrayValue().shape(),
              (platform::ml::Shape{1, 1024}));
    EXPECT_EQ(rng.latentNoise(1, 1.0f), reference.latentNoise(1, 1.0f));  // advanced alike
  }
  Seam none;
  SeededRNG rng(1);
  // No answer is set for the decoder here, so there is no output to fall back on and the error
  // names the usual one.
  EXPECT_EQ(processingMessage([&] { S::flowDecode(out, model, rng, 0.7f); }),
            "Missing fused flow decoder latent_final output");
  Seam shortLatent;
  shortLatent.answer("flow_decoder_fused", [](const auto&, std::size_t) {
    return DictionaryFeatureProvider({{"latent_final", floats({1, 31}, {})}});
  });
  EXPECT_EQ(processingMessage([&] { S::flowDecode(out, model, rng, 0.7f); }),
            "flow_decoder_fused latent has 31 values, expected 32");
}

TEST(PocketTtsKVCache, DeepCopiesAreIndependentInEveryDataType) {
  S::KVCacheState record;
  MultiArray half({2, 3}, MultiArrayDataType::float16);
  // Values such as 5.5 are exact in half precision, so the comparisons need no tolerance.
  for (int i = 0; i < 6; ++i) half.setValue(i, i + 0.5);
  record.caches.push_back(half);
  record.vCaches = std::vector<MultiArray>{floats({2}, {1, 2})};
  record.positions.push_back(counterOf(MultiArrayDataType::int32, 7));
  const auto copy = S::copyKVCacheState(record);
  EXPECT_FALSE(copy.caches[0].isSameArray(record.caches[0]));
  EXPECT_EQ(copy.caches[0].dataType(), MultiArrayDataType::float16);
  EXPECT_EQ(values(copy.caches[0]), values(record.caches[0]));
  EXPECT_EQ(copy.positions[0].dataType(), MultiArrayDataType::int32);
  EXPECT_EQ(values(copy.positions[0]), std::vector<float>{7});
  // The record holds a handle to the same memory as half, so this write changes the record's
  // cache. The copy must keep 5.5.
  half.setValue(5, 100);
  (*record.vCaches)[0].setValue(0, 50);
  EXPECT_EQ(copy.caches[0][5], 5.5);
  EXPECT_EQ((*copy.vCaches)[0][0], 1.0);
}

// Each array's bytes, in order; the arrays themselves by their memory.
std::vector<std::vector<unsigned char>> bytesOf(const std::vector<MultiArray>& arrays) {
  // The bytes are copied out, so a result stays as it was when the arrays are written later.
  // Comparing bytes also works for any data type.
  std::vector<std::vector<unsigned char>> out;
  for (const auto& array : arrays) {
    const auto* data = static_cast<const unsigned char*>(array.dataPointer());
    out.emplace_back(data, data + array.byteLength());
  }
  return out;
}
// Addresses tell whether an array was reused or replaced, which equal contents cannot show.
std::vector<const void*> memoryOf(const std::vector<MultiArray>& arrays) {
  std::vector<const void*> out;
  for (const auto& array : arrays) out.push_back(array.dataPointer());
  return out;
}

TEST(PocketTtsKVCache, ACopyIntoAnEarlierRecordReusesItsArraysOfTheSameTypeAndShape) {
  S::KVCacheState source;
  // Caches 0 and 2 have the same shape but different values, so the test can see when one is
  // written over the other.
  source.caches = {floats({2, 2}, {1, 2, 3, 4}), floats({3}, {5, 6, 7}), floats({2, 2}, {8, 8, 8, 8})};
  source.vCaches = std::vector<MultiArray>{floats({2}, {8, 9}), floats({1}, {10}), floats({1}, {11})};
  source.positions = {counterOf(MultiArrayDataType::int32, 7), counterOf(MultiArrayDataType::float32, 7),
                      counterOf(MultiArrayDataType::float32, 7)};

  S::KVCacheState into;
  // This array is put into the target at two places. Were both reused, copying layer 2 would
  // overwrite layer 0 with eights, so memory may be reused for one layer only.
  const MultiArray twice = floats({2, 2}, {0, 0, 0, 0});
  into.caches = {twice,                                         // reused
                 floats({4}, {0, 0, 0, 0}),                     // another shape
                 twice,                                         // the same memory again: made anew
                 floats({1}, {0})};                             // one too many
  into.positions = {counterOf(MultiArrayDataType::float32, 1),  // another type
                    counterOf(MultiArrayDataType::float32, 1), counterOf(MultiArrayDataType::float32, 1)};
  const void* reusedMemory = twice.dataPointer();

  // The target starts with four caches and no value caches. It must end with three of each,
  // matching the source.
  S::copyKVCacheState(source, into);
  ASSERT_EQ(into.caches.size(), 3u);
  EXPECT_EQ(into.caches[0].dataPointer(), reusedMemory);
  EXPECT_NE(into.caches[2].dataPointer(), reusedMemory);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(values(into.caches[i]), values(source.caches[i])) << i;
    EXPECT_EQ(values((*into.vCaches)[i]), values((*source.vCaches)[i])) << i;
    EXPECT_EQ(into.positions[i].dataType(), source.positions[i].dataType()) << i;
    EXPECT_EQ(values(into.positions[i]), std::vector<float>{7}) << i;
  }

  // Independent of the source, in both directions.
  source.caches[0].setValue(0, 100);
  (*source.vCaches)[1].setValue(0, 100);
  EXPECT_EQ(into.caches[0][0], 1.0);
  EXPECT_EQ((*into.vCaches)[1][0], 10.0);
  into.caches[1].setValue(0, -1);
  EXPECT_EQ(source.caches[1][0], 5.0);

  // Copied again over itself, and from a record without value caches.
  S::copyKVCacheState(into, into);
  // Source and target are the same record here, so reuse must not clear or replace an array before
  // it has been read.
  EXPECT_EQ(into.caches[0][0], 1.0);
  source.vCaches.reset();
  S::copyKVCacheState(source, into);
  EXPECT_FALSE(into.vCaches);
  // The 100 written into the source above now arrives, and still in the memory that layer 0 had at
  // the start, so repeated copies need no new array for it.
  EXPECT_EQ(into.caches[0][0], 100.0);
  EXPECT_EQ(into.caches[0].dataPointer(), reusedMemory);
}

// Through the runtime, with the speaking models of both layouts. By
// default a step's new caches replace the record's arrays, so another
// holder of the handles keeps the old cache; in place they are written
// into the record's own arrays, with the same values, step after step. With
// a test hook in place (which may keep what it is given) nothing is
// written in place.
TEST(PocketTtsKVCache, AStepInPlaceWritesTheSameCachesIntoTheRecordsOwnArrays) {
  namespace fs = std::filesystem;
  const fs::path pack = models() / "scripted" / "hub" / "v2.1" / "english";
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split ? "split" : "combined");
    const auto cond = platform::ml::Model::load(pack / (split ? "cond_prefill_ane.mlmodelc" : "cond_prefill.mlmodelc"));
    const auto step = platform::ml::Model::load(pack / (split ? "flowlm_step_ane.mlmodelc" : "flowlm_step.mlmodelc"));
    // Keys for the split models are fixed by layer count, while those for the combined models are
    // read from the model. They are optional because conditionTextRows also runs without prefill
    // keys; here one model serves for both of its model arguments.
    const std::optional<PocketTtsLayerKeys> condKeys =
        split ? PocketTtsLayerKeys::fixed(6, false) : PocketTtsLayerKeys::discover(cond, false, 6, "cond_prefill");
    const auto stepKeys =
        split ? PocketTtsLayerKeys::fixed(6, true) : PocketTtsLayerKeys::discover(step, true, 6, "flowlm_step");
    std::vector<std::vector<float>> text(3, std::vector<float>(1024, 0.25f));
    for (auto& row : text) row[0] = dezerezizi::testing::pocketTtsTextMarker;
    const auto sequence = S::makeSequence(std::vector<float>(32, 0.5f));
    const auto bos = S::makeBosEmbedding(std::vector<float>(32, 0.5f));
    // The transformer output is copied into a plain vector, so two steps can be compared with ==
    // and a later step cannot change an earlier result.
    const auto stepOn = [&](S::KVCacheState& record, S::CacheUpdate update) {
      const auto result = S::flowLMStep(sequence, bos, record, step, stepKeys, update);
      return std::pair(result.eosLogit, values(result.transformerOut));
    };
    // Gathers handles, key caches first and then value caches if there are any. Position counters
    // are left out and compared through currentPosition instead.
    const auto allCaches = [&](const S::KVCacheState& record) {
      auto arrays = record.caches;
      if (record.vCaches) arrays.insert(arrays.end(), record.vCaches->begin(), record.vCaches->end());
      return arrays;
    };

    // Replaced: conditioned and stepped, the other holder keeps the voice.
    auto voice = S::emptyKVCacheState(6, split);
    const auto empty = bytesOf(allCaches(voice));
    // Both records share their arrays at this point. Replacing hands this record new arrays, so
    // voice must still have the bytes taken above.
    auto replaced = voice;
    S::conditionTextRows(text, replaced, cond, *condKeys, cond, condKeys, true);
    EXPECT_EQ(bytesOf(allCaches(voice)), empty);
    // The deep copy is the reference for the conditioned state, while heldElsewhere shares arrays
    // with the record about to be stepped. Had the step written into them, the two would differ.
    const auto conditioned = S::copyKVCacheState(replaced);
    const auto heldElsewhere = replaced;
    const auto replacedResult = stepOn(replaced, S::CacheUpdate::replace);
    EXPECT_EQ(bytesOf(allCaches(heldElsewhere)), bytesOf(allCaches(conditioned)));
    EXPECT_NE(bytesOf(allCaches(replaced)), bytesOf(allCaches(conditioned)));  // the step's mark

    // In place: the same values in the same memory, conditioning included.
    auto own = S::emptyKVCacheState(6, split);
    // Taken before any prediction, so the check after the two steps covers the conditioning as
    // well.
    const auto memory = memoryOf(allCaches(own));
    S::conditionTextRows(text, own, cond, *condKeys, cond, condKeys, true, S::CacheUpdate::inPlace);
    EXPECT_EQ(bytesOf(allCaches(own)), bytesOf(allCaches(conditioned)));
    EXPECT_EQ(stepOn(own, S::CacheUpdate::inPlace), replacedResult);
    EXPECT_EQ(bytesOf(allCaches(own)), bytesOf(allCaches(replaced)));
    EXPECT_EQ(S::currentPosition(own.positions), S::currentPosition(replaced.positions));
    // Both sides take a second step inside one comparison. The order in which they run does not
    // matter, since the two records share no arrays.
    EXPECT_EQ(stepOn(own, S::CacheUpdate::inPlace), stepOn(replaced, S::CacheUpdate::replace));
    EXPECT_EQ(bytesOf(allCaches(own)), bytesOf(allCaches(replaced)));
    EXPECT_EQ(memoryOf(allCaches(own)), memory);

    // Under a hook, as replace.
    {
      // The recorder acts as the hook for as long as it lives, so the block limits it to this one
      // step.
      dezerezizi::testing::PocketTtsPredictionRecorder recorder;
      const auto before = bytesOf(allCaches(own));
      // This shares the arrays that the step is asked to write in place. Since a hook may keep its
      // inputs, the step must leave them alone and give the record new arrays.
      const auto ownHeld = own;
      stepOn(own, S::CacheUpdate::inPlace);
      EXPECT_EQ(bytesOf(allCaches(ownHeld)), before);
      EXPECT_NE(memoryOf(allCaches(own)), memory);
      EXPECT_EQ(recorder.calls().size(), 1u);
    }
  }
}

}  // namespace
}  // namespace dezerezizi

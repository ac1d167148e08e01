/*
 * Feeds scripted tones through the multilingual encoder and decoder folders and checks the token
 * ids, caches and shapes that come out. toneScript places tones in numbered frames, encoderInput
 * turns the samples and a prompt into encoder features, and decode or decodeSet reads the
 * encoder's frames greedily into ids. Expected ids follow from the script: tone 24 gives the
 * language tag of the prompt, tone 1 gives 100, tone 2 gives 101 and 102. Each test loads its own
 * config and models from disk, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include "Dezerezizi/Nemotron/NemotronMelExtractor.h"
#include "Dezerezizi/Nemotron/NemotronMultilingualEncoder.h"
#include "Dezerezizi/Nemotron/NemotronMultilingualTokenizer.h"
#include "Dezerezizi/Nemotron/NemotronStreamingConfig.h"
#include "Dezerezizi/Streaming/EncoderCacheManager.h"
#include "Dezerezizi/tests/Nemotron/NemotronTestSupport.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/ml/Folder/ModelCompiler.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using testing::toneScript;

fs::path pack() { return testing::nemotronModels() / "multilingual" / "scripted" / "1120ms"; }

// Writes element 0 alone, so it suits one-element shapes such as {1} and {1, 1}; the caller must
// not expect a larger shape to be filled.
MultiArray int32Array(platform::ml::Shape shape, std::int32_t value) {
  MultiArray a(std::move(shape), MultiArrayDataType::int32);
  a.data<std::int32_t>()[0] = value;
  return a;
}

// The encoder input of a first chunk: zero cache frames, then the chunk.
DictionaryFeatureProvider encoderInput(const NemotronMultilingualStreamingConfig& config,
                                       const std::vector<float>& samples, std::int32_t prompt, float cacheValue) {
  // The copy below reads the first chunkMelFrames frames of each band, so the samples must be long
  // enough to yield that many.
  const MultiArray mel = NemotronMelExtractor(config.melFeatures).extract(samples);
  // The layout is batch, mel band, frame. The width is the same totalMelFrames that is sent as
  // mel_length, and the two have to agree.
  MultiArray input({1, config.melFeatures, config.totalMelFrames}, MultiArrayDataType::float32);
  for (std::int64_t m = 0; m < config.melFeatures; ++m) {
    for (std::int64_t f = 0; f < config.chunkMelFrames; ++f) {
      // Chunk frame 0 lands at index preEncodeCache, behind the cache frames, which are never
      // written. The last one lands at preEncodeCache + chunkMelFrames - 1, which has to stay
      // below totalMelFrames.
      input.setValue(std::vector<std::int64_t>{0, m, config.preEncodeCache + f},
                     mel.value(std::vector<std::int64_t>{0, m, f}));
    }
  }
  // The channel and time arrays are what is taken from this cache. The length is sent as a fixed 1
  // instead, so a test can see it grow to 2.
  const auto caches = EncoderCacheManager::createInitialCache({config.cacheChannelShape, config.cacheTimeShape, {1}});
  // A rising ramp here and a falling one for the time cache give each element its own value, so
  // shifted or swapped entries show in a comparison. With cacheValue 0.5, channel element 5 holds
  // 5.5 and time element 5 holds -4.5.
  for (std::int64_t i = 0; i < caches.cacheLastChannel.count(); ++i)
    caches.cacheLastChannel.setValue(i, cacheValue + i);
  for (std::int64_t i = 0; i < caches.cacheLastTime.count(); ++i) caches.cacheLastTime.setValue(i, cacheValue - i);
  return DictionaryFeatureProvider({{"mel", input},
                                    {"mel_length", int32Array({1}, static_cast<std::int32_t>(config.totalMelFrames))},
                                    {"cache_channel", caches.cacheLastChannel},
                                    {"cache_time", caches.cacheLastTime},
                                    {"cache_len", int32Array({1}, 1)},
                                    {"prompt_id", int32Array({1}, prompt)}});
}

// Greedy decoding of one encoder output on the fused network.
std::vector<std::int64_t> decode(const Model& fused, const MultiArray& encoded,
                                 const NemotronMultilingualStreamingConfig& config) {
  std::vector<std::int64_t> ids;
  // Before anything is emitted, the blank id stands in as the previous token.
  std::int32_t last = static_cast<std::int32_t>(config.blankIdx);
  MultiArray h({config.decoderLayers, 1, config.decoderHidden}, MultiArrayDataType::float32);
  MultiArray c({config.decoderLayers, 1, config.decoderHidden}, MultiArrayDataType::float32);
  // The encoder output is laid out as batch, feature, frame, so one frame is a column that has to
  // be gathered element by element.
  const std::int64_t dim = encoded.shape()[1];
  for (std::int64_t t = 0; t < encoded.shape()[2]; ++t) {
    MultiArray step({1, dim, 1}, MultiArrayDataType::float32);
    for (std::int64_t d = 0; d < dim; ++d) step.setValue(d, encoded.value(std::vector<std::int64_t>{0, d, t}));
    // A frame may emit several tokens, so the network is asked again until it answers blank. The
    // cap of 10 ends a frame whose network never does; the never-blank folder below depends on it.
    for (int symbols = 0; symbols < 10; ++symbols) {
      const auto out = fused.prediction(DictionaryFeatureProvider({{"token", int32Array({1, 1}, last)},
                                                                   {"token_length", int32Array({1}, 1)},
                                                                   {"h_in", h},
                                                                   {"c_in", c},
                                                                   {"encoder", step}}));
      const MultiArray logits = *out.multiArray("logits");
      std::int64_t best = 0;
      for (std::int64_t i = 1; i < logits.count(); ++i) {
        // The strict comparison keeps the lowest index when two classes score the same.
        if (logits.value(i) > logits.value(best)) best = i;
      }
      // A blank moves on to the next frame without touching last, h or c, so the decoder state
      // advances on emitted tokens alone.
      if (best == config.blankIdx) break;
      ids.push_back(best);
      last = static_cast<std::int32_t>(best);
      // The new state belongs to the token just emitted and has to be carried together with it
      // into the next request, within this frame or a later one.
      h = *out.multiArray("h_out");
      c = *out.multiArray("c_out");
    }
  }
  return ids;
}

TEST(NemotronMultilingualPack, MetadataNamesTheTagsAndPrompts) {
  const auto config = NemotronMultilingualStreamingConfig::fromMetadata(pack() / "metadata.json");
  EXPECT_NO_THROW(config.validate());
  EXPECT_EQ(config.vocabSize, 13087);
  // The blank is one past the vocabulary: ids 0 to 13086 are pieces and 13087 is the blank, which
  // is why a logits row has 13088 classes.
  EXPECT_EQ(config.blankIdx, 13087);
  EXPECT_EQ(config.langTagTokenIds, (std::set<std::int64_t>{13000, 13001, 13002, 13003}));
  EXPECT_EQ(config.promptId("de"), 1);
  // Lookup ignores letter case and accepts a region suffix. The next line shows that prompt ids
  // need not be consecutive.
  EXPECT_EQ(config.promptId("FR-ca"), 2);
  EXPECT_EQ(config.promptId("ja"), 101);
  const NemotronMultilingualTokenizer tokenizer(pack() / "tokenizer.json", config.langTagTokenIds);
  EXPECT_EQ(tokenizer.languageTagTokenId("es"), 13003);
}

// Loads the same encoder once as a chain of pieces and once as a single model, then gives both the
// identical input.
TEST(NemotronMultilingualPack, TheSplitPiecesComputeWhatTheSingleEncoderDoes) {
  const auto config = NemotronMultilingualStreamingConfig::fromMetadata(pack() / "metadata.json");
  const auto split = std::make_shared<NemotronSplitEncoder>(
      NemotronSplitEncoder::load(pack() / NemotronSplitEncoder::repositorySubpath(), {}));
  EXPECT_NO_THROW(split->validate(config));
  EXPECT_TRUE(NemotronSplitEncoder::isComplete(pack() / NemotronSplitEncoder::repositorySubpath()));
  const auto single = NemotronMultilingualEncoder::single(Model::load(pack() / "encoder.mlmodelc"));
  // The cache value of 0.5 makes the cache ramps non-zero, so a piece that dropped or reordered
  // its cache could not match by chance.
  const auto input = encoderInput(config, toneScript(14, {{1, 1}, {4, 24}, {8, 2}}), 1, 0.5f);
  const auto a = single.prediction(input);
  const auto b = NemotronMultilingualEncoder::split(split).prediction(input);
  // encoder_proj is left out of the comparison because the split form does not return it, as the
  // last check of the test states.
  for (const std::string name : {"encoded", "cache_channel_out", "cache_time_out", "cache_len_out", "encoded_length"}) {
    const MultiArray x = *a.multiArray(name);
    const MultiArray y = *b.multiArray(name);
    ASSERT_EQ(x.shape(), y.shape()) << name;
    // Equality is exact, with no tolerance. The shape assertion before it makes the flat index
    // valid for both arrays.
    for (std::int64_t i = 0; i < x.count(); ++i) ASSERT_EQ(x.value(i), y.value(i)) << name << " " << i;
  }
  // Agreement alone would also hold if both forms were wrong in the same way, so absolute values
  // are pinned too: channel element 5 went in as 0.5 + 5 = 5.5 and comes out one higher, and the
  // length goes from 1 to 2.
  EXPECT_EQ(a.multiArray("cache_channel_out")->value(5), 6.5);
  EXPECT_EQ(a.multiArray("cache_len_out")->value(0), 2);
  EXPECT_EQ(a.multiArray("encoder_proj")->shape(), (platform::ml::Shape{1, 14, 640}));
  EXPECT_FALSE(b.multiArray("encoder_proj").has_value());
}

// Keeps the audio fixed and changes the prompt, so a difference in the first token can come from
// nothing but the prompt.
TEST(NemotronMultilingualPack, TheTagToneGivesThePromptsTag) {
  const auto config = NemotronMultilingualStreamingConfig::fromMetadata(pack() / "metadata.json");
  const auto encoder = NemotronMultilingualEncoder::single(Model::load(pack() / "encoder.mlmodelc"));
  const Model fused = Model::load(pack() / "decoder_joint.mlmodelc");
  const Model joint = Model::load(pack() / "joint.mlmodelc");
  const NemotronMultilingualTokenizer tokenizer(pack() / "tokenizer.json", config.langTagTokenIds);
  const auto samples = toneScript(14, {{1, 24}, {3, 1}, {6, 2}});
  for (const auto& [code, tag] : {std::pair<std::string, std::int64_t>{"de", 13001}, {"es", 13003}, {"auto", 13000}}) {
    const auto prompt = static_cast<std::int32_t>(config.promptId(code));
    const auto out = encoder.prediction(encoderInput(config, samples, prompt, 0));
    const auto ids = decode(fused, *out.multiArray("encoded"), config);
    // Frame 1 carries tone 24 and gives the tag, frame 3 gives 100, and frame 6 gives both 101 and
    // 102 before its blank.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{tag, 100, 101, 102})) << code;
    const auto decoded = tokenizer.decode(ids);
    EXPECT_EQ(decoded.text, "hello world");
    // The tag token sets the language and stays out of the text. For "auto" the tag is 13000,
    // which the tokenizer reports as "en".
    EXPECT_EQ(decoded.detectedLanguage, code == "auto" ? "en" : code);
  }
  // The bare joint scores the same frame alike.
  const auto out = encoder.prediction(encoderInput(config, samples, 1, 0));
  // Frame 1 is the one holding tone 24, so with prompt 1 the joint has to favour tag 13001.
  MultiArray step({1, 64, 1}, MultiArrayDataType::float32);
  for (std::int64_t d = 0; d < 64; ++d)
    step.setValue(d, out.multiArray("encoded")->value(std::vector<std::int64_t>{0, d, 1}));
  MultiArray decoder({1, 16, 1}, MultiArrayDataType::float32);
  // The joint takes a decoder column instead of a token. Filling it with the blank id represents
  // the state before any token was emitted.
  for (std::int64_t d = 0; d < 16; ++d) decoder.setValue(d, 13087);
  const auto logits =
      *joint.prediction(DictionaryFeatureProvider({{"encoder", step}, {"decoder", decoder}})).multiArray("logits");
  ASSERT_EQ(logits.count(), 13088);
  EXPECT_GT(logits.value(13001), 0);
}

}  // namespace
}  // namespace dezerezizi

namespace dezerezizi {
namespace {

fs::path set(const std::string& name) { return testing::nemotronModels() / "multilingual" / "sets" / name; }

// The first index of the largest value of a logits row (Float16 read as
// Float32 by the array's own conversion).
std::int64_t argmaxRow(const MultiArray& logits, std::int64_t row) {
  // Rows have the shape {1, rows, 1, classes}, so one function serves both the single-step
  // networks (row 0) and the batched joint.
  const std::int64_t classes = logits.shape()[3];
  std::int64_t best = 0;
  double bestValue = logits.value(std::vector<std::int64_t>{0, row, 0, 0});
  for (std::int64_t i = 1; i < classes; ++i) {
    const double v = logits.value(std::vector<std::int64_t>{0, row, 0, i});
    if (v > bestValue) {
      bestValue = v;
      best = i;
    }
  }
  return best;
}

// Greedy decoding of one chunk on the set's step network: "b1", "b2", "b3"
// or "bare".
std::vector<std::int64_t> decodeSet(const fs::path& folder, const std::string& path,
                                    const DictionaryFeatureProvider& encoderOutput,
                                    const NemotronMultilingualStreamingConfig& config) {
  // An unknown path makes at() throw rather than load a wrong network.
  const std::map<std::string, std::string> files{
      {"b1", "decoder_joint"}, {"b2", "decoder_joint_argmax"}, {"b3", "decoder_joint_noencproj"}, {"bare", "decoder"}};
  const Model step = Model::load(folder / (files.at(path) + ".mlmodelc"));
  // The bare decoder yields no scores by itself, so this path alone needs the separate joint; the
  // others leave it empty.
  const std::optional<Model> joint =
      path == "bare" ? std::optional<Model>(Model::load(folder / "joint.mlmodelc")) : std::nullopt;
  const MultiArray encoded = *encoderOutput.multiArray("encoded");
  // Both outputs are read on each path, so the encoder of the set must provide encoder_proj even
  // when the step network takes the plain frame.
  const MultiArray projection = *encoderOutput.multiArray("encoder_proj");
  std::vector<std::int64_t> ids;
  auto last = static_cast<std::int32_t>(config.blankIdx);
  MultiArray h({config.decoderLayers, 1, config.decoderHidden}, MultiArrayDataType::float32);
  MultiArray c({config.decoderLayers, 1, config.decoderHidden}, MultiArrayDataType::float32);
  for (std::int64_t t = 0; t < encoded.shape()[2]; ++t) {
    MultiArray frame({1, encoded.shape()[1], 1}, MultiArrayDataType::float32);
    for (std::int64_t d = 0; d < encoded.shape()[1]; ++d)
      frame.setValue(d, encoded.value(std::vector<std::int64_t>{0, d, t}));
    MultiArray row({1, 1, 640}, MultiArrayDataType::float32);
    // The projection is laid out as batch, frame, feature, the reverse of encoded, so t is the
    // second index here and the third one above.
    for (std::int64_t d = 0; d < 640; ++d) row.setValue(d, projection.value(std::vector<std::int64_t>{0, t, d}));
    for (int symbols = 0; symbols < 10; ++symbols) {
      // The dictionary is moved into the request below and therefore built afresh for each symbol.
      DictionaryFeatureProvider::Dictionary in{
          {"token", int32Array({1, 1}, last)}, {"token_length", int32Array({1}, 1)}, {"h_in", h}, {"c_in", c}};
      // "b3" takes the already projected row, "b1" and "b2" take the raw frame, and "bare" takes
      // neither because its joint sees the frame later.
      if (path == "b3") {
        in.emplace("encoder_proj", row);
      } else if (path != "bare") {
        in.emplace("encoder", frame);
      }
      const auto out = step.prediction(DictionaryFeatureProvider(std::move(in)));
      std::int64_t token = 0;
      if (path == "b2") {
        // This network has already picked the winner, so no logits are searched.
        token = static_cast<std::int64_t>(out.multiArray("token_id")->value(0));
      } else if (path == "bare") {
        MultiArray column({1, config.decoderHidden, 1}, MultiArrayDataType::float32);
        for (std::int64_t j = 0; j < config.decoderHidden; ++j)
          column.setValue(j, out.multiArray("decoder_out")->value(std::vector<std::int64_t>{0, j, 0}));
        // The decoder ran first, and its output becomes the column that the joint scores against
        // the raw frame.
        token = argmaxRow(*joint->prediction(DictionaryFeatureProvider({{"encoder", frame}, {"decoder", column}}))
                               .multiArray("logits"),
                          0);
      } else {
        token = argmaxRow(*out.multiArray("logits"), 0);
      }
      // On a blank, the state this step computed is dropped, so all four paths advance in the same
      // way.
      if (token == config.blankIdx) break;
      ids.push_back(token);
      last = static_cast<std::int32_t>(token);
      h = *out.multiArray("h_out");
      c = *out.multiArray("c_out");
    }
  }
  return ids;
}

// Pairs each set folder with a step network it holds. The "all" folder is run through all four, so
// one encoder output style has to serve each of them.
TEST(NemotronMultilingualSets, EveryStepNetworkDecodesTheSameScript) {
  const struct {
    std::string set;
    std::string path;
  } cases[] = {{"b1", "b1"},      {"b2", "b2"},  {"b3", "b3"},  {"bare", "bare"}, {"batched-k4", "b3"},
               {"float16", "b3"}, {"all", "b1"}, {"all", "b2"}, {"all", "b3"},    {"all", "bare"}};
  // With prompt 2 the frames give 13002, then 100, then 101 and 102, then 107, 108 and 109 from
  // the single frame 10.
  const auto samples = toneScript(14, {{1, 24}, {3, 1}, {6, 2}, {10, 10}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set + " " + c.path);
    const auto config = NemotronMultilingualStreamingConfig::fromMetadata(set(c.set) / "metadata.json");
    const auto encoder = NemotronMultilingualEncoder::single(Model::load(set(c.set) / "encoder.mlmodelc"));
    const auto out = encoder.prediction(encoderInput(config, samples, 2, 0));
    EXPECT_EQ(decodeSet(set(c.set), c.path, out, config),
              (std::vector<std::int64_t>{13002, 100, 101, 102, 107, 108, 109}));
  }
}

TEST(NemotronMultilingualSets, TheBatchedJointScoresKFramesAtOnceAndFloat16SetsSayIt) {
  for (const auto& [name, k] : {std::pair<std::string, std::int64_t>{"b3", 8}, {"batched-k4", 4}, {"float16", 8}}) {
    SCOPED_TRACE(name);
    const Model batched = Model::load(set(name) / "joint_noencproj_batched.mlmodelc");
    // The number of frames per call is fixed by the model and read from its input description, not
    // from the metadata.
    const auto& description = batched.modelDescription().inputDescriptionsByName.at("encoder_proj");
    EXPECT_EQ(description.multiArrayConstraint.shape, (platform::ml::Shape{1, k, 640}));
    const auto config = NemotronMultilingualStreamingConfig::fromMetadata(set(name) / "metadata.json");
    const auto out = NemotronMultilingualEncoder::single(Model::load(set(name) / "encoder.mlmodelc"))
                         .prediction(encoderInput(config, toneScript(14, {{1, 1}, {2, 24}, {3, 4}}), 0, 0));
    const MultiArray projection = *out.multiArray("encoder_proj");
    EXPECT_EQ(projection.dataType(), name == "float16" ? MultiArrayDataType::float16 : MultiArrayDataType::float32);
    // The input stays Float32 even for the float16 set; value and setValue convert each element on
    // the way.
    MultiArray rows({1, k, 640}, MultiArrayDataType::float32);
    for (std::int64_t r = 0; r < k; ++r) {
      for (std::int64_t d = 0; d < 640; ++d)
        rows.setValue(std::vector<std::int64_t>{0, r, d}, projection.value(std::vector<std::int64_t>{0, r, d}));
    }
    // The decoder column at stream start carries the blank.
    MultiArray column({1, 16, 1}, MultiArrayDataType::float32);
    for (std::int64_t j = 0; j < 16; ++j) column.setValue(j, 13087);
    // One decoder column is scored against all k rows, so each row is judged as if nothing had
    // been emitted before it.
    const MultiArray logits =
        *batched.prediction(DictionaryFeatureProvider({{"encoder_proj", rows}, {"decoder", column}}))
             .multiArray("logits");
    EXPECT_EQ(logits.shape(), (platform::ml::Shape{1, k, 1, 13088}));
    EXPECT_EQ(logits.dataType(), name == "float16" ? MultiArrayDataType::float16 : MultiArrayDataType::float32);
    std::vector<std::int64_t> choices;
    // Four rows are compared because the smallest k is 4. Silent row 0 gives the blank, tone 1
    // gives 100, tone 24 with prompt 0 gives tag 13000, and tone 4 gives 103.
    for (std::int64_t r = 0; r < 4; ++r) choices.push_back(argmaxRow(logits, r));
    EXPECT_EQ(choices, (std::vector<std::int64_t>{13087, 100, 13000, 103}));
  }
}

TEST(NemotronMultilingualSets, EncoderV2AndTheBrokenFoldersTellThemselvesApart) {
  const auto config = NemotronMultilingualStreamingConfig::fromMetadata(set("all") / "metadata.json");
  const auto input = encoderInput(config, toneScript(14, {{1, 1}}), 0, 0);
  // The two encoders are told apart by how much they add to a cache: element 0 goes in as 0 and
  // comes out as 2 here, but as 1 from the older file.
  EXPECT_EQ(Model::load(set("all") / "encoder_v2.mlmodelc").prediction(input).multiArray("cache_time_out")->value(0),
            2);
  EXPECT_EQ(Model::load(set("all") / "encoder.mlmodelc").prediction(input).multiArray("cache_time_out")->value(0), 1);
  const fs::path broken = testing::nemotronModels() / "multilingual" / "broken";
  // The broken folders are run with the config and input of the "all" set, so their encoders have
  // to accept the same shapes.
  const auto zero = Model::load(broken / "all-zero-encoder" / "encoder.mlmodelc").prediction(input);
  const MultiArray encoded = *zero.multiArray("encoded");
  for (std::int64_t i = 0; i < encoded.count(); ++i) ASSERT_EQ(encoded.value(i), 0.0);
  const auto out = Model::load(broken / "never-blank" / "encoder.mlmodelc").prediction(input);
  // Ten copies of 100 are exactly one frame's worth of the cap in decode: the toned frame never
  // yields a blank, and the other frames add nothing.
  EXPECT_EQ(decode(Model::load(broken / "never-blank" / "decoder_joint.mlmodelc"), *out.multiArray("encoded"), config),
            std::vector<std::int64_t>(10, 100));
}

}  // namespace
}  // namespace dezerezizi

namespace dezerezizi {
namespace {

// Compiles each package into a temporary folder and compares its input descriptions with those of
// the ready-made model. Descriptions say nothing about results, so the encoder and the fused
// network are also run afterwards.
TEST(NemotronMultilingualSets, PackagesCompileIntoTheNetworksOfTheCompiledSet) {
  auto temp = platform::PrivateTempFolder::create("nemotron-packages-");
  const fs::path packages = set("packages");
  for (const std::string name : {"encoder", "decoder", "joint", "decoder_joint", "decoder_joint_argmax",
                                 "decoder_joint_noencproj", "joint_noencproj_batched"}) {
    SCOPED_TRACE(name);
    const fs::path compiled = temp.path() / (name + ".mlmodelc");
    platform::ml::compileModel(packages / (name + ".mlpackage"), compiled);
    const Model fromPackage = Model::load(compiled);
    const Model reference = Model::load(set("all") / (name + ".mlmodelc"));
    EXPECT_EQ(fromPackage.modelDescription().inputDescriptionsByName,
              reference.modelDescription().inputDescriptionsByName);
  }
  const auto config = NemotronMultilingualStreamingConfig::fromMetadata(packages / "metadata.json");
  const auto input = encoderInput(config, toneScript(14, {{1, 24}, {3, 1}}), 3, 0);
  // Reuses folders written by the loop above, so "encoder" and "decoder_joint" have to stay in its
  // list.
  const auto out = Model::load(temp.path() / "encoder.mlmodelc").prediction(input);
  EXPECT_EQ(decode(Model::load(temp.path() / "decoder_joint.mlmodelc"), *out.multiArray("encoded"), config),
            (std::vector<std::int64_t>{13003, 100}));
}

}  // namespace
}  // namespace dezerezizi

namespace dezerezizi {
namespace {

// Checks the folder tree that the download code relies on: variants under family and chunk, with
// the newer encoder and the split pieces in folders of their own beside them.
TEST(NemotronMultilingualHub, TheRepositoryLayoutHoldsVariantsEncoderV2AndTheSplitPieces) {
  const fs::path hub = testing::nemotronModels() / "multilingual" / "hub";
  for (const std::string family : {"latin", "multilingual"}) {
    const fs::path variant = hub / family / "1120ms";
    const auto config = NemotronMultilingualStreamingConfig::fromMetadata(variant / "metadata.json");
    EXPECT_EQ(config.chunkMs, 1120);
    EXPECT_EQ(
        NemotronMultilingualTokenizer(variant / "tokenizer.json", config.langTagTokenIds).languageTagTokenId("fr"),
        13002);
    // coremldata.bin inside the folder is tested, since an empty .mlmodelc directory would pass a
    // check of the folder alone.
    EXPECT_TRUE(fs::exists(variant / "encoder.mlmodelc" / "coremldata.bin"));
    EXPECT_TRUE(fs::exists(variant / "decoder_joint.mlmodelc" / "coremldata.bin"));
  }
  EXPECT_TRUE(fs::exists(hub / "encoder-v2" / "1120ms" / "encoder_v2.mlmodelc" / "coremldata.bin"));
  EXPECT_TRUE(NemotronSplitEncoder::isComplete(hub / NemotronSplitEncoder::repositorySubpath()));
}

}  // namespace
}  // namespace dezerezizi

namespace dezerezizi {
namespace {

// Here the caches live in a state object passed beside the input, so they are neither features
// going in nor features coming out.
TEST(NemotronMultilingualSets, TheStatefulEncoderKeepsItsCachesInItsState) {
  const Model encoder = Model::load(set("stateful") / "encoder.mlmodelc");
  const auto& inputs = encoder.modelDescription().inputDescriptionsByName;
  EXPECT_FALSE(inputs.count("cache_channel"));
  EXPECT_TRUE(inputs.count("prompt_id"));
  const platform::ml::State state = encoder.makeState();
  EXPECT_EQ(state.stateNames(), (std::vector<std::string>{"cache_channel_state", "cache_time_state"}));
  const auto config = NemotronMultilingualStreamingConfig::fromMetadata(set("stateful") / "metadata.json");
  // The input still carries cache_channel and the other cache features, which this encoder does
  // not declare and has to tolerate.
  const auto input = encoderInput(config, toneScript(14, {{2, 24}, {5, 1}}), 1, 0);
  for (int chunk = 1; chunk <= 2; ++chunk) {
    // The same state goes into both calls, and that is what links the chunks; a new state per
    // chunk would leave the counts below at 1.
    const auto out = encoder.prediction(input, state);
    EXPECT_FALSE(out.multiArray("cache_channel_out").has_value());
    // The tokens are the same for both chunks because the input is the same and decode starts with
    // a new decoder state each time.
    EXPECT_EQ(decode(Model::load(set("stateful") / "decoder_joint.mlmodelc"), *out.multiArray("encoded"), config),
              (std::vector<std::int64_t>{13001, 100}));
    EXPECT_EQ(state.multiArray("cache_channel_state").value(0), chunk);
    // The input's time ramp holds 0 - 3 = -3 at index 3, so reading 1 and then 2 here shows that
    // the count comes from the state and not from that feature.
    EXPECT_EQ(state.multiArray("cache_time_state").value(3), chunk);
  }
}

}  // namespace
}  // namespace dezerezizi

#include <gtest/gtest.h>

#include "Dezerezizi/Nemotron/NemotronMelExtractor.h"
#include "Dezerezizi/Nemotron/NemotronMultilingualEncoder.h"
#include "Dezerezizi/Nemotron/NemotronMultilingualTokenizer.h"
#include "Dezerezizi/Nemotron/NemotronStreamingConfig.h"
#include "Dezerezizi/Streaming/EncoderCacheManager.h"
#include "Dezerezizi/tests/Nemotron/NemotronTestSupport.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using testing::toneScript;

fs::path pack() { return testing::nemotronModels() / "multilingual" / "scripted" / "1120ms"; }

MultiArray int32Array(platform::ml::Shape shape, std::int32_t value) {
  MultiArray a(std::move(shape), MultiArrayDataType::int32);
  a.data<std::int32_t>()[0] = value;
  return a;
}

// The encoder input of a first chunk: zero cache frames, then the chunk.
DictionaryFeatureProvider encoderInput(const NemotronMultilingualStreamingConfig& config,
                                       const std::vector<float>& samples, std::int32_t prompt, float cacheValue) {
  const MultiArray mel = NemotronMelExtractor(config.melFeatures).extract(samples);
  MultiArray input({1, config.melFeatures, config.totalMelFrames}, MultiArrayDataType::float32);
  for (std::int64_t m = 0; m < config.melFeatures; ++m) {
    for (std::int64_t f = 0; f < config.chunkMelFrames; ++f) {
      input.setValue(std::vector<std::int64_t>{0, m, config.preEncodeCache + f},
                     mel.value(std::vector<std::int64_t>{0, m, f}));
    }
  }
  const auto caches = EncoderCacheManager::createInitialCache({config.cacheChannelShape, config.cacheTimeShape, {1}});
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
  std::int32_t last = static_cast<std::int32_t>(config.blankIdx);
  MultiArray h({config.decoderLayers, 1, config.decoderHidden}, MultiArrayDataType::float32);
  MultiArray c({config.decoderLayers, 1, config.decoderHidden}, MultiArrayDataType::float32);
  const std::int64_t dim = encoded.shape()[1];
  for (std::int64_t t = 0; t < encoded.shape()[2]; ++t) {
    MultiArray step({1, dim, 1}, MultiArrayDataType::float32);
    for (std::int64_t d = 0; d < dim; ++d) step.setValue(d, encoded.value(std::vector<std::int64_t>{0, d, t}));
    for (int symbols = 0; symbols < 10; ++symbols) {
      const auto out = fused.prediction(DictionaryFeatureProvider({{"token", int32Array({1, 1}, last)},
                                                                   {"token_length", int32Array({1}, 1)},
                                                                   {"h_in", h},
                                                                   {"c_in", c},
                                                                   {"encoder", step}}));
      const MultiArray logits = *out.multiArray("logits");
      std::int64_t best = 0;
      for (std::int64_t i = 1; i < logits.count(); ++i) {
        if (logits.value(i) > logits.value(best)) best = i;
      }
      if (best == config.blankIdx) break;
      ids.push_back(best);
      last = static_cast<std::int32_t>(best);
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
  EXPECT_EQ(config.blankIdx, 13087);
  EXPECT_EQ(config.langTagTokenIds, (std::set<std::int64_t>{13000, 13001, 13002, 13003}));
  EXPECT_EQ(config.promptId("de"), 1);
  EXPECT_EQ(config.promptId("FR-ca"), 2);
  EXPECT_EQ(config.promptId("ja"), 101);
  const NemotronMultilingualTokenizer tokenizer(pack() / "tokenizer.json", config.langTagTokenIds);
  EXPECT_EQ(tokenizer.languageTagTokenId("es"), 13003);
}

TEST(NemotronMultilingualPack, TheSplitPiecesComputeWhatTheSingleEncoderDoes) {
  const auto config = NemotronMultilingualStreamingConfig::fromMetadata(pack() / "metadata.json");
  const auto split = std::make_shared<NemotronSplitEncoder>(
      NemotronSplitEncoder::load(pack() / NemotronSplitEncoder::repositorySubpath(), {}));
  EXPECT_NO_THROW(split->validate(config));
  EXPECT_TRUE(NemotronSplitEncoder::isComplete(pack() / NemotronSplitEncoder::repositorySubpath()));
  const auto single = NemotronMultilingualEncoder::single(Model::load(pack() / "encoder.mlmodelc"));
  const auto input = encoderInput(config, toneScript(14, {{1, 1}, {4, 24}, {8, 2}}), 1, 0.5f);
  const auto a = single.prediction(input);
  const auto b = NemotronMultilingualEncoder::split(split).prediction(input);
  for (const std::string name : {"encoded", "cache_channel_out", "cache_time_out", "cache_len_out", "encoded_length"}) {
    const MultiArray x = *a.multiArray(name);
    const MultiArray y = *b.multiArray(name);
    ASSERT_EQ(x.shape(), y.shape()) << name;
    for (std::int64_t i = 0; i < x.count(); ++i) ASSERT_EQ(x.value(i), y.value(i)) << name << " " << i;
  }
  EXPECT_EQ(a.multiArray("cache_channel_out")->value(5), 6.5);
  EXPECT_EQ(a.multiArray("cache_len_out")->value(0), 2);
  EXPECT_EQ(a.multiArray("encoder_proj")->shape(), (platform::ml::Shape{1, 640, 14}));
  EXPECT_FALSE(b.multiArray("encoder_proj").has_value());
}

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
    EXPECT_EQ(ids, (std::vector<std::int64_t>{tag, 100, 101, 102})) << code;
    const auto decoded = tokenizer.decode(ids);
    EXPECT_EQ(decoded.text, "hello world");
    EXPECT_EQ(decoded.detectedLanguage, code == "auto" ? "en" : code);
  }
  // The bare joint scores the same frame alike.
  const auto out = encoder.prediction(encoderInput(config, samples, 1, 0));
  MultiArray step({1, 64, 1}, MultiArrayDataType::float32);
  for (std::int64_t d = 0; d < 64; ++d)
    step.setValue(d, out.multiArray("encoded")->value(std::vector<std::int64_t>{0, d, 1}));
  MultiArray decoder({1, 16, 1}, MultiArrayDataType::float32);
  for (std::int64_t d = 0; d < 16; ++d) decoder.setValue(d, 13087);
  const auto logits =
      *joint.prediction(DictionaryFeatureProvider({{"encoder", step}, {"decoder", decoder}})).multiArray("logits");
  ASSERT_EQ(logits.count(), 13088);
  EXPECT_GT(logits.value(13001), 0);
}

}  // namespace
}  // namespace dezerezizi

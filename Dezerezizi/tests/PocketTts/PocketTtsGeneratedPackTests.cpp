// The generated pack and models through the loader and the real runtime:
// the scripted pack loads whole, its voices give their layers, the models'
// descriptions give their keys, and each broken file or model fails as it
// should.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "Dezerezizi/PocketTts/PocketTtsConstantsLoader.h"
#include "Dezerezizi/PocketTts/PocketTtsLayerKeys.h"
#include "Dezerezizi/PocketTts/PocketTtsMimiKeys.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/ml/Model/Model.h"

using namespace dezerezizi;
namespace fs = std::filesystem;
using Loader = PocketTtsConstantsLoader;

namespace {

const fs::path root = fs::path(DEZEREZIZI_POCKETTTS_MODELS_DIR);

nlohmann::json expectedKeys(const std::string& model) {
  return nlohmann::json::parse(platform::files::readWholeFile(root / "scripted" / "models" / (model + ".keys.json")));
}

TEST(PocketTtsPackData, TheScriptedPackAndItsVoicesLoad) {
  const auto bundle = Loader::loadConstants(root / "scripted" / "pack");
  EXPECT_EQ(bundle.bosEmbedding.size(), 32u);
  EXPECT_EQ(bundle.textEmbedTable.size(), 4u * 1024u);
  ASSERT_TRUE(bundle.bosBeforeVoice);
  EXPECT_EQ(bundle.bosBeforeVoice->size(), 1024u);
  EXPECT_FALSE(bundle.tokenizer.encode("a b").empty());
  for (const auto& [name, layers] : {std::pair<std::string, std::size_t>{"alba", 6}, {"alba24", 24}}) {
    const auto voice = Loader::loadVoice(name, root / "scripted" / "pack");
    ASSERT_TRUE(voice.cacheSnapshot) << name;
    EXPECT_EQ(voice.cacheSnapshot->layers.size(), layers) << name;
    EXPECT_EQ(voice.cacheSnapshot->cacheSeqLen, 125);
    // Bit for bit: each layer's cache bytes, then its offset's.
    std::string bytes;
    for (const auto& layer : voice.cacheSnapshot->layers) {
      bytes.append(reinterpret_cast<const char*>(layer.cache.data()), layer.cache.size() * sizeof(float));
      bytes.append(reinterpret_cast<const char*>(&layer.offset), sizeof layer.offset);
    }
    EXPECT_TRUE(bytes == platform::files::readWholeFile(root / "scripted" / "expected" / (name + ".layers.bin")))
        << name;
  }
}

TEST(PocketTtsPackData, EveryBrokenVoiceFileIsRefusedWithATypedError) {
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(root / "broken" / "constants_bin")) {
    ++files;
    const std::string name = entry.path().stem().string();
    EXPECT_THROW(Loader::loadVoiceCacheSnapshot(entry.path(), name), Loader::LoadError) << name;
  }
  EXPECT_GT(files, 10u);
}

TEST(PocketTtsPackData, TheModelsGiveTheirKeys) {
  for (const int layers : {6, 24}) {
    const std::string name = "flowlm_step" + std::to_string(layers);
    const auto model = platform::ml::Model::load(root / "scripted" / "models" / (name + ".mlmodelc"));
    const auto keys = PocketTtsLayerKeys::discover(model, true, layers, "flowlm_step");
    const auto expected = expectedKeys(name);
    EXPECT_EQ(keys.cacheKeys, expected["cacheKeys"].get<std::vector<std::string>>());
    EXPECT_EQ(keys.positionKeys, expected["positionKeys"].get<std::vector<std::string>>());
    EXPECT_EQ(keys.transformerOut, expected["transformerOut"].get<std::string>());
    EXPECT_EQ(keys.eosLogit, expected["eosLogit"].get<std::string>());
    EXPECT_FALSE(keys.vCacheKeys);
  }
  const auto mimi =
      PocketTtsMimiKeys::discover(platform::ml::Model::load(root / "scripted" / "models" / "mimi_decoder.mlmodelc"));
  const auto expected = expectedKeys("mimi_decoder");
  EXPECT_EQ(mimi.audioOutput, expected["audioOutput"].get<std::string>());
  EXPECT_EQ(mimi.stateMapping, (expected["stateMapping"].get<std::vector<std::pair<std::string, std::string>>>()));
  EXPECT_EQ(mimi.stateShapes.size(), 24u);
}

TEST(PocketTtsPackData, TheBrokenModelsFailDiscovery) {
  const auto step = platform::ml::Model::load(root / "broken" / "models" / "flowlm_no_eos.mlmodelc");
  EXPECT_THROW(PocketTtsLayerKeys::discover(step, true, 6, "flowlm_step"), PocketTtsLayerKeys::DiscoveryError);
  EXPECT_NO_THROW(PocketTtsLayerKeys::discover(step, false, 6, "cond_prefill"));
  const auto mimi = platform::ml::Model::load(root / "broken" / "models" / "mimi_no_audio.mlmodelc");
  try {
    PocketTtsMimiKeys::discover(mimi);
    ADD_FAILURE() << "no error";
  } catch (const PocketTtsMimiKeys::DiscoveryError& error) {
    EXPECT_EQ(error.kind(), PocketTtsMimiKeys::DiscoveryError::Kind::missingAudioOutput);
  }
}

}  // namespace

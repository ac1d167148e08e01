// The generated pack and models through the loader and the real runtime:
// the scripted pack loads whole, its voices give their layers, the models'
// descriptions give their keys, and each broken file or model fails as it
// should.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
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

// The build passes the folder in as a macro. Under it, scripted/ holds packs and models that load,
// and broken/ holds input that must be refused.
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
  // Only the first pair spells out its type; the second is converted to it. The two voices differ
  // in layer count, 6 against 24, but share the sequence length of 125 checked below.
  for (const auto& [name, layers] : {std::pair<std::string, std::size_t>{"alba", 6}, {"alba24", 24}}) {
    const auto voice = Loader::loadVoice(name, root / "scripted" / "pack");
    ASSERT_TRUE(voice.cacheSnapshot) << name;
    EXPECT_EQ(voice.cacheSnapshot->layers.size(), layers) << name;
    EXPECT_EQ(voice.cacheSnapshot->cacheSeqLen, 125);
    // Bit for bit: each layer's cache bytes, then its offset's.
    std::string bytes;
    // The offset goes in as raw memory at its own width, so the expected file depends on that
    // field's type and on the machine's byte order as well as on the floats.
    for (const auto& layer : voice.cacheSnapshot->layers) {
      bytes.append(reinterpret_cast<const char*>(layer.cache.data()), layer.cache.size() * sizeof(float));
      bytes.append(reinterpret_cast<const char*>(&layer.offset), sizeof layer.offset);
    }
    // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing both binary strings in
    // full.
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
  // Without a lower bound an empty folder would pass, since the loop would then check nothing.
  EXPECT_GT(files, 10u);
}

// One generated file per loader failure, with the error written beside it.
TEST(PocketTtsPackData, EachGeneratedVoiceFaultGivesItsError) {
  using Kind = Loader::LoadError::Kind;
  const fs::path folder = root / "broken" / "voice_faults";
  const auto expected = nlohmann::json::parse(platform::files::readWholeFile(folder / "expected.json"));
  // An expected.json entry with any other kind word makes kinds.at throw std::out_of_range, which
  // fails the test.
  const std::map<std::string, Kind> kinds = {{"invalidSize", Kind::invalidSize}, {"malformed", Kind::malformed}};
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // The folder also holds expected.json, which is not a voice.
    if (entry.path().extension() != ".safetensors") continue;
    ++files;
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    // The JSON object is const, and its const operator[] requires the key to exist, so the test
    // has to stop here for a file without an entry.
    ASSERT_TRUE(expected.contains(name));
    const auto& want = expected[name];
    const std::string payload = name + ".safetensors: " + want["payload"].get<std::string>();
    try {
      Loader::loadVoiceCacheSnapshot(entry.path(), name);
      // ADD_FAILURE records the failure without throwing, so the handler below runs only for a
      // LoadError from the loader.
      ADD_FAILURE() << "no error";
    } catch (const Loader::LoadError& error) {
      EXPECT_EQ(error.kind(), kinds.at(want["kind"].get<std::string>()));
      if (want["prefix"].get<bool>()) {
        // rfind with position 0 can match only at the start, so this is a starts-with test. It
        // serves entries where just the beginning of the payload is fixed.
        EXPECT_EQ(error.payload().rfind(payload, 0), 0u) << error.payload();
      } else {
        EXPECT_EQ(error.payload(), payload);
      }
      EXPECT_EQ(error.expected(), want["expected"].get<std::int64_t>());
      EXPECT_EQ(error.actual(), want["actual"].get<std::int64_t>());
    }
  }
  // Each file was found in expected and file names are distinct, so equal counts mean that no
  // entry lacks its file.
  EXPECT_EQ(files, expected.size());
}

// After a change to the generator, make_pockettts_models fuzz-seeds fuzz/corpus
// brings the committed seeds up to date.
TEST(PocketTtsPackData, TheCommittedFuzzSeedsAreTheGeneratorsOutput) {
  // Keying by file name makes the comparison independent of the order in which the directory is
  // listed.
  const auto contents = [](const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
      files.emplace(entry.path().filename().string(), platform::files::readWholeFile(entry.path()));
    }
    return files;
  };
  const auto generated = contents(root / "broken" / "fuzz_seeds" / "safetensors_header");
  const auto committed = contents(fs::path(TIRLOW_SOURCE_DIR) / "fuzz" / "corpus" / "safetensors_header");
  ASSERT_FALSE(generated.empty());
  for (const auto& [name, bytes] : generated) {
    const auto found = committed.find(name);
    EXPECT_TRUE(found != committed.end() && found->second == bytes) << name << " is missing or differs";
  }
  // The loop above finds seeds that are absent or changed; this one finds committed seeds that the
  // generator does not produce.
  for (const auto& [name, bytes] : committed) EXPECT_TRUE(generated.count(name)) << name << " is not generated";
}

TEST(PocketTtsPackData, TheModelsGiveTheirKeys) {
  for (const int layers : {6, 24}) {
    const std::string name = "flowlm_step" + std::to_string(layers);
    const auto model = platform::ml::Model::load(root / "scripted" / "models" / (name + ".mlmodelc"));
    // The true asks for the transformer and EOS outputs besides the cache and position keys.
    // Passing false, as the broken model test does, leaves them out of the search.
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
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ(mimi.stateMapping, (expected["stateMapping"].get<std::vector<std::pair<std::string, std::string>>>()));
  EXPECT_EQ(mimi.stateShapes.size(), 24u);
}

TEST(PocketTtsPackData, TheBrokenModelsFailDiscovery) {
  const auto step = platform::ml::Model::load(root / "broken" / "models" / "flowlm_no_eos.mlmodelc");
  EXPECT_THROW(PocketTtsLayerKeys::discover(step, true, 6, "flowlm_step"), PocketTtsLayerKeys::DiscoveryError);
  // The same model passes once the flow outputs are not asked for, so the throw above comes from
  // those outputs and not from its cache or position keys.
  EXPECT_NO_THROW(PocketTtsLayerKeys::discover(step, false, 6, "cond_prefill"));
  const auto mimi = platform::ml::Model::load(root / "broken" / "models" / "mimi_no_audio.mlmodelc");
  // EXPECT_THROW would check only the type; catching the error lets its kind be read too.
  try {
    PocketTtsMimiKeys::discover(mimi);
    ADD_FAILURE() << "no error";
  } catch (const PocketTtsMimiKeys::DiscoveryError& error) {
    EXPECT_EQ(error.kind(), PocketTtsMimiKeys::DiscoveryError::Kind::missingAudioOutput);
  }
}

}  // namespace

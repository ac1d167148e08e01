/*
 * Loads pack configs from JSON files, valid and broken, and checks the values read, the backbone
 * calls built from them, the JSON written back and the error for each kind of bad input. Most
 * tests start from the scripted config.json or its variant without topk, so a change to those
 * files shows up in several tests at once. Refusals come in two types: malformed JSON surfaces as
 * a decoding error, while a missing file or unacceptable values give an LFM3AudioError. A last
 * test pins the default compute units.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Dezerezizi/LFM3Audio/LFM3AudioError.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioPackConfig.h"
#include "platform/foundation/Files/AtomicFile.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Files/WholeFile.h"

using namespace dezerezizi;
namespace fs = std::filesystem;
namespace json = platform::json;
using Call = LFM3AudioPackConfig::BackboneCall;

namespace {
// The macro has to be defined by the build as a string literal; without it this file doesn't
// compile.
fs::path lfm3Models() { return fs::path(DEZEREZIZI_LFM3_MODELS_DIR); }
}  // namespace

TEST(LFM3AudioPackConfig, AValidFileIsReadWithItsOptionalParts) {
  const auto config = LFM3AudioPackConfig::load(lfm3Models() / "scripted" / "config.json");
  EXPECT_EQ(config.hiddenSize, 2048);
  EXPECT_EQ(config.vocabSize, 65536);
  EXPECT_EQ(config.headDim, 64);
  EXPECT_EQ(config.cacheLen, 4160);
  EXPECT_EQ(config.fifoLen, 1024);
  EXPECT_EQ(config.slidingWindow, 512);
  // The second number counts rotated pairs. A head of 64 values has at most 64 / 2 = 32, which
  // "full" uses completely and "sliding" by half.
  EXPECT_EQ(config.rope.at("full"), (LFM3AudioPackConfig::Rope{1000000.0, 32}));
  EXPECT_EQ(config.rope.at("sliding"), (LFM3AudioPackConfig::Rope{10000.0, 16}));
  // Other rope entries are carried; extra keys anywhere are ignored.
  EXPECT_EQ(config.rope.count("local"), 1u);
  EXPECT_EQ(config.embedding.shape, (std::vector<std::int64_t>{65536, 2048}));
  ASSERT_EQ(config.stages.size(), 2u);
  EXPECT_EQ(config.stages[1].functions[0].span, std::nullopt);
  EXPECT_EQ(config.stages[1].functions[0].calls, std::nullopt);
  EXPECT_EQ(config.prefill, (LFM3AudioPackConfig::Prefill{{64, 16, 1}, true}));
  EXPECT_EQ(config.topk, (LFM3AudioPackConfig::TopK{8, 16, 4096}));
  EXPECT_EQ(config.head.package, "LFM3-Head-int8b32.mlpackage");

  const auto noTopk = LFM3AudioPackConfig::load(lfm3Models() / "scripted" / "config-no-topk.json");
  EXPECT_EQ(noTopk.topk, std::nullopt);
  auto same = config;
  // Clearing topk in a copy and comparing whole configs proves that its absence changes no other
  // field.
  same.topk.reset();
  EXPECT_EQ(noTopk, same);
}

TEST(LFM3AudioPackConfig, BackboneCallsComeFromTheLastStageInFileOrder) {
  const auto config = LFM3AudioPackConfig::load(lfm3Models() / "scripted" / "config.json");
  // "lookup" gives no call; the second list joined the same is dropped;
  // a decode without span or calls gets the cache length and its own name
  // once per stage. The first stage's functions define none.
  EXPECT_EQ(config.backboneCalls(), (std::vector<Call>{{1, 4160, {"b_decode", "b_decode"}},
                                                       {16, 2048, {"a_prefill_16", "b_prefill_16"}},
                                                       {64, 4160, {"a_prefill_16", "b_prefill_64"}}}));

  auto three = config;
  // The new stage becomes the last one, so the calls of the second stage disappear and c_decode
  // alone counts. It leaves out span and calls, so it gets the cache length of 4160 and its own
  // name three times, once per stage.
  three.stages.push_back({"C.mlpackage", {{"c_decode", 1, std::nullopt, "decode", std::nullopt}}});
  EXPECT_EQ(three.backboneCalls(), (std::vector<Call>{{1, 4160, {"c_decode", "c_decode", "c_decode"}}}));
  // Without stages there is no last one to read, and the result is an empty list, not an error.
  three.stages.clear();
  EXPECT_TRUE(three.backboneCalls().empty());
}

TEST(LFM3AudioPackConfig, EncodingWritesNoAbsentKey) {
  const auto config = LFM3AudioPackConfig::load(lfm3Models() / "scripted" / "config-no-topk.json");
  const auto value = json::encode(config);
  EXPECT_FALSE(value.contains("topk"));
  // This function has neither optional value, while the next one in the list has calls, so both
  // outcomes are seen within one array.
  const auto& decode = value["stages"][1]["functions"][0];
  EXPECT_FALSE(decode.contains("span"));
  EXPECT_FALSE(decode.contains("calls"));
  EXPECT_TRUE(value["stages"][1]["functions"][1].contains("calls"));
  // A key that the config has no field for is dropped on reading and can't reappear on writing.
  EXPECT_FALSE(value.contains("model_type"));
  EXPECT_TRUE(value["prefill"].contains("pad_first"));
  // Leaving keys out must lose nothing: decoding the written value gives an equal config.
  EXPECT_EQ(json::decode<LFM3AudioPackConfig>(value), config);

  const auto withTopk = LFM3AudioPackConfig::load(lfm3Models() / "scripted" / "config.json");
  EXPECT_EQ(json::encode(withTopk)["topk"]["chunk_size"], 4096);
}

TEST(LFM3AudioPackConfig, UnexpectedConfigurationsAreRefused) {
  for (const char* name : {"hidden-1024", "no-sliding", "no-full", "no-stages"}) {
    SCOPED_TRACE(name);
    try {
      LFM3AudioPackConfig::load(lfm3Models() / "broken" / (std::string("config-") + name + ".json"));
      // Records a failure without ending the test, so the remaining names are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const LFM3AudioError& e) {
      // All four files share one message, so only the SCOPED_TRACE name tells which of them
      // failed.
      EXPECT_EQ(e.description(), "Invalid LFM3-Audio model: unexpected backbone pack config");
    }
  }
  // Decoder errors pass unchanged, naming the key.
  struct Case {
    const char* name;
    json::DecodingError::Kind kind;
    std::string key;
  };
  const Case decoding[] = {{"no-head", json::DecodingError::Kind::keyNotFound, "head"},
                           {"cache-len-text", json::DecodingError::Kind::typeMismatch, "cache_len"},
                           {"not-json", json::DecodingError::Kind::dataCorrupted, ""}};
  for (const auto& c : decoding) {
    SCOPED_TRACE(c.name);
    try {
      LFM3AudioPackConfig::load(lfm3Models() / "broken" / (std::string("config-") + c.name + ".json"));
      ADD_FAILURE() << "accepted";
    } catch (const json::DecodingError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      // The three texts are joined, so the key may appear in any of them and the test doesn't
      // depend on which one the decoder uses.
      EXPECT_NE((e.path() + " " + e.detail() + " " + e.what()).find(c.key), std::string::npos) << e.what();
    }
  }
  try {
    LFM3AudioPackConfig::load(lfm3Models() / "missing" / "config.json");
    ADD_FAILURE() << "accepted";
  } catch (const LFM3AudioError& e) {
    EXPECT_EQ(e.kind(), LFM3AudioError::Kind::modelNotFound);
    // The error carries only the file name, not the folder it was looked for in.
    EXPECT_EQ(e.text(), "config.json");
  }
}

TEST(LFM3AudioPackConfig, SizesPastWhatTheBackboneHasAreRefusedNamingTheKey) {
  const std::string text = platform::files::readWholeFile(lfm3Models() / "scripted" / "config.json");
  const auto folder = platform::PrivateTempFolder::create("lfm3-config-");
  // Several upper limits match other values of the same file: 4160 is the cache length, 32 half
  // the head size, 4096 the top-k chunk size and 65536 the vocabulary. Changing those in
  // config.json changes the expected messages. A zero cache_len is reported under its own name
  // although fifo_len, at 1024, would then exceed it, so cache_len is checked first. The q case
  // edits the first stage, which defines no calls, so its functions are checked as well.
  const struct {
    const char* key;
    std::function<void(json::Value&)> change;
    std::string message;
  } cases[] = {
      {"vocab_size", [](auto& j) { j["vocab_size"] = std::int64_t{1} << 40; },
       "pack config vocab_size = 1099511627776 outside 1...1048576"},
      {"head_dim", [](auto& j) { j["head_dim"] = 1 << 20; }, "pack config head_dim = 1048576 outside 2...1024"},
      {"cache_len", [](auto& j) { j["cache_len"] = 0; }, "pack config cache_len = 0 outside 1...1048576"},
      {"fifo_len", [](auto& j) { j["fifo_len"] = 5000; }, "pack config fifo_len = 5000 outside 0...4160"},
      {"sliding_window", [](auto& j) { j["sliding_window"] = -1; }, "pack config sliding_window = -1 outside 0...4160"},
      {"rope pairs", [](auto& j) { j["rope"]["full"]["pairs"] = 33; }, "pack config rope.full.pairs = 33 outside 0...32"},
      {"buckets", [](auto& j) { j["prefill"]["buckets"] = {64, 0}; }, "pack config prefill.buckets = 0 outside 1...4160"},
      {"calls", [](auto& j) { j["stages"][0]["functions"][1]["q"] = 10000; },
       "pack config stages.functions.q = 10000 outside 1...4160"},
      {"top k", [](auto& j) { j["topk"]["k"] = 5000; }, "pack config topk.k = 5000 outside 1...4096"},
      {"top-k chunks", [](auto& j) { j["topk"]["chunk_size"] = 70000; },
       "pack config topk.chunk_size = 70000 outside 1...65536"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Parsed anew for each case, so that one change never carries over and the reported key is the
    // only bad one.
    json::Value doc = json::parse(text);
    c.change(doc);
    const auto file = folder.path() / "config.json";
    // Each case overwrites the same file, which is read back through load, so the check covers the
    // path a real pack takes.
    platform::files::writeFileAtomically(file, json::dump(doc));
    try {
      LFM3AudioPackConfig::load(file);
      ADD_FAILURE() << "accepted";
    } catch (const LFM3AudioError& e) {
      EXPECT_EQ(e.kind(), LFM3AudioError::Kind::invalidModel);
      EXPECT_EQ(e.description(), "Invalid LFM3-Audio model: " + c.message);
    }
  }
}

TEST(LFM3AudioComputeUnits, DefaultsPerModelGroup) {
  using Units = platform::ml::ComputeUnits;
  // These defaults put the language model, the offline encoder and the depth decoder on the GPU,
  // the same three groups that count for the free-disk warning.
  const LFM3AudioComputeUnits units;
  EXPECT_EQ(units.languageModel, Units::cpuAndGPU);
  EXPECT_EQ(units.offlineEncoder, Units::cpuAndGPU);
  EXPECT_EQ(units.liveEncoder, Units::cpuAndNeuralEngine);
  EXPECT_EQ(units.depthDecoder, Units::cpuAndGPU);
  EXPECT_EQ(units.codec, Units::cpuAndNeuralEngine);
  LFM3AudioComputeUnits chosen;
  chosen.codec = Units::cpuOnly;
  // Only codec differs, so this fails if the comparison leaves that field out.
  EXPECT_NE(chosen, units);
}

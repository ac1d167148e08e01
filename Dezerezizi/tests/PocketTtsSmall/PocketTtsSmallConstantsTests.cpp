// The PocketTtsSmall catalogue and pack files: the loader's checks and
// messages, the mended descriptions, derived values, both voice kinds,
// voice listing and text embeddings, on copies of the scripted pack.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsConstantsLoader.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallConstants.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallModel.h"
#include "Dezerezizi/tests/PocketTts/PocketTtsTestSupport.h"
#include "Dezerezizi/tests/support/SafetensorsWriter.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Files/WholeFile.h"

namespace dezerezizi::testing {
namespace {

namespace fs = std::filesystem;
using Constants = PocketTtsSmallConstants;
using LoadError = PocketTtsConstantsLoader::LoadError;
using Json = nlohmann::ordered_json;

// Runs the constants loader on a private copy of a scripted pack, damaging one piece at a time and
// comparing the loaded values or the error raised. The fixture's setup fills the temporary folder,
// the JSON and byte writers alter it, and each load reads the folder again from disk. Edits stay
// in the folder until a test restores the file or refills the whole pack, so the order of steps
// within a test matters. Voice files are read when a voice is asked for, which lets tests load the
// constants once and then write or replace voices underneath them.
fs::path speakingPack() { return pockettts_test::models() / "small" / "speaking"; }

// Replaces the whole file and creates its folder first if needed. The stream is a temporary that
// closes at the end of the statement, so the bytes are on disk before the next load reads them.
void writeBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string floatBytes(const std::vector<float>& values) {
  std::string bytes(values.size() * 4, '\0');
  // An empty vector may return a null data pointer, which memcpy must not be given even for a
  // length of zero.
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// A cache voice layer by layer: n positions, the offset written, and the
// KV heads of the cache tensor.
struct VoiceLayer {
  // Length and offset are kept apart so that a test can write a layer that contradicts itself,
  // such as 40 positions with offset 41.
  std::int64_t n, offset;
  // Two heads is what the scripted pack expects; the shape failure passes 3 here.
  std::int64_t heads = 2;
};
// Builds a whole safetensors file in memory, with one cache tensor and one offset tensor per layer
// under the names the loader looks up. Any disagreement between the layers passed in goes into the
// file unchanged, since nothing is checked here.
std::string cacheVoice(const std::vector<VoiceLayer>& layers, std::int64_t headDim = 16) {
  SafetensorsLayout layout;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const auto& l = layers[i];
    // The leading 2 stands for the key half and the value half. Three positions with 2 heads of 16
    // give 2 * 3 * 2 * 16 = 192 floats.
    std::vector<float> values(static_cast<std::size_t>(2 * l.n * l.heads * headDim));
    // Each value tells its layer and its place: with 192 floats, layer 0 runs from 0 to 191 and
    // layer 1 from 1000 to 1191, so a swapped half or layer shows up in a comparison.
    for (std::size_t v = 0; v < values.size(); ++v) values[v] = static_cast<float>(i * 1000 + v);
    const std::string prefix = "transformer.layers." + std::to_string(i) + ".self_attn/";
    layout.tensors.push_back(f32Tensor(prefix + "cache", {2, 1, l.n, l.heads, headDim}, values));
    const std::int64_t offset[] = {l.offset};
    layout.tensors.push_back(i64Tensor(prefix + "offset", {1}, offset));
  }
  return safetensorsBytes(layout);
}

// Gives each test its own pack folder to damage. The members are public because the failure
// table's lambdas reach them through a plain reference to this base class, which protected access
// would not allow from a derived test.
class PocketTtsSmallPack : public ::testing::Test {
 public:
  // The scripted pack's descriptions, constants and voices (no models).
  void SetUp() override {
    // copy_file fails if the target already exists, so this setup can run only on a folder without
    // these files.
    for (const char* name : {"arch.json", "pocket_state.json"}) fs::copy_file(speakingPack() / name, pack_ / name);
    fs::copy(speakingPack() / "constants_bin", pack_ / "constants_bin", fs::copy_options::recursive);
    fs::copy(speakingPack() / "voices", pack_ / "voices", fs::copy_options::recursive);
  }
  // Returns the folder to an undamaged pack in the middle of a test. The folder itself goes with
  // its contents, so it has to be made again before the setup copies into it.
  void fresh() {
    fs::remove_all(pack_);
    fs::create_directories(pack_);
    SetUp();
  }
  fs::path bin(const std::string& name) const { return pack_ / "constants_bin" / name; }
  // The ordered JSON type keeps the keys in file order, so a document that is read, edited and
  // written back differs only where the edit touched it.
  Json json(const std::string& name) const { return Json::parse(platform::files::readWholeFile(pack_ / name)); }
  // Reads the file as it stands now, so successive edits add up unless the pack is refilled
  // between them.
  void editJson(const std::string& name, const std::function<void(Json&)>& edit) {
    auto document = json(name);
    edit(document);
    writeBytes(pack_ / name, document.dump());
  }
  // Nothing is kept between calls: each call sees the edits made to the files since the last one.
  Constants load() const { return Constants::load(pack_); }

  // Must be declared before pack_, which takes its path from this folder; members are initialised
  // in order of declaration.
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("pockettts-small-");
  fs::path pack_ = temp_.path();
};

// Hands back the caught error so that its kind, payload and sizes can be checked one by one. An
// exception of another type is not caught and fails the test by itself.
LoadError loadError(const std::function<void()>& body) {
  try {
    body();
  } catch (const LoadError& error) {
    return error;
  }
  // Records a failure without stopping, so a return value is still needed; the placeholder error
  // then fails the caller's comparisons too.
  ADD_FAILURE() << "no LoadError";
  return LoadError::malformed("none");
}

// Checks the raw names, pack folders and default voices, then the looser spellings a user may
// type. An unknown name yields an empty optional and not an exception.
TEST(PocketTtsSmallModel, CatalogueAndNames) {
  using M = PocketTtsSmallModel;
  EXPECT_EQ(rawValue(M::english7mRefl), "english_7m_refl_2026-10");
  EXPECT_EQ(packSubpath(M::english2m), "v4/english_2m_2026-10");
  EXPECT_EQ(packSubpath(M::phonon31m), "phonon/phonon-31m-en");
  EXPECT_EQ(defaultVoice(M::english18m), "alba");
  EXPECT_EQ(defaultVoice(M::phonon31m), "default");
  struct Case {
    const char* name;
    std::optional<M> model;
  };
  // Accepted spellings vary in letter case, in hyphen against underscore, and in leaving out the
  // family prefix or the release suffix. The refused ones show the limits: trailing letters after
  // a known name, a prefix alone, an empty name, and a release suffix whose own hyphen became an
  // underscore.
  for (const auto& c :
       {Case{"English_7M_Refl", M::english7mRefl}, Case{"7M", M::english7m}, Case{"phonon_31m", M::phonon31m},
        Case{"english_18m_2026-10", M::english18m}, Case{"PHONON-31M-EN", M::phonon31m}, Case{"18m", M::english18m},
        Case{"english-18m-refl", M::english18mRefl}, Case{"7m_refl", M::english7mRefl},
        Case{"english_2m", M::english2m}, Case{"2m-refl", M::english2mRefl}, Case{"phonon", M::phonon31m},
        Case{"english-phonon31m", M::phonon31m}, Case{"18m-reflx", std::nullopt}, Case{"english-", std::nullopt},
        Case{"", std::nullopt}, Case{"english_7m_2026_10", std::nullopt}}) {
    EXPECT_EQ(parsePocketTtsSmallModel(c.name), c.model) << c.name;
  }
  // Whatever raw name the catalogue gives out must parse back to the same model, so a new entry is
  // covered as soon as it joins the list.
  for (const auto model : allPocketTtsSmallModels) EXPECT_EQ(parsePocketTtsSmallModel(rawValue(model)), model);
  EXPECT_EQ(rawValue(PocketTtsSmallMimiPrecision::fp16Fused), "fp16-fused");
  EXPECT_EQ(pocketTtsSmallMimiPrecisionFromRawValue("fp32"), PocketTtsSmallMimiPrecision::fp32);
  // The enumerator's C++ spelling is not a raw value; the hyphenated form is the one that parses.
  EXPECT_EQ(pocketTtsSmallMimiPrecisionFromRawValue("fp16Fused"), std::nullopt);
}

// Pins the sizes of the undamaged pack, which the failure tests below take as their starting
// point.
TEST_F(PocketTtsSmallPack, LoadsTheScriptedPack) {
  const auto c = load();
  EXPECT_EQ(c.arch.dModel, 64);
  EXPECT_EQ(c.arch.numLayers, 2);
  EXPECT_EQ(c.state.kvCacheLen, 96);
  EXPECT_TRUE(c.state.hasGenerateDecode());
  EXPECT_EQ(c.bosEmbedding.size(), 8u);
  // One row of 64 floats for each of the 64 vocabulary entries.
  EXPECT_EQ(c.textEmbedTable.size(), 64u * 64u);
  EXPECT_EQ(c.bosBeforeVoice.size(), 64u);
  // Two rows of 64. The number of rows is free, as the size test shows by loading three.
  EXPECT_EQ(c.speakerProjWeight.size(), 128u);
  // The folders are stored in the result because the voice methods go back to them later.
  EXPECT_EQ(c.constantsBinDirectory, pack_ / "constants_bin");
  EXPECT_EQ(c.voicesDirectory, pack_ / "voices");
  EXPECT_FALSE(c.tokenizer.encode("hello.").empty());
}

// Table sizes are counted in whole floats, and an absent optional file is treated differently from
// one that is present but too small.
TEST_F(PocketTtsSmallPack, RawFileSizes) {
  // Trailing bytes short of a float are ignored.
  writeBytes(bin("bos_emb.bin"), std::string(4 * 8 + 2, '\0'));
  EXPECT_EQ(load().bosEmbedding.size(), 8u);
  // 28 bytes hold 7 floats where 8 are needed.
  writeBytes(bin("bos_emb.bin"), std::string(4 * 8 - 4, '\0'));
  auto error = loadError([&] { load(); });
  EXPECT_EQ(error.kind(), LoadError::Kind::invalidSize);
  EXPECT_EQ(error.payload(), "bos_emb.bin");
  EXPECT_EQ(error.expected(), 8);
  EXPECT_EQ(error.actual(), 7);
  // Puts a valid table back, since the loads below would otherwise stop at this file again.
  writeBytes(bin("bos_emb.bin"), std::string(4 * 8, '\0'));

  // These two files are optional: without them the load succeeds and leaves the vectors empty.
  fs::remove(bin("bos_before_voice.bin"));
  fs::remove(bin("speaker_proj_weight.bin"));
  const auto c = load();
  EXPECT_TRUE(c.bosBeforeVoice.empty());
  EXPECT_TRUE(c.speakerProjWeight.empty());

  // A file that exists but holds less than one float is an error, not an absent table. All three
  // lengths round down to 0 floats, and the error reports one row of 64 as the expected size.
  for (const std::size_t bytes : {0u, 1u, 3u}) {
    writeBytes(bin("speaker_proj_weight.bin"), std::string(bytes, '\0'));
    error = loadError([&] { load(); });
    EXPECT_EQ(error.kind(), LoadError::Kind::invalidSize) << bytes;
    EXPECT_EQ(error.payload(), "speaker_proj_weight.bin");
    EXPECT_EQ(error.expected(), 64);
    EXPECT_EQ(error.actual(), 0);
  }
  // 768 bytes are 192 floats, three full rows of 64, and any such whole number of rows tried here
  // is accepted.
  writeBytes(bin("speaker_proj_weight.bin"), std::string(4 * 64 * 3, '\0'));
  EXPECT_EQ(load().speakerProjWeight.size(), 192u);
}

// Repeats the size checks on packs damaged in advance, each with one bad file.
TEST_F(PocketTtsSmallPack, GeneratedBrokenTables) {
  struct Case {
    const char* pack;
    const char* file;
    std::int64_t expected, actual;
  };
  // The text table is one row short, 63 * 64 = 4032. The projection has 65 floats, which is more
  // than a row but not a multiple of 64, so the surplus is refused and not cut off.
  for (const auto& c :
       {Case{"bos_emb_size", "bos_emb.bin", 8, 7}, Case{"text_table_size", "text_embed_table.bin", 4096, 4032},
        Case{"bos_before_voice_size", "bos_before_voice.bin", 64, 63},
        Case{"speaker_proj_size", "speaker_proj_weight.bin", 64, 65}}) {
    const auto error = loadError([&] { Constants::load(pockettts_test::models() / "small" / "broken" / c.pack); });
    EXPECT_EQ(error.kind(), LoadError::Kind::invalidSize) << c.pack;
    EXPECT_EQ(error.payload(), c.file);
    EXPECT_EQ(error.expected(), c.expected) << c.pack;
    EXPECT_EQ(error.actual(), c.actual) << c.pack;
  }
  // Contradictory state is reported as a processing error with a plain message, not as a LoadError
  // with a kind and sizes.
  EXPECT_EQ(pockettts_test::processingMessage(
                [] { Constants::load(pockettts_test::models() / "small" / "broken" / "inconsistent_state"); }),
            "pocket_state.json is inconsistent: capacity 10, tokens/frame 2, phases 9, L 96");
}

// In the rows that pass, phases equal twice the capacity divided by the tokens per frame: 2 * 250
// / 1 = 500 and 2 * 10 / 2 = 10.
TEST_F(PocketTtsSmallPack, StateConsistency) {
  struct Case {
    std::int64_t capacity, tokens, phases, kvLen, prefillRows;
    bool passes;
  };
  // The row 9, 2, 8 catches a division that drops its remainder: 9 / 2 cut to 4 and doubled would
  // give 8 and look right. The row with 0 tokens has to be refused before anything divides by it.
  for (const auto& c : {Case{250, 1, 500, 96, 16, true}, Case{250, 1, 250, 96, 16, false},
                        Case{10, 2, 10, 96, 16, true}, Case{10, 0, 10, 96, 16, false}, Case{9, 2, 8, 96, 16, false},
                        Case{10, 2, 10, 0, 16, false}, Case{10, 2, 10, 96, 0, false}}) {
    // Each row sets all five keys, so nothing is left over from the row before and the pack need
    // not be refilled.
    editJson("pocket_state.json", [&](Json& j) {
      j["mimi_capacity"] = c.capacity;
      j["mimi_tokens_per_frame"] = c.tokens;
      j["mimi_phases"] = c.phases;
      j["kv_cache_len"] = c.kvLen;
      j["cond_prefill_t_max"] = c.prefillRows;
    });
    // The message does not mention the prefill rows, so the row that fails on them alone still
    // yields this same text.
    const std::string text = "pocket_state.json is inconsistent: capacity " + std::to_string(c.capacity) +
                             ", tokens/frame " + std::to_string(c.tokens) + ", phases " + std::to_string(c.phases) +
                             ", L " + std::to_string(c.kvLen);
    if (c.passes) {
      EXPECT_EQ(load().state.mimiPhases, c.phases);
    } else {
      EXPECT_EQ(pockettts_test::processingMessage([&] { load(); }), text);
    }
  }
}

// Works on a copy of the loaded record and changes its fields directly; the derived values are
// computed from the fields at each call, so nothing has to be reloaded.
TEST_F(PocketTtsSmallPack, DerivedArchValues) {
  auto arch = load().arch;
  // An absent tail setting means 2 frames, while an explicit 0 below means none. Code that treats
  // the two alike would change where the audio ends.
  EXPECT_FALSE(arch.eosTailExtra);
  EXPECT_EQ(arch.eosTailFrames(), 2);
  arch.eosTailExtra = 0;
  EXPECT_EQ(arch.eosTailFrames(), 0);

  arch.sampleRate = 24000;
  arch.frameSize = 1920;
  arch.fadeIn = true;
  arch.fadeInMs = 10;
  arch.fadeInShape = "linear";
  auto ramp = arch.fadeInRamp();
  // 10 ms at 24000 samples a second is 240 samples. The ramp starts at 0 and stops one step short
  // of full level, at 239 / 240.
  ASSERT_EQ(ramp.size(), 240u);
  for (const std::size_t i : {0u, 1u, 2u, 239u}) EXPECT_EQ(ramp[i], static_cast<float>(i) / 240.0f);
  // 100 ms would need 2400 samples, but the ramp is capped at one frame of 1920.
  arch.fadeInMs = 100;
  EXPECT_EQ(arch.fadeInRamp().size(), 1920u);
  arch.fadeInShape = "cosine";
  ramp = arch.fadeInRamp();
  ASSERT_EQ(ramp.size(), 1920u);
  EXPECT_EQ(ramp[0], 0.0f);
  // The cosine shape is (1 - cos(pi * x)) / 2. At the last sample x is 1919 / 1920 and the value
  // about 0.9999993, which a float can still tell from 1, so the strict upper bound holds.
  for (std::size_t i = 0; i < ramp.size(); ++i) {
    const double x = static_cast<double>(i) / 1920.0;
    ASSERT_NEAR(ramp[i], (1.0 - std::cos(x * 3.1415925)) * 0.5, 1e-6) << i;
    ASSERT_LT(ramp[i], 1.0f);
  }
  arch.fadeIn = false;
  EXPECT_TRUE(arch.fadeInRamp().empty());
  // Fading is switched on again, so the empty ramp must now come from the missing length and not
  // from the switch.
  arch.fadeIn = true;
  arch.fadeInMs.reset();
  EXPECT_TRUE(arch.fadeInRamp().empty());
  // 24000 * 0.01 / 1000 is 0.24 of a sample, which leaves no sample to fade.
  arch.fadeInMs = 0.01;  // a fraction of a sample
  EXPECT_TRUE(arch.fadeInRamp().empty());
}

// Checks that encoding and decoding keep the record equal, and that an optional without a value
// leaves its key out instead of writing null.
TEST_F(PocketTtsSmallPack, ArchJsonRoundTrip) {
  const auto arch = load().arch;
  const std::string text = platform::json::dump(platform::json::encode(arch));
  EXPECT_EQ(platform::json::decodeText<PocketTtsSmallArch>(text), arch);
  EXPECT_EQ(text.find("eos_tail_extra"), std::string::npos);
  EXPECT_NE(text.find("\"fade_in_shape\""), std::string::npos);

  // Clears the optionals the scripted pack does set, to cover the path where they are absent.
  auto sparse = arch;
  sparse.textRank.reset();
  sparse.fadeIn.reset();
  sparse.fadeInMs.reset();
  sparse.fadeInShape.reset();
  const std::string sparseText = platform::json::dump(platform::json::encode(sparse));
  const auto back = platform::json::decodeText<PocketTtsSmallArch>(sparseText);
  EXPECT_EQ(back, sparse);
  // Shows that equality takes the optional fields into account; otherwise the comparison above
  // would prove little.
  EXPECT_NE(back, arch);
  for (const char* key : {"text_rank", "fade_in", "fade_in_ms", "fade_in_shape"}) {
    // The quotes make the search match a whole key, because fade_in is also the beginning of
    // fade_in_ms and fade_in_shape.
    EXPECT_EQ(sparseText.find(std::string("\"") + key + "\""), std::string::npos) << key;
  }
  // A null optional reads as absent; a required key of the wrong type fails decoding.
  editJson("arch.json", [](Json& j) { j["eos_tail_extra"] = nullptr; });
  EXPECT_FALSE(load().arch.eosTailExtra);
  editJson("arch.json", [](Json& j) { j["d_model"] = "64"; });
  EXPECT_THROW(load(), platform::json::DecodingError);
  // A fractional number is refused for an integer key and not cut to 64.
  editJson("arch.json", [](Json& j) { j["d_model"] = 64.5; });
  EXPECT_THROW(load(), platform::json::DecodingError);
}

// Applies one fault at a time and compares the whole message, so a changed wording or a changed
// order of checks shows up here.
TEST_F(PocketTtsSmallPack, EveryLoadFailure) {
  struct Case {
    const char* name;
    std::function<void(PocketTtsSmallPack&)> damage;
    std::string text;
    // Most faults are processing errors; the two missing descriptions override this with
    // modelNotFound.
    PocketTTSError::Case which = PocketTTSError::Case::processingFailed;
  };
  // Stays valid for the whole table, because refilling the pack recreates it at the same path.
  const std::string folder = pack_.string();
  // The returned lambda outlives this call, so it holds the key and value by copy. The inner one
  // runs at once and may refer to them.
  const auto setArch = [](const char* key, Json value) {
    return [key, value](PocketTtsSmallPack& t) { t.editJson("arch.json", [&](Json& j) { j[key] = value; }); };
  };
  // Several sizes sit one above a power of two, such as 257, 1025 and 65537, to catch limits that
  // are off by one. The shifted values appear in the messages written out: 1 << 21 is 2097152 and
  // 1 << 27 is 134217728.
  const std::vector<Case> cases = {
      {"no arch", [](auto& t) { fs::remove(t.pack_ / "arch.json"); }, "arch.json missing in " + folder,
       PocketTTSError::Case::modelNotFound},
      {"no state", [](auto& t) { fs::remove(t.pack_ / "pocket_state.json"); }, "pocket_state.json missing in " + folder,
       PocketTTSError::Case::modelNotFound},
      {"negative size", setArch("ff_dim", -1), "arch.json is invalid: ff_dim -1"},
      {"negative optional", setArch("eos_tail_extra", -2), "arch.json is invalid: eos_tail_extra -2"},
      {"zero width", setArch("d_model", 0), "arch.json is invalid: d_model 0"},
      {"zero vocabulary", setArch("text_vocab", 0), "arch.json is invalid: text_vocab 0"},
      {"zero heads", setArch("num_kv_heads", 0), "arch.json is invalid: num_kv_heads 0"},
      {"negative temperature", setArch("temperature", -0.5), "arch.json is invalid: temperature -0.5"},
      {"fade-in past any integer", setArch("fade_in_ms", 1e300), "arch.json is invalid: fade_in_ms 1e+300"},
      {"sample rate past any audio", setArch("sample_rate", 1'000'000'000'000), "arch.json is invalid: sample_rate 1000000000000"},
      {"frame longer than a second", setArch("frame_size", 24001), "arch.json is invalid: frame_size 24001"},
      {"too many layers", setArch("num_layers", 257), "arch.json is invalid: num_layers 257"},
      {"too many heads", setArch("mimi_decoder_heads", 1025), "arch.json is invalid: mimi_decoder_heads 1025"},
      {"too wide", setArch("ff_dim", 65537), "arch.json is invalid: ff_dim 65537"},
      {"vocabulary too large", setArch("text_vocab", 1 << 21), "arch.json is invalid: text_vocab 2097152"},
      {"context too long", setArch("mimi_decoder_context", 1 << 21), "arch.json is invalid: mimi_decoder_context 2097152"},
      {"huge cache", [](auto& t) { t.editJson("pocket_state.json", [](Json& j) { j["kv_cache_len"] = 1 << 27; }); },
       "pocket_state.json is invalid: kv_cache_len 134217728"},
      {"negative shape",
       [](auto& t) { t.editJson("pocket_state.json", [](Json& j) {
                       // The braces build a JSON array, and the message prints the whole shape,
                       // not just the negative entry.
                       j["mimi_conv_io"]["osc_phase"] = {1, -1};
                     }); },
       "pocket_state.json is invalid: mimi_conv_io.osc_phase [1, -1]"},
      {"negative capacity",
       [](auto& t) {
         // Capacity and phases turn negative together, and the expected text is the range message
         // for the capacity, not the one about inconsistent state.
         t.editJson("pocket_state.json", [](Json& j) {
           j["mimi_capacity"] = -10;
           j["mimi_phases"] = -10;
         });
       },
       "pocket_state.json is invalid: mimi_capacity -10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the first fault would stay in the folder and hide the later ones.
    fresh();
    c.damage(*this);
    EXPECT_EQ(pockettts_test::errorMessage(c.which, [&] { load(); }), c.text);
  }

  // A float key past float range fails decoding; a record made in code is
  // still checked.
  fresh();
  // 1e39 is a valid double but lies above the largest float, about 3.4e38, so it fails while being
  // decoded, before the range check can see it.
  editJson("arch.json", [](Json& j) { j["temperature"] = 1e39; });
  EXPECT_THROW(load(), platform::json::DecodingError);
  fresh();
  auto arch = load().arch;
  // JSON has no way to write infinity or NaN, so these values are set on the record and the check
  // is called directly.
  arch.temperature = std::numeric_limits<float>::infinity();
  EXPECT_EQ(pockettts_test::processingMessage([&] { arch.validate(); }), "arch.json is invalid: temperature inf");
  arch.temperature = std::nanf("");
  EXPECT_EQ(pockettts_test::processingMessage([&] { arch.validate(); }), "arch.json is invalid: temperature nan");

  // Missing required files, in the order they are read.
  for (const char* file : {"bos_emb.bin", "text_embed_table.bin", "tokenizer.model"}) {
    // Each file is put back after its turn, so that the next load fails on the next file and not
    // on this one.
    const std::string kept = platform::files::readWholeFile(bin(file));
    fs::remove(bin(file));
    const auto error = loadError([&] { load(); });
    EXPECT_EQ(error.kind(), LoadError::Kind::fileNotFound);
    EXPECT_EQ(error.payload(), file);
    writeBytes(bin(file), kept);
  }
  // One row short: 64 * 63 floats against a vocabulary of 64 and a width of 64.
  writeBytes(bin("text_embed_table.bin"), floatBytes(std::vector<float>(64 * 63)));
  const auto error = loadError([&] { load(); });
  EXPECT_EQ(error.payload(), "text_embed_table.bin");
  EXPECT_EQ(error.expected(), 64 * 64);
  EXPECT_EQ(error.actual(), 64 * 63);
}

// Loads cache voices and checks how the single cache tensor is split into keys and values for each
// layer.
TEST_F(PocketTtsSmallPack, CacheVoices) {
  const auto c = load();
  const auto alba = c.loadCacheVoice("alba");
  EXPECT_EQ(alba.name, "alba");
  EXPECT_EQ(alba.promptLength, 4);
  ASSERT_EQ(alba.kLayers.size(), 2u);
  ASSERT_EQ(alba.vLayers.size(), 2u);
  // Four positions of 32 floats, which are 2 heads of 16.
  EXPECT_EQ(alba.kLayers[1].size(), 4u * 32u);
  EXPECT_NE(alba.kLayers[1], alba.vLayers[1]);

  // Keys first, then values, as the file lays them out.
  writeBytes(bin("enalba.safetensors"), cacheVoice({{3, 3}, {3, 3}}));
  EXPECT_TRUE(c.hasCacheVoice("en/alba"));
  const auto voice = c.loadCacheVoice("en/alba");
  EXPECT_EQ(voice.name, "enalba");
  EXPECT_EQ(voice.promptLength, 3);
  // Layer 0 holds 0 to 191. The keys take the first half, 0 to 95, and the values the second, from
  // 96; the last value of layer 1 is 1000 + 191.
  EXPECT_EQ(voice.kLayers[0].front(), 0.0f);
  EXPECT_EQ(voice.kLayers[0].back(), 95.0f);
  EXPECT_EQ(voice.vLayers[0].front(), 96.0f);
  EXPECT_EQ(voice.vLayers[1].back(), 1191.0f);

  // A voice of no layers.
  auto none = c;
  // Changes the copy alone. With no layers to read, the prompt length has nothing to come from and
  // is 0, although the file has positions.
  none.arch.numLayers = 0;
  const auto empty = none.loadCacheVoice("alba");
  EXPECT_TRUE(empty.kLayers.empty());
  EXPECT_EQ(empty.promptLength, 0);
}

// Four layers are configured so that a fault can sit in the last one, behind three good layers.
TEST_F(PocketTtsSmallPack, CacheVoiceFailures) {
  editJson("arch.json", [](Json& j) { j["num_layers"] = 4; });
  const auto c = load();
  // The shape promises 2 * 2 * 32 floats, or 512 bytes, and the data is one float short.
  SafetensorsLayout wrongBytes;
  wrongBytes.tensors.push_back(rawTensor("transformer.layers.0.self_attn/cache", "F32", {2, 1, 2, 2, 16},
                                         std::string(2 * 2 * 32 * 4 - 4, '\0')));
  SafetensorsLayout wrongOffsetType;
  wrongOffsetType.tensors.push_back(
      f32Tensor("transformer.layers.0.self_attn/cache", {2, 1, 1, 2, 16}, std::vector<float>(64)));
  wrongOffsetType.tensors.push_back(rawTensor("transformer.layers.0.self_attn/offset", "I32", {1}, "\1\0\0\0"));
  // Declared as I64 but with fewer than the eight bytes that type takes; it is refused with the
  // same text as a wrong type.
  SafetensorsLayout shortOffset;
  shortOffset.tensors.push_back(
      f32Tensor("transformer.layers.0.self_attn/cache", {2, 1, 1, 2, 16}, std::vector<float>(64)));
  shortOffset.tensors.push_back(rawTensor("transformer.layers.0.self_attn/offset", "I64", {1}, "\1\0\0\0"));
  // Has no offset tensor at first, so the layer counts as missing before its type is looked at.
  // The offset is added further down.
  SafetensorsLayout wrongType;
  wrongType.tensors.push_back(
      f16Tensor("transformer.layers.0.self_attn/cache", {2, 1, 1, 2, 16}, std::vector<float>(64)));

  struct Case {
    const char* name;
    std::string bytes;
    LoadError::Kind kind;
    std::string payload;
  };
  // Faults are found layer by layer: the file with a wrong shape has one layer of the four needed,
  // yet layer 0's shape is reported and not the missing layer 1. In the uneven file each offset
  // agrees with its own layer, so only the comparison between layers can catch it.
  const std::vector<Case> cases = {
      {"offset", cacheVoice({{40, 40}, {40, 40}, {40, 40}, {40, 41}}), LoadError::Kind::malformed,
       "v.safetensors: layer 3 offset 41 != cache length 40"},
      {"missing layer", cacheVoice({{4, 4}, {4, 4}, {4, 4}}), LoadError::Kind::malformed,
       "v.safetensors: missing layer 3"},
      {"shape", cacheVoice({{4, 4, 3}}), LoadError::Kind::malformed,
       "v.safetensors: layer 0 cache shape [2, 1, 4, 3, 16] does not match [2,1,n,2,16] F32"},
      {"dtype", safetensorsBytes(wrongType), LoadError::Kind::malformed, "v.safetensors: missing layer 0"},
      {"uneven", cacheVoice({{4, 4}, {3, 3}, {4, 4}, {4, 4}}), LoadError::Kind::malformed,
       "v.safetensors: layers differ in length"},
      {"offset type", safetensorsBytes(wrongOffsetType), LoadError::Kind::malformed,
       "v.safetensors: layer 0 offset is not an I64 scalar"},
      {"short offset", safetensorsBytes(shortOffset), LoadError::Kind::malformed,
       "v.safetensors: layer 0 offset is not an I64 scalar"},
  };
  for (const auto& k : cases) {
    // The same file is overwritten for each row, and the constants loaded once at the top read it
    // anew.
    writeBytes(bin("v.safetensors"), k.bytes);
    const auto error = loadError([&] { c.loadCacheVoice("v"); });
    EXPECT_EQ(error.kind(), k.kind) << k.name;
    EXPECT_EQ(error.payload(), k.payload) << k.name;
  }
  // A cache tensor with a dtype other than F32, with its offset present.
  wrongType.tensors.push_back(i64Tensor("transformer.layers.0.self_attn/offset", {1}, std::vector<std::int64_t>{1}));
  writeBytes(bin("v.safetensors"), safetensorsBytes(wrongType));
  EXPECT_EQ(loadError([&] { c.loadCacheVoice("v"); }).payload(),
            "v.safetensors: layer 0 cache shape [2, 1, 1, 2, 16] does not match [2,1,n,2,16] F32");

  // The offset of 2 agrees with the 2 positions in the shape, which leaves the byte count as the
  // one fault.
  wrongBytes.tensors.push_back(i64Tensor("transformer.layers.0.self_attn/offset", {1}, std::vector<std::int64_t>{2}));
  writeBytes(bin("v.safetensors"), safetensorsBytes(wrongBytes));
  auto error = loadError([&] { c.loadCacheVoice("v"); });
  EXPECT_EQ(error.kind(), LoadError::Kind::invalidSize);
  EXPECT_EQ(error.payload(), "v.safetensors layer 0 cache");
  // This size is in bytes, 512 against 508, unlike the raw tables, whose sizes are counted in
  // floats.
  EXPECT_EQ(error.expected(), 2 * 2 * 32 * 4);
  EXPECT_EQ(error.actual(), 2 * 2 * 32 * 4 - 4);

  error = loadError([&] { c.loadCacheVoice("nobody"); });
  EXPECT_EQ(error.kind(), LoadError::Kind::fileNotFound);
  EXPECT_EQ(error.payload(), "nobody.safetensors");
  // Four bytes cannot even hold the eight-byte header length that starts a safetensors file. Only
  // the error type is checked here, not its wording.
  writeBytes(bin("junk.safetensors"), "junk");
  EXPECT_THROW(c.loadCacheVoice("junk"), LoadError);

  // The generated damaged voices at the pack's own two layers.
  const auto broken = Constants::load(pockettts_test::models() / "small" / "broken" / "bad_voices");
  for (const auto& [voice, text] : std::vector<std::pair<std::string, std::string>>{
           {"missing_layer", "missing_layer.safetensors: missing layer 1"},
           {"wrong_offset", "wrong_offset.safetensors: layer 1 offset 5 != cache length 4"},
           {"wrong_shape",
            "wrong_shape.safetensors: layer 0 cache shape [2, 1, 4, 3, 16] does not match "
            "[2,1,n,2,16] F32"},
           {"uneven_layers", "uneven_layers.safetensors: layers differ in length"}}) {
    // A lambda may not capture a structured binding under clang.
    const std::string& name = voice;
    EXPECT_EQ(loadError([&] { broken.loadCacheVoice(name); }).payload(), text);
  }
}

// Embedding voices come from the voices folder and may have any number of rows, as long as each
// row is as wide as the model.
TEST_F(PocketTtsSmallPack, EmbeddingVoices) {
  const auto c = load();
  const auto embedded = c.loadEmbeddingVoice("embedded");
  EXPECT_EQ(embedded.rows, 4);
  EXPECT_EQ(embedded.embedding.size(), 4u * 64u);

  std::vector<float> values(12 * 64);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  SafetensorsLayout single;
  // A tensor under another name is accepted when it is the only one in the file. The shape [1, 12,
  // 64] gives 12 rows, and the leading slash of "/x" is dropped.
  single.tensors.push_back(f32Tensor("speaker", {1, 12, 64}, values));
  writeBytes(pack_ / "voices" / "x.safetensors", safetensorsBytes(single));
  const auto x = c.loadEmbeddingVoice("/x");
  EXPECT_EQ(x.rows, 12);
  EXPECT_EQ(x.embedding, values);

  // With two tensors and none called emb there is no telling which one is meant, so the file is
  // refused.
  SafetensorsLayout two = single;
  two.tensors.push_back(f32Tensor("other", {64}, std::vector<float>(64)));
  // Holds 64 floats in all, enough for one row, but the last dimension is 32; the shape decides,
  // not the total.
  SafetensorsLayout narrow;
  narrow.tensors.push_back(f32Tensor("emb", {2, 32}, std::vector<float>(64)));
  SafetensorsLayout halves;
  halves.tensors.push_back(f16Tensor("emb", {1, 64}, std::vector<float>(64)));
  // An empty shape has one element and no last dimension to compare, so the check must cope with
  // that and print "[]".
  SafetensorsLayout scalar;
  scalar.tensors.push_back(f32Tensor("emb", {}, std::vector<float>(1)));
  struct Case {
    const char* name;
    std::string bytes, payload;
  };
  for (const auto& k :
       {Case{"two", safetensorsBytes(two), "voices/v.safetensors: no emb tensor"},
        Case{"narrow", safetensorsBytes(narrow), "voices/v.safetensors: emb [2, 32] F32, expected [..., 64] F32"},
        Case{"halves", safetensorsBytes(halves), "voices/v.safetensors: emb [1, 64] F16, expected [..., 64] F32"},
        Case{"scalar", safetensorsBytes(scalar), "voices/v.safetensors: emb [] F32, expected [..., 64] F32"}}) {
    writeBytes(pack_ / "voices" / "v.safetensors", k.bytes);
    const auto error = loadError([&] { c.loadEmbeddingVoice("v"); });
    EXPECT_EQ(error.kind(), LoadError::Kind::malformed) << k.name;
    EXPECT_EQ(error.payload(), k.payload) << k.name;
  }
  const auto error = loadError([&] { c.loadEmbeddingVoice("nobody"); });
  EXPECT_EQ(error.kind(), LoadError::Kind::fileNotFound);
  // The payload includes the voices folder, whereas a missing cache voice is reported by its file
  // name alone.
  EXPECT_EQ(error.payload(), "voices/nobody.safetensors");
}

// Names made of slashes alone shrink to nothing once these are removed, and a name with a zero
// byte cannot be a file name.
TEST_F(PocketTtsSmallPack, VoiceNamesThatNameNoFile) {
  const auto c = load();
  using namespace std::string_literals;
  // The string literals keep the zero byte inside "al\0ba"; a plain C string would end at "al" and
  // test a different name.
  for (const std::string& name : {""s, "/"s, "//"s, "al\0ba"s}) {
    const std::string text = "Invalid voice name: " + name;
    EXPECT_EQ(pockettts_test::processingMessage([&] { c.loadCacheVoice(name); }), text);
    EXPECT_EQ(pockettts_test::processingMessage([&] { c.loadEmbeddingVoice(name); }), text);
    // The query answers no for such a name, where the two loading calls raise an error.
    EXPECT_FALSE(c.hasCacheVoice(name));
  }
}

TEST_F(PocketTtsSmallPack, AvailableVoices) {
  // This name also exists in constants_bin, so the listing has to merge the two folders without
  // repeating it.
  writeBytes(pack_ / "voices" / "alba.safetensors", "x");
  writeBytes(pack_ / "voices" / "notes.txt", "x");
  // A file that is all extension would give a voice with an empty name, so it must not be listed.
  writeBytes(pack_ / "voices" / ".safetensors", "x");
  // One byte is no valid voice, yet it is listed: the listing goes by file names and opens
  // nothing.
  writeBytes(bin("aaron.safetensors"), "x");
  auto c = load();
  EXPECT_EQ(c.availableVoices(), (std::vector<std::string>{"aaron", "alba", "default", "embedded"}));
  // A missing voices folder is not an error. Its own voice, embedded, drops out and those in
  // constants_bin stay.
  c.voicesDirectory = pack_ / "nowhere";
  EXPECT_EQ(c.availableVoices(), (std::vector<std::string>{"aaron", "alba", "default"}));
}

// Ids outside the table are moved to the nearest valid row, so a bad token id cannot read past the
// table.
TEST_F(PocketTtsSmallPack, TextEmbeddingsClampIds) {
  const auto c = load();
  // With 64 rows the valid ids are 0 to 63. The first id past the end, 64, and the far one, 1000,
  // both give row 63, and -1 gives row 0.
  const std::vector<std::int64_t> ids = {-1, 0, 5, 64, 1000};
  const auto rows = c.textEmbeddings(ids);
  ASSERT_EQ(rows.size(), ids.size() * 64);
  // Cuts one 64-float row out of the table itself, to compare with the row returned for an id.
  const auto row = [&](std::size_t r) {
    return std::vector<float>(c.textEmbedTable.begin() + static_cast<std::ptrdiff_t>(r * 64),
                              c.textEmbedTable.begin() + static_cast<std::ptrdiff_t>((r + 1) * 64));
  };
  const auto got = [&](std::size_t i) {
    return std::vector<float>(rows.begin() + static_cast<std::ptrdiff_t>(i * 64),
                              rows.begin() + static_cast<std::ptrdiff_t>((i + 1) * 64));
  };
  EXPECT_EQ(got(0), row(0));
  EXPECT_EQ(got(1), row(0));
  EXPECT_EQ(got(2), row(5));
  EXPECT_EQ(got(3), row(63));
  EXPECT_EQ(got(4), row(63));
  // No ids give no rows, and this is not an error.
  EXPECT_TRUE(c.textEmbeddings({}).empty());
}

}  // namespace
}  // namespace dezerezizi::testing

// Writes the PocketTts pack data and the model folders whose descriptions
// key discovery reads, deterministically (the same bytes on every run):
//
//   make_pockettts_models scripted <folder>
//       <folder>/pack/constants_bin: "bos_emb.bin", a 4-row
//       "text_embed_table.bin", "tokenizer.model", "bos_before_voice.bin",
//       and the voices "alba" (6 layers) and "alba24" (24 layers) of 125
//       positions, seeded, with <folder>/expected/<voice>.layers.bin (each
//       layer's cache bytes and offset bytes in order);
//       <folder>/models: flowlm_step6 and flowlm_step24 (cache outputs
//       "new_cache_1_out", "new_cache_3_out" ..., as many [1] positions, the
//       [1, 1, 1024] transformer output and the [1, 1, 1] logit) and
//       mimi_decoder ("latent" [1, 32], the 24 state inputs, one "var_"
//       output each, and the [1, 1, 1920] audio frame), each with the keys
//       discovery must find in "<model>.keys.json"
//       <folder>/encoders: the scripted Mimi encoders mimi_encoder_f32_t125,
//       _f16_t125, _f32_t100 and _f16_t100 (row t of "conditioning" holds
//       samples t x 1920 ... t x 1920 + 1023);
//       <folder>/state6, state24 and state6_no_new_position: the scripted
//       stateful bundle "pocket_state.mlmodelc" (PocketTtsModelWriter.h);
//       <folder>/hub: the tree of "Zoviva/pocket-tts-coreml" at "main": per
//       language "v2.1/<pack>" with the speaking gpu and ane models of both
//       precisions at the pack's depth, "constants_bin" (a
//       text table whose rows are marked as text, a 2-position "alba" voice, "speaker_proj_weight.bin" where the pack
//       projects), "mimi_encoderv3.mlmodelc" for german and french_24l, and
//       the decoys a pack download skips; at the top the shared encoder
//       "mimi_encoderv2.mlmodelc" and "encoder_recover_pinv.bin" (the
//       encoders are copies of mimi_encoder_f32_t125)
//   make_pockettts_models broken <folder>
//       one voice file per loader failure, and the step and decoder models
//       without the logit or without the audio output;
//       <folder>/encoders: mimi_encoder_d512, _rank2 and _renamed;
//       <folder>/state_k_cache0_float32, state_no_eos, state_no_latent and
//       state_empty_eos: one "pocket_state.mlmodelc" per engine failure
//   make_pockettts_models bench <folder>
//       <folder>/state24/pocket_state.mlmodelc: zero-compute state
//       functions at 24 layers; <folder>/pack6 and pack24: the zero-compute
//       gpu models at 6 and 24 layers; speaking6 and speaking24: the
//       speaking ones (PocketTtsModelWriter.h)
//   make_pockettts_models small <folder>
//       PocketTtsSmall packs (PocketTtsSmallPackWriter.h): <folder>/speaking,
//       <folder>/probe and probe_no_new_position; <folder>/broken/<name>,
//       one pack per failure; <folder>/hub: the tree of
//       "Zoviva/pocket-tts-coreml" at "main" with the speaking pack at
//       "v4/<pack>" for the six English packs and "phonon/phonon-31m-en",
//       each beside the decoys a pack download leaves out
//   make_pockettts_models small-bench <folder>
//       the zero-compute PocketTtsSmall pack at real widths
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Dezerezizi/models/GeneratorKit.h"
#include "Dezerezizi/tests/support/PocketTtsModelWriter.h"
#include "Dezerezizi/tests/support/PocketTtsSmallPackWriter.h"
#include "Dezerezizi/tests/support/SafetensorsWriter.h"
#include "Dezerezizi/tests/support/UnigramModelWriter.h"
#include "platform/ml/testing/ModelFolderWriter.h"

namespace {

namespace fs = std::filesystem;
namespace tw = dezerezizi::testing;
using Shape = std::vector<std::int64_t>;

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string floatBytes(std::size_t count, std::uint64_t seed) { return tw::pocketTtsFloatBytes(count, seed); }

std::vector<float> floats(std::size_t count, std::uint64_t seed) {
  const std::string bytes = floatBytes(count, seed);
  std::vector<float> values(count);
  std::memcpy(values.data(), bytes.data(), bytes.size());
  return values;
}

std::string cacheName(int i) { return "transformer.layers." + std::to_string(i) + ".self_attn/cache"; }
std::string offsetName(int i) { return "transformer.layers." + std::to_string(i) + ".self_attn/offset"; }

// Each layer's cache bytes, then its 8 offset bytes, in layer order: what a
// reader must give back.
std::string expectedLayers(const tw::SafetensorsLayout& layout) {
  std::string bytes;
  for (const auto& tensor : layout.tensors) bytes += tensor.bytes;
  return bytes;
}

tw::SafetensorsLayout voice(int layers, std::int64_t length, std::uint64_t seed) {
  tw::SafetensorsLayout layout;
  layout.metadata = nlohmann::ordered_json{{"format", "pt"}};
  for (int i = 0; i < layers; ++i) {
    layout.tensors.push_back(tw::f32Tensor(cacheName(i), {2, 1, length, 16, 64},
                                           floats(static_cast<std::size_t>(2 * length * 16 * 64), seed + i)));
    const std::int64_t offset[] = {length};
    layout.tensors.push_back(tw::i64Tensor(offsetName(i), {1}, offset));
  }
  return layout;
}

// The keys discovery must find, beside the model: "<name>.keys.json".
void stepModel(const fs::path& folder, const std::string& name, int layers, bool withEos, bool withKeys = true) {
  const std::string keys = tw::writePocketTtsStepModel(folder, name, {.layers = layers, .eos = withEos});
  if (withKeys) writeFile(folder / (name + ".keys.json"), keys);
}

void mimiModel(const fs::path& folder, const std::string& name, bool withAudio, bool withKeys = true) {
  const std::string keys = tw::writePocketTtsMimiDecoder(folder, name, {.audio = withAudio});
  if (withAudio && withKeys) writeFile(folder / (name + ".keys.json"), keys);
}

struct HubPack {
  std::string subfolder;
  int layers;
  bool projection;
  bool packEncoder;
};

const std::vector<HubPack>& hubPacks() {
  static const std::vector<HubPack> packs = {
      {"v2.1/english_2026-10", 6, true, false}, {"v2.1/english", 6, false, false},
      {"v2.1/french_24l", 24, true, true},      {"v2.1/german", 6, false, true},
      {"v2.1/german_24l", 24, true, false},     {"v2.1/italian", 6, false, false},
      {"v2.1/italian_24l", 24, true, false},    {"v2.1/portuguese", 6, false, false},
      {"v2.1/portuguese_24l", 24, true, false}, {"v2.1/spanish", 6, false, false},
      {"v2.1/spanish_24l", 24, true, false}};
  return packs;
}

void copyEncoder(const fs::path& encoders, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy(encoders / "mimi_encoder_f32_t125.mlmodelc", to, fs::copy_options::recursive);
}

// The scripted tokenizer's four rows, each marked as text for the speaking
// flow step: speech ends after two steps per token.
std::string speakingTextTable() {
  auto rows = floats(4 * 1024, 2);
  for (std::size_t row = 0; row < 4; ++row) rows[row * 1024] = tw::pocketTtsTextMarker;
  std::string bytes(rows.size() * 4, '\0');
  std::memcpy(bytes.data(), rows.data(), bytes.size());
  return bytes;
}

void hubTree(const fs::path& hub, const fs::path& encoders, const fs::path& constantsSource) {
  std::uint64_t seed = 100;
  for (const auto& pack : hubPacks()) {
    const fs::path folder = hub / pack.subfolder;
    fs::create_directories(folder);
    tw::writePocketTtsSpeakingPack(folder, {.layers = pack.layers});
    const fs::path constants = folder / "constants_bin";
    for (const char* name : {"bos_emb.bin", "tokenizer.model", "bos_before_voice.bin"}) {
      fs::create_directories(constants);
      fs::copy_file(constantsSource / name, constants / name);
    }
    writeFile(constants / "text_embed_table.bin", speakingTextTable());
    tw::writeSafetensors(constants / "alba.safetensors", voice(pack.layers, 2, ++seed));
    if (pack.projection) writeFile(constants / "speaker_proj_weight.bin", floatBytes(32768, ++seed));
    if (pack.packEncoder) copyEncoder(encoders, folder / "mimi_encoderv3.mlmodelc");
    writeFile(folder / ".DS_Store", "decoy");
    writeFile(folder / "verify.wav", "decoy");
    writeFile(folder / "flowlm_step.mlpackage" / "Manifest.json", "{}");
    writeFile(folder / "constants" / "bos_emb.bin", "decoy");
  }
  copyEncoder(encoders, hub / "mimi_encoderv2.mlmodelc");
  writeFile(hub / "encoder_recover_pinv.bin", floatBytes(32768, 99));
}

// ---- voice faults and fuzz seeds ----
//
//   make_pockettts_models broken <folder> also writes <folder>/voice_faults:
//       one voice file per loader failure and "expected.json", each file's
//       error (kind, the text after "<file>.safetensors: ", expected, actual;
//       "prefix" where the text ends in the JSON reader's own words)
//   make_pockettts_models fuzz-seeds <folder>
//       <folder>/safetensors_header: the seeds of that fuzz target (the
//       checkout's fuzz/corpus); "broken" writes them to <folder>/fuzz_seeds
//       too, and a test holds the committed ones to these

struct VoiceFault {
  std::string name;
  std::string bytes;
  std::string kind;
  std::string payload;
  std::int64_t expected = 0;
  std::int64_t actual = 0;
  bool prefix = false;
};

std::string le64(std::uint64_t value) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// One tensor "t" over 16 data bytes, its entry given as JSON text.
std::string oneEntry(const std::string& shape, const std::string& offsets, const std::string& dtype = "\"F32\"") {
  return tw::safetensorsFromParts(
      R"({"t":{"dtype":)" + dtype + R"(,"shape":)" + shape + R"(,"data_offsets":)" + offsets + "}}",
      std::string(16, '\x01'));
}

// Layers `indices` of one position each; `edit` changes the layout first.
std::string faultVoice(const std::vector<int>& indices, const std::function<void(tw::SafetensorsLayout&)>& edit = {}) {
  tw::SafetensorsLayout layout;
  for (const int i : indices) {
    layout.tensors.push_back(tw::f32Tensor(cacheName(i), {2, 1, 1, 16, 64}, floats(2 * 16 * 64, 60 + i)));
    const std::int64_t offset[] = {1};
    layout.tensors.push_back(tw::i64Tensor(offsetName(i), {1}, offset));
  }
  if (edit) edit(layout);
  return tw::safetensorsBytes(layout);
}

std::vector<VoiceFault> voiceFaults() {
  constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
  const std::string pastEnd = oneEntry("[4]", "[0, 17]");
  const std::string nearMax = oneEntry("[4]", "[0, 9223372036854775806]");
  const auto size = [](const std::string& bytes) { return static_cast<std::int64_t>(bytes.size()); };
  const std::int32_t i32Offset[] = {1};
  const std::int64_t twoOffsets[] = {1, 1};
  return {
      {"too_small", std::string(7, '\0'), "invalidSize", "too small", 8, 7},
      {"header_length_2_63", le64(1ull << 63) + "{}", "invalidSize",
       "header length 9223372036854775808 exceeds Int.max", int64Max, 10},
      {"header_past_end", tw::safetensorsFromParts("{}", "", 100), "invalidSize", "header overflow", 10, 100},
      {"header_not_json", tw::safetensorsFromParts("{\"t\": nope", ""), "malformed", "header JSON parse failed: ", 0, 0,
       true},
      {"header_array", tw::safetensorsFromParts("[1, 2]", ""), "malformed", "header is not a JSON object"},
      {"malformed_entry", oneEntry("[4]", "[0, 16]", "5"), "malformed", "malformed entry 't'"},
      {"bad_shape", oneEntry("[1e300]", "[0, 16]"), "malformed", "bad shape for 't'"},
      {"bad_offsets", oneEntry("[4]", "[0, 9.3e18]"), "malformed", "bad offsets for 't'"},
      {"negative_begin", oneEntry("[4]", "[-4, 4]"), "invalidSize", "negative offset for 't'", 0, -4},
      {"negative_span", oneEntry("[4]", "[16, 8]"), "invalidSize", "negative span for 't'", 16, 8},
      {"past_the_file", pastEnd, "invalidSize", "tensor 't' overflows file", size(pastEnd), size(pastEnd) + 1},
      {"end_near_int64_max", nearMax, "invalidSize", "tensor 't' overflows file", size(nearMax), int64Max},
      {"no_caches",
       faultVoice({}, [](auto& l) { l.tensors.push_back(tw::f32Tensor("x", {1}, std::vector<float>{1})); }),
       "invalidSize", "no transformer.layers.*.self_attn/cache entries", 1, 0},
      {"offset_missing", faultVoice({0, 1}, [](auto& l) { l.tensors.pop_back(); }), "malformed",
       "cache/offset layer indices differ (caches: [0, 1], offsets: [0])"},
      {"layer_gap", faultVoice({0, 1, 3}), "invalidSize", "layer indices not contiguous (gap at 2)", 2, 3},
      {"negative_layer", faultVoice({-1, 0}), "invalidSize", "layer indices not contiguous (gap at 0)", 0, -1},
      {"unexpected_shape",
       faultVoice({0},
                  [](auto& l) {
                    l.tensors[0] = tw::rawTensor(cacheName(0), "F32", {2, 1, 125, 12, 64}, "");
                  }),
       "malformed", "unexpected cache shape [2, 1, 125, 12, 64]"},
      {"shape_mismatch",
       faultVoice({0, 1},
                  [](auto& l) {
                    l.tensors[2] = tw::f32Tensor(cacheName(1), {2, 1, 2, 16, 64}, floats(2 * 2 * 16 * 64, 70));
                  }),
       "malformed", "cache shape mismatch at layer 1 ([2, 1, 2, 16, 64] vs [2, 1, 1, 16, 64])"},
      {"f16_cache", faultVoice({0}, [](auto& l) { l.tensors[0].dtype = "F16"; }), "malformed",
       "layer 0 cache dtype F16 (want F32)"},
      {"short_cache",
       faultVoice({0, 1},
                  [](auto& l) {
                    l.tensors[2] = tw::rawTensor(cacheName(1), "F32", {2, 1, 1, 16, 64}, "abcd");
                  }),
       "malformed", "layer 1 cache size does not match shape"},
      {"offset_of_two", faultVoice({0}, [&](auto& l) { l.tensors[1] = tw::i64Tensor(offsetName(0), {2}, twoOffsets); }),
       "malformed", "layer 0 offset shape/dtype unexpected ([2], I64)"},
      {"i32_offset", faultVoice({0}, [&](auto& l) { l.tensors[1] = tw::i32Tensor(offsetName(0), {1}, i32Offset); }),
       "malformed", "layer 0 offset shape/dtype unexpected ([1], I32)"},
      {"short_offset",
       faultVoice({0}, [](auto& l) { l.tensors[1] = tw::rawTensor(offsetName(0), "I64", {1}, "abcd"); }), "malformed",
       "layer 0 offset is shorter than 8 bytes"},
  };
}

void voiceFaultFiles(const fs::path& folder) {
  nlohmann::ordered_json expected = nlohmann::ordered_json::object();
  for (const auto& fault : voiceFaults()) {
    writeFile(folder / (fault.name + ".safetensors"), fault.bytes);
    expected[fault.name] = {{"kind", fault.kind},
                            {"payload", fault.payload},
                            {"expected", fault.expected},
                            {"actual", fault.actual},
                            {"prefix", fault.prefix}};
  }
  writeFile(folder / "expected.json", expected.dump(2) + "\n");
}

// Every loader failure, the writer's header defects and two whole voices.
void fuzzSeeds(const fs::path& corpus) {
  const fs::path folder = corpus / "safetensors_header";
  for (const auto& fault : voiceFaults()) writeFile(folder / ("voice-" + fault.name), fault.bytes);
  for (const auto defect : tw::allSafetensorsDefects()) {
    writeFile(folder / ("broken-" + std::string(tw::defectName(defect))), tw::brokenSafetensors(defect));
  }
  writeFile(folder / "voice-one-layer", faultVoice({0}));
  writeFile(folder / "voice-two-layers", faultVoice({1, 0}));
}

void scripted(const fs::path& root) {
  const fs::path constants = root / "pack" / "constants_bin";
  writeFile(constants / "bos_emb.bin", floatBytes(32, 1));
  writeFile(constants / "text_embed_table.bin", floatBytes(4 * 1024, 2));
  writeFile(constants / "bos_before_voice.bin", floatBytes(1024, 3));
  tw::UnigramModelContent tokenizer;
  tokenizer.pieces = {{"<unk>", 0.0f, tw::unigram_wire::unknown},
                      {"\xe2\x96\x81", -2.0f, tw::unigram_wire::normal},
                      {"\xe2\x96\x81"
                       "a",
                       -1.0f, tw::unigram_wire::normal},
                      {"b", -1.5f, tw::unigram_wire::normal}};
  writeFile(constants / "tokenizer.model", tw::unigramModelBytes(tokenizer));
  for (const auto& [name, layers] : {std::pair<std::string, int>{"alba", 6}, {"alba24", 24}}) {
    const auto layout = voice(layers, 125, static_cast<std::uint64_t>(layers) * 10);
    tw::writeSafetensors(constants / (name + ".safetensors"), layout);
    writeFile(root / "expected" / (name + ".layers.bin"), expectedLayers(layout));
  }
  fs::create_directories(root / "models");
  stepModel(root / "models", "flowlm_step6", 6, true);
  stepModel(root / "models", "flowlm_step24", 24, true);
  mimiModel(root / "models", "mimi_decoder", true);
  for (const bool half : {false, true}) {
    for (const int frames : {125, 100}) {
      tw::writePocketTtsEncoder(root / "encoders",
                                std::string("mimi_encoder_") + (half ? "f16" : "f32") + "_t" + std::to_string(frames),
                                {.frames = frames, .half = half});
    }
  }
  tw::writePocketTtsStateBundle(root / "state6", "pocket_state", {.layers = 6});
  tw::writePocketTtsStateBundle(root / "state24", "pocket_state", {.layers = 24});
  tw::writePocketTtsStateBundle(root / "state6_no_new_position", "pocket_state", {.layers = 6, .newPosition = false});
  hubTree(root / "hub", root / "encoders", constants);
}

void broken(const fs::path& root) {
  const fs::path voices = root / "constants_bin";
  fs::create_directories(voices);
  for (const auto defect : tw::allSafetensorsDefects()) {
    writeFile(voices / (std::string(tw::defectName(defect)) + ".safetensors"), tw::brokenSafetensors(defect));
  }
  auto gap = voice(3, 1, 5);
  gap.tensors[4].name = cacheName(3);
  gap.tensors[5].name = offsetName(3);
  tw::writeSafetensors(voices / "gap.safetensors", gap);
  auto dtype = voice(1, 1, 5);
  dtype.tensors[0].dtype = "F16";
  tw::writeSafetensors(voices / "dtype.safetensors", dtype);
  auto shortOffset = voice(1, 1, 5);
  shortOffset.tensors[1] = tw::rawTensor(offsetName(0), "I64", {1}, "abcd");
  tw::writeSafetensors(voices / "short_offset.safetensors", shortOffset);
  fs::create_directories(root / "models");
  stepModel(root / "models", "flowlm_no_eos", 6, false);
  mimiModel(root / "models", "mimi_no_audio", false);
  tw::writePocketTtsEncoder(root / "encoders", "mimi_encoder_d512", {.width = 512});
  tw::writePocketTtsEncoder(root / "encoders", "mimi_encoder_rank2", {.rank2 = true});
  tw::writePocketTtsEncoder(root / "encoders", "mimi_encoder_renamed", {.outputName = "features"});
  tw::writePocketTtsStateBundle(root / "state_k_cache0_float32", "pocket_state", {.floatKeyCache0 = true});
  tw::writePocketTtsStateBundle(root / "state_no_eos", "pocket_state", {.eos = false});
  tw::writePocketTtsStateBundle(root / "state_no_latent", "pocket_state", {.latent = false});
  tw::writePocketTtsStateBundle(root / "state_empty_eos", "pocket_state", {.emptyEos = true});
  voiceFaultFiles(root / "voice_faults");
  fuzzSeeds(root / "fuzz_seeds");
}

void bench(const fs::path& root) {
  tw::writePocketTtsStateBundle(root / "state24", "pocket_state", {.layers = 24, .zeroCompute = true});
  for (const int layers : {6, 24}) {
    const fs::path pack = root / ("pack" + std::to_string(layers));
    tw::writePocketTtsSpeakingPack(pack, {.layers = layers, .zeroCompute = true});
    // The speaking pack of that depth, for the end-to-end figure.
    tw::writePocketTtsSpeakingPack(root / ("speaking" + std::to_string(layers)), {.layers = layers});
  }
}

using SmallOptions = tw::PocketTtsSmallPackOptions;

std::string smallVoice(const SmallOptions& o, const std::vector<std::int64_t>& lengths,
                       const std::vector<std::int64_t>& offsets, bool extraHead = false) {
  tw::SafetensorsLayout layout;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    const std::int64_t heads = o.kvHeads + (extraHead ? 1 : 0);
    const auto count = static_cast<std::size_t>(2 * lengths[i] * heads * o.headDim);
    layout.tensors.push_back(
        tw::f32Tensor(cacheName(static_cast<int>(i)), {2, 1, lengths[i], heads, o.headDim}, floats(count, 40 + i)));
    const std::int64_t offset[] = {offsets[i]};
    layout.tensors.push_back(tw::i64Tensor(offsetName(static_cast<int>(i)), {1}, offset));
  }
  return tw::safetensorsBytes(layout);
}

void smallBroken(const fs::path& root) {
  const auto pack = [&](const std::string& name, SmallOptions options) {
    tw::writePocketTtsSmallPack(root / name, options);
    return root / name;
  };
  pack("k_cache0_float32", {.floatKeyCache0 = true});
  pack("no_eos", {.eos = false});
  pack("no_latent", {.latent = false});
  pack("empty_eos", {.emptyEos = true});
  pack("short_audio", {.audioSamples = 1000});
  pack("decoder_latent64", {.decoderLatentValues = 64});
  pack("no_generate_decode", {.generateDecode = false});
  const fs::path inconsistent = pack("inconsistent_state", {});
  auto state = nlohmann::ordered_json::parse(std::ifstream(inconsistent / "pocket_state.json"));
  state["mimi_phases"] = 9;
  writeFile(inconsistent / "pocket_state.json", state.dump(2) + "\n");
  // One ".bin" of a wrong size each: a float short, or not a whole row.
  for (const auto& [name, file, floatCount] :
       {std::tuple<std::string, std::string, std::size_t>{"bos_emb_size", "bos_emb.bin", 7},
        {"text_table_size", "text_embed_table.bin", 63 * 64},
        {"bos_before_voice_size", "bos_before_voice.bin", 63},
        {"speaker_proj_size", "speaker_proj_weight.bin", 65}}) {
    writeFile(pack(name, {}) / "constants_bin" / file, floatBytes(floatCount, 6));
  }
  const fs::path voices = pack("bad_voices", {}) / "constants_bin";
  const SmallOptions o;
  writeFile(voices / "missing_layer.safetensors", smallVoice(o, {4}, {4}));
  writeFile(voices / "wrong_offset.safetensors", smallVoice(o, {4, 4}, {4, 5}));
  writeFile(voices / "wrong_shape.safetensors", smallVoice(o, {4, 4}, {4, 4}, true));
  writeFile(voices / "uneven_layers.safetensors", smallVoice(o, {4, 3}, {4, 3}));
}

void smallHub(const fs::path& hub, const fs::path& speaking) {
  for (const char* subpath :
       {"v4/english_18m_2026-10", "v4/english_18m_refl_2026-10", "v4/english_7m_2026-10", "v4/english_7m_refl_2026-10",
        "v4/english_2m_2026-10", "v4/english_2m_refl_2026-10", "phonon/phonon-31m-en"}) {
    const fs::path folder = hub / subpath;
    fs::create_directories(folder.parent_path());
    fs::copy(speaking, folder, fs::copy_options::recursive);
    writeFile(folder / ".DS_Store", "decoy");
    writeFile(folder / "verify.wav", "decoy");
    writeFile(folder / "x.mlpackage" / "Manifest.json", "{}");
    writeFile(folder / "flowlm_step.mlmodelc" / "coremldata.bin", "{}");
    writeFile(folder / "flowlm_step.mlmodelc" / "model.mil", "decoy");
    writeFile(folder / "constants" / "bos_emb.bin", "decoy");
    writeFile(folder / "manifest.json", "{}");
    writeFile(folder / "constants_bin" / "manifest.json", "{}");
  }
}

void small(const fs::path& root) {
  tw::writePocketTtsSmallPack(root / "speaking", {});
  tw::writePocketTtsSmallPack(root / "probe", {.kind = SmallOptions::Kind::probe});
  tw::writePocketTtsSmallPack(root / "probe_no_new_position",
                              {.kind = SmallOptions::Kind::probe, .newPosition = false});
  smallBroken(root / "broken");
  smallHub(root / "hub", root / "speaking");
}

}  // namespace

int main(int argc, char** argv) {
  const auto smallBench = [](const fs::path& folder) {
    tw::writePocketTtsSmallPack(folder, tw::pocketTtsSmallBenchOptions());
  };
  return dezerezizi::generators::runProfiles(argc, argv, "make_pockettts_models",
                                             {{"scripted", scripted},
                                              {"broken", broken},
                                              {"bench", bench},
                                              {"small", small},
                                              {"small-bench", smallBench},
                                              {"fuzz-seeds", fuzzSeeds}});
}

#include "Dezerezizi/tests/support/PocketTtsModelWriter.h"

#include <cstdint>
#include <numeric>
#include <span>
#include <vector>

#include "platform/ml/testing/ModelFolderWriter.h"

namespace dezerezizi::testing {

namespace {

namespace mt = platform::ml::test;
using platform::onnxrt::Tensor;

Tensor ints(std::initializer_list<std::int64_t> values) {
  return Tensor::of<std::int64_t>({static_cast<std::int64_t>(values.size())}, values);
}

Tensor scalarFloat(float value) { return Tensor::of<float>({1}, {value}); }

std::string header() { return "<ir_version: 8, opset_import: [\"\" : 17]>\n"; }

std::string stateType(const PocketTtsStateBundleSpec& spec, int layer, bool key) {
  return spec.floatKeyCache0 && key && layer == 0 ? "float" : "float16";
}

std::string stateName(int layer, bool key) { return (key ? "k_cache" : "v_cache") + std::to_string(layer); }

// The graph's state inputs and outputs, and the metadata naming them.
struct StateSignature {
  std::string inputs, outputs;
  std::vector<platform::ml::StateMetadata> states;
};
StateSignature stateSignature(const PocketTtsStateBundleSpec& spec) {
  StateSignature signature;
  for (int i = 0; i < spec.layers; ++i) {
    for (const bool key : {true, false}) {
      const std::string name = stateName(i, key);
      const std::string type = stateType(spec, i, key);
      signature.inputs += ", " + type + "[1, 512, 16, 64] " + name + "_in";
      signature.outputs += ", " + type + "[1, 512, 16, 64] " + name + "_out";
      signature.states.push_back(mt::stateOf(
          name, type == "float" ? platform::ml::MultiArrayDataType::float32 : platform::ml::MultiArrayDataType::float16,
          {1, 512, 16, 64}, name + "_in", name + "_out"));
    }
  }
  return signature;
}

std::string strip(std::string text) { return text.empty() ? text : text.substr(2); }

// Each cache as [512, 1024] floats ("<name>_old") and back ("<name>_out"
// from "<name>_new").
std::string readCache(const std::string& name) {
  return "  " + name + "_f = Cast <to = 1> (" + name + "_in)\n  " + name + "_old = Reshape(" + name +
         "_f, rows_shape)\n";
}
std::string writeCache(const PocketTtsStateBundleSpec& spec, int layer, bool key) {
  const std::string name = stateName(layer, key);
  const int to = stateType(spec, layer, key) == "float" ? 1 : 10;
  return "  " + name + "_r = Reshape(" + name + "_new, state_shape)\n  " + name +
         "_out = Cast <to = " + std::to_string(to) + "> (" + name + "_r)\n";
}

mt::TestFunction prefillFunction(const PocketTtsStateBundleSpec& spec, const StateSignature& signature) {
  std::string body;
  std::string outputs = spec.newPosition ? ", float[1] new_position" : "";
  if (spec.zeroCompute) {
    for (const auto& state : signature.states) body += "  " + state.output + " = Identity(" + state.input + ")\n";
    if (spec.newPosition) body += "  new_position = Add(position, valid_len)\n";
  } else {
    body +=
        "  cond = Reshape(conditioning, cond_shape)\n"
        "  rel = Sub(positions, position)\n"
        "  rel_clipped = Clip(rel, zero, last_row)\n"
        "  index = Cast <to = 7> (rel_clipped)\n"
        "  gathered = Gather <axis = 0> (cond, index)\n"
        "  from_start = GreaterOrEqual(rel, zero)\n"
        "  before_end = Less(rel, valid_len)\n"
        "  valid = And(from_start, before_end)\n"
        "  mask = Unsqueeze(valid, one_axis)\n";
    if (spec.newPosition) body += "  new_position = Add(position, valid_len)\n";
    for (int i = 0; i < spec.layers; ++i) {
      const std::string k = stateName(i, true), v = stateName(i, false), n = std::to_string(i);
      body += readCache(k) + readCache(v);
      body += "  layer" + n + " = Constant <value_float = " + n + ".0> ()\n";
      body += "  krow" + n + " = Add(gathered, layer" + n + ")\n  vrow" + n + " = Neg(krow" + n + ")\n";
      body += "  " + k + "_new = Where(mask, krow" + n + ", " + k + "_old)\n";
      body += "  " + v + "_new = Where(mask, vrow" + n + ", " + v + "_old)\n";
      body += writeCache(spec, i, true) + writeCache(spec, i, false);
    }
  }
  const std::string text = header() +
                           "prefill (float[1, 256, 1024] conditioning, float[1] valid_len, float[1] position" +
                           signature.inputs + ") => (" + strip(outputs + signature.outputs) + ") {\n" + body + "}\n";
  std::vector<float> positions(512);
  std::iota(positions.begin(), positions.end(), 0.0f);
  platform::onnxrt::test::Initializers initializers = {
      {"cond_shape", ints({256, 1024})},
      {"rows_shape", ints({512, 1024})},
      {"state_shape", ints({1, 512, 16, 64})},
      {"positions", Tensor::of<float>({512}, std::span<const float>(positions))},
      {"zero", Tensor::scalar<float>(0.0f)},
      {"last_row", Tensor::scalar<float>(255.0f)},
      {"one_axis", ints({1})},
  };
  return {.name = "prefill", .onnx = mt::onnxFromText(text, initializers), .states = signature.states};
}

mt::TestFunction generateFunction(const PocketTtsStateBundleSpec& spec, const StateSignature& signature) {
  std::string body = "  seq = Reshape(sequence, latent_shape)\n";
  std::string outputs;
  if (spec.latent) {
    outputs += ", float[1, 32] latent_final";
    body += "  latent_final = Add(seq, latent_init)\n";
  }
  if (spec.zeroCompute) {
    for (const auto& state : signature.states) body += "  " + state.output + " = Identity(" + state.input + ")\n";
    if (spec.eos) {
      outputs += ", float[1, 1, 1] is_eos";
      body += "  is_eos = Reshape(minus_ten, eos_shape)\n";
    }
  } else {
    body += readCache("k_cache0");
    body +=
        "  column = Slice(k_cache0_old, zero_index, one_index, one_axis)\n"
        "  is_text = Equal(column, text_marker)\n"
        "  is_step = Equal(column, step_marker)\n"
        "  text_f = Cast <to = 1> (is_text)\n"
        "  step_f = Cast <to = 1> (is_step)\n"
        "  text_rows = ReduceSum <keepdims = 0> (text_f)\n"
        "  steps = ReduceSum <keepdims = 0> (step_f)\n"
        "  planned = Mul(text_rows, two)\n"
        "  taken = Add(steps, one)\n"
        "  done = GreaterOrEqual(taken, planned)\n"
        "  eos_value = Where(done, ten, minus_ten)\n"
        "  here = Equal(positions, position)\n"
        "  mask = Unsqueeze(here, one_axis)\n";
    if (spec.eos) {
      outputs += spec.emptyEos ? ", float[0] is_eos" : ", float[1, 1, 1] is_eos";
      body += spec.emptyEos ? "  eos_all = Reshape(eos_value, one_shape)\n  is_eos = Slice(eos_all, zero_index, "
                              "zero_index, zero_axis)\n"
                            : "  is_eos = Reshape(eos_value, eos_shape)\n";
    }
    // The mark goes into layer 0, which is all the count reads; deeper
    // layers pass through.
    body += readCache("v_cache0");
    body += "  vrow0 = Neg(step_row)\n";
    body += "  k_cache0_new = Where(mask, step_row, k_cache0_old)\n";
    body += "  v_cache0_new = Where(mask, vrow0, v_cache0_old)\n";
    body += writeCache(spec, 0, true) + writeCache(spec, 0, false);
    for (int i = 1; i < spec.layers; ++i) {
      for (const bool key : {true, false}) {
        const std::string name = stateName(i, key);
        body += "  " + name + "_out = Identity(" + name + "_in)\n";
      }
    }
  }
  const std::string text = header() +
                           "generate (float[1, 1, 32] sequence, float[1, 32] latent_init, float[1] position" +
                           signature.inputs + ") => (" + strip(outputs + signature.outputs) + ") {\n" + body + "}\n";
  std::vector<float> positions(512);
  std::iota(positions.begin(), positions.end(), 0.0f);
  std::vector<float> stepRow(1024, 0.0f);
  stepRow[0] = pocketTtsStepMarker;
  platform::onnxrt::test::Initializers initializers = {
      {"latent_shape", ints({1, 32})},
      {"eos_shape", ints({1, 1, 1})},
      {"one_shape", ints({1})},
      {"minus_ten", scalarFloat(-10.0f)},
  };
  if (!spec.zeroCompute) {
    initializers.insert(initializers.end(), {{"rows_shape", ints({512, 1024})},
                                             {"state_shape", ints({1, 512, 16, 64})},
                                             {"positions", Tensor::of<float>({512}, std::span<const float>(positions))},
                                             {"step_row", Tensor::of<float>({1024}, std::span<const float>(stepRow))},
                                             {"zero_index", ints({0})},
                                             {"one_index", ints({1})},
                                             {"one_axis", ints({1})},
                                             {"zero_axis", ints({0})},
                                             {"text_marker", scalarFloat(pocketTtsTextMarker)},
                                             {"step_marker", scalarFloat(pocketTtsStepMarker)},
                                             {"one", Tensor::scalar<float>(1.0f)},
                                             {"two", Tensor::scalar<float>(2.0f)},
                                             {"ten", Tensor::scalar<float>(10.0f)}});
  }
  return {.name = "generate", .onnx = mt::onnxFromText(text, initializers), .states = signature.states};
}

}  // namespace

std::filesystem::path writePocketTtsEncoder(const std::filesystem::path& parent, const std::string& name,
                                            const PocketTtsEncoderSpec& spec) {
  const std::string t = std::to_string(spec.frames), d = std::to_string(spec.width);
  const std::string type = spec.half ? "float16" : "float";
  const std::string shape = spec.rank2 ? t + ", " + d : "1, " + t + ", " + d;
  std::string body =
      "  frames = Reshape(audio, frame_shape)\n"
      "  rows = Slice(frames, starts, ends, axes)\n";
  body += spec.rank2 ? "  shaped = Identity(rows)\n" : "  shaped = Unsqueeze(rows, batch_axis)\n";
  body += "  " + spec.outputName + " = Cast <to = " + (spec.half ? "10" : "1") + "> (shaped)\n";
  const std::string text = header() + "encoder (float[1, 1, 240000] audio) => (" + type + "[" + shape + "] " +
                           spec.outputName + ") {\n" + body + "}\n";
  const platform::onnxrt::test::Initializers initializers = {
      {"frame_shape", ints({125, 1920})},
      {"starts", ints({0, 0})},
      {"ends", ints({spec.frames, spec.width})},
      {"axes", ints({0, 1})},
      {"batch_axis", ints({0})},
  };
  std::filesystem::create_directories(parent);
  return mt::writeModelFolder(parent, name, mt::onnxFromText(text, initializers));
}

std::filesystem::path writePocketTtsStateBundle(const std::filesystem::path& parent, const std::string& name,
                                                const PocketTtsStateBundleSpec& spec) {
  const StateSignature signature = stateSignature(spec);
  std::filesystem::create_directories(parent);
  return mt::writeModelFolder(parent, name, {prefillFunction(spec, signature), generateFunction(spec, signature)}, {},
                              std::string("generate"));
}

}  // namespace dezerezizi::testing

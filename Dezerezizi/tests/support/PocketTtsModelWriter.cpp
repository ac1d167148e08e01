/*
 * Builds small ONNX graphs as text with constant tensors and writes them out as model folders. In
 * the state bundle and the speaking pack, layer 0's keys serve as a tally: the conditioning graph
 * copies rows in, and the step graph counts rows by the marker in column 0, writes its own marker
 * at the current position and signals the end at two steps per text row. Conditioning has to run
 * first, because with no text rows the planned count is 0 and the first step already signals the
 * end. Graphs from expandGraph only declare shapes and yield zeros; their writers return the
 * matching names as JSON.
 */
#include "Dezerezizi/tests/support/PocketTtsModelWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "Dezerezizi/tests/support/SafetensorsWriter.h"
#include "platform/ml/testing/ModelFolderWriter.h"

namespace dezerezizi::testing {

namespace {

namespace mt = platform::ml::test;
using platform::onnxrt::Tensor;

// The result is one-dimensional, its length the number of values, which is the form Reshape, Slice
// and Unsqueeze take for shapes, bounds and axes. ints({1}) is thus a one-element list holding 1,
// usable as the shape [1] or as axis 1.
Tensor ints(std::initializer_list<std::int64_t> values) {
  return Tensor::of<std::int64_t>({static_cast<std::int64_t>(values.size())}, values);
}

// The tensor has shape [1], not rank 0. One element is enough to broadcast in Equal and Where and
// to be reshaped to [1, 1, 1] for the end signal.
Tensor scalarFloat(float value) { return Tensor::of<float>({1}, {value}); }

// The graph text declares opset 17, which fixes the operator forms used below: Slice, Unsqueeze,
// ReduceSum and Pad take axes or bounds as input tensors, while ReduceMean still takes its axes as
// an attribute.
std::string header() { return "<ir_version: 8, opset_import: [\"\" : 17]>\n"; }

// Only layer 0's key cache can become float; its value cache and the deeper layers stay float16
// whatever the options say. The signature, the state metadata and the final cast in writeCache all
// ask here, so the declared and produced types agree.
std::string stateType(const PocketTtsStateBundleOptions& options, int layer, bool key) {
  return options.floatKeyCache0 && key && layer == 0 ? "float" : "float16";
}

// These names are the stem for the graph's inputs, outputs and intermediate values, so a suffix
// such as "_in", "_f", "_old", "_new", "_r" or "_out" must not be reused for another value of the
// same cache.
std::string stateName(int layer, bool key) { return (key ? "k_cache" : "v_cache") + std::to_string(layer); }

// The graph's state inputs and outputs, and the metadata naming them.
struct StateSignature {
  // Each entry starts with ", " so that it can follow other parameters directly; a list that opens
  // with such an entry must go through strip.
  std::string inputs, outputs;
  std::vector<platform::ml::StateMetadata> states;
};
// The order is key before value, layer by layer: two layers give k_cache0, v_cache0, k_cache1,
// v_cache1. The text and the metadata are filled in the same pass, so names, types and shapes
// cannot drift apart. Both functions of a bundle use one signature and therefore declare identical
// states.
StateSignature stateSignature(const PocketTtsStateBundleOptions& options) {
  StateSignature signature;
  for (int i = 0; i < options.layers; ++i) {
    for (const bool key : {true, false}) {
      const std::string name = stateName(i, key);
      const std::string type = stateType(options, i, key);
      signature.inputs += ", " + type + "[1, 512, 16, 64] " + name + "_in";
      signature.outputs += ", " + type + "[1, 512, 16, 64] " + name + "_out";
      signature.states.push_back(mt::stateOf(
          name, type == "float" ? platform::ml::MultiArrayDataType::float32 : platform::ml::MultiArrayDataType::float16,
          {1, 512, 16, 64}, name + "_in", name + "_out"));
    }
  }
  return signature;
}

// Removes the leading ", " of a list built from such entries. The empty case is kept apart because
// substr(2) on an empty string throws.
std::string strip(std::string text) { return text.empty() ? text : text.substr(2); }

// Each cache as [512, 1024] floats ("<name>_old") and back ("<name>_out"
// from "<name>_new").
std::string readCache(const std::string& name) {
  // The cast to type 1 (float) lets float and float16 caches share the arithmetic that follows.
  // The reshape merges the last two axes, 16 × 64 = 1024, so that one row is one position and a
  // [512, 1] mask can select whole rows.
  return "  " + name + "_f = Cast <to = 1> (" + name + "_in)\n  " + name + "_old = Reshape(" + name +
         "_f, rows_shape)\n";
}
// Undoes readCache: the state's four axes come back first, then the cast to its declared type, 1
// for float or 10 for float16. The body must have defined "<name>_new" before this text is
// appended.
std::string writeCache(const PocketTtsStateBundleOptions& options, int layer, bool key) {
  const std::string name = stateName(layer, key);
  const int to = stateType(options, layer, key) == "float" ? 1 : 10;
  return "  " + name + "_r = Reshape(" + name + "_new, state_shape)\n  " + name +
         "_out = Cast <to = " + std::to_string(to) + "> (" + name + "_r)\n";
}

// Copies the first valid_len conditioning rows into the caches from row `position` on and leaves
// the other rows as they were. Layer i stores the row plus i as keys and the negated sum as
// values, so a mix-up of layers or of keys and values shows in the numbers. Layer 0 adds 0, which
// keeps a marker in column 0 exact for the count in generateFunction.
mt::TestFunction prefillFunction(const PocketTtsStateBundleOptions& options, const StateSignature& signature) {
  std::string body;
  // The optional position output stands before the states, so whichever entry comes first carries
  // the separator that strip removes.
  std::string outputs = options.newPosition ? ", float[1] new_position" : "";
  if (options.zeroCompute) {
    // The states pass through unchanged here, yet the position output still advances by valid_len.
    for (const auto& state : signature.states) body += "  " + state.output + " = Identity(" + state.input + ")\n";
    if (options.newPosition) body += "  new_position = Add(position, valid_len)\n";
  } else {
    // rel is each cache row's distance from position. With position 10 and valid_len 3, rows 10,
    // 11 and 12 have rel 0, 1 and 2 and take conditioning rows 0, 1 and 2. The clip to 0..255
    // keeps Gather's indices inside the 256 rows even where rel runs from -10 to 501; the mask
    // then discards what was gathered outside the valid span. The mask is unsqueezed to [512, 1]
    // so that it broadcasts over the 1024 columns.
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
    if (options.newPosition) body += "  new_position = Add(position, valid_len)\n";
    for (int i = 0; i < options.layers; ++i) {
      const std::string k = stateName(i, true), v = stateName(i, false), n = std::to_string(i);
      body += readCache(k) + readCache(v);
      // The layer number is written as a float literal, "2.0" for layer 2, because Add needs both
      // operands of one type.
      body += "  layer" + n + " = Constant <value_float = " + n + ".0> ()\n";
      body += "  krow" + n + " = Add(gathered, layer" + n + ")\n  vrow" + n + " = Neg(krow" + n + ")\n";
      // Where chooses between the new and the old row in float, which is why both caches were cast
      // before this point.
      body += "  " + k + "_new = Where(mask, krow" + n + ", " + k + "_old)\n";
      body += "  " + v + "_new = Where(mask, vrow" + n + ", " + v + "_old)\n";
      body += writeCache(options, i, true) + writeCache(options, i, false);
    }
  }
  const std::string text = header() +
                           "prefill (float[1, 256, 1024] conditioning, float[1] valid_len, float[1] position" +
                           signature.inputs + ") => (" + strip(outputs + signature.outputs) + ") {\n" + body + "}\n";
  // Row numbers 0 to 511 are floats because the position input is a float too; integers of this
  // size are exact in float, so the comparisons are exact.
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

// Counts the marked rows in layer 0's keys, derives the end signal from them, then marks the row
// at `position` as one more step. Outside zeroCompute it needs at least one layer, since k_cache0
// and v_cache0 are read by name. The latent output is the input sequence plus latent_init,
// independent of the caches.
mt::TestFunction generateFunction(const PocketTtsStateBundleOptions& options, const StateSignature& signature) {
  std::string body = "  seq = Reshape(sequence, latent_shape)\n";
  std::string outputs;
  if (options.latent) {
    outputs += ", float[1, 32] latent_final";
    body += "  latent_final = Add(seq, latent_init)\n";
  }
  if (options.zeroCompute) {
    // No row is marked in this form, so the end signal, if asked for, is a constant -10 however
    // often the function runs.
    for (const auto& state : signature.states) body += "  " + state.output + " = Identity(" + state.input + ")\n";
    if (options.eos) {
      outputs += ", float[1, 1, 1] is_eos";
      body += "  is_eos = Reshape(minus_ten, eos_shape)\n";
    }
  } else {
    body += readCache("k_cache0");
    // The count sees the cache before this call's mark, hence the added one for the call itself.
    // With 3 text rows 6 steps are planned: the call that finds 5 step rows has taken 6 and yields
    // 10, earlier ones yield -10. Equal compares exactly, so for a float16 key cache both markers
    // must survive the trip through float16 unchanged. A position outside 0..511, or a fractional
    // one, matches no row and leaves no mark, which stalls the count.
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
    if (options.eos) {
      outputs += options.emptyEos ? ", float[0] is_eos" : ", float[1, 1, 1] is_eos";
      // The empty form slices from 0 to 0, which gives a tensor of shape [0]. Slice needs an axis
      // to cut, so the value is first given the shape [1].
      body += options.emptyEos ? "  eos_all = Reshape(eos_value, one_shape)\n  is_eos = Slice(eos_all, zero_index, "
                              "zero_index, zero_axis)\n"
                            : "  is_eos = Reshape(eos_value, eos_shape)\n";
    }
    // The mark goes into layer 0, which is all the count reads; deeper
    // layers pass through.
    body += readCache("v_cache0");
    // The values mirror the keys by sign, as in prefillFunction, so the marked row holds the
    // negated marker in its value cache.
    body += "  vrow0 = Neg(step_row)\n";
    body += "  k_cache0_new = Where(mask, step_row, k_cache0_old)\n";
    body += "  v_cache0_new = Where(mask, vrow0, v_cache0_old)\n";
    body += writeCache(options, 0, true) + writeCache(options, 0, false);
    // Identity keeps the stored type, so these layers need no casts and come back bit for bit.
    for (int i = 1; i < options.layers; ++i) {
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
  // Only column 0 carries the marker, and it is the single column the count slices out; the
  // remaining 1023 entries are zero.
  std::vector<float> stepRow(1024, 0.0f);
  stepRow[0] = pocketTtsStepMarker;
  platform::onnxrt::test::Initializers initializers = {
      {"latent_shape", ints({1, 32})},
      {"eos_shape", ints({1, 1, 1})},
      {"one_shape", ints({1})},
      {"minus_ten", scalarFloat(-10.0f)},
  };
  // The constants above are the ones the zeroCompute body can also refer to; these serve only the
  // counting and marking nodes.
  if (!options.zeroCompute) {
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

// Reshapes the audio into 125 frames of 1920 samples (125 × 1920 = 240000) and keeps the first
// `width` samples of the first `frames` frames. Output row 2 therefore starts at sample 3840,
// which lets a test predict each value from the audio. Frames must stay within 125 and width
// within 1920: Slice clamps larger ends, and the result would no longer have the declared shape.
std::filesystem::path writePocketTtsEncoder(const std::filesystem::path& parent, const std::string& name,
                                            const PocketTtsEncoderOptions& options) {
  const std::string t = std::to_string(options.frames), d = std::to_string(options.width);
  const std::string type = options.half ? "float16" : "float";
  const std::string shape = options.rank2 ? t + ", " + d : "1, " + t + ", " + d;
  std::string body =
      "  frames = Reshape(audio, frame_shape)\n"
      "  rows = Slice(frames, starts, ends, axes)\n";
  // The rows are already rank 2; the other form adds a batch axis of 1 in front to match the
  // declared shape.
  body += options.rank2 ? "  shaped = Identity(rows)\n" : "  shaped = Unsqueeze(rows, batch_axis)\n";
  body += "  " + options.outputName + " = Cast <to = " + (options.half ? "10" : "1") + "> (shaped)\n";
  const std::string text = header() + "encoder (float[1, 1, 240000] audio) => (" + type + "[" + shape + "] " +
                           options.outputName + ") {\n" + body + "}\n";
  const platform::onnxrt::test::Initializers initializers = {
      {"frame_shape", ints({125, 1920})},
      {"starts", ints({0, 0})},
      {"ends", ints({options.frames, options.width})},
      {"axes", ints({0, 1})},
      {"batch_axis", ints({0})},
  };
  std::filesystem::create_directories(parent);
  return mt::writeModelFolder(parent, name, mt::onnxFromText(text, initializers));
}

// The signature is computed once and handed to both functions, so what prefill stores has the same
// state names, types and shapes that generate reads.
std::filesystem::path writePocketTtsStateBundle(const std::filesystem::path& parent, const std::string& name,
                                                const PocketTtsStateBundleOptions& options) {
  const StateSignature signature = stateSignature(options);
  std::filesystem::create_directories(parent);
  return mt::writeModelFolder(parent, name,
                              {prefillFunction(options, signature), generateFunction(options, signature)}, {},
                              std::string("generate"));
}

namespace {

namespace fs = std::filesystem;
using Shape = std::vector<std::int64_t>;

// Formats the sizes for a type's brackets in graph text: {1, 512, 6} becomes "1,512,6".
std::string dims(const Shape& shape) {
  std::string text;
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? "," : "") + std::to_string(shape[i]);
  return text;
}

// Does for a shape held in a vector what ints does for a literal list; Expand reads its target
// shape from such a tensor.
Tensor shapeTensor(const Shape& shape) {
  return Tensor::of<std::int64_t>({static_cast<std::int64_t>(shape.size())}, std::span<const std::int64_t>(shape));
}

// A graph whose outputs are its one input expanded to each shape: only the
// descriptions matter.
struct Output {
  std::string name;
  Shape shape;
};
// A weight of `weightFloats` seeded values, when asked, is read into the
// expanded zero, so that loading costs what a model of that size costs.
std::string expandGraph(const std::vector<std::pair<std::string, Shape>>& inputs, const std::vector<Output>& outputs,
                        std::size_t weightFloats) {
  // The inputs are declared but no node reads them, so outputs are zeros whatever is fed in. One
  // element of shape [1] suffices as the source, because Expand broadcasts it to each target
  // shape.
  std::string signature, body;
  const std::vector<float> zero = {0.0f};
  platform::onnxrt::test::Initializers initializers = {{"zero", Tensor::of<float>({1}, std::span<const float>(zero))}};
  std::string source = "zero";
  if (weightFloats > 0) {
    std::vector<float> weight(weightFloats);
    // Seeding with the count makes two models of one size carry equal weights. The unsigned state
    // wraps on overflow, and the shift by 40 keeps its top 24 bits, which a float holds exactly;
    // dividing by 2^24 and subtracting 0.5 gives values from -0.5 up to, but not including, 0.5.
    std::uint64_t state = weightFloats;
    for (auto& value : weight) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      value = static_cast<float>(state >> 40) / static_cast<float>(1 << 24) - 0.5f;
    }
    initializers.emplace_back(
        "weight", Tensor::of<float>({static_cast<std::int64_t>(weightFloats)}, std::span<const float>(weight)));
    const std::vector<std::int64_t> first = {0};
    initializers.emplace_back("first", Tensor::of<std::int64_t>({1}, std::span<const std::int64_t>(first)));
    // Gathering element 0 makes the weight an operand of the graph, and multiplying by zero keeps
    // the outputs at 0. Both results have shape [1], so Expand works as it does without a weight.
    body += "  picked = Gather(weight, first)\n  source = Mul(picked, zero)\n";
    source = "source";
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    signature += (i ? ", " : "") + std::string("float[") + dims(inputs[i].second) + "] " + inputs[i].first;
  }
  std::string results;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const std::string shape = "shape_" + std::to_string(i);
    results += (i ? ", " : "") + std::string("float[") + dims(outputs[i].shape) + "] " + outputs[i].name;
    body += "  " + outputs[i].name + " = Expand(" + source + ", " + shape + ")\n";
    initializers.emplace_back(shape, shapeTensor(outputs[i].shape));
  }
  return platform::ml::test::onnxFromText(
      "<ir_version: 8, opset_import: [\"\" : 17]>\ng (" + signature + ") => (" + results + ") {\n" + body + "}\n",
      initializers);
}

// The keys discovery must find.
}  // namespace

// Packs the floats in the machine's byte order, four bytes each. A draw of 0 becomes -1, 1000
// becomes 0 and 2000 becomes 1, in steps of a thousandth. The same seed and count repeat the same
// bytes, and a count of 0 gives an empty string.
std::string pocketTtsFloatBytes(std::size_t count, std::uint64_t seed) {
  SplitMix64 random(seed);
  std::string bytes(count * 4, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    const float value = static_cast<float>(random.below(2001)) / 1000.0f - 1.0f;
    std::memcpy(bytes.data() + 4 * i, &value, 4);
  }
  return bytes;
}

// Records each key as its output is declared, so the returned JSON lists caches and positions in
// layer order. The eosLogit key is present only when the model has that output.
std::string writePocketTtsStepModel(const fs::path& folder, const std::string& name,
                                    const PocketTtsStepModelOptions& options) {
  const int layers = options.layers;
  const bool withEos = options.eos;
  std::vector<Output> outputs;
  nlohmann::ordered_json keys;
  keys["cacheKeys"] = nlohmann::ordered_json::array();
  keys["positionKeys"] = nlohmann::ordered_json::array();
  for (int i = 0; i < layers; ++i) {
    // The numbers are odd: layers 0, 1 and 2 give new_cache_1_out, new_cache_3_out and
    // new_cache_5_out.
    outputs.push_back({"new_cache_" + std::to_string(2 * i + 1) + "_out", {2, 1, 512, 16, 64}});
    keys["cacheKeys"].push_back(outputs.back().name);
  }
  // Numbers whose text order differs from their order.
  for (int i = 0; i < layers; ++i) {
    // Layers 0 to 2 give var_95, var_98 and var_101, and as text var_101 sorts before var_95. The
    // difference appears from three layers on; with fewer, both orders agree.
    outputs.push_back({"var_" + std::to_string(95 + 3 * i), {1}});
    keys["positionKeys"].push_back(outputs.back().name);
  }
  // The hidden output has 1024 values, the end signal one value in three axes, and the positions
  // one value in one axis, so shape alone tells them apart.
  outputs.push_back({"var_9000", {1, 1, 1024}});
  keys["transformerOut"] = "var_9000";
  if (withEos) {
    outputs.push_back({"var_9001", {1, 1, 1}});
    keys["eosLogit"] = "var_9001";
  }
  fs::create_directories(folder);
  platform::ml::test::writeModelFolder(folder, name, expandGraph({{"position", {1}}}, outputs, options.weightFloats));
  return keys.dump(2) + "\n";
}

namespace {

// The decoder's state inputs with shapes shared in places.
std::vector<std::pair<std::string, Shape>> mimiStates() {
  const std::vector<std::string> names = {
      "upsample_partial", "attn0_cache",      "attn0_offset",    "attn1_cache",     "attn1_offset",
      "conv0_prev",       "conv0_first",      "convtr0_partial", "res0_conv0_prev", "res0_conv0_first",
      "res0_conv1_prev",  "res0_conv1_first", "convtr1_partial", "res1_conv0_prev", "res1_conv0_first",
      "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial", "res2_conv0_prev", "res2_conv0_first",
      "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev", "conv_final_first"};
  std::vector<std::pair<std::string, Shape>> states;
  for (const auto& name : names) {
    // This default is what the "prev" states keep. The checks run in order and a later match
    // overwrites an earlier one. Attention offsets and the "first" flags both end up as [1], so
    // that shape is shared across different kinds of state.
    Shape shape = {1, 512, 6};
    if (name.find("attn") != std::string::npos)
      shape = name.find("cache") != std::string::npos ? Shape{2, 1, 8, 250, 64} : Shape{1};
    if (name.find("first") != std::string::npos) shape = {1};
    if (name.find("partial") != std::string::npos) shape = {1, 256, 2};
    states.emplace_back(name, shape);
  }
  return states;
}

// Input i's output is "var_" + (700 - 13 i); where inputs share a shape the
// earlier input takes the smaller number, so the mapping pairs them in
// reverse within each shape.
}  // namespace

// Declares one output per state with falling numbers, then works out which output belongs to which
// input when outputs of equal shape are taken in rising order. The four "partial" states get 700,
// 609, 544 and 479 by index, so upsample_partial maps to var_479 and convtr2_partial to var_700.
std::string writePocketTtsMimiDecoder(const fs::path& folder, const std::string& name,
                                      const PocketTtsMimiDecoderOptions& options) {
  const bool withAudio = options.audio;
  auto inputs = mimiStates();
  std::vector<Output> outputs;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    outputs.push_back({"var_" + std::to_string(700 - 13 * static_cast<int>(i)), inputs[i].second});
  }
  if (withAudio) outputs.push_back({"var_2000", {1, 1, 1920}});
  // The expected mapping: per shape, the outputs by number, served in input order.
  std::map<Shape, std::vector<int>> numbers;
  // The numbers must be derived as in the loop that declares the outputs; a changed step in one
  // place alone would name outputs the graph lacks.
  for (std::size_t i = 0; i < inputs.size(); ++i) numbers[inputs[i].second].push_back(700 - 13 * static_cast<int>(i));
  for (auto& [shape, list] : numbers) std::sort(list.begin(), list.end());
  std::map<Shape, std::size_t> next;
  nlohmann::ordered_json keys;
  keys["audioOutput"] = "var_2000";
  keys["stateMapping"] = nlohmann::ordered_json::array();
  for (const auto& [input, shape] : inputs) {
    // The counter for a shape starts at 0 on first use and moves on with each input of that shape,
    // so an output is served once. Each list holds exactly as many numbers as there are inputs of
    // its shape.
    keys["stateMapping"].push_back({input, "var_" + std::to_string(numbers[shape][next[shape]++])});
  }
  // The latent joins only after the mapping is done. Inserted earlier, it would receive a state
  // output of its own and shift the other numbers by 13.
  inputs.insert(inputs.begin(), {"latent", {1, 32}});
  fs::create_directories(folder);
  platform::ml::test::writeModelFolder(folder, name, expandGraph(inputs, outputs, options.weightFloats));
  return keys.dump(2) + "\n";
}

namespace {

// The combined cache holds keys at index 0 and values at index 1 of its first axis; the split
// layout gives each half its own tensor. Both are float here, so these graphs need no casts around
// the caches.
const std::string combinedType = "float[2, 1, 512, 16, 64]";
const std::string halfType = "float[1, 512, 16, 64]";

// The cache inputs and outputs of one layer: (input, output) pairs, the
// key (or combined) cache first.
std::vector<std::pair<std::string, std::string>> layerCaches(const PocketTtsSpeakingOptions& o, int layer) {
  const std::string n = std::to_string(layer);
  if (o.split) return {{"k_cache" + n, "new_k_cache" + n}, {"v_cache" + n, "new_v_cache" + n}};
  return {{"cache" + n, "new_cache_" + std::to_string(2 * layer + 1) + "_out"}};
}
// The numbering matches the position outputs of writePocketTtsStepModel, as the combined cache
// names match its cache outputs.
std::string positionOutput(const PocketTtsSpeakingOptions& o, int layer) {
  return o.split ? "new_position" + std::to_string(layer) : "var_" + std::to_string(95 + 3 * layer);
}

// Each layer lists its caches, then its position, and cacheResults follows the same order with the
// output names.
std::string cacheSignature(const PocketTtsSpeakingOptions& o) {
  const std::string& type = o.split ? halfType : combinedType;
  std::string text;
  for (int i = 0; i < o.layers; ++i) {
    for (const auto& [input, output] : layerCaches(o, i)) text += ", " + type + " " + input;
    text += ", float[1] position" + std::to_string(i);
  }
  return text;
}
std::string cacheResults(const PocketTtsSpeakingOptions& o) {
  const std::string& type = o.split ? halfType : combinedType;
  std::string text;
  for (int i = 0; i < o.layers; ++i) {
    for (const auto& [input, output] : layerCaches(o, i)) text += ", " + type + " " + output;
    text += ", float[1] " + positionOutput(o, i);
  }
  return text;
}
// Every cache passed through, layer 0's key (or combined) cache left out
// unless `all`.
std::string passCaches(const PocketTtsSpeakingOptions& o, bool all) {
  // The omitted cache is the one joinLayer0 writes, and a graph may define a name only once. In
  // the split layout layer 0's value cache still passes through here, since joinLayer0 does not
  // touch it.
  std::string body;
  for (int i = 0; i < o.layers; ++i) {
    const auto caches = layerCaches(o, i);
    for (std::size_t c = 0; c < caches.size(); ++c)
      if (all || i > 0 || c > 0) body += "  " + caches[c].second + " = Identity(" + caches[c].first + ")\n";
  }
  return body;
}

// Layer 0's keys as [512, 1024] ("keys").
std::string splitLayer0(const PocketTtsSpeakingOptions& o) {
  // The combined form also defines "vals3", which joinLayer0 reads, so this text must come first
  // in the body. Slice keeps the cut axis at size 1, hence the last reshape from [1, 512, 1024] to
  // [512, 1024].
  if (o.split) return "  keys = Reshape(k_cache0, rows_shape)\n";
  return "  halves = Reshape(cache0, halves_shape)\n"
         "  keys3 = Slice(halves, zero_index, one_index, zero_axis)\n"
         "  vals3 = Slice(halves, one_index, two_index, zero_axis)\n"
         "  keys = Reshape(keys3, rows_shape)\n";
}
// Layer 0's key (or combined) cache put back from "new_keys" [512, 1024]
// and the untouched values.
std::string joinLayer0(const PocketTtsSpeakingOptions& o) {
  // Keys go first in the concatenation along axis 0, the order splitLayer0 took them apart in;
  // swapping them would turn the values into keys on the next call.
  const std::string output = layerCaches(o, 0).front().second;
  if (o.split) return "  " + output + " = Reshape(new_keys, half_shape)\n";
  return "  new_keys3 = Reshape(new_keys, key_half_shape)\n"
         "  joined = Concat <axis = 0> (new_keys3, vals3)\n"
         "  " +
         output + " = Reshape(joined, cache_shape)\n";
}

// One set serves the conditioner and the step in both layouts, so a given graph may hold constants
// that none of its nodes use.
platform::onnxrt::test::Initializers layoutInitializers() {
  std::vector<float> positions(512);
  std::iota(positions.begin(), positions.end(), 0.0f);
  return {
      {"halves_shape", ints({2, 512, 1024})},
      {"key_half_shape", ints({1, 512, 1024})},
      {"rows_shape", ints({512, 1024})},
      {"cache_shape", ints({2, 1, 512, 16, 64})},
      {"half_shape", ints({1, 512, 16, 64})},
      {"positions", Tensor::of<float>({512}, std::span<const float>(positions))},
      {"zero_index", ints({0})},
      {"one_index", ints({1})},
      {"two_index", ints({2})},
      {"zero_axis", ints({0})},
      {"one_axis", ints({1})},
      {"zero", Tensor::scalar<float>(0.0f)},
      {"one", Tensor::scalar<float>(1.0f)},
  };
}

void writeGraph(const fs::path& parent, const std::string& name, const std::string& text,
                const platform::onnxrt::test::Initializers& initializers) {
  fs::create_directories(parent);
  platform::ml::test::writeModelFolder(parent, name, platform::ml::test::onnxFromText(text, initializers));
}

}  // namespace

// Appends valid_len conditioning rows to layer 0's keys, starting at position0, and advances each
// layer's position by the same amount. Calls can follow one another: 4 rows from position 0 fill
// rows 0 to 3, and the returned 4 makes the next call start at row 4. Values and deeper layers are
// passed on as they came, and the positions advance even with zeroCompute.
void writePocketTtsSpeakingConditioner(const fs::path& parent, const std::string& name,
                                       const PocketTtsSpeakingOptions& options) {
  std::string body;
  for (int i = 0; i < options.layers; ++i)
    body += "  " + positionOutput(options, i) + " = Add(position" + std::to_string(i) + ", valid_len)\n";
  body += passCaches(options, options.zeroCompute);
  if (!options.zeroCompute) {
    // The rows go in without a layer offset, so the text marker in column 0 reaches the step
    // graph's count unchanged.
    body += splitLayer0(options) +
            "  cond = Reshape(conditioning, cond_shape)\n"
            "  rel = Sub(positions, position0)\n"
            "  rel_clipped = Clip(rel, zero, last_row)\n"
            "  index = Cast <to = 7> (rel_clipped)\n"
            "  gathered = Gather <axis = 0> (cond, index)\n"
            "  from_start = GreaterOrEqual(rel, zero)\n"
            "  before_end = Less(rel, valid_len)\n"
            "  valid = And(from_start, before_end)\n"
            "  mask = Unsqueeze(valid, one_axis)\n"
            "  new_keys = Where(mask, gathered, keys)\n" +
            joinLayer0(options);
  }
  auto initializers = layoutInitializers();
  initializers.push_back({"cond_shape", ints({256, 1024})});
  initializers.push_back({"last_row", Tensor::scalar<float>(255.0f)});
  writeGraph(parent, name,
             header() + "cond (float[1, 256, 1024] conditioning, float[1] valid_len" + cacheSignature(options) +
                 ") => (" + strip(cacheResults(options)) + ") {\n" + body + "}\n",
             initializers);
}

// Advances each position by one, carries the latent through in the hidden output and, unless
// zeroCompute is set, counts and marks steps in layer 0's keys. In the combined layout NaN is
// replaced element by element, so a partly NaN sequence is filled only where it is NaN; the split
// layout passes NaN on.
void writePocketTtsSpeakingStep(const fs::path& parent, const std::string& name,
                                const PocketTtsSpeakingOptions& options) {
  std::string body;
  const std::string hiddenName = options.split ? "transformer_out" : "var_9000";
  const std::string eosName = options.split ? "is_eos" : "var_9001";
  for (int i = 0; i < options.layers; ++i)
    body += "  " + positionOutput(options, i) + " = Add(position" + std::to_string(i) + ", one)\n";
  body += passCaches(options, options.zeroCompute);
  body += "  seq = Reshape(sequence, latent_shape)\n";
  // The combined layout's first sequence is NaN: the bos embedding stands in.
  body += options.split ? "  first = Identity(seq)\n"
                        : "  bos = Reshape(bos_emb, latent_shape)\n"
                          "  is_nan = IsNaN(seq)\n"
                          "  first = Where(is_nan, bos, seq)\n";
  // Padding 32 values with 992 zeros gives the 1024 of the hidden output. The flow decoder cuts
  // the first 32 back out, so the latent fed in here can be recognised at its end.
  body += "  hidden = Pad(first, hidden_pads)\n  " + hiddenName + " = Reshape(hidden, hidden_shape)\n";
  if (options.zeroCompute) {
    body += "  " + eosName + " = Reshape(minus_ten, eos_shape)\n";
  } else {
    // Unlike generateFunction, the count leaves out the current call. With 2 text rows 4 steps are
    // planned: the first four calls find 0 to 3 step rows and yield -10, and the fifth finds 4 and
    // yields 10. The mark goes to the row equal to position0, so the caller has to feed the
    // returned positions back or the same row is overwritten and the count stands still.
    body += splitLayer0(options) +
            "  column = Slice(keys, zero_index, one_index, one_axis)\n"
            "  is_text = Equal(column, text_marker)\n"
            "  is_step = Equal(column, step_marker)\n"
            "  text_f = Cast <to = 1> (is_text)\n"
            "  step_f = Cast <to = 1> (is_step)\n"
            "  text_rows = ReduceSum <keepdims = 0> (text_f)\n"
            "  steps = ReduceSum <keepdims = 0> (step_f)\n"
            "  planned = Mul(text_rows, two)\n"
            "  done = GreaterOrEqual(steps, planned)\n"
            "  eos_value = Where(done, ten, minus_ten)\n"
            "  " +
            eosName +
            " = Reshape(eos_value, eos_shape)\n"
            "  here = Equal(positions, position0)\n"
            "  mask = Unsqueeze(here, one_axis)\n"
            "  new_keys = Where(mask, step_row, keys)\n" +
            joinLayer0(options);
  }
  auto initializers = layoutInitializers();
  std::vector<float> stepRow(1024, 0.0f);
  stepRow[0] = pocketTtsStepMarker;
  // In hidden_pads the first two numbers are the padding before axes 0 and 1, the last two the
  // padding after them, so the zeros follow the latent.
  initializers.insert(initializers.end(), {{"latent_shape", ints({1, 32})},
                                           {"hidden_pads", ints({0, 0, 0, 992})},
                                           {"hidden_shape", ints({1, 1, 1024})},
                                           {"eos_shape", ints({1, 1, 1})},
                                           {"step_row", Tensor::of<float>({1024}, std::span<const float>(stepRow))},
                                           {"text_marker", scalarFloat(pocketTtsTextMarker)},
                                           {"step_marker", scalarFloat(pocketTtsStepMarker)},
                                           {"two", Tensor::scalar<float>(2.0f)},
                                           {"ten", Tensor::scalar<float>(10.0f)},
                                           {"minus_ten", scalarFloat(-10.0f)}});
  writeGraph(parent, name,
             header() + "step (float[1, 1, 32] sequence" + (options.split ? "" : ", float[32] bos_emb") +
                 cacheSignature(options) + ") => (" + strip(cacheResults(options)) + ", float[1, 1, 1024] " +
                 hiddenName + ", float[1, 1, 1] " + eosName + ") {\n" + body + "}\n",
             initializers);
}

// Takes columns 0 to 31 of the hidden row and adds latent_init. As the step graph put the latent
// there, the result is that latent plus the noise input, which a test can compute by hand.
void writePocketTtsSpeakingFlowDecoder(const fs::path& parent, const std::string& name) {
  writeGraph(parent, name,
             header() +
                 "flow (float[1, 1024] transformer_out, float[1, 32] latent_init) => (float[1, 32] latent_final) {\n"
                 "  rows = Reshape(transformer_out, row_shape)\n"
                 "  first = Slice(rows, starts, ends, axes)\n"
                 "  latent_final = Add(first, latent_init)\n"
                 "}\n",
             {{"row_shape", ints({1, 1024})}, {"starts", ints({0})}, {"ends", ints({32})}, {"axes", ints({1})}});
}

// Passes each state to the output that the pairing by shape and number assigns to it, so a wrong
// pairing hands a state to another input on the next frame. The audio depends on the latent alone.
void writePocketTtsSpeakingMimiDecoder(const fs::path& parent, const std::string& name) {
  const auto inputs = mimiStates();
  // The outputs discovery pairs with each input: per shape, by number, in input order.
  std::map<Shape, std::vector<int>> numbers;
  for (std::size_t i = 0; i < inputs.size(); ++i) numbers[inputs[i].second].push_back(700 - 13 * static_cast<int>(i));
  for (auto& [shape, list] : numbers) std::sort(list.begin(), list.end());
  std::map<Shape, std::size_t> next;
  std::string signature = "float[1, 32] latent", results, body;
  for (const auto& [input, shape] : inputs) {
    const std::string output = "var_" + std::to_string(numbers[shape][next[shape]++]);
    signature += ", float[" + dims(shape) + "] " + input;
    results += ", float[" + dims(shape) + "] " + output;
    body += "  " + output + " = Identity(" + input + ")\n";
  }
  // ReduceMean without axes averages the 32 latent values to one number, and a tenth of it shifts
  // the fixed wave. A latent of all ones raises each of the 1920 samples by 0.1; a zero latent
  // gives the wave itself.
  body +=
      "  level = ReduceMean <keepdims = 0> (latent)\n"
      "  scaled = Mul(level, tenth)\n"
      "  var_2000 = Add(ramp, scaled)\n";
  std::vector<float> ramp(1920);
  // The wave stays within ±0.1 and starts again from 0 with each frame, so frames of equal latents
  // are identical.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = 0.1f * std::sin(0.05f * static_cast<float>(i));
  writeGraph(
      parent, name,
      header() + "mimi (" + signature + ") => (" + strip(results) + ", float[1, 1, 1920] var_2000) {\n" + body + "}\n",
      {{"ramp", Tensor::of<float>({1, 1, 1920}, std::span<const float>(ramp))},
       {"tenth", Tensor::scalar<float>(0.1f)}});
}

// The "_ane" files use the split layout, while the others keep the layout given in the options.
// The two step files without that suffix hold the same graph under different names, and the flow
// and mimi decoders do not depend on the options.
void writePocketTtsSpeakingPack(const fs::path& folder, const PocketTtsSpeakingOptions& options) {
  auto ane = options;
  ane.split = true;
  writePocketTtsSpeakingConditioner(folder, "cond_prefill", options);
  writePocketTtsSpeakingConditioner(folder, "cond_prefill_ane", ane);
  for (const char* name : {"flowlm_step", "flowlm_stepv2"}) writePocketTtsSpeakingStep(folder, name, options);
  writePocketTtsSpeakingStep(folder, "flowlm_step_ane", ane);
  writePocketTtsSpeakingFlowDecoder(folder, "flow_decoder_fused");
  writePocketTtsSpeakingMimiDecoder(folder, "mimi_decoder");
}

}  // namespace dezerezizi::testing

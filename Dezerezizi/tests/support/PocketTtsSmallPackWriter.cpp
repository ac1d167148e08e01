/*
 * Writes a small model pack into a folder: two JSON descriptions, binary constants, voices and
 * ONNX graphs composed as text. One SmallLayout derived from the options supplies shapes to both
 * the JSON and the graphs, which keeps them in agreement. The graph builders append node lines to
 * a body and named constants to a SmallInits, then join signature and body. The kind picks the
 * behaviour: states passed through with silent audio, a probe that echoes its inputs, or a
 * scripted voice whose prefilled rows plan the frames that later generate steps count off.
 * Random-looking constants come from fixed seeds.
 */
#include "Dezerezizi/tests/support/PocketTtsSmallPackWriter.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <numeric>
#include <span>
#include <string_view>
#include <utility>

#include "Dezerezizi/tests/support/PocketTtsModelWriter.h"
#include "Dezerezizi/tests/support/SafetensorsWriter.h"
#include "Dezerezizi/tests/support/UnigramModelWriter.h"
#include "platform/ml/testing/ModelFolderWriter.h"

namespace dezerezizi::testing {

namespace {

namespace fs = std::filesystem;
namespace mt = platform::ml::test;
using platform::onnxrt::Tensor;
using Shape = std::vector<std::int64_t>;
using Kind = PocketTtsSmallPackOptions::Kind;
using Shapes = std::map<std::string, Shape>;

constexpr double smallTwoPi = 6.283185307179586;

// Creates the parent folders first, so callers may name a file in a folder that does not exist
// yet, such as "voices". Binary mode keeps the bytes as given on every platform.
void writeSmallFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// {1, 512, 8, 64} becomes "1, 512, 8, 64", the text between the brackets of an ONNX tensor type;
// an empty shape gives an empty string.
std::string smallDims(const Shape& shape) {
  std::string text;
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text;
}

// A one-dimensional int64 tensor, the form in which Reshape takes its shape and Slice its bounds
// and axes.
Tensor smallInts(const Shape& values) {
  return Tensor::of<std::int64_t>({static_cast<std::int64_t>(values.size())}, std::span<const std::int64_t>(values));
}
Tensor smallFloats(const std::vector<float>& values) {
  return Tensor::of<float>({static_cast<std::int64_t>(values.size())}, std::span<const float>(values));
}

// The same count and seed give the same values, each from -1 to 1 in steps of 1/1000. The copy
// relies on pocketTtsFloatBytes returning exactly four bytes per float.
std::vector<float> seededFloats(std::size_t count, std::uint64_t seed) {
  const std::string bytes = pocketTtsFloatBytes(count, seed);
  std::vector<float> values(count);
  std::memcpy(values.data(), bytes.data(), bytes.size());
  return values;
}

// The reverse of seededFloats: four bytes per value in native byte order, with no header, so a
// reader must know the shape from elsewhere.
std::string floatFileBytes(const std::vector<float>& values) {
  std::string bytes(values.size() * 4, '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// The sizes every file of one pack shares.
struct SmallLayout {
  // Held by reference: the options must outlive the layout.
  const PocketTtsSmallPackOptions& o;
  std::int64_t width;  // one cache position: KV heads x head width
  Shape cacheShape;
  Shapes convIO;
  Shapes mimiState;
  // The division is whole: a capacity of 250 at 2 tokens per frame gives 2 x 125 = 250 phases, and
  // 251 gives the same. tokensPerFrame must not be 0.
  std::int64_t phases;

  explicit SmallLayout(const PocketTtsSmallPackOptions& options)
      : o(options),
        width(static_cast<std::int64_t>(options.kvHeads) * options.headDim),
        cacheShape{1, options.kvCacheLen, options.kvHeads, options.headDim},
        phases(2 * (options.mimiCapacity / options.tokensPerFrame)) {
    if (o.kind == Kind::zeroCompute) {
      // The real decoder's convolution states and, fused, its attention caches.
      for (const char* name :
           {"upsample_partial", "conv0_prev",      "conv0_first",      "convtr0_partial", "res0_conv0_prev",
            "res0_conv0_first", "res0_conv1_prev", "res0_conv1_first", "convtr1_partial", "res1_conv0_prev",
            "res1_conv0_first", "res1_conv1_prev", "res1_conv1_first", "convtr2_partial", "res2_conv0_prev",
            "res2_conv0_first", "res2_conv1_prev", "res2_conv1_first", "conv_final_prev", "conv_final_first"}) {
        // The name alone picks the shape: "conv0_first" gets [1], "convtr0_partial" [1, 256, 2]
        // and "conv0_prev" [1, 512, 6]. A new name with neither word falls into the last group.
        const std::string n = name;
        convIO[n] = n.find("first") != std::string::npos     ? Shape{1}
                    : n.find("partial") != std::string::npos ? Shape{1, 256, 2}
                                                             : Shape{1, 512, 6};
      }
      // These sizes are literals and do not follow mimiCapacity or tokensPerFrame; the 250 equals
      // the capacity in pocketTtsSmallBenchOptions().
      mimiState = {{"attn0_cache", {2, 1, 8, 250, 64}},
                   {"attn0_offset", {1}},
                   {"attn1_cache", {2, 1, 8, 250, 64}},
                   {"attn1_offset", {1}}};
    } else {
      // The scripted kinds carry one number from call to call: the probe's call count or the
      // oscillator's phase. It travels as an ordinary input and output that the caller hands back,
      // whereas "mimi_frames" is a model state.
      convIO[o.kind == Kind::probe ? "calls" : "osc_phase"] = {1, 1};
      mimiState = {{"mimi_frames", {1}}};
    }
  }
  // Zero or less means the frame size. Another value changes the audio the graphs return while
  // arch.json still states frameSize, so the two can be made to disagree on purpose in a test
  // pack.
  int audioSamples() const { return o.audioSamples > 0 ? o.audioSamples : o.frameSize; }
  // Widens or narrows the latent of the separate decoder alone; the generate functions keep ldim.
  int decoderLatent() const { return o.decoderLatentValues > 0 ? o.decoderLatentValues : o.ldim; }
};

// Initializers by name, each added once.
class SmallInits {
 public:
  // The first tensor under a name wins and a later one is dropped without comparison. Builders
  // that share a graph may therefore both add "one" or "zero_i", but a name must stand for the
  // same value in all of them.
  SmallInits& add(const std::string& name, Tensor tensor) {
    if (names_.insert({name, true}).second) list_.emplace_back(name, std::move(tensor));
    return *this;
  }
  const platform::onnxrt::test::Initializers& list() const { return list_; }

 private:
  std::map<std::string, bool> names_;
  platform::onnxrt::test::Initializers list_;
};

// Each graph starts with this header. The bodies give Unsqueeze its axes as an input tensor, a
// form that ONNX accepts from opset 13 on.
std::string smallHeader() { return "<ir_version: 8, opset_import: [\"\" : 17]>\n"; }

std::string cacheName(int layer, bool key) { return (key ? "k_cache" : "v_cache") + std::to_string(layer); }

// The graph text and the metadata of the same states. Each entry of `inputs` and `outputs` begins
// with ", " so that it can follow other parameters; stripComma() removes the first one where
// nothing comes before.
struct SmallSignature {
  std::string inputs, outputs;
  std::vector<platform::ml::StateMetadata> states;
};

// Builds the text and the metadata in one pass, so a state's name, type and shape agree in both.
// The Mimi states join only for the fused function, which is the one that decodes audio.
SmallSignature smallStates(const SmallLayout& layout, bool withMimiState) {
  SmallSignature s;
  const auto add = [&](const std::string& name, bool half, const Shape& shape) {
    const std::string type = half ? "float16" : "float";
    s.inputs += ", " + type + "[" + smallDims(shape) + "] " + name + "_in";
    s.outputs += ", " + type + "[" + smallDims(shape) + "] " + name + "_out";
    // Ties the state to its pair of graph values: "k_cache0" is read from "k_cache0_in" and
    // written to "k_cache0_out".
    s.states.push_back(
        mt::stateOf(name, half ? platform::ml::MultiArrayDataType::float16 : platform::ml::MultiArrayDataType::float32,
                    shape, name + "_in", name + "_out"));
  };
  for (int i = 0; i < layout.o.layers; ++i) {
    // floatKeyCache0 changes this one state; v_cache0 and the deeper layers stay float16.
    // writeSmallCache() must be given the same choice, or its cast would not match the declared
    // type.
    add(cacheName(i, true), !(layout.o.floatKeyCache0 && i == 0), layout.cacheShape);
    add(cacheName(i, false), true, layout.cacheShape);
  }
  if (withMimiState) {
    for (const auto& [name, shape] : layout.mimiState) add(name, true, shape);
  }
  return s;
}

// Every state but those named passed through unchanged.
std::string passStates(const std::vector<platform::ml::StateMetadata>& states,
                       std::initializer_list<std::string_view> except = {}) {
  std::string body;
  for (const auto& state : states) {
    // The caller has to write the output of each state it names here, since a declared graph
    // output needs a node that produces it. A name that is not among the states has no effect.
    if (std::find(except.begin(), except.end(), state.description.name) != except.end()) continue;
    body += "  " + state.output + " = Identity(" + state.input + ")\n";
  }
  return body;
}

// Cuts two characters without looking at them, so the text must be empty or begin with ", ".
std::string stripComma(const std::string& text) { return text.size() >= 2 ? text.substr(2) : text; }

// A cache as [L, W] floats and back.
std::string readSmallCache(const std::string& name) {
  // Defines name_old as float32 rows of [kvCacheLen, width], which lets the nodes work on one
  // precision whatever the state holds. Type 1 is float32 in ONNX. The "rows_shape" constant comes
  // from cacheInits().
  return "  " + name + "_f = Cast <to = 1> (" + name + "_in)\n  " + name + "_old = Reshape(" + name +
         "_f, rows_shape)\n";
}
// Expects the caller to have defined name_new between readSmallCache() and this call. Restores the
// four-dimensional shape, then casts to the state's own type: 10 is float16, 1 float32.
std::string writeSmallCache(const std::string& name, bool half) {
  return "  " + name + "_r = Reshape(" + name + "_new, state_shape)\n  " + name +
         "_out = Cast <to = " + (half ? "10" : "1") + "> (" + name + "_r)\n";
}

void cacheInits(const SmallLayout& layout, SmallInits& inits) {
  // The numbers 0 to kvCacheLen - 1, one per cache row. They are floats because the graphs receive
  // "position" as a float and compare the two directly.
  std::vector<float> positions(static_cast<std::size_t>(layout.o.kvCacheLen));
  std::iota(positions.begin(), positions.end(), 0.0f);
  inits.add("positions", smallFloats(positions))
      .add("rows_shape", smallInts({layout.o.kvCacheLen, layout.width}))
      .add("state_shape", smallInts(layout.cacheShape))
      .add("zero", Tensor::scalar<float>(0.0f))
      .add("one", Tensor::scalar<float>(1.0f))
      .add("one_axis", smallInts({1}))
      .add("zero_i", smallInts({0}))
      .add("one_i", smallInts({1}))
      .add("two_i", smallInts({2}));
}

// Writes the conditioning rows without a loop in the graph: every cache row works out which
// conditioning row would land on it, fetches that one, and a mask decides between it and the old
// content. Rows that would fall past the end of the cache are thus left out.
mt::TestFunction smallPrefill(const SmallLayout& layout) {
  const auto& o = layout.o;
  const SmallSignature states = smallStates(layout, false);
  SmallInits inits;
  std::string body;
  const std::string outputs = o.newPosition ? ", float[1] new_position" : "";
  if (o.newPosition) body += "  new_position = Add(position, valid_len)\n";
  if (o.kind == Kind::zeroCompute) {
    body += passStates(states.states);
  } else {
    cacheInits(layout, inits);
    // Columns 0 to width - 1 of a conditioning row become the key and the next `width` columns the
    // value, so the scripted kinds need dModel to be at least 2 x width.
    inits.add("cond_shape", smallInts({o.condPrefillTMax, o.dModel}))
        .add("w_i", smallInts({layout.width}))
        .add("w2_i", smallInts({2 * layout.width}))
        .add("last_row", Tensor::scalar<float>(static_cast<float>(o.condPrefillTMax - 1)))
        .add("column_shape", smallInts({o.condPrefillTMax, 1}));
    body +=
        "  cond = Reshape(conditioning, cond_shape)\n"
        "  krows_in = Slice(cond, zero_i, w_i, one_axis)\n"
        "  vrows = Slice(cond, w_i, w2_i, one_axis)\n";
    // The probe overwrites key columns 0 and 1 with valid_len and position, so the cache itself
    // tells which prefill call wrote a row. Layer i then adds i: a call with valid_len 5 at
    // position 3 leaves 5 and 3 in layer 0, and 6 and 4 in layer 1.
    if (o.kind == Kind::probe) {
      body +=
          "  counts = Expand(valid_len, column_shape)\n"
          "  starts = Expand(position, column_shape)\n"
          "  rest = Slice(krows_in, two_i, w_i, one_axis)\n"
          "  krows = Concat <axis = 1> (counts, starts, rest)\n";
    } else {
      body += "  krows = Identity(krows_in)\n";
    }
    // With position 3 and valid_len 2, cache rows 3 and 4 take conditioning rows 0 and 1. Row 2
    // has rel = -1 and row 5 has rel = 2, so the mask is false for both. The clip is still needed,
    // because Gather looks up an index for every cache row, masked or not, and must stay within
    // the conditioning. Unsqueeze turns the mask into a column that spreads over the width.
    body +=
        "  rel = Sub(positions, position)\n"
        "  clipped = Clip(rel, zero, last_row)\n"
        "  index = Cast <to = 7> (clipped)\n"
        "  kgathered = Gather <axis = 0> (krows, index)\n"
        "  vgathered = Gather <axis = 0> (vrows, index)\n"
        "  from_start = GreaterOrEqual(rel, zero)\n"
        "  before_end = Less(rel, valid_len)\n"
        "  valid = And(from_start, before_end)\n"
        "  mask = Unsqueeze(valid, one_axis)\n";
    for (int i = 0; i < o.layers; ++i) {
      const std::string k = cacheName(i, true), v = cacheName(i, false), n = std::to_string(i);
      // Adding the layer's index makes the layers differ, so swapped caches can be told apart.
      // Layer 0 adds 0, which leaves the frame plan in its key column 0 intact for
      // smallGenerate().
      inits.add("layer" + n, Tensor::scalar<float>(static_cast<float>(i)));
      body += readSmallCache(k) + readSmallCache(v);
      body += "  krow" + n + " = Add(kgathered, layer" + n + ")\n  vrow" + n + " = Add(vgathered, layer" + n + ")\n";
      body += "  " + k + "_new = Where(mask, krow" + n + ", " + k + "_old)\n";
      body += "  " + v + "_new = Where(mask, vrow" + n + ", " + v + "_old)\n";
      body += writeSmallCache(k, !(o.floatKeyCache0 && i == 0)) + writeSmallCache(v, true);
    }
  }
  // With newPosition off, the outputs begin with a state's ", ", which stripComma() takes away.
  const std::string text = smallHeader() + "prefill (float[1, " + std::to_string(o.condPrefillTMax) + ", " +
                           std::to_string(o.dModel) + "] conditioning, float[1] valid_len, float[1] position" +
                           states.inputs + ") => (" + stripComma(outputs + states.outputs) + ") {\n" + body + "}\n";
  return {.name = "prefill", .onnx = mt::onnxFromText(text, inits.list()), .states = states.states};
}

// The speaking audio of `latentName` from the "osc_phase" state; `half`
// casts the samples to float16.
std::string speakingAudio(const SmallLayout& layout, const std::string& latentName, std::int64_t latentWidth, bool half,
                          SmallInits& inits) {
  // Each sample is 0.5 x sin(w x n + phase). The pitch is 1500 Hz plus 500 times the first latent
  // value plus 200 times the last, both clipped to -1...1, so it stays within 800 to 2200 Hz: 0.5
  // and -1 give 1500 + 250 - 200 = 1550 Hz.
  const auto& o = layout.o;
  std::vector<float> index(static_cast<std::size_t>(o.frameSize));
  // Counting from 1 joins the frames: the last sample lies at w x frameSize + phase, which is the
  // phase handed on, and the next frame starts one step after it. From 0, that sample would sound
  // twice.
  std::iota(index.begin(), index.end(), 1.0f);
  // Some names repeat those of cacheInits() with equal values; they are needed here because
  // smallDecoder() builds its graph without that function.
  inits.add("zero_i", smallInts({0}))
      .add("one_i", smallInts({1}))
      .add("one_axis", smallInts({1}))
      .add("one", Tensor::scalar<float>(1.0f))
      .add("minus_one", Tensor::scalar<float>(-1.0f))
      .add("freq_span", Tensor::scalar<float>(500.0f))
      .add("freq_base", Tensor::scalar<float>(1500.0f))
      .add("radians_per_hz", Tensor::scalar<float>(static_cast<float>(smallTwoPi / 24000.0)))
      .add("sample_index", Tensor::of<float>({1, o.frameSize}, std::span<const float>(index)))
      .add("frame_len", Tensor::scalar<float>(static_cast<float>(o.frameSize)))
      .add("amplitude", Tensor::scalar<float>(0.5f))
      .add("two_pi", Tensor::scalar<float>(static_cast<float>(smallTwoPi)))
      .add("audio_end", smallInts({layout.audioSamples()}));
  inits.add("voice_at", smallInts({latentWidth - 1}))
      .add("voice_end", smallInts({latentWidth}))
      .add("voice_span", Tensor::scalar<float>(200.0f));
  // The phase moves on by a full frameSize even when audio_end cuts the samples shorter. Whole
  // turns are taken off, which keeps it near 0 to 2 pi and the float sine accurate over long
  // speech. At 1550 Hz a frame of 1920 samples makes 124 whole turns, so the phase returns to
  // about where it began.
  return "  lat0 = Slice(" + latentName +
         ", zero_i, one_i, one_axis)\n"
         "  lat_c = Clip(lat0, minus_one, one)\n"
         "  freq_off = Mul(lat_c, freq_span)\n"
         "  lat_voice = Slice(" + latentName +
         ", voice_at, voice_end, one_axis)\n"
         "  voice_c = Clip(lat_voice, minus_one, one)\n"
         "  voice_off = Mul(voice_c, voice_span)\n"
         "  freq_mix = Add(freq_off, voice_off)\n"
         "  freq = Add(freq_mix, freq_base)\n"
         "  w = Mul(freq, radians_per_hz)\n"
         "  wt = Mul(w, sample_index)\n"
         "  arg = Add(wt, osc_phase)\n"
         "  wave = Sin(arg)\n"
         "  audio_full = Mul(wave, amplitude)\n"
         "  audio_f = Slice(audio_full, zero_i, audio_end, one_axis)\n"
         "  audio = Cast <to = " +
         std::string(half ? "10" : "1") +
         "> (audio_f)\n"
         "  w_frame = Mul(w, frame_len)\n"
         "  phase_end = Add(w_frame, osc_phase)\n"
         "  turns_f = Div(phase_end, two_pi)\n"
         "  turns = Floor(turns_f)\n"
         "  whole = Mul(turns, two_pi)\n"
         "  osc_phase_out = Sub(phase_end, whole)\n";
}

// The probe's audio: the phase one-hot, the latent, the call count and
// (fused) the frame count, then zeros, cut to the frame.
std::string probeAudio(const SmallLayout& layout, const std::string& latentName, bool fused, SmallInits& inits) {
  // With 8 phases and 4 latent values, samples 0-7 hold the phase, 8-11 the latent, 12 the call
  // count and 13 the frame count. The padding is a whole frame long, so there are always enough
  // columns to cut frameSize from.
  const auto& o = layout.o;
  inits.add("zero_i", smallInts({0}))
      .add("one_axis", smallInts({1}))
      .add("pad", Tensor::of<float>({1, o.frameSize}, std::span<const float>(std::vector<float>(
                                                          static_cast<std::size_t>(o.frameSize), 0.0f))))
      .add("audio_end", smallInts({layout.audioSamples()}))
      .add("one", Tensor::scalar<float>(1.0f))
      .add("pair_shape", smallInts({1, 1}));
  std::string body;
  std::string parts = "phase, " + latentName + ", calls";
  if (fused) {
    // Concat takes inputs of one type and rank, so the float16 [1] state becomes a float32 [1, 1]
    // column. It shows the count before this step.
    body += "  frames_f = Cast <to = 1> (mimi_frames_in)\n  frames_col = Reshape(frames_f, pair_shape)\n";
    parts += ", frames_col";
  }
  body += "  audio_full = Concat <axis = 1> (" + parts +
          ", pad)\n"
          "  audio = Slice(audio_full, zero_i, audio_end, one_axis)\n"
          "  calls_out = Add(calls, one)\n";
  return body;
}

// Inputs keep the bare name and outputs add "_out", unlike the states, whose inputs end in "_in".
// Every entry is float32 and begins with ", ".
std::string convSignature(const SmallLayout& layout, bool outputs) {
  std::string text;
  for (const auto& [name, shape] : layout.convIO) {
    text += ", float[" + smallDims(shape) + "] " + name + (outputs ? "_out" : "");
  }
  return text;
}

// Builds one speech step, and with `fused` the audio decoding in the same graph. The kind's branch
// must leave the latent in latent_sum, name its logit in eosValue and write the cache states; the
// shared code after it forms the optional outputs from these.
mt::TestFunction smallGenerate(const SmallLayout& layout, bool fused) {
  const auto& o = layout.o;
  const SmallSignature states = smallStates(layout, fused);
  SmallInits inits;
  inits.add("latent_shape", smallInts({1, o.ldim})).add("eos_shape", smallInts({1, 1, 1}));
  std::string body = "  seq = Reshape(sequence, latent_shape)\n  latent_raw = Add(seq, latent_init)\n";
  std::string outputs;
  if (o.latent) outputs += ", float[1, " + std::to_string(o.ldim) + "] latent_final";
  std::string eosValue;
  if (o.kind == Kind::zeroCompute) {
    // -10 lies below the eos_threshold of -4 in arch.json, so this logit does not signal the end
    // of speech.
    inits.add("minus_ten", Tensor::of<float>({1}, {-10.0f}));
    eosValue = "minus_ten";
    body += "  latent_sum = Identity(latent_raw)\n";
    body += passStates(states.states);
  } else if (o.kind == Kind::probe) {
    // The logit echoes the position input, so a caller can read back where each step was placed.
    eosValue = "position";
    body += "  latent_sum = Identity(latent_raw)\n";
    // "mimi_frames" is written in the fused part below. In the plain function it is not among the
    // states, and the exception does nothing.
    body += passStates(states.states, {"mimi_frames"});
  } else {
    cacheInits(layout, inits);
    // A step's row is zero except for the marker in column 1: it plans no frames through column 0
    // and adds nothing to the tone read from column 2. The width must be at least 2.
    std::vector<float> stepRow(static_cast<std::size_t>(layout.width), 0.0f);
    stepRow[1] = smallStepMarker;
    inits.add("step_row", smallFloats(stepRow))
        .add("step_marker", Tensor::scalar<float>(smallStepMarker))
        .add("ten", Tensor::scalar<float>(10.0f))
        .add("minus_ten_s", Tensor::scalar<float>(-10.0f));
    // The voice's tone: the sine of the sum of key column 2 over the cache
    // (the voice's rows and the text's; a step's own rows add nothing),
    // carried in the latent's last value, which the audio follows too.
    std::vector<float> keep(static_cast<std::size_t>(o.ldim), 1.0f), last(static_cast<std::size_t>(o.ldim), 0.0f);
    // `keep` clears the last latent value and `last` selects it, so the tone replaces that value
    // instead of adding to it.
    keep.back() = 0.0f;
    last.back() = 1.0f;
    inits.add("three_i", smallInts({3}))
        .add("keep_latent", Tensor::of<float>({1, o.ldim}, std::span<const float>(keep)))
        .add("voice_slot", Tensor::of<float>({1, o.ldim}, std::span<const float>(last)));
    body += readSmallCache("k_cache0");
    // ReduceSum without axes adds up the whole column into a scalar. The sine bounds the tone to
    // -1...1, the range speakingAudio() accepts without clipping.
    body +=
        "  voice_col = Slice(k_cache0_old, two_i, three_i, one_axis)\n"
        "  voice_sum = ReduceSum <keepdims = 0> (voice_col)\n"
        "  voice_tone = Sin(voice_sum)\n"
        "  latent_kept = Mul(latent_raw, keep_latent)\n"
        "  latent_voice = Mul(voice_slot, voice_tone)\n"
        "  latent_sum = Add(latent_kept, latent_voice)\n";
    // Column 0 sums to the planned frames and column 1 is counted for markers, both in the cache
    // before this step's own mark. Three rows holding 2, and zeros elsewhere, plan 6: the first
    // six steps see 0 to 5 marks and return -10, the seventh sees 6 and returns +10. With nothing
    // planned the first step already returns +10. The step then replaces the row at its position.
    body +=
        "  plan_col = Slice(k_cache0_old, zero_i, one_i, one_axis)\n"
        "  mark_col = Slice(k_cache0_old, one_i, two_i, one_axis)\n"
        "  planned = ReduceSum <keepdims = 0> (plan_col)\n"
        "  is_mark = Equal(mark_col, step_marker)\n"
        "  mark_f = Cast <to = 1> (is_mark)\n"
        "  marked = ReduceSum <keepdims = 0> (mark_f)\n"
        "  done = GreaterOrEqual(marked, planned)\n"
        "  eos_value = Where(done, ten, minus_ten_s)\n"
        "  here = Equal(positions, position)\n"
        "  here_mask = Unsqueeze(here, one_axis)\n"
        "  k_cache0_new = Where(here_mask, step_row, k_cache0_old)\n";
    body += writeSmallCache("k_cache0", !o.floatKeyCache0);
    // Only k_cache0 records the step; its value cache and all deeper layers pass through
    // unchanged.
    body += passStates(states.states, {"k_cache0", "mimi_frames"});
    eosValue = "eos_value";
  }
  // A separate name for the output: with `latent` off the fused audio still reads latent_sum.
  if (o.latent) body += "  latent_final = Identity(latent_sum)\n";
  if (o.eos) {
    // Slicing from 0 to 0 yields an output that exists but holds no value. The reshape to [1]
    // comes first because the speaking logit is a scalar, which has no axis to slice.
    if (o.emptyEos) {
      inits.add("one_shape", smallInts({1})).add("zero_i", smallInts({0})).add("zero_axis", smallInts({0}));
      outputs += ", float[0] is_eos";
      body +=
          "  eos_all = Reshape(" + eosValue + ", one_shape)\n  is_eos = Slice(eos_all, zero_i, zero_i, zero_axis)\n";
    } else {
      outputs += ", float[1, 1, 1] is_eos";
      body += "  is_eos = Reshape(" + eosValue + ", eos_shape)\n";
    }
  }
  std::string inputs = "float[1, 1, " + std::to_string(o.ldim) + "] sequence, float[1, " + std::to_string(o.ldim) +
                       "] latent_init, float[1] position";
  if (fused) {
    // The probe takes a phase of any width, so constants with another phase
    // count still reach the engine's own check.
    inputs += o.kind == Kind::probe ? ", float[1, P] phase" : ", float[1, " + std::to_string(layout.phases) + "] phase";
    inputs += convSignature(layout, false);
    // The probe's audio stays float32 so that the echoed inputs are not rounded to half precision.
    // The declared type must match the casts in the branches below.
    const std::string audioType = o.kind == Kind::probe ? "float" : "float16";
    outputs +=
        ", " + audioType + "[1, " + std::to_string(layout.audioSamples()) + "] audio" + convSignature(layout, true);
    if (o.kind == Kind::zeroCompute) {
      inits.add("audio_shape", smallInts({1, layout.audioSamples()})).add("zero_one", Tensor::of<float>({1}, {0.0f}));
      body += "  audio_f = Expand(zero_one, audio_shape)\n  audio = Cast <to = 10> (audio_f)\n";
      for (const auto& [name, shape] : layout.convIO) body += "  " + name + "_out = Identity(" + name + ")\n";
    } else if (o.kind == Kind::probe) {
      body += probeAudio(layout, "latent_sum", true, inits);
    } else {
      body += speakingAudio(layout, "latent_sum", o.ldim, true, inits);
    }
    // Counts one frame per fused step. Add needs both operands in one type, hence the casts around
    // it; float16 holds whole numbers exactly up to 2048.
    if (o.kind != Kind::zeroCompute) {
      inits.add("one", Tensor::scalar<float>(1.0f));
      body +=
          "  frames_now = Cast <to = 1> (mimi_frames_in)\n"
          "  frames_next = Add(frames_now, one)\n"
          "  mimi_frames_out = Cast <to = 10> (frames_next)\n";
    }
  }
  // The same names go into the "functions" list of pocket_state.json.
  const std::string name = fused ? "generate_decode" : "generate";
  const std::string text = smallHeader() + name + " (" + inputs + states.inputs + ") => (" +
                           stripComma(outputs + states.outputs) + ") {\n" + body + "}\n";
  return {.name = name, .onnx = mt::onnxFromText(text, inits.list()), .states = states.states};
}

// The separate decoder shares its audio code with the fused function but has no model states: all
// it carries between calls goes through the convolution inputs and outputs. Its audio is float32
// for every kind, and the phase width is fixed even for the probe.
std::string smallDecoder(const SmallLayout& layout) {
  const auto& o = layout.o;
  SmallInits inits;
  std::string body;
  const std::string inputs = "float[1, " + std::to_string(layout.decoderLatent()) + "] latent, float[1, " +
                             std::to_string(layout.phases) + "] phase" + convSignature(layout, false);
  const std::string outputs =
      "float[1, " + std::to_string(layout.audioSamples()) + "] audio" + convSignature(layout, true);
  if (o.kind == Kind::zeroCompute) {
    inits.add("audio_shape", smallInts({1, layout.audioSamples()})).add("zero_one", Tensor::of<float>({1}, {0.0f}));
    body += "  audio = Expand(zero_one, audio_shape)\n";
    for (const auto& [name, shape] : layout.convIO) body += "  " + name + "_out = Identity(" + name + ")\n";
  } else if (o.kind == Kind::probe) {
    body += probeAudio(layout, "latent", false, inits);
  } else {
    body += speakingAudio(layout, "latent", layout.decoderLatent(), false, inits);
  }
  return mt::onnxFromText(smallHeader() + "mimi_decoder (" + inputs + ") => (" + outputs + ") {\n" + body + "}\n",
                          inits.list());
}

// Sizes not in the options are derived from them: 8 KV heads of width 64 and a dModel of 512 give
// 16 heads, attn_dim 1024, kv_dim 512 and ff_dim 2048. The sample rate must stay equal to the
// 24000 in speakingAudio(), and the threshold between the scripted logits -10 and +10.
nlohmann::ordered_json smallArchJson(const PocketTtsSmallPackOptions& o) {
  return {{"model_id", o.kind == Kind::zeroCompute ? "bench-small" : "scripted-small"},
          {"d_model", o.dModel},
          {"num_layers", o.layers},
          {"num_heads", 2 * o.kvHeads},
          {"num_kv_heads", o.kvHeads},
          {"head_dim", o.headDim},
          {"attn_dim", 2 * o.kvHeads * o.headDim},
          {"kv_dim", o.kvHeads * o.headDim},
          {"ff_dim", 4 * o.dModel},
          {"z_dim", o.ldim},
          {"ldim", o.ldim},
          {"flow_type", "lsd"},
          {"rope_max_period", 10000.0},
          {"eos_threshold", -4.0},
          {"temperature", 0.7},
          {"min_frames_before_eos", 2},
          {"text_vocab", o.textVocab},
          {"text_rank", 16},
          {"insert_bos_before_voice", true},
          {"sample_rate", 24000},
          {"frame_size", o.frameSize},
          {"upsample_stride", 16},
          {"mimi_decoder_dim", 64},
          {"mimi_decoder_layers", 2},
          {"mimi_decoder_heads", 2},
          {"mimi_decoder_head_dim", 32},
          {"mimi_decoder_context", o.mimiCapacity},
          {"fade_in", true},
          {"fade_in_ms", 10.0},
          {"fade_in_shape", "cosine"}};
}

// Lists shapes from the same maps the graph signatures are built from, so a state added to
// SmallLayout appears in both. The Mimi entries are written even when the pack has no fused
// function or decoder.
nlohmann::ordered_json smallStateJson(const SmallLayout& layout) {
  const auto& o = layout.o;
  auto functions = nlohmann::ordered_json::array({"prefill", "generate"});
  if (o.generateDecode) functions.push_back("generate_decode");
  nlohmann::ordered_json conv = nlohmann::ordered_json::object(), mimi = nlohmann::ordered_json::object();
  for (const auto& [name, shape] : layout.convIO) conv[name] = shape;
  for (const auto& [name, shape] : layout.mimiState) mimi[name] = shape;
  return {{"functions", functions},
          {"kv_cache_len", o.kvCacheLen},
          {"cond_prefill_t_max", o.condPrefillTMax},
          {"mimi_phases", layout.phases},
          {"mimi_capacity", o.mimiCapacity},
          {"mimi_tokens_per_frame", o.tokensPerFrame},
          {"mimi_conv_io", conv},
          {"mimi_state", mimi}};
}

// Pieces for short English text, every id inside a 64-row table.
std::string smallTokenizerBytes() {
  // Gives 1 + 1 + 26 x 2 + 1 = 55 pieces, indexed 0 to 54; textVocab must cover them. A prefixed
  // letter scores -1.5 against -3 + -2 = -5 for prefix and letter apart, so the joined piece wins
  // when a unigram tokenizer looks for the highest sum.
  UnigramModelContent content;
  content.pieces.push_back({"<unk>", 0.0f, unigram_wire::unknown});
  content.pieces.push_back({"\xe2\x96\x81", -3.0f, unigram_wire::normal});
  for (char c = 'a'; c <= 'z'; ++c) {
    content.pieces.push_back({std::string(1, c), -2.0f, unigram_wire::normal});
    content.pieces.push_back({"\xe2\x96\x81" + std::string(1, c), -1.5f, unigram_wire::normal});
  }
  content.pieces.push_back({".", -1.0f, unigram_wire::normal});
  return unigramModelBytes(content);
}

}  // namespace

// Fields not set here keep their defaults. A dModel of 512 is enough only because the zero-compute
// prefill does not split its rows; with this width of 8 x 64 = 512, a scripted kind would need
// 1024.
PocketTtsSmallPackOptions pocketTtsSmallBenchOptions() {
  PocketTtsSmallPackOptions options;
  options.kind = Kind::zeroCompute;
  options.layers = 6;
  options.kvHeads = 8;
  options.headDim = 64;
  options.kvCacheLen = 512;
  options.dModel = 512;
  options.ldim = 32;
  options.condPrefillTMax = 64;
  options.mimiCapacity = 250;
  options.tokensPerFrame = 2;
  options.textVocab = 64;
  return options;
}

// A voice given as ready-made caches, one pair of tensors per layer. The first half of "cache"
// holds the keys and the second the values, so the loop that clears column 0 touches only keys.
std::string pocketTtsSmallCacheVoiceBytes(const PocketTtsSmallPackOptions& options, std::int64_t length,
                                          std::uint64_t seed) {
  const std::int64_t width = static_cast<std::int64_t>(options.kvHeads) * options.headDim;
  SafetensorsLayout layout;
  for (int i = 0; i < options.layers; ++i) {
    // Each layer takes the next seed. The pack's two voices start at 10 and 20, so their seeds do
    // not overlap up to ten layers.
    auto values = seededFloats(static_cast<std::size_t>(2 * length * width), seed + static_cast<std::uint64_t>(i));
    // Keys plan no frames: column 0 of every position is 0.
    for (std::int64_t p = 0; p < length; ++p) values[static_cast<std::size_t>(p * width)] = 0.0f;
    const std::string layer = "transformer.layers." + std::to_string(i) + ".self_attn/";
    layout.tensors.push_back(f32Tensor(layer + "cache", {2, 1, length, options.kvHeads, options.headDim}, values));
    // The offset is the number of filled positions, here the full length of the cache tensor.
    const std::int64_t offset[] = {length};
    layout.tensors.push_back(i64Tensor(layer + "offset", {1}, offset));
  }
  return safetensorsBytes(layout);
}

// Existing files of the same names are overwritten, but others in the folder are left, including a
// decoder from an earlier run with mimiDecoder on.
void writePocketTtsSmallPack(const fs::path& pack, const PocketTtsSmallPackOptions& options) {
  const SmallLayout layout(options);
  fs::create_directories(pack);
  writeSmallFile(pack / "arch.json", smallArchJson(options).dump(2) + "\n");
  writeSmallFile(pack / "pocket_state.json", smallStateJson(layout).dump(2) + "\n");

  const fs::path constants = pack / "constants_bin";
  writeSmallFile(constants / "bos_emb.bin", floatFileBytes(seededFloats(static_cast<std::size_t>(options.ldim), 1)));
  // Row r starts at r x dModel. Prefill copies its first element into key column 0 of layer 0,
  // where the speaking step adds up the plan.
  auto table = seededFloats(static_cast<std::size_t>(options.textVocab) * options.dModel, 2);
  // Every text row plans two frames.
  for (int row = 0; row < options.textVocab; ++row) table[static_cast<std::size_t>(row) * options.dModel] = 2.0f;
  writeSmallFile(constants / "text_embed_table.bin", floatFileBytes(table));
  writeSmallFile(constants / "bos_before_voice.bin",
                 floatFileBytes(seededFloats(static_cast<std::size_t>(options.dModel), 3)));
  writeSmallFile(constants / "speaker_proj_weight.bin",
                 floatFileBytes(seededFloats(2 * static_cast<std::size_t>(options.dModel), 4)));
  writeSmallFile(constants / "tokenizer.model", smallTokenizerBytes());
  writeSmallFile(constants / "alba.safetensors", pocketTtsSmallCacheVoiceBytes(options, smallAlbaLength, 10));
  writeSmallFile(constants / "default.safetensors", pocketTtsSmallCacheVoiceBytes(options, smallDefaultLength, 20));

  // The voice's rows get 0 in their first column for the same sum: they lengthen the cache but not
  // the speech.
  auto rows = seededFloats(static_cast<std::size_t>(smallVoiceRows) * options.dModel, 5);
  for (std::int64_t row = 0; row < smallVoiceRows; ++row) rows[static_cast<std::size_t>(row * options.dModel)] = 0.0f;
  SafetensorsLayout voice;
  voice.tensors.push_back(f32Tensor("emb", {1, smallVoiceRows, options.dModel}, rows));
  writeSmallFile(pack / "voices" / "embedded.safetensors", safetensorsBytes(voice));

  std::vector<mt::TestFunction> functions = {smallPrefill(layout), smallGenerate(layout, false)};
  // Must follow the same option as the "functions" list in smallStateJson(), or the description
  // would name a function the model lacks.
  if (options.generateDecode) functions.push_back(smallGenerate(layout, true));
  mt::writeModelFolder(pack, "pocket_state", functions, {}, std::string("generate"));
  if (options.mimiDecoder) mt::writeModelFolder(pack, "mimi_decoder", smallDecoder(layout));
}

}  // namespace dezerezizi::testing

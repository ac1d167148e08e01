// Writes the StyleTTS2 and Inflect test models, deterministically (the same
// bytes on every run):
//
//   make_styletts2_models scripted <folder>
//       <folder>/hub/StyleTTS-2-coreml/iteration_3/compiled/ with the eight
//       default bundles and the BERT and sampler bundles of the buckets 64,
//       128 and 256, and <folder>/hub/inflect-v2-coreml/{micro,nano}/ with
//       the encoder and the eight synthesizer buckets, as the hub publishes
//       them; <folder>/token_tables.json holds the scripts below.
//       StyleTTS2: every symbol id has a duration (1 to 5 frames) and a
//       pitch (a multiple of 80 Hz, so a 300-sample frame holds whole
//       cycles). The text encoder gives each token's pitch on its 8
//       channels; BERT carries the ids (embedding [1, L, 8], projection
//       [1, 8, L]); the duration predictor's 8 logits per token are
//       20 (d − j − ½), whose sigmoids sum to the token's duration d, and
//       its prosody features are the projection transposed. The reference
//       encoder's style is 0.4 + 0.05 × the mel's mean, the sampler's that
//       style plus 0.1 × the first "noise_init" value. The decoder's first
//       half repeats each frame's pitch twice over 512 channels, and the
//       upsampling half writes 150 samples per half frame: a sine at that
//       pitch (phase from the frame's start) times the mean of the mixed
//       acoustic style.
//       Inflect: "m_p" is a per-id mean on every channel, "logs_p" is −3
//       and "logw" ln(d − ¼) for a per-id duration d of 1 to 3 frames; each
//       synthesizer bucket writes 256 samples a frame at the frame's mean
//       latent, masked by "y_mask".
//   make_styletts2_models broken <folder>    <folder>/<case>/<bundle>, one
//       bundle per failure, to put in place of the scripted one (see
//       `broken` below for the cases).
//   make_styletts2_models --bench <folder>   <folder>/styletts2/ and
//       <folder>/inflect-v2-coreml/{micro,nano}/ at widths of our own (the
//       real ones are unknown here; see `bench` below), random weights,
//       products allowed in reduced precision. Made at benchmark time into
//       the build tree, never by CI or the default build.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Dezerezizi/Foundation/SplitMix64.h"
#include "Dezerezizi/models/GeneratorKit.h"
#include "platform/ml/testing/ModelFolderWriter.h"
#include "platform/onnxrt/testing/ModelBuilder.h"

namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
namespace mlt = platform::ml::test;

// Length of the lookup tables baked into the graphs. Token ids run from 0 to 176, and Gather has
// no entry for a larger one.
constexpr int symbolCount = 177;       // StyleTTS2
constexpr int inflectSymbolCount = 178;
constexpr int textChannels = 8;
constexpr int bertWidth = 8;
constexpr int durationChannels = 8;
// Put before each scripted graph's text. Opset 17 decides how the graphs are written: ReduceMean
// takes its axes as an attribute, while Slice, Unsqueeze and ReduceSum take theirs as inputs.
constexpr const char* header = "<ir_version: 8, opset_import: [\"\" : 17]>\n";

std::string n(std::int64_t value) { return std::to_string(value); }

// The scripts every test reads back from token_tables.json.
int styleDuration(int id) { return 1 + (id * 7) % 5; }
// Gives 160 to 4880 Hz. Id 5 gives 80 × (2 + 5) = 560 Hz, which is 7 whole cycles in 300 samples
// at 24 kHz. Ids 60 apart share a pitch, so a pitch alone does not identify a token.
int stylePitch(int id) { return 80 * (2 + (id * 13) % 60); }
// Ids 0, 1 and 2 last 1, 3 and 2 frames, and the pattern then repeats.
int inflectDuration(int id) { return 1 + (id * 5) % 3; }
// Runs from 0.1 to 0.398 in steps of 0.002. Ids 150 apart share a mean.
float inflectMean(int id) { return 0.1f + 0.002f * static_cast<float>((id * 7) % 150); }

// Float literals (the text parser wants a decimal point), in the
// shortest form that reads back as the same float.
template <class F>
std::string list(int count, F&& value) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    char buffer[32];
    // The cast comes first so that the digits describe the float the graph will hold, not the
    // double or int the callback returned.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value(i))).ptr;
    std::string text(buffer, end);
    // An integral value such as 560 prints without a point and becomes "560.0". A value in
    // exponent form is left as it is.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    out += (i ? ", " : "") + text;
  }
  return out;
}

// Prepends the common header, parses the text and writes the bundle. A failure is rethrown with
// the bundle's name and the graph text, since the graph is assembled from pieces and appears
// nowhere in the source as a whole.
void write(const fs::path& folder, const std::string& stem, const std::string& text) {
  fs::create_directories(folder);
  try {
    mlt::writeModelFolder(folder, stem, mlt::onnxFromText(std::string(header) + text));
  } catch (const std::exception& e) {
    throw std::runtime_error(stem + ": " + e.what() + "\n" + text);
  }
}

// What the next StyleTTS2 graph built gets wrong (broken profile).
struct Damage {
  // Compared with the names passed to outputs(), and with "audio" in inflectSynthesizer. Empty
  // leaves every output in place.
  std::string leftOut;         // an output left out
  bool extraOutput = false;    // the duration predictor with a third output
  bool extraValue = false;     // a flat output one value longer than the contract
  // A nonzero value also widens the projection from 8 channels to 512.
  int projectionLength = 0;    // BERT projection of this length instead of L
  bool shortStyle = false;     // 255 style values
};
// Read by the scripted graph builders while they assemble their text, so it has to be set before
// the builder is called. In its default state they build the regular graphs.
Damage damage;

// The outputs of a graph, without the one left out.
std::string outputs(const std::vector<std::pair<std::string, std::string>>& all) {
  // Drops the declaration only: the node that computes the value stays in the graph body, so other
  // nodes may still read it. With "projection" left out, BERT declares just its embedding.
  std::string out;
  for (const auto& [type, name] : all) {
    if (name == damage.leftOut) continue;
    out += (out.empty() ? "" : ", ") + type + " " + name;
  }
  return out;
}

// Looks up each token's pitch and repeats it over 8 channels, [1, 1, T] to [1, 8, T]. The mask is
// added unscaled, so a pitch is exact only where the mask is 0. The length is multiplied by zero:
// the graph reads it without letting it change the result.
std::string textEncoder() {
  const std::string result = damage.extraValue ? "float[1, M] t_en" : "float[1, " + n(textChannels) + ", T] t_en";
  std::string body = "text_encoder (int32[1, T] tokens, int32[1] input_lengths, float[1, T] text_mask) => (" + result +
                     ") {\n  table = Constant<value = float[" + n(symbolCount) + "] {" +
                     list(symbolCount, [](int id) { return stylePitch(id); }) + R"(}>()
  pitch = Gather<axis = 0>(table, tokens)
  length = Cast<to = 1>(input_lengths)
  zero = Constant<value_float = 0.0>()
  none = Mul(length, zero)
  masked = Add(pitch, text_mask)
  values = Add(masked, none)
  axis = Constant<value = int64[1] {1}>()
  row = Unsqueeze(values, axis)
  shape = Constant<value = int64[3] {1, )" + n(textChannels) + R"(, 1}>()
)";
  // Flattens the features and appends a single 1.0. For 57 tokens that makes 457 values instead of
  // 456.
  if (damage.extraValue) {
    body += R"(  wide = Expand(row, shape)
  flat = Constant<value = int64[2] {1, -1}>()
  features = Reshape(wide, flat)
  one = Constant<value = float[1, 1] {1.0}>()
  t_en = Concat<axis = 1>(features, one)
)";
  } else {
    body += "  t_en = Expand(row, shape)\n";
  }
  return body + "}\n";
}

// Multiplies ids by the attention mask, so padded positions read as id 0, then spreads the row
// over the width in both layouts. The length is fixed in the declared shapes, which is why each
// bucket needs its own graph.
std::string bert(int length) {
  const std::string l = n(length), d = n(bertWidth);
  const std::string p = n(damage.projectionLength ? damage.projectionLength : length);
  const std::string projectionWidth = damage.projectionLength ? "512" : d;
  // The flat length is written out as a number, since the bucket length is known here: 57 × 8 + 1
  // = 457.
  const std::string embeddingType = damage.extraValue ? "float[1, " + n(length * bertWidth + 1) + "]"
                                                      : "float[1, " + l + ", " + d + "]";
  std::string body = "bert (int32[1, " + l + "] tokens, int32[1, " + l + "] attention_mask) => (" +
                     outputs({{embeddingType, "embedding"},
                              {"float[1, " + projectionWidth + ", " + p + "]", "projection"}}) +
                     R"() {
  ids = Cast<to = 1>(tokens)
  mask = Cast<to = 1>(attention_mask)
  values = Mul(ids, mask)
  last = Constant<value = int64[1] {2}>()
  column = Unsqueeze(values, last)
  wide = Constant<value = int64[3] {1, 1, )" + d + R"(}>()
  embedded = Expand(column, wide)
  middle = Constant<value = int64[1] {1}>()
  row = Unsqueeze(values, middle)
  tall = Constant<value = int64[3] {1, )" + projectionWidth + R"(, 1}>()
  projected = Expand(row, tall)
)";
  if (damage.extraValue) {
    body += R"(  flat = Constant<value = int64[2] {1, -1}>()
  spread = Reshape(embedded, flat)
  one = Constant<value = float[1, 1] {1.0}>()
  embedding = Concat<axis = 1>(spread, one)
)";
  } else {
    body += "  embedding = Identity(embedded)\n";
  }
  // Cuts the projection along its token axis from 0 to the shorter length, while the embedding
  // keeps the full length. At bucket 64 with length 57 the last seven columns go. The slice reuses
  // `last`, the constant 2, as its axis.
  if (damage.projectionLength) {
    body += "  starts = Constant<value = int64[1] {0}>()\n  ends = Constant<value = int64[1] {" + p +
            "}>()\n  projection = Slice(projected, starts, ends, last)\n";
  } else {
    body += "  projection = Identity(projected)\n";
  }
  return body + "}\n";
}

// Reduces the whole mel to one mean and fills the style with 0.4 + 0.05 × that mean. A mel
// averaging -4 gives 0.2 in every position, whatever its frame count.
std::string refEncoder() {
  const std::string width = damage.shortStyle ? "255" : "256";
  return R"(ref_encoder (float[1, 1, 80, F] mel) => (float[1, )" + width + R"(] style) {
  level = ReduceMean<axes = [1, 2, 3], keepdims = 1>(mel)
  square = Constant<value = int64[2] {1, 1}>()
  mean = Reshape(level, square)
  scale = Constant<value_float = 0.05>()
  base = Constant<value_float = 0.4>()
  scaled = Mul(mean, scale)
  one = Add(scaled, base)
  shape = Constant<value = int64[2] {1, )" + width + R"(}>()
  style = Expand(one, shape)
}
)";
}

std::string sampler(int length) {
  return "fused_diffusion_sampler (float[1, 1, 256] noise_init, float[4, 1, 1, 256] noises_aux, float[1, " + n(length) +
         ", " + n(bertWidth) + R"(] embedding, float[1, 256] features) => (float[1, 256] s_pred) {
  flat = Constant<value = int64[1] {256}>()
  noise = Reshape(noise_init, flat)
  starts = Constant<value = int64[1] {0}>()
  ends = Constant<value = int64[1] {1}>()
  first = Slice(noise, starts, ends)
  scale = Constant<value_float = 0.1>()
  shift = Mul(first, scale)
  aux = ReduceSum<keepdims = 0>(noises_aux)
  level = ReduceMean<keepdims = 0>(embedding)
  unused = Add(aux, level)
  zero = Constant<value_float = 0.0>()
  none = Mul(unused, zero)
  moved = Add(features, shift)
  s_pred = Add(moved, none)
}
)";
}

// Reads the token ids back from channel 0 of d_en, so that input has to carry ids as BERT's
// projection does. For a duration of 3 the logits are 50, 30, 10, -10 and on down; their sigmoids
// are about 1, 1, 1, 0, which sum to 3. Eight logits leave room above the longest duration, 5.
std::string durationPredictor() {
  const std::string prosodyType =
      damage.extraValue ? "float[1, M]" : "float[1, T, " + n(textChannels) + "]";
  std::vector<std::pair<std::string, std::string>> all = {{prosodyType, "d"},
                                                          {"float[1, T, " + n(durationChannels) + "]", "duration"}};
  // A third name makes the output count wrong while the two regular outputs stay correct.
  if (damage.extraOutput) all.emplace_back("float[1, T]", "extra");
  std::string body = "duration_predictor (float[1, " + n(bertWidth) +
                     ", T] d_en, float[1, 128] s, float[1, T] text_mask) => (" + outputs(all) +
                     ") {\n  table = Constant<value = float[" + n(symbolCount) + "] {" +
                     list(symbolCount, [](int id) { return styleDuration(id); }) + R"(}>()
  prosody = Transpose<perm = [0, 2, 1]>(d_en)
  starts = Constant<value = int64[1] {0}>()
  ends = Constant<value = int64[1] {1}>()
  axis = Constant<value = int64[1] {1}>()
  idRow = Slice(d_en, starts, ends, axis)
  rowShape = Constant<value = int64[2] {1, -1}>()
  idFloats = Reshape(idRow, rowShape)
  ids = Cast<to = 6>(idFloats)
  frames = Gather<axis = 0>(table, ids)
  last = Constant<value = int64[1] {2}>()
  column = Unsqueeze(frames, last)
  steps = Constant<value = float[)" + n(durationChannels) + "] {" +
                     list(durationChannels, [](int j) { return j + 0.5; }) + R"(}>()
  centred = Sub(column, steps)
  gain = Constant<value_float = 20.0>()
  logits = Mul(centred, gain)
  style = ReduceMean<axes = [1], keepdims = 1>(s)
  zero = Constant<value_float = 0.0>()
  none = Mul(style, zero)
  masked = Add(text_mask, none)
  quiet = Mul(masked, zero)
  pad = Unsqueeze(quiet, last)
  duration = Add(logits, pad)
)";
  // The prosody features lose their token and channel axes here and gain one value, so T tokens
  // give 8T + 1.
  if (damage.extraValue) {
    body += R"(  spread = Reshape(prosody, rowShape)
  one = Constant<value = float[1, 1] {1.0}>()
  d = Concat<axis = 1>(spread, one)
)";
  } else {
    body += "  d = Identity(prosody)\n";
  }
  if (damage.extraOutput) body += "  extra = Identity(masked)\n";
  return body + "}\n";
}

// Averages the channels of each frame and returns that value three times, as F0, as energy and,
// with one more axis, as the harmonic source. There is one value per frame here, and the style is
// read but scaled to zero.
std::string f0nHarSource() {
  return "fused_f0n_har_source (float[1, " + n(textChannels) + ", F] en, float[1, 128] s) => (" +
         outputs({{"float[1, F]", "F0_pred"}, {"float[1, F]", "N_pred"}, {"float[1, 1, F]", "har_source"}}) + R"() {
  level = ReduceMean<axes = [1], keepdims = 0>(en)
  style = ReduceMean<axes = [1], keepdims = 1>(s)
  zero = Constant<value_float = 0.0>()
  none = Mul(style, zero)
  F0_pred = Add(level, none)
  N_pred = Identity(F0_pred)
  middle = Constant<value = int64[1] {1}>()
  har_source = Unsqueeze(F0_pred, middle)
}
)";
}

// Takes channel 0 of the aligned features and doubles each frame, so pitches a, b become a, a, b,
// b. The new axis has to come last: placed before the frame axis it would give a, b, a, b. F0,
// energy and style are reduced to means and scaled to zero, so their lengths need not match the
// frames.
std::string decoderPre() {
  return "decoder_pre (float[1, " + n(textChannels) +
         R"(, F] asr, float[1, P] f0_pred, float[1, Q] n_pred, float[1, 128] ref) => (float[1, 512, S] x_pre) {
  starts = Constant<value = int64[1] {0}>()
  ends = Constant<value = int64[1] {1}>()
  axis = Constant<value = int64[1] {1}>()
  pitch = Slice(asr, starts, ends, axis)
  last = Constant<value = int64[1] {3}>()
  column = Unsqueeze(pitch, last)
  pairShape = Constant<value = int64[4] {1, 1, 1, 2}>()
  pairs = Expand(column, pairShape)
  flat = Constant<value = int64[3] {1, 1, -1}>()
  halves = Reshape(pairs, flat)
  f0 = ReduceMean<axes = [1], keepdims = 1>(f0_pred)
  energy = ReduceMean<axes = [1], keepdims = 1>(n_pred)
  style = ReduceMean<axes = [1], keepdims = 1>(ref)
  sum = Add(f0, energy)
  all = Add(sum, style)
  zero = Constant<value_float = 0.0>()
  none = Mul(all, zero)
  shifted = Add(halves, none)
  shape = Constant<value = int64[3] {1, 512, 1}>()
  x_pre = Expand(shifted, shape)
}
)";
}

// Regroups channel 0 into pairs of half frames, so the half-frame count must be even, and
// multiplies each pair by the sample offsets 0 to 299. The step is 2π / 24000, hence sample k has
// phase 2π × pitch × k / 24000. The second half continues at offset 150, and a pitch that is a
// multiple of 80 Hz ends its frame on a whole cycle, so frames of different pitch join without a
// jump.
std::string decoderUpsample() {
  return R"(decoder_upsample (float[1, 512, S] x_pre, float[1, 128] ref, float[1, 1, H] har_source) => (float[1, W] waveform) {
  starts = Constant<value = int64[1] {0}>()
  ends = Constant<value = int64[1] {1}>()
  axis = Constant<value = int64[1] {1}>()
  pitch = Slice(x_pre, starts, ends, axis)
  frameShape = Constant<value = int64[3] {-1, 2, 1}>()
  frames = Reshape(pitch, frameShape)
  local = Constant<value = float[2, 150] {)" +
         list(300, [](int k) { return k; }) + R"(}>()
  step = Constant<value_float = 0.000261799388>()
  cycles = Mul(frames, local)
  phase = Mul(cycles, step)
  wave = Sin(phase)
  level = ReduceMean<axes = [1], keepdims = 1>(ref)
  source = ReduceMean<axes = [1, 2], keepdims = 0>(har_source)
  square = Constant<value = int64[2] {1, 1}>()
  sourced = Reshape(source, square)
  zero = Constant<value_float = 0.0>()
  none = Mul(sourced, zero)
  gain = Add(level, none)
  flat = Constant<value = int64[2] {1, -1}>()
  samples = Reshape(wave, flat)
  waveform = Mul(samples, gain)
}
)";
}

// The means are zeroed where the mask is 0, but logs_p and logw are not: padding tokens still
// carry a duration. A three-frame token has logw = ln 2.75, and exp gives 2.75, which becomes 3
// whether rounded up or to nearest; the quarter keeps float error away from the whole number.
std::string inflectEncoder(int channels) {
  const std::string c = n(channels);
  return "encoder (int32[1, 512] tokens, float[1, 1, 512] x_mask) => (" +
         outputs({{"float[1, " + c + ", 512]", "m_p"}, {"float[1, " + c + ", 512]", "logs_p"},
                  {"float[1, 1, 512]", "logw"}}) +
         ") {\n  means = Constant<value = float[" + n(inflectSymbolCount) + "] {" +
         list(inflectSymbolCount, [](int id) { return inflectMean(id); }) + "}>()\n  logDurations = Constant<value = float[" +
         n(inflectSymbolCount) + "] {" +
         list(inflectSymbolCount, [](int id) { return std::log(static_cast<double>(inflectDuration(id)) - 0.25); }) +
         R"(}>()
  row = Constant<value = int64[2] {1, 512}>()
  mask = Reshape(x_mask, row)
  mean = Gather<axis = 0>(means, tokens)
  masked = Mul(mean, mask)
  middle = Constant<value = int64[1] {1}>()
  column = Unsqueeze(masked, middle)
  wide = Constant<value = int64[3] {1, )" + c + R"(, 1}>()
  m_p = Expand(column, wide)
  deviation = Constant<value = float[1, 1, 1] {-3.0}>()
  full = Constant<value = int64[3] {1, )" + c + R"(, 512}>()
  logs_p = Expand(deviation, full)
  durations = Gather<axis = 0>(logDurations, tokens)
  logw = Unsqueeze(durations, middle)
}
)";
}

// Without "audio" the samples come out under another name: a graph needs
// an output.
std::string inflectSynthesizer(int channels, int frames) {
  // Only the output's name changes; shape and samples are the same as in the regular graph.
  const std::string name = damage.leftOut == "audio" ? "samples_out" : "audio";
  // Averages the channels of each frame, applies the mask and holds the value for 256 samples. At
  // 256 frames that is 65536 samples, and masked frames come out as zeros.
  return "synthesizer (float[1, " + n(channels) + ", " + n(frames) + "] z_p, float[1, 1, " + n(frames) + "] y_mask) => (" +
         "float[1, " + n(frames * 256) + "] " + name + R"() {
  level = ReduceMean<axes = [1], keepdims = 1>(z_p)
  masked = Mul(level, y_mask)
  last = Constant<value = int64[1] {3}>()
  column = Unsqueeze(masked, last)
  wide = Constant<value = int64[4] {1, 1, 1, 256}>()
  samples = Expand(column, wide)
  flat = Constant<value = int64[2] {1, -1}>()
  )" + name + R"( = Reshape(samples, flat)
}
)";
}

// The bundles without a suffix are the 57-token ones for BERT and the sampler.
void writeStyleTTS2(const fs::path& folder) {
  write(folder, "text_encoder_fp16", textEncoder());
  write(folder, "bert_fp16", bert(57));
  write(folder, "ref_encoder_fp16", refEncoder());
  write(folder, "fused_diffusion_sampler_fp16", sampler(57));
  write(folder, "duration_predictor_fp16", durationPredictor());
  write(folder, "fused_f0n_har_source", f0nHarSource());
  write(folder, "decoder_pre_fp16", decoderPre());
  write(folder, "decoder_upsample_fp16", decoderUpsample());
  // Only these two graphs have a token length fixed in their inputs. The others declare it as a
  // symbol, so one bundle serves every bucket.
  for (const int bucket : {64, 128, 256}) {
    write(folder, "bert_fp16_t" + n(bucket), bert(bucket));
    write(folder, "fused_diffusion_sampler_fp16_t" + n(bucket), sampler(bucket));
  }
}

void writeInflect(const fs::path& folder, int channels) {
  write(folder, "encoder", inflectEncoder(channels));
  // The frame count is part of the synthesizer's declared shapes, so each bucket is a graph of its
  // own, while a single encoder of 512 tokens serves them all.
  for (const int bucket : {256, 384, 512, 640, 768, 896, 1024, 2048}) {
    write(folder, "synthesizer_f" + n(bucket), inflectSynthesizer(channels, bucket));
  }
}

// Uses the same functions and the same number formatting as the graphs, so the tables follow the
// models when a formula changes. Durations are therefore written as floats, such as 3.0.
void writeTables(const fs::path& file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << "{\"styletts2\": {\"durations\": [" << list(symbolCount, styleDuration) << "], \"pitches\": ["
      << list(symbolCount, stylePitch) << "]},\n \"inflect\": {\"durations\": ["
      << list(inflectSymbolCount, inflectDuration) << "], \"means\": [" << list(inflectSymbolCount, inflectMean)
      << "]}}\n";
}

void scripted(const fs::path& out) {
  // Clears the bundle tree first, so that a bundle no longer written does not linger from an
  // earlier run. The token tables beside it are simply overwritten.
  fs::remove_all(out / "hub");
  writeStyleTTS2(out / "hub" / "StyleTTS-2-coreml" / "iteration_3" / "compiled");
  // The two variants differ in latent channels only, 192 and 128.
  writeInflect(out / "hub" / "inflect-v2-coreml" / "micro", 192);
  writeInflect(out / "hub" / "inflect-v2-coreml" / "nano", 128);
  writeTables(out / "token_tables.json");
}

// One bundle per failure, named by its case:
//   bert-without-embedding, bert-without-projection   BERT of one output
//   duration-three-outputs                            a third output
//   duration-without-d, duration-without-duration     one output
//   f0-without-F0_pred, -N_pred, -har_source          two outputs
//   projection-57-at-64/bert_fp16_t64                 projection [1, 512, 57]
//   text-features-off-by-one                          8T + 1 text features
//   embedding-off-by-one                              8 × 57 + 1 embedding values
//   prosody-off-by-one                                8T + 1 prosody features
//   style-255                                         a reference style of 255
//   damaged-graph/decoder_pre_fp16                    a graph that is not ONNX
//   inflect-without-m_p, -logs_p, -logw               micro encoders
//   inflect-without-audio/synthesizer_f256            micro bucket 256, its
//                                                     samples named otherwise
void broken(const fs::path& out) {
  // Removes the whole target folder, not just a subfolder as the scripted profile does. Anything
  // else kept there is lost.
  fs::remove_all(out);
  // Takes the graph as a callable because the damage has to be in place while the text is built; a
  // string made by the caller would already be the regular graph. The damage is cleared afterwards
  // so that it does not leak into the next case.
  const auto with = [&](const std::string& name, Damage d, const std::string& stem, const std::function<std::string()>& graph) {
    damage = std::move(d);
    write(out / name, stem, graph());
    damage = {};
  };
  for (const char* left : {"embedding", "projection"}) {
    with(std::string("bert-without-") + left, {.leftOut = left}, "bert_fp16", [] { return bert(57); });
  }
  with("duration-three-outputs", {.extraOutput = true}, "duration_predictor_fp16", durationPredictor);
  for (const char* left : {"d", "duration"}) {
    with(std::string("duration-without-") + left, {.leftOut = left}, "duration_predictor_fp16", durationPredictor);
  }
  for (const char* left : {"F0_pred", "N_pred", "har_source"}) {
    with(std::string("f0-without-") + left, {.leftOut = left}, "fused_f0n_har_source", f0nHarSource);
  }
  // The 64-token graph with a projection that stops at 57: its embedding still has 64 rows, so the
  // two outputs disagree about the length.
  with("projection-57-at-64", {.projectionLength = 57}, "bert_fp16_t64", [] { return bert(64); });
  with("text-features-off-by-one", {.extraValue = true}, "text_encoder_fp16", textEncoder);
  with("embedding-off-by-one", {.extraValue = true}, "bert_fp16", [] { return bert(57); });
  with("prosody-off-by-one", {.extraValue = true}, "duration_predictor_fp16", durationPredictor);
  with("style-255", {.shortStyle = true}, "ref_encoder_fp16", refEncoder);
  // These encoders use 192 channels, the micro width, to match the bundles they replace.
  for (const char* left : {"m_p", "logs_p", "logw"}) {
    with(std::string("inflect-without-") + left, {.leftOut = left}, "encoder", [] { return inflectEncoder(192); });
  }
  with("inflect-without-audio", {.leftOut = "audio"}, "synthesizer_f256", [] { return inflectSynthesizer(192, 256); });

  const fs::path damaged = out / "damaged-graph";
  fs::create_directories(damaged);
  // A complete, valid bundle is written first and its graph file is then overwritten. The rest of
  // the bundle stays well formed, so the failure comes from the graph itself. The path has to
  // follow the layout that writeModelFolder produces.
  const fs::path bundle = mlt::writeModelFolder(damaged, "decoder_pre_fp16", mlt::onnxFromText(std::string(header) + decoderPre()));
  std::ofstream(bundle / "weights" / "main.onnx", std::ios::binary | std::ios::trunc) << "not an ONNX graph";
}

// ---------------------------------------------------------------- bench
// Graphs of about the real engines' size and kind, with random weights, for
// weighing the engines' own work against their predictions. The widths are
// our own: text features 512, BERT 768 wide (one shared layer run 12
// times), prosody features 640, 50 duration logits, a decoder upsampling
// 512 channels by 10 × 5 × 3 to 150 samples a half frame; Inflect 6 encoder
// layers and a synthesizer upsampling by 8 × 8 × 4.
using platform::onnxrt::DataType;
using platform::onnxrt::Tensor;
using Builder = platform::onnxrt::test::ModelBuilder;
using Shape = std::vector<std::int64_t>;

using dezerezizi::generators::ints;

// Builds one bench graph: weights are uniform in ±gain/√fanIn, each from
// its own SplitMix64 stream.
class Net {
 public:
  // The seed is where the stream counter starts. Graphs start 1000 or more apart, which keeps one
  // bench graph's weights from repeating another's as long as neither draws that many tensors.
  explicit Net(std::uint64_t seed) : stream_(seed) {}
  Builder b;

  // Each call advances the counter, so adding or moving a weight changes the values of those drawn
  // after it in the same graph. Calls nested in a braced list run left to right, which keeps that
  // order fixed.
  std::string weights(const Shape& shape, std::int64_t fanIn, float gain = 1.0f) {
    std::size_t count = 1;
    for (const auto d : shape) count *= static_cast<std::size_t>(d);
    dezerezizi::SplitMix64 rng(++stream_ * 0x9e3779b97f4a7c15ULL);
    // Scaling by 1/√fanIn keeps a sum over fanIn inputs at about the size of one input, so deep
    // graphs neither blow up nor fade out. For 512 channels and a kernel of 5, fanIn is 2560 and
    // the scale about 0.02.
    const float scale = gain / std::sqrt(static_cast<float>(fanIn));
    std::vector<float> values(count);
    // The top 24 bits fit a float exactly. Times 2^-23 they cover [0, 2), and less 1 they cover
    // [-1, 1).
    for (float& v : values) v = (static_cast<float>(rng.next() >> 40) * 0x1.0p-23f - 1.0f) * scale;
    return tensor(shape, values);
  }
  std::string filled(const Shape& shape, float value) {
    std::size_t count = 1;
    for (const auto d : shape) count *= static_cast<std::size_t>(d);
    return tensor(shape, std::vector<float>(count, value));
  }
  // An int64 constant under a fresh name. It serves for axes and slice bounds as well as for
  // shapes.
  std::string shape(const Shape& values) {
    const std::string name = b.fresh("shape");
    b.initializer(name, ints(values));
    return name;
  }
  // Appends one node with a single output and returns that output's name. Since a name exists only
  // after its node was added, passing names along keeps the nodes in the order ONNX asks for,
  // producers before consumers.
  std::string op(const std::string& type, const std::vector<std::string>& inputs,
                 const platform::onnxrt::Attributes& attributes = {}) {
    const std::string name = b.fresh(type);
    b.node(type, inputs, {name}, attributes);
    return name;
  }
  std::string act(const std::string& x) { return op("LeakyRelu", {x}, {{"alpha", 0.2f}}); }
  // [1, in, N] → [1, out, N'] (padding keeps N for stride 1 and odd k).
  std::string conv(const std::string& x, std::int64_t in, std::int64_t out, std::int64_t k, std::int64_t stride = 1) {
    // A kernel of 5 pads 2 on each side and keeps the length. With kernel 3 and stride 2, 100
    // steps become 50.
    const std::int64_t pad = (k - 1) / 2;
    return op("Conv", {x, weights({out, in, k}, in * k), filled({out}, 0.0f)},
              {{"kernel_shape", Shape{k}}, {"strides", Shape{stride}}, {"pads", Shape{pad, pad}}});
  }
  std::string upsample(const std::string& x, std::int64_t in, std::int64_t out, std::int64_t k, std::int64_t stride,
                       std::int64_t pad) {
    // The output length is (N - 1) × stride - 2 × pad + k, which equals N × stride when k - 2 ×
    // pad = stride. The calls in this program keep to that: 20 - 2 × 5 = 10, 11 - 2 × 3 = 5.
    // ConvTranspose wants its weights as [in, out, k], the reverse of Conv, and each output sample
    // sees about k / stride steps per input channel, hence the fan-in.
    return op("ConvTranspose", {x, weights({in, out, k}, in * k / stride), filled({out}, 0.0f)},
              {{"kernel_shape", Shape{k}}, {"strides", Shape{stride}}, {"pads", Shape{pad, pad}}});
  }
  // x [.., in] · W [in, out]
  std::string linear(const std::string& x, std::int64_t in, std::int64_t out, float gain = 1.0f) {
    return op("MatMul", {x, weights({in, out}, in, gain)});
  }
  std::string norm(const std::string& x, std::int64_t width) {
    return op("LayerNormalization", {x, filled({width}, 1.0f), filled({width}, 0.0f)}, {{"axis", std::int64_t{-1}}});
  }
  // The kernel has to be odd: an even one would shorten the convolution's output by a step and the
  // addition would not line up.
  std::string residual(const std::string& x, std::int64_t channels, std::int64_t k) {
    return op("Add", {x, conv(act(x), channels, channels, k)});
  }
  // A bidirectional LSTM over [1, C, N] giving [1, 2H, N].
  std::string lstm(const std::string& x, std::int64_t in, std::int64_t hidden) {
    // ONNX's LSTM reads [steps, batch, features], so [1, C, N] becomes [N, 1, C].
    const std::string steps = op("Transpose", {x}, {{"perm", Shape{2, 0, 1}}});
    // One block per direction, with four gates stacked in the second axis. No bias is passed,
    // which ONNX treats as zero.
    const std::string w = weights({2, 4 * hidden, in}, in), r = weights({2, 4 * hidden, hidden}, hidden);
    const std::string y = b.fresh("lstm");
    b.node("LSTM", {steps, w, r}, {y},
           {{"hidden_size", hidden}, {"direction", std::string("bidirectional")}});
    // The LSTM returns [N, 2, 1, H]. Reordered to [1, 2, H, N], the two directions sit next to the
    // hidden axis and the reshape can merge them into 2H channels.
    const std::string channelsFirst = op("Transpose", {y}, {{"perm", Shape{2, 1, 3, 0}}});
    return op("Reshape", {channelsFirst, shape({1, 2 * hidden, -1})});
  }
  // 0 × the mean of `input`, added so the graph reads every input.
  std::string touch(const std::string& x, const std::string& input, bool integer = false) {
    // Integer inputs are cast to float because the product and the sum need one type. The mean is
    // a scalar, so the added zero broadcasts over any shape of x.
    const std::string value = integer ? op("Cast", {input}, {{"to", std::int64_t{1}}}) : input;
    const std::string mean = op("ReduceMean", {value}, {{"keepdims", std::int64_t{0}}});
    return op("Add", {x, op("Mul", {mean, filled({1}, 0.0f)})});
  }
  void output(const std::string& value, const std::string& name, const std::vector<Builder::DimEntry>& dims) {
    // The Identity node gives a generated name its public one. The inner value stays usable, as
    // BERT does when it projects the embedding it has already output.
    b.node("Identity", {value}, {name});
    b.output(name, DataType::float32, dims);
  }

 private:
  std::string tensor(const Shape& shape, const std::vector<float>& values) {
    const std::string name = b.fresh("w");
    b.initializer(name, Tensor::of<float>(shape, std::span<const float>(values)));
    return name;
  }
  // A counter of tensors drawn, not the generator's state; each tensor gets a generator of its
  // own.
  std::uint64_t stream_;
};

// Serializes the finished graph into a bundle with a single function. The metadata key is what
// sets these bundles apart from the scripted ones, which are written without it.
void writeBench(const fs::path& folder, const std::string& stem, const Net& net) {
  fs::create_directories(folder);
  mlt::TestFunction function;
  function.onnx = net.b.bytes();
  ml::ModelMetadata metadata;
  metadata.creatorDefined[std::string(ml::reducedPrecisionKey)] = "reduced";
  mlt::writeModelFolder(folder, stem, {function}, metadata);
}

// One attention and feed-forward layer over [1, N, W] rows; keys are masked
// where `bias` (broadcast over [1, N, N]) is -1e4.
std::string attentionLayer(Net& g, const std::string& x, const std::string& bias, std::int64_t width,
                           const std::string (&w)[6]) {
  // A single attention head. The weights come in as names, so passing the same array again reuses
  // the same tensors instead of storing copies.
  const std::string q = g.op("MatMul", {x, w[0]}), k = g.op("MatMul", {x, w[1]}), v = g.op("MatMul", {x, w[2]});
  const std::string scores = g.op("MatMul", {q, g.op("Transpose", {k}, {{"perm", Shape{0, 2, 1}}})});
  // Scaling by 1/√width keeps the scores from growing with the width and pushing the softmax to a
  // single key. For width 768 the factor is about 0.036.
  const std::string scaled = g.op("Mul", {scores, g.filled({1}, 1.0f / std::sqrt(static_cast<float>(width)))});
  // The bias has to be added before the softmax: a score near -10000 ends up with a probability of
  // zero, and the remaining keys still sum to 1.
  const std::string probs = g.op("Softmax", {g.op("Add", {scaled, bias})}, {{"axis", std::int64_t{-1}}});
  const std::string attended = g.op("MatMul", {g.op("MatMul", {probs, v}), w[3]});
  const std::string mid = g.norm(g.op("Add", {x, attended}), width);
  const std::string up = g.op("Tanh", {g.op("MatMul", {mid, w[4]})});
  return g.norm(g.op("Add", {mid, g.op("MatMul", {up, w[5]})}), width);
}

// The first four matrices are query, key, value and attention output, all square. The last two
// widen to the inner size and back, so their order matters to attentionLayer.
void layerWeights(Net& g, std::int64_t width, std::int64_t inner, std::string (&w)[6]) {
  for (int i = 0; i < 4; ++i) w[i] = g.weights({width, width}, width);
  w[4] = g.weights({width, inner}, width);
  w[5] = g.weights({inner, width}, inner);
}

// Shared by graphs that feed one another, so that a change here moves the producer's output and
// the consumer's input together.
constexpr std::int64_t benchText = 512, benchBert = 768, benchProsody = 640, benchLogits = 50;

Net benchTextEncoder() {
  Net g(1000);
  g.b.input("tokens", DataType::int32, {1, "T"});
  g.b.input("input_lengths", DataType::int32, {1});
  g.b.input("text_mask", DataType::float32, {1, "T"});
  // A fan-in of 1 leaves the embedding values in [-1, 1), as each token picks one row and nothing
  // is summed.
  std::string x = g.op("Gather", {g.weights({symbolCount, benchText}, 1), "tokens"});
  x = g.op("Transpose", {x}, {{"perm", Shape{0, 2, 1}}});
  for (int i = 0; i < 3; ++i) x = g.act(g.conv(x, benchText, benchText, 5));
  // Half the width per direction, so the two directions together give 512 channels again.
  x = g.lstm(x, benchText, benchText / 2);
  x = g.touch(g.touch(x, "text_mask"), "input_lengths", true);
  g.output(x, "t_en", {1, benchText, "T"});
  return g;
}

Net benchBertModel() {
  Net g(2000);
  g.b.input("tokens", DataType::int32, {1, "L"});
  g.b.input("attention_mask", DataType::int32, {1, "L"});
  const std::string open = g.op("Cast", {"attention_mask"}, {{"to", std::int64_t{1}}});
  // Turns the mask into an additive bias: 1 becomes 0 and 0 becomes -10000.
  const std::string closed = g.op("Mul", {g.op("Sub", {open, g.filled({1}, 1.0f)}), g.filled({1}, 1e4f)});
  // The axis goes in the middle, [1, 1, L], so that the bias falls on the key columns of the [1,
  // L, L] scores and is the same for each query row.
  const std::string bias = g.op("Unsqueeze", {closed, g.shape({1})});
  std::string x = g.norm(g.op("Gather", {g.weights({symbolCount, benchBert}, 1), "tokens"}), benchBert);
  std::string w[6];
  // Drawn once, outside the loop: the twelve passes cost the time of twelve layers but store the
  // weights of one.
  layerWeights(g, benchBert, 2048, w);
  for (int pass = 0; pass < 12; ++pass) x = attentionLayer(g, x, bias, benchBert, w);
  g.output(x, "embedding", {1, "L", benchBert});
  const std::string projected = g.linear(x, benchBert, benchText);
  g.output(g.op("Transpose", {projected}, {{"perm", Shape{0, 2, 1}}}), "projection", {1, benchText, "L"});
  return g;
}

Net benchRefEncoder() {
  Net g(3000);
  g.b.input("mel", DataType::float32, {1, 1, 80, "F"});
  // The 80 mel rows become the convolution's channels and the frames its length.
  std::string x = g.op("Reshape", {"mel", g.shape({1, 80, -1})});
  x = g.act(g.conv(x, 80, 512, 3));
  x = g.act(g.conv(x, 512, 512, 3, 2));
  x = g.act(g.conv(x, 512, 512, 3, 2));
  // Averaging over time removes the frame axis, so the style has 256 values for any number of
  // frames. 200 frames reach this point as 50 after the two strides of 2.
  const std::string pooled = g.op("ReduceMean", {x}, {{"axes", Shape{2}}, {"keepdims", std::int64_t{0}}});
  g.output(g.op("Tanh", {g.linear(pooled, 512, 256)}), "style", {1, 256});
  return g;
}

// Five denoising steps of one shared network, conditioned on the mean
// BERT embedding and the reference style; steps 2 to 5 add an auxiliary
// noise block.
Net benchSampler() {
  Net g(4000);
  g.b.input("noise_init", DataType::float32, {1, 1, 256});
  g.b.input("noises_aux", DataType::float32, {4, 1, 1, 256});
  g.b.input("embedding", DataType::float32, {1, "L", benchBert});
  g.b.input("features", DataType::float32, {1, 256});
  const std::string context = g.op("ReduceMean", {g.op("Tanh", {g.linear("embedding", benchBert, 1024)})},
                                   {{"axes", Shape{1}}, {"keepdims", std::int64_t{0}}});
  // 256 style features joined with 1024 context values make the 1280 inputs.
  const std::string condition = g.linear(g.op("Concat", {"features", context}, {{"axis", std::int64_t{1}}}), 1280, 1024);
  const std::string aux = g.op("Reshape", {"noises_aux", g.shape({4, 256})});
  // Drawn before the loop, so the five steps share one network.
  const std::string wx = g.weights({256, 1024}, 256), wh = g.weights({1024, 1024}, 1024), wo = g.weights({1024, 256}, 1024);
  std::string x = g.op("Reshape", {"noise_init", g.shape({1, 256})});
  for (int step = 0; step < 5; ++step) {
    const std::string h = g.op("Tanh", {g.op("Add", {g.op("MatMul", {x, wx}), condition})});
    const std::string out = g.op("MatMul", {g.op("Tanh", {g.op("MatMul", {h, wh})}), wo});
    // Shrinking x before adding the new estimate keeps it bounded, as the estimate itself stays
    // limited by the Tanh before it.
    x = g.op("Add", {g.op("Mul", {x, g.filled({1}, 0.8f)}), g.op("Mul", {out, g.filled({1}, 0.5f)})});
    if (step > 0) {
      // Step 1 takes row 0 and step 4 row 3, which uses up the four rows of noises_aux. The step
      // count and that input's first dimension therefore belong together.
      const std::string block = g.op("Slice", {aux, g.shape({step - 1}), g.shape({step}), g.shape({0})});
      x = g.op("Add", {x, g.op("Mul", {block, g.filled({1}, 0.1f)})});
    }
  }
  g.output(x, "s_pred", {1, 256});
  return g;
}

// Logits 0.1-scaled around -2.2: each token's sigmoids sum to about 5.
Net benchDurationPredictor() {
  Net g(5000);
  g.b.input("d_en", DataType::float32, {1, benchText, "T"});
  g.b.input("s", DataType::float32, {1, 128});
  g.b.input("text_mask", DataType::float32, {1, "T"});
  const std::string rows = g.op("Transpose", {"d_en"}, {{"perm", Shape{0, 2, 1}}});
  // Shaped [1, 1, 640] so that one style vector is added to every token's row.
  const std::string style = g.op("Unsqueeze", {g.linear("s", 128, benchProsody), g.shape({1})});
  std::string x = g.op("Tanh", {g.op("Add", {g.linear(rows, benchText, benchProsody), style})});
  x = g.op("Transpose", {x}, {{"perm", Shape{0, 2, 1}}});
  // The LSTM helper works channels first, while the linear layers around it need the features
  // last, hence a transpose on either side.
  x = g.op("Transpose", {g.lstm(x, benchProsody, benchProsody / 2)}, {{"perm", Shape{0, 2, 1}}});
  for (int i = 0; i < 2; ++i) x = g.op("Add", {x, g.op("Tanh", {g.linear(x, benchProsody, benchProsody)})});
  const std::string features = g.op("Tanh", {x});
  g.output(features, "d", {1, "T", benchProsody});
  // The sigmoid of -2.2 is about 0.1, and 50 of them make about 5 frames a token. The small gain
  // of 0.1 keeps the random part from moving that far.
  std::string logits = g.op("Add", {g.linear(features, benchProsody, benchLogits, 0.1f), g.filled({benchLogits}, -2.2f)});
  logits = g.touch(logits, "text_mask");
  g.output(logits, "duration", {1, "T", benchLogits});
  return g;
}

// F0 and energy at two values a frame, and a sine at the F0 sampled at
// 150 samples a value.
Net benchF0nHarSource() {
  Net g(6000);
  g.b.input("en", DataType::float32, {1, benchProsody, "F"});
  g.b.input("s", DataType::float32, {1, 128});
  // The axis is added at the end here, [1, 512, 1], because these features are channels first.
  const std::string style = g.op("Unsqueeze", {g.linear("s", 128, 512), g.shape({2})});
  std::string x = g.act(g.op("Add", {g.conv("en", benchProsody, 512, 3), style}));
  x = g.act(g.conv(x, 512, 256, 3));
  // Doubles the length, F frames to 2F values; F0, energy and the sine all build on this.
  x = g.act(g.upsample(x, 256, 256, 4, 2, 1));
  x = g.residual(x, 256, 3);
  // Tanh keeps the pitch between 140 and 260 Hz.
  const std::string pitch = g.op("Add", {g.op("Mul", {g.op("Tanh", {g.conv(x, 256, 1, 1)}), g.filled({1}, 60.0f)}),
                                         g.filled({1}, 200.0f)});
  g.output(g.op("Reshape", {pitch, g.shape({1, -1})}), "F0_pred", {1, "H"});
  g.output(g.op("Reshape", {g.conv(x, 256, 1, 1), g.shape({1, -1})}), "N_pred", {1, "H"});
  // Holds each pitch value for 150 samples. 100 frames give 200 values and 30000 samples.
  const std::string held = g.op("Expand", {g.op("Unsqueeze", {pitch, g.shape({3})}), g.shape({1, 1, 1, 150})});
  const std::string perSample = g.op("Reshape", {held, g.shape({1, 1, -1})});
  const std::string step = g.op("Mul", {perSample, g.filled({1}, static_cast<float>(2 * 3.14159265358979 / 24000))});
  const std::string axis = g.b.fresh("axis");
  // CumSum takes its axis as a tensor; this one is a scalar holding 2, the sample axis.
  g.b.initializer(axis, Tensor::of<std::int64_t>({}, {2}));
  // Summing the per-sample steps keeps the phase continuous when the pitch changes; multiplying
  // pitch by time would jump at each change.
  const std::string phase = g.op("CumSum", {step, axis});
  g.output(g.op("Mul", {g.op("Sin", {phase}), g.filled({1}, 0.1f)}), "har_source", {1, 1, "S"});
  return g;
}

Net benchDecoderPre() {
  Net g(7000);
  g.b.input("asr", DataType::float32, {1, benchText, "F"});
  g.b.input("f0_pred", DataType::float32, {1, "P"});
  g.b.input("n_pred", DataType::float32, {1, "Q"});
  g.b.input("ref", DataType::float32, {1, 128});
  // Doubles the frames to match F0 and energy, which arrive with two values a frame. The
  // concatenation below needs the three lengths equal, so unlike the scripted decoder this one
  // does depend on P and Q.
  const std::string doubled = g.op(
      "Reshape", {g.op("Expand", {g.op("Unsqueeze", {"asr", g.shape({3})}), g.shape({1, 1, 1, 2})}), g.shape({1, benchText, -1})});
  // Brings a pitch around 200 Hz down to about 1, the scale of the other channels.
  const std::string pitch = g.op("Mul", {g.op("Unsqueeze", {"f0_pred", g.shape({1})}), g.filled({1}, 0.005f)});
  const std::string energy = g.op("Unsqueeze", {"n_pred", g.shape({1})});
  std::string x = g.op("Concat", {doubled, pitch, energy}, {{"axis", std::int64_t{1}}});
  const std::string style = g.op("Unsqueeze", {g.linear("ref", 128, 768), g.shape({2})});
  // The two extra input channels are pitch and energy.
  x = g.act(g.op("Add", {g.conv(x, benchText + 2, 768, 3), style}));
  x = g.conv(x, 768, 512, 3);
  g.output(x, "x_pre", {1, 512, "S"});
  return g;
}

Net benchDecoderUpsample() {
  Net g(8000);
  g.b.input("x_pre", DataType::float32, {1, 512, "S"});
  g.b.input("ref", DataType::float32, {1, 128});
  g.b.input("har_source", DataType::float32, {1, 1, "H"});
  const std::string style = g.op("Unsqueeze", {g.linear("ref", 128, 512), g.shape({2})});
  std::string x = g.act(g.op("Add", {"x_pre", style}));
  // The three upsampling steps multiply the length by 10, 5 and 3, so each half frame becomes 150
  // samples.
  x = g.residual(g.act(g.upsample(x, 512, 256, 20, 10, 5)), 256, 3);
  x = g.residual(g.act(g.upsample(x, 256, 128, 11, 5, 3)), 128, 3);
  x = g.act(g.upsample(x, 128, 64, 7, 3, 2));
  // Added at the full sample rate, so the harmonic source has to hold exactly 150 samples for each
  // step of x_pre, which is what benchF0nHarSource produces.
  x = g.op("Add", {x, g.conv("har_source", 1, 64, 7)});
  x = g.residual(g.residual(x, 64, 3), 64, 5);
  const std::string wave = g.op("Tanh", {g.conv(g.act(x), 64, 1, 7)});
  g.output(g.op("Reshape", {wave, g.shape({1, -1})}), "waveform", {1, "W"});
  return g;
}

// "logw" about ln 3 (three frames a token) and "logs_p" about -1.
Net benchInflectEncoder(std::int64_t channels, std::uint64_t seed) {
  Net g(seed);
  g.b.input("tokens", DataType::int32, {1, 512});
  g.b.input("x_mask", DataType::float32, {1, 1, 512});
  // The same mask in two layouts: this column multiplies rows of [1, 512, C], while "x_mask"
  // itself fits the channels-first outputs.
  const std::string column = g.op("Reshape", {"x_mask", g.shape({1, 512, 1})});
  const std::string bias = g.op("Mul", {g.op("Sub", {"x_mask", g.filled({1}, 1.0f)}), g.filled({1}, 1e4f)});
  std::string x = g.norm(g.op("Gather", {g.weights({inflectSymbolCount, channels}, 1), "tokens"}), channels);
  for (int layer = 0; layer < 6; ++layer) {
    // Declared inside the loop, so each of the six layers has its own weights, unlike the shared
    // BERT layer.
    std::string w[6];
    layerWeights(g, channels, 4 * channels, w);
    // Zeroes the padding rows after each layer. The bias only hides them as keys; as queries they
    // would still pick up values.
    x = g.op("Mul", {attentionLayer(g, x, bias, channels, w), column});
  }
  const auto channelsFirst = [&](const std::string& v) { return g.op("Transpose", {v}, {{"perm", Shape{0, 2, 1}}}); };
  g.output(g.op("Mul", {channelsFirst(g.linear(x, channels, channels)), "x_mask"}), "m_p", {1, channels, 512});
  const std::string deviation = g.op("Add", {g.linear(x, channels, channels, 0.1f), g.filled({1}, -1.0f)});
  g.output(g.op("Mul", {channelsFirst(deviation), "x_mask"}), "logs_p", {1, channels, 512});
  // The small gain keeps the values close to ln 3. After the mask a padding token holds 0, whose
  // exponential is 1 and not 0.
  const std::string logw = g.op("Add", {g.linear(x, channels, 1, 0.05f), g.filled({1}, std::log(3.0f))});
  g.output(g.op("Mul", {channelsFirst(logw), "x_mask"}), "logw", {1, 1, 512});
  return g;
}

Net benchInflectSynthesizer(std::int64_t channels, std::int64_t frames, std::uint64_t seed) {
  Net g(seed);
  g.b.input("z_p", DataType::float32, {1, channels, frames});
  g.b.input("y_mask", DataType::float32, {1, 1, frames});
  std::string x = g.op("Mul", {g.residual("z_p", channels, 5), "y_mask"});
  x = g.act(g.conv(x, channels, 256, 7));
  // 8 × 8 × 4 makes the 256 samples a frame that the declared output length promises: 256 frames
  // grow to 2048, 16384 and then 65536.
  x = g.residual(g.act(g.upsample(x, 256, 128, 16, 8, 4)), 128, 3);
  x = g.residual(g.act(g.upsample(x, 128, 64, 16, 8, 4)), 64, 3);
  x = g.residual(g.act(g.upsample(x, 64, 32, 8, 4, 2)), 32, 3);
  const std::string wave = g.op("Tanh", {g.conv(g.act(x), 32, 1, 7)});
  g.output(g.op("Reshape", {wave, g.shape({1, -1})}), "audio", {1, frames * 256});
  return g;
}

// <folder>/styletts2/: the eight default bundles and bucket 128's BERT and
// sampler (the 128-token chunk the benchmarks run); <folder>/
// inflect-v2-coreml/{micro,nano}/: the encoder and all eight buckets, as the
// store's cache check wants them.
void bench(const fs::path& out) {
  // Unlike the other two profiles, this one deletes nothing first.
  const fs::path style = out / "styletts2";
  writeBench(style, "text_encoder_fp16", benchTextEncoder());
  writeBench(style, "bert_fp16", benchBertModel());
  // The same graph as the default bundle, down to the weights: the bench BERT and sampler declare
  // their length as a symbol, so only the bundle's name differs.
  writeBench(style, "bert_fp16_t128", benchBertModel());
  writeBench(style, "ref_encoder_fp16", benchRefEncoder());
  writeBench(style, "fused_diffusion_sampler_fp16", benchSampler());
  writeBench(style, "fused_diffusion_sampler_fp16_t128", benchSampler());
  writeBench(style, "duration_predictor_fp16", benchDurationPredictor());
  writeBench(style, "fused_f0n_har_source", benchF0nHarSource());
  writeBench(style, "decoder_pre_fp16", benchDecoderPre());
  writeBench(style, "decoder_upsample_fp16", benchDecoderUpsample());
  for (const auto& [variant, channels] : {std::pair{"micro", 192}, std::pair{"nano", 128}}) {
    const fs::path folder = out / "inflect-v2-coreml" / variant;
    // Derived from the channels, so micro and nano start from different seeds, 1920000 and
    // 1280000.
    const std::uint64_t seed = 10000u * static_cast<std::uint64_t>(channels);
    writeBench(folder, "encoder", benchInflectEncoder(channels, seed));
    for (const int bucket : {256, 384, 512, 640, 768, 896, 1024, 2048}) {
      // The buckets share one seed, and no weight's shape depends on the frame count, so all eight
      // hold the same weights and differ only in their declared lengths.
      writeBench(folder, "synthesizer_f" + n(bucket), benchInflectSynthesizer(channels, bucket, seed + 1));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  return dezerezizi::generators::runProfiles(argc, argv, "make_styletts2_models",
                                             {{"scripted", scripted}, {"broken", broken}, {"--bench", bench}});
}

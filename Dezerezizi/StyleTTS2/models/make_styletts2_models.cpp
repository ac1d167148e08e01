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
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/SplitMix64.h"
#include "platform/ml/testing/ModelFolderWriter.h"
#include "platform/onnxrt/testing/ModelBuilder.h"

namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
namespace mlt = platform::ml::test;

constexpr int symbolCount = 177;       // StyleTTS2
constexpr int inflectSymbolCount = 178;
constexpr int textChannels = 8;
constexpr int bertWidth = 8;
constexpr int durationChannels = 8;
constexpr const char* header = "<ir_version: 8, opset_import: [\"\" : 17]>\n";

std::string n(std::int64_t value) { return std::to_string(value); }

// The scripts every test reads back from token_tables.json.
int styleDuration(int id) { return 1 + (id * 7) % 5; }
int stylePitch(int id) { return 80 * (2 + (id * 13) % 60); }
int inflectDuration(int id) { return 1 + (id * 5) % 3; }
float inflectMean(int id) { return 0.1f + 0.002f * static_cast<float>((id * 7) % 150); }

// Float literals (the text parser wants a decimal point), in the
// shortest form that reads back as the same float.
template <class F>
std::string list(int count, F&& value) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value(i))).ptr;
    std::string text(buffer, end);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    out += (i ? ", " : "") + text;
  }
  return out;
}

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
  std::string leftOut;         // an output left out
  bool extraOutput = false;    // the duration predictor with a third output
  bool extraValue = false;     // a flat output one value longer than the contract
  int projectionLength = 0;    // BERT projection of this length instead of L
  bool shortStyle = false;     // 255 style values
};
Damage damage;

// The outputs of a graph, without the one left out.
std::string outputs(const std::vector<std::pair<std::string, std::string>>& all) {
  std::string out;
  for (const auto& [type, name] : all) {
    if (name == damage.leftOut) continue;
    out += (out.empty() ? "" : ", ") + type + " " + name;
  }
  return out;
}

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

std::string bert(int length) {
  const std::string l = n(length), d = n(bertWidth);
  const std::string p = n(damage.projectionLength ? damage.projectionLength : length);
  const std::string projectionWidth = damage.projectionLength ? "512" : d;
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
  if (damage.projectionLength) {
    body += "  starts = Constant<value = int64[1] {0}>()\n  ends = Constant<value = int64[1] {" + p +
            "}>()\n  projection = Slice(projected, starts, ends, last)\n";
  } else {
    body += "  projection = Identity(projected)\n";
  }
  return body + "}\n";
}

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

std::string durationPredictor() {
  const std::string prosodyType =
      damage.extraValue ? "float[1, M]" : "float[1, T, " + n(textChannels) + "]";
  std::vector<std::pair<std::string, std::string>> all = {{prosodyType, "d"},
                                                          {"float[1, T, " + n(durationChannels) + "]", "duration"}};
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
  const std::string name = damage.leftOut == "audio" ? "samples_out" : "audio";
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

void writeStyleTTS2(const fs::path& folder) {
  write(folder, "text_encoder_fp16", textEncoder());
  write(folder, "bert_fp16", bert(57));
  write(folder, "ref_encoder_fp16", refEncoder());
  write(folder, "fused_diffusion_sampler_fp16", sampler(57));
  write(folder, "duration_predictor_fp16", durationPredictor());
  write(folder, "fused_f0n_har_source", f0nHarSource());
  write(folder, "decoder_pre_fp16", decoderPre());
  write(folder, "decoder_upsample_fp16", decoderUpsample());
  for (const int bucket : {64, 128, 256}) {
    write(folder, "bert_fp16_t" + n(bucket), bert(bucket));
    write(folder, "fused_diffusion_sampler_fp16_t" + n(bucket), sampler(bucket));
  }
}

void writeInflect(const fs::path& folder, int channels) {
  write(folder, "encoder", inflectEncoder(channels));
  for (const int bucket : {256, 384, 512, 640, 768, 896, 1024, 2048}) {
    write(folder, "synthesizer_f" + n(bucket), inflectSynthesizer(channels, bucket));
  }
}

void writeTables(const fs::path& file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << "{\"styletts2\": {\"durations\": [" << list(symbolCount, styleDuration) << "], \"pitches\": ["
      << list(symbolCount, stylePitch) << "]},\n \"inflect\": {\"durations\": ["
      << list(inflectSymbolCount, inflectDuration) << "], \"means\": [" << list(inflectSymbolCount, inflectMean)
      << "]}}\n";
}

void scripted(const fs::path& out) {
  fs::remove_all(out / "hub");
  writeStyleTTS2(out / "hub" / "StyleTTS-2-coreml" / "iteration_3" / "compiled");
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
  fs::remove_all(out);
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
  with("projection-57-at-64", {.projectionLength = 57}, "bert_fp16_t64", [] { return bert(64); });
  with("text-features-off-by-one", {.extraValue = true}, "text_encoder_fp16", textEncoder);
  with("embedding-off-by-one", {.extraValue = true}, "bert_fp16", [] { return bert(57); });
  with("prosody-off-by-one", {.extraValue = true}, "duration_predictor_fp16", durationPredictor);
  with("style-255", {.shortStyle = true}, "ref_encoder_fp16", refEncoder);
  for (const char* left : {"m_p", "logs_p", "logw"}) {
    with(std::string("inflect-without-") + left, {.leftOut = left}, "encoder", [] { return inflectEncoder(192); });
  }
  with("inflect-without-audio", {.leftOut = "audio"}, "synthesizer_f256", [] { return inflectSynthesizer(192, 256); });

  const fs::path damaged = out / "damaged-graph";
  fs::create_directories(damaged);
  const fs::path bundle = mlt::writeModelFolder(damaged, "decoder_pre_fp16", mlt::onnxFromText(std::string(header) + decoderPre()));
  std::ofstream(bundle / "weights" / "main.onnx", std::ios::binary | std::ios::trunc) << "not an ONNX graph";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string profile = argc == 3 ? argv[1] : "";
  if (profile != "scripted" && profile != "broken" && profile != "--bench") {
    std::cerr << "usage: make_styletts2_models scripted|broken|--bench <folder>\n";
    return 2;
  }
  try {
    if (profile == "scripted") scripted(argv[2]);
    if (profile == "broken") broken(argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "make_styletts2_models: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

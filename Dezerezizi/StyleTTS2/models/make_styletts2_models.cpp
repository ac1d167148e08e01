// Writes the StyleTTS2 test models, deterministically (the same bytes on
// every run):
//
//   make_styletts2_models scripted <folder>  <folder>/hub/StyleTTS-2-coreml/
//       iteration_3/compiled/ with the eight default bundles and the BERT
//       and sampler bundles of the buckets 64, 128 and 256, as the hub
//       publishes them. Each graph takes and gives the stage's named inputs
//       and outputs in the pipeline's shapes (BERT and the sampler at their
//       fixed lengths 57, 64, 128, 256) with placeholder arithmetic: the
//       outputs are broadcasts and means of the inputs. Feature widths are
//       small (8 text, BERT and prosody channels, 4 duration channels)
//       except the decoder's 512 channels, which the pipeline fixes.
//   make_styletts2_models broken <folder>    <folder>/<case>/<bundle>, one
//       damaged bundle per failure, to put in place of the scripted one:
//       damaged-graph/decoder_pre_fp16.mlmodelc  a graph that is not ONNX
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/ml/testing/ModelFolderWriter.h"

namespace {

namespace fs = std::filesystem;
namespace mlt = platform::ml::test;

constexpr int textChannels = 8;
constexpr int bertWidth = 8;
constexpr int durationChannels = 4;
constexpr const char* header = "<ir_version: 8, opset_import: [\"\" : 17]>\n";

std::string n(int value) { return std::to_string(value); }

void write(const fs::path& folder, const std::string& stem, const std::string& text) {
  fs::create_directories(folder);
  mlt::writeModelFolder(folder, stem, mlt::onnxFromText(std::string(header) + text));
}

std::string textEncoder() {
  return "text_encoder (int32[1, T] tokens, int32[1] input_lengths, float[1, T] text_mask) => (float[1, " +
         n(textChannels) + R"(, T] t_en) {
  ids = Cast<to = 1>(tokens)
  length = Cast<to = 1>(input_lengths)
  zero = Constant<value_float = 0.0>()
  none = Mul(length, zero)
  masked = Add(ids, text_mask)
  values = Add(masked, none)
  axis = Constant<value = int64[1] {1}>()
  row = Unsqueeze(values, axis)
  shape = Constant<value = int64[3] {1, )" + n(textChannels) + R"(, 1}>()
  t_en = Expand(row, shape)
}
)";
}

std::string bert(int length) {
  const std::string l = n(length), d = n(bertWidth);
  return "bert (int32[1, " + l + "] tokens, int32[1, " + l + "] attention_mask) => (float[1, " + l + ", " + d +
         "] embedding, float[1, " + d + ", " + l + R"(] projection) {
  ids = Cast<to = 1>(tokens)
  mask = Cast<to = 1>(attention_mask)
  values = Mul(ids, mask)
  last = Constant<value = int64[1] {2}>()
  column = Unsqueeze(values, last)
  wide = Constant<value = int64[3] {1, 1, )" + d + R"(}>()
  embedding = Expand(column, wide)
  middle = Constant<value = int64[1] {1}>()
  row = Unsqueeze(values, middle)
  tall = Constant<value = int64[3] {1, )" + d + R"(, 1}>()
  projection = Expand(row, tall)
}
)";
}

std::string refEncoder() {
  return R"(ref_encoder (float[1, 1, 80, F] mel) => (float[1, 256] style) {
  level = ReduceMean<axes = [1, 2, 3], keepdims = 1>(mel)
  square = Constant<value = int64[2] {1, 1}>()
  one = Reshape(level, square)
  shape = Constant<value = int64[2] {1, 256}>()
  style = Expand(one, shape)
}
)";
}

std::string sampler(int length) {
  return "fused_diffusion_sampler (float[1, 1, 256] noise_init, float[4, 1, 1, 256] noises_aux, float[1, " +
         n(length) + ", " + n(bertWidth) + R"(] embedding, float[1, 256] features) => (float[1, 256] s_pred) {
  flat = Constant<value = int64[2] {1, 256}>()
  first = Reshape(noise_init, flat)
  aux = ReduceSum<keepdims = 0>(noises_aux)
  level = ReduceMean<axes = [1, 2], keepdims = 0>(embedding)
  square = Constant<value = int64[2] {1, 1}>()
  embedded = Reshape(level, square)
  noise = Add(first, aux)
  drawn = Add(noise, embedded)
  zero = Constant<value_float = 0.0>()
  none = Mul(drawn, zero)
  s_pred = Add(features, none)
}
)";
}

std::string durationPredictor() {
  return "duration_predictor (float[1, " + n(textChannels) +
         ", T] d_en, float[1, 128] s, float[1, T] text_mask) => (float[1, T, " + n(textChannels) +
         "] d, float[1, T, " + n(durationChannels) + R"(] duration) {
  d = Transpose<perm = [0, 2, 1]>(d_en)
  level = ReduceMean<axes = [1], keepdims = 1>(s)
  zero = Constant<value_float = 0.0>()
  none = Mul(level, zero)
  masked = Add(text_mask, none)
  last = Constant<value = int64[1] {2}>()
  column = Unsqueeze(masked, last)
  wide = Constant<value = int64[3] {1, 1, )" + n(durationChannels) + R"(}>()
  duration = Expand(column, wide)
}
)";
}

std::string f0nHarSource() {
  return "fused_f0n_har_source (float[1, " + n(textChannels) +
         R"(, F] en, float[1, 128] s) => (float[1, F] F0_pred, float[1, F] N_pred, float[1, 1, F] har_source) {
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
  twice = Concat<axis = 2>(asr, asr)
  level = ReduceMean<axes = [1], keepdims = 1>(twice)
  pitch = ReduceMean<axes = [1], keepdims = 1>(f0_pred)
  energy = ReduceMean<axes = [1], keepdims = 1>(n_pred)
  style = ReduceMean<axes = [1], keepdims = 1>(ref)
  sum = Add(pitch, energy)
  all = Add(sum, style)
  zero = Constant<value_float = 0.0>()
  none = Mul(all, zero)
  shifted = Add(level, none)
  shape = Constant<value = int64[3] {1, 512, 1}>()
  x_pre = Expand(shifted, shape)
}
)";
}

std::string decoderUpsample() {
  return R"(decoder_upsample (float[1, 512, S] x_pre, float[1, 128] ref, float[1, 1, H] har_source) => (float[1, S] waveform) {
  level = ReduceMean<axes = [1], keepdims = 0>(x_pre)
  style = ReduceMean<axes = [1], keepdims = 1>(ref)
  source = ReduceMean<axes = [1, 2], keepdims = 0>(har_source)
  square = Constant<value = int64[2] {1, 1}>()
  sourced = Reshape(source, square)
  both = Add(style, sourced)
  zero = Constant<value_float = 0.0>()
  none = Mul(both, zero)
  waveform = Add(level, none)
}
)";
}

void scripted(const fs::path& out) {
  const fs::path folder = out / "hub" / "StyleTTS-2-coreml" / "iteration_3" / "compiled";
  fs::remove_all(out / "hub");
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

void broken(const fs::path& out) {
  const fs::path damaged = out / "damaged-graph";
  fs::remove_all(damaged);
  fs::create_directories(damaged);
  const fs::path bundle = mlt::writeModelFolder(damaged, "decoder_pre_fp16", mlt::onnxFromText(std::string(header) + decoderPre()));
  std::ofstream(bundle / "weights" / "main.onnx", std::ios::binary | std::ios::trunc) << "not an ONNX graph";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string profile = argc == 3 ? argv[1] : "";
  if (profile != "scripted" && profile != "broken") {
    std::cerr << "usage: make_styletts2_models scripted|broken <folder>\n";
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

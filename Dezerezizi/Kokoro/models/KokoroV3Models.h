// The v3 Kokoro models of the scripted profile, with known behaviour:
//   base     the seven legacy scripted stages (KokoroStageModels.h) with the
//            real widths where the v3 pipeline relies on them: 768 ALBERT
//            values per token (each the token's id) and two F0 and N
//            values per acoustic frame; the noise and vocoder upsample each
//            value 300 times, so the audio is the legacy scripted sine
//   fast     "KokoroAlbert_32" and "KokoroAlbert_64", the flexible ALBERT
//            on fixed shapes (the real tokens give the same values); the
//            source generator, which makes the same sine from the pitch and
//            amplitude rows of the decoder's "features"; and
//            "native-source.json" with chosen weights and bias and a
//            Hann-windowed 20-tap DFT basis for bins 0 to 10
//   decoder  "KokoroDecoderPre_120" and "KokoroDecoderPre_200", whose
//            "features" are each frame's F0 and N values as two rows
// The source generator also comes in the other forms the pipeline knows:
// form B (with "ref_s" and the three masks), with "weights_x10" and
// "weights_x60" as [1, 1, n] or [1, n, 1], and one that returns "x_pre".
#pragma once

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Dezerezizi/Kokoro/models/KokoroStageModels.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/ml/testing/ModelFolderWriter.h"

namespace dezerezizi::kokoro_models {

inline constexpr int v3BertWidth = 768;
inline constexpr int v3AlbertBuckets[] = {32, 64};
inline constexpr int v3DecoderBuckets[] = {120, 200};

namespace v3_detail {

inline std::string albert(const std::string& tokens, int width = v3BertWidth) {
  return std::string(stage_detail::header) + "albert (int32[1, " + tokens + "] input_ids, int32[1, " + tokens +
         "] attention_mask) => (float[1, " + tokens + ", " + std::to_string(width) + "] bert_dur) {\n" +
         "  ids = Cast<to = 1>(input_ids)\n  mask = Cast<to = 1>(attention_mask)\n  masked = Mul(ids, mask)\n"
         "  axes = Constant<value = int64[1] {2}>()\n  column = Unsqueeze(masked, axes)\n"
         "  repeats = Constant<value = int64[3] {1, 1, " +
         std::to_string(width) + "}>()\n  bert_dur = Tile(column, repeats)\n}\n";
}

inline std::string postAlbert() {
  return std::string(stage_detail::header) +
         "postAlbert (float[1, N, 768] bert_dur, int32[1, N] input_ids, float[1, 128] style_s, float[1] speed, "
         "int32[1, N] attention_mask) => (float[1, N] duration, float[1, N, 1] d, float[1, 1, N] t_en) {\n"
         "  table = Constant<value = " +
         stage_detail::table(scriptedFrames) + R"(>()
  ids = Cast<to = 7>(input_ids)
  frames = Gather<axis = 0>(table, ids)
  duration = Div(frames, speed)
  starts = Constant<value = int64[1] {0}>()
  ends = Constant<value = int64[1] {1}>()
  axes = Constant<value = int64[1] {2}>()
  d = Slice(bert_dur, starts, ends, axes)
  t_en = Transpose<perm = [0, 2, 1]>(d)
}
)";
}

// Two values a frame: each frame's token value twice.
inline std::string prosody() {
  return std::string(stage_detail::header) +
         "prosody (float[1, 1, T] en, float[1, 128] style_s) => (float[1, T2] F0, float[1, T2] N) {\n"
         "  pitch = Constant<value = " +
         stage_detail::table(scriptedPitch) + ">()\n  amplitude = Constant<value = " + stage_detail::amplitudeTable() +
         R"(>()
  flat = Constant<value = int64[1] {-1}>()
  frames = Reshape(en, flat)
  ids = Cast<to = 7>(frames)
  pitches = Gather<axis = 0>(pitch, ids)
  amplitudes = Gather<axis = 0>(amplitude, ids)
  column = Constant<value = int64[2] {-1, 1}>()
  twice = Constant<value = int64[2] {1, 2}>()
  row = Constant<value = int64[2] {1, -1}>()
  p = Reshape(pitches, column)
  pp = Tile(p, twice)
  F0 = Reshape(pp, row)
  a = Reshape(amplitudes, column)
  aa = Tile(a, twice)
  N = Reshape(aa, row)
}
)";
}

// The scripted sine of a per-sample pitch `f` and amplitude `a` (both
// [1, S]) into `out`, as the legacy noise and vocoder make it.
inline std::string sineLines(const std::string& f, const std::string& a, const std::string& out) {
  return "  rate = Constant<value = float {24000.0}>()\n  cycles = Div(" + f +
         ", rate)\n  caxis = Constant<value = int64[1] {1}>()\n  phase = CumSum(cycles, caxis)\n"
         "  whole = Floor(phase)\n  fraction = Sub(phase, whole)\n  turn = Constant<value = float {6.2831853}>()\n"
         "  angle = Mul(fraction, turn)\n  sine = Sin(angle)\n  zero = Constant<value = float {0.0}>()\n"
         "  voiced = Greater(" +
         f + ", zero)\n  voicedf = Cast<to = 1>(voiced)\n  scaled = Mul(sine, " + a + ")\n  " + out +
         " = Mul(scaled, voicedf)\n";
}

// A [1, n] row of values upsampled 300 times into `out`.
inline std::string upsampleLines(const std::string& in, const std::string& out) {
  return "  " + out + "_c = Reshape(" + in + ", column)\n  " + out + "_t = Tile(" + out + "_c, repeats)\n  " + out +
         " = Reshape(" + out + "_t, row)\n";
}

inline const char* upsampleConstants =
    "  column = Constant<value = int64[2] {-1, 1}>()\n  repeats = Constant<value = int64[2] {1, 300}>()\n"
    "  row = Constant<value = int64[2] {1, -1}>()\n";

inline std::string noise() {
  return std::string(stage_detail::header) +
         "noise (float[1, T2] F0_curve, float[1, 128] style_timbre) => (float[1, 1, S] x_source_0, "
         "float[1, 1, S] x_source_1) {\n" +
         upsampleConstants + upsampleLines("F0_curve", "perSample") + stage_detail::harmonicSourceLines;
}

inline std::string vocoder() {
  return std::string(stage_detail::header) +
         "vocoder (float[1, 1, T] asr, float[1, T2] F0_curve, float[1, T2] N_pred, float[1, 1, S] x_source_0, "
         "float[1, 1, S] x_source_1, float[1, 128] style_timbre) => (float[1, S] x_pre) {\n" +
         upsampleConstants + upsampleLines("N_pred", "amplitude") + R"(  sine = Reshape(x_source_0, row)
  voiced = Reshape(x_source_1, row)
  scaled = Mul(sine, amplitude)
  x_pre = Mul(scaled, voiced)
}
)";
}

// "features" [1, 2, 2D]: the F0 row, then the N row.
inline std::string decoder(int bucket, bool withFeatures = true) {
  const std::string d = std::to_string(bucket);
  const std::string d2 = std::to_string(2 * bucket);
  return std::string(stage_detail::header) + "decoder (float16[1, 1, " + d + "] asr, float16[1, " + d2 +
         "] F0_curve, float16[1, " + d2 + "] N_pred, float16[1, 128] style_timbre, float16[1, 1, " + d +
         "] mask) => (float16[1, 2, " + d2 + "] " + (withFeatures ? "features" : "hidden") + ") {\n" +
         "  axes = Constant<value = int64[1] {1}>()\n  f = Unsqueeze(F0_curve, axes)\n  a = Unsqueeze(N_pred, axes)\n"
         "  " +
         (withFeatures ? "features" : "hidden") + " = Concat<axis = 1>(f, a)\n}\n";
}

enum class GeneratorForm { a, b, weightsRow, weightsColumn, xPre, short_ };

// The sine of the pitch and amplitude rows, 300 samples a value.
inline std::string sourceGenerator(GeneratorForm form) {
  const bool b = form == GeneratorForm::b;
  const std::string featuresName = b ? "x_pre" : "features";
  std::string inputs = "float16[1, 2, F2] " + featuresName + ", float[1, 22, H] har";
  if (b) {
    inputs += ", float[1, 256] ref_s, float[1, 1, F2] mask, float[1, 1, F20] mask_x10, float[1, 1, H] mask_x60";
  } else {
    inputs += ", float16[1, 128] style_timbre";
  }
  if (form == GeneratorForm::weightsRow) inputs += ", float16[1, 1, F20] weights_x10, float16[1, 1, H] weights_x60";
  if (form == GeneratorForm::weightsColumn) inputs += ", float16[1, F20, 1] weights_x10, float16[1, H, 1] weights_x60";
  const std::string output = form == GeneratorForm::xPre ? "x_pre" : "audio";
  std::string body =
      "  first = Constant<value_int = 0>()\n  second = Constant<value_int = 1>()\n"
      "  f16 = Gather<axis = 1>(" +
      featuresName + ", first)\n  a16 = Gather<axis = 1>(" + featuresName +
      ", second)\n  f0 = Cast<to = 1>(f16)\n  amp = Cast<to = 1>(a16)\n" + upsampleConstants +
      upsampleLines("f0", "perSample") + upsampleLines("amp", "amplitude");
  if (form == GeneratorForm::short_) {
    body += sineLines("perSample", "amplitude", "whole_audio") +
            "  starts = Constant<value = int64[1] {0}>()\n  ends = Constant<value = int64[1] {-1}>()\n"
            "  axes = Constant<value = int64[1] {1}>()\n  audio = Slice(whole_audio, starts, ends, axes)\n";
  } else {
    body += sineLines("perSample", "amplitude", output);
  }
  return std::string(stage_detail::header) + "generator (" + inputs + ") => (float[1, S] " + output + ") {\n" + body +
         "}\n";
}

inline std::vector<float> hannDftBasis(bool imaginary) {
  constexpr double pi = 3.14159265358979323846;
  std::vector<float> values;
  for (int k = 0; k <= 10; ++k) {
    for (int j = 0; j < 20; ++j) {
      const double window = 0.5 - 0.5 * std::cos(2 * pi * j / 20);
      const double angle = 2 * pi * k * j / 20;
      values.push_back(static_cast<float>(imaginary ? -window * std::sin(angle) : window * std::cos(angle)));
    }
  }
  return values;
}

inline std::string floatList(const std::vector<float>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + platform::json::shortestText(values[i]);
  return out + "]";
}

}  // namespace v3_detail

inline const std::vector<float> v3SourceWeights = {0.9f, -0.4f, 0.3f, -0.2f, 0.15f, -0.1f, 0.08f, -0.05f, 0.03f};
inline constexpr float v3SourceBias = 0.01f;

inline std::string nativeSourceJson() {
  return "{\n  \"linear_weights\": " + v3_detail::floatList(v3SourceWeights) +
         ",\n  \"linear_bias\": " + platform::json::shortestText(v3SourceBias) +
         ",\n  \"real_basis\": " + v3_detail::floatList(v3_detail::hannDftBasis(false)) +
         ",\n  \"imag_basis\": " + v3_detail::floatList(v3_detail::hannDftBasis(true)) + "\n}\n";
}

// "<parent>/<name>.mlpackage", or the compiled folder.
inline std::filesystem::path writeV3Model(const std::filesystem::path& parent, const std::string& name,
                                          const std::string& text, bool compiled = false) {
  namespace ml = platform::ml;
  ml::test::TestFunction function;
  function.onnx = ml::test::onnxFromText(text);
  std::filesystem::create_directories(parent);
  return compiled ? ml::test::writeModelFolder(parent, name, {function})
                  : ml::test::writeModelPackage(parent, name, {function});
}

// The seven stages of a base folder; "ANE-zh" ships its noise compiled too.
inline void writeV3BaseModels(const std::filesystem::path& folder, bool compiledNoise) {
  namespace v = v3_detail;
  writeV3Model(folder, "KokoroAlbert", v::albert("N"));
  writeV3Model(folder, "KokoroPostAlbert", v::postAlbert());
  writeV3Model(folder, "KokoroAlignment", stage_detail::alignment());
  writeV3Model(folder, "KokoroProsody_v2", v::prosody(), true);
  writeV3Model(folder, "KokoroNoise_v2", v::noise(), compiledNoise);
  writeV3Model(folder, "KokoroVocoder", v::vocoder());
  writeV3Model(folder, "KokoroTail_v2", stage_detail::tail(), true);
}

inline void writeV3FastModels(const std::filesystem::path& folder,
                              v3_detail::GeneratorForm form = v3_detail::GeneratorForm::a) {
  for (const int bucket : v3AlbertBuckets) {
    writeV3Model(folder, "KokoroAlbert_" + std::to_string(bucket), v3_detail::albert(std::to_string(bucket)));
  }
  writeV3Model(folder, "KokoroSourceGenerator", v3_detail::sourceGenerator(form));
  platform::files::writeFileAtomically(folder / "native-source.json", nativeSourceJson());
}

inline void writeV3DecoderModels(const std::filesystem::path& folder) {
  for (const int bucket : v3DecoderBuckets) {
    writeV3Model(folder, "KokoroDecoderPre_" + std::to_string(bucket), v3_detail::decoder(bucket));
  }
}

}  // namespace dezerezizi::kokoro_models

// The seven legacy Kokoro stage models of the scripted profile, with known
// behaviour: every token id has a duration (divided by the speed), a pitch
// and an amplitude from the tables below; the alignment expands the
// durations with cumulative sums and comparisons; every frame carries its
// token's pitch in "F0" and amplitude in "N"; the noise, vocoder and tail
// make a sine at each frame's pitch scaled by its amplitude, 600 samples a
// frame, silent where the pitch is 0. Pauses and boundaries have pitch 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Dezerezizi/Kokoro/models/KokoroSymbols.h"
#include "platform/foundation/Files/AtomicFile.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/ml/testing/ModelFolderWriter.h"

namespace dezerezizi::kokoro_models {

// The boundary id and every symbol of the vocabulary.
inline constexpr int scriptedIdCount = static_cast<int>(1 + kokoroSymbols.size() + kokoroMandarinSymbols.size());
inline constexpr int scriptedSamplesPerFrame = 600;

// The boundary lasts 1 frame, space and punctuation (ids 1 to 16) 2, the
// other symbols 2 to 4.
inline float scriptedFrames(int id) { return id == 0 ? 1.0f : id <= 16 ? 2.0f : static_cast<float>(2 + id % 3); }
// Whole numbers of half cycles per frame: 100, 140, 180, 220 or 260 Hz.
inline float scriptedPitch(int id) { return id <= 16 ? 0.0f : static_cast<float>(100 + 40 * (id % 5)); }
inline float scriptedAmplitude(int) { return 0.5f; }

// The tables as JSON, for readers of the generated files.
inline std::string scriptedTableJson() {
  std::string out = "{\n  \"samplesPerFrame\": 600,\n  \"tokens\": [";
  for (int id = 0; id < scriptedIdCount; ++id) {
    out += std::string(id ? ",\n    " : "\n    ") + "{\"id\": " + std::to_string(id) +
           ", \"frames\": " + std::to_string(static_cast<int>(scriptedFrames(id))) +
           ", \"pitch\": " + std::to_string(static_cast<int>(scriptedPitch(id))) + ", \"amplitude\": 0.5}";
  }
  return out + "\n  ]\n}\n";
}

namespace stage_detail {

inline std::string table(float (*value)(int)) {
  std::string out = "float[" + std::to_string(scriptedIdCount) + "] {";
  for (int id = 0; id < scriptedIdCount; ++id) {
    const float v = value(id);
    out += (id ? ", " : "") + std::to_string(static_cast<int>(v)) + (v == static_cast<int>(v) ? ".0" : "");
  }
  return out + "}";
}

inline std::string amplitudeTable() {
  std::string out = "float[" + std::to_string(scriptedIdCount) + "] {";
  for (int id = 0; id < scriptedIdCount; ++id) out += id ? ", 0.5" : "0.5";
  return out + "}";
}

inline const char* header = "<ir_version: 8, opset_import: [\"\" : 17]>\n";

inline std::string albert() {
  return std::string(header) + R"(
albert (int32[1, N] input_ids, int32[1, N] attention_mask) => (float[1, N, 1] bert_dur) {
  ids = Cast<to = 1>(input_ids)
  mask = Cast<to = 1>(attention_mask)
  masked = Mul(ids, mask)
  axes = Constant<value = int64[1] {2}>()
  bert_dur = Unsqueeze(masked, axes)
}
)";
}

inline std::string postAlbert() {
  return std::string(header) +
         "postAlbert (float[1, N, 1] bert_dur, int32[1, N] input_ids, float[1, 128] style_s, float[1] speed, "
         "int32[1, N] attention_mask) => (float[1, N] duration, float[1, N, 1] d, float[1, 1, N] t_en) {\n"
         "  table = Constant<value = " +
         table(scriptedFrames) + R"(>()
  ids = Cast<to = 7>(input_ids)
  frames = Gather<axis = 0>(table, ids)
  duration = Div(frames, speed)
  d = Identity(bert_dur)
  t_en = Transpose<perm = [0, 2, 1]>(bert_dur)
}
)";
}

inline std::string alignment() {
  return std::string(header) + R"(
alignment (int32[1, N] pred_dur, float[1, N, 1] d, float[1, 1, N] t_en) => (float[1, 1, T] en, float[1, 1, T] asr) {
  frames = Cast<to = 1>(pred_dur)
  axis = Constant<value = int64[1] {1}>()
  ends = CumSum(frames, axis)
  total = ReduceSum<keepdims = 0>(frames)
  count = Cast<to = 7>(total)
  start = Constant<value_int = 0>()
  step = Constant<value_int = 1>()
  index = Range(start, count, step)
  indexf = Cast<to = 1>(index)
  column = Constant<value = int64[2] {-1, 1}>()
  frame = Reshape(indexf, column)
  ended = LessOrEqual(ends, frame)
  endedf = Cast<to = 1>(ended)
  token = ReduceSum<keepdims = 0>(endedf, axis)
  tokeni = Cast<to = 7>(token)
  flat = Constant<value = int64[1] {-1}>()
  ids = Reshape(d, flat)
  perFrame = Gather<axis = 0>(ids, tokeni)
  shape = Constant<value = int64[3] {1, 1, -1}>()
  en = Reshape(perFrame, shape)
  asr = Identity(en)
}
)";
}

inline std::string prosody() {
  return std::string(header) +
         "prosody (float[1, 1, T] en, float[1, 128] style_s) => (float[1, T] F0, float[1, T] N) {\n"
         "  pitch = Constant<value = " +
         table(scriptedPitch) + ">()\n  amplitude = Constant<value = " + amplitudeTable() + R"(>()
  row = Constant<value = int64[2] {1, -1}>()
  flat = Reshape(en, row)
  ids = Cast<to = 7>(flat)
  F0 = Gather<axis = 0>(pitch, ids)
  N = Gather<axis = 0>(amplitude, ids)
}
)";
}

// From the samples' pitch `perSample`: the sine, its phase run on in
// cycles and wrapped to 0 ..< 1, and where it is voiced.
inline constexpr const char* harmonicSourceLines = R"(  rate = Constant<value = float {24000.0}>()
  cycles = Div(perSample, rate)
  axis = Constant<value = int64[1] {1}>()
  phase = CumSum(cycles, axis)
  whole = Floor(phase)
  fraction = Sub(phase, whole)
  turn = Constant<value = float {6.2831853}>()
  angle = Mul(fraction, turn)
  sine = Sin(angle)
  zero = Constant<value = float {0.0}>()
  voiced = Greater(perSample, zero)
  voicedf = Cast<to = 1>(voiced)
  shape = Constant<value = int64[3] {1, 1, -1}>()
  x_source_0 = Reshape(sine, shape)
  x_source_1 = Reshape(voicedf, shape)
}
)";

// The sine's phase runs on in cycles, wrapped to 0 ..< 1.
inline std::string noise() {
  return std::string(header) + R"(
noise (float[1, T] F0_curve, float[1, 128] style_timbre) => (float[1, 1, S] x_source_0, float[1, 1, S] x_source_1) {
  column = Constant<value = int64[2] {-1, 1}>()
  f0 = Reshape(F0_curve, column)
  repeats = Constant<value = int64[2] {1, 600}>()
  up = Tile(f0, repeats)
  row = Constant<value = int64[2] {1, -1}>()
  perSample = Reshape(up, row)
)" + std::string(harmonicSourceLines);
}

inline std::string vocoder() {
  return std::string(header) +
         "vocoder (float[1, 1, T] asr, float[1, T] F0_curve, float[1, T] N_pred, float[1, 1, S] x_source_0, "
         "float[1, 1, S] x_source_1, float[1, 128] style_timbre) => (float[1, S] x_pre) {\n" +
         R"(  column = Constant<value = int64[2] {-1, 1}>()
  n = Reshape(N_pred, column)
  repeats = Constant<value = int64[2] {1, 600}>()
  up = Tile(n, repeats)
  row = Constant<value = int64[2] {1, -1}>()
  amplitude = Reshape(up, row)
  sine = Reshape(x_source_0, row)
  voiced = Reshape(x_source_1, row)
  scaled = Mul(sine, amplitude)
  x_pre = Mul(scaled, voiced)
}
)";
}

inline std::string tail() {
  return std::string(header) + R"(
tail (float[1, S] x_pre) => (float[1, S] audio) {
  audio = Identity(x_pre)
}
)";
}

inline void addMarker(const std::filesystem::path& model) {
  std::string program = platform::files::readWholeFile(model / "model.mil");
  program.insert(program.find('\n') + 1, "[FlexibleShapeInformation = \"tuple<input_ids, 1..512>\"]\n");
  platform::files::writeFileAtomically(model / "model.mil", program);
}

}  // namespace stage_detail

// The stage folders (and the float32 vocoder when asked) below `folder`,
// each with the flexible-shape marker; token inputs take 1 to 512 ids.
inline void writeScriptedStageModels(const std::filesystem::path& folder, bool float32Vocoder = true) {
  namespace ml = platform::ml;
  namespace sd = stage_detail;
  using Type = ml::MultiArrayDataType;
  std::filesystem::create_directories(folder);
  const auto tokens = [](Type type) { return ml::test::rangeConstraint(type, {{1, 1}, {1, 512}}); };
  const auto write = [&](const std::string& name, const std::string& text,
                         std::map<std::string, ml::MultiArrayConstraint> constraints) {
    ml::test::TestFunction function;
    function.onnx = ml::test::onnxFromText(text);
    function.inputConstraints = std::move(constraints);
    std::filesystem::remove_all(folder / (name + ".mlmodelc"));
    sd::addMarker(ml::test::writeModelFolder(folder, name, {function}));
  };
  write("KokoroAlbert", sd::albert(), {{"input_ids", tokens(Type::int32)}, {"attention_mask", tokens(Type::int32)}});
  write("KokoroPostAlbert", sd::postAlbert(),
        {{"input_ids", tokens(Type::int32)}, {"attention_mask", tokens(Type::int32)}});
  write("KokoroAlignment", sd::alignment(), {{"pred_dur", tokens(Type::int32)}});
  write("KokoroProsody_v2", sd::prosody(), {});
  write("KokoroNoise_v2", sd::noise(), {});
  write("KokoroVocoder", sd::vocoder(), {});
  if (float32Vocoder) write("KokoroVocoder_v2", sd::vocoder(), {});
  write("KokoroTail_v2", sd::tail(), {});
}

}  // namespace dezerezizi::kokoro_models

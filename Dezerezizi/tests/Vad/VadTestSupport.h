// The voice-activity tests' models and audio: the generated probes, the
// converted Silero folder of the build's resources, the original network
// wrapped as it is, and fixtures made at test time with espeak-ng and sox.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <onnx/onnx_pb.h>
#include <string>
#include <vector>

#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/Vad/VadManager.h"
#include "Dezerezizi/tests/AsrTestSupport.h"
#include "Dezerezizi/tests/VoiceModels.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/ml/Model/Model.h"
#include "platform/ml/testing/ModelFolderWriter.h"

namespace dezerezizi::testing {

inline std::filesystem::path speechResources() { return DEZEREZIZI_SPEECH_RESOURCES; }
inline std::filesystem::path sileroSource() { return DEZEREZIZI_SILERO_SOURCE; }
inline std::string sileroFileName() {
  std::string name(ModelNames::VAD::model);
  name.append(".mlmodelc");
  return name;
}

// A generated probe folder (make_voice_models.py).
inline std::filesystem::path sileroProbe(const std::string& profile) {
  return voiceModels() / "silero" / profile / sileroFileName();
}
// The shipped, converted network.
inline std::filesystem::path convertedSilero() {
  auto folder = speechResources() / "Models" / "silero-vad";
  const std::string file = sileroFileName();
  return folder / file;
}

inline VadManager probeManager(const std::string& profile = "probe", VadConfig config = {}) {
  return VadManager(config, platform::ml::Model::load(sileroProbe(profile)));
}

// The original file, one 32 ms step per call: "input" [1, 576], "state"
// [2, 1, 128]. Its "sr" input becomes the constant 16000 as in the
// converter: the runtime settles the network's shape tests only with it.
inline platform::ml::Model originalSilero(const std::filesystem::path& parent) {
  std::ifstream in(sileroSource() / "silero_vad_16k_op15.onnx", std::ios::binary);
  onnx::ModelProto model;
  if (!model.ParseFromIstream(&in)) throw std::runtime_error("unreadable Silero file");
  auto* graph = model.mutable_graph();
  auto* inputs = graph->mutable_input();
  for (int i = 0; i < inputs->size(); ++i) {
    if (inputs->Get(i).name() == "sr") {
      inputs->DeleteSubrange(i, 1);
      break;
    }
  }
  // Fixed shapes for one step of one stream, as the converter gives them.
  const auto fix = [](onnx::ValueInfoProto& value, std::initializer_list<std::int64_t> dims) {
    auto* shape = value.mutable_type()->mutable_tensor_type()->mutable_shape();
    shape->clear_dim();
    for (const auto d : dims) shape->add_dim()->set_dim_value(d);
  };
  for (auto& value : *graph->mutable_input()) fix(value, value.name() == "input" ? std::initializer_list<std::int64_t>{1, 576} : std::initializer_list<std::int64_t>{2, 1, 128});
  for (auto& value : *graph->mutable_output()) fix(value, value.name() == "output" ? std::initializer_list<std::int64_t>{1, 1} : std::initializer_list<std::int64_t>{2, 1, 128});
  onnx::NodeProto sr;
  sr.set_op_type("Constant");
  sr.add_output("sr");
  auto* value = sr.add_attribute();
  value->set_name("value");
  value->set_type(onnx::AttributeProto::TENSOR);
  value->mutable_t()->set_data_type(onnx::TensorProto::INT64);
  value->mutable_t()->add_int64_data(16000);
  auto* nodes = graph->mutable_node();
  nodes->Add(std::move(sr));
  std::rotate(nodes->begin(), nodes->end() - 1, nodes->end());

  using platform::ml::MultiArrayDataType;
  namespace mt = platform::ml::test;
  mt::TestFunction function;
  function.onnx = model.SerializeAsString();
  function.inputConstraints = {{"input", mt::fixedConstraint(MultiArrayDataType::float32, {1, 576})},
                               {"state", mt::fixedConstraint(MultiArrayDataType::float32, {2, 1, 128})}};
  return platform::ml::Model::load(mt::writeModelFolder(parent, "silero-original", {function}));
}

struct DirectStep {
  float probability;
  std::vector<float> state;  // [2, 1, 128]
};

// One step of the original network.
inline DirectStep directStep(const platform::ml::Model& model, const float* window576, const std::vector<float>& state) {
  using platform::ml::MultiArray;
  using platform::ml::MultiArrayDataType;
  MultiArray input({1, 576}, MultiArrayDataType::float32);
  std::copy_n(window576, 576, input.data<float>());
  MultiArray stateArray({2, 1, 128}, MultiArrayDataType::float32);
  std::copy(state.begin(), state.end(), stateArray.data<float>());
  const auto out = model.prediction(platform::ml::DictionaryFeatureProvider({{"input", input}, {"state", stateArray}}));
  const MultiArray probability = *out.multiArray("output");
  const MultiArray next = *out.multiArray("stateN");
  DirectStep step{static_cast<float>(probability.value(0)), std::vector<float>(256)};
  for (int i = 0; i < 256; ++i) step.state[static_cast<std::size_t>(i)] = static_cast<float>(next.value(i));
  return step;
}

// Whole audio as the network's own stream: 512-sample steps from a zero
// state, each with the 64 samples before it (zeros at the start); one
// probability per 4096-sample chunk, the mean of its eight steps.
inline std::vector<float> directChunkProbabilities(const platform::ml::Model& model, const std::vector<float>& audio) {
  std::vector<float> padded(64, 0.0f);
  padded.insert(padded.end(), audio.begin(), audio.end());
  std::vector<float> state(256, 0.0f);
  std::vector<float> chunks;
  for (std::size_t start = 0; start + 4096 <= audio.size(); start += 4096) {
    double sum = 0;
    for (std::size_t k = 0; k < 8; ++k) {
      const DirectStep step = directStep(model, padded.data() + start + 512 * k, state);
      sum += step.probability;
      state = step.state;
    }
    chunks.push_back(static_cast<float>(sum / 8));
  }
  return chunks;
}

// What sox makes from `input` through `effects`, as 16 kHz mono floats.
inline std::vector<float> soxSamples(const std::string& input, const std::string& effects) {
  auto folder = platform::PrivateTempFolder::create("vad-sox-");
  const auto raw = folder.path() / "out.f32";
  const std::string command = "sox -R " + input + " -r 16000 -c 1 -e floating-point -b 32 -t raw '" + raw.string() +
                              "' " + effects;
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

inline double rmsDbfs(const std::vector<float>& samples) {
  double sum = 0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return 10 * std::log10(sum / static_cast<double>(std::max<std::size_t>(samples.size(), 1)));
}

// sox noise ("whitenoise", "pinknoise") of the given length, scaled to an
// RMS level in dBFS.
inline std::vector<float> noise(const std::string& kind, double seconds, double dbfs) {
  std::vector<float> samples = soxSamples("-n", "synth " + std::to_string(seconds) + " " + kind);
  const double gain = std::pow(10.0, (dbfs - rmsDbfs(samples)) / 20);
  for (float& s : samples) s = static_cast<float>(s * gain);
  return samples;
}

// An espeak-ng sentence with its leading and trailing quiet removed, cut to
// whole chunks.
inline std::vector<float> trimmedSpeech(const std::string& text) {
  std::vector<float> speech = espeakSpeech(text);
  const auto loud = [](float s) { return std::fabs(s) > 0.02f; };
  const auto first = std::find_if(speech.begin(), speech.end(), loud);
  const auto last = std::find_if(speech.rbegin(), speech.rend(), loud).base();
  if (first >= last) return {};
  std::vector<float> trimmed(first, last);
  trimmed.resize(trimmed.size() / 4096 * 4096);
  return trimmed;
}

inline void append(std::vector<float>& to, const std::vector<float>& more) { to.insert(to.end(), more.begin(), more.end()); }
inline std::vector<float> silence(std::size_t samples) { return std::vector<float>(samples, 0.0f); }

}  // namespace dezerezizi::testing

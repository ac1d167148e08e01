// Writes the word aligner's models, deterministically (the same bytes on
// every run), in one of three profiles:
//
//   make_aligner_models scripted <folder>   the tone-alphabet pack: every
//       letter is a fixed tone, scored per 20 ms frame from its windowed
//       DFT energy; quiet frames are the blank, and the word delimiter
//       scores a little below the blank
//   make_aligner_models broken <folder>     one version folder per failure
//       that loading a pack or running its model must report
//   make_aligner_models bench <folder>      the published base model's
//       graph (AlignerGraph.h) at its real widths, with random weights
//
// The scripted profile writes <folder>/tones.json (letter frequencies and
// the tone amplitude the tests use), the version folder
// <folder>/tone-alphabet/ ("Aligner.mlmodelc" and "vocab.json"), which the
// build installs as "align-en" in <folder>/models.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Dezerezizi/models/GeneratorKit.h"
#include "TirlowEngine/Analysis/models/AlignerGraph.h"
#include "platform/onnxrt/Graph/ModelBuilder.h"

namespace {

namespace fs = std::filesystem;
using platform::onnxrt::DataType;
using platform::onnxrt::Tensor;
using Builder = platform::onnxrt::ModelBuilder;

constexpr double kPi = 3.14159265358979323846;
constexpr std::int64_t kFrame = 320;          // 20 ms at 16 kHz
constexpr std::int64_t kMaxSamples = tirlow::aligner::maxSamples;
constexpr double kFirstTone = 400.0;
constexpr double kToneStep = 100.0;           // two DFT bins of a 20 ms frame
constexpr double kQuietEnergy = 1.0;          // a Hann-windowed amplitude sum of 1
constexpr double kToneAmplitude = 0.3;
const std::string kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ'";

using dezerezizi::generators::floats;
using dezerezizi::generators::ints;

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeModel(const fs::path& parent, const std::string& onnx) {
  tirlow::aligner::writeModel(parent, onnx, kFrame);
}

// --- The tone alphabet ------------------------------------------------------

// Class ids: the blank 0, the delimiter 1, then the letters.
nlohmann::ordered_json toneVocabulary() {
  nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
  vocab["<pad>"] = 0;
  vocab["|"] = 1;
  for (std::size_t k = 0; k < kLetters.size(); ++k) vocab[std::string(1, kLetters[k])] = k + 2;
  return vocab;
}

nlohmann::ordered_json toneContract() {
  nlohmann::ordered_json c;
  c["vocab"] = toneVocabulary();
  c["blank"] = 0;
  c["wordDelimiter"] = 1;
  c["letterCase"] = "upper";
  c["unicodeNormalization"] = "NFC";
  c["sampleRate"] = 16000;
  c["frameSeconds"] = 0.02;
  c["minSamples"] = kFrame;
  c["maxSamples"] = kMaxSamples;
  c["input"] = "audio";
  c["output"] = "log_probs";
  c["computeUnits"] = "cpuOnly";
  return c;
}

struct ToneOptions {
  std::int64_t extraClasses = 0;  // output classes beyond the vocabulary
  bool halfOutput = false;        // answer in float16
  bool nanOutput = false;         // every frame's delimiter score is NaN
  std::string inputName = "audio";
};

// audio [1, N] -> log_probs [1, N / 320, classes]: per frame the Hann-
// windowed DFT energy at each letter's tone; a letter's logit is its log
// energy, the blank's the log of the quiet level, the delimiter's one less.
std::string toneGraph(const ToneOptions& options = {}) {
  const auto letters = static_cast<std::int64_t>(kLetters.size());
  const std::int64_t classes = letters + 2 + options.extraClasses;
  std::vector<float> kernel(static_cast<std::size_t>(2 * letters * kFrame));
  for (std::int64_t k = 0; k < letters; ++k) {
    const double f = kFirstTone + kToneStep * static_cast<double>(k);
    for (std::int64_t n = 0; n < kFrame; ++n) {
      const double hann = 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(n) / kFrame);
      const double angle = 2 * kPi * f * static_cast<double>(n) / 16000.0;
      kernel[static_cast<std::size_t>(k * kFrame + n)] = static_cast<float>(hann * std::cos(angle));
      kernel[static_cast<std::size_t>((letters + k) * kFrame + n)] = static_cast<float>(-hann * std::sin(angle));
    }
  }
  std::vector<float> pick(static_cast<std::size_t>(letters * classes), 0.0f);
  for (std::int64_t k = 0; k < letters; ++k) pick[static_cast<std::size_t>(k * classes + k + 2)] = 1.0f;
  std::vector<float> bias(static_cast<std::size_t>(classes), 0.0f);
  bias[0] = static_cast<float>(std::log(kQuietEnergy));
  bias[1] = static_cast<float>(std::log(kQuietEnergy) - 1.0);
  if (options.nanOutput) bias[1] = std::nanf("");
  for (std::int64_t extra = 0; extra < options.extraClasses; ++extra) {
    bias[static_cast<std::size_t>(letters + 2 + extra)] = -30.0f;
  }

  Builder b;
  b.input(options.inputName, DataType::float32, {1, "N"});
  b.initializer("signalShape", ints({1, 1, -1}));
  b.initializer("kernel", floats({2 * letters, 1, kFrame}, kernel));
  b.initializer("realStart", ints({0}));
  b.initializer("realEnd", ints({letters}));
  b.initializer("imagEnd", ints({2 * letters}));
  b.initializer("channelAxis", ints({1}));
  b.initializer("floor", floats({1}, {1e-10f}));
  b.initializer("pick", floats({letters, classes}, pick));
  b.initializer("bias", floats({classes}, bias));
  b.node("Reshape", {options.inputName, "signalShape"}, {"signal"});
  b.node("Conv", {"signal", "kernel"}, {"spectra"},
         {{"kernel_shape", std::vector<std::int64_t>{kFrame}}, {"strides", std::vector<std::int64_t>{kFrame}}});
  b.node("Slice", {"spectra", "realStart", "realEnd", "channelAxis"}, {"real"});
  b.node("Slice", {"spectra", "realEnd", "imagEnd", "channelAxis"}, {"imag"});
  b.node("Mul", {"real", "real"}, {"real2"});
  b.node("Mul", {"imag", "imag"}, {"imag2"});
  b.node("Add", {"real2", "imag2"}, {"energy"});
  b.node("Add", {"energy", "floor"}, {"energyFloored"});
  b.node("Log", {"energyFloored"}, {"logEnergy"});
  b.node("Transpose", {"logEnergy"}, {"frames"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
  b.node("MatMul", {"frames", "pick"}, {"picked"});
  b.node("Add", {"picked", "bias"}, {"logits"});
  if (options.halfOutput) {
    b.node("LogSoftmax", {"logits"}, {"scores"}, {{"axis", std::int64_t{2}}});
    b.node("Cast", {"scores"}, {"log_probs"}, {{"to", std::int64_t{10}}});
    b.output("log_probs", DataType::float16, {1, "T", classes});
  } else {
    b.node("LogSoftmax", {"logits"}, {"log_probs"}, {{"axis", std::int64_t{2}}});
    b.output("log_probs", DataType::float32, {1, "T", classes});
  }
  return b.bytes();
}

void writeVersion(const fs::path& folder, const nlohmann::ordered_json& contract, const std::string& onnx) {
  fs::create_directories(folder);
  writeText(folder / "vocab.json", contract.dump(2) + "\n");
  writeModel(folder, onnx);
}

void writeScripted(const fs::path& folder) {
  nlohmann::ordered_json tones;
  tones["frameSeconds"] = 0.02;
  tones["amplitude"] = kToneAmplitude;
  nlohmann::ordered_json frequencies = nlohmann::ordered_json::object();
  for (std::size_t k = 0; k < kLetters.size(); ++k) {
    frequencies[std::string(1, kLetters[k])] = kFirstTone + kToneStep * static_cast<double>(k);
  }
  tones["frequencies"] = frequencies;
  writeText(folder / "tones.json", tones.dump(2) + "\n");

  const std::string graph = toneGraph();
  writeVersion(folder / "tone-alphabet", toneContract(), graph);
}

// --- Broken version folders ---------------------------------------------------

void writeBroken(const fs::path& folder) {
  fs::remove_all(folder);
  const std::string graph = toneGraph();
  const auto variant = [&](const std::string& name, const std::function<void(nlohmann::ordered_json&)>& change,
                           const std::string& onnx) {
    nlohmann::ordered_json contract = toneContract();
    change(contract);
    writeVersion(folder / name, contract, onnx);
  };
  const auto same = [](nlohmann::ordered_json&) {};

  // Loading: no contract, no model, a damaged model, names the model lacks.
  writeModel(folder / "no-vocabulary", graph);
  fs::create_directories(folder / "no-model");
  writeText(folder / "no-model" / "vocab.json", toneContract().dump());
  variant("damaged-model", same, graph);
  writeText(folder / "damaged-model" / "Aligner.mlmodelc" / "coremldata.bin", R"({"formatVersion": 1, "functions": [)");
  variant("unknown-output", [](auto& c) { c["output"] = "logits"; }, graph);
  variant("unknown-input", [](auto& c) { c["input"] = "samples"; }, graph);

  // The contract: one file per check, and one whose first failing check
  // hides a later one.
  variant("not-json", same, graph);
  writeText(folder / "not-json" / "vocab.json", "{\"vocab\": ");
  variant("wrong-type", [](auto& c) { c["blank"] = "0"; }, graph);
  variant("no-frame-length", [](auto& c) { c.erase("frameSeconds"); }, graph);
  variant("rate-and-case", [](auto& c) { c["sampleRate"] = 22050; c["letterCase"] = "title"; }, graph);
  variant("normalization", [](auto& c) { c["unicodeNormalization"] = "NFD"; }, graph);
  variant("letter-case", [](auto& c) { c["letterCase"] = "title"; }, graph);
  variant("compute-units", [](auto& c) { c["computeUnits"] = "all"; }, graph);
  variant("ids", [](auto& c) { c["vocab"]["'"] = 40; }, graph);
  variant("blank", [](auto& c) { c["blank"] = 29; }, graph);
  variant("delimiter", [](auto& c) { c["wordDelimiter"] = -1; }, graph);
  variant("window-limits", [](auto& c) { c["maxSamples"] = 319; }, graph);

  // The model's answers.
  variant("wide-output", same, toneGraph({.extraClasses = 1}));
  variant("half-output", same, toneGraph({.halfOutput = true}));
  variant("nan-output", same, toneGraph({.nanOutput = true}));
}

// --- The bench aligner ----------------------------------------------------------

// Uniform in ±sqrt(3 / fan-in) from a fixed seed, in the order the graph
// reads the tensors; biases 0 and norm scales 1.
tirlow::aligner::Weights randomWeights() {
  auto engine = std::make_shared<std::mt19937>(20261216);
  return [engine](const tirlow::aligner::ExpectedTensor& tensor) {
    std::size_t count = 1;
    for (const std::int64_t d : tensor.shape) count *= static_cast<std::size_t>(d);
    const bool norm = tensor.name.find("norm.") != std::string::npos;
    if (tensor.name.ends_with(".bias")) return std::vector<float>(count, 0.0f);
    if (norm) return std::vector<float>(count, 1.0f);
    const std::size_t fanIn = tensor.shape.size() > 1 ? count / static_cast<std::size_t>(tensor.shape[0]) : 1;
    const float bound = std::sqrt(3.0f / static_cast<float>(std::max<std::size_t>(fanIn, 1)));
    std::uniform_real_distribution<float> u(-bound, bound);
    std::vector<float> w(count);
    for (auto& x : w) x = u(*engine);
    return w;
  };
}

void writeBench(const fs::path& folder) {
  nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
  vocab["<pad>"] = 0;
  vocab["|"] = 1;
  for (int k = 0; k < 26; ++k) vocab[std::string(1, static_cast<char>('A' + k))] = k + 2;
  vocab["'"] = 28;
  vocab["-"] = 29;
  vocab["<s>"] = 30;
  vocab["</s>"] = 31;
  const auto architecture = tirlow::aligner::Architecture::base(static_cast<std::int64_t>(vocab.size()));
  const auto contract = tirlow::aligner::contract(vocab, 0, 1, "upper", architecture, kMaxSamples);
  fs::create_directories(folder);
  writeText(folder / "vocab.json", contract.dump(2) + "\n");
  // Bench packs compute on bfloat16 weights where the processor can.
  platform::ml::ModelMetadata metadata;
  metadata.author = "Tirlow bench aligner";
  metadata.creatorDefined[std::string(platform::ml::reducedPrecisionKey)] = "reduced";
  tirlow::aligner::writeModel(folder, tirlow::aligner::buildGraph(architecture, randomWeights()),
                              architecture.receptiveSamples(), metadata);
}

}  // namespace

int main(int argc, char** argv) {
  return dezerezizi::generators::runProfiles(argc, argv, "make_aligner_models",
                                             {{"scripted", writeScripted}, {"broken", writeBroken}, {"bench", writeBench}});
}

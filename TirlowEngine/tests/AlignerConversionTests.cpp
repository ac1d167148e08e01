// The converter of published wav2vec 2.0 CTC checkpoints, run as the pack
// store runs it, on a small checkpoint made here with the published tensor
// names and shapes scaled down. Each stage of the converted graph is
// compared with a reference computed here from the checkpoint's own
// tensors, fed with the graph's own value before that stage, so a wrong
// transpose or a missed scale fails at the stage where it happens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Dezerezizi/tests/support/SafetensorsWriter.h"
#include "TirlowEngine/Analysis/CtcAligner.h"
#include "TirlowEngine/Analysis/models/AlignerGraph.h"
#include "TirlowEngine/LanguagePacks/Layout.h"
#include "TirlowEngine/LanguagePacks/PackBuilder.h"
#include "TirlowEngine/LanguagePacks/PackRecipe.h"
#include "TirlowEngine/tests/support/InstallPack.h"
#include "TirlowEngine/tests/support/LocalHub.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"
#include "platform/ml/Model/Model.h"
#include "platform/ml/testing/ModelFolderWriter.h"
#include "platform/onnxrt/testing/ModelBuilder.h"

namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using nlohmann::ordered_json;
using tirlow::CTCAligner;
namespace values = tirlow::aligner::values;

// The published vocabulary file, as its maker wrote it.
constexpr const char* publishedVocabulary =
    R"({"<pad>": 0, "<s>": 1, "</s>": 2, "<unk>": 3, "|": 4, "E": 5, "T": 6, "A": 7, "O": 8, "N": 9, "I": 10, )"
    R"("H": 11, "S": 12, "R": 13, "D": 14, "L": 15, "U": 16, "M": 17, "W": 18, "C": 19, "F": 20, "G": 21, )"
    R"("Y": 22, "P": 23, "B": 24, "V": 25, "K": 26, "'": 27, "X": 28, "J": 29, "Q": 30, "Z": 31})";

struct Tensor {
  std::vector<std::int64_t> shape;
  std::vector<float> values;
  std::string dtype = "F32";
};

// A small checkpoint laid out as its maker publishes one.
struct SmallCheckpoint {
  ordered_json config;
  ordered_json preprocessor;
  std::string vocabulary = publishedVocabulary;
  std::string card = "---\nlanguage: en\nlicense: apache-2.0\n---\n\n# A model\n";
  std::map<std::string, Tensor> tensors;

  static constexpr std::int64_t width = 8, heads = 2, feedForward = 12, layers = 2, positionKernel = 6,
                                positionGroups = 2, classes = 32;
  static inline const std::vector<std::int64_t> convWidths{6, 5, 5}, convKernels{10, 3, 2}, convStrides{5, 2, 2};

  SmallCheckpoint() {
    config = ordered_json::parse(R"({
      "architectures": ["Wav2Vec2ForCTC"], "model_type": "wav2vec2", "conv_bias": false,
      "conv_dim": [6, 5, 5], "conv_kernel": [10, 3, 2], "conv_stride": [5, 2, 2], "num_feat_extract_layers": 3,
      "do_stable_layer_norm": false, "feat_extract_activation": "gelu", "feat_extract_norm": "group",
      "hidden_act": "gelu", "hidden_size": 8, "intermediate_size": 12, "layer_norm_eps": 1e-05,
      "num_attention_heads": 2, "num_conv_pos_embedding_groups": 2, "num_conv_pos_embeddings": 6,
      "num_hidden_layers": 2, "pad_token_id": 0, "vocab_size": 32, "hidden_dropout": 0.1
    })");
    preprocessor = ordered_json::parse(
        R"({"do_normalize": true, "feature_size": 1, "padding_side": "right", "padding_value": 0.0,
            "return_attention_mask": false, "sampling_rate": 16000})");
    dezerezizi::testing::SplitMix64 random(124);
    const auto draw = [&](std::vector<std::int64_t> shape, float scale, float offset = 0) {
      std::int64_t n = 1;
      for (const auto d : shape) n *= d;
      Tensor t{shape, std::vector<float>(static_cast<std::size_t>(n))};
      for (float& v : t.values) {
        v = offset + scale * (static_cast<float>(random.below(2000001)) / 1000000.0f - 1.0f);
      }
      return t;
    };
    std::int64_t channels = 1;
    for (std::size_t i = 0; i < convWidths.size(); ++i) {
      const std::string prefix = "wav2vec2.feature_extractor.conv_layers." + std::to_string(i) + ".";
      tensors[prefix + "conv.weight"] =
          draw({convWidths[i], channels, convKernels[i]}, 1.5f / std::sqrt(float(channels * convKernels[i])));
      channels = convWidths[i];
    }
    tensors["wav2vec2.feature_extractor.conv_layers.0.layer_norm.weight"] = draw({6}, 0.3f, 1.0f);
    tensors["wav2vec2.feature_extractor.conv_layers.0.layer_norm.bias"] = draw({6}, 0.3f);
    tensors["wav2vec2.feature_projection.layer_norm.weight"] = draw({5}, 0.3f, 1.0f);
    tensors["wav2vec2.feature_projection.layer_norm.bias"] = draw({5}, 0.3f);
    tensors["wav2vec2.feature_projection.projection.weight"] = draw({width, 5}, 0.6f);
    tensors["wav2vec2.feature_projection.projection.bias"] = draw({width}, 0.2f);
    tensors["wav2vec2.encoder.pos_conv_embed.conv.weight_g"] = draw({1, 1, positionKernel}, 0.5f, 1.0f);
    tensors["wav2vec2.encoder.pos_conv_embed.conv.weight_v"] =
        draw({width, width / positionGroups, positionKernel}, 1.0f);
    tensors["wav2vec2.encoder.pos_conv_embed.conv.bias"] = draw({width}, 0.2f);
    tensors["wav2vec2.encoder.layer_norm.weight"] = draw({width}, 0.3f, 1.0f);
    tensors["wav2vec2.encoder.layer_norm.bias"] = draw({width}, 0.3f);
    for (std::int64_t l = 0; l < layers; ++l) {
      const std::string prefix = "wav2vec2.encoder.layers." + std::to_string(l) + ".";
      for (const char* p : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
        tensors[prefix + "attention." + p + ".weight"] = draw({width, width}, 0.6f);
        tensors[prefix + "attention." + p + ".bias"] = draw({width}, 0.2f);
      }
      tensors[prefix + "layer_norm.weight"] = draw({width}, 0.3f, 1.0f);
      tensors[prefix + "layer_norm.bias"] = draw({width}, 0.3f);
      tensors[prefix + "feed_forward.intermediate_dense.weight"] = draw({feedForward, width}, 0.6f);
      tensors[prefix + "feed_forward.intermediate_dense.bias"] = draw({feedForward}, 0.2f);
      tensors[prefix + "feed_forward.output_dense.weight"] = draw({width, feedForward}, 0.5f);
      tensors[prefix + "feed_forward.output_dense.bias"] = draw({width}, 0.2f);
      tensors[prefix + "final_layer_norm.weight"] = draw({width}, 0.3f, 1.0f);
      tensors[prefix + "final_layer_norm.bias"] = draw({width}, 0.3f);
    }
    tensors["lm_head.weight"] = draw({classes, width}, 1.0f);
    tensors["lm_head.bias"] = draw({classes}, 0.5f);
  }

  const Tensor& operator[](const std::string& name) const { return tensors.at(name); }

  void write(const fs::path& folder) const {
    fs::create_directories(folder);
    std::ofstream(folder / "config.json") << config.dump(2);
    std::ofstream(folder / "preprocessor_config.json") << preprocessor.dump(2);
    std::ofstream(folder / "vocab.json") << vocabulary;
    std::ofstream(folder / "README.md") << card;
    dezerezizi::testing::SafetensorsLayout layout;
    layout.metadata = ordered_json{{"format", "pt"}};
    for (const auto& [name, t] : tensors) {
      if (t.dtype == "F32") {
        layout.tensors.push_back(dezerezizi::testing::f32Tensor(name, t.shape, t.values));
      } else if (t.dtype == "F16") {
        layout.tensors.push_back(dezerezizi::testing::f16Tensor(name, t.shape, t.values));
      } else {
        std::vector<std::int32_t> ints(t.values.begin(), t.values.end());
        layout.tensors.push_back(dezerezizi::testing::i32Tensor(name, t.shape, ints));
      }
    }
    dezerezizi::testing::writeSafetensors(folder / "model.safetensors", layout);
  }
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct ConverterRun {
  int status = -1;
  std::string out;
  std::string err;
};

// The checkpoint's arguments as the store passes them: the built-in
// recipe's unless a test names another checkpoint.
std::string checkpointArguments(std::vector<std::string> arguments = {}) {
  if (arguments.empty()) {
    arguments = tirlow::PackRecipe::find(tirlow::PackRecipe::builtIn(), "align-en")->checkpointArguments();
  }
  std::string text;
  for (const auto& argument : arguments) text += " '" + argument + "'";
  return text;
}

// The converter as the store runs it.
ConverterRun convert(const fs::path& source, const fs::path& out, const fs::path& scratch,
                     const std::vector<std::string>& checkpoint = {}) {
  const auto q = [](const fs::path& p) { return "'" + p.string() + "'"; };
  const std::string command = q(TIRLOW_ALIGN_EN_CONVERTER) + " --source " + q(source) + " --out " + q(out) +
                              checkpointArguments(checkpoint) + " >" + q(scratch / "stdout.txt") + " 2>" +
                              q(scratch / "stderr.txt");
  ConverterRun run;
  const int status = std::system(command.c_str());
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = readFile(scratch / "stdout.txt");
  run.err = readFile(scratch / "stderr.txt");
  return run;
}

// --- The reference computation ------------------------------------------------

using Matrix = std::vector<std::vector<double>>;  // [rows][columns]

double gelu(double x) { return 0.5 * x * (1 + std::erf(x / std::sqrt(2.0))); }

std::vector<double> layerNorm(const std::vector<double>& x, const Tensor& scale, const Tensor& shift, double eps) {
  double mean = 0, variance = 0;
  for (const double v : x) mean += v;
  mean /= static_cast<double>(x.size());
  for (const double v : x) variance += (v - mean) * (v - mean);
  variance /= static_cast<double>(x.size());
  std::vector<double> y(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) y[i] = (x[i] - mean) / std::sqrt(variance + eps) * scale.values[i] + shift.values[i];
  return y;
}

// rows × [out, in] weight (as published) + bias.
Matrix linear(const Matrix& x, const Tensor& weight, const Tensor& bias) {
  const auto out = static_cast<std::size_t>(weight.shape[0]), in = static_cast<std::size_t>(weight.shape[1]);
  Matrix y(x.size(), std::vector<double>(out));
  for (std::size_t t = 0; t < x.size(); ++t) {
    for (std::size_t o = 0; o < out; ++o) {
      double sum = bias.values[o];
      for (std::size_t i = 0; i < in; ++i) sum += weight.values[o * in + i] * x[t][i];
      y[t][o] = sum;
    }
  }
  return y;
}

Matrix transposed(const Matrix& x) {
  Matrix y(x[0].size(), std::vector<double>(x.size()));
  for (std::size_t i = 0; i < x.size(); ++i) {
    for (std::size_t j = 0; j < x[0].size(); ++j) y[j][i] = x[i][j];
  }
  return y;
}

// A graph value [1, a, b] as a × b rows.
Matrix rowsOf(const ml::MultiArray& array) {
  const ml::Shape& shape = array.shape();
  const ml::Shape& strides = array.strides();
  EXPECT_EQ(shape.size(), 3u);
  Matrix m(static_cast<std::size_t>(shape[1]), std::vector<double>(static_cast<std::size_t>(shape[2])));
  const float* data = array.data<float>();
  for (std::int64_t i = 0; i < shape[1]; ++i) {
    for (std::int64_t j = 0; j < shape[2]; ++j) m[i][j] = data[i * strides[1] + j * strides[2]];
  }
  return m;
}

void expectNear(const Matrix& got, const Matrix& want, const std::string& stage) {
  ASSERT_EQ(got.size(), want.size()) << stage;
  ASSERT_EQ(got[0].size(), want[0].size()) << stage;
  double worst = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    for (std::size_t j = 0; j < got[i].size(); ++j) {
      worst = std::max(worst, std::fabs(got[i][j] - want[i][j]) / (1e-3 + std::fabs(want[i][j])));
    }
  }
  EXPECT_LT(worst, 2e-3) << stage << ": the graph's values differ from the reference";
}

class AlignerConversion : public ::testing::Test {
 protected:
  AlignerConversion() : temp_(platform::PrivateTempFolder::create("align-convert-")) {}

  fs::path path(const std::string& name) const { return temp_.path() / name; }

  // Converts `checkpoint` into a fresh folder and returns the run.
  ConverterRun convertInto(const SmallCheckpoint& checkpoint, const fs::path& out) {
    const fs::path source = path("source-" + std::to_string(++runs_));
    checkpoint.write(source);
    fs::create_directories(out);
    return convert(source, out, temp_.path());
  }

  // Runs the converted graph with its stage values as outputs.
  ml::DictionaryFeatureProvider stages(const fs::path& out, const std::vector<float>& audio) {
    std::vector<std::pair<std::string, int>> wanted{{values::normalizedInput, 2}, {values::projected, 3},
                                                    {values::encoderInput, 3}, {values::logits, 3}};
    for (std::int64_t i = 0; i < 3; ++i) wanted.emplace_back(values::conv(i), 3);
    for (std::int64_t l = 0; l < SmallCheckpoint::layers; ++l) wanted.emplace_back(values::layer(l), 3);
    const std::string onnx = platform::onnxrt::test::withValuesAsOutputs(
        readFile(out / "Aligner.mlmodelc" / "weights" / "main.onnx"), wanted);
    const fs::path parent = path("probe-" + std::to_string(++probes_));
    fs::create_directories(parent);
    const fs::path probe = ml::test::writeModelFolder(parent, "Probe", onnx);
    const ml::Model model = ml::Model::load(probe);
    ml::MultiArray input({1, static_cast<std::int64_t>(audio.size())}, ml::MultiArrayDataType::float32);
    std::copy(audio.begin(), audio.end(), input.data<float>());
    return model.prediction(ml::DictionaryFeatureProvider({{"audio", input}}));
  }

  // The log-probabilities of the converted graph as the aligner reads
  // them: the graph alone, whose plan no probe outputs change.
  Matrix logProbabilities(const fs::path& out, const std::vector<float>& audio) {
    const fs::path folder = path("loaded-" + std::to_string(++probes_));
    fs::create_directories(folder);
    fs::copy(out, folder / "1.0", fs::copy_options::recursive);
    const CTCAligner::LogProbabilities p = CTCAligner::load(folder / "1.0").model(audio);
    Matrix m(static_cast<std::size_t>(p.frames), std::vector<double>(static_cast<std::size_t>(p.classes)));
    for (std::int64_t t = 0; t < p.frames; ++t) {
      for (std::int64_t k = 0; k < p.classes; ++k) {
        m[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)] =
            p.values[static_cast<std::size_t>(t * p.classes + k)];
      }
    }
    return m;
  }

  platform::PrivateTempFolder temp_;
  int runs_ = 0;
  int probes_ = 0;
};

std::vector<float> testAudio(std::size_t n) {
  dezerezizi::testing::SplitMix64 random(7);
  std::vector<float> audio(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Off-centre and not of unit variance, so the input's normalisation shows.
    audio[i] = 0.05f + 0.3f * std::sin(0.05f * static_cast<float>(i)) +
               0.1f * (static_cast<float>(random.below(1001)) / 500.0f - 1.0f);
  }
  return audio;
}

TEST_F(AlignerConversion, EachStageOfTheGraphMatchesTheReference) {
  const SmallCheckpoint c;
  const fs::path out = path("pack");
  const ConverterRun run = convertInto(c, out);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<float> audio = testAudio(400);
  const auto graph = stages(out, audio);
  const auto value = [&](const std::string& name) { return rowsOf(*graph.multiArray(name)); };

  // The input: zero mean and unit variance over the window.
  double mean = 0, variance = 0;
  for (const float v : audio) mean += v;
  mean /= static_cast<double>(audio.size());
  for (const float v : audio) variance += (v - mean) * (v - mean);
  variance /= static_cast<double>(audio.size());
  std::vector<double> x(audio.size());
  for (std::size_t i = 0; i < audio.size(); ++i) x[i] = (audio[i] - mean) / std::sqrt(variance + 1e-7);
  {
    const std::optional<ml::MultiArray> normalized = graph.multiArray(values::normalizedInput);
    ASSERT_TRUE(normalized);
    ASSERT_EQ(normalized->shape(), (ml::Shape{1, static_cast<std::int64_t>(audio.size())}));
    Matrix got(1), want(1, x);
    for (std::size_t i = 0; i < audio.size(); ++i) got[0].push_back(normalized->data<float>()[i]);
    expectNear(got, want, "the input's normalisation");
  }

  // The first convolution (stride 5, no bias), its group norm of one
  // channel per group, GELU: [channels][frames].
  {
    const Tensor& w = c["wav2vec2.feature_extractor.conv_layers.0.conv.weight"];
    const Tensor& scale = c["wav2vec2.feature_extractor.conv_layers.0.layer_norm.weight"];
    const Tensor& shift = c["wav2vec2.feature_extractor.conv_layers.0.layer_norm.bias"];
    const std::size_t channels = 6, kernel = 10, stride = 5, frames = (audio.size() - kernel) / stride + 1;
    Matrix y(channels, std::vector<double>(frames));
    for (std::size_t o = 0; o < channels; ++o) {
      for (std::size_t t = 0; t < frames; ++t) {
        for (std::size_t k = 0; k < kernel; ++k) y[o][t] += w.values[o * kernel + k] * x[t * stride + k];
      }
      double m = 0, v = 0;
      for (const double e : y[o]) m += e;
      m /= static_cast<double>(frames);
      for (const double e : y[o]) v += (e - m) * (e - m);
      v /= static_cast<double>(frames);
      for (double& e : y[o]) e = gelu((e - m) / std::sqrt(v + 1e-5) * scale.values[o] + shift.values[o]);
    }
    expectNear(value(values::conv(0)), y, "the first convolution with its group norm");
  }

  // The later convolutions (no norm), each from the graph's value before it:
  // [channels][frames] in, [channels][frames] out.
  for (std::int64_t layer = 1; layer < 3; ++layer) {
    const Matrix in = value(values::conv(layer - 1));
    const Tensor& w = c["wav2vec2.feature_extractor.conv_layers." + std::to_string(layer) + ".conv.weight"];
    const auto l = static_cast<std::size_t>(layer);
    const std::size_t out = static_cast<std::size_t>(SmallCheckpoint::convWidths[l]), channels = in.size();
    const auto kernel = static_cast<std::size_t>(SmallCheckpoint::convKernels[l]);
    const auto stride = static_cast<std::size_t>(SmallCheckpoint::convStrides[l]);
    const std::size_t frames = (in[0].size() - kernel) / stride + 1;
    Matrix y(out, std::vector<double>(frames));
    for (std::size_t o = 0; o < out; ++o) {
      for (std::size_t t = 0; t < frames; ++t) {
        double sum = 0;
        for (std::size_t i = 0; i < channels; ++i) {
          for (std::size_t k = 0; k < kernel; ++k) sum += w.values[(o * channels + i) * kernel + k] * in[i][t * stride + k];
        }
        y[o][t] = gelu(sum);
      }
    }
    expectNear(value(values::conv(layer)), y, "convolution " + std::to_string(layer));
  }

  // The feature projection: layer norm over the channels, then [out, in].
  const Matrix features = transposed(value(values::conv(2)));
  Matrix projected;
  for (const auto& row : features) {
    projected.push_back(layerNorm(row, c["wav2vec2.feature_projection.layer_norm.weight"],
                                  c["wav2vec2.feature_projection.layer_norm.bias"], 1e-5));
  }
  projected = linear(projected, c["wav2vec2.feature_projection.projection.weight"],
                     c["wav2vec2.feature_projection.projection.bias"]);
  expectNear(value(values::projected), projected, "the feature projection");

  // The positional convolution: its weight g · v / ‖v‖ (norm over the
  // output and input channels of each tap), 2 groups, padded by half the
  // kernel on both sides with the last frame dropped, GELU, added, normed.
  {
    const Matrix h = value(values::projected);  // [T][width]
    const Tensor& g = c["wav2vec2.encoder.pos_conv_embed.conv.weight_g"];
    const Tensor& v = c["wav2vec2.encoder.pos_conv_embed.conv.weight_v"];
    const Tensor& bias = c["wav2vec2.encoder.pos_conv_embed.conv.bias"];
    const std::size_t width = 8, perGroup = 4, kernel = 6, frames = h.size(), pad = kernel / 2;
    std::vector<double> weight(v.values.size());
    for (std::size_t k = 0; k < kernel; ++k) {
      double norm = 0;
      for (std::size_t o = 0; o < width; ++o) {
        for (std::size_t i = 0; i < perGroup; ++i) norm += std::pow(v.values[(o * perGroup + i) * kernel + k], 2);
      }
      for (std::size_t o = 0; o < width; ++o) {
        for (std::size_t i = 0; i < perGroup; ++i) {
          const std::size_t at = (o * perGroup + i) * kernel + k;
          weight[at] = g.values[k] * v.values[at] / std::sqrt(norm);
        }
      }
    }
    // All frames of the padded convolution, then the last one dropped.
    const std::size_t padded = frames + 2 * pad - kernel + 1;
    ASSERT_EQ(padded, frames + 1);
    Matrix positioned(frames, std::vector<double>(width));
    for (std::size_t t = 0; t < frames; ++t) {
      for (std::size_t o = 0; o < width; ++o) {
        const std::size_t group = o / perGroup;
        double sum = bias.values[o];
        for (std::size_t i = 0; i < perGroup; ++i) {
          for (std::size_t k = 0; k < kernel; ++k) {
            const auto source = static_cast<std::ptrdiff_t>(t + k) - static_cast<std::ptrdiff_t>(pad);
            if (source < 0 || source >= static_cast<std::ptrdiff_t>(frames)) continue;
            sum += weight[(o * perGroup + i) * kernel + k] * h[static_cast<std::size_t>(source)][group * perGroup + i];
          }
        }
        positioned[t][o] = h[t][o] + gelu(sum);
      }
      positioned[t] = layerNorm(positioned[t], c["wav2vec2.encoder.layer_norm.weight"],
                                c["wav2vec2.encoder.layer_norm.bias"], 1e-5);
    }
    expectNear(value(values::encoderInput), positioned, "the positional convolution");
  }

  // One transformer layer: attention of 2 heads (scaled by 1/sqrt(4)), add,
  // norm; GELU feed-forward, add, norm.
  {
    const Matrix h = value(values::encoderInput);
    const std::string p = "wav2vec2.encoder.layers.0.";
    const Matrix q = linear(h, c[p + "attention.q_proj.weight"], c[p + "attention.q_proj.bias"]);
    const Matrix k = linear(h, c[p + "attention.k_proj.weight"], c[p + "attention.k_proj.bias"]);
    const Matrix v = linear(h, c[p + "attention.v_proj.weight"], c[p + "attention.v_proj.bias"]);
    const std::size_t frames = h.size(), headWidth = 4;
    Matrix mixed(frames, std::vector<double>(8));
    for (std::size_t head = 0; head < 2; ++head) {
      for (std::size_t t = 0; t < frames; ++t) {
        std::vector<double> scores(frames);
        for (std::size_t s = 0; s < frames; ++s) {
          for (std::size_t d = 0; d < headWidth; ++d) scores[s] += q[t][head * headWidth + d] * k[s][head * headWidth + d];
          scores[s] /= std::sqrt(static_cast<double>(headWidth));
        }
        const double top = *std::max_element(scores.begin(), scores.end());
        double total = 0;
        for (double& e : scores) total += (e = std::exp(e - top));
        for (std::size_t s = 0; s < frames; ++s) {
          for (std::size_t d = 0; d < headWidth; ++d) mixed[t][head * headWidth + d] += scores[s] / total * v[s][head * headWidth + d];
        }
      }
    }
    const Matrix attended = linear(mixed, c[p + "attention.out_proj.weight"], c[p + "attention.out_proj.bias"]);
    Matrix normed(frames);
    for (std::size_t t = 0; t < frames; ++t) {
      std::vector<double> sum(8);
      for (std::size_t d = 0; d < 8; ++d) sum[d] = h[t][d] + attended[t][d];
      normed[t] = layerNorm(sum, c[p + "layer_norm.weight"], c[p + "layer_norm.bias"], 1e-5);
    }
    Matrix inner = linear(normed, c[p + "feed_forward.intermediate_dense.weight"],
                          c[p + "feed_forward.intermediate_dense.bias"]);
    for (auto& row : inner) {
      for (double& e : row) e = gelu(e);
    }
    const Matrix fed = linear(inner, c[p + "feed_forward.output_dense.weight"], c[p + "feed_forward.output_dense.bias"]);
    Matrix layer(frames);
    for (std::size_t t = 0; t < frames; ++t) {
      std::vector<double> sum(8);
      for (std::size_t d = 0; d < 8; ++d) sum[d] = normed[t][d] + fed[t][d];
      layer[t] = layerNorm(sum, c[p + "final_layer_norm.weight"], c[p + "final_layer_norm.bias"], 1e-5);
    }
    expectNear(value(values::layer(0)), layer, "the first transformer layer");
  }

  // The CTC head: [classes, width], then log-probabilities per frame.
  {
    Matrix logits = linear(value(values::layer(1)), c["lm_head.weight"], c["lm_head.bias"]);
    expectNear(value(values::logits), logits, "the CTC head");
    for (auto& row : logits) {
      const double top = *std::max_element(row.begin(), row.end());
      double total = 0;
      for (const double e : row) total += std::exp(e - top);
      for (double& e : row) e -= top + std::log(total);
    }
    expectNear(logProbabilities(out, audio), logits, "the log-probabilities");
  }
}

// The pack as the store installs it from the checkpoint a hub serves at the
// built-in recipe's commit: the aligner loads it from the models folder, its
// contract says what the checkpoint's files say, the licence and the source
// travel with it, and the progress lines are what the store reads.
TEST_F(AlignerConversion, WritesAPackTheAlignerLoads) {
  const SmallCheckpoint c;
  const fs::path root = path("models");
  const fs::path served = path("served");
  c.write(served);
  tirlow::PackRecipe recipe = tirlow::testing::builtInRecipe("align-en");
  tirlow::testing::LocalHub hub;
  hub.serveAll(*recipe.hub, served);
  tirlow::PackBuilder::install(recipe, hub.context(root, {{recipe.converter, {TIRLOW_ALIGN_EN_CONVERTER}}}));
  EXPECT_EQ(tirlow::Layout{root}.installedVersion(recipe.id), recipe.version);
  const fs::path version = tirlow::testing::installedContent(recipe.id, root);

  const CTCAligner aligner = CTCAligner::load(CTCAligner::locatePack("en-GB", root));
  const CTCAligner::Contract& contract = aligner.contract;
  EXPECT_EQ(contract.vocabulary.size(), 32u);
  EXPECT_EQ(contract.vocabulary.at("E"), 5);
  EXPECT_EQ(contract.vocabulary.at("'"), 27);
  EXPECT_EQ(contract.blank, 0);
  EXPECT_EQ(contract.wordDelimiter, std::optional<std::int64_t>(4));
  EXPECT_EQ(contract.letterCase, CTCAligner::Contract::LetterCase::upper);
  // Strides 5 · 2 · 2 samples per frame; kernels 10, 3, 2 reach 10 + 2·5 + 1·10 samples.
  EXPECT_DOUBLE_EQ(contract.frameSeconds, 20.0 / 16000.0);
  EXPECT_EQ(contract.minSamples, 30);
  EXPECT_EQ(contract.maxSamples, tirlow::aligner::maxSamples);
  EXPECT_EQ(contract.replacements, (std::vector<CTCAligner::Contract::Replacement>{{"\u2019", "'"}}));

  // The loaded model gives one row of log-probabilities per frame.
  const std::vector<float> audio = testAudio(400);
  const CTCAligner::LogProbabilities p = aligner.model(audio);
  EXPECT_EQ(p.frames, (((400 - 10) / 5 + 1 - 3) / 2 + 1 - 2) / 2 + 1);
  EXPECT_EQ(p.classes, 32);
  for (std::int64_t t = 0; t < p.frames; ++t) {
    double total = 0;
    for (std::int64_t k = 0; k < p.classes; ++k) total += std::exp(p.values[static_cast<std::size_t>(t * 32 + k)]);
    EXPECT_NEAR(total, 1.0, 1e-4);
  }

  const std::string licence = readFile(version / "LICENSE.txt");
  EXPECT_NE(licence.find("facebook/wav2vec2-base-960h"), std::string::npos);
  EXPECT_NE(licence.find("Apache License"), std::string::npos);
  EXPECT_NE(licence.find("Version 2.0"), std::string::npos);
  const auto source = nlohmann::json::parse(readFile(version / "source.json"));
  EXPECT_EQ(source.at("repository"), recipe.hub->repository);
  EXPECT_EQ(source.at("commit"), recipe.hub->commit);

  // Fractions from 0 to 1, never backwards, and nothing but them.
  const ConverterRun run = convertInto(c, path("direct"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::istringstream lines(run.out);
  std::vector<double> fractions;
  int others = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("progress "))
      fractions.push_back(std::stod(line.substr(9)));
    else
      ++others;
  }
  ASSERT_FALSE(fractions.empty());
  EXPECT_EQ(fractions.front(), 0.0);
  EXPECT_EQ(fractions.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_EQ(others, 0) << run.out;
}

// The same checkpoint converts to the same bytes, and its weights in half
// precision (as some makers publish them) give the graph the same values.
TEST_F(AlignerConversion, ConvertsHalfPrecisionWeightsAndRepeatsItsBytes) {
  const SmallCheckpoint c;
  ASSERT_EQ(convertInto(c, path("first")).status, 0);
  ASSERT_EQ(convertInto(c, path("second")).status, 0);
  EXPECT_EQ(readFile(path("first") / "Aligner.mlmodelc" / "weights" / "main.onnx"),
            readFile(path("second") / "Aligner.mlmodelc" / "weights" / "main.onnx"));

  SmallCheckpoint half = c;
  for (auto& [name, t] : half.tensors) {
    t.dtype = "F16";
    // Values a half float holds exactly, so the two graphs must agree.
    for (float& v : t.values) v = std::round(v * 256.0f) / 256.0f;
  }
  SmallCheckpoint rounded = half;
  for (auto& [name, t] : rounded.tensors) t.dtype = "F32";
  const ConverterRun run = convertInto(half, path("half"));
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(convertInto(rounded, path("rounded")).status, 0);
  const std::vector<float> audio = testAudio(400);
  const auto a = logProbabilities(path("half"), audio);
  const auto b = logProbabilities(path("rounded"), audio);
  expectNear(a, b, "half-precision weights");
}

// The input's normalisation follows the checkpoint's input settings, and a
// checkpoint without them normalises, as its family's feature extractor does
// by default.
TEST_F(AlignerConversion, NormalisesTheInputAsItsSettingsSay) {
  const SmallCheckpoint normalised;
  SmallCheckpoint raw;
  raw.preprocessor["do_normalize"] = false;
  ASSERT_EQ(convertInto(normalised, path("normalised")).status, 0);
  ASSERT_EQ(convertInto(raw, path("raw")).status, 0);
  const fs::path unsaid = path("unsaid-source");
  normalised.write(unsaid);
  fs::remove(unsaid / "preprocessor_config.json");
  fs::create_directories(path("unsaid"));
  const ConverterRun run = convert(unsaid, path("unsaid"), temp_.path());
  ASSERT_EQ(run.status, 0) << run.err;

  // A quiet recording: unnormalised, its first convolution's values are
  // small beside the group norm's epsilon, so the outputs differ.
  std::vector<float> audio = testAudio(400);
  for (float& v : audio) v *= 1e-3f;
  double mean = 0, variance = 0;
  for (const float v : audio) mean += v;
  mean /= static_cast<double>(audio.size());
  for (const float v : audio) variance += (v - mean) * (v - mean);
  variance /= static_cast<double>(audio.size());
  std::vector<float> standardised(audio.size());
  for (std::size_t i = 0; i < audio.size(); ++i) {
    standardised[i] = static_cast<float>((audio[i] - mean) / std::sqrt(variance + 1e-7));
  }
  const auto load = [&](const std::string& pack) {
    const fs::path folder = path("load-" + pack);
    fs::create_directories(folder);
    fs::copy(path(pack), folder / "1.0", fs::copy_options::recursive);
    return CTCAligner::load(folder / "1.0");
  };
  const CTCAligner withSettings = load("normalised"), withoutSettings = load("unsaid"), unnormalised = load("raw");
  const std::vector<float> expected = withSettings.model(audio).values;
  EXPECT_EQ(withoutSettings.model(audio).values, expected);
  // Without normalisation the graph takes the samples as they are.
  const std::vector<float> asTheyAre = unnormalised.model(audio).values;
  ASSERT_EQ(asTheyAre.size(), expected.size());
  double largest = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    largest = std::max(largest, static_cast<double>(std::fabs(asTheyAre[i] - expected[i])));
  }
  EXPECT_GT(largest, 0.1);
  const std::vector<float> given = unnormalised.model(standardised).values;
  ASSERT_EQ(given.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(given[i], expected[i], 2e-3) << i;
}

// A fault put into the checkpoint before it is written, or into its
// written files.
struct Refusal {
  Refusal(const char* what, std::function<void(SmallCheckpoint&)> change, const char* says)
      : what(what), change(std::move(change)), says(says) {}
  Refusal(const char* what, std::nullptr_t, std::function<void(const fs::path&)> alter, const char* says)
      : what(what), alter(std::move(alter)), says(says) {}

  const char* what;
  std::function<void(SmallCheckpoint&)> change;
  std::function<void(const fs::path& source)> alter;
  const char* says;
};

// A checkpoint the graph cannot build is refused with one line naming the
// file and the fault, before anything is built from it.
TEST_F(AlignerConversion, RefusesCheckpointsItCannotBuild) {
  const auto config = [](const char* key, ordered_json value) {
    return [key, value](SmallCheckpoint& c) { c.config[key] = value; };
  };
  const Refusal refusals[] = {
      {"a missing tensor", [](SmallCheckpoint& c) { c.tensors.erase("lm_head.bias"); },
       "model.safetensors: no tensor lm_head.bias"},
      {"a tensor of another shape",
       [](SmallCheckpoint& c) {
         c.tensors["wav2vec2.encoder.layers.1.attention.k_proj.weight"].shape = {4, 16};
       },
       "tensor wav2vec2.encoder.layers.1.attention.k_proj.weight has shape"},
      {"a tensor of whole numbers",
       [](SmallCheckpoint& c) { c.tensors["lm_head.bias"].dtype = "I32"; }, "not floats"},
      {"a positional scale of the wrong shape",
       [](SmallCheckpoint& c) {
         c.tensors["wav2vec2.encoder.pos_conv_embed.conv.weight_g"].shape = {1, 1, 3};
         c.tensors["wav2vec2.encoder.pos_conv_embed.conv.weight_g"].values.resize(3);
       },
       "weight_g has shape"},
      {"the other norm placement", config("do_stable_layer_norm", true), "config.json: do_stable_layer_norm"},
      {"a layer-normed feature encoder", config("feat_extract_norm", "layer"), "config.json: feat_extract_norm"},
      {"another model type", config("model_type", "hubert"), "config.json: model_type"},
      {"heads that do not split the width", config("num_attention_heads", 3), "num_attention_heads"},
      {"fewer kernels than layers", config("conv_kernel", ordered_json::array({10, 3})), "num_feat_extract_layers"},
      {"a width that disagrees with the weights", config("hidden_size", 16), "has shape"},
      {"a vocabulary of another size", config("vocab_size", 33), "vocab.json: 32 tokens"},
      {"a blank outside the vocabulary", config("pad_token_id", 40), "config.json: pad_token_id"},
      {"another sample rate",
       [](SmallCheckpoint& c) { c.preprocessor["sampling_rate"] = 8000; },
       "preprocessor_config.json: sampling_rate"},
      {"a vocabulary of repeated classes",
       [](SmallCheckpoint& c) { c.vocabulary.replace(c.vocabulary.find("\"Z\": 31"), 7, "\"Z\": 30"); },
       "vocab.json: the classes"},
      {"a licence whose text is not carried",
       [](SmallCheckpoint& c) { c.card = "---\nlicense: cc-by-nc-4.0\n---\n"; },
       "README.md: the licence cc-by-nc-4.0"},
      {"a card without its front matter", [](SmallCheckpoint& c) { c.card = "# A model\n"; },
       "README.md"},
      {"a missing file", nullptr, [](const fs::path& source) { fs::remove(source / "README.md"); },
       "README.md: missing"},
      {"input settings linked to nothing",
       nullptr,
       [](const fs::path& source) {
         fs::remove(source / "preprocessor_config.json");
         fs::create_symlink(source / "gone.json", source / "preprocessor_config.json");
       },
       "preprocessor_config.json: missing"},
      {"a truncated weights file",
       nullptr, [](const fs::path& source) {
         fs::resize_file(source / "model.safetensors", fs::file_size(source / "model.safetensors") - 64);
       },
       "model.safetensors"},
      {"weights linked from outside the source",
       nullptr, [](const fs::path& source) {
         const fs::path outside = source.parent_path() / (source.filename().string() + "-elsewhere.safetensors");
         fs::rename(source / "model.safetensors", outside);
         fs::create_symlink(outside, source / "model.safetensors");
       },
       "model.safetensors: a link out of the source folder"},
      {"a NaN in a matrix",
       [](SmallCheckpoint& c) { c.tensors["wav2vec2.encoder.layers.1.feed_forward.output_dense.weight"].values[17] = NAN; },
       "tensor wav2vec2.encoder.layers.1.feed_forward.output_dense.weight holds NaN"},
      {"an infinity in a bias",
       [](SmallCheckpoint& c) { c.tensors["lm_head.bias"].values.back() = INFINITY; }, "tensor lm_head.bias holds +Inf"},
      {"an infinity in half precision",
       [](SmallCheckpoint& c) {
         auto& t = c.tensors["wav2vec2.feature_projection.projection.weight"];
         t.dtype = "F16";
         t.values[3] = -INFINITY;
       },
       "tensor wav2vec2.feature_projection.projection.weight holds -Inf"},
      {"a NaN in a weight-normalised direction",
       [](SmallCheckpoint& c) { c.tensors["wav2vec2.encoder.pos_conv_embed.conv.weight_v"].values[0] = NAN; },
       "tensor wav2vec2.encoder.pos_conv_embed.conv.weight_v holds NaN"},
      {"a model type of half a megabyte", config("model_type", std::string(1 << 19, 'x')), "config.json: model_type"},
      {"a shape of fifty thousand axes",
       [](SmallCheckpoint& c) {
         std::vector<std::int64_t> axes(50'000, 1);
         axes.push_back(SmallCheckpoint::classes);
         c.tensors["lm_head.bias"].shape = axes;
       },
       "tensor lm_head.bias has shape"},
      {"configuration that is not JSON",
       nullptr, [](const fs::path& source) { std::ofstream(source / "config.json") << "{\"model_type\":"; },
       "config.json: not JSON"},
  };
  int index = 0;
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    SmallCheckpoint c;
    if (r.change) r.change(c);
    const fs::path source = path("refused-source-" + std::to_string(index));
    c.write(source);
    if (r.alter) r.alter(source);
    const fs::path out = path("refused-" + std::to_string(index++));
    fs::create_directories(out);
    const ConverterRun run = convert(source, out, temp_.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err.substr(0, 400);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err.substr(0, 400);
    // A line a person reads, whatever the files hold.
    EXPECT_LT(run.err.size(), 400u) << run.err.substr(0, 400);
    EXPECT_TRUE(fs::is_empty(out)) << "the refused build wrote into its folder";
  }
}

// The converter builds the family, not one checkpoint: what it writes about
// the model's origin is what the recipe names, and the model card must name
// the recipe's licence.
TEST_F(AlignerConversion, WritesTheCheckpointItsRecipeNames) {
  const SmallCheckpoint c;
  const fs::path source = path("named-source");
  c.write(source);
  const std::string commit(40, '7');
  const auto named = [&](const std::string& licence) {
    return std::vector<std::string>{"--repository", "tests/tiny", "--commit", commit, "--licence", licence};
  };
  fs::create_directories(path("named"));
  const ConverterRun run = convert(source, path("named"), temp_.path(), named("APACHE-2.0"));
  ASSERT_EQ(run.status, 0) << run.err;
  const auto written = nlohmann::ordered_json::parse(readFile(path("named") / "source.json"));
  EXPECT_EQ(written,
            (nlohmann::ordered_json{{"repository", "tests/tiny"}, {"commit", commit}, {"licence", "APACHE-2.0"}}));
  EXPECT_EQ(readFile(path("named") / "LICENSE.txt").rfind("tests/tiny (commit " + commit + "), under the licence", 0),
            0u);
  const auto metadata = nlohmann::json::parse(readFile(path("named") / "Aligner.mlmodelc" / "coremldata.bin"));
  EXPECT_EQ(metadata.at("metadata").at("author"), "tests/tiny");
  EXPECT_EQ(metadata.at("metadata").at("versionString"), commit);
  EXPECT_EQ(metadata.at("metadata").at("license"), "APACHE-2.0");

  fs::create_directories(path("other-licence"));
  const ConverterRun other = convert(source, path("other-licence"), temp_.path(), named("MIT"));
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, "README.md: the model card names the licence apache-2.0, not the MIT of the pack's recipe\n");
  EXPECT_TRUE(fs::is_empty(path("other-licence")));
}

// Wrong arguments are a usage failure (status 2), and a folder that is not
// empty is never written into.
TEST_F(AlignerConversion, RefusesWrongArguments) {
  const SmallCheckpoint c;
  const fs::path source = path("source");
  c.write(source);
  const fs::path full = path("full");
  fs::create_directories(full);
  std::ofstream(full / "keep.txt") << "kept";
  const auto q = [](const fs::path& p) { return "'" + p.string() + "'"; };
  const std::string converter = q(TIRLOW_ALIGN_EN_CONVERTER);
  const std::string checkpoint = checkpointArguments();
  const std::vector<std::pair<std::string, std::string>> cases{
      {"--source " + q(source), "usage:"},
      {"--out " + q(path("empty")) + " --source", "usage:"},
      {"--source " + q(source) + " --out " + q(full) + checkpoint, "not an empty folder"},
      {"--source " + q(path("nowhere")) + " --out " + q(path("empty")) + checkpoint, "not a folder"},
      {"--source " + q(source) + " --out " + q(path("nowhere")) + checkpoint, "not a folder"},
      {"--verbose --source " + q(source) + " --out " + q(path("empty")) + checkpoint, "usage:"},
      // The checkpoint comes from the recipe, whole.
      {"--source " + q(source) + " --out " + q(path("empty")), "usage:"},
      {"--source " + q(source) + " --out " + q(path("empty")) + " --repository a/b --commit c", "usage:"},
      {"--source " + q(source) + " --out " + q(path("empty")) + checkpoint + " --commit c", "usage:"},
  };
  fs::create_directories(path("empty"));
  for (const auto& [arguments, says] : cases) {
    SCOPED_TRACE(arguments);
    const std::string command =
        converter + " " + arguments + " >" + q(path("stdout.txt")) + " 2>" + q(path("stderr.txt"));
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string err = readFile(path("stderr.txt"));
    EXPECT_NE(err.find(says), std::string::npos) << err;
  }
  EXPECT_EQ(readFile(full / "keep.txt"), "kept");
  EXPECT_TRUE(fs::is_empty(full / ".." / "empty"));
}

}  // namespace

// The recogniser converter on tiny synthetic Parakeet TDT checkpoints: each
// converted graph (the subsampling alone, one conformer block, the
// prediction network, the joint) run through the runtime against a plain
// double-precision computation written here from the checkpoint's own
// tensors, so a wrong transpose, gate order or missed scale fails at the
// layer where it happens; and damaged checkpoints refused with one line
// saying why.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "Dezerezizi/tests/AsrTestSupport.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/ml/Model/Model.h"

namespace fs = std::filesystem;
namespace ml = platform::ml;

namespace {

constexpr int melBands = 128;
constexpr int melFrames = 1501;  // the encoder's window
// Each halving maps n to (n - 1) / 2 + 1, so 1501 frames become 751, then 376, then 188.
constexpr int frames = 188;      // after 8x subsampling

// The widths of a tiny model, as config.json names them.
struct Widths {
  int layers = 1;
  // Must be even, since the positional sinusoids fill columns in pairs of sine and cosine, and a
  // multiple of `heads`, since each head takes width / heads columns: 16 / 2 = 8.
  int width = 16;
  int heads = 2;
  int ff = 24;
  // Odd, so that the depthwise window has as many frames before its centre as after it.
  int kernel = 5;
  int channels = 4;
  // One width serves the token embedding, the LSTM state, the decoder projection and the joint's
  // hidden layer.
  int hidden = 8;
  int decoderLayers = 2;
  int vocabulary = 7;  // six tokens and the blank
  // Each entry adds one output to the joint head after the tokens and the blank: 7 + 4 = 11 with
  // these defaults.
  std::vector<int> durations{0, 1, 2, 3};
  bool bias = false;      // attention and feed-forward products
  bool convBias = false;  // the convolution module
};

// The values lie flat in row-major order and `at` takes the flat index, so element (o, i) of an
// [out, in] weight is at(o * in + i). Nothing ties `values` to `shape`; whoever builds a tensor
// keeps the two in step.
struct Tensor {
  std::vector<std::int64_t> shape;
  std::vector<float> values;
  float at(std::int64_t i) const { return values[static_cast<std::size_t>(i)]; }
};

using Checkpoint = std::map<std::string, Tensor>;

// Multiples of 1/1024 below 2 in magnitude: exact in half precision, the
// encoder's storage, so the graphs and the reference share their weights bit
// for bit.
float halfExact(double v) { return static_cast<float>(std::clamp(std::round(v * 1024), -2047.0, 2047.0) / 1024); }

// Draws tensors from one random stream. A seed and the order of the calls together fix each value,
// so a tensor added in the middle of makeCheckpoint changes the ones drawn after it.
class Maker {
 public:
  explicit Maker(unsigned seed) : random_(seed) {}
  // The element count is the product of the shape. Each value is offset + scale * a standard
  // normal draw, rounded by halfExact; the norms' gains use an offset of 1 so that they scatter
  // around one.
  Tensor noise(std::vector<std::int64_t> shape, double scale, double offset = 0) {
    Tensor t{std::move(shape), {}};
    const auto count = std::accumulate(t.shape.begin(), t.shape.end(), std::int64_t{1}, std::multiplies<>());
    std::normal_distribution<double> normal(0, 1);
    for (std::int64_t i = 0; i < count; ++i) t.values.push_back(halfExact(offset + scale * normal(random_)));
    return t;
  }
  // Values between 0.5 and 1.5, for the batch norm's running variance: the reference takes its
  // square root and divides by it, so it must stay clear of zero and below.
  Tensor positive(std::int64_t n) {
    Tensor t{{n}, {}};
    std::uniform_real_distribution<double> uniform(0.5, 1.5);
    for (std::int64_t i = 0; i < n; ++i) t.values.push_back(halfExact(uniform(random_)));
    return t;
  }

 private:
  std::mt19937 random_;
};

// Every tensor the published layout has for these widths.
Checkpoint makeCheckpoint(const Widths& w, unsigned seed) {
  Maker m(seed);
  Checkpoint c;
  const std::int64_t W = w.width, C = w.channels, H = w.hidden, F = w.ff, V = w.vocabulary;
  const std::string s = "encoder.subsampling.";
  // The weights sit at layers 0, 2, 3, 5 and 6: a full convolution first, then twice a depthwise
  // one (2 and 5) followed by a pointwise one (3 and 6). The reference looks them up by the same
  // numbers.
  c[s + "layers.0.weight"] = m.noise({C, 1, 3, 3}, 0.3);
  c[s + "layers.0.bias"] = m.noise({C}, 0.1);
  for (int layer : {2, 5}) {
    c[s + "layers." + std::to_string(layer) + ".weight"] = m.noise({C, 1, 3, 3}, 0.3);
    c[s + "layers." + std::to_string(layer) + ".bias"] = m.noise({C}, 0.1);
    c[s + "layers." + std::to_string(layer + 1) + ".weight"] = m.noise({C, C, 1, 1}, 0.5);
    c[s + "layers." + std::to_string(layer + 1) + ".bias"] = m.noise({C}, 0.1);
  }
  // Three halvings leave 128 / 8 = 16 bands per channel, so the projection reads C * 16 inputs, 64
  // for four channels.
  c[s + "linear.weight"] = m.noise({W, C * 16}, 0.125);
  c[s + "linear.bias"] = m.noise({W}, 0.1);
  for (int layer = 0; layer < w.layers; ++layer) {
    const std::string p = "encoder.layers." + std::to_string(layer) + ".";
    for (const char* norm : {"norm_feed_forward1", "norm_self_att", "norm_conv", "norm_feed_forward2", "norm_out"}) {
      c[p + norm + ".weight"] = m.noise({W}, 0.2, 1.0);
      c[p + norm + ".bias"] = m.noise({W}, 0.1);
    }
    for (const char* ff : {"feed_forward1", "feed_forward2"}) {
      c[p + ff + ".linear1.weight"] = m.noise({F, W}, 0.25);
      c[p + ff + ".linear2.weight"] = m.noise({W, F}, 0.2);
      // The bias tensors exist just when the flag that writeSource puts into config.json says so.
      // The reference finds out by looking the names up, so both sides follow the same switch.
      if (w.bias) {
        c[p + ff + ".linear1.bias"] = m.noise({F}, 0.1);
        c[p + ff + ".linear2.bias"] = m.noise({W}, 0.1);
      }
    }
    const std::string a = p + "self_attn.";
    for (const char* proj : {"q_proj", "k_proj", "v_proj", "o_proj"}) {
      c[a + proj + ".weight"] = m.noise({W, W}, 0.3);
      if (w.bias) c[a + proj + ".bias"] = m.noise({W}, 0.1);
    }
    c[a + "relative_k_proj.weight"] = m.noise({W, W}, 0.3);
    // Stored as [heads, width / heads], which read flat gives the value for head h and element e
    // at h * d + e, the same column that head uses in the projected queries.
    c[a + "bias_u"] = m.noise({w.heads, W / w.heads}, 0.3);
    c[a + "bias_v"] = m.noise({w.heads, W / w.heads}, 0.3);
    const std::string v = p + "conv.";
    // Twice the width comes out: the first half carries the signal and the second half its gate.
    c[v + "pointwise_conv1.weight"] = m.noise({2 * W, W, 1}, 0.3);
    c[v + "depthwise_conv.weight"] = m.noise({W, 1, w.kernel}, 0.4);
    c[v + "pointwise_conv2.weight"] = m.noise({W, W, 1}, 0.3);
    if (w.convBias) {
      c[v + "pointwise_conv1.bias"] = m.noise({2 * W}, 0.1);
      c[v + "depthwise_conv.bias"] = m.noise({W}, 0.1);
      c[v + "pointwise_conv2.bias"] = m.noise({W}, 0.1);
    }
    c[v + "norm.weight"] = m.noise({W}, 0.2, 1.0);
    c[v + "norm.bias"] = m.noise({W}, 0.1);
    // The statistics the batch norm applies at inference in place of ones measured on the input.
    c[v + "norm.running_mean"] = m.noise({W}, 0.2);
    c[v + "norm.running_var"] = m.positive(W);
  }
  // V counts the blank as well, so the blank has a row of its own, with random values like the
  // others. The prediction network test starts from that row.
  c["decoder.embedding.weight"] = m.noise({V, H}, 0.5);
  for (int layer = 0; layer < w.decoderLayers; ++layer) {
    for (const char* kind : {"ih", "hh"}) {
      const std::string suffix = std::string(kind) + "_l" + std::to_string(layer);
      // The four gates are stacked along the first axis, H rows each, which is why the row count
      // is 4 * H for the weights and the biases alike.
      c["decoder.lstm.weight_" + suffix] = m.noise({4 * H, H}, 0.4);
      c["decoder.lstm.bias_" + suffix] = m.noise({4 * H}, 0.2);
    }
  }
  c["decoder.decoder_projector.weight"] = m.noise({H, H}, 0.4);
  c["decoder.decoder_projector.bias"] = m.noise({H}, 0.1);
  c["encoder_projector.weight"] = m.noise({H, W}, 0.3);
  c["encoder_projector.bias"] = m.noise({H}, 0.1);
  const auto outputs = V + static_cast<std::int64_t>(w.durations.size());
  c["joint.head.weight"] = m.noise({outputs, H}, 0.5);
  c["joint.head.bias"] = m.noise({outputs}, 0.2);
  return c;
}

// The temporary stream is closed at the end of the statement, so the file is complete before the
// converter is started on it.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A safetensors file of float32 tensors; `edit` may change the header.
void writeSafetensors(const fs::path& path, const Checkpoint& c,
                      const std::function<void(nlohmann::json&)>& edit = {}) {
  // The layout is eight bytes of header length, the JSON header, then the raw data. The offsets in
  // the header count from the start of the data, not of the file. The map walks its names in
  // sorted order, so the ranges follow each other without gaps.
  nlohmann::json header = nlohmann::json::object();
  std::string data;
  for (const auto& [name, t] : c) {
    const auto begin = data.size();
    data.append(reinterpret_cast<const char*>(t.values.data()), t.values.size() * sizeof(float));
    header[name] = {{"dtype", "F32"}, {"shape", t.shape}, {"data_offsets", {begin, data.size()}}};
  }
  // The edit comes after the offsets are filled in and before the header is turned into text. The
  // length prefix therefore still matches, and a damaged file is wrong just where the edit made it
  // so.
  if (edit) edit(header);
  const std::string text = header.dump();
  std::string bytes(8, '\0');
  std::uint64_t length = text.size();
  // Lowest byte first, whatever the machine's own order: a header of 300 bytes gives 0x2c, 0x01
  // and six zeros.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  writeText(path, bytes + text + data);
}

void writeSource(const fs::path& folder, const Widths& w, const Checkpoint& c,
                 const std::function<void(nlohmann::json&)>& edit = {}) {
  fs::create_directories(folder);
  // The configuration repeats the numbers makeCheckpoint used for its shapes, so both must be
  // given the same `w`. The blank is the last id, vocabulary - 1.
  const nlohmann::json config = {
      {"model_type", "parakeet_tdt"},
      {"hidden_act", "relu"},
      {"blank_token_id", w.vocabulary - 1},
      {"vocab_size", w.vocabulary},
      {"decoder_hidden_size", w.hidden},
      {"num_decoder_layers", w.decoderLayers},
      {"durations", w.durations},
      {"encoder_config",
       {{"hidden_act", "silu"},
        {"scale_input", false},
        {"subsampling_factor", 8},
        {"subsampling_conv_kernel_size", 3},
        {"subsampling_conv_stride", 2},
        {"subsampling_conv_channels", w.channels},
        {"num_hidden_layers", w.layers},
        {"hidden_size", w.width},
        {"num_attention_heads", w.heads},
        {"num_key_value_heads", w.heads},
        {"intermediate_size", w.ff},
        {"conv_kernel_size", w.kernel},
        {"num_mel_bins", melBands},
        {"attention_bias", w.bias},
        {"convolution_bias", w.convBias}}}};
  writeText(folder / "config.json", config.dump());
  const nlohmann::json processor = {{"feature_extractor",
                                     {{"sampling_rate", 16000},
                                      {"n_fft", 512},
                                      {"win_length", 400},
                                      {"hop_length", 160},
                                      {"feature_size", melBands},
                                      {"preemphasis", 0.97},
                                      {"padding_value", 0.0}}}};
  writeText(folder / "processor_config.json", processor.dump());
  nlohmann::json vocab = nlohmann::json::object();
  // The blank gets no piece, so the loop stops one short: a vocabulary of 7 gives ids 0 to 5,
  // `<unk>` and then w1 to w5 with their word marker. A faulty-source case later erases the piece
  // of id 3.
  for (int i = 0; i + 1 < w.vocabulary; ++i) vocab[i == 0 ? "<unk>" : "\u2581w" + std::to_string(i)] = i;
  writeText(folder / "tokenizer.json", nlohmann::json{{"model", {{"vocab", vocab}}}}.dump());
  // The licence in the card's front matter is what the converter holds against the recipe's. The
  // tests expect cc-by-4.0 to agree with CC-BY-4.0 in spite of the case, and to be refused against
  // MIT.
  writeText(folder / "README.md", "---\nlicense: cc-by-4.0\n---\n# A tiny model\n## License\nFree to test.\n");
  writeSafetensors(folder / "model.safetensors", c, edit);
}

// `status` is what std::system returned, so it is 0 when the command ran and succeeded. The tests
// compare it with 0 and read no exit code out of it.
struct ConverterRun {
  int status = -1;
  std::string errors;
};

// The checkpoint a recipe would name; the store passes it after the folders.
const std::vector<std::string> tinyCheckpoint = {"--repository", "tests/tiny-parakeet", "--commit",
                                                 std::string(40, 'c'), "--licence", "CC-BY-4.0"};

ConverterRun convert(const fs::path& source, const fs::path& out, const std::string& python = "/usr/bin/python3 -B",
                     const std::vector<std::string>& checkpoint = tinyCheckpoint) {
  fs::create_directories(out);
  // The error text goes beside the output folder, not into it, because tests of refused builds
  // assert that the folder is still empty.
  const fs::path errors = out.parent_path() / (out.filename().string() + ".stderr");
  std::string named;
  // Each argument is wrapped in single quotes for the shell, so neither the arguments nor the
  // paths may contain one. `python` stays unquoted, as it carries its own flags and must split
  // into words.
  for (const auto& argument : checkpoint) named += " '" + argument + "'";
  const std::string command = python + " '" + std::string(TIRLOW_ASR_CONVERTER) + "' --source '" +
                              source.string() + "' --out '" + out.string() + "'" + named +
                              " --any-widths >/dev/null 2>'" + errors.string() + "'";
  ConverterRun run;
  run.status = std::system(command.c_str());
  std::ifstream in(errors);
  // std::system returns after the command has ended, so the whole error text is there to read.
  run.errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

// --- The reference, in double precision ------------------------------------

using Matrix = std::vector<std::vector<double>>;  // [rows][columns]

Matrix zeros(std::size_t rows, std::size_t columns) { return Matrix(rows, std::vector<double>(columns, 0.0)); }

double sigmoid(double x) { return 1 / (1 + std::exp(-x)); }

// y = x W^T (+ b) for a [out, in] weight.
Matrix linear(const Matrix& x, const Tensor& weight, const Tensor* bias = nullptr) {
  // One row of `x` is one frame, and its length must equal `in`. For an [8, 16] weight, output 2
  // and input 3 meet at flat index 2 * 16 + 3 = 35. A null bias counts as zero, which lets callers
  // pass on an absent tensor.
  const auto out = weight.shape[0], in = weight.shape[1];
  Matrix y = zeros(x.size(), static_cast<std::size_t>(out));
  for (std::size_t t = 0; t < x.size(); ++t) {
    for (std::int64_t o = 0; o < out; ++o) {
      double sum = bias ? bias->at(o) : 0.0;
      for (std::int64_t i = 0; i < in; ++i) sum += weight.at(o * in + i) * x[t][static_cast<std::size_t>(i)];
      y[t][static_cast<std::size_t>(o)] = sum;
    }
  }
  return y;
}

Matrix layerNorm(const Matrix& x, const Tensor& gamma, const Tensor& beta) {
  Matrix y = x;
  // Each frame is normalised by itself over its width. The variance divides by n and the 1e-5 goes
  // under the root; the mel front end's reference differs in both, with n - 1 and the term added
  // after the root.
  for (auto& row : y) {
    const double n = static_cast<double>(row.size());
    const double mean = std::accumulate(row.begin(), row.end(), 0.0) / n;
    double variance = 0;
    for (double v : row) variance += (v - mean) * (v - mean);
    variance /= n;
    for (std::size_t i = 0; i < row.size(); ++i) {
      row[i] = (row[i] - mean) / std::sqrt(variance + 1e-5) * gamma.at(static_cast<std::int64_t>(i)) +
               beta.at(static_cast<std::int64_t>(i));
    }
  }
  return y;
}

// The 8x subsampling: mel [bands][frames] -> [frames / 8][width].
Matrix subsampling(const Checkpoint& c, const std::vector<std::vector<double>>& mel, int channels) {
  const std::string s = "encoder.subsampling.layers.";
  // planes[channel][time][band]
  using Planes = std::vector<Matrix>;
  // Output length for a kernel of 3, stride 2 and one step of padding on each side: (n + 2 - 3) /
  // 2 + 1. It gives 128 -> 64 -> 32 -> 16 for the bands.
  const auto out = [](std::size_t n) { return (n - 1) / 2 + 1; };
  // Serves both kinds of 3x3 layer. The first has a single input plane, which each output channel
  // reads; a depthwise one reads the plane of its own number. The weights are [C, 1, 3, 3] in both
  // cases, so the index is the same.
  const auto conv3 = [&](const Planes& in, const Tensor& w, const Tensor& b, bool depthwise) {
    const std::size_t T = in[0].size(), F = in[0][0].size();
    Planes y(static_cast<std::size_t>(channels), zeros(out(T), out(F)));
    for (int ch = 0; ch < channels; ++ch) {
      for (std::size_t t = 0; t < out(T); ++t) {
        for (std::size_t f = 0; f < out(F); ++f) {
          double sum = b.at(ch);
          const std::size_t from = depthwise ? static_cast<std::size_t>(ch) : 0;
          for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
              // Signed, because the padding reaches one step before the start: t = 0 with i = 0
              // gives -1. Unsigned arithmetic would wrap round to a huge index instead.
              const auto ti = static_cast<std::int64_t>(2 * t) + i - 1;
              const auto fj = static_cast<std::int64_t>(2 * f) + j - 1;
              const bool outside =
                  ti < 0 || fj < 0 || ti >= static_cast<std::int64_t>(T) || fj >= static_cast<std::int64_t>(F);
              // The padding is zero, so leaving the term out equals adding it.
              if (outside) continue;
              // Row i of the kernel runs over time and column j over bands. For channel 2, i = 1
              // and j = 0 the weight is at 18 + 3 + 0 = 21.
              sum += w.at(ch * 9 + i * 3 + j) * in[from][static_cast<std::size_t>(ti)][static_cast<std::size_t>(fj)];
            }
          }
          y[static_cast<std::size_t>(ch)][t][f] = sum;
        }
      }
    }
    return y;
  };
  // Mixes the channels at each time and band, with the relu built in. conv3 has none, so the first
  // layer gets its relu separately below, and the depthwise outputs enter this step unclipped.
  const auto pointwiseRelu = [&](const Planes& in, const Tensor& w, const Tensor& b) {
    Planes y(in.size(), zeros(in[0].size(), in[0][0].size()));
    for (int o = 0; o < channels; ++o) {
      for (std::size_t t = 0; t < in[0].size(); ++t) {
        for (std::size_t f = 0; f < in[0][0].size(); ++f) {
          double sum = b.at(o);
          for (int i = 0; i < channels; ++i) sum += w.at(o * channels + i) * in[static_cast<std::size_t>(i)][t][f];
          y[static_cast<std::size_t>(o)][t][f] = std::max(sum, 0.0);
        }
      }
    }
    return y;
  };
  // The mel window arrives as [band][time], while the kernels expect time first. Without this
  // transpose each kernel would be applied with its axes swapped.
  Matrix timeBand = zeros(mel[0].size(), mel.size());
  for (std::size_t m = 0; m < mel.size(); ++m)
    for (std::size_t t = 0; t < mel[0].size(); ++t) timeBand[t][m] = mel[m][t];
  Planes x = conv3(Planes{timeBand}, c.at(s + "0.weight"), c.at(s + "0.bias"), false);
  for (auto& plane : x)
    for (auto& row : plane)
      for (double& v : row) v = std::max(v, 0.0);
  // With the first convolution these two passes complete the three halvings: 1501 x 128 becomes
  // 751 x 64, then 376 x 32, then 188 x 16 in time and bands.
  for (int layer : {2, 5}) {
    x = conv3(x, c.at(s + std::to_string(layer) + ".weight"), c.at(s + std::to_string(layer) + ".bias"), true);
    const std::string pointwise = s + std::to_string(layer + 1);
    x = pointwiseRelu(x, c.at(pointwise + ".weight"), c.at(pointwise + ".bias"));
  }
  const std::size_t T = x[0].size(), F = x[0][0].size();
  // The order is channel by channel with the bands inside, so channel 2, band 3 of 16 lands in
  // column 35. The projection's columns depend on this order; interleaving the other way would
  // give the same size and wrong values.
  Matrix flat = zeros(T, static_cast<std::size_t>(channels) * F);
  for (std::size_t ch = 0; ch < x.size(); ++ch)
    for (std::size_t t = 0; t < T; ++t)
      for (std::size_t f = 0; f < F; ++f) flat[t][ch * F + f] = x[ch][t][f];
  return linear(flat, c.at("encoder.subsampling.linear.weight"), &c.at("encoder.subsampling.linear.bias"));
}

// For tensors a checkpoint may lack, such as the biases. The pointer leads into `c`, so the
// checkpoint must outlive it. Required tensors are fetched with at(), which throws on a missing
// name.
const Tensor* optional(const Checkpoint& c, const std::string& name) {
  const auto found = c.find(name);
  return found == c.end() ? nullptr : &found->second;
}

// One conformer block over x [frames][width]; frames from `valid` on are
// padding.
Matrix conformerBlock(const Checkpoint& c, const Widths& w, const std::string& p, Matrix x, std::size_t valid) {
  // `x` is a copy that carries the running sum: each module reads its normalised form and adds its
  // result back. T covers the whole window, including the padding.
  const std::size_t T = x.size(), W = static_cast<std::size_t>(w.width);
  const auto add = [](Matrix& to, const Matrix& y, double scale) {
    for (std::size_t t = 0; t < to.size(); ++t)
      for (std::size_t i = 0; i < to[t].size(); ++i) to[t][i] += scale * y[t][i];
  };
  // Captures `x` by reference, so a call works on the sum as it stands then: the first before the
  // attention, the second after the convolution. Each adds half its output, and the norm's name is
  // built from the module's.
  const auto feedForward = [&](const std::string& name) {
    Matrix h = linear(layerNorm(x, c.at(p + "norm_" + name + ".weight"), c.at(p + "norm_" + name + ".bias")),
                      c.at(p + name + ".linear1.weight"), optional(c, p + name + ".linear1.bias"));
    // The swish, v * sigmoid(v), applied in place; the sigmoid is computed from the old value
    // before the product is stored.
    for (auto& row : h)
      for (double& v : row) v *= sigmoid(v);
    add(x, linear(h, c.at(p + name + ".linear2.weight"), optional(c, p + name + ".linear2.bias")), 0.5);
  };
  feedForward("feed_forward1");

  // Relative positional self-attention (Transformer-XL): content term with
  // bias u, position term with bias v against the projected sinusoid of the
  // distance i - j.
  const std::string a = p + "self_attn.";
  // Queries, keys and values share this one normalised copy, taken after the first feed-forward
  // has been added.
  const Matrix n = layerNorm(x, c.at(p + "norm_self_att.weight"), c.at(p + "norm_self_att.bias"));
  const Matrix q = linear(n, c.at(a + "q_proj.weight"), optional(c, a + "q_proj.bias"));
  const Matrix k = linear(n, c.at(a + "k_proj.weight"), optional(c, a + "k_proj.bias"));
  const Matrix v = linear(n, c.at(a + "v_proj.weight"), optional(c, a + "v_proj.bias"));
  // Distances run from -(T - 1) to T - 1, which makes 375 rows for 188 frames, with distance 0 in
  // row 187.
  Matrix sinusoids = zeros(2 * T - 1, W);  // row r: distance r - (T - 1)
  for (std::size_t r = 0; r < 2 * T - 1; ++r) {
    const double distance = static_cast<double>(r) - static_cast<double>(T - 1);
    for (std::size_t i = 0; i < W; i += 2) {
      // This is 10000^(-i / W). With a width of 16, column pair 0 turns at rate 1 and pair 8 at
      // 0.01.
      const double rate = std::exp(-static_cast<double>(i) * std::log(10000.0) / static_cast<double>(W));
      sinusoids[r][i] = std::sin(distance * rate);
      sinusoids[r][i + 1] = std::cos(distance * rate);
    }
  }
  // No bias is passed, whatever the widths say, since the layout has none for this projection.
  const Matrix positions = linear(sinusoids, c.at(a + "relative_k_proj.weight"));
  const std::size_t heads = static_cast<std::size_t>(w.heads), d = W / heads;
  const Tensor& u = c.at(a + "bias_u");
  const Tensor& bv = c.at(a + "bias_v");
  Matrix context = zeros(T, W);
  std::vector<double> scores(T);
  for (std::size_t h = 0; h < heads; ++h) {
    for (std::size_t i = 0; i < T; ++i) {
      // Lower than any score that can occur, so the first one replaces it.
      double top = -1e300;
      // Keys stop at `valid`, so padding gets no weight. Queries run over all T frames; rows past
      // `valid` are computed too, but the callers compare just the counted ones.
      for (std::size_t j = 0; j < valid; ++j) {
        // Row of the distance i - j. With T = 188, i = 5 and j = 2 this is row 190, whose distance
        // is 190 - 187 = 3. Swapping i and j would flip the sign of each distance.
        const auto& pos = positions[i + (T - 1) - j];
        double s = 0;
        for (std::size_t e = 0; e < d; ++e) {
          const std::size_t col = h * d + e;
          const auto be = static_cast<std::int64_t>(h * d + e);
          // Both terms share the query but not its bias: `u` goes with the key's content and `bv`
          // with the position.
          s += (q[i][col] + u.at(be)) * k[j][col] + (q[i][col] + bv.at(be)) * pos[col];
        }
        // The scale comes from the width of one head, 8 here, not from the whole width.
        scores[j] = s / std::sqrt(static_cast<double>(d));
        top = std::max(top, scores[j]);
      }
      double total = 0;
      // Taking off the largest score first keeps the exponential at 1 or below, so it cannot
      // overflow. The assignment inside the sum leaves the unnormalised weights in `scores`; the
      // next loop divides them by the total.
      for (std::size_t j = 0; j < valid; ++j) total += scores[j] = std::exp(scores[j] - top);
      for (std::size_t j = 0; j < valid; ++j)
        for (std::size_t e = 0; e < d; ++e) context[i][h * d + e] += scores[j] / total * v[j][h * d + e];
    }
  }
  add(x, linear(context, c.at(a + "o_proj.weight"), optional(c, a + "o_proj.bias")), 1.0);

  // Convolution module: pointwise to 2W, gated, padding zeroed, depthwise,
  // batch norm with running statistics, swish, pointwise.
  const std::string m = p + "conv.";
  // A convolution of kernel length 1 is a product per frame, so the [out, in, 1] tensor is handed
  // to `linear` with its last axis dropped and its values unchanged.
  const auto pointwise = [&](const Matrix& in, const std::string& name) {
    const Tensor& w3 = c.at(m + name + ".weight");  // [out, in, 1]
    return linear(in, Tensor{{w3.shape[0], w3.shape[1]}, w3.values}, optional(c, m + name + ".bias"));
  };
  const Matrix h = pointwise(layerNorm(x, c.at(p + "norm_conv.weight"), c.at(p + "norm_conv.bias")), "pointwise_conv1");
  // Rows from `valid` on stay zero. The residual sum is generally not zero there, and the
  // depthwise window of the last counted frames reaches into those rows, so without this the
  // padding would leak into them.
  Matrix gated = zeros(T, W);
  for (std::size_t t = 0; t < valid; ++t)
    for (std::size_t i = 0; i < W; ++i) gated[t][i] = h[t][i] * sigmoid(h[t][W + i]);
  const Tensor& dw = c.at(m + "depthwise_conv.weight");
  const Tensor* dwBias = optional(c, m + "depthwise_conv.bias");
  // Signed, so that the frame computed below may fall before the start of the window and be tested
  // for it.
  const auto K = static_cast<std::int64_t>(w.kernel);
  Matrix conv = zeros(T, W);
  for (std::size_t t = 0; t < T; ++t) {
    for (std::size_t i = 0; i < W; ++i) {
      double sum = dwBias ? dwBias->at(static_cast<std::int64_t>(i)) : 0.0;
      for (std::int64_t j = 0; j < K; ++j) {
        // The window is centred on t: a kernel of 5 reads t - 2 to t + 2. At t = 0 the first two
        // taps fall at -2 and -1 and are left out, which equals zero padding.
        const auto from = static_cast<std::int64_t>(t) + j - K / 2;
        if (from >= 0 && from < static_cast<std::int64_t>(T))
          sum += dw.at(static_cast<std::int64_t>(i) * K + j) * gated[static_cast<std::size_t>(from)][i];
      }
      const auto ci = static_cast<std::int64_t>(i);
      // Batch norm as at inference: the stored mean and variance of the channel, 1e-5 under the
      // root, then the gain and the shift. It must come before the swish on the next line.
      sum = (sum - c.at(m + "norm.running_mean").at(ci)) / std::sqrt(c.at(m + "norm.running_var").at(ci) + 1e-5) *
                c.at(m + "norm.weight").at(ci) +
            c.at(m + "norm.bias").at(ci);
      conv[t][i] = sum * sigmoid(sum);
    }
  }
  add(x, pointwise(conv, "pointwise_conv2"), 1.0);
  feedForward("feed_forward2");
  // The closing norm applies to the whole sum, residual included, unlike the norms before it,
  // which act on the input of one module.
  return layerNorm(x, c.at(p + "norm_out.weight"), c.at(p + "norm_out.bias"));
}

// --- Running the converted graphs -------------------------------------------

ml::MultiArray floats(const ml::Shape& shape, const std::vector<float>& values) {
  // The caller must pass exactly as many values as the shape holds, because the copy runs to the
  // end of `values`, not to the end of the array.
  ml::MultiArray array(shape, ml::MultiArrayDataType::float32);
  std::copy(values.begin(), values.end(), array.data<float>());
  return array;
}

ml::MultiArray ints(const ml::Shape& shape, const std::vector<std::int32_t>& values) {
  ml::MultiArray array(shape, ml::MultiArrayDataType::int32);
  std::copy(values.begin(), values.end(), array.data<std::int32_t>());
  return array;
}

// Reads an output as doubles in flat order. A missing one is recorded as a failure and gives an
// empty vector, so callers check the size before they index.
std::vector<double> valuesOf(const ml::DictionaryFeatureProvider& out, const std::string& name) {
  const auto array = out.multiArray(name);
  EXPECT_TRUE(array) << name;
  std::vector<double> values;
  if (array)
    for (std::int64_t i = 0; i < array->count(); ++i) values.push_back((*array)[i]);
  return values;
}

// A random normalised log-mel window, zero from `length` on (as the front
// end leaves it).
std::vector<std::vector<double>> melWindow(int length, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> normal(0, 1);
  // The draws are rounded to float before they are stored as double, so the reference works on the
  // very numbers the graph is fed. The bands are filled one after another from one stream, so
  // `length` changes the values as well as the padding.
  std::vector<std::vector<double>> mel(melBands, std::vector<double>(melFrames, 0.0));
  for (auto& band : mel)
    for (int t = 0; t < length; ++t) band[static_cast<std::size_t>(t)] = static_cast<float>(normal(random));
  return mel;
}

// The encoder's output [frames][width] and its length.
std::pair<Matrix, int> runEncoder(const fs::path& pack, const std::vector<std::vector<double>>& mel, int length,
                                  int width) {
  // Band after band, which is the row-major order of the [1, bands, frames] input.
  std::vector<float> flat;
  for (const auto& band : mel)
    for (double v : band) flat.push_back(static_cast<float>(v));
  const auto model = ml::Model::load(pack / "Encoder.mlmodelc");
  const auto out = model.prediction(ml::DictionaryFeatureProvider(
      {{"mel", floats({1, melBands, melFrames}, flat)}, {"mel_length", ints({1}, {length})}}));
  const auto values = valuesOf(out, "encoder");  // [1, width, frames]
  // The graph gives [width][frames] and the reference works with [frames][width], so the copy
  // transposes. If the size is wrong a failure is recorded and the matrix stays zero but keeps its
  // full shape.
  Matrix y = zeros(frames, static_cast<std::size_t>(width));
  if (values.size() == static_cast<std::size_t>(width) * frames) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(width); ++i)
      for (std::size_t t = 0; t < frames; ++t) y[t][i] = values[i * frames + t];
  } else {
    ADD_FAILURE() << "the encoder gave " << values.size() << " values";
  }
  const auto length_ = valuesOf(out, "encoder_length");
  // -1 stands for an output that is absent; no expected length equals it.
  return {y, length_.empty() ? -1 : static_cast<int>(length_[0])};
}

// The largest difference over the first `rows` rows, and where.
void expectClose(const Matrix& actual, const Matrix& expected, std::size_t rows, double tolerance,
                 const std::string& what) {
  // Limiting the rows lets callers leave the padding frames out. The position of the largest
  // difference is kept with it, so one failure line shows where the graph and the reference part.
  double worst = 0;
  std::size_t at = 0, column = 0;
  for (std::size_t t = 0; t < rows; ++t) {
    for (std::size_t i = 0; i < expected[t].size(); ++i) {
      const double difference = std::abs(actual[t][i] - expected[t][i]);
      if (!(difference <= worst)) {
        worst = difference;
        at = t;
        column = i;
      }
    }
  }
  EXPECT_LE(worst, tolerance) << what << ": frame " << at << ", column " << column << ": " << actual[at][column]
                              << " against " << expected[at][column];
}

// GoogleTest builds a new fixture for each test, so each gets a temporary folder of its own, and
// folder names need to differ just within one test.
class ParakeetConverter : public ::testing::Test {
 protected:
  // Converts a checkpoint of these widths into a pack folder.
  fs::path converted(const Widths& w, const Checkpoint& c, const std::string& name) {
    // The source folder stays in place after the conversion; a later test converts it again under
    // its `-source` name.
    const fs::path source = temp_.path() / (name + "-source");
    writeSource(source, w, c);
    const fs::path out = temp_.path() / name;
    const ConverterRun run = convert(source, out);
    // A fatal assertion would need a function returning void, so this one records the failure and
    // goes on to return the folder.
    EXPECT_EQ(run.status, 0) << run.errors;
    return out;
  }

  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("parakeet-convert-");
};

TEST_F(ParakeetConverter, TheEncoderOfNoLayersIsTheSubsampling) {
  Widths w;
  // With no conformer layers the encoder's output is the subsampling alone, so a difference here
  // cannot come from attention or convolution modules.
  w.layers = 0;
  const Checkpoint c = makeCheckpoint(w, 11);
  const fs::path pack = converted(w, c, "subsampling");
  for (const int length : {melFrames, 1000}) {
    SCOPED_TRACE(length);
    const auto mel = melWindow(length, 5);
    const auto [encoder, encoded] = runEncoder(pack, mel, length, w.width);
    // Three halvings that round up equal one division by 8 that rounds up: 1501 gives 188, and
    // 1000 gives 500, 250, 125.
    EXPECT_EQ(encoded, (length + 7) / 8);
    // The reference runs over the whole window, zeros included, as the graph does; just the
    // counted rows are compared.
    expectClose(encoder, subsampling(c, mel, w.channels), static_cast<std::size_t>(encoded), 1e-3, "subsampling");
  }
}

TEST_F(ParakeetConverter, OneConformerBlockMatchesTheReference) {
  // As published (no products' biases), and with every bias the layout
  // allows; over a full window and a shorter one whose padding must reach
  // neither the attention nor the convolution.
  struct Case {
    bool bias, convBias;
  };
  for (const Case& k : {Case{false, false}, Case{true, true}}) {
    Widths w;
    w.bias = k.bias;
    w.convBias = k.convBias;
    const Checkpoint c = makeCheckpoint(w, 23);
    // The two cases live in the same temporary folder, so each needs its own pack name.
    const fs::path pack = converted(w, c, std::string("block-") + (k.bias ? "biased" : "plain"));
    for (const int length : {melFrames, 1000}) {
      SCOPED_TRACE(std::string(k.bias ? "with biases, " : "without biases, ") + std::to_string(length));
      const auto mel = melWindow(length, 9);
      const auto [encoder, encoded] = runEncoder(pack, mel, length, w.width);
      // Fatal, because the count is used next both as the limit of the reference's attention and
      // as the number of rows to compare.
      ASSERT_EQ(encoded, (length + 7) / 8);
      // The block's input is the reference's own subsampling, not the graph's. If this test fails
      // while the one of no layers passes, the difference lies in the block.
      const Matrix expected = conformerBlock(c, w, "encoder.layers.0.", subsampling(c, mel, w.channels),
                                             static_cast<std::size_t>(encoded));
      expectClose(encoder, expected, static_cast<std::size_t>(encoded), 2e-3, "conformer block");
    }
  }
}

TEST_F(ParakeetConverter, ThePredictionNetworkMatchesTheReference) {
  const Widths w;
  const Checkpoint c = makeCheckpoint(w, 31);
  const fs::path pack = converted(w, c, "decoder");
  const auto model = ml::Model::load(pack / "Decoder.mlmodelc");
  const std::size_t H = static_cast<std::size_t>(w.hidden), L = static_cast<std::size_t>(w.decoderLayers);
  // The state of all layers lies in one flat array, layer after layer, 2 * 8 = 16 values each for
  // h and c. It starts at zero, in the reference too.
  std::vector<float> h(L * H, 0.0f), cell(L * H, 0.0f);
  Matrix refH = zeros(L, H), refC = zeros(L, H);
  // From the blank (the start), then tokens: each step carries the state on.
  for (const int token : {w.vocabulary - 1, 2, 5, 2}) {
    // Token 2 is fed twice with a different state each time, so a graph that ignored its state
    // inputs could not match both steps.
    SCOPED_TRACE(token);
    const ml::Shape state{w.decoderLayers, 1, w.hidden};
    const auto out = model.prediction(ml::DictionaryFeatureProvider({{"targets", ints({1, 1}, {token})},
                                                                     {"target_length", ints({1}, {1})},
                                                                     {"h_in", floats(state, h)},
                                                                     {"c_in", floats(state, cell)}}));
    // PyTorch's LSTM: gates input, forget, cell, output.
    const Tensor& embedding = c.at("decoder.embedding.weight");
    // Row `token` of the embedding: the blank, id 6, takes values 48 to 55 when the hidden width
    // is 8.
    Matrix x{std::vector<double>(embedding.values.begin() + static_cast<std::ptrdiff_t>(token * H),
                                 embedding.values.begin() + static_cast<std::ptrdiff_t>((token + 1) * H))};
    for (std::size_t l = 0; l < L; ++l) {
      const std::string suffix = "_l" + std::to_string(l);
      // Input and state each have a product and a bias of their own, and the two are added gate by
      // gate. The state's product is computed here in full, so overwriting refH in the loop below
      // does not disturb the remaining elements.
      const Matrix gi = linear(x, c.at("decoder.lstm.weight_ih" + suffix), &c.at("decoder.lstm.bias_ih" + suffix));
      const Matrix gh = linear(Matrix{refH[l]}, c.at("decoder.lstm.weight_hh" + suffix),
                               &c.at("decoder.lstm.bias_hh" + suffix));
      for (std::size_t j = 0; j < H; ++j) {
        // Gate g of element j sits at g * H + j, so the cell candidate (g = 2) of element 3 is at
        // 19.
        const auto gate = [&](std::size_t g) { return gi[0][g * H + j] + gh[0][g * H + j]; };
        // The cell must be updated before the hidden value, which reads the new cell. The line
        // itself still needs the old cell on its right-hand side.
        refC[l][j] = sigmoid(gate(1)) * refC[l][j] + sigmoid(gate(0)) * std::tanh(gate(2));
        refH[l][j] = sigmoid(gate(3)) * std::tanh(refC[l][j]);
      }
      // The next layer reads this layer's new hidden state; after the last layer `x` is what the
      // projector takes.
      x = Matrix{refH[l]};
    }
    const Matrix projected =
        linear(x, c.at("decoder.decoder_projector.weight"), &c.at("decoder.decoder_projector.bias"));
    const auto decoder = valuesOf(out, "decoder");
    const auto hOut = valuesOf(out, "h_out");
    const auto cOut = valuesOf(out, "c_out");
    // The sizes are fatal checks because the slices below index by layer without looking at the
    // end.
    ASSERT_EQ(decoder.size(), H);
    ASSERT_EQ(hOut.size(), L * H);
    ASSERT_EQ(cOut.size(), L * H);
    expectClose(Matrix{decoder}, projected, 1, 1e-5, "decoder output");
    for (std::size_t l = 0; l < L; ++l) {
      expectClose(Matrix{std::vector<double>(hOut.begin() + static_cast<std::ptrdiff_t>(l * H),
                                             hOut.begin() + static_cast<std::ptrdiff_t>((l + 1) * H))},
                  Matrix{refH[l]}, 1, 1e-5, "h of layer " + std::to_string(l));
      expectClose(Matrix{std::vector<double>(cOut.begin() + static_cast<std::ptrdiff_t>(l * H),
                                             cOut.begin() + static_cast<std::ptrdiff_t>((l + 1) * H))},
                  Matrix{refC[l]}, 1, 1e-5, "c of layer " + std::to_string(l));
    }
    // The graph goes on from its own state and the reference from its own, so an error made in one
    // step is carried into the next and has to stay within the tolerance there as well.
    h.assign(hOut.begin(), hOut.end());
    cell.assign(cOut.begin(), cOut.end());
  }
}

TEST_F(ParakeetConverter, TheJointMatchesTheReference) {
  const Widths w;
  const Checkpoint c = makeCheckpoint(w, 47);
  const fs::path pack = converted(w, c, "joint");
  const auto model = ml::Model::load(pack / "JointDecisionv3.mlmodelc");
  std::mt19937 random(3);
  std::normal_distribution<double> normal(0, 1);
  const auto V = static_cast<std::size_t>(w.vocabulary);
  for (int trial = 0; trial < 6; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<float> encoder(static_cast<std::size_t>(w.width)), decoder(static_cast<std::size_t>(w.hidden));
    for (float& v : encoder) v = static_cast<float>(normal(random));
    for (float& v : decoder) v = static_cast<float>(normal(random));
    const auto out = model.prediction(ml::DictionaryFeatureProvider(
        {{"encoder_step", floats({1, w.width, 1}, encoder)}, {"decoder_step", floats({1, w.hidden, 1}, decoder)}}));
    // relu(encoder projection + decoder output), then the head over tokens,
    // blank and durations.
    Matrix z = linear(Matrix{std::vector<double>(encoder.begin(), encoder.end())}, c.at("encoder_projector.weight"),
                      &c.at("encoder_projector.bias"));
    // The decoder vector is added as it comes: the projection belongs to the decoder graph, whose
    // output is compared after the projector in the test above. The encoder's projection belongs
    // to this graph.
    for (std::size_t i = 0; i < z[0].size(); ++i) z[0][i] = std::max(z[0][i] + decoder[i], 0.0);
    // Eleven values with the default widths: 0 to 5 are tokens, 6 is the blank and 7 to 10 are the
    // duration bins.
    const std::vector<double> logits = linear(z, c.at("joint.head.weight"), &c.at("joint.head.bias"))[0];
    const auto tokenEnd = logits.begin() + static_cast<std::ptrdiff_t>(V);
    const auto best = static_cast<std::size_t>(std::max_element(logits.begin(), tokenEnd) - logits.begin());
    // Counted from the end of the tokens, so this is the bin's index. The default durations are 0,
    // 1, 2, 3, where index and duration are the same number.
    const auto bin = static_cast<std::size_t>(std::max_element(tokenEnd, logits.end()) - tokenEnd);
    double total = 0;
    // The probability is a softmax over the tokens and the blank without the durations. Dividing
    // through by the best term gives 1 / sum(exp(logit - best)): logits 2, 1 and 0 would give 1 /
    // 1.503 = 0.665.
    for (auto it = logits.begin(); it != tokenEnd; ++it) total += std::exp(*it - logits[best]);
    EXPECT_EQ(valuesOf(out, "token_id"), std::vector<double>{static_cast<double>(best)});
    EXPECT_EQ(valuesOf(out, "duration"), std::vector<double>{static_cast<double>(bin)});
    const auto probability = valuesOf(out, "token_prob");
    ASSERT_EQ(probability.size(), 1u);
    EXPECT_NEAR(probability[0], 1 / total, 1e-5);
    std::vector<double> sorted(logits.begin(), tokenEnd);
    // Sorting through reverse iterators leaves the largest logit first.
    std::sort(sorted.rbegin(), sorted.rend());
    const auto top = valuesOf(out, "top_k_logits");
    const auto ids = valuesOf(out, "top_k_ids");
    ASSERT_EQ(top.size(), ids.size());
    ASSERT_FALSE(top.empty());
    // Two separate checks: value i is the i-th largest, and id i points to a logit of that value.
    // Together they catch ids paired with the wrong scores. How many entries the graph returns is
    // left open.
    for (std::size_t i = 0; i < top.size(); ++i) {
      EXPECT_NEAR(top[i], sorted[i], 1e-4) << i;
      EXPECT_NEAR(logits[static_cast<std::size_t>(ids[i])], top[i], 1e-4) << i;
    }
  }
}

TEST_F(ParakeetConverter, TheFrontEndNormalisesEachBandOverTheCountedFrames) {
  // The scripted packs' plain log-mel front end, then per band: mean 0 and
  // sample standard deviation 1 (plus 1e-5) over the counted frames, zero
  // after them.
  const Widths w;
  const fs::path pack = converted(w, makeCheckpoint(w, 61), "front-end");
  const auto normalised = ml::Model::load(pack / "Preprocessor.mlmodelc");
  const auto plain = ml::Model::load(dezerezizi::testing::scriptedPack("v3") / "Preprocessor.mlmodelc");
  std::mt19937 random(13);
  std::normal_distribution<float> noise(0, 0.1f);
  for (const int length : {240000, 100000}) {
    SCOPED_TRACE(length);
    std::vector<float> audio(240000, 0.0f);
    // The factor swells slowly between 0 and 2, so the bands' levels change over time and a mean
    // taken over the wrong frames would show.
    for (int i = 0; i < length; ++i) audio[static_cast<std::size_t>(i)] = noise(random) * (1 + std::sin(i * 0.001f));
    // The same input goes to both graphs, so whatever differs between their outputs comes from the
    // normalisation.
    const ml::DictionaryFeatureProvider in(
        {{"audio_signal", floats({1, 240000}, audio)}, {"audio_length", ints({1}, {length})}});
    const auto mel = valuesOf(plain.prediction(in), "mel");
    const auto out = normalised.prediction(in);
    const auto actual = valuesOf(out, "mel");
    const auto counted = valuesOf(out, "mel_length");
    ASSERT_EQ(actual.size(), mel.size());
    ASSERT_EQ(counted.size(), 1u);
    // The reference takes its frame count from the normalising graph's own output. It has to
    // exceed 1, since the deviation divides by n - 1, and must not pass the window, since it
    // bounds the reads of each row.
    const auto n = static_cast<std::size_t>(counted[0]);
    ASSERT_GT(n, 1u);
    ASSERT_LE(n, static_cast<std::size_t>(melFrames));
    Matrix expected = zeros(melBands, melFrames), got = zeros(melBands, melFrames);
    for (std::size_t b = 0; b < melBands; ++b) {
      const double* row = mel.data() + b * melFrames;
      const double mean = std::accumulate(row, row + n, 0.0) / static_cast<double>(n);
      double spread = 0;
      for (std::size_t t = 0; t < n; ++t) spread += (row[t] - mean) * (row[t] - mean);
      // For two counted values 1 and 3 the mean is 2, the spread 2 and the deviation sqrt(2 / 1) +
      // 1e-5, about 1.414. The added term keeps a constant band from dividing by zero.
      const double deviation = std::sqrt(spread / static_cast<double>(n - 1)) + 1e-5;
      for (std::size_t t = 0; t < melFrames; ++t) {
        expected[b][t] = t < n ? (row[t] - mean) / deviation : 0.0;
        got[b][t] = actual[b * melFrames + t];
      }
    }
    // The rows are bands here and the columns are frames, so in a failure message the number after
    // "frame" is the band.
    expectClose(got, expected, melBands, 1e-3, "normalised log-mel");
  }
}

// The converter builds the family, not one checkpoint: what it writes about
// the model's origin is what the recipe names, and the model card must name
// the recipe's licence.
TEST_F(ParakeetConverter, WritesTheCheckpointItsRecipeNames) {
  const Widths w;
  const fs::path pack = converted(w, makeCheckpoint(w, 73), "named");
  std::ifstream in(pack / "source.json");
  const nlohmann::json source = nlohmann::json::parse(in);
  EXPECT_EQ(source.at("repository"), "tests/tiny-parakeet");
  EXPECT_EQ(source.at("commit"), std::string(40, 'c'));
  EXPECT_EQ(source.at("license"), "CC-BY-4.0");
  std::ifstream licenceFile(pack / "LICENSE.txt");
  const std::string licence((std::istreambuf_iterator<char>(licenceFile)), std::istreambuf_iterator<char>());
  // rfind with position 0 tests for a prefix: these three lines must open the file, and whatever
  // text follows is printed on failure but not compared.
  EXPECT_EQ(licence.rfind("Speech recognition model: tiny-parakeet by NVIDIA\n"
                          "Source: https://huggingface.co/tests/tiny-parakeet (commit " + std::string(40, 'c') + ")\n"
                          "Licence: CC-BY-4.0\n", 0), 0u) << licence;
  // This file is parsed as plain JSON, and the same origin must appear in the encoder's metadata
  // as in source.json.
  std::ifstream metadataFile(pack / "Encoder.mlmodelc" / "coremldata.bin");
  const auto metadata = nlohmann::json::parse(metadataFile).at("metadata");
  EXPECT_EQ(metadata.at("license"), "CC-BY-4.0");
  EXPECT_EQ(metadata.at("creatorDefined").at("tirlow.sourceRepository"), "tests/tiny-parakeet");
  EXPECT_EQ(metadata.at("creatorDefined").at("tirlow.sourceCommit"), std::string(40, 'c'));

  struct Case {
    std::string what;
    std::vector<std::string> checkpoint;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"another licence", {"--repository", "a/b", "--commit", "c", "--licence", "MIT"},
       "README.md: the model card names the licence cc-by-4.0, not the MIT of the pack's recipe\n"},
      {"no commit", {"--repository", "a/b", "--licence", "CC-BY-4.0"}, "usage: "},
      {"a flag twice", {"--repository", "a/b", "--commit", "c", "--commit", "d", "--licence", "CC-BY-4.0"}, "usage: "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The undamaged source that `converted` wrote above, so a refusal here comes from the
    // arguments alone.
    const fs::path source = temp_.path() / "named-source";
    const fs::path out = temp_.path() / "refused";
    // Cleared for each case; `convert` creates it again, empty, so the last check sees what this
    // run alone put there.
    fs::remove_all(out);
    const ConverterRun run = convert(source, out, "/usr/bin/python3 -B", k.checkpoint);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.errors.rfind(k.says, 0), 0u) << run.errors;
    EXPECT_TRUE(fs::is_empty(out));
  }
}

TEST_F(ParakeetConverter, ADamagedCheckpointIsRefusedWithOneLine) {
  const Widths w;
  const Checkpoint c = makeCheckpoint(w, 59);
  // The tensor most of the damage is applied to: 8 floats, 32 bytes.
  const std::string probe = "decoder.decoder_projector.bias";
  struct Case {
    std::string what;
    std::function<void(nlohmann::json&)> edit;
    std::string says;
  };
  // Each edit changes the header and leaves the data as written. The other-shape case turns 8 into
  // 4 x 2, which still matches the byte range, so the complaint has to be about the shape.
  const std::vector<Case> cases = {
      {"a tensor missing", [&](nlohmann::json& h) { h.erase(probe); }, probe + " is missing"},
      {"another shape", [&](nlohmann::json& h) { h[probe]["shape"] = {w.hidden / 2, 2}; }, "has shape"},
      {"half precision", [&](nlohmann::json& h) {
         h[probe]["dtype"] = "F16";
         // The range shrinks to 2 bytes a value, 16 in all, so it agrees with the named type and
         // the type itself is what is wrong.
         h[probe]["data_offsets"][1] = h[probe]["data_offsets"][0].get<std::int64_t>() + 2 * w.hidden;
       }, "is F16, expected F32"},
      {"a range past the data", [&](nlohmann::json& h) {
         // Moves the end 1,048,576 bytes further, well past the data of so small a checkpoint.
         h[probe]["data_offsets"][1] = h[probe]["data_offsets"][1].get<std::int64_t>() + (1 << 20);
       }, "outside the"},
      {"overlapping ranges", [&](nlohmann::json& h) {
         // Takes over the range of the projector's 8 x 8 weight, and the next line gives it the
         // matching shape. The entry is then consistent in itself, and the conflict is that two
         // tensors claim the same bytes.
         h[probe]["data_offsets"] = h["decoder.decoder_projector.weight"]["data_offsets"];
         h[probe]["shape"] = {w.hidden, w.hidden};
       }, "overlap"},
      {"a tensor the model lacks", [&](nlohmann::json& h) {
         // A tensor of no elements claims no bytes, so it cannot overlap another one; its name is
         // the thing to refuse.
         h["encoder.extra"] = {{"dtype", "F32"}, {"shape", {0}}, {"data_offsets", {0, 0}}};
       }, "encoder.extra is not part of the model"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const fs::path source = temp_.path() / "damaged";
    fs::remove_all(source);
    writeSource(source, w, c, k.edit);
    const fs::path out = temp_.path() / "out";
    fs::remove_all(out);
    const ConverterRun run = convert(source, out);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.errors.find(k.says), std::string::npos) << run.errors;
    // One newline means one line of error, so a Python traceback would fail here.
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
  }
}

// A weight that is no number would make every score NaN; the checkpoint is
// refused, naming the tensor, before anything is written.
TEST_F(ParakeetConverter, ANonFiniteWeightIsRefusedNamingItsTensor) {
  const Widths w;
  struct Case {
    std::string tensor;
    // Flat index into the tensor's values, not a row or a column.
    std::size_t index;
    float value;
    std::string says;
  };
  const std::vector<Case> cases = {
      // A matrix the encoder stores in half precision.
      {"encoder.layers.0.feed_forward1.linear1.weight", 5, NAN, "holds NaN"},
      {"encoder.subsampling.linear.bias", 0, INFINITY, "holds +Inf"},
      // The last tensor read, after every graph but the joint is built.
      {"joint.head.weight", 3, -INFINITY, "holds -Inf"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.tensor);
    Checkpoint c = makeCheckpoint(w, 71);
    // The writer copies the floats byte for byte, so NaN and the infinities reach the file as they
    // are, while the header stays correct. The checkpoint is built anew for each case, so one bad
    // value is present at a time.
    c.at(k.tensor).values.at(k.index) = k.value;
    const fs::path source = temp_.path() / "not-finite";
    fs::remove_all(source);
    writeSource(source, w, c);
    const fs::path out = temp_.path() / "out";
    fs::remove_all(out);
    const ConverterRun run = convert(source, out);
    EXPECT_NE(run.status, 0);
    // The message must give the tensor's full name together with the kind of value found, sign
    // included for the infinities.
    EXPECT_NE(run.errors.find("tensor " + k.tensor + " " + k.says), std::string::npos) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_TRUE(fs::is_empty(out)) << "the refused build wrote into its folder";
  }
}

TEST_F(ParakeetConverter, AFaultySourceFolderIsRefusedWithOneLine) {
  const Widths w;
  const Checkpoint c = makeCheckpoint(w, 67);
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> damage;
    std::string says;
    // The default covers the cases that damage a file; one case changes the interpreter's flags
    // and leaves the files alone.
    std::string python = "/usr/bin/python3 -B";
  };
  // The whole file is parsed before it is written again, so the edit may change its length freely.
  const auto rewriteJson = [](const fs::path& file, const std::function<void(nlohmann::json&)>& edit) {
    std::ifstream in(file);
    nlohmann::json value = nlohmann::json::parse(in);
    edit(value);
    writeText(file, value.dump());
  };
  const std::vector<Case> cases = {
      {"no model card", [](const fs::path& s) { fs::remove(s / "README.md"); }, "README.md: missing"},
      {"another activation",
       [&](const fs::path& s) { rewriteJson(s / "config.json", [](nlohmann::json& j) { j["hidden_act"] = "gelu"; }); },
       "hidden_act"},
      {"a piece short",
       [&](const fs::path& s) {
         // Leaves ids 0, 1, 2, 4 and 5, so the vocabulary has a hole, not a shorter end.
         rewriteJson(s / "tokenizer.json", [](nlohmann::json& j) { j["model"]["vocab"].erase("\u2581w3"); });
       },
       "no piece of id 3"},
      {"another front end",
       [&](const fs::path& s) {
         // Still valid JSON with a plausible number, but not the 160 samples that writeSource
         // declares.
         rewriteJson(s / "processor_config.json", [](nlohmann::json& j) { j["feature_extractor"]["hop_length"] = 128; });
       },
       "hop_length"},
      {"a checkpoint cut short",
       [](const fs::path& s) { fs::resize_file(s / "model.safetensors", fs::file_size(s / "model.safetensors") - 4); },
       "outside the"},
      // Read back whole, the list alone would make a line of 700,000 characters.
      {"a long list of durations",
       [&](const fs::path& s) {
         // Just the last of the 100,000 entries is negative, yet the expected message quotes the
         // list from its start, and the length check below holds it under 400 characters.
         rewriteJson(s / "config.json", [](nlohmann::json& j) {
           std::vector<int> durations(100'000, 1);
           durations.back() = -1;
           j["durations"] = durations;
         });
       },
       "durations is [1, 1, 1"},
      {"a model type of a megabyte",
       [&](const fs::path& s) {
         // 1,048,576 characters in one field: the refusal must name the field without repeating
         // its value.
         rewriteJson(s / "config.json", [](nlohmann::json& j) { j["model_type"] = std::string(1 << 20, 'x'); });
       },
       "model_type"},
      // Python without its site packages: numpy and onnx cannot be imported.
      {"no numpy", [](const fs::path&) {}, "python3-numpy", "/usr/bin/python3 -B -S"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const fs::path source = temp_.path() / "faulty";
    fs::remove_all(source);
    writeSource(source, w, c);
    // The source is written complete first and then damaged, so each case carries a single fault.
    k.damage(source);
    const fs::path out = temp_.path() / "out";
    fs::remove_all(out);
    const ConverterRun run = convert(source, out, k.python);
    EXPECT_NE(run.status, 0);
    // Failure output is cut to 400 characters, as an overlong message is one of the things these
    // cases test for.
    EXPECT_NE(run.errors.find(k.says), std::string::npos) << run.errors.substr(0, 400);
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors.substr(0, 400);
    // A line a person reads, whatever the files hold.
    EXPECT_LT(run.errors.size(), 400u) << run.errors.substr(0, 400);
  }
}

}  // namespace

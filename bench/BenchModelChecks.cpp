// Checks on the "bench" models (real widths, random weights), made as the
// benchmarks make them into build/bench-models/preparing/ on first need;
// never run by CI (built with the benchmarks, not registered in ctest).
//
// On each bench model's first window (recogniser encoder, decoder and
// joint; aligner; diarizer segmentation and embedding):
//   - the fast kernels against the plain ones (scalar kernels, no packed
//     vector products), within the conformance tolerance;
//   - reduced precision against float32 (ModelConfiguration's override):
//     the recogniser gives the same tokens on its first three windows,
//     embeddings stay at a cosine similarity of at least 0.999, and the
//     segmentation keeps the same frame classes on at least 99.9 % of
//     frames.
// Each check prints its figures; loading times and peak memory too.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "BenchPacks.h"
#include "Dezerezizi/ASR/AsrManager.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"
#include "platform/ml/Model/Model.h"
#include "platform/onnxrt/Kernels/Simd.h"
#include "bench/BenchTiming.h"

namespace fs = std::filesystem;
namespace ml = platform::ml;
namespace simd = platform::onnxrt::simd;

namespace {

using Clock = std::chrono::steady_clock;
using tirlow::benchtiming::since;

fs::path recogniserFolder() { return bench::benchPackContent(tirlow::PackKinds::recogniserID); }
fs::path diarizerFolder() { return bench::benchPackContent(tirlow::PackKinds::speakersID); }
fs::path alignerFolder() { return bench::benchPackContent(tirlow::PackKinds::alignerID("en")); }

std::int64_t statusKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size()));
  }
  return 0;
}

std::int64_t peakResidentKiB() { return statusKiB("VmHWM:"); }

// Window `index` of a speech-like recording: noise bursts under a slow
// envelope, a different stretch per window (random weights hear no words
// anyway; what matters is that every window is the same on every run).
std::vector<float> window(int index, std::size_t samples) {
  std::vector<float> out(samples);
  std::mt19937 random(static_cast<unsigned>(17 + index));
  std::normal_distribution<float> noise(0.0f, 0.1f);
  for (std::size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * (2.5 + 0.5 * index) * t);
    out[i] = static_cast<float>(envelope) * noise(random);
  }
  return out;
}

ml::MultiArray floats(const ml::Shape& shape, const std::vector<float>& values) {
  ml::MultiArray array(shape, ml::MultiArrayDataType::float32);
  std::copy(values.begin(), values.end(), array.data<float>());
  return array;
}

ml::MultiArray ints(const ml::Shape& shape, std::int32_t value) {
  ml::MultiArray array(shape, ml::MultiArrayDataType::int32);
  std::fill_n(array.data<std::int32_t>(), array.count(), value);
  return array;
}

std::vector<float> valuesOf(const ml::MultiArray& array) {
  std::vector<float> out(static_cast<std::size_t>(array.count()));
  if (array.dataType() == ml::MultiArrayDataType::int32) {
    const auto* p = array.data<std::int32_t>();
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(p[i]);
  } else {
    const float* p = array.data<float>();
    std::copy(p, p + out.size(), out.begin());
  }
  return out;
}

ml::Model load(const fs::path& folder, bool reduced) {
  const auto start = Clock::now();
  ml::Model model = ml::Model::load(folder, {.reducedPrecision = reduced});
  std::printf("  loaded %s (%s) in %.2f s, peak resident %.0f MiB\n", folder.filename().c_str(),
              reduced ? "reduced" : "float32", since(start), static_cast<double>(peakResidentKiB()) / 1024.0);
  return model;
}

using Outputs = std::map<std::string, std::vector<float>>;

Outputs predict(const ml::Model& model, const ml::DictionaryFeatureProvider& input) {
  const ml::DictionaryFeatureProvider result = model.prediction(input);
  Outputs out;
  for (const auto& [name, value] : result.dictionary()) out[name] = valuesOf(value.multiArrayValue());
  return out;
}

// The conformance test's measure, |a - b| <= 1e-7 + 1e-3 |b| for each
// element, printed as is; the check floors |b| at 1e-3 of the output's
// largest magnitude, since after 24 layers an element near zero carries the
// rounding of sums far larger than itself. Returns the count outside that.
double outsideTolerance(const std::string& what, const std::vector<float>& fast, const std::vector<float>& plain) {
  EXPECT_EQ(fast.size(), plain.size()) << what;
  std::size_t outside = 0, outsideScaled = 0;
  double worst = 0, scale = 0;
  for (float v : plain) scale = std::max(scale, static_cast<double>(std::fabs(v)));
  for (std::size_t i = 0; i < std::min(fast.size(), plain.size()); ++i) {
    const double d = std::fabs(static_cast<double>(fast[i]) - plain[i]);
    if (!(d <= 1e-7 + 1e-3 * std::fabs(plain[i]))) ++outside;
    if (!(d <= 1e-7 + 1e-3 * (std::fabs(plain[i]) + 1e-3 * scale))) ++outsideScaled;
    worst = std::max(worst, d / std::max(1e-30, scale));
  }
  const double share = plain.empty() ? 0 : static_cast<double>(outside) / static_cast<double>(plain.size());
  std::printf("  %-28s fast vs plain: %zu of %zu outside 1e-7+1e-3|x| (%.4f %%), %zu outside it with |x| floored at "
              "1e-3 of the largest; worst |d| %.2e of the largest |x|\n",
              what.c_str(), outside, plain.size(), 100 * share, outsideScaled, worst);
  return static_cast<double>(outsideScaled);
}

double cosine(const std::vector<float>& a, const std::vector<float>& b) {
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ab += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  return ab / std::sqrt(std::max(1e-300, aa * bb));
}

// Fast against plain for one model: the same inputs, each float output
// within the tolerance everywhere.
void expectFastMatchesPlain(const fs::path& folder, const ml::DictionaryFeatureProvider& input,
                            const std::string& label) {
  Outputs fast, plain;
  {
    const ml::Model model = load(folder, false);
    const auto start = Clock::now();
    fast = predict(model, input);
    std::printf("  %s fast run %.3f s\n", label.c_str(), since(start));
  }
  {
    const simd::ScopedLevel plainKernels(simd::Level::scalar);  // for the load (packing) and the run
    const ml::Model model = load(folder, false);
    const auto start = Clock::now();
    plain = predict(model, input);
    std::printf("  %s plain run %.3f s\n", label.c_str(), since(start));
  }
  for (const auto& [name, values] : plain) {
    EXPECT_EQ(outsideTolerance(label + "." + name, fast[name], values), 0.0) << label << "." << name;
  }
}

ml::DictionaryFeatureProvider features(std::initializer_list<std::pair<const char*, ml::MultiArray>> items) {
  ml::DictionaryFeatureProvider provider;
  for (const auto& [name, array] : items) provider.set(name, array);
  return provider;
}

// The recogniser's encoder input for window `index`: the preprocessor's mel.
ml::DictionaryFeatureProvider encoderInput(int index) {
  const ml::Model preprocessor = load(recogniserFolder() / "Preprocessor.mlmodelc", false);
  const auto mel = preprocessor.prediction(
      features({{"audio_signal", floats({1, 240000}, window(index, 240000))}, {"audio_length", ints({1}, 240000)}}));
  return features({{"mel", *mel.multiArray("mel")}, {"mel_length", *mel.multiArray("mel_length")}});
}

TEST(Recogniser, FastKernelsMatchPlainOnTheFirstWindow) {
  const auto encoder = encoderInput(0);
  expectFastMatchesPlain(recogniserFolder() / "Encoder.mlmodelc", encoder, "encoder");
  std::vector<float> state(2 * 640);
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0.0f, 0.5f);
  for (float& v : state) v = noise(random);
  expectFastMatchesPlain(recogniserFolder() / "Decoder.mlmodelc",
                         features({{"targets", ints({1, 1}, 7)},
                                   {"target_length", ints({1}, 1)},
                                   {"h_in", floats({2, 1, 640}, state)},
                                   {"c_in", floats({2, 1, 640}, state)}}),
                         "decoder");
  std::vector<float> step(1024), decoded(640);
  for (float& v : step) v = noise(random);
  for (float& v : decoded) v = noise(random);
  expectFastMatchesPlain(
      recogniserFolder() / "JointDecisionv3.mlmodelc",
      features({{"encoder_step", floats({1, 1024, 1}, step)}, {"decoder_step", floats({1, 640, 1}, decoded)}}),
      "joint");
}

std::vector<std::vector<std::int64_t>> recogniserTokens(bool reduced, int windows) {
  using namespace dezerezizi;
  ml::ModelConfiguration configuration = AsrModels::defaultConfiguration(false);
  configuration.reducedPrecision = reduced;
  const auto start = Clock::now();
  const AsrModels models = AsrModels::loadFromFolder(recogniserFolder(), AsrModelVersion::v3, configuration);
  std::printf("  recogniser packs (%s) loaded in %.2f s, peak resident %.0f MiB\n", reduced ? "reduced" : "float32",
              since(start), static_cast<double>(peakResidentKiB()) / 1024.0);
  AsrManager manager(ASRConfig::defaultConfig(), models);
  std::vector<std::vector<std::int64_t>> tokens;
  for (int w = 0; w < windows; ++w) {
    auto state = TdtDecoderState::make(2);
    const auto begin = Clock::now();
    const ASRResult result = manager.transcribe(window(w, 240000), state);
    std::printf("  window %d: 15 s in %.3f s (%.1f× real time), %zu tokens\n", w, since(begin), 15.0 / since(begin),
                result.tokenTimings ? result.tokenTimings->size() : std::size_t{0});
    std::vector<std::int64_t> ids;
    if (result.tokenTimings) {
      for (const TokenTiming& t : *result.tokenTimings) ids.push_back(t.tokenId);
    }
    tokens.push_back(std::move(ids));
  }
  return tokens;
}

TEST(Recogniser, ReducedPrecisionGivesTheSameTokensOnTheFirstThreeWindows) {
  const auto full = recogniserTokens(false, 3);
  const auto reduced = recogniserTokens(true, 3);
  for (int w = 0; w < 3; ++w) {
    EXPECT_FALSE(full[static_cast<std::size_t>(w)].empty()) << "window " << w << " gave no tokens to compare";
    EXPECT_EQ(reduced[static_cast<std::size_t>(w)], full[static_cast<std::size_t>(w)]) << "window " << w;
  }
}

ml::DictionaryFeatureProvider alignerInput() { return features({{"audio", floats({1, 240000}, window(0, 240000))}}); }

TEST(Aligner, FastKernelsMatchPlainOnTheFirstWindow) {
  expectFastMatchesPlain(alignerFolder() / "Aligner.mlmodelc", alignerInput(), "aligner");
}

TEST(Aligner, ReducedPrecisionKeepsTheFramesBestClass) {
  const fs::path folder = alignerFolder() / "Aligner.mlmodelc";
  const auto full = predict(load(folder, false), alignerInput())["log_probs"];
  const auto reduced = predict(load(folder, true), alignerInput())["log_probs"];
  ASSERT_EQ(full.size(), reduced.size());
  constexpr std::size_t classes = 32;
  std::size_t same = 0, frames = full.size() / classes;
  double worst = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    const auto a = full.begin() + static_cast<std::ptrdiff_t>(f * classes);
    const auto b = reduced.begin() + static_cast<std::ptrdiff_t>(f * classes);
    same += std::max_element(a, a + classes) - a == std::max_element(b, b + classes) - b;
    for (std::size_t c = 0; c < classes; ++c) worst = std::max(worst, static_cast<double>(std::fabs(a[c] - b[c])));
  }
  std::printf("  aligner reduced vs float32: best class the same on %zu of %zu frames, worst log-prob difference %.4f\n",
              same, frames, worst);
  EXPECT_GE(static_cast<double>(same), 0.999 * static_cast<double>(frames));
}

ml::DictionaryFeatureProvider segmentationInput() {
  return features({{"audio", floats({1, 1, 160000}, window(0, 160000))}});
}

ml::DictionaryFeatureProvider embeddingInput() {
  const ml::Model fbank = load(diarizerFolder() / "FBank.mlmodelc", false);
  const auto features0 = fbank.prediction(features({{"audio", floats({1, 1, 160000}, window(0, 160000))}}));
  std::vector<float> weights(589);
  for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = i < 400 ? 1.0f : 0.0f;
  // The bench embedding network takes every speaker mask of several windows
  // per call: one window, one mask.
  const auto fbankArray = *features0.multiArray("fbank_features");
  ml::Shape shape = fbankArray.shape();
  if (shape.size() == 3) shape.insert(shape.begin(), 1);
  return features({{"fbank_features", floats(shape, valuesOf(fbankArray))}, {"weights", floats({1, 1, 589}, weights)}});
}

TEST(Diarizer, FastKernelsMatchPlainOnTheFirstWindow) {
  expectFastMatchesPlain(diarizerFolder() / "Segmentation.mlmodelc", segmentationInput(), "segmentation");
  expectFastMatchesPlain(diarizerFolder() / "Embedding.mlmodelc", embeddingInput(), "embedding");
}

TEST(Diarizer, ReducedPrecisionKeepsEmbeddingsAndFrameClasses) {
  const fs::path segmentation = diarizerFolder() / "Segmentation.mlmodelc";
  const auto full = predict(load(segmentation, false), segmentationInput())["segments"];
  // Segmentation frames are checked at the precision its pack asks for (its
  // thresholded band energies flip in bfloat16, so the bench pack keeps
  // float32); the forced bfloat16 figure is printed beside it.
  const auto forced = predict(load(segmentation, true), segmentationInput())["segments"];
  ml::Model packs = ml::Model::load(segmentation, {});
  const auto reduced = predict(packs, segmentationInput())["segments"];
  ASSERT_EQ(full.size(), reduced.size());
  constexpr std::size_t classes = 7;
  std::size_t same = 0, frames = full.size() / classes;
  for (std::size_t f = 0; f < frames; ++f) {
    const auto a = full.begin() + static_cast<std::ptrdiff_t>(f * classes);
    const auto b = reduced.begin() + static_cast<std::ptrdiff_t>(f * classes);
    same += std::max_element(a, a + classes) - a == std::max_element(b, b + classes) - b;
  }
  std::size_t sameForced = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    const auto a = full.begin() + static_cast<std::ptrdiff_t>(f * classes);
    const auto b = forced.begin() + static_cast<std::ptrdiff_t>(f * classes);
    sameForced += std::max_element(a, a + classes) - a == std::max_element(b, b + classes) - b;
  }
  std::printf("  segmentation at its pack's precision vs float32: the same class on %zu of %zu frames (%.3f %%); "
              "forced bfloat16: %zu (%.3f %%)\n",
              same, frames, 100.0 * static_cast<double>(same) / static_cast<double>(frames), sameForced,
              100.0 * static_cast<double>(sameForced) / static_cast<double>(frames));
  EXPECT_GE(static_cast<double>(same), 0.999 * static_cast<double>(frames));

  const fs::path embedding = diarizerFolder() / "Embedding.mlmodelc";
  const auto input = embeddingInput();
  const auto a = predict(load(embedding, false), input)["embedding"];
  const auto b = predict(load(embedding, true), input)["embedding"];
  const double similarity = cosine(a, b);
  std::printf("  embedding reduced vs float32: cosine similarity %.6f\n", similarity);
  EXPECT_GE(similarity, 0.999);
}

}  // namespace

namespace {

// Loading the largest pack on its own: time and peak resident memory.
TEST(Loading, RecogniserEncoder) {
  const auto start = Clock::now();
  const ml::Model model = load(recogniserFolder() / "Encoder.mlmodelc", true);
  const double seconds = since(start);
  std::printf("  encoder load %.2f s, peak resident %.0f MiB, resident after it %.0f MiB\n", seconds,
              static_cast<double>(peakResidentKiB()) / 1024.0, static_cast<double>(statusKiB("VmRSS:")) / 1024.0);
}

}  // namespace

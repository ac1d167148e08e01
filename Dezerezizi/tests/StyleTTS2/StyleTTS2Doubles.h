// The eight StyleTTS2 stages (and the bucketed BERT and sampler models) as
// function models that record what they are given and answer from values
// that show where each came from:
//   text_encoder   t_en [1, 3, T]: token + 0.25 c
//   bert           embedding [1, L, 4]: masked token + 0.5 d;
//                  projection [1, 2, L]: masked token + 100 c
//   ref_encoder    style: 0.001 i + the mel's mean
//   sampler        s_pred: features + noise_init
//   duration       d [1, T, 3]: d_en[0, 0, t] + 10 c; logits [1, T, 8] of
//                  20 (d − j − ½) for the script's duration d of token t
//   f0n_har        F0, N, har: the first three channels of "en"
//   decoder_pre    x_pre [1, 512, 2F]: asr[0, 0, s / 2] + 0.001 channel
//   upsample       waveform [1, 300F]: x_pre[0, 0, i / 150] × ref[0]
// Output names sort in the pipeline's order; tests change declared
// outputs, data types, values or failures per stage before the store loads.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Dezerezizi/StyleTTS2/StyleTTS2ModelStore.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2MultiArray.h"
#include "platform/foundation/Files/AtomicFile.h"
#include "platform/ml/testing/FunctionModel.h"
#include "platform/ml/testing/ModelFolderWriter.h"

namespace dezerezizi::styletts2test {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using Type = ml::MultiArrayDataType;

// An input as the double saw it.
struct Seen {
  ml::Shape shape;
  std::vector<float> values;
};

using Outputs = std::map<std::string, ml::MultiArray, std::less<>>;
// Changes a stage's outputs after the default ones were made.
using Edit = std::function<void(const ml::FeatureProvider& inputs, Outputs& outputs)>;

inline ml::MultiArray arrayOf(const ml::Shape& shape, const std::vector<float>& values, Type type = Type::float32) {
  ml::MultiArray array(shape, type);
  for (std::size_t i = 0; i < values.size(); ++i) array.setValue(static_cast<std::int64_t>(i), values[i]);
  return array;
}

inline std::vector<float> floatsOf(const ml::FeatureProvider& in, const std::string& name) {
  return StyleTTS2MultiArray::toFloats(in.featureValue(name)->multiArrayValue());
}

// Each stage's name as the pipeline reports it, from the bundle's file name.
inline std::string stageOfBundle(const std::string& bundle) {
  for (const char* stage : {"text_encoder", "bert", "ref_encoder", "fused_diffusion_sampler", "duration_predictor",
                            "fused_f0n_har_source", "decoder_pre", "decoder_upsample"}) {
    if (bundle.rfind(stage, 0) == 0) return stage;
  }
  return bundle;
}

// A models root whose Kokoro folder holds the copy G2P model and the given
// lexicon cache text (by default two words), so the English front end
// loads without a request.
inline void cacheEnglishFrontEnd(
    const fs::path& root,
    const std::string& lexicon = R"({"lower": {"hello": ["h", "ə", "l", "ˈ", "o", "ʊ"], "there": ["ð", "ɛ", "ɹ"]},
                                     "caseSensitive": {}})") {
  fs::create_directories(root);
  fs::copy(fs::path(DEZEREZIZI_G2P_MODELS_DIR) / "scripted" / "copy" / "kokoro", root / "kokoro",
           fs::copy_options::recursive | fs::copy_options::skip_existing);
  platform::files::writeFileAtomically(root / "kokoro" / "us_lexicon_cache.json", lexicon);
}

class StyleTTS2Doubles {
 public:
  // Per token, cycled: the frames the duration predictor's logits give.
  std::vector<int> durations = {1, 2, 3};
  // Data type of a stage's outputs (float32 unless named).
  std::map<std::string, Type> outputTypes;
  // Declared output names of a stage, replacing the default ones.
  std::map<std::string, std::vector<std::string>> declared;
  std::map<std::string, Edit> edits;
  // Stages whose prediction throws.
  std::set<std::string> failing;

  // Calls per stage, in order, with their inputs by name.
  std::map<std::string, std::vector<std::map<std::string, Seen>>> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> loaded() const {
    std::lock_guard lock(mutex_);
    return loaded_;
  }
  std::size_t predictions() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [stage, list] : calls_) count += list.size();
    return count;
  }
  void clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  // The double of the bundle at `folder` (named as the store names it).
  StyleTTS2ModelStore::Loader loader() {
    return [this](const fs::path& folder, const ModelConfiguration& configuration) {
      const std::string bundle = folder.filename().string();
      {
        std::lock_guard lock(mutex_);
        loaded_.push_back(bundle);
      }
      return model(bundle, configuration, folder);
    };
  }

  // Empty folders of every default and bucket bundle in <root>/styletts2,
  // so the store finds its cache full.
  static void makeCache(const fs::path& root) {
    for (const char* name :
         {"text_encoder_fp16", "bert_fp16", "ref_encoder_fp16", "fused_diffusion_sampler_fp16", "duration_predictor_fp16",
          "fused_f0n_har_source", "decoder_pre_fp16", "decoder_upsample_fp16", "bert_fp16_t64",
          "fused_diffusion_sampler_fp16_t64", "bert_fp16_t128", "fused_diffusion_sampler_fp16_t128", "bert_fp16_t256",
          "fused_diffusion_sampler_fp16_t256"}) {
      fs::create_directories(root / "styletts2" / (std::string(name) + ".mlmodelc"));
    }
  }

 private:
  static ml::FeatureDescription input(const std::string& name, Type type, const std::vector<std::int64_t>& dims) {
    std::vector<ml::SizeRange> ranges;
    for (const std::int64_t d : dims) ranges.push_back(d < 0 ? ml::SizeRange{0, std::nullopt} : ml::SizeRange{d, d});
    ml::FeatureDescription description;
    description.name = name;
    description.multiArrayConstraint = ml::test::rangeConstraint(type, ranges);
    return description;
  }

  // The bucket length of a bundle name: 57 without a suffix.
  static std::int64_t lengthOf(const std::string& bundle) {
    const auto t = bundle.find("_t");
    if (t == std::string::npos || bundle.find("fp16_t") == std::string::npos) return 57;
    return std::stoll(bundle.substr(bundle.find("fp16_t") + 6));
  }

  ml::Model model(const std::string& bundle, const ModelConfiguration& configuration, const fs::path& folder) {
    const std::string stage = stageOfBundle(bundle);
    const std::int64_t L = lengthOf(bundle);
    ml::ModelDescription d;
    auto& in = d.inputDescriptionsByName;
    std::vector<std::string> names;
    if (stage == "text_encoder") {
      in.emplace("tokens", input("tokens", Type::int32, {1, -1}));
      in.emplace("input_lengths", input("input_lengths", Type::int32, {1}));
      in.emplace("text_mask", input("text_mask", Type::float32, {1, -1}));
      names = {"t_en"};
    } else if (stage == "bert") {
      in.emplace("tokens", input("tokens", Type::int32, {1, L}));
      in.emplace("attention_mask", input("attention_mask", Type::int32, {1, L}));
      names = {"bert_dur", "d_en"};
    } else if (stage == "ref_encoder") {
      in.emplace("mel", input("mel", Type::float32, {1, 1, 80, -1}));
      names = {"ref_s"};
    } else if (stage == "fused_diffusion_sampler") {
      in.emplace("noise_init", input("noise_init", Type::float32, {1, 1, 256}));
      in.emplace("noises_aux", input("noises_aux", Type::float32, {4, 1, 1, 256}));
      in.emplace("embedding", input("embedding", Type::float32, {1, L, -1}));
      in.emplace("features", input("features", Type::float32, {1, 256}));
      names = {"s_pred"};
    } else if (stage == "duration_predictor") {
      in.emplace("d_en", input("d_en", Type::float32, {1, -1, -1}));
      in.emplace("s", input("s", Type::float32, {1, 128}));
      in.emplace("text_mask", input("text_mask", Type::float32, {1, -1}));
      names = {"d", "duration_logits"};
    } else if (stage == "fused_f0n_har_source") {
      in.emplace("en", input("en", Type::float32, {1, -1, -1}));
      in.emplace("s", input("s", Type::float32, {1, 128}));
      names = {"F0", "N", "har"};
    } else if (stage == "decoder_pre") {
      in.emplace("asr", input("asr", Type::float32, {1, -1, -1}));
      in.emplace("f0_pred", input("f0_pred", Type::float32, {1, -1}));
      in.emplace("n_pred", input("n_pred", Type::float32, {1, -1}));
      in.emplace("ref", input("ref", Type::float32, {1, 128}));
      names = {"x_pre"};
    } else {
      in.emplace("x_pre", input("x_pre", Type::float32, {1, 512, -1}));
      in.emplace("ref", input("ref", Type::float32, {1, 128}));
      in.emplace("har_source", input("har_source", Type::float32, {1, 1, -1}));
      names = {"waveform"};
    }
    if (const auto found = declared.find(stage); found != declared.end()) names = found->second;
    for (const auto& name : names) d.outputDescriptionsByName.emplace(name, ml::test::featureOf(name, Type::float32, {}));
    return ml::test::functionModel(
        d,
        [this, stage, L](const ml::FeatureProvider& inputs, const ml::test::StateBuffers&) {
          record(stage, inputs);
          if (failing.contains(stage)) throw std::runtime_error(stage + " exploded");
          Outputs out = compute(stage, inputs, L);
          if (const auto edit = edits.find(stage); edit != edits.end()) edit->second(inputs, out);
          ml::DictionaryFeatureProvider::Dictionary dictionary;
          for (auto& [name, array] : out) dictionary.emplace(name, array);
          return ml::DictionaryFeatureProvider(std::move(dictionary));
        },
        configuration, folder);
  }

  void record(const std::string& stage, const ml::FeatureProvider& inputs) {
    std::map<std::string, Seen> seen;
    for (const auto& name : inputs.featureNames()) {
      const auto array = inputs.featureValue(name)->multiArrayValue();
      seen[name] = {array.shape(), StyleTTS2MultiArray::toFloats(array)};
    }
    std::lock_guard lock(mutex_);
    calls_[stage].push_back(std::move(seen));
  }

  Type typeOf(const std::string& stage) const {
    const auto found = outputTypes.find(stage);
    return found == outputTypes.end() ? Type::float32 : found->second;
  }

  Outputs compute(const std::string& stage, const ml::FeatureProvider& in, std::int64_t L) const {
    const Type type = typeOf(stage);
    Outputs out;
    if (stage == "text_encoder") {
      const auto tokens = floatsOf(in, "tokens");
      const auto T = static_cast<std::int64_t>(tokens.size());
      std::vector<float> v(static_cast<std::size_t>(3 * T));
      for (std::int64_t c = 0; c < 3; ++c) {
        for (std::int64_t j = 0; j < T; ++j) v[static_cast<std::size_t>(c * T + j)] = tokens[static_cast<std::size_t>(j)] + 0.25f * c;
      }
      out.emplace("t_en", arrayOf({1, 3, T}, v, type));
    } else if (stage == "bert") {
      const auto tokens = floatsOf(in, "tokens");
      const auto mask = floatsOf(in, "attention_mask");
      std::vector<float> embedding(static_cast<std::size_t>(L * 4)), projection(static_cast<std::size_t>(2 * L));
      for (std::int64_t l = 0; l < L; ++l) {
        const float masked = tokens[static_cast<std::size_t>(l)] * mask[static_cast<std::size_t>(l)];
        for (std::int64_t d = 0; d < 4; ++d) embedding[static_cast<std::size_t>(l * 4 + d)] = masked + 0.5f * d;
        for (std::int64_t c = 0; c < 2; ++c) projection[static_cast<std::size_t>(c * L + l)] = masked + 100.0f * c;
      }
      out.emplace("bert_dur", arrayOf({1, L, 4}, embedding, type));
      out.emplace("d_en", arrayOf({1, 2, L}, projection, type));
    } else if (stage == "ref_encoder") {
      const auto mel = floatsOf(in, "mel");
      double sum = 0;
      for (const float v : mel) sum += v;
      const auto mean = static_cast<float>(sum / static_cast<double>(mel.size()));
      std::vector<float> style(256);
      for (int i = 0; i < 256; ++i) style[static_cast<std::size_t>(i)] = 0.001f * static_cast<float>(i) + mean;
      out.emplace("ref_s", arrayOf({1, 256}, style, type));
    } else if (stage == "fused_diffusion_sampler") {
      const auto features = floatsOf(in, "features");
      const auto noise = floatsOf(in, "noise_init");
      std::vector<float> style(256);
      for (int i = 0; i < 256; ++i) style[static_cast<std::size_t>(i)] = features[static_cast<std::size_t>(i)] + noise[static_cast<std::size_t>(i)];
      out.emplace("s_pred", arrayOf({1, 256}, style, type));
    } else if (stage == "duration_predictor") {
      const auto dEn = floatsOf(in, "d_en");
      const auto T = in.featureValue("d_en")->multiArrayValue().shape()[2];
      std::vector<float> prosody(static_cast<std::size_t>(T * 3)), logits(static_cast<std::size_t>(T * 8));
      for (std::int64_t t = 0; t < T; ++t) {
        for (std::int64_t c = 0; c < 3; ++c) prosody[static_cast<std::size_t>(t * 3 + c)] = dEn[static_cast<std::size_t>(t)] + 10.0f * c;
        const int frames = durations[static_cast<std::size_t>(t) % durations.size()];
        for (int j = 0; j < 8; ++j) logits[static_cast<std::size_t>(t * 8 + j)] = 20.0f * (static_cast<float>(frames - j) - 0.5f);
      }
      out.emplace("d", arrayOf({1, T, 3}, prosody, type));
      out.emplace("duration_logits", arrayOf({1, T, 8}, logits, type));
    } else if (stage == "fused_f0n_har_source") {
      const auto en = floatsOf(in, "en");
      const auto F = in.featureValue("en")->multiArrayValue().shape()[2];
      const auto row = [&](std::int64_t c) {
        return std::vector<float>(en.begin() + c * F, en.begin() + (c + 1) * F);
      };
      out.emplace("F0", arrayOf({1, F}, row(0), type));
      out.emplace("N", arrayOf({1, F}, row(1), type));
      out.emplace("har", arrayOf({1, 1, F}, row(2), type));
    } else if (stage == "decoder_pre") {
      const auto asr = floatsOf(in, "asr");
      const auto F = in.featureValue("asr")->multiArrayValue().shape()[2];
      std::vector<float> hidden(static_cast<std::size_t>(512 * 2 * F));
      for (std::int64_t ch = 0; ch < 512; ++ch) {
        for (std::int64_t s = 0; s < 2 * F; ++s) {
          hidden[static_cast<std::size_t>(ch * 2 * F + s)] = asr[static_cast<std::size_t>(s / 2)] + 0.001f * static_cast<float>(ch);
        }
      }
      out.emplace("x_pre", arrayOf({1, 512, 2 * F}, hidden, type));
    } else {
      const auto x = floatsOf(in, "x_pre");
      const auto ref = floatsOf(in, "ref");
      const auto S = in.featureValue("x_pre")->multiArrayValue().shape()[2];
      std::vector<float> samples(static_cast<std::size_t>(150 * S));
      for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = x[i / 150] * ref[0];
      out.emplace("waveform", arrayOf({1, 150 * S}, samples, type));
    }
    return out;
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::map<std::string, Seen>>> calls_;
  std::vector<std::string> loaded_;
};

}  // namespace dezerezizi::styletts2test

// The Inflect encoder and synthesizer models as function models that
// record their inputs and answer from a script:
//   encoder      m_p [1, C, 512]: 0.01 id + 0.001 c; logs_p: −2 + 0.001 c;
//                logw [1, 1, 512]: ln(d − ¼) for d = 1 + id mod 3, or the
//                script's values
//   synthesizer  audio [1, 256F]: 0.25 + 0.001 (f mod 7) for the frames of
//                "y_mask", 0 after them, or the script's samples
// Tests change types, values or failures before the store loads.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Dezerezizi/Inflect/InflectConstants.h"
#include "Dezerezizi/Inflect/InflectModelStore.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2MultiArray.h"
#include "platform/ml/testing/FunctionModel.h"

namespace dezerezizi::inflecttest {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using Type = ml::MultiArrayDataType;
using Outputs = std::map<std::string, ml::MultiArray, std::less<>>;

inline ml::MultiArray arrayOf(const ml::Shape& shape, const std::vector<float>& values, Type type = Type::float32) {
  ml::MultiArray array(shape, type);
  for (std::size_t i = 0; i < values.size(); ++i) array.setValue(static_cast<std::int64_t>(i), values[i]);
  return array;
}

inline int scriptedFrames(std::int32_t id) { return 1 + id % 3; }
inline float scriptedMean(std::int32_t id, std::int64_t channel) {
  return 0.01f * static_cast<float>(id) + 0.001f * static_cast<float>(channel);
}
inline float scriptedLogDeviation(std::int64_t channel) { return -2.0f + 0.001f * static_cast<float>(channel); }

class InflectDoubles {
 public:
  explicit InflectDoubles(InflectVariant variant = InflectVariant::micro)
      : channels(InflectConstants::latentChannels(variant)) {}

  const std::int64_t channels;
  // logw by position (the rest scripted); none: all scripted.
  std::optional<std::vector<float>> logw;
  // The synthesizer's samples for (frames D, bucket F); none: scripted.
  std::function<std::vector<float>(std::int64_t D, std::int64_t F)> audio;
  std::map<std::string, Type> outputTypes;  // by output name
  std::function<void(Outputs&)> editEncoder;
  std::set<std::string> failing;  // "encoder", "synthesizer"

  struct Call {
    std::vector<float> tokens, mask;  // encoder
    std::vector<float> z, frameMask;  // synthesizer
    ml::Shape shape;
  };
  std::vector<Call> encoderCalls() const {
    std::lock_guard lock(mutex_);
    return encoderCalls_;
  }
  std::vector<Call> synthesizerCalls() const {
    std::lock_guard lock(mutex_);
    return synthesizerCalls_;
  }
  std::vector<std::string> loaded() const {
    std::lock_guard lock(mutex_);
    return loaded_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    encoderCalls_.clear();
    synthesizerCalls_.clear();
  }

  InflectModelStore::Loader loader() {
    return [this](const fs::path& folder, const ModelConfiguration& configuration) {
      const std::string bundle = folder.filename().string();
      {
        std::lock_guard lock(mutex_);
        loaded_.push_back(bundle);
      }
      if (bundle == "encoder.mlmodelc") return encoder(configuration, folder);
      return synthesizer(std::stoll(bundle.substr(std::string("synthesizer_f").size())), configuration, folder);
    };
  }

  // Empty folders of the nine bundles under <root>/inflect-v2-coreml/<variant>.
  static fs::path makeCache(const fs::path& root, InflectVariant variant = InflectVariant::micro) {
    const fs::path folder = root / "inflect-v2-coreml" / std::string(InflectVariants::rawValue(variant));
    for (const auto& name : ModelNames::Inflect::requiredModels()) fs::create_directories(folder / name);
    return folder;
  }

 private:
  Type typeOf(const std::string& name) const {
    const auto found = outputTypes.find(name);
    return found == outputTypes.end() ? Type::float32 : found->second;
  }

  ml::Model encoder(const ModelConfiguration& configuration, const fs::path& folder) {
    ml::ModelDescription d;
    d.inputDescriptionsByName.emplace("tokens", ml::test::featureOf("tokens", Type::int32, {1, 512}));
    d.inputDescriptionsByName.emplace("x_mask", ml::test::featureOf("x_mask", Type::float32, {1, 1, 512}));
    for (const char* name : {"m_p", "logs_p", "logw"}) {
      d.outputDescriptionsByName.emplace(name, ml::test::featureOf(name, Type::float32, {}));
    }
    return ml::test::functionModel(
        d,
        [this](const ml::FeatureProvider& in, const ml::test::StateBuffers&) {
          Call call;
          call.tokens = StyleTTS2MultiArray::toFloats(in.featureValue("tokens")->multiArrayValue());
          call.mask = StyleTTS2MultiArray::toFloats(in.featureValue("x_mask")->multiArrayValue());
          {
            std::lock_guard lock(mutex_);
            encoderCalls_.push_back(call);
          }
          if (failing.contains("encoder")) throw std::runtime_error("encoder exploded");
          const std::int64_t C = channels;
          std::vector<float> means(static_cast<std::size_t>(C * 512)), deviations(means.size()), durations(512);
          for (std::int64_t j = 0; j < 512; ++j) {
            const auto id = static_cast<std::int32_t>(call.tokens[static_cast<std::size_t>(j)]);
            for (std::int64_t c = 0; c < C; ++c) {
              means[static_cast<std::size_t>(c * 512 + j)] = scriptedMean(id, c);
              deviations[static_cast<std::size_t>(c * 512 + j)] = scriptedLogDeviation(c);
            }
            durations[static_cast<std::size_t>(j)] = std::log(static_cast<float>(scriptedFrames(id)) - 0.25f);
          }
          if (logw) std::copy(logw->begin(), logw->end(), durations.begin());
          Outputs out;
          out.emplace("m_p", arrayOf({1, C, 512}, means, typeOf("m_p")));
          out.emplace("logs_p", arrayOf({1, C, 512}, deviations, typeOf("logs_p")));
          out.emplace("logw", arrayOf({1, 1, 512}, durations, typeOf("logw")));
          if (editEncoder) editEncoder(out);
          ml::DictionaryFeatureProvider::Dictionary dictionary(out.begin(), out.end());
          return ml::DictionaryFeatureProvider(std::move(dictionary));
        },
        configuration, folder);
  }

  ml::Model synthesizer(std::int64_t F, const ModelConfiguration& configuration, const fs::path& folder) {
    ml::ModelDescription d;
    d.inputDescriptionsByName.emplace("z_p", ml::test::featureOf("z_p", Type::float32, {1, channels, F}));
    d.inputDescriptionsByName.emplace("y_mask", ml::test::featureOf("y_mask", Type::float32, {1, 1, F}));
    d.outputDescriptionsByName.emplace("audio", ml::test::featureOf("audio", Type::float32, {}));
    return ml::test::functionModel(
        d,
        [this, F](const ml::FeatureProvider& in, const ml::test::StateBuffers&) {
          Call call;
          call.z = StyleTTS2MultiArray::toFloats(in.featureValue("z_p")->multiArrayValue());
          call.frameMask = StyleTTS2MultiArray::toFloats(in.featureValue("y_mask")->multiArrayValue());
          call.shape = in.featureValue("z_p")->multiArrayValue().shape();
          {
            std::lock_guard lock(mutex_);
            synthesizerCalls_.push_back(call);
          }
          if (failing.contains("synthesizer")) throw std::runtime_error("synthesizer exploded");
          std::int64_t D = 0;
          for (const float m : call.frameMask) D += m > 0.5f;
          std::vector<float> samples;
          if (audio) {
            samples = audio(D, F);
          } else {
            samples.assign(static_cast<std::size_t>(256 * F), 0.0f);
            for (std::int64_t i = 0; i < 256 * D; ++i) samples[static_cast<std::size_t>(i)] = 0.25f + 0.001f * static_cast<float>((i / 256) % 7);
          }
          ml::DictionaryFeatureProvider::Dictionary out;
          out.emplace("audio", arrayOf({1, static_cast<std::int64_t>(samples.size())}, samples, typeOf("audio")));
          return ml::DictionaryFeatureProvider(std::move(out));
        },
        configuration, folder);
  }

  mutable std::mutex mutex_;
  std::vector<Call> encoderCalls_;
  std::vector<Call> synthesizerCalls_;
  std::vector<std::string> loaded_;
};

}  // namespace dezerezizi::inflecttest

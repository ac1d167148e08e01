// Scripted PocketTts models behind the prediction seam, for the cache,
// flow, Mimi and generator tests: every call is recorded (input handles by
// name) and answered by a function picked by the model's function name.
// The scripted transformer writes each conditioning row at its position
// (keys and values alike) and moves the counters on; its flow step puts the
// sequence (or "bos_emb" for a NaN sequence) in the first 32 values of the
// transformer output and reports end of speech at a chosen step.
#pragma once

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTtsLayerKeys.h"
#include "Dezerezizi/PocketTts/PocketTtsPrediction.h"
#include "platform/ml/Errors/ModelError.h"
#include "platform/ml/Model/ModelConfiguration.h"
#include "platform/ml/testing/FunctionModel.h"

namespace dezerezizi::pockettts_test {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureProvider;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

// A model object only the seam looks at; its function name tells the
// scripted answers apart.
inline platform::ml::Model seamModel(const std::string& name) {
  platform::ml::ModelConfiguration configuration;
  configuration.functionName = name;
  return platform::ml::test::functionModel(
      {}, [](const FeatureProvider&, const platform::ml::test::StateBuffers&) { return DictionaryFeatureProvider{}; },
      configuration);
}

inline std::vector<float> values(const MultiArray& array) {
  std::vector<float> out(static_cast<std::size_t>(array.count()));
  for (std::int64_t i = 0; i < array.count(); ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(array[i]);
  return out;
}

inline MultiArray floats(platform::ml::Shape shape, const std::vector<float>& data) {
  MultiArray array(std::move(shape), MultiArrayDataType::float32);
  if (!data.empty())
    std::memcpy(array.data<float>(), data.data(), std::min<std::size_t>(data.size(), array.count()) * sizeof(float));
  return array;
}

inline PocketTtsLayerKeys combinedKeys(int layers, bool flow) {
  PocketTtsLayerKeys keys;
  for (int i = 0; i < layers; ++i) {
    keys.cacheKeys.push_back("new_cache" + std::to_string(i));
    keys.positionKeys.push_back("new_position" + std::to_string(i));
  }
  if (flow) {
    keys.transformerOut = "transformer_out";
    keys.eosLogit = "is_eos";
  }
  return keys;
}

inline PocketTtsLayerKeys splitKeys(int layers, bool flow) { return PocketTtsLayerKeys::fixed(layers, flow); }

class Seam {
 public:
  struct Call {
    std::string model;
    DictionaryFeatureProvider::Dictionary inputs;
  };
  using Answer = std::function<DictionaryFeatureProvider(const DictionaryFeatureProvider::Dictionary&, std::size_t)>;

  Seam() {
    previous_ = setPocketTtsPredictHookForTesting(
        [this](const platform::ml::Model& model, const FeatureProvider& input, const platform::ml::State*) {
          DictionaryFeatureProvider::Dictionary inputs;
          for (const auto& name : input.featureNames()) inputs.emplace(name, *input.featureValue(name));
          // Loaded pack models have no function name: their folder's stem tells
          // them apart.
          auto name = model.configuration().functionName.value_or("");
          if (name.empty()) name = model.folder().stem().string();
          std::size_t index;
          Answer answer;
          Observer observer;
          std::size_t nth;
          {
            std::lock_guard lock(mutex_);
            index = calls_.size();
            calls_.push_back({name, inputs});
            nth = ++callsOf_[name];
            if (failing_.count(index))
              throw platform::ml::ModelError(platform::ml::ModelError::Code::predictionFailed, name, "scripted");
            const auto found = answers_.find(name);
            if (found != answers_.end()) answer = found->second;
            const auto watching = observers_.find(name);
            if (watching != observers_.end()) observer = watching->second;
          }
          if (observer) observer(nth);
          if (!answer) return DictionaryFeatureProvider{};
          auto out = answer(inputs, index);
          std::lock_guard lock(mutex_);
          for (const auto& dropped : dropped_) {
            auto dictionary = out.dictionary();
            dictionary.erase(dropped);
            out = DictionaryFeatureProvider(std::move(dictionary));
          }
          return out;
        });
  }
  ~Seam() { setPocketTtsPredictHookForTesting(previous_); }
  Seam(const Seam&) = delete;
  Seam& operator=(const Seam&) = delete;

  void answer(const std::string& model, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[model] = std::move(answer);
  }
  // Called on the calling thread as the model's nth call (from 1) begins,
  // before its answer; an empty one stops watching.
  using Observer = std::function<void(std::size_t nth)>;
  void onCall(const std::string& model, Observer observer) {
    std::lock_guard lock(mutex_);
    if (observer) {
      observers_[model] = std::move(observer);
    } else {
      observers_.erase(model);
    }
  }
  void failCall(std::size_t index) {
    std::lock_guard lock(mutex_);
    failing_[index] = true;
  }
  void dropOutput(std::string name) {
    std::lock_guard lock(mutex_);
    dropped_.push_back(std::move(name));
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<Call> calls(const std::string& model) const {
    std::vector<Call> out;
    for (auto& call : calls())
      if (call.model == model) out.push_back(call);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::map<std::size_t, bool> failing_;
  std::vector<std::string> dropped_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, Observer> observers_;
  std::map<std::string, std::size_t> callsOf_;
  PocketTtsPredictHook previous_;
};

// The scripted transformer's cache outputs: each of `rows` rows of
// `conditioning` (or none) written at the counters' position into fresh
// copies of the caches; the counters move on by `rows`.
inline void writeRows(const DictionaryFeatureProvider::Dictionary& in, const PocketTtsLayerKeys& keys,
                      const MultiArray* conditioning, std::int64_t rows, DictionaryFeatureProvider::Dictionary& out) {
  const bool split = keys.vCacheKeys.has_value();
  for (std::size_t i = 0; i < keys.cacheKeys.size(); ++i) {
    const auto index = std::to_string(i);
    const auto position = in.at("position" + index).multiArrayValue();
    const auto p = static_cast<std::int64_t>(position[0]);
    const auto write = [&](const MultiArray& source, std::int64_t offset) {
      if (!conditioning) return source;  // nothing written: the same handle goes back
      MultiArray copy(source.shape(), MultiArrayDataType::float32);
      std::memcpy(copy.data<float>(), source.data<float>(), source.count() * sizeof(float));
      if (conditioning)
        for (std::int64_t r = 0; r < rows && p + r < 512; ++r)
          std::memcpy(copy.data<float>() + offset + (p + r) * 1024, conditioning->data<float>() + r * 1024,
                      1024 * sizeof(float));
      return copy;
    };
    if (split) {
      out.emplace(keys.cacheKeys[i], write(in.at("k_cache" + index).multiArrayValue(), 0));
      out.emplace((*keys.vCacheKeys)[i], write(in.at("v_cache" + index).multiArrayValue(), 0));
    } else {
      out.emplace(keys.cacheKeys[i], write(in.at("cache" + index).multiArrayValue(), 0));
      // The value half gets the same rows.
      auto& combined = out.at(keys.cacheKeys[i]).multiArrayValue();
      if (conditioning)
        for (std::int64_t r = 0; r < rows && p + r < 512; ++r)
          std::memcpy(combined.data<float>() + 524288 + (p + r) * 1024, conditioning->data<float>() + r * 1024,
                      1024 * sizeof(float));
    }
    out.emplace(keys.positionKeys[i], floats({1}, {static_cast<float>(p + rows)}));
  }
}

// Conditioning answers: batched ("valid_len" rows) or one row.
inline Seam::Answer conditionerAnswer(PocketTtsLayerKeys keys) {
  return [keys](const DictionaryFeatureProvider::Dictionary& in, std::size_t) {
    DictionaryFeatureProvider::Dictionary out;
    const auto& conditioning = in.at("conditioning").multiArrayValue();
    const auto found = in.find("valid_len");
    const std::int64_t rows = found != in.end() ? static_cast<std::int64_t>(found->second.multiArrayValue()[0]) : 1;
    writeRows(in, keys, &conditioning, rows, out);
    return DictionaryFeatureProvider(std::move(out));
  };
}

// Flow step answers: end of speech (logit 0) from step `eosAt` of each
// chunk, counted from the position where conditioning ended.
inline Seam::Answer flowAnswer(PocketTtsLayerKeys keys, std::function<bool(std::int64_t position)> eos) {
  return [keys, eos](const DictionaryFeatureProvider::Dictionary& in, std::size_t) {
    DictionaryFeatureProvider::Dictionary out;
    writeRows(in, keys, nullptr, 1, out);
    const auto sequence = values(in.at("sequence").multiArrayValue());
    std::vector<float> hidden(1024, 0.0f);
    const bool nan = std::isnan(sequence.at(0));
    const auto first = nan ? values(in.at("bos_emb").multiArrayValue()) : sequence;
    std::copy(first.begin(), first.begin() + 32, hidden.begin());
    out.emplace(keys.transformerOut.value_or("transformer_out"), floats({1, 1, 1024}, hidden));
    const auto position = static_cast<std::int64_t>(in.at("position0").multiArrayValue()[0]);
    out.emplace(keys.eosLogit.value_or("is_eos"), floats({1, 1, 1}, {eos(position) ? 0.0f : -10.0f}));
    return DictionaryFeatureProvider(std::move(out));
  };
}

// latent_final = the first 32 values of transformer_out + latent_init.
inline Seam::Answer flowDecoderAnswer(std::string outputName = "latent_final") {
  return [outputName](const DictionaryFeatureProvider::Dictionary& in, std::size_t) {
    const auto hidden = values(in.at("transformer_out").multiArrayValue());
    const auto init = values(in.at("latent_init").multiArrayValue());
    std::vector<float> latent(32);
    for (int i = 0; i < 32; ++i) latent[i] = hidden[i] + init[i];
    return DictionaryFeatureProvider({{outputName, floats({1, 32}, latent)}});
  };
}

}  // namespace dezerezizi::pockettts_test

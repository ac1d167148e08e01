// The LuxTts models as function models that record their inputs: the text
// encoder answers each slot with its token id in every value, the decoder
// with a fixed velocity, the vocoder with a fixed sample value; tests
// replace an output per stage. A placeholder repository folder holds the
// names the store checks for, so the store loads these doubles.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Dezerezizi/LuxTts/LuxTtsModelStore.h"
#include "Dezerezizi/LuxTts/models/LuxTtsScriptedModels.h"
#include "platform/ml/testing/FunctionModel.h"

namespace dezerezizi::luxtts_test {

namespace ml = platform::ml;
using Type = ml::MultiArrayDataType;

// One input as the stage saw it. Values of every element type are kept as float, so an int32 token
// id stays exact up to 2^24.
struct Recorded {
  ml::Shape shape;
  std::vector<float> values;
};
using Call = std::map<std::string, Recorded>;
// Replaces a stage's output for the given inputs.
using Answer = std::function<ml::MultiArray(const ml::FeatureProvider& inputs)>;

// A copy of an input array (the provider's value is a temporary).
inline ml::MultiArray arrayIn(const ml::FeatureProvider& inputs, const std::string& name) {
  // `name` must be a feature the provider holds, since the result is dereferenced directly. The
  // local keeps that result alive until the array has been copied out.
  const auto value = inputs.featureValue(name);
  return value->multiArrayValue();
}

// Goes through value(i) rather than the raw buffer, so int32 and float32 inputs take the same path
// and can be compared with plain float vectors.
inline std::vector<float> valuesOf(const ml::MultiArray& array) {
  std::vector<float> out(static_cast<std::size_t>(array.count()));
  for (std::int64_t i = 0; i < array.count(); ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
  return out;
}

// A float32 array of `shape` whose rows sit `rowStride` apart.
inline ml::MultiArray paddedArray(const ml::Shape& shape, std::int64_t rowStride,
                                  const std::function<float(std::int64_t row, std::int64_t column)>& value) {
  // The last dimension is the row and the leading ones multiply into the row count: shape {2, 4,
  // 3} gives 8 rows of 3 columns. The shape must not be empty and `rowStride` must be at least
  // `columns`, or rows overlap and the last one runs past the storage.
  const std::int64_t columns = shape.back();
  std::int64_t rows = 1;
  for (std::size_t d = 0; d + 1 < shape.size(); ++d) rows *= shape[d];
  // Cells between the last column and the next row keep -99, so a reader that ignores the strides
  // picks up a value that stands out.
  auto storage = std::make_shared<std::vector<float>>(static_cast<std::size_t>(rows * rowStride), -99.0f);
  for (std::int64_t r = 0; r < rows; ++r) {
    for (std::int64_t c = 0; c < columns; ++c) (*storage)[static_cast<std::size_t>(r * rowStride + c)] = value(r, c);
  }
  // Filled from the inside out: shape {2, 4, 3} with a row stride of 8 gets strides {32, 8, 1}. A
  // one-dimensional shape skips the loop and keeps stride 1.
  ml::Shape strides(shape.size(), 1);
  std::int64_t stride = rowStride;
  for (std::size_t d = shape.size() - 1; d-- > 0;) {
    strides[d] = stride;
    stride *= shape[d];
  }
  // The callback frees nothing itself; its captured shared_ptr keeps the buffer alive for as long
  // as the array holds the callback.
  return ml::MultiArray(storage->data(), shape, Type::float32, strides, [storage](void*) {});
}

// The loader and the models it returns capture `this`, so this object must outlive them. The mutex
// covers the recorded calls, order and loads only; the public settings are read without it, so set
// them while no prediction is running.
class LuxTtsDoubles {
 public:
  float velocity = 0.5f;
  float sample = 0.5f;
  // Keyed by stage name, such as "TextEncoder", "FmDecoder" or "Vocoder282". Looked up at each
  // prediction, so an answer set after the models are loaded still takes effect.
  std::map<std::string, Answer> answers;
  // Stages whose prediction throws.
  std::map<std::string, std::string> failing;

  // Returns a copy taken under the lock, so a test can walk it while models go on recording. A
  // stage that never ran gives an empty list.
  std::vector<Call> calls(const std::string& stage) const {
    std::lock_guard lock(mutex_);
    const auto found = calls_.find(stage);
    return found == calls_.end() ? std::vector<Call>{} : found->second;
  }
  std::vector<std::string> stages() const {
    std::lock_guard lock(mutex_);
    return order_;
  }
  std::vector<std::pair<std::string, ComputeUnits>> loads() const {
    std::lock_guard lock(mutex_);
    return loads_;
  }
  // Leaves `loads_` and the public settings alone, so a test can forget a warm-up run and still
  // check how the models were loaded.
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    order_.clear();
  }

  LuxTtsModelStore::Loader loader() {
    return [this](const std::filesystem::path& folder, const ModelConfiguration& configuration) {
      const std::string name = folder.filename().string();
      // "vocoder/Vocoder282.mlmodelc" gives stage "Vocoder282". The gpu and ane copies of a model
      // share one stage name; only the recorded load, with its parent folder, tells them apart.
      const std::string stage = name.substr(0, name.find('.'));
      {
        std::lock_guard lock(mutex_);
        loads_.emplace_back(folder.parent_path().filename().string() + "/" + name, configuration.computeUnits);
      }
      return model(stage, configuration, folder);
    };
  }

  // <root>/luxtts with the six names the store checks for.
  static std::filesystem::path makeCache(const std::filesystem::path& root) {
    const auto repository = root / "luxtts";
    // Empty directories are enough, because the doubles' loader takes the stage from the path and
    // never opens the folder.
    for (const char* name : {"gpu/TextEncoder.mlmodelc", "gpu/FmDecoder.mlmodelc", "ane/TextEncoder.mlmodelc",
                             "ane/FmDecoder.mlmodelc", "vocoder/Vocoder282.mlmodelc", "vocoder/Vocoder555.mlmodelc"}) {
      std::filesystem::create_directories(repository / name);
    }
    std::ofstream(repository / "tokens.txt", std::ios::binary) << luxtts_models::tokensText();
    std::ofstream(repository / "config.json", std::ios::binary) << "{}";
    return repository;
  }

 private:
  ml::Model model(const std::string& stage, const ModelConfiguration& configuration,
                  const std::filesystem::path& folder) {
    ml::ModelDescription d;
    auto& in = d.inputDescriptionsByName;
    std::int64_t bucket = 0;
    if (stage == "TextEncoder") {
      in.emplace("tokens", ml::test::featureOf("tokens", Type::int32, {1, 256}));
      in.emplace("padding_mask", ml::test::featureOf("padding_mask", Type::float32, {1, 256}));
    } else if (stage == "FmDecoder") {
      in.emplace("t", ml::test::featureOf("t", Type::float32, {1}));
      for (const char* name : {"x", "text_condition", "speech_condition"}) {
        in.emplace(name, ml::test::featureOf(name, Type::float32, {1, 1024, 100}));
      }
      in.emplace("guidance_scale", ml::test::featureOf("guidance_scale", Type::float32, {1}));
      in.emplace("padding_mask", ml::test::featureOf("padding_mask", Type::float32, {1, 1024}));
    } else {
      // Any stage other than the two above must be "Vocoder" followed by digits, or this throws.
      // "Vocoder282" gives a bucket of 282 mel frames, and so an audio output of 282 * 512 =
      // 144384 samples.
      bucket = std::stoll(stage.substr(std::string("Vocoder").size()));
      in.emplace("mel", ml::test::featureOf("mel", Type::float32, {1, 100, bucket}));
    }
    return ml::test::functionModel(
        d,
        [this, stage, bucket](const ml::FeatureProvider& inputs, const ml::test::StateBuffers&) {
          // Recorded before the failure check, so a prediction that throws still shows up in
          // calls() and stages().
          record(stage, inputs);
          if (const auto fail = failing.find(stage); fail != failing.end()) throw std::runtime_error(fail->second);
          const char* name = stage == "TextEncoder" ? "token_embeds" : stage == "FmDecoder" ? "v" : "audio";
          // A test's answer replaces the default output, but a stage listed in `failing` has
          // already thrown by now.
          if (const auto answer = answers.find(stage); answer != answers.end()) {
            return ml::DictionaryFeatureProvider({{name, answer->second(inputs)}});
          }
          if (stage == "TextEncoder") {
            const ml::MultiArray tokens = arrayIn(inputs, "tokens");
            ml::MultiArray out({1, 256, 100}, Type::float32);
            // Slot s fills the flat range s * 100 to s * 100 + 99: token id 7 in slot 3 puts 7
            // into values 300 to 399. A test can thus tell from any embedding row which token it
            // came from.
            for (std::int64_t s = 0; s < 256; ++s) {
              for (std::int64_t c = 0; c < 100; ++c) out.setValue(s * 100 + c, tokens.value(s));
            }
            return ml::DictionaryFeatureProvider({{name, out}});
          }
          if (stage == "FmDecoder") {
            ml::MultiArray out({1, 1024, 100}, Type::float32);
            for (std::int64_t i = 0; i < out.count(); ++i) out.setValue(i, velocity);
            return ml::DictionaryFeatureProvider({{name, out}});
          }
          ml::MultiArray out({1, bucket * 512}, Type::float32);
          for (std::int64_t i = 0; i < out.count(); ++i) out.setValue(i, sample);
          return ml::DictionaryFeatureProvider({{name, out}});
        },
        configuration, folder);
  }

  void record(const std::string& stage, const ml::FeatureProvider& inputs) {
    Call call;
    // The arrays are copied before the lock is taken, so the lock covers just the two appends,
    // which keep the per-stage list and the overall order in step.
    for (const std::string& name : inputs.featureNames()) {
      const ml::MultiArray array = arrayIn(inputs, name);
      call[name] = {array.shape(), valuesOf(array)};
    }
    std::lock_guard lock(mutex_);
    calls_[stage].push_back(std::move(call));
    order_.push_back(stage);
  }

  // Mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Call>> calls_;
  std::vector<std::string> order_;
  std::vector<std::pair<std::string, ComputeUnits>> loads_;
};

}  // namespace dezerezizi::luxtts_test

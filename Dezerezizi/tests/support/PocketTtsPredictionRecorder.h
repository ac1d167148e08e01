// Puts itself in place of every PocketTts model call while alive: records
// each call's inputs (name, data type, shape, values), runs the real
// prediction, and can fail a chosen call or drop or shorten an output.
//
//   PocketTtsPredictionRecorder calls;
//   calls.dropOutput("is_eos");
//   engine.generate(latent, noise);  // throws missingOutput("is_eos")
//   EXPECT_EQ(calls.calls().size(), 1u);
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTtsPrediction.h"

namespace dezerezizi::testing {

class PocketTtsPredictionRecorder {
 public:
  struct Input {
    platform::ml::MultiArrayDataType type;
    platform::ml::Shape shape;
    std::vector<float> values;  // row-major
  };
  struct Call {
    std::string function;  // the model's function name
    bool withState = false;
    std::map<std::string, Input> inputs;
  };

  PocketTtsPredictionRecorder();
  ~PocketTtsPredictionRecorder();
  PocketTtsPredictionRecorder(const PocketTtsPredictionRecorder&) = delete;
  PocketTtsPredictionRecorder& operator=(const PocketTtsPredictionRecorder&) = delete;

  // Call `index` (0 = the first while alive) throws ModelError
  // predictionFailed instead of running; several calls may fail.
  void failCall(std::size_t index);
  // Every later call's output lacks `name`.
  void dropOutput(std::string name);
  // Every later call's output `name` keeps its first `count` values (a
  // dense float32 array of that many).
  void shortenOutput(std::string name, std::int64_t count);

  std::vector<Call> calls() const;

 private:
  platform::ml::DictionaryFeatureProvider predict(const platform::ml::Model& model,
                                                  const platform::ml::FeatureProvider& input,
                                                  const platform::ml::State* state);

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::set<std::size_t> failing_;
  std::vector<std::string> dropped_;
  std::map<std::string, std::int64_t> shortened_;
  PocketTtsPredictHook previous_;
};

}  // namespace dezerezizi::testing

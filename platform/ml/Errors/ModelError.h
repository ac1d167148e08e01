// The one error type of the model interface. Each code has one sentence;
// the subject names the feature, function, state or path concerned and the
// detail says what was found.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::ml {

class ModelError : public std::runtime_error {
 public:
  enum class Code {
    modelNotFound,         // nothing at the model folder's path
    invalidModel,          // the folder, its metadata or a graph is damaged or inconsistent
    unsupportedModel,      // sound, but uses something the runtime does not handle
    functionNotFound,      // the configuration names a function the model lacks
    featureMissing,        // an input the model needs is not in the provider
    featureTypeMismatch,   // an input's data type is not one the model accepts
    shapeNotAllowed,       // an input's shape is outside the input's constraint
    invalidArray,          // a multi-array's shape, strides, data type or index is wrong
    invalidOutputBacking,  // an output backing does not fit the output it backs
    invalidState,          // a state does not fit the model's state descriptions
    predictionFailed,      // the graph could not be run on these inputs
    allocationFailed,      // memory for an array could not be had
    compilationFailed,     // a model package could not be turned into a model folder
  };

  ModelError(Code code, std::string subject = {}, std::string detail = {});

  Code code() const noexcept { return code_; }
  const std::string& subject() const noexcept { return subject_; }
  const std::string& detail() const noexcept { return detail_; }

  // The user-facing sentence of a code.
  static std::string_view sentence(Code code) noexcept;

 private:
  Code code_;
  std::string subject_;
  std::string detail_;
};

}  // namespace platform::ml

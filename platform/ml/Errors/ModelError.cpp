#include "platform/ml/Errors/ModelError.h"

namespace platform::ml {

namespace {

std::string message(ModelError::Code code, const std::string& subject, const std::string& detail) {
  std::string text(ModelError::sentence(code));
  if (!subject.empty() || !detail.empty()) {
    text += " (";
    text += subject;
    if (!subject.empty() && !detail.empty()) text += ": ";
    text += detail;
    text += ")";
  }
  return text;
}

}  // namespace

ModelError::ModelError(Code code, std::string subject, std::string detail)
    : std::runtime_error(message(code, subject, detail)),
      code_(code),
      subject_(std::move(subject)),
      detail_(std::move(detail)) {}

std::string_view ModelError::sentence(Code code) noexcept {
  switch (code) {
    case Code::modelNotFound: return "The model could not be found.";
    case Code::invalidModel: return "The model folder is damaged or does not hold a model.";
    case Code::unsupportedModel: return "The model uses something the model runtime does not support.";
    case Code::functionNotFound: return "The model has no function of that name.";
    case Code::featureMissing: return "An input the model needs was not given.";
    case Code::featureTypeMismatch: return "An input has a data type the model does not accept.";
    case Code::shapeNotAllowed: return "An input has a shape the model does not accept.";
    case Code::invalidArray: return "The multi-array's shape, strides, data type or index is not valid.";
    case Code::invalidOutputBacking: return "An output backing does not fit the model's output.";
    case Code::invalidState: return "The state does not fit the model.";
    case Code::predictionFailed: return "The model could not compute a prediction.";
    case Code::allocationFailed: return "Memory for the model's arrays could not be allocated.";
    case Code::compilationFailed: return "The model package could not be compiled.";
  }
  return "The model failed.";
}

}  // namespace platform::ml

/*
 * Runs windows of samples through a fixed pool of models and turns each answer into a dense table
 * of frames by classes. A call takes a permit from the semaphore, then an index from the free list
 * under the mutex, and gives both back whether the prediction succeeds or throws. The output is
 * checked and copied only after that, without holding an instance.
 */
#include "TirlowEngine/Analysis/CtcPredictor.h"

#include <algorithm>
#include <cstring>

#include "platform/ml/Features/DictionaryFeatureProvider.h"

namespace tirlow {

namespace ml = platform::ml;

// The size is read from models_, already filled because it is declared before available_; the
// parameter has been moved from by then. The pool needs at least one model, or predict would wait
// forever.
Predictor::Predictor(std::vector<ml::Model> models, std::string inputName, std::string outputName,
                     std::int64_t classCount)
    : models_(std::move(models)),
      inputName_(std::move(inputName)),
      outputName_(std::move(outputName)),
      classCount_(classCount),
      available_(static_cast<std::ptrdiff_t>(models_.size())) {
  for (std::size_t i = 0; i < models_.size(); ++i) free_.push_back(i);
}

CTCAligner::LogProbabilities Predictor::predict(std::span<const float> samples) {
  // The input is built before waiting, so the wait covers only the model.
  ml::MultiArray input({1, static_cast<std::int64_t>(samples.size())}, ml::MultiArrayDataType::float32);
  // An empty span may have a null data pointer, which memcpy must not be given.
  if (!samples.empty()) std::memcpy(input.data<float>(), samples.data(), samples.size_bytes());
  const ml::DictionaryFeatureProvider features({{inputName_, input}});

  // There are never more permits out than free indices, so free_.back() below always has an
  // element.
  available_.acquire();
  std::size_t index;
  {
    std::lock_guard guard(lock_);
    index = free_.back();
    free_.pop_back();
    peakInUse_ = std::max(peakInUse_, models_.size() - free_.size());
  }
  const auto giveBack = [&] {
    {
      std::lock_guard guard(lock_);
      // The index goes back before the permit is released; the other way round, a woken thread
      // could find the list empty.
      free_.push_back(index);
    }
    available_.release();
  };
  ml::DictionaryFeatureProvider output;
  try {
    output = models_[index].prediction(features);
  } catch (...) {
    giveBack();
    throw;
  }
  giveBack();

  const auto array = output.multiArray(outputName_);
  if (!array) throw CTCAlignerError::unexpectedModelOutput("no \"" + outputName_ + "\" array");
  return copyOutput(*array, classCount_);
}

CTCAligner::LogProbabilities Predictor::copyOutput(const ml::MultiArray& array, std::int64_t classCount) {
  const ml::Shape& shape = array.shape();
  if (array.dataType() != ml::MultiArrayDataType::float32 || shape.size() != 3 || shape[0] != 1 ||
      shape[2] != classCount) {
    throw CTCAlignerError::unexpectedModelOutput("an array of " + std::to_string(ml::code(array.dataType())) +
                                                 " values shaped " + ml::shapeText(shape) +
                                                 ", expected 1 x frames x " + std::to_string(classCount) + " floats");
  }
  CTCAligner::LogProbabilities result;
  result.frames = shape[1];
  result.classes = classCount;
  result.values.resize(static_cast<std::size_t>(result.frames * classCount));
  const float* data = array.data<float>();
  const ml::Shape& strides = array.strides();
  // Tightly packed rows are copied in one block. Otherwise each value is fetched by its strides,
  // counted in floats: with 32 classes and a row stride of 64, frame 2, class 3 is read at 131 and
  // stored at 67.
  if (strides[1] == classCount && strides[2] == 1) {
    if (!result.values.empty()) std::memcpy(result.values.data(), data, result.values.size() * sizeof(float));
    return result;
  }
  for (std::int64_t t = 0; t < result.frames; ++t) {
    for (std::int64_t c = 0; c < classCount; ++c) {
      result.values[static_cast<std::size_t>(t * classCount + c)] = data[t * strides[1] + c * strides[2]];
    }
  }
  return result;
}

std::size_t Predictor::freeCount() const {
  std::lock_guard guard(lock_);
  return free_.size();
}

std::size_t Predictor::peakInUse() const {
  std::lock_guard guard(lock_);
  return peakInUse_;
}

}  // namespace tirlow

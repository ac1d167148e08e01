// The model pool behind a word aligner: instances of one compiled model,
// each running one window at a time, handed out under a lock behind a
// counting semaphore, so at most as many predictions run as there are
// instances and a failed prediction never keeps its instance.
#pragma once

#include <cstdint>
#include <mutex>
#include <semaphore>
#include <span>
#include <string>
#include <vector>

#include "TirlowEngine/Analysis/CtcAligner.h"
#include "platform/ml/Arrays/MultiArray.h"
#include "platform/ml/Model/Model.h"

namespace tirlow {

class Predictor {
 public:
  Predictor(std::vector<platform::ml::Model> models, std::string inputName, std::string outputName,
            std::int64_t classCount);
  Predictor(const Predictor&) = delete;
  Predictor& operator=(const Predictor&) = delete;

  // One window of 16 kHz samples through a free instance. Throws the
  // model's errors unchanged and CTCAlignerError::unexpectedModelOutput
  // for an answer that is not a [1, frames, classCount] float32 array.
  CTCAligner::LogProbabilities predict(std::span<const float> samples);

  // The values of a model answer, row-major, whatever its strides.
  static CTCAligner::LogProbabilities copyOutput(const platform::ml::MultiArray& array, std::int64_t classCount);

  // Instances not in use, and the most that were ever in use at once.
  std::size_t freeCount() const;
  std::size_t peakInUse() const;

 private:
  std::vector<platform::ml::Model> models_;
  std::string inputName_;
  std::string outputName_;
  std::int64_t classCount_;
  mutable std::mutex lock_;
  std::vector<std::size_t> free_;
  std::size_t peakInUse_ = 0;
  std::counting_semaphore<> available_;
};

}  // namespace tirlow

// One compiled LS-EEND model with the metadata it carries, run one chunk
// at a time. The loader finds a variant's model for a step size in the
// local cache and fetches it from the model hub when it is missing.
//
// The metadata is downloaded with the model and so untrusted: it is
// checked against its limits before anything is allocated from it.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "Dezerezizi/Diarization/LSEEND/LSEENDInput.h"
#include "Dezerezizi/Diarization/LSEEND/LSEENDMetadata.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

class LSEENDModel {
 public:
  // Throws the model layer's errors, LSEENDError::initializationFailed
  // (no "config" string, metadata outside its limits, a "probs" output of
  // another shape) and the JSON decoder's errors.
  LSEENDModel(const std::filesystem::path& modelURL, platform::ml::ComputeUnits computeUnits);
  LSEENDModel(const LSEENDModel&) = delete;
  LSEENDModel& operator=(const LSEENDModel&) = delete;

  const LSEENDMetadata& metadata() const noexcept { return metadata_; }
  const platform::ml::Model& model() const noexcept { return model_; }

  // Runs the chunk; its probabilities and new state land in the input's
  // arrays. Returns the rows after the input's warm-up frames, frame after
  // frame. Throws the model's errors and LSEENDError::inferenceFailed.
  std::vector<float> predict(LSEENDInput& input) const;

  // The variant's model for the step size under `cacheDirectory` (else the
  // package's models folder), downloaded when missing.
  static std::shared_ptr<LSEENDModel> load(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                           std::optional<std::filesystem::path> cacheDirectory,
                                           platform::ml::ComputeUnits computeUnits, std::stop_token stop = {});
  // Where load looks: models root / local folder / sub-path / model path.
  static std::filesystem::path modelLocation(const std::filesystem::path& modelsRoot,
                                             ModelNames::LSEEND::Variant variant,
                                             ModelNames::LSEEND::StepSize stepSize);

 private:
  mutable std::mutex lock_;
  platform::ml::Model model_;
  LSEENDMetadata metadata_;
};

}  // namespace dezerezizi

/*
 * Names the model files and the variant tag for the chosen estimator family and quantization.
 * modelFiles builds the bucketed list through bucketFile, so both give the same name for a bucket.
 */
#include "Dezerezizi/Supertonic3/Supertonic3VectorEstimator.h"

#include "Dezerezizi/ModelRegistry/ModelNames.h"

namespace dezerezizi {

namespace Names = ModelNames::Supertonic3;

std::optional<std::string> Supertonic3VectorEstimator::variantTag() const {
  if (family_ == Family::fp16Dynamic || !quantization_) return std::nullopt;
  const std::string raw(Supertonic3Quantizations::rawValue(*quantization_));
  return (family_ == Family::dynamic ? "dyn-" : "ane-") + raw;
}

std::optional<std::string> Supertonic3VectorEstimator::bucketFile(int bucket) const {
  if (family_ != Family::aneBucketed || !quantization_) return std::nullopt;
  return Names::vectorEstimatorFile(bucket, Supertonic3Quantizations::rawValue(*quantization_));
}

// Dereferencing quantization_ relies on the private constructor: the factories for the dynamic and
// bucketed families both pass a value, and only fp16Dynamic leaves it empty.
std::vector<std::string> Supertonic3VectorEstimator::modelFiles() const {
  switch (family_) {
    case Family::dynamic:
      return {Names::vectorEstimatorFile(std::nullopt, Supertonic3Quantizations::rawValue(*quantization_))};
    case Family::aneBucketed: {
      std::vector<std::string> files;
      for (const int bucket : Names::aneBucketLengths) files.push_back(*bucketFile(bucket));
      return files;
    }
    case Family::fp16Dynamic:
      return {Names::vectorEstimatorFile(std::nullopt, std::nullopt)};
  }
  // The cases above cover every Family value; this return only completes the function.
  return {};
}

}  // namespace dezerezizi

// Which Supertonic-3 vector-estimator family the model store loads: a
// quantized model for any latent length (run on CPU and GPU), Neural
// Engine models compiled for the latent lengths 128, 256 and 512 (one
// bucket loaded on first need), or one float-16 model for any length.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Dezerezizi/Supertonic3/Supertonic3Quantization.h"

namespace dezerezizi {

class Supertonic3VectorEstimator {
 public:
  enum class Family { dynamic, aneBucketed, fp16Dynamic };

  static Supertonic3VectorEstimator dynamic(Supertonic3Quantization quantization) noexcept {
    return {Family::dynamic, quantization};
  }
  static Supertonic3VectorEstimator aneBucketed(Supertonic3Quantization quantization) noexcept {
    return {Family::aneBucketed, quantization};
  }
  static Supertonic3VectorEstimator fp16Dynamic() noexcept { return {Family::fp16Dynamic, std::nullopt}; }
  // aneBucketed(int4).
  static Supertonic3VectorEstimator defaultOption() noexcept { return aneBucketed(Supertonic3Quantization::int4); }

  Family family() const noexcept { return family_; }
  // None for fp16Dynamic.
  std::optional<Supertonic3Quantization> quantization() const noexcept { return quantization_; }

  // "dyn-int8", "ane-int4"; none for fp16Dynamic.
  std::optional<std::string> variantTag() const;
  // The repository-relative model files: "VectorEstimatorVariants/
  // VectorEstimator_v2_int6.mlmodelc"; the three bucket files in bucket
  // order; "VectorEstimator_v2.mlmodelc".
  std::vector<std::string> modelFiles() const;
  // The bucket file of a Neural Engine family, else none.
  std::optional<std::string> bucketFile(int bucket) const;

  friend bool operator==(const Supertonic3VectorEstimator&, const Supertonic3VectorEstimator&) = default;

 private:
  Supertonic3VectorEstimator(Family family, std::optional<Supertonic3Quantization> quantization) noexcept
      : family_(family), quantization_(quantization) {}

  Family family_;
  std::optional<Supertonic3Quantization> quantization_;
};

}  // namespace dezerezizi

// The g2pW polyphone model: a BERT-style classifier that picks the reading
// of a polyphonic character from its sentence, one model run per character,
// with the dictionary's readings aligned to its classes so that targets the
// dictionary settles cost no run. Runs on the CPU only; never changes after
// creation, so predictions may run at once.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinBertTokenizer.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinPinyinNormalizer.h"
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinPolyphoneCatalog.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

class AppLogger;

class MandarinG2pwModel {
 public:
  enum class Feature { inputIds, attentionMask, tokenTypeIds, phonemeMask, charIds, positionIds, probs };
  static constexpr std::array<Feature, 7> allFeatures{
      Feature::inputIds, Feature::attentionMask, Feature::tokenTypeIds, Feature::phonemeMask,
      Feature::charIds,  Feature::positionIds,   Feature::probs};
  static std::string_view name(Feature feature) noexcept;

  class InferenceError : public std::exception {
   public:
    enum class Kind { missingOutput, shapeMismatch, signatureMismatch };
    // "g2pW model output '" + name + "' is missing"
    static InferenceError missingOutput(std::string name);
    // "g2pW shape mismatch: " + detail
    static InferenceError shapeMismatch(std::string detail);
    // "g2pW model signature mismatch: " + detail
    static InferenceError signatureMismatch(std::string detail);
    Kind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }
    const char* what() const noexcept override { return description_.c_str(); }

   private:
    InferenceError(Kind kind, std::string detail, std::string description)
        : kind_(kind), detail_(std::move(detail)), description_(std::move(description)) {}
    Kind kind_;
    std::string detail_;
    std::string description_;
  };

  using Readings = std::map<int, std::vector<MandarinPinyinNormalizer::Syllable>>;
  // Character index to the chosen label (a catalog label or an override).
  using Prediction = std::map<int, std::string>;

  static constexpr int fallbackMaxLength = 512;

  // None without a folder (nothing logged) or when a file or the model
  // fails; then one warning goes to `logger`.
  static std::shared_ptr<const MandarinG2pwModel> load(const std::optional<std::filesystem::path>& folder,
                                                       const AppLogger& logger);

  // Throws InferenceError::signatureMismatch.
  MandarinG2pwModel(platform::ml::Model model, MandarinBertTokenizer tokenizer, MandarinPolyphoneCatalog catalog,
                    int fallbackMaxLength);
  virtual ~MandarinG2pwModel() = default;
  MandarinG2pwModel(const MandarinG2pwModel&) = delete;
  MandarinG2pwModel& operator=(const MandarinG2pwModel&) = delete;

  // The declared sequence length, or none; throws signatureMismatch.
  static std::optional<int> validateSignature(const platform::ml::ModelDescription& description,
                                              std::size_t labelCount);

  // The labels the model prefers at the targets; a target without an entry
  // keeps the dictionary's first reading. Model and array errors pass
  // through, dropping what was gathered. Virtual so that tests can stand
  // in a model that answers what they need.
  virtual Prediction predict(const std::vector<std::string>& chars, const std::vector<int>& targets,
                             const Readings& dictionaryReadings) const;

  // One model run for one character; the scores as float32.
  std::vector<float> infer(const platform::ml::MultiArray& inputIds, const platform::ml::MultiArray& attentionMask,
                           const platform::ml::MultiArray& tokenTypeIds, std::span<const float> phonemeMask,
                           int charIndex, int tokenPosition) const;

  // Throws InferenceError::shapeMismatch when the values do not fill the
  // shape; int32 or float32.
  static platform::ml::MultiArray makeMultiArray(std::span<const float> values, const platform::ml::Shape& shape,
                                                 platform::ml::MultiArrayDataType type);
  static platform::ml::MultiArray makeMultiArray(std::span<const std::int32_t> values, const platform::ml::Shape& shape,
                                                 platform::ml::MultiArrayDataType type);

  const MandarinBertTokenizer& tokenizer() const noexcept { return tokenizer_; }
  const MandarinPolyphoneCatalog& catalog() const noexcept { return catalog_; }
  int maxLength() const noexcept { return maxLength_; }
  // Model runs since creation.
  std::size_t predictionCount() const noexcept { return predictionCount_.load(std::memory_order_relaxed); }

 private:
  platform::ml::Model model_;
  MandarinBertTokenizer tokenizer_;
  MandarinPolyphoneCatalog catalog_;
  int maxLength_ = fallbackMaxLength;
  mutable std::atomic<std::size_t> predictionCount_{0};
};

}  // namespace dezerezizi

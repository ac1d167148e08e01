// The Cohere recogniser's failures: one case per stage, each with a detail
// text after a fixed prefix ("Decoding failed: Decoder output missing
// 'logits'").
#pragma once

#include <exception>
#include <string>

namespace dezerezizi {

class CohereAsrError : public std::exception {
 public:
  enum class Kind { modelNotFound, encodingFailed, decodingFailed, invalidInput, generationFailed };

  CohereAsrError(Kind kind, std::string detail);

  static CohereAsrError modelNotFound(std::string detail) { return {Kind::modelNotFound, std::move(detail)}; }
  static CohereAsrError encodingFailed(std::string detail) { return {Kind::encodingFailed, std::move(detail)}; }
  static CohereAsrError decodingFailed(std::string detail) { return {Kind::decodingFailed, std::move(detail)}; }
  static CohereAsrError invalidInput(std::string detail) { return {Kind::invalidInput, std::move(detail)}; }
  static CohereAsrError generationFailed(std::string detail) { return {Kind::generationFailed, std::move(detail)}; }

  Kind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }
  const std::string& errorDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  Kind kind_;
  std::string detail_;
  std::string description_;
};

}  // namespace dezerezizi

// The error of both Chatterbox engines, their loaders, tables, tokenizers
// and synthesizers: one case per kind, each with its fixed English text.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace dezerezizi {

class ChatterboxError : public std::exception {
 public:
  enum class Kind {
    downloadFailed,
    modelNotFound,
    malformedAsset,
    unsupportedLanguage,
    textTooLong,
    generationTooLong,
    processingFailed,
  };

  // "Chatterbox download failed: " + detail.
  static ChatterboxError downloadFailed(std::string detail);
  // "Chatterbox model not found: " + detail.
  static ChatterboxError modelNotFound(std::string detail);
  // "Chatterbox asset is malformed: " + detail; every defect of the
  // safetensors reader, the dimension checks and the tokenizer files.
  static ChatterboxError malformedAsset(std::string detail);
  // "Chatterbox language '<code>' is not supported by the grapheme frontend
  // yet (needs language-specific text preprocessing). Supported: ar, da, …"
  static ChatterboxError unsupportedLanguage(std::string code);
  // "Text tokenizes to <tokens> BPE tokens but the usable budget is <max> …"
  static ChatterboxError textTooLong(std::int64_t tokens, std::int64_t max);
  // "Generated <tokens> speech tokens but the usable budget is <max> ≈ <s> s
  // of audio …", at 25 speech tokens per second.
  static ChatterboxError generationTooLong(std::int64_t tokens, std::int64_t max);
  // "Chatterbox synthesis failed: " + detail.
  static ChatterboxError processingFailed(std::string detail);

  Kind kind() const noexcept { return kind_; }
  // The text payload (detail or language code); empty for the two limits.
  const std::string& message() const noexcept { return message_; }
  // The numbers of textTooLong and generationTooLong; 0 otherwise.
  std::int64_t tokens() const noexcept { return tokens_; }
  std::int64_t max() const noexcept { return max_; }
  const std::string& localizedDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  ChatterboxError(Kind kind, std::string message, std::int64_t tokens, std::int64_t max, std::string description)
      : kind_(kind), message_(std::move(message)), tokens_(tokens), max_(max), description_(std::move(description)) {}

  Kind kind_;
  std::string message_;
  std::int64_t tokens_;
  std::int64_t max_;
  std::string description_;
};

}  // namespace dezerezizi

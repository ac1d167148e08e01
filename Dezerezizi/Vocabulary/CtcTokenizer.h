// The CTC models' tokenizer: a BPE tokenizer loaded from a CTC model folder,
// with the folder rules, a default folder and its own errors. Immutable;
// copies share the tokenizer.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/Vocabulary/BpeTokenizer.h"

namespace dezerezizi {

class CtcTokenizer {
 public:
  class Error : public std::runtime_error {
   public:
    enum class Kind { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };

    // "tokenizer.json not found at " + path.
    static Error tokenizerNotFound(std::filesystem::path url);
    // "Missing required file '" + name + "' in " + folder.
    static Error missingFile(std::string name, std::filesystem::path folder);
    // "Failed to initialize BPE tokenizer: " + the error's description.
    static Error initializationFailed(std::exception_ptr underlying);
    // "Application Support directory not found"; the models folder always
    // resolves here, so nothing raises it.
    static Error applicationSupportNotFound();

    Kind kind() const noexcept { return kind_; }
    const std::filesystem::path& url() const noexcept { return url_; }
    const std::string& fileName() const noexcept { return fileName_; }
    const std::exception_ptr& underlying() const noexcept { return underlying_; }

   private:
    Error(Kind kind, std::string message) : std::runtime_error(std::move(message)), kind_(kind) {}
    Kind kind_;
    std::filesystem::path url_;
    std::string fileName_;
    std::exception_ptr underlying_;
  };

  explicit CtcTokenizer(BpeTokenizer bpeTokenizer) : bpeTokenizer(std::move(bpeTokenizer)) {}

  // The folder's "tokenizer.json": tokenizerNotFound when it is missing,
  // initializationFailed around any other failure.
  static CtcTokenizer load(const std::filesystem::path& folder);
  static CtcTokenizer loadDefault();
  // <data>/Dezerezizi/Models/parakeet-ctc-110m-coreml whichever variant a
  // caller uses.
  static std::filesystem::path defaultModelDirectory();

  // With the leading word mark.
  std::vector<std::int64_t> encode(std::string_view text) const { return bpeTokenizer.encode(text, true); }
  std::vector<std::int64_t> encodeWithoutLeadingSpace(std::string_view text) const {
    return bpeTokenizer.encode(text, false);
  }
  // The encoding with the mark, followed by the one without when they
  // differ.
  std::vector<std::vector<std::int64_t>> encodeVariants(std::string_view text) const;

  BpeTokenizer bpeTokenizer;
};

}  // namespace dezerezizi

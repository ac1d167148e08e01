// The word aligner's typed error: a language without an installed pack, a
// pack (folder or file) that cannot be used and why, or a model answer of
// the wrong form. Each case has one sentence; paths are shown as file-system
// paths.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tirlow {

class CTCAlignerError : public std::runtime_error {
 public:
  enum class Case { packNotInstalled, invalidPack, unexpectedModelOutput };

  static CTCAlignerError packNotInstalled(std::string language, std::filesystem::path root);
  static CTCAlignerError invalidPack(std::filesystem::path location, std::string reason);
  static CTCAlignerError unexpectedModelOutput(std::string detail);

  Case errorCase() const noexcept { return case_; }
  // The language code as the caller passed it (packNotInstalled).
  const std::string& language() const noexcept { return language_; }
  // The models root (packNotInstalled) or the unusable folder or file.
  const std::filesystem::path& location() const noexcept { return location_; }
  // The reason (invalidPack) or the detail (unexpectedModelOutput).
  const std::string& reason() const noexcept { return reason_; }

  bool operator==(const CTCAlignerError& other) const {
    return case_ == other.case_ && language_ == other.language_ && location_ == other.location_ &&
           reason_ == other.reason_;
  }

 private:
  CTCAlignerError(Case errorCase, std::string language, std::filesystem::path location, std::string reason);

  Case case_;
  std::string language_;
  std::filesystem::path location_;
  std::string reason_;
};

}  // namespace tirlow

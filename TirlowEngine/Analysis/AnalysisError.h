// Failures of the analysis models that are not the JSON decoder's: a
// resource that is missing, a model file that does not keep its contract, a
// model that gives no usable output. The kinds mirror the platform's file
// codes (no such file, corrupt file) and the decoder's value-not-found.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tirlow {

class AnalysisError : public std::runtime_error {
 public:
  enum class Kind { fileNoSuchFile, fileReadCorruptFile, coderValueNotFound };

  AnalysisError(Kind kind, std::string description, std::filesystem::path path = {})
      : std::runtime_error(description.empty() ? defaultText(kind, path) : description),
        kind_(kind),
        path_(std::move(path)),
        description_(std::move(description)) {}

  Kind kind() const noexcept { return kind_; }
  const std::filesystem::path& path() const noexcept { return path_; }
  // The case's own text; empty where the case carries none.
  const std::string& localizedDescription() const noexcept { return description_; }

 private:
  static std::string defaultText(Kind kind, const std::filesystem::path& path) {
    switch (kind) {
      case Kind::fileNoSuchFile: return "The file " + path.string() + " doesn't exist.";
      case Kind::fileReadCorruptFile: return "The file " + path.string() + " isn't in the correct format.";
      case Kind::coderValueNotFound: return "The model gave no value.";
    }
    return {};
  }

  Kind kind_;
  std::filesystem::path path_;
  std::string description_;
};

}  // namespace tirlow

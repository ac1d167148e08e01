// Failures of loading recogniser models.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace dezerezizi {

// Instances come only from the factories, since the constructor is private; this keeps kind,
// message and detail consistent. Callers should branch on kind(), while what() holds the full
// sentence for people to read.
class AsrModelsError : public std::runtime_error {
 public:
  enum class Kind { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };

  static AsrModelsError modelNotFound(std::string name, std::filesystem::path url);
  static AsrModelsError downloadFailed(std::string text);
  static AsrModelsError loadingFailed(std::string text);
  static AsrModelsError modelCompilationFailed(std::string text);

  Kind kind() const noexcept { return kind_; }
  // The file name (modelNotFound) or the text of the other cases.
  const std::string& detail() const noexcept { return detail_; }
  // Set by modelNotFound alone; the other factories leave it empty, so check kind() before using
  // it.
  const std::filesystem::path& url() const noexcept { return url_; }

 private:
  AsrModelsError(Kind kind, std::string description, std::string detail, std::filesystem::path url = {})
      : std::runtime_error(std::move(description)), kind_(kind), detail_(std::move(detail)), url_(std::move(url)) {}
  Kind kind_;
  std::string detail_;
  std::filesystem::path url_;
};

}  // namespace dezerezizi

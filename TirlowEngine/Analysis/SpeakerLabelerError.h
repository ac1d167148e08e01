// Why the speaker labeller cannot diarize: its speaker pack is not
// installed in the models folder, or no revision in the pack holds every
// model file.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tirlow {

class SpeakerLabelerError : public std::runtime_error {
 public:
  enum class Case { modelsNotInstalled, modelFilesMissing };

  // The models root folder that was searched.
  static SpeakerLabelerError modelsNotInstalled(std::filesystem::path root);
  // The file names missing, sorted ascending.
  static SpeakerLabelerError modelFilesMissing(std::vector<std::string> names);

  Case errorCase() const noexcept { return case_; }
  const std::filesystem::path& root() const noexcept { return root_; }
  const std::vector<std::string>& names() const noexcept { return names_; }

  bool operator==(const SpeakerLabelerError& other) const {
    return case_ == other.case_ && root_ == other.root_ && names_ == other.names_;
  }

 private:
  SpeakerLabelerError(Case errorCase, std::filesystem::path root, std::vector<std::string> names);

  Case case_;
  std::filesystem::path root_;
  std::vector<std::string> names_;
};

}  // namespace tirlow

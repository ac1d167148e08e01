/*
 * Builds the two errors of the speaker labeller, turning the case and its details into one
 * readable message while keeping them for callers to inspect. The two factories go through the
 * private constructor, each leaving the detail it has no use for empty.
 */
#include "TirlowEngine/Analysis/SpeakerLabelerError.h"

#include <utility>

namespace tirlow {

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

std::string sentence(SpeakerLabelerError::Case errorCase, const std::filesystem::path& root,
                     const std::vector<std::string>& names) {
  switch (errorCase) {
    case SpeakerLabelerError::Case::modelsNotInstalled:
      return "The speaker model is not installed in " + root.string() + ".";
    case SpeakerLabelerError::Case::modelFilesMissing:
      return "The speaker model is incomplete: " + joined(names) + " is missing.";
  }
  return "The speaker model cannot be used.";
}

}  // namespace

// The base class is initialised first, so the message is composed from root and names before they
// are moved into the members.
SpeakerLabelerError::SpeakerLabelerError(Case errorCase, std::filesystem::path root, std::vector<std::string> names)
    : std::runtime_error(sentence(errorCase, root, names)),
      case_(errorCase),
      root_(std::move(root)),
      names_(std::move(names)) {}

SpeakerLabelerError SpeakerLabelerError::modelsNotInstalled(std::filesystem::path root) {
  return {Case::modelsNotInstalled, std::move(root), {}};
}

SpeakerLabelerError SpeakerLabelerError::modelFilesMissing(std::vector<std::string> names) {
  return {Case::modelFilesMissing, {}, std::move(names)};
}

}  // namespace tirlow

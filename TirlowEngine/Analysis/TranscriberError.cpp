/*
 * Builds the errors for a missing or incomplete speech model, each with a readable sentence as its
 * message and the case, root and names kept beside it.
 */
#include "TirlowEngine/Analysis/TranscriberError.h"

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

std::string sentence(TranscriberError::Case errorCase, const std::filesystem::path& root,
                     const std::vector<std::string>& names) {
  switch (errorCase) {
    case TranscriberError::Case::modelsNotInstalled:
      return "The speech model is not installed in " + root.string() + ".";
    case TranscriberError::Case::modelFilesMissing:
      return "The speech model is incomplete: " + joined(names) + " is missing.";
  }
  // Reached only by a value outside the named cases, since both of those return above.
  return "The speech model cannot be used.";
}

}  // namespace

// The base class is initialised before the members, so the sentence reads root and names before
// they are moved away.
TranscriberError::TranscriberError(Case errorCase, std::filesystem::path root, std::vector<std::string> names)
    : std::runtime_error(sentence(errorCase, root, names)),
      case_(errorCase),
      root_(std::move(root)),
      names_(std::move(names)) {}

TranscriberError TranscriberError::modelsNotInstalled(std::filesystem::path root) {
  return {Case::modelsNotInstalled, std::move(root), {}};
}

// No root is known here, so it stays empty; the sentence for this case does not use it.
TranscriberError TranscriberError::modelFilesMissing(std::vector<std::string> names) {
  return {Case::modelFilesMissing, {}, std::move(names)};
}

}  // namespace tirlow

/*
 * Builds the aligner's errors, each with its readable sentence and the separate parts it was made
 * from. The three factories are the way in: each fills the parts its case uses, leaves the others
 * empty and calls the private constructor, which has the sentence composed for what().
 */
#include "TirlowEngine/Analysis/CtcAlignerError.h"

#include <utility>

namespace tirlow {

namespace {

// The full stop is added here, so a reason is passed in without one.
std::string sentence(CTCAlignerError::Case errorCase, const std::string& language,
                     const std::filesystem::path& location, const std::string& reason) {
  switch (errorCase) {
    case CTCAlignerError::Case::packNotInstalled:
      return "The word aligner for \"" + language + "\" is not installed in " + location.string() + ".";
    case CTCAlignerError::Case::invalidPack:
      return "The word aligner in " + location.string() + " cannot be used: " + reason + ".";
    case CTCAlignerError::Case::unexpectedModelOutput:
      return "The word aligner's model gave an unexpected answer: " + reason + ".";
  }
  return "The word aligner failed.";
}

}  // namespace

// The base class is initialized before the members, so the sentence reads the arguments before
// they are moved from.
CTCAlignerError::CTCAlignerError(Case errorCase, std::string language, std::filesystem::path location,
                                 std::string reason)
    : std::runtime_error(sentence(errorCase, language, location, reason)),
      case_(errorCase),
      language_(std::move(language)),
      location_(std::move(location)),
      reason_(std::move(reason)) {}

CTCAlignerError CTCAlignerError::packNotInstalled(std::string language, std::filesystem::path root) {
  // The braces call the constructor implicitly; making it explicit would break these returns.
  return {Case::packNotInstalled, std::move(language), std::move(root), {}};
}

CTCAlignerError CTCAlignerError::invalidPack(std::filesystem::path location, std::string reason) {
  return {Case::invalidPack, {}, std::move(location), std::move(reason)};
}

CTCAlignerError CTCAlignerError::unexpectedModelOutput(std::string detail) {
  return {Case::unexpectedModelOutput, {}, {}, std::move(detail)};
}

}  // namespace tirlow

/*
 * Derives pack descriptions from the model registry's repository paths and model names, with each
 * file list sorted. Those of the recogniser and the speakers are built on first use and handed out
 * by reference from then on, while an aligner's is made anew for the id it is given.
 */
#include "TirlowEngine/LanguagePacks/PackKinds.h"

#include <algorithm>
#include <cctype>

#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/Repo.h"

namespace tirlow::PackKinds {

namespace {

std::string revisions(dezerezizi::Repo::Case repository) {
  return "hf/" + std::string(dezerezizi::Repo(repository).remotePath()) + "/resolve";
}

template <typename Names>
std::vector<std::string> sorted(const Names& names) {
  std::vector<std::string> out(names.begin(), names.end());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

const Kind& recogniser() {
  static const Kind kind = [] {
    namespace names = dezerezizi::ModelNames::ASR;
    auto files = sorted(names::requiredModels(dezerezizi::ParakeetEncoderPrecision::int8));
    files.emplace_back(names::vocabularyFile);
    // The vocabulary name was appended behind the sorted models, so a second sort restores the
    // order requiredFiles promises.
    std::sort(files.begin(), files.end());
    return Kind{std::string(recogniserID), revisions(dezerezizi::Repo::parakeetV3), std::move(files)};
  }();
  return kind;
}

const Kind& speakers() {
  static const Kind kind{std::string(speakersID), revisions(dezerezizi::Repo::diarizer),
                         sorted(dezerezizi::ModelNames::OfflineDiarizer::requiredModels())};
  return kind;
}

std::string alignerID(std::string_view language) {
  // The first subtag that is not empty: separators before it are skipped.
  const auto begin = std::min(language.find_first_not_of("-_"), language.size());
  // Without a later separator the length is npos minus begin, which substr cuts to what is left:
  // "en_gb" gives "en" and "EN" stays whole. Empty text or bare separators give the prefix alone,
  // "align-".
  std::string first(language.substr(begin, language.find_first_of("-_", begin) - begin));
  std::transform(first.begin(), first.end(), first.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::string(alignerPrefix) + first;
}

Kind aligner(std::string_view id) {
  return Kind{std::string(id), "packs/" + std::string(id),
              sorted(std::vector<std::string_view>{alignerModelFolder, alignerContractFile})};
}

const std::vector<std::string>& enginePacks() {
  static const std::vector<std::string> ids = {std::string(recogniserID), std::string(speakersID)};
  return ids;
}

}  // namespace tirlow::PackKinds

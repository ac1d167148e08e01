// The kinds of pack the engine reads, each declared once: its id, the folder
// inside the pack folder where its content lies and the files that content
// holds. The store writes there and the readers look there, so the two
// cannot drift apart.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tirlow::PackKinds {

struct Kind {
  std::string id;
  // Below the pack folder: the folder of the content's candidates, one per
  // revision ("hf/<repository>/resolve") or version ("packs/<id>").
  std::string candidates;
  // What a candidate holds to be loaded, sorted.
  std::vector<std::string> requiredFiles;

  // The inner folder of the candidate `name`, below the pack folder.
  std::string contentFolder(std::string_view name) const { return candidates + "/" + std::string(name); }
};

inline constexpr char recogniserID[] = "asr-parakeet-v3";
// The recogniser pack of the int8 encoder: its four model folders and the
// vocabulary file.
const Kind& recogniser();

inline constexpr char speakersID[] = "diarizer";
// The speaker pack: the offline diarizer's four models and PLDA parameters.
const Kind& speakers();

// The revision a built recogniser or speaker pack is written at.
inline constexpr std::string_view builtRevision = "main";

// Every alignment pack's id begins so.
inline constexpr std::string_view alignerPrefix = "align-";
// "align-" and the language code's first subtag, lower-cased: en-US, EN and
// en_gb all give "align-en".
std::string alignerID(std::string_view language);
// The alignment pack of that id: a candidate is a version holding its
// contract and its model.
Kind aligner(std::string_view id);
inline constexpr std::string_view alignerContractFile = "vocab.json";
inline constexpr std::string_view alignerModelFolder = "Aligner.mlmodelc";

// The packs every language needs.
const std::vector<std::string>& enginePacks();

}  // namespace tirlow::PackKinds

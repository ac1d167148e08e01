/*
 * Holds the built-in table of packs and the operations on a single recipe. The table is made and
 * validated once, on the first call of builtIn(), and shared by reference afterwards. Each recipe
 * takes its id and outPath from PackKinds, so a built pack lands where that kind's reader looks. A
 * recipe has either a hub source with a converter or a bundle; the presence of the hub decides
 * what item(), checkpointArguments() and validate() do.
 */
#include "TirlowEngine/LanguagePacks/PackRecipe.h"

#include <limits>

#include "TirlowEngine/LanguagePacks/PackKinds.h"

namespace tirlow {

platform::net::Url HubSource::fileURL(const platform::net::Url& hub, const ModelFile& file) const {
  return hub.appendingPath(repository).appendingPath("resolve").appendingPath(commit).appendingPath(file.path);
}

ModelItem PackRecipe::item() const {
  ModelItem item{id, version, {}, licence, credit};
  // Without a hub the list stays empty, so a shipped pack has nothing to download.
  if (hub) item.files = hub->files;
  return item;
}

std::int64_t PackRecipe::downloadBytes() const { return item().totalBytes(); }

std::vector<std::string> PackRecipe::checkpointArguments() const {
  if (!hub) return {};
  return {"--repository", hub->repository, "--commit", hub->commit, "--licence", licence};
}

void PackRecipe::validate() const {
  validateComponent(id);
  validatePath(outPath);
  if (!hub) return;
  // Owner and name are checked as two components, for example "facebook" and "wav2vec2-base-960h".
  // A text without a slash is refused before the split.
  const auto slash = hub->repository.find('/');
  if (slash == std::string::npos) throw ModelManifestError::invalidEntry(hub->repository);
  try {
    validateComponent(hub->repository.substr(0, slash));
    validateComponent(hub->repository.substr(slash + 1));
  } catch (const ModelManifestError&) {
    // Thrown anew so that the error names the whole repository instead of the half that failed.
    throw ModelManifestError::invalidEntry(hub->repository);
  }
  // Capital digits are refused as well as a short or abbreviated hash: the text goes into the
  // download URL and to the converter exactly as written.
  const bool hexadecimal = hub->commit.size() == 40 && hub->commit.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (!hexadecimal) throw ModelManifestError::invalidEntry(hub->commit);
  for (const auto& file : hub->files) {
    validatePath(file.path);
    if (file.bytes < 0) throw ModelManifestError::invalidEntry(file.path);
  }
}

// The result points into the vector passed in, so it must not outlive that vector or a change to
// it. The first recipe with the id wins; an unknown id gives null.
const PackRecipe* PackRecipe::find(const std::vector<PackRecipe>& recipes, std::string_view id) {
  for (const auto& recipe : recipes)
    if (recipe.id == id) return &recipe;
  return nullptr;
}

namespace {

std::vector<PackRecipe> makeBuiltIn() {
  std::vector<PackRecipe> recipes;

  PackRecipe asr;
  asr.id = PackKinds::recogniserID;
  // Begins with the first twelve digits of the commit below. An installed pack is recognised by
  // this text, so a new commit needs a new version or existing packs still count as current.
  asr.version = "541d1f99c6b0-1";
  asr.licence = "CC-BY-4.0";
  asr.credit = "Parakeet TDT 0.6B v3 by NVIDIA (nvidia/parakeet-tdt-0.6b-v3), converted on this computer";
  asr.outPath = PackKinds::recogniser().contentFolder(PackKinds::builtRevision);
  asr.hub = HubSource{"nvidia/parakeet-tdt-0.6b-v3",
                      "541d1f99c6b0c3cd0b11a95167540bb8edefd82b",
                      {
                          {"README.md", "7a4306a43f395e3a716e77f1d81c03db18a0a355d7b566bb1d6307213ba0302b", 42888},
                          {"config.json", "e747b85e1bdfd300c8b8ac63bac8dd5221f8fe9bc275b48d06c735fcd6971b6e", 1153},
                          {"generation_config.json", "b141de6ec6d7f982ece13f98f604e3fe1807ea9c0e839185d0ab7064604209d0", 289},
                          {"processor_config.json", "8346a93a3b987fa1dec57a78f045cd0817d21786589a5a096b41a57a446fd1d7", 392},
                          {"tokenizer.json", "bd321b096832a3f270bd3b2a88823957920f1a5c5ada71114a26ea729d0cbe91", 1159960},
                          {"tokenizer_config.json", "0b2fe0037599ee335f0b972fa682bf0ece74e4ccfec755cb7daa3405d3d3e874", 290},
                          {"model.safetensors", "3a2026366188c8c68598edbbff92f8d11590a08e0ae2e6775544e7b07d6a5e11",
                           2508311120},
                      }};
  asr.converter = "tirlow-convert-parakeet";
  asr.builtBytes = 1'400'000'000;  // the converted pack takes 1.29 GB
  recipes.push_back(asr);

  PackRecipe aligner;
  aligner.id = PackKinds::alignerID("en");
  aligner.version = "22aad52d435e-1";
  aligner.licence = "Apache-2.0";
  aligner.credit = "wav2vec 2.0 base 960h by Facebook AI (facebook/wav2vec2-base-960h), converted on this computer";
  // The version is also the folder name here: "packs/align-en/22aad52d435e-1". The aligner id must
  // therefore be set before this line, and the version too.
  aligner.outPath = PackKinds::aligner(aligner.id).contentFolder(aligner.version);
  aligner.hub = HubSource{"facebook/wav2vec2-base-960h",
                          "22aad52d435eb6dbaf354bdad9b0da84ce7d6156",
                          {
                              {"README.md", "fc52a0adfa64e446800f9944c6cf9b90da3127aba548860ea5714516ec8c18c7", 4431},
                              {"config.json", "d3ec255c063d9f95057b553b19c20135b259875834a4fe9deb218a6be25b4cf3", 1596},
                              {"preprocessor_config.json", "b225d617c025463b9e157e06afea8b90dc7078fc70b013c533328423e0486b4a", 159},
                              {"special_tokens_map.json", "bb7068de1150661a10b55f9e4b12a0e77af8bf91f5e45e1b58afaf1d0e17f675", 85},
                              {"tokenizer_config.json", "dc790594f5bc351a4311c6624f40acd95850d4aaf2a5cb3c656c9b610720b608", 163},
                              {"vocab.json", "19727f8944fe6459fc3f240ae2c198395b740f6a029bd23e06656266b83bcf64", 291},
                              {"model.safetensors", "8aa76ab2243c81747a1f832954586bc566090c83a0ac167df6f31f0fa917d74a",
                               377607901},
                          }};
  aligner.converter = "tirlow-convert-aligner";
  aligner.builtBytes = 400'000'000;
  recipes.push_back(aligner);

  // No maker's speaker models are converted yet: the generated ones ship
  // with the application and install as they are.
  PackRecipe diarizer;
  diarizer.id = PackKinds::speakersID;
  diarizer.version = "generated-8";
  diarizer.licence = "GPL-3.0-or-later";
  diarizer.credit = "Generated speaker models of Tirlow";
  diarizer.outPath = PackKinds::speakers().contentFolder(PackKinds::builtRevision);
  // With neither hub nor converter set, this recipe lists no files and passes no checkpoint
  // arguments.
  diarizer.bundle = "diarizer";
  diarizer.builtBytes = 6'000'000;
  recipes.push_back(diarizer);

  // A malformed entry makes the first use of the table throw, before a download could start from
  // it.
  for (const auto& recipe : recipes) recipe.validate();
  return recipes;
}

}  // namespace

const std::vector<PackRecipe>& PackRecipe::builtIn() {
  // Initialised once even when several threads call at the same time, and not changed afterwards,
  // so pointers that find() returns into it stay valid while the program runs.
  static const std::vector<PackRecipe> recipes = makeBuiltIn();
  return recipes;
}

}  // namespace tirlow

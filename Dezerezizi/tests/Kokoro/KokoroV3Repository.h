// The pinned v3 asset set of the Kokoro repository, the same bytes on every
// run: the three manifests and their files at the v3 revision, and the base
// packages, the English vocabulary and the voices at the base revision.
// Packages hold placeholder graphs of a chosen size.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Dezerezizi/Kokoro/V3/KokoroAneV3Assets.h"
#include "Dezerezizi/tests/HubFiles.h"
#include "Dezerezizi/tests/Kokoro/KokoroHubSupport.h"

namespace dezerezizi::testing {

struct KokoroV3Repository {
  // revision -> repository path -> bytes
  std::map<std::string, std::map<std::string, std::string>> files;
  KokoroAneV3Assets::Pins pins;
  std::map<KokoroAneVariant, KokoroAneV3Assets::Manifest> manifests;
};

// The v3 content of the hub with its records and the pins that fit it.
inline KokoroV3Repository makeKokoroV3Repository(std::size_t graphBytes = 64) {
  using namespace KokoroAneV3Assets;
  const V3Content content = makeV3Content(graphBytes);
  KokoroV3Repository repository;
  repository.files = content.files;
  repository.pins = {v3RevisionPin,
                     baseRevisionPin,
                     sha256Text(content.manifests.at("en")),
                     sha256Text(content.manifests.at("zh")),
                     sha256Text(content.manifests.at("ja")),
                     content.englishVocabDigest,
                     1416};
  repository.manifests[KokoroAneVariant::english] = Manifest::decode(content.manifests.at("en"));
  repository.manifests[KokoroAneVariant::mandarin] = Manifest::decode(content.manifests.at("zh"));
  repository.manifests[KokoroAneVariant::japanese] = Manifest::decode(content.manifests.at("ja"));
  return repository;
}

// The generator's hub folder at the v3 and base revisions, read back, with
// the built-in pins.
inline KokoroV3Repository readKokoroV3Repository(const std::filesystem::path& hubFolder) {
  namespace fs = std::filesystem;
  using namespace KokoroAneV3Assets;
  KokoroV3Repository repository;
  repository.pins = builtInPins();
  for (const std::string& revision : {v3RevisionPin, baseRevisionPin}) {
    for (const auto& entry : fs::recursive_directory_iterator(hubFolder / revision)) {
      if (entry.is_regular_file()) {
        repository.files[revision][fs::relative(entry.path(), hubFolder / revision).generic_string()] =
            fileText(entry.path());
      }
    }
  }
  const auto& v3 = repository.files.at(v3RevisionPin);
  repository.manifests[KokoroAneVariant::english] = Manifest::decode(v3.at("ANE-v3/manifest.json"));
  repository.manifests[KokoroAneVariant::mandarin] = Manifest::decode(v3.at("ANE-v3/zh/manifest.json"));
  repository.manifests[KokoroAneVariant::japanese] = Manifest::decode(v3.at("ANE-v3/ja/manifest.json"));
  return repository;
}

// Everything published on the local hub; graphs and voices as LFS files.
inline void publishKokoroV3(LocalModelHub& hub, const KokoroV3Repository& repository) {
  for (const auto& [revision, files] : repository.files) {
    for (const auto& [path, bytes] : files) {
      const bool large = path.ends_with(".onnx") || path.ends_with(".bin");
      hub.addFile(kokoroRepo, revision, path, bytes, {.lfs = large});
    }
  }
}

}  // namespace dezerezizi::testing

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

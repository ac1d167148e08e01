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

inline const std::string v3RevisionPin = "5c1e0a3f7b2d4e6a8c9b0d1e2f3a4b5c6d7e8f90";
inline const std::string baseRevisionPin = "b7a1c2d3e4f5061728394a5b6c7d8e9f0a1b2c3d";

// Bytes that depend only on the seed, never on the run.
inline std::string placeholderBytes(const std::string& seed, std::size_t size) {
  std::string out(size, '\0');
  std::uint64_t state = 1469598103934665603ull;
  for (const char c : seed) state = (state ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  for (std::size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out[i] = static_cast<char>(state & 0xFF);
  }
  return out;
}

// `graphBytes` sizes each package's graph.
inline KokoroV3Repository makeKokoroV3Repository(std::size_t graphBytes = 64) {
  using namespace KokoroAneV3Assets;
  KokoroV3Repository repository;
  auto& v3 = repository.files[v3RevisionPin];
  auto& base = repository.files[baseRevisionPin];

  const auto package = [&](std::map<std::string, std::string>& into, const std::string& prefix,
                           const std::string& seed = "") {
    into[prefix + ".mlpackage/Manifest.json"] = "{\"fileFormatVersion\":\"1.0.0\",\"itemInfoEntries\":{}}\n";
    into[prefix + ".mlpackage/Data/main.onnx"] = placeholderBytes(seed + prefix, graphBytes);
  };
  const auto compiled = [&](std::map<std::string, std::string>& into, const std::string& prefix) {
    into[prefix + ".mlmodelc/coremldata.bin"] = "{\"functions\":[\"main\"]}";
    into[prefix + ".mlmodelc/model.mil"] = kokoroProgram(true);
    into[prefix + ".mlmodelc/weights/main.onnx"] = placeholderBytes(prefix, graphBytes);
  };
  for (const std::string directory : {"ANE", "ANE-zh"}) {
    for (const std::string name : {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroVocoder"}) {
      package(base, directory + "/" + name);
    }
    if (directory == "ANE-zh") {
      compiled(base, directory + "/KokoroNoise_v2");
    } else {
      package(base, directory + "/KokoroNoise_v2");
    }
    compiled(base, directory + "/KokoroProsody_v2");
    compiled(base, directory + "/KokoroTail_v2");
  }
  // Exactly the pinned size.
  std::string vocab = "{\"pad\":0";
  for (int i = 1; vocab.size() < 1400; ++i) vocab += ",\"s" + std::to_string(i) + "\":" + std::to_string(i);
  vocab.resize(1415, ' ');
  vocab += "}";
  base["ANE/vocab.json"] = vocab;
  base["ANE/af_heart.bin"] = voiceBytes(0.5f);
  base["voices/af_bella.json"] = voiceJson(510, 0.25f);
  base["ANE-zh/voices/zf_001.bin"] = voiceBytes(0.75f);
  base["ANE-ja/voices/jf_alpha.bin"] = voiceBytes(0.125f);

  Pins pins{v3RevisionPin, baseRevisionPin, "", "", "", sha256Hex(vocab), 1416};
  for (const auto variant : {KokoroAneVariant::english, KokoroAneVariant::mandarin, KokoroAneVariant::japanese}) {
    const std::string remote = remoteDirectory(variant);
    std::map<std::string, std::string> own;
    for (const std::string name : {"fast/KokoroAlbert_32", "fast/KokoroAlbert_64", "fast/KokoroSourceGenerator",
                                   "decoder/KokoroDecoderPre_120", "decoder/KokoroDecoderPre_200"}) {
      package(own, name, manifestLanguage(variant));
    }
    own["fast/native-source.json"] = "{\"harmonics\":9,\"language\":\"" + manifestLanguage(variant) + "\"}\n";
    // English shares the pinned vocabulary of the base checkpoint.
    own["vocab.json"] =
        variant == KokoroAneVariant::english ? vocab : "{\"pad\":0,\"" + manifestLanguage(variant) + "\":1}\n";
    own["README.md"] = "Kokoro v3 assets\n";
    own["fast/notes.json"] = "{}\n";
    if (variant == KokoroAneVariant::english) own["am_x.bin"] = voiceBytes(0.375f);

    Manifest manifest;
    manifest.schemaVersion = 1;
    manifest.language = manifestLanguage(variant);
    manifest.base = {std::string(repositoryId),
                     baseRevisionPin,
                     baseDirectory(variant),
                     {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody", "KokoroNoise_v2",
                      "KokoroVocoder", "KokoroTail"}};
    for (const auto& [path, bytes] : own) {
      manifest.files.push_back({path, static_cast<std::int64_t>(bytes.size()), sha256Hex(bytes)});
      v3[remote + "/" + path] = bytes;
    }
    const std::string encoded = manifest.encode();
    v3[remote + "/manifest.json"] = encoded;
    const std::string digest = sha256Hex(encoded);
    if (variant == KokoroAneVariant::english) pins.englishManifestDigest = digest;
    if (variant == KokoroAneVariant::mandarin) pins.mandarinManifestDigest = digest;
    if (variant == KokoroAneVariant::japanese) pins.japaneseManifestDigest = digest;
    repository.manifests[variant] = manifest;
  }
  repository.pins = pins;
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

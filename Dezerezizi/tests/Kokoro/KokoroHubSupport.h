// The Kokoro repository on the local hub, built file by file: stage bundles
// with or without the flexible-shape marker, the vocabulary and voice packs,
// and the same bundles written into a local cache.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Dezerezizi/Kokoro/KokoroAneModelCacheMigrationCoordinator.h"
#include "Dezerezizi/Kokoro/models/KokoroHubContent.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneVariant.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "platform/foundation/Files/WholeFile.h"

namespace dezerezizi::testing {

using namespace dezerezizi::kokorohub;

// Shared by the publishing helpers and the expected request paths, so both name the same
// repository.
inline const std::string kokoroRepo = "Zoviva/kokoro-82m-coreml";

// Writes the three files of a bundle. The default weights differ from the "new-weights" that
// publishBundle uses, so reading them back tells a kept bundle from a downloaded one.
inline void writeKokoroBundle(const std::filesystem::path& folder, bool marked, const std::string& weights = "old") {
  writeFile(folder / "coremldata.bin", "{\"functions\":[\"main\"]}");
  writeFile(folder / "model.mil", kokoroProgram(marked));
  writeFile(folder / "weights" / "main.onnx", weights);
}

inline std::string fileText(const std::filesystem::path& path) { return platform::files::readWholeFile(path); }

// Pairs each publishing helper with one that writes the same layout to disk, so a test can choose
// what the hub offers and what the cache already holds.
class KokoroHub : public HubFixture {
 protected:
  // Dereferences the optional sub-path, so the variant's repository must have one.
  std::string sub(KokoroAneVariant variant) const { return std::string(*repo(variant).subPath()); }
  std::filesystem::path repoFolder(KokoroAneVariant variant) const {
    return root_ / std::string(repo(variant).folderName());
  }

  // An empty prefix puts the bundle at the repository root, without a leading slash. The weights
  // are marked as an LFS file, unlike the two small files.
  void publishBundle(const std::string& prefix, const std::string& name, bool marked,
                     const std::string& weights = "new-weights") {
    const std::string base = prefix.empty() ? name : prefix + "/" + name;
    hub_.addFile(kokoroRepo, "main", base + "/coremldata.bin", "{\"functions\":[\"main\"]}");
    hub_.addFile(kokoroRepo, "main", base + "/model.mil", kokoroProgram(marked));
    hub_.addFile(kokoroRepo, "main", base + "/weights/main.onnx", weights, {.lfs = true});
  }

  // A variant's whole model repository at "main"; `unmarked` names bundles
  // published without the marker.
  void publishVariant(KokoroAneVariant variant, const std::vector<std::string>& unmarked = {}) {
    const std::string prefix = sub(variant);
    for (const auto& name : KokoroAneModelCacheMigrationCoordinator::legacyBundleNames()) {
      // Names in `unmarked` that match no bundle have no effect.
      publishBundle(prefix, name, std::find(unmarked.begin(), unmarked.end(), name) == unmarked.end());
    }
    hub_.addFile(kokoroRepo, "main", prefix + "/vocab.json", "{\"a\":1}");
    // Mandarin and Japanese voices live in a "voices" folder, while the remaining variants keep
    // theirs beside the vocabulary.
    if (variant == KokoroAneVariant::mandarin) {
      hub_.addFile(kokoroRepo, "main", prefix + "/voices/zf_001.bin", voiceBytes());
      // This extra bundle is marked whatever `unmarked` says.
      publishBundle(prefix + "/g2pw", "g2pw.mlmodelc", true);
    } else if (variant == KokoroAneVariant::japanese) {
      hub_.addFile(kokoroRepo, "main", prefix + "/voices/jf_alpha.bin", voiceBytes());
    } else {
      hub_.addFile(kokoroRepo, "main", prefix + "/af_heart.bin", voiceBytes());
    }
  }

  // A complete local cache of the variant, every bundle marked unless named;
  // marked bundles hold the published bytes, the others "old" weights.
  void writeVariantCache(KokoroAneVariant variant, const std::vector<std::string>& unmarked = {}) {
    // Must mirror publishVariant. The hub's sub-path prefix is not repeated here, as the local
    // folder already belongs to the variant.
    const auto folder = repoFolder(variant);
    for (const auto& name : KokoroAneModelCacheMigrationCoordinator::legacyBundleNames()) {
      const bool marked = std::find(unmarked.begin(), unmarked.end(), name) == unmarked.end();
      writeKokoroBundle(folder / name, marked, marked ? "new-weights" : "old");
    }
    writeFile(folder / "vocab.json", "{\"a\":1}");
    if (variant == KokoroAneVariant::mandarin) {
      writeFile(folder / "voices" / "zf_001.bin", voiceBytes());
      writeKokoroBundle(folder / "g2pw" / "g2pw.mlmodelc", true, "new-weights");
    } else if (variant == KokoroAneVariant::japanese) {
      writeFile(folder / "voices" / "jf_alpha.bin", voiceBytes());
    } else {
      writeFile(folder / "af_heart.bin", voiceBytes());
    }
  }

  // Keeps the sink's order and takes messages of every level, so an empty result means that the
  // category logged nothing since the sink was last cleared.
  std::vector<std::string> messagesOf(const std::string& category) const {
    std::vector<std::string> out;
    for (const auto& entry : sink_->entries()) {
      if (entry.category == category) out.push_back(entry.message);
    }
    return out;
  }
};

}  // namespace dezerezizi::testing

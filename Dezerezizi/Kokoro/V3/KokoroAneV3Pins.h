// The pinned revisions and digests the v3 asset set is proven against.
// Tests may put other pins in place for a repository of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dezerezizi::KokoroAneV3Assets {

struct Pins {
  std::string v3Revision;
  std::string baseRevision;
  std::string englishManifestDigest;
  std::string mandarinManifestDigest;
  std::string japaneseManifestDigest;
  std::string englishVocabDigest;
  std::int64_t englishVocabSize = 1416;
  friend bool operator==(const Pins&, const Pins&) = default;
};

// The pins in force: the built-in ones unless a test replaced them.
Pins pins();
// The built-in pins.
const Pins& builtInPins();

namespace testing {
// Replaces the pins until called again; none restores the built-in ones.
void setPins(std::optional<Pins> replacement);
}  // namespace testing

}  // namespace dezerezizi::KokoroAneV3Assets

/*
 * Maps each model version to the fixed facts needed to load and run it: repository, blank id,
 * layer and size figures, and file names. The functions keep no state and depend only on their
 * arguments, apart from the platform check, which asks the running system. Detection works the
 * other way, from a folder path back to a version, using the folder names of the same repository
 * table. A version added to the enum has to be entered in the switches and in the detection order,
 * or it silently gets the fallback values and is not detected.
 */
#include "Dezerezizi/ASR/AsrModelVersion.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "Dezerezizi/ASR/AsrModelsError.h"
#include "platform/foundation/System/OperatingSystemVersion.h"

namespace dezerezizi {

namespace {
using V = AsrModelVersion;

// The unsigned char parameter is needed because std::tolower is undefined for negative values,
// which bytes of non-ASCII text can be.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// The name in the newer-system message, for the versions that need one.
std::optional<std::string_view> newerSystemName(V version) {
  // The default matters: a version not listed here passes the platform check on any system.
  switch (version) {
    case V::redux: return "Parakeet Redux";
    case V::phonon2: return "Phonon-2";
    case V::phonon25: return "Phonon-2.5";
    case V::bark3: return "Bark 3.0";
    case V::bark3Clean: return "Bark 3.0 Clean";
    default: return std::nullopt;
  }
}
}  // namespace

std::string_view caseName(AsrModelVersion version) noexcept {
  switch (version) {
    case V::v2: return "v2";
    case V::v3: return "v3";
    case V::redux: return "redux";
    case V::ultra: return "ultra";
    case V::phonon2: return "phonon2";
    case V::phonon25: return "phonon25";
    case V::bark3: return "bark3";
    case V::bark3Clean: return "bark3Clean";
    case V::tdtCtc110m: return "tdtCtc110m";
    case V::tdtJa: return "tdtJa";
  }
  // Reached only by a value outside the enum, since the switch covers the named versions.
  return "v3";
}

Repo repo(AsrModelVersion version) noexcept {
  switch (version) {
    case V::v2: return Repo::parakeetV2;
    case V::v3: return Repo::parakeetV3;
    case V::redux: return Repo::parakeetRedux;
    case V::ultra: return Repo::parakeetUltra;
    case V::phonon2: return Repo::phonon2;
    case V::phonon25: return Repo::phonon25;
    case V::bark3: return Repo::bark3;
    case V::bark3Clean: return Repo::bark3Clean;
    case V::tdtCtc110m: return Repo::parakeetTdtCtc110m;
    case V::tdtJa: return Repo::parakeetJa;
  }
  return Repo::parakeetV3;
}

std::int64_t blankId(AsrModelVersion version) noexcept {
  switch (version) {
    case V::v2:
    case V::tdtCtc110m: return 1024;
    case V::tdtJa: return 3072;
    // Covers exactly the versions for which isV3Family is true.
    default: return 8192;
  }
}

std::int64_t decoderLayers(AsrModelVersion version) noexcept { return version == V::tdtCtc110m ? 1 : 2; }
std::int64_t encoderHiddenSize(AsrModelVersion version) noexcept { return version == V::tdtCtc110m ? 512 : 1024; }

bool isV3Family(AsrModelVersion version) noexcept {
  switch (version) {
    case V::v3:
    case V::redux:
    case V::ultra:
    case V::phonon2:
    case V::phonon25:
    case V::bark3:
    case V::bark3Clean: return true;
    default: return false;
  }
}

bool hasFusedEncoder(AsrModelVersion version) noexcept { return version == V::tdtCtc110m; }

std::string_view preprocessorFileName(AsrModelVersion) noexcept { return ModelNames::ASR::preprocessorFile; }

std::optional<std::string_view> encoderFileName(AsrModelVersion version, ParakeetEncoderPrecision precision) noexcept {
  // The fused encoder has no file of its own, so callers must handle nullopt.
  if (version == V::tdtCtc110m) return std::nullopt;
  // The requested precision counts for v3 alone; the other versions with a separate encoder get
  // the int8 file whatever was asked.
  if (version == V::v3) return ModelNames::ASR::encoderFile(precision);
  return ModelNames::ASR::encoderInt8File;
}

std::string_view decoderFileName(AsrModelVersion version) noexcept {
  return version == V::tdtJa ? "Decoderv2.mlmodelc" : ModelNames::ASR::decoderFile;
}

std::string_view jointFileName(AsrModelVersion version) noexcept {
  // Tested first because tdtJa is outside the v3 family and would otherwise get the general joint
  // file.
  if (version == V::tdtJa) return "Jointerv2.mlmodelc";
  return isV3Family(version) ? ModelNames::ASR::jointDecisionV3File : ModelNames::ASR::jointDecisionFile;
}

std::string_view vocabularyFileName(AsrModelVersion version) noexcept {
  return version == V::tdtJa ? "vocab.json" : ModelNames::ASR::vocabularyFile;
}

std::optional<std::string_view> hubVariant(AsrModelVersion version, ParakeetEncoderPrecision precision) noexcept {
  if (version != V::v3) return std::nullopt;
  return dezerezizi::rawValue(precision);
}

void requireSupportedPlatform(AsrModelVersion version) {
  const auto name = newerSystemName(version);
  // The name is tested first, so versions without one return before the system is asked, and the
  // dereference below is valid.
  if (!name || platform::operatingSystemAtLeast(15)) return;
  throw AsrModelsError::loadingFailed(std::string(*name) +
                                      " requires iOS 18 / macOS 15 (its compressed encoder uses iOS 18 Core ML ops). "
                                      "Use AsrModelVersion.ultra on iOS 17 / macOS 14.");
}

std::optional<AsrModelVersion> detectAsrModelVersion(const std::filesystem::path& folder) {
  // The path search below takes the first hit, so a folder name contained in another must come
  // after it; phonon25 stands before phonon2 and bark3Clean before bark3 accordingly.
  static constexpr std::array<V, 10> order{V::tdtCtc110m, V::v2,     V::v3,         V::redux, V::ultra,
                                           V::phonon25,   V::phonon2, V::bark3Clean, V::bark3, V::tdtJa};
  std::filesystem::path trimmed = folder;
  // A path ending in a separator, such as "models/x/", has an empty file name; its parent path is
  // the folder itself.
  if (!trimmed.has_filename() && trimmed.has_parent_path()) trimmed = trimmed.parent_path();
  const std::string last = lower(trimmed.filename().string());
  const std::string whole = lower(folder.string());
  // An exact match of the last component goes first, so a parent folder named after another
  // version cannot win over it. Only then is a name accepted anywhere in the path.
  for (V version : order)
    if (lower(repo(version).folderName()) == last) return version;
  for (V version : order)
    if (whole.find(lower(repo(version).folderName())) != std::string::npos) return version;
  return std::nullopt;
}

}  // namespace dezerezizi

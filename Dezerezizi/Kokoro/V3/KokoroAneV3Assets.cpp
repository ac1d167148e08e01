/*
 * Brings the model folder of one language up to date, downloading what is absent or fails its
 * check. prepareAssets starts from a manifest whose digest must equal a pinned one; that manifest
 * then supplies sizes and digests for the v3 files and names the base models. The base packages
 * are checked against a repository listing made at a pinned revision and kept as a local index.
 * Both groups go through ensureFile, which compares bytes before anything is written. Voices
 * follow a separate path through ensureVoice, which checks size and finite values instead of a
 * digest.
 */
#include "Dezerezizi/Kokoro/V3/KokoroAneV3Assets.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "Dezerezizi/ModelRegistry/HubRequests.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "Dezerezizi/ModelRegistry/PathSafety.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/TtsFrontEnd/TtsCacheDirectory.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Files/AtomicFile.h"
#include "platform/foundation/Files/MappedFile.h"

namespace dezerezizi::KokoroAneV3Assets {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Counts only the hashes computed in matchesDigest; the manifest and listing checks do not add to
// it.
std::atomic<std::uint64_t> digests{0};

// Digests are compared as text, so an expected value must use the same letter case as finishHex().
std::string sha256Hex(std::string_view data) {
  ModelHub::HashState state(ModelHub::HashState::Algorithm::sha256);
  state.update(data);
  return state.finishHex();
}

// substr cuts off at the end of the text, so a text shorter than the prefix simply compares
// unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The bytes of a file, mapped where the system allows; none when unreadable.
std::shared_ptr<const platform::MappedFile> mapped(const fs::path& file) {
  // A missing file and an unreadable one look the same to the callers, which then fetch it afresh.
  try {
    return platform::MappedFile::open(file);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Borrows the mapped bytes, so the view must not outlive the MappedFile.
std::string_view view(const platform::MappedFile& file) {
  return {reinterpret_cast<const char*>(file.bytes().data()), file.size()};
}

// Relative paths come from the manifest or the listing, so they are validated before being joined
// to the folder.
fs::path localFile(const fs::path& directory, std::string_view relative) {
  validateAssetPath(relative);
  return ModelHub::joinOrThrow(directory, relative);
}

// Creates missing parent folders first, since asset paths can be several levels deep.
void writeFile(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  platform::files::writeFileAtomically(file, bytes);
}

// Compared with the manifest's list as a set, so neither order nor repeats matter there.
const std::set<std::string>& expectedBaseModels() {
  static const std::set<std::string> models{"KokoroAlbert",   "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody",
                                            "KokoroNoise_v2", "KokoroVocoder",    "KokoroTail"};
  return models;
}

// selectManifestFiles demands a Manifest.json for each of these, whatever tailOnGpu says.
constexpr std::array<std::string_view, 5> requiredPackages{"fast/KokoroAlbert_32", "fast/KokoroAlbert_64",
                                                           "fast/KokoroSourceGenerator", "decoder/KokoroDecoderPre_120",
                                                           "decoder/KokoroDecoderPre_200"};
// Our folder layout's members of a package and of a compiled model.
constexpr std::array<std::string_view, 2> packageMembers{"Manifest.json", "Data/main.onnx"};
// listBaseFiles refuses a listing in which a compiled model lacks one of these members.
constexpr std::array<std::string_view, 3> compiledMembers{"coremldata.bin", "model.mil", "weights/main.onnx"};

// The default branch yields the English digest, so callers must rule out other variants first, as
// prepareAssets does with requireSupportedVariant.
const std::string& pinnedManifestDigest(const Pins& pins, KokoroAneVariant variant) {
  switch (variant) {
    case KokoroAneVariant::mandarin:
      return pins.mandarinManifestDigest;
    case KokoroAneVariant::japanese:
      return pins.japaneseManifestDigest;
    default:
      return pins.englishManifestDigest;
  }
}

// Present when its compiled sibling exists, else when the file on disk
// passes; otherwise fetched, checked and written whole.
template <typename Fetch, typename Match>
void ensureFile(const std::string& path, const fs::path& directory, const Fetch& fetch, const Match& match,
                std::stop_token stop) {
  platform::throwIfCancelled(stop);
  const fs::path target = localFile(directory, path);
  // For "fast/KokoroAlbert_32.mlpackage/Data/main.onnx" the sibling is
  // "fast/KokoroAlbert_32.mlmodelc". Once that exists, the package files are neither checked nor
  // fetched, so they may be absent after compiling.
  if (const auto at = path.find(".mlpackage/"); at != std::string::npos) {
    if (isCompiledModel(localFile(directory, path.substr(0, at) + ".mlmodelc"))) return;
  }
  if (const auto file = mapped(target); file && match(view(*file))) return;
  const std::string bytes = fetch();
  // Checked before writing, so a bad download never replaces the file on disk.
  if (!match(std::string_view(bytes))) throw KokoroAneError::downloadFailed("Checksum mismatch: " + path);
  writeFile(target, bytes);
}

}  // namespace

// A missing key or a value of the wrong type throws the JSON library's exception; unknown keys are
// ignored.
Manifest Manifest::decode(std::string_view bytes) {
  const json document = json::parse(bytes);
  Manifest manifest;
  manifest.schemaVersion = document.at("schema_version").get<int>();
  manifest.language = document.at("language").get<std::string>();
  const json& base = document.at("base");
  manifest.base.repoId = base.at("repo_id").get<std::string>();
  manifest.base.revision = base.at("revision").get<std::string>();
  manifest.base.directory = base.at("directory").get<std::string>();
  manifest.base.models = base.at("models").get<std::vector<std::string>>();
  for (const json& file : document.at("files")) {
    manifest.files.push_back({file.at("path").get<std::string>(), file.at("bytes").get<std::int64_t>(),
                              file.at("sha256").get<std::string>()});
  }
  return manifest;
}

// The JSON library orders object keys by name, so the text can differ from the bytes once decoded.
// A digest therefore has to be taken from the original bytes, which is also what prepareAssets
// stores.
std::string Manifest::encode() const {
  json files = json::array();
  // this-> is needed because the local JSON array hides the member of the same name.
  for (const auto& file : this->files)
    files.push_back({{"path", file.path}, {"bytes", file.bytes}, {"sha256", file.sha256}});
  const json document{
      {"schema_version", schemaVersion},
      {"language", language},
      {"base",
       {{"repo_id", base.repoId}, {"revision", base.revision}, {"directory", base.directory}, {"models", base.models}}},
      {"files", files}};
  return document.dump(2) + "\n";
}

std::vector<TreeFile> TreeFile::decodeList(std::string_view bytes) {
  const json document = json::parse(bytes);
  // Iterating over an object would visit its member values, so other kinds are refused up front,
  // with the same exception family as other malformed input.
  if (!document.is_array()) throw json::type_error::create(302, "tree listing is not an array", &document);
  std::vector<TreeFile> out;
  for (const json& entry : document) {
    TreeFile file;
    file.type = entry.at("type").get<std::string>();
    file.path = entry.at("path").get<std::string>();
    // A null counts as absent for the three optional fields. An entry without a size still
    // decodes, but matchesTreeEntry will not accept any data for it.
    if (const auto it = entry.find("size"); it != entry.end() && !it->is_null()) file.size = it->get<std::int64_t>();
    if (const auto it = entry.find("oid"); it != entry.end() && !it->is_null()) file.oid = it->get<std::string>();
    if (const auto it = entry.find("lfs"); it != entry.end() && !it->is_null()) {
      file.lfs = LFS{it->at("oid").get<std::string>()};
    }
    out.push_back(std::move(file));
  }
  return out;
}

// Leaves absent fields out instead of writing null, in a form that decodeList reads back to the
// same entries.
std::string TreeFile::encodeList(const std::vector<TreeFile>& files) {
  json document = json::array();
  for (const auto& file : files) {
    json entry{{"type", file.type}, {"path", file.path}};
    if (file.size) entry["size"] = *file.size;
    if (file.oid) entry["oid"] = *file.oid;
    if (file.lfs) entry["lfs"] = {{"oid", file.lfs->oid}};
    document.push_back(std::move(entry));
  }
  return document.dump();
}

// Accepts relative paths with forward slashes only. The characters ?, # and % are refused because
// they carry meaning in a URL, the backslash because some systems take it as a separator.
void validateAssetPath(std::string_view path) {
  bool safe = !path.empty() && path.front() != '/';
  for (const char c : path) {
    // Where char is signed, bytes from 0x80 up are negative and would fall below 0x20, refusing
    // every non-ASCII name.
    const auto byte = static_cast<unsigned char>(c);
    // A NUL would cut a file name short; no control character names a file.
    if (c == '\\' || c == '?' || c == '#' || c == '%' || byte < 0x20 || byte == 0x7F) safe = false;
  }
  // Looks at each piece between slashes. "fast/../x" fails on "..", "a//b" on an empty piece, and
  // "a/" on the empty piece after the last slash.
  for (std::size_t start = 0; safe;) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view piece = path.substr(start, end - start);
    if (piece.empty() || piece == "." || piece == "..") safe = false;
    if (end == path.size()) break;
    start = end + 1;
  }
  if (!safe) throw KokoroAneError::downloadFailed("Unsafe asset path: " + std::string(path));
}

// Path pieces are encoded one by one so that the slashes between them survive. The revision is
// encoded as a single component, so a slash inside it does not split the path.
platform::net::Url assetURL(std::string_view path, std::string_view revision) {
  validateAssetPath(path);
  std::string encoded;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    // start is 0 only for the first piece, which is why that one gets no slash in front.
    encoded += (start ? "/" : "") + platform::net::percentEncodePathComponent(path.substr(start, end - start));
    if (end == path.size()) break;
    start = end + 1;
  }
  const std::string text = ModelRegistry::baseURL() + "/" + std::string(repositoryId) + "/resolve/" +
                           platform::net::percentEncodePathComponent(revision) + "/" + encoded;
  auto url = platform::net::Url::parse(text);
  if (!url || !url->host()) throw KokoroAneError::downloadFailed("Invalid asset URL");
  return *url;
}

std::string fetchAsset(std::string_view path, std::string_view revision, std::stop_token stop) {
  platform::throwIfCancelled(stop);
  const auto url = assetURL(path, revision);
  return ModelHub::fetchFile(url, "Kokoro ANE-v3 " + std::string(path), 4, 1.0, stop);
}

namespace {

// The name prefixes a language allows, and the language name used in the error message.
struct VoiceTable {
  std::vector<std::string_view> prefixes;
  std::string_view caseName;
};

// Returns nothing for an unsupported variant, unlike voiceSource and manifestLanguage, which fall
// back to English. validateVoiceName depends on this to refuse it.
std::optional<VoiceTable> voiceTable(KokoroAneVariant variant) {
  switch (variant) {
    case KokoroAneVariant::english:
      return VoiceTable{{"af_", "am_", "bf_", "bm_"}, "english"};
    case KokoroAneVariant::mandarin:
      return VoiceTable{{"zf_", "zm_"}, "mandarin"};
    case KokoroAneVariant::japanese:
      return VoiceTable{{"jf_", "jm_"}, "japanese"};
    default:
      return std::nullopt;
  }
}

// The ending matters to the caller: ensureVoice converts a source ending in ".json" and takes a
// ".bin" as it is. The name goes into the path unescaped, so it must have passed
// validateVoiceName.
std::string voiceSource(std::string_view name, KokoroAneVariant variant) {
  const std::string voice(name);
  switch (variant) {
    case KokoroAneVariant::mandarin:
      return "ANE-zh/voices/" + voice + ".bin";
    case KokoroAneVariant::japanese:
      return "ANE-ja/voices/" + voice + ".bin";
    default:
      return name == "af_heart" ? "ANE/" + voice + ".bin" : "voices/" + voice + ".json";
  }
}

}  // namespace

// Requires one of the language's prefixes and only digits, lower-case letters and underscores, so
// a name can hold neither a slash nor a dot. "af_heart" passes for English and fails for Japanese.
void validateVoiceName(std::string_view name, KokoroAneVariant variant) {
  const auto table = voiceTable(variant);
  if (!table) throw KokoroAneError::invalidVoicePack("Unsupported ANE-v3 language");
  const bool prefixed = std::any_of(table->prefixes.begin(), table->prefixes.end(),
                                    [&](std::string_view prefix) { return startsWith(name, prefix); });
  const bool plain = std::all_of(name.begin(), name.end(),
                                 [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_'; });
  if (!prefixed || !plain) {
    throw KokoroAneError::invalidVoicePack("Voice '" + std::string(name) + "' does not belong to " +
                                           std::string(table->caseName));
  }
}

bool isSoundVoicePack(std::string_view bytes) noexcept {
  if (bytes.size() != voiceByteCount) return false;
  for (std::size_t at = 0; at < bytes.size(); at += 4) {
    std::uint32_t word;
    std::memcpy(&word, bytes.data() + at, 4);
    // A float with all exponent bits set is an infinity or a NaN. 1.0 is 0x3F800000 and passes;
    // 0x7FC00000 is a NaN and fails.
    if ((word & 0x7F80'0000u) == 0x7F80'0000u) return false;
  }
  return true;
}

// Joins rows 1 to 510 of 256 numbers into 510 × 256 × 4 = 522240 bytes in native byte order.
std::string decodeEnglishVoiceRows(std::string_view text) {
  const json document = json::parse(text);
  // Converts every member, so one that is not a list of numbers throws a JSON exception even if
  // its key is no row number.
  const auto rows = document.get<std::map<std::string, std::vector<double>>>();
  std::vector<float> values;
  values.reserve(voiceByteCount / 4);
  for (int row = 1; row <= 510; ++row) {
    const auto it = rows.find(std::to_string(row));
    bool good = it != rows.end() && it->second.size() == 256;
    if (good) {
      for (const double value : it->second) {
        // A number beyond the float range has no finite float.
        if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) good = false;
        // After a bad value the rest of the row is filled with zeros, but these never leave the
        // function: the row throws just below.
        values.push_back(good ? static_cast<float>(value) : 0.0f);
      }
    }
    if (!good) throw KokoroAneError::invalidVoicePack("Invalid English voice row " + std::to_string(row));
  }
  std::string bytes(values.size() * 4, '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// Returns the path of a usable pack, without touching the network when one is on disk.
fs::path ensureVoice(std::string_view name, KokoroAneVariant variant, const fs::path& directory, std::stop_token stop) {
  validateVoiceName(name, variant);
  const std::string file = std::string(name) + ".bin";
  // Top-level packs, which a manifest may list, are preferred to the ones this function stores
  // under "voices".
  for (const fs::path& candidate : {directory / file, directory / "voices" / file}) {
    if (const auto bytes = mapped(candidate); bytes && isSoundVoicePack(view(*bytes))) return candidate;
  }
  platform::throwIfCancelled(stop);
  const std::string source = voiceSource(name, variant);
  std::string bytes = fetchAsset(source, pins().baseRevision, stop);
  if (endsWith(source, ".json")) bytes = decodeEnglishVoiceRows(bytes);
  // Applied to direct and converted packs alike, so what is written will pass the same test on the
  // next call.
  if (!isSoundVoicePack(bytes)) throw KokoroAneError::invalidVoicePack("Invalid downloaded voice size");
  const fs::path target = directory / "voices" / file;
  writeFile(target, bytes);
  return target;
}

// Runs first in prepareAssets, because several helpers treat an unknown variant as English.
void requireSupportedVariant(KokoroAneVariant variant) {
  if (variant != KokoroAneVariant::english && variant != KokoroAneVariant::japanese &&
      variant != KokoroAneVariant::mandarin) {
    throw KokoroAneError::inputProcessingFailed("ANE-v3 currently supports English, Japanese and Mandarin");
  }
}

std::string manifestLanguage(KokoroAneVariant variant) {
  switch (variant) {
    case KokoroAneVariant::mandarin:
      return "zh";
    case KokoroAneVariant::japanese:
      return "ja";
    default:
      return "en";
  }
}

// Japanese shares the "ANE" folder with English; only Mandarin has its own base models.
std::string baseDirectory(KokoroAneVariant variant) { return variant == KokoroAneVariant::mandarin ? "ANE-zh" : "ANE"; }

// English sits at the root, "ANE-v3", while Japanese gives "ANE-v3/ja".
std::string remoteDirectory(KokoroAneVariant variant) {
  return variant == KokoroAneVariant::english ? "ANE-v3" : "ANE-v3/" + manifestLanguage(variant);
}

// The pinned revision is part of the path, so a changed pin starts a new folder and files of
// different revisions do not mix.
fs::path assetDirectory(KokoroAneVariant variant, const std::optional<fs::path>& models) {
  const fs::path root = models ? *models : TtsCacheDirectory::baseDirectory() / "Models";
  return root / "kokoro-82m-coreml" / "ANE-v3" / pins().v3Revision / manifestLanguage(variant);
}

// Picks the manifest entries this setup needs and throws when the manifest is of another schema or
// lacks a required part.
std::vector<File> selectManifestFiles(const Manifest& manifest, bool tailOnGpu) {
  if (manifest.schemaVersion != 1) throw KokoroAneError::downloadFailed("Unsupported v3 manifest");
  // Covers entries that are dropped later too, so one bad path fails the whole manifest.
  for (const auto& file : manifest.files) validateAssetPath(file.path);
  std::vector<File> relevant;
  for (const auto& file : manifest.files) {
    const std::string& path = file.path;
    const bool package = (startsWith(path, "fast/") || startsWith(path, "decoder/")) && contains(path, ".mlpackage/");
    const bool topLevelVoice = !contains(path, "/") && endsWith(path, ".bin");
    if (package || path == "fast/native-source.json" || path == "vocab.json" || topLevelVoice) relevant.push_back(file);
  }
  std::set<std::string> paths;
  for (const auto& file : relevant) {
    // Two entries for one path could demand different digests for the same file, so a repeat is an
    // error.
    if (!paths.insert(file.path).second) throw KokoroAneError::downloadFailed("Incomplete v3 manifest");
  }
  bool complete = paths.count("fast/native-source.json") > 0;
  for (const auto package : requiredPackages) {
    complete = complete && paths.count(std::string(package) + ".mlpackage/Manifest.json") > 0;
  }
  if (!complete) throw KokoroAneError::downloadFailed("Incomplete v3 manifest");
  // Completeness has been judged on the full set by now, so a manifest without the decoder
  // packages fails even here. What remains is the two KokoroAlbert packages, any other "fast/"
  // packages, the vocabulary and top-level voices.
  if (!tailOnGpu) {
    std::erase_if(relevant, [](const File& file) {
      return startsWith(file.path, "decoder/") || startsWith(file.path, "fast/KokoroSourceGenerator.mlpackage/") ||
             file.path == "fast/native-source.json";
    });
  }
  return relevant;
}

bool matchesDigest(std::string_view data, std::int64_t expectedSize, std::string_view expectedDigest) {
  // The size is compared first, which spares hashing a file that cannot match.
  if (static_cast<std::int64_t>(data.size()) != expectedSize) return false;
  ++digests;
  return sha256Hex(data) == expectedDigest;
}

bool matchesTreeEntry(std::string_view data, const TreeFile& entry) {
  if (!entry.size || *entry.size != static_cast<std::int64_t>(data.size())) return false;
  // For an LFS file the listing's own oid describes the small pointer file, so the content has to
  // be compared with the LFS digest.
  if (entry.lfs) return sha256Hex(data) == entry.lfs->oid;
  if (!entry.oid) return false;
  // A plain Git blob id is the SHA-1 of "blob ", the decimal size, a zero byte and the content; 12
  // bytes of data are hashed after "blob 12" and that zero.
  ModelHub::HashState state(ModelHub::HashState::Algorithm::sha1);
  state.update("blob " + std::to_string(data.size()));
  // The explicit length of 1 keeps the zero byte; built from the pointer alone, the view would be
  // empty.
  state.update(std::string_view("\0", 1));
  state.update(data);
  return state.finishHex() == *entry.oid;
}

// Maps a manifest model name to its folder in the repository: with base "ANE", "KokoroTail"
// becomes "ANE/KokoroTail_v2.mlmodelc/" and "KokoroAlbert" becomes "ANE/KokoroAlbert.mlpackage/".
// KokoroNoise_v2 is a compiled model only under "ANE-zh".
std::string basePackagePrefix(std::string_view model, const Manifest& manifest) {
  std::string name(model);
  if (name == "KokoroProsody" || name == "KokoroTail") name += "_v2";
  const bool compiled = name == "KokoroProsody_v2" || name == "KokoroTail_v2" ||
                        (manifest.base.directory == "ANE-zh" && name == "KokoroNoise_v2");
  return manifest.base.directory + "/" + name + (compiled ? ".mlmodelc/" : ".mlpackage/");
}

// Returns the files of the base packages with their sizes and digests, from the local index if it
// decodes, else from the repository page by page. Either way the entries are filtered and checked
// again.
std::vector<TreeFile> listBaseFiles(const Manifest& manifest, const fs::path& directory, std::stop_token stop) {
  const fs::path indexFile = directory / "base-index-v3.json";
  std::optional<std::vector<TreeFile>> listing;
  if (const auto cached = mapped(indexFile)) {
    // An index that does not decode is ignored and the listing is fetched anew.
    try {
      listing = TreeFile::decodeList(view(*cached));
    } catch (const std::exception&) {
    }
  }
  if (!listing) {
    listing.emplace();
    const auto pinned = pins();
    auto page = std::optional(ModelRegistry::apiURL(
        repositoryId, "tree/" + pinned.baseRevision + "/" + manifest.base.directory + "?recursive=true&limit=1000"));
    // Next pages stay in the folder the first page came from, the
    // repository override included.
    const std::string allowed =
        ModelRegistry::baseURL() + "/api/models/" + ModelRegistry::resolvedRepoPath(repositoryId) + "/";
    std::set<std::string> requested;
    while (page) {
      platform::throwIfCancelled(stop);
      // A page link that leads back to an earlier page would otherwise keep the loop running
      // forever.
      if (!requested.insert(page->absoluteString()).second) {
        throw KokoroAneError::downloadFailed("Repeated asset listing page");
      }
      const auto result = ModelHub::fetchWithAuth(*page, stop);
      if (result.response.statusCode != 200) {
        throw KokoroAneError::downloadFailed("Unable to list pinned base packages");
      }
      auto entries = TreeFile::decodeList(result.body);
      listing->insert(listing->end(), entries.begin(), entries.end());
      const auto link = result.response.header("Link");
      page = ModelHub::nextPageURL(link ? std::optional<std::string_view>(*link) : std::nullopt);
      if (page && !startsWith(page->absoluteString(), allowed)) {
        throw KokoroAneError::downloadFailed("Invalid pagination URL");
      }
    }
  }

  std::vector<std::string> prefixes;
  for (const auto& model : manifest.base.models) prefixes.push_back(basePackagePrefix(model, manifest));
  std::vector<TreeFile> kept;
  for (const auto& entry : *listing) {
    // Folder entries carry no content to fetch.
    if (entry.type != "file") continue;
    if (std::any_of(prefixes.begin(), prefixes.end(),
                    [&](const std::string& prefix) { return startsWith(entry.path, prefix); })) {
      kept.push_back(entry);
    }
  }
  std::set<std::string> keptPaths;
  for (const auto& entry : kept) {
    // The paths become both URLs and local file names, and they may come from the index on disk,
    // so they are validated here.
    validateAssetPath(entry.path);
    keptPaths.insert(entry.path);
  }
  for (const auto& prefix : prefixes) {
    const bool compiled = endsWith(prefix, ".mlmodelc/");
    // Generic because the two member arrays differ in length and so in type.
    const auto check = [&](const auto& members) {
      for (const auto member : members) {
        if (!keptPaths.count(prefix + std::string(member))) {
          throw KokoroAneError::downloadFailed("Pinned base packages are incomplete");
        }
      }
    };
    if (compiled) {
      check(compiledMembers);
    } else {
      check(packageMembers);
    }
  }
  // Written only after the completeness check, and holding only the kept entries, so a later run
  // can do without the network listing.
  writeFile(indexFile, TreeFile::encodeList(kept));
  return kept;
}

// A folder counts only with its coremldata.bin inside. The error-code overloads turn a missing
// path into false instead of an exception.
bool isCompiledModel(const fs::path& folder) {
  std::error_code error;
  return fs::is_directory(folder, error) && fs::is_regular_file(folder / "coremldata.bin", error);
}

// Can be repeated at any time: files that still match stay untouched, and only missing or changed
// ones are fetched. The returned folder holds the v3 files at its top and the base packages under
// "base".
fs::path prepareAssets(KokoroAneVariant variant, const std::optional<fs::path>& models, bool tailOnGpu,
                       std::stop_token stop) {
  requireSupportedVariant(variant);
  platform::throwIfCancelled(stop);
  const Pins pinned = pins();
  const fs::path directory = assetDirectory(variant, models);
  fs::create_directories(directory);

  const std::string remote = remoteDirectory(variant);
  std::string manifestBytes;
  if (const auto local = mapped(directory / "manifest.json")) manifestBytes = std::string(view(*local));
  if (sha256Hex(manifestBytes) != pinnedManifestDigest(pinned, variant)) {
    manifestBytes = fetchAsset(remote + "/manifest.json", pinned.v3Revision, stop);
    // The downloaded manifest meets the same pinned digest, so no field is decoded from bytes that
    // fail it.
    if (sha256Hex(manifestBytes) != pinnedManifestDigest(pinned, variant)) {
      throw KokoroAneError::downloadFailed("Invalid pinned v3 manifest checksum");
    }
  }
  const Manifest manifest = Manifest::decode(manifestBytes);
  const std::set<std::string> models_(manifest.base.models.begin(), manifest.base.models.end());
  // Checks that the manifest belongs to this language and to the pinned base revision before any
  // model file is fetched on its word.
  if (manifest.language != manifestLanguage(variant) || manifest.base.repoId != repositoryId ||
      manifest.base.revision != pinned.baseRevision || manifest.base.directory != baseDirectory(variant) ||
      models_ != expectedBaseModels()) {
    throw KokoroAneError::downloadFailed("Unexpected v3 checkpoint dependencies");
  }

  for (const auto& file : selectManifestFiles(manifest, tailOnGpu)) {
    ensureFile(
        file.path, directory, [&] { return fetchAsset(remote + "/" + file.path, pinned.v3Revision, stop); },
        [&](std::string_view data) { return matchesDigest(data, file.bytes, file.sha256); }, stop);
  }

  // Skips the folder name and its slash: with "ANE" the cut is 4, and
  // "ANE/KokoroAlbert.mlpackage/Manifest.json" is stored as
  // "base/KokoroAlbert.mlpackage/Manifest.json".
  const std::size_t cut = manifest.base.directory.size() + 1;
  for (const auto& entry : listBaseFiles(manifest, directory, stop)) {
    ensureFile(
        "base/" + entry.path.substr(cut), directory, [&] { return fetchAsset(entry.path, pinned.baseRevision, stop); },
        [&](std::string_view data) { return matchesTreeEntry(data, entry); }, stop);
  }

  // The English vocabulary comes from the base revision and has its own pinned size and digest,
  // outside the manifest.
  if (variant == KokoroAneVariant::english) {
    platform::throwIfCancelled(stop);
    const auto match = [&](std::string_view data) {
      return matchesDigest(data, pinned.englishVocabSize, pinned.englishVocabDigest);
    };
    const fs::path vocab = directory / "vocab.json";
    const auto local = mapped(vocab);
    if (!local || !match(view(*local))) {
      const std::string bytes = fetchAsset("ANE/vocab.json", pinned.baseRevision, stop);
      if (!match(bytes)) throw KokoroAneError::downloadFailed("Invalid English vocab checksum");
      writeFile(vocab, bytes);
    }
  }

  // Only the default voice is prepared here; other voices are fetched when ensureVoice is called
  // for them.
  ensureVoice(defaultVoice(variant), variant, directory, stop);
  // Written last, so a first run that fails or is cancelled leaves no manifest.json behind.
  writeFile(directory / "manifest.json", manifestBytes);
  return directory;
}

namespace testing {
// Lets a test compare the count before and after a call to see how many files were hashed.
std::uint64_t digestCount() { return digests.load(); }
}  // namespace testing

}  // namespace dezerezizi::KokoroAneV3Assets

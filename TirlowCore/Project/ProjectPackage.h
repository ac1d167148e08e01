// A project on disk: a folder (named "<name>.tirlow" by the application)
// holding the document "project.json". Reading checks the format version
// before decoding; writing replaces the document atomically and synced, so a
// crash or power loss at any instant leaves the old or the new document and
// never a torn one. Any other file in the package is left alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "TirlowCore/Project/ProjectErrorCause.h"
#include "TirlowCore/Project/ProjectFile.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/Time/Date.h"

namespace tirlow::ProjectPackage {

inline constexpr std::string_view kDocumentName = "project.json";
inline constexpr std::string_view kTemporaryPrefix = ".project.json.writing-";
inline constexpr std::string_view kStagingPrefix = ".tirlow-writing-";
// The staging folder's prefix inside the temporary folder.
inline constexpr std::string_view kTemporaryStagingPrefix = "tirlow-saving-";
// A document larger than this is refused as damaged before it is read. An
// hour of speech makes a few MB of document, so this leaves room for days of
// recordings while keeping what a hostile file can make the parser hold
// within a few GB.
inline constexpr std::uint64_t kMaxDocumentBytes = std::uint64_t(256) << 20;
// Temporaries older than this were left by a crash; the next write removes them.
inline constexpr double kStaleTemporarySeconds = 600;

// The probe read before the whole document.
struct VersionOnly {
  std::int64_t version = 0;
  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static VersionOnly fromJson(const platform::json::Decoder& decoder);
};

// The document's coding: sorted keys, compact, "/" unescaped, non-finite
// numbers as "inf", "-inf" and "nan", bytes as Base64, dates as seconds
// since 2001-01-01.
platform::json::CodingOptions codingOptions();
std::string encode(const ProjectFile& project);

// Throws ProjectError::newerVersion or ::damaged (reporting the cause first),
// or a PlatformError with the file code readNoSuchFile when there is no package.
ProjectFile read(const std::filesystem::path& package, const ProjectErrorReport& report = {});

// Throws the PlatformError of the failing step (writeFileExists when the
// package path is a plain file) or an encoding error; the previous document
// stays intact and nothing of ours is left behind.
void write(const ProjectFile& project, const std::filesystem::path& package);

// The pieces of a write.
void writeDocument(std::string_view bytes, const std::filesystem::path& package);
void removeStaleTemporaries(const std::filesystem::path& package, platform::Date now = platform::Date::now());
// Staging folders a crashed first save of this package left, beside it and
// in the temporary folder: ours, holding nothing but a package of its name
// (or nothing), and unchanged for kStaleTemporarySeconds.
void removeStaleStaging(const std::filesystem::path& package, platform::Date now = platform::Date::now());
void writeSynced(std::string_view bytes, const std::filesystem::path& file);
// A new folder on the same volume as `directory` to assemble a package in.
std::filesystem::path stagingDirectory(const std::filesystem::path& directory);
bool sameVolume(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tirlow::ProjectPackage

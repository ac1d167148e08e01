// Everything the Kokoro synthesiser reads from disk gets into the local
// cache here: a variant's stage models, its voice packs, and the language
// front ends' files. Warm caches cost existence tests only. Required assets
// throw on failure; optional ones log why they are missing and give none.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneVariant.h"
#include "platform/foundation/Net/Url.h"

namespace dezerezizi::KokoroAneResourceDownloader {

using OptionalFolder = std::optional<std::filesystem::path>;

inline constexpr std::string_view modelsDirectoryName = "Models";
// Exactly 510 rows of 256 floats.
inline constexpr std::size_t voicePackByteCount = 522'240;

const AppLogger& logger();
// The configuration of every repository download made here.
DownloadConfig downloadConfig();

// <models folder>/<the variant's repository folder>; creates nothing but
// the cache root when no directory is given.
std::filesystem::path repoDirectory(KokoroAneVariant variant, const OptionalFolder& directory = std::nullopt);

// Runs the cache migration, then returns the repository folder once every
// required name (and each additional one) is there, downloading when not.
std::filesystem::path ensureModels(KokoroAneVariant variant, const OptionalFolder& directory = std::nullopt,
                                   const NameSet& additionalFiles = {}, ProgressHandler progress = {},
                                   std::stop_token stop = {});

// The local binary pack of a voice, fetched (or converted from its JSON
// form) when it is missing or not a pack's size.
std::filesystem::path ensureVoicePack(std::string_view voice, KokoroAneVariant variant,
                                      const std::filesystem::path& repoDirectory, std::stop_token stop = {});

// Letters, numbers and "_" of the name, in order.
std::string sanitizedVoiceName(std::string_view voice);
// The address of a repository path at "main".
platform::net::Url resolveURL(std::string_view path);
// Fetches one repository file and writes it atomically.
void storeAsset(std::string_view remotePath, const std::filesystem::path& to, std::string_view description,
                std::stop_token stop = {});

// Language assets.
std::filesystem::path ensureMandarinG2PAssets(const std::filesystem::path& repoDirectory, std::stop_token stop = {});
OptionalFolder ensureSegHmmAssets(const std::filesystem::path& repoDirectory, std::stop_token stop = {});
OptionalFolder ensureG2pwAssets(const std::filesystem::path& repoDirectory, std::stop_token stop = {});
std::filesystem::path ensureJapaneseG2PAssets(const std::filesystem::path& repoDirectory, std::stop_token stop = {});
std::filesystem::path ensureKokoroFile(std::string_view name, const OptionalFolder& directory = std::nullopt,
                                       std::stop_token stop = {});
// The shared Kokoro folder, which then holds the lexicon, or none.
OptionalFolder ensureEnglishLexiconCache(const OptionalFolder& directory, bool british, std::stop_token stop = {});
void ensureSharedG2PAssets(const OptionalFolder& directory = std::nullopt, ProgressHandler progress = {},
                           std::stop_token stop = {});
void ensureMultilingualG2PModels(const OptionalFolder& directory = std::nullopt, ProgressHandler progress = {},
                                 std::stop_token stop = {});

// Checks one cached Japanese asset (name, file); throws when it is unusable.
using JapaneseAssetValidator = std::function<void(std::string_view name, const std::filesystem::path& file)>;
// The Japanese dictionary reader's check of the file by its name
// (JapaneseMorphDictionary::validateAsset).
void validateJapaneseAsset(std::string_view name, const std::filesystem::path& file);

namespace testing {
// Replaces the Japanese asset check; an empty function restores the default.
void setJapaneseAssetValidator(JapaneseAssetValidator validator);
}  // namespace testing

}  // namespace dezerezizi::KokoroAneResourceDownloader

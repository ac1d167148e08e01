// The StyleTTS2 downloads: the eight default bundles of the "styletts2"
// repository folder, the two bundles of one token bucket, and the English
// front end's files that live in the shared "kokoro" folder (the G2P model
// and the US lexicon cache, which the Inflect engine uses too). Each checks
// the files by presence first, so a warm cache makes no request. Every
// failure is a StyleTTS2Error::downloadFailed quoting the error's text.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/ModelRegistry/Repo.h"

namespace dezerezizi::StyleTTS2ResourceDownloader {

using OptionalFolder = std::optional<std::filesystem::path>;

inline constexpr std::string_view lexiconCacheFile = "us_lexicon_cache.json";

const AppLogger& logger();

// <models folder>/styletts2 once the eight default bundles are there. The
// models folder is `directory`, else TtsCacheDirectory::modelsDirectory()
// (whose error passes on).
std::filesystem::path ensureDefaultModels(const OptionalFolder& directory = std::nullopt,
                                          ProgressHandler progress = {});
// Both bundles of bucket 64, 128 or 256 in the repository folder;
// noBucketAvailable(bucket) for any other size.
void ensureBucket(int bucket, const std::filesystem::path& repoDirectory);
// "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc" and "g2p_vocab.json" in
// <models folder>/kokoro.
void ensureG2PAssets(const OptionalFolder& directory = std::nullopt, ProgressHandler progress = {});
// <models folder>/kokoro, made when missing (its file error passes on),
// once it holds "us_lexicon_cache.json".
std::filesystem::path ensureLexiconCache(const OptionalFolder& directory = std::nullopt);

namespace testing {
struct RepoDownload {
  Repo repo;
  std::filesystem::path root;
  std::optional<std::string> variant;
  DownloadConfig configuration;
  bool withProgress = false;
};
// Told of every repository download before it starts; an empty function
// ends the watch.
void setDownloadObserver(std::function<void(const RepoDownload&)> observer);
}  // namespace testing

}  // namespace dezerezizi::StyleTTS2ResourceDownloader

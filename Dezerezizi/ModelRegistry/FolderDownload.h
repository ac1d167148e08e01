// The concurrent download of one folder of a repository (a voice pack, a
// recogniser variant, diarizer weights): listed once, reconciled with an
// older unmarked cache, then fetched with up to `maxConcurrentFiles`
// transfers at a time, each through the retry loop.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>

#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/ModelRegistry/RemoteFile.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/ModelRegistry/StreamedDownload.h"
#include "platform/foundation/Net/HttpSession.h"
#include "platform/foundation/Net/Url.h"

namespace dezerezizi::ModelHub {

// Entries (files and folders) it answers true for are left out.
using SkipPredicate = std::function<bool(std::string_view path)>;

// Every listed file of `subPath` (empty: the whole repository) ends up at
// destination / its repository path. A given session configuration is used
// for the listings and every transfer; otherwise the shared session.
void downloadSubPath(Repo repo, std::string_view subPath, const std::filesystem::path& destination,
                     const DownloadConfig& configuration, ProgressHandler progress = {}, SkipPredicate skip = {},
                     const std::optional<platform::net::SessionConfiguration>& session = std::nullopt,
                     std::stop_token stop = {});

// One listed file fetched to `target` through the retry loop (four
// attempts, resuming from its ".partial" file), then moved into place over
// whatever is there.
void fetchListedFile(std::string_view repoId, std::string_view revision, const RemoteFile& entry,
                     const std::filesystem::path& target, const DownloadConfig& configuration,
                     const std::optional<platform::net::SessionConfiguration>& session, ByteProgress onBytes,
                     std::stop_token stop);

// base + "/" + resolved id + "/resolve/" + revision + "/" + the path with
// its components percent-encoded; throws ModelRegistry::Error::invalidURL.
platform::net::Url resolveFileURL(std::string_view repoId, std::string_view revision, std::string_view path);

}  // namespace dezerezizi::ModelHub

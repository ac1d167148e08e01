// Small hub operations beside the repository download: one file into
// memory with retries, one authorised request for any address, and the log
// line that tells, after a failed re-download, whether the cache is
// truncated or intact.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/RemoteFile.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "platform/foundation/Net/HttpSession.h"
#include "platform/foundation/Net/Url.h"

namespace dezerezizi::ModelHub {

// The body of `url`, fetched through the retry loop on the shared session.
std::string fetchFile(const platform::net::Url& url, std::string_view path, int maxAttempts, double baseDelay,
                      std::stop_token stop = {});
// One request on the shared session; the answer whatever its status.
platform::net::DataResult fetchWithAuth(const platform::net::Url& url, std::stop_token stop = {});

// Logs whether the listed files of `names` are smaller on disk than
// published; never fails, logs nothing when offline.
void diagnoseLoadFailure(Repo repo, const std::filesystem::path& directory, const NameSet& names);
// "<relative path> (<local>/<listed> bytes)" for each listed file that is
// smaller on disk, in ascending order.
std::vector<std::string> findTruncatedFiles(const std::vector<RemoteFile>& listing,
                                            const std::filesystem::path& repositoryFolder,
                                            std::optional<std::string_view> subFolder);

}  // namespace dezerezizi::ModelHub

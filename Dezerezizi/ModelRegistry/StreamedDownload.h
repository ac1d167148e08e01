// One attempt at streaming a model file to disk: resume from the bytes of
// an earlier attempt when the saved validator allows it, write every chunk
// to the partial file as it arrives, give up on a transfer that stopped
// making progress (the stall watchdog), and judge the finished file. The
// retry loop runs the next attempt from what is on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/foundation/Net/HttpSession.h"

namespace dezerezizi::ModelHub {

// Bytes in the partial file so far and the complete file's size (-1 when
// unknown); called after every written chunk, from the transfer's thread.
using ByteProgress = std::function<void(std::int64_t bytesWritten, std::int64_t expectedTotal)>;

// Returns `partialFile`, now the complete and validated file; the
// validator sidecar is deleted. The caller moves the file into place.
// `expectedSize` 0 or less means unknown. Without a configuration the
// shared session's is used.
std::filesystem::path downloadWithResume(int attempt, std::string_view path, platform::net::HttpRequest request,
                                         const std::filesystem::path& partialFile,
                                         const std::filesystem::path& validatorFile, std::int64_t expectedSize,
                                         std::int64_t minStallBytes, double stallWindow,
                                         const std::optional<platform::net::SessionConfiguration>& configuration,
                                         ByteProgress onProgress, std::stop_token stop = {});

// Throws DownloadError::invalidArtifact for an HTML content type, an empty
// file, a body that begins like HTML, or a size other than the expected.
void validateDownloadedFile(const std::filesystem::path& file, const platform::net::HttpResponse* response,
                            std::string_view path, std::int64_t expectedSize);

// 0 when missing or unreadable.
std::int64_t existingFileSize(const std::filesystem::path& file);
// Deletes the file and its ".etag" sidecar; failures are ignored.
void removePartialDownload(const std::filesystem::path& file);
// Creates the file empty (emptying one that is there) for a listed file of
// no bytes; throws the file error.
void createEmptyFile(const std::filesystem::path& file);
// The validator usable for "If-Range": a strong "ETag", else "Last-Modified".
std::optional<std::string> strongValidator(const platform::net::HttpResponse& response);

}  // namespace dezerezizi::ModelHub

// Single resources of the synthesis engines (phoneme dictionaries, voice
// packs, lexicon caches): skipped when already on disk, fetched into memory
// or a temporary file, and stored by a handler the caller chooses. No
// resume, retry or content checks.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "platform/foundation/Net/HttpSession.h"
#include "platform/foundation/Net/Url.h"

namespace dezerezizi::AssetDownloader {

class Error : public std::runtime_error {
 public:
  enum class Kind { invalidResponse };
  // "Unexpected response (status <code>) while downloading <description>";
  // the status is -1 for an answer that was not HTTP.
  static Error invalidResponse(std::string description, int statusCode);

  Kind kind() const noexcept { return kind_; }
  const std::string& description() const noexcept { return description_; }
  int statusCode() const noexcept { return statusCode_; }

 private:
  Error(std::string description, int statusCode);
  Kind kind_ = Kind::invalidResponse;
  std::string description_;
  int statusCode_;
};

// Stores a body fetched into memory at the destination.
using DataHandler = std::function<void(const std::string& body, const std::filesystem::path& destination)>;
// Moves or converts a body fetched to a temporary file.
using FileHandler = std::function<void(const std::filesystem::path& temporaryFile, const std::filesystem::path& destination)>;

struct TransferMode {
  enum class Kind { data, file };
  Kind kind = Kind::data;
  DataHandler dataHandler;
  FileHandler fileHandler;

  static TransferMode data(DataHandler handler) { return {Kind::data, std::move(handler), {}}; }
  static TransferMode file(FileHandler handler) { return {Kind::file, {}, std::move(handler)}; }
};

struct Descriptor {
  std::string description;
  platform::net::Url remoteURL;
  std::filesystem::path destinationURL;
  bool skipIfExists = true;
  TransferMode transferMode;
};

// The standard handlers: write the bytes atomically; replace what is at
// the destination by the downloaded file.
void writeAtomically(const std::string& body, const std::filesystem::path& destination);
void moveIntoPlace(const std::filesystem::path& temporaryFile, const std::filesystem::path& destination);

// Returns the destination. In offline mode a resource not yet on disk is
// DownloadError::networkDisabled, and fetchData always is.
std::filesystem::path fetch(const Descriptor& descriptor, platform::net::HttpSession& session, const AppLogger& logger,
                            std::stop_token stop = {});
// The body of a 2xx answer; nothing is stored.
std::string fetchData(const platform::net::Url& url, std::string_view description, platform::net::HttpSession& session,
                      const AppLogger& logger, std::stop_token stop = {});

}  // namespace dezerezizi::AssetDownloader

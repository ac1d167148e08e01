#include "Dezerezizi/ModelRegistry/AssetDownloader.h"

#include <system_error>

#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "platform/foundation/Files/AtomicFile.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace fs = std::filesystem;

namespace dezerezizi::AssetDownloader {

namespace {
bool isSuccess(int status) { return status >= 200 && status <= 299; }
}  // namespace

Error::Error(std::string description, int statusCode)
    : std::runtime_error("Unexpected response (status " + hubtext::decimal(statusCode) + ") while downloading " +
                         description),
      description_(std::move(description)),
      statusCode_(statusCode) {}

Error Error::invalidResponse(std::string description, int statusCode) { return Error(std::move(description), statusCode); }

void writeAtomically(const std::string& body, const fs::path& destination) {
  platform::files::writeFileAtomically(destination, body);
}

void moveIntoPlace(const fs::path& temporaryFile, const fs::path& destination) {
  if (ModelHub::itemExists(destination)) fs::remove_all(destination);
  std::error_code error;
  fs::rename(temporaryFile, destination, error);
  if (!error) return;
  if (error != std::errc::cross_device_link) throw fs::filesystem_error("cannot move", temporaryFile, destination, error);
  // Another file system: copy beside the destination first, then rename,
  // so the destination is never half written.
  const fs::path beside = destination.string() + "." + platform::randomSuffix() + ".tmp";
  try {
    fs::copy_file(temporaryFile, beside);
    fs::rename(beside, destination);
  } catch (...) {
    std::error_code ignored;
    fs::remove(beside, ignored);
    throw;
  }
  fs::remove(temporaryFile, error);
}

fs::path fetch(const Descriptor& descriptor, platform::net::HttpSession& session, const AppLogger& logger,
               std::stop_token stop) {
  const fs::path& destination = descriptor.destinationURL;
  if (descriptor.skipIfExists && ModelHub::itemExists(destination)) return destination;
  if (ModelHub::offlineMode()) throw DownloadError::networkDisabled("download(" + descriptor.description + ")");
  if (destination.has_parent_path()) fs::create_directories(destination.parent_path());
  logger.info("Downloading " + descriptor.description + "\u2026");

  platform::net::HttpRequest request(descriptor.remoteURL.absoluteString());
  if (descriptor.transferMode.kind == TransferMode::Kind::file) {
    auto result = session.download(request, stop);
    if (!isSuccess(result.response.statusCode)) {
      throw Error::invalidResponse(descriptor.description, result.response.statusCode);
    }
    descriptor.transferMode.fileHandler(result.file.path(), destination);
  } else {
    const auto result = session.data(request, stop);
    if (!isSuccess(result.response.statusCode)) {
      throw Error::invalidResponse(descriptor.description, result.response.statusCode);
    }
    descriptor.transferMode.dataHandler(result.body, destination);
  }
  logger.info("Cached " + descriptor.description + " at " + destination.string());
  return destination;
}

std::string fetchData(const platform::net::Url& url, std::string_view description, platform::net::HttpSession& session,
                      const AppLogger& logger, std::stop_token stop) {
  if (ModelHub::offlineMode()) throw DownloadError::networkDisabled("fetch(" + std::string(description) + ")");
  logger.debug("Fetching " + std::string(description) + " from " + platform::net::withoutUserInfo(url.absoluteString()));
  auto result = session.data(platform::net::HttpRequest(url.absoluteString()), stop);
  if (!isSuccess(result.response.statusCode)) {
    throw Error::invalidResponse(std::string(description), result.response.statusCode);
  }
  return std::move(result.body);
}

}  // namespace dezerezizi::AssetDownloader

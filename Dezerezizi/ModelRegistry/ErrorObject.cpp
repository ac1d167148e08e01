#include "Dezerezizi/ModelRegistry/ErrorObject.h"

#include <filesystem>
#include <system_error>

#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Net/UrlError.h"

namespace dezerezizi {

DomainError::DomainError(std::string domain, long code, std::string description, std::string filePath,
                         std::exception_ptr underlying)
    : std::runtime_error(std::move(description)),
      domain_(std::move(domain)),
      code_(code),
      filePath_(std::move(filePath)),
      underlying_(std::move(underlying)) {}

DomainError DomainError::httpStatus(int status) {
  return DomainError(std::string(errorDomain::http), status,
                     "The operation could not be completed. (HTTP error " + hubtext::decimal(status) + ".)");
}

namespace {
bool isPosixCategory(const std::error_category& category) {
  return category == std::generic_category() || category == std::system_category();
}
}  // namespace

ErrorObject errorObject(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const DomainError& e) {
    return {e.domain(), e.code(), e.underlyingError(), &e};
  } catch (const std::system_error& e) {
    // std::filesystem::filesystem_error is a system_error too.
    if (isPosixCategory(e.code().category())) return {std::string(errorDomain::posix), e.code().value(), nullptr, &e};
    return {e.code().category().name(), e.code().value(), nullptr, &e};
  } catch (const platform::PlatformError& e) {
    // The file domain carries the desktop platform's Cocoa file codes.
    const auto domain = e.domain() == platform::ErrorDomain::file ? errorDomain::cocoa : errorDomain::posix;
    return {std::string(domain), e.code(), e.underlying() ? std::make_exception_ptr(*e.underlying()) : nullptr, &e};
  } catch (const platform::net::UrlError& e) {
    return {std::string(errorDomain::url), e.code(), nullptr, &e};
  } catch (const DownloadError& e) {
    // Like the platform's bridged errors, it exposes no underlying error.
    return {"Dezerezizi.DownloadError", static_cast<long>(e.kind()), nullptr, &e};
  } catch (const platform::Cancelled& e) {
    return {"platform.Cancelled", 1, nullptr, &e};
  } catch (const std::exception& e) {
    return {"std.exception", 0, nullptr, &e};
  } catch (...) {
    return {"unknown", 0, nullptr, nullptr};
  }
}

std::string describe(const std::exception_ptr& error) {
  if (!error) return "No error.";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "The operation could not be completed.";
  }
}

}  // namespace dezerezizi

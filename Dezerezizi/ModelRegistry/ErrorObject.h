// Errors seen the way the hub code classifies them: as an error object with
// a domain, a code and possibly an underlying error. The domains and codes
// are the desktop platform's, kept as named constants, because the download
// and load rules are written in them (a lost connection, a cancelled
// request, a missing file).
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dezerezizi {

namespace errorDomain {
inline constexpr std::string_view http = "HTTP";
inline constexpr std::string_view url = "NSURLErrorDomain";
inline constexpr std::string_view cocoa = "NSCocoaErrorDomain";
inline constexpr std::string_view posix = "NSPOSIXErrorDomain";
}  // namespace errorDomain

// Codes of the URL loading domain.
namespace urlErrorCode {
inline constexpr long cancelled = -999;
inline constexpr long badURL = -1000;
inline constexpr long timedOut = -1001;
inline constexpr long unsupportedURL = -1002;
inline constexpr long cannotFindHost = -1003;
inline constexpr long cannotConnectToHost = -1004;
inline constexpr long networkConnectionLost = -1005;
inline constexpr long dnsLookupFailed = -1006;
inline constexpr long resourceUnavailable = -1008;
inline constexpr long notConnectedToInternet = -1009;
inline constexpr long badServerResponse = -1011;
inline constexpr long secureConnectionFailed = -1200;
}  // namespace urlErrorCode

// Codes of the Cocoa domain that the hub code names.
namespace cocoaErrorCode {
inline constexpr long fileNoSuchFile = 4;
inline constexpr long fileReadCorruptFile = 259;
inline constexpr long fileReadNoSuchFile = 260;
inline constexpr long userCancelled = 3072;
}  // namespace cocoaErrorCode

// An error made by the hub code in a platform domain: an HTTP status, a
// missing or corrupt model folder. The description is the sentence users see.
class DomainError : public std::runtime_error {
 public:
  DomainError(std::string domain, long code, std::string description, std::string filePath = {},
              std::exception_ptr underlying = nullptr);

  // "The operation could not be completed. (HTTP error <status>.)"
  static DomainError httpStatus(int status);

  const std::string& domain() const noexcept { return domain_; }
  long code() const noexcept { return code_; }
  const std::string& filePath() const noexcept { return filePath_; }
  virtual std::exception_ptr underlyingError() const { return underlying_; }

 private:
  std::string domain_;
  long code_;
  std::string filePath_;
  std::exception_ptr underlying_;
};

// One error read as an error object.
struct ErrorObject {
  std::string domain;
  long code = 0;
  std::exception_ptr underlying;
  // The error's own address, to notice a chain that loops.
  const void* identity = nullptr;
};

// How `error` reads as an error object. The foundation's file errors keep
// their Cocoa codes, POSIX and std::filesystem errors map to the POSIX domain
// with their errno, session failures to the URL domain; errors of the hub's
// own types take a domain named after the type.
ErrorObject errorObject(const std::exception_ptr& error);

// The error's user-facing sentence (`what()`), or a generic one.
std::string describe(const std::exception_ptr& error);

}  // namespace dezerezizi

#include "platform/foundation/Net/UrlError.h"

namespace platform::net {

UrlError::UrlError(int code, std::string failingUrl, std::string detail)
    : std::runtime_error(describe(code)),
      code_(code),
      failingUrl_(std::move(failingUrl)),
      detail_(std::move(detail)) {}

std::string UrlError::describe(int code) {
  using namespace urlError;
  switch (code) {
    case cancelled: return "The request was cancelled.";
    case badURL: return "The address is not valid.";
    case timedOut: return "The request timed out.";
    case unsupportedURL: return "The address uses a scheme that is not supported.";
    case cannotFindHost: return "No server with that host name could be found.";
    case cannotConnectToHost: return "Could not connect to the server.";
    case networkConnectionLost: return "The network connection was lost.";
    case dnsLookupFailed: return "The host name could not be looked up.";
    case httpTooManyRedirects: return "The server redirected the request too many times.";
    case resourceUnavailable: return "The resource is not available.";
    case notConnectedToInternet: return "This computer is not connected to the internet.";
    case badServerResponse: return "The server gave an answer that cannot be used.";
    case cannotDecodeRawData: return "The server's answer could not be decoded.";
    case cannotParseResponse: return "The server's answer could not be read.";
    case dataNotAllowed: return "The network connection does not allow data.";
    case secureConnectionFailed: return "A secure connection to the server could not be made.";
    case serverCertificateHasBadDate: return "The server's certificate has expired.";
    case serverCertificateUntrusted: return "The server's certificate is not trusted.";
    case serverCertificateHasUnknownRoot: return "The server's certificate is signed by an unknown authority.";
    case serverCertificateNotYetValid: return "The server's certificate is not yet valid.";
    case cannotCreateFile: return "The download file could not be created.";
    case cannotWriteToFile: return "The download file could not be written.";
    default: return "The request failed.";
  }
}

TooSlowError::TooSlowError(std::string failingUrl, double bytesPerSecond, double window)
    : UrlError(urlError::timedOut, std::move(failingUrl), "slower than the lowest rate"),
      bytesPerSecond_(bytesPerSecond),
      window_(window) {}

}  // namespace platform::net

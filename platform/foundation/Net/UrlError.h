// Transport failures of HTTP requests. The codes keep the other desktop
// platform's URL error numbers, which the download code classifies (timed
// out, offline, cancelled ...) and which callers may have stored.
#pragma once

#include <stdexcept>
#include <string>

namespace platform::net {

namespace urlError {
inline constexpr int unknown = -1;
inline constexpr int cancelled = -999;
inline constexpr int badURL = -1000;
inline constexpr int timedOut = -1001;
inline constexpr int unsupportedURL = -1002;
inline constexpr int cannotFindHost = -1003;
inline constexpr int cannotConnectToHost = -1004;
inline constexpr int networkConnectionLost = -1005;
inline constexpr int dnsLookupFailed = -1006;
inline constexpr int httpTooManyRedirects = -1007;
inline constexpr int resourceUnavailable = -1008;
inline constexpr int notConnectedToInternet = -1009;
inline constexpr int badServerResponse = -1011;
inline constexpr int cannotDecodeRawData = -1015;
inline constexpr int cannotParseResponse = -1017;
inline constexpr int dataNotAllowed = -1020;
inline constexpr int secureConnectionFailed = -1200;
inline constexpr int serverCertificateHasBadDate = -1201;
inline constexpr int serverCertificateUntrusted = -1202;
inline constexpr int serverCertificateHasUnknownRoot = -1203;
inline constexpr int serverCertificateNotYetValid = -1204;
inline constexpr int cannotCreateFile = -3000;
inline constexpr int cannotWriteToFile = -3003;
}  // namespace urlError

// The domain name under which these codes are known.
inline constexpr const char* urlErrorDomain = "NSURLErrorDomain";

class UrlError : public std::runtime_error {
 public:
  // `detail` is the transport's own words, kept for logs; the message is
  // the plain sentence for the code.
  explicit UrlError(int code, std::string failingUrl = {}, std::string detail = {});

  int code() const noexcept { return code_; }
  const std::string& failingUrl() const noexcept { return failingUrl_; }
  const std::string& detail() const noexcept { return detail_; }

  bool operator==(const UrlError& other) const { return code_ == other.code_; }

  // One sentence for the code.
  static std::string describe(int code);

 private:
  int code_;
  std::string failingUrl_;
  std::string detail_;
};

// A body that came slower than the session's lowest rate for a whole
// window: timed out, though bytes were still arriving.
class TooSlowError : public UrlError {
 public:
  TooSlowError(std::string failingUrl, double bytesPerSecond, double window);
  double bytesPerSecond() const noexcept { return bytesPerSecond_; }
  double window() const noexcept { return window_; }

 private:
  double bytesPerSecond_;
  double window_;
};

}  // namespace platform::net

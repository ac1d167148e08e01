// A local HTTPS host for tests: cpp-httplib on 127.0.0.1 with a certificate
// made at start by the openssl tool. Clients trust that certificate through
// `trust()` and reach the server under any of its host names through
// `connectionOverrides()`, so addresses keep the default port 443 and
// certificate checks stay on. Handlers own range handling: the server never
// answers a "Range" header by itself.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Net/HttpMessage.h"
#include "platform/foundation/Net/HttpSession.h"

namespace platform::testing {

// Runs a program with its arguments (no shell); throws std::runtime_error
// with the program's output when it fails.
void runProgram(const std::vector<std::string>& arguments);

struct TestCertificate {
  std::filesystem::path certificate;
  std::filesystem::path key;

  // A self-signed certificate (EC P-256) for the host names and
  // 127.0.0.1, valid for two days.
  static TestCertificate make(const std::filesystem::path& folder, const std::vector<std::string>& hostNames,
                              std::string_view name = "server");
};

struct RecordedRequest {
  std::string method;
  std::string path;
  platform::net::HttpHeaders headers;
};

class LocalHttpsServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit LocalHttpsServer(std::vector<std::string> hostNames = {"localhost"});
  ~LocalHttpsServer();
  LocalHttpsServer(const LocalHttpsServer&) = delete;
  LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

  int port() const noexcept { return port_; }
  const std::vector<std::string>& hostNames() const noexcept { return hostNames_; }
  const TestCertificate& certificate() const noexcept { return certificate_; }
  platform::net::TlsTrust trust() const;
  // Each host name on port 443 goes to this server.
  std::vector<platform::net::ConnectionOverride> connectionOverrides() const;
  // A session configuration that trusts and reaches this server.
  platform::net::SessionConfiguration sessionConfiguration() const;
  // "https://" + host + path.
  std::string url(std::string_view path, std::string_view host = {}) const;

  // GET and HEAD of exactly `path` (without query) go to the handler.
  void route(const std::string& path, Handler handler);
  // Serves the bytes with "Range: bytes=N-" and "bytes=N-M" answered by 206.
  void serveBytes(const std::string& path, std::string body);
  void serveBytes(const std::string& path, std::shared_ptr<const std::string> body);
  // The same for a file, read from disk as it is sent.
  void serveFile(const std::string& path, const std::filesystem::path& file);
  void redirect(const std::string& path, const std::string& location, int status = 302);
  void removeRoute(const std::string& path);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requestsFor(std::string_view path) const;
  void clearRequests();

  void stop();

 private:
  void dispatch(const httplib::Request& request, httplib::Response& response);

  std::vector<std::string> hostNames_;
  PrivateTempFolder folder_;
  TestCertificate certificate_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::map<std::string, Handler> routes_;
  std::vector<RecordedRequest> requests_;
};

// Answers a request for `body` as a file server does: 200 with the whole
// body, or 206 for a satisfiable "Range", or 416.
void answerWithRange(const httplib::Request& request, httplib::Response& response,
                     std::shared_ptr<const std::string> body);
// The same for a body of `size` bytes that `read` hands to the sink piece
// by piece: `count` bytes from `at`.
using BodyReader = std::function<bool(std::size_t at, std::size_t count, httplib::DataSink& sink)>;
void answerWithRange(const httplib::Request& request, httplib::Response& response, std::int64_t size,
                     const BodyReader& read);

}  // namespace platform::testing

// A model hub on 127.0.0.1 for tests and benchmarks, over the foundation's
// local HTTPS host: repositories with files at revisions, the tree listing
// in pages with "Link" headers, ranged file downloads with strong or weak
// ETags, and scripted faults (any status with Retry-After, HTML bodies,
// dropped connections, stalls, wrong ranges) for the next requests. Every
// request is logged.
//
//   LocalModelHub hub;
//   hub.addFile("Zoviva/vad-coreml", "main", "vocab.json", "{}");
//   ModelRegistry::setBaseURLOverride(hub.baseURL());
//   ModelHub::testing::setSharedSessionConfiguration(hub.sessionConfiguration());
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Net/HttpSession.h"
#include "platform/foundation/tests/support/LocalHttpsServer.h"

namespace dezerezizi::testing {

enum class HubETagKind { strong, weak, none };

struct HubFileOptions {
  HubETagKind etag = HubETagKind::strong;
  std::optional<std::string> lastModified;
  std::string contentType = "application/octet-stream";
  // Listed with an "lfs" object (SHA-256) rather than a git blob id.
  bool lfs = false;
  // Listed without a size.
  bool unlistedSize = false;
};

// One scripted answer, used by the next request for its path.
struct HubFault {
  // 0: answer as usual, with the changes below.
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  std::string contentType = "text/plain";
  // Close the connection after this many body bytes.
  std::optional<std::size_t> dropAfter;
  // Stop sending after this many body bytes for `stallFor`.
  std::optional<std::size_t> stallAfter;
  std::chrono::milliseconds stallFor{0};
  // Answer a range request with a 206 that starts elsewhere.
  std::optional<std::int64_t> rangeStart;
};

class LocalModelHub {
 public:
  using ETagKind = HubETagKind;
  using FileOptions = HubFileOptions;
  using Fault = HubFault;

  struct LoggedRequest {
    std::string path;
    std::string query;
    platform::net::HttpHeaders headers;
  };

  LocalModelHub();
  ~LocalModelHub();
  LocalModelHub(const LocalModelHub&) = delete;
  LocalModelHub& operator=(const LocalModelHub&) = delete;

  // "https://hub.test/hf": what the registry's base address is set to.
  std::string baseURL() const;
  std::string host() const { return "hub.test"; }
  // Trusts and reaches the hub.
  platform::net::SessionConfiguration sessionConfiguration() const;

  void addFile(const std::string& repo, const std::string& revision, const std::string& path, std::string bytes,
               FileOptions options = {});
  // A file of `size` bytes whose byte at offset i is `byteAt(i)`, made as
  // it is sent (for large transfers); listed without a content id.
  void addGeneratedFile(const std::string& repo, const std::string& revision, const std::string& path,
                        std::int64_t size, FileOptions options = {});
  static char generatedByte(std::int64_t offset);
  void removeFile(const std::string& repo, const std::string& revision, const std::string& path);

  // Entries per listing page; 0 puts everything on one page.
  void setPageSize(std::size_t size);
  // Queues faults for the file or listing address `path` (as in the log).
  void queueFault(const std::string& path, Fault fault);
  void clearFaults();

  // The request paths (after the "/hf" prefix) with their queries; requests
  // for addresses the hub does not serve come last, without a query.
  std::vector<LoggedRequest> requests() const;
  std::vector<LoggedRequest> requestsFor(const std::string& path) const;
  void clearRequests();

  // "/Zoviva/x/resolve/main/a.bin" and "/api/models/Zoviva/x/tree/main".
  static std::string filePath(const std::string& repo, const std::string& revision, const std::string& path);
  static std::string treePath(const std::string& repo, const std::string& revision, const std::string& dir = {});

  platform::testing::LocalHttpsServer& server() { return *server_; }

 private:
  struct File;
  void registerRoutes(const std::string& repo, const std::string& revision, const std::string& path);
  void serveFile(const std::string& key, const httplib::Request& request, httplib::Response& response);
  void serveTree(const std::string& repo, const std::string& revision, const std::string& dir,
                 const httplib::Request& request, httplib::Response& response);
  std::optional<Fault> takeFault(const std::string& path);
  void log(const std::string& path, const httplib::Request& request);

  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const File>> files_;  // by file path
  std::map<std::string, std::vector<Fault>> faults_;
  std::vector<LoggedRequest> log_;
  std::set<std::string> routes_;
  std::size_t pageSize_ = 0;
  std::unique_ptr<platform::testing::LocalHttpsServer> server_;
};

}  // namespace dezerezizi::testing

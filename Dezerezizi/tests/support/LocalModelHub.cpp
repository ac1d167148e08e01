/*
 * Acts as a model hub on a local HTTPS server, with file downloads, paged folder listings and
 * scripted faults. Adding a file stores a record under its resolve path and registers routes for
 * the file and each folder above it. The handlers look records up anew on each request, so a
 * replaced or removed file needs no change to the routes. A handler first logs the request, then
 * takes at most one queued fault for that path, then answers. Records, faults, log, route names
 * and page size share one mutex, which is not held while a body is sent.
 */
#include "Dezerezizi/tests/support/LocalModelHub.h"

#include <algorithm>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "platform/foundation/Crypto/Sha256.h"

namespace dezerezizi::testing {

namespace {

constexpr std::string_view prefix = "/hf";
// The generated pattern repeats after this many bytes (a prime, so it
// does not line up with chunk sizes).
constexpr std::size_t patternLength = 1'048'573;

const std::string& pattern() {
  static const std::string bytes = [] {
    // The spare 1 MiB equals the largest chunk serveFile sends, so a chunk that starts on the last
    // pattern byte still ends inside the string.
    std::string b(patternLength + (1u << 20), '\0');
    std::uint32_t state = 0x9e3779b9u;
    for (std::size_t i = 0; i < patternLength; ++i) {
      state = state * 1664525u + 1013904223u;
      b[i] = static_cast<char>(state >> 24);
    }
    // A copy of the start after the end lets one chunk run past the wrap.
    for (std::size_t i = patternLength; i < b.size(); ++i) b[i] = b[i - patternLength];
    return b;
  }();
  return bytes;
}

// Gives "a/b" for "a/b/c" and an empty string for "c"; the loops in registerRoutes end on that
// empty string.
std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The parameters come from a multimap sorted by name, so "?recursive=true&cursor=2" is logged as
// "cursor=2&recursive=true". Values are joined without percent-encoding.
std::string queryOf(const httplib::Request& request) {
  std::string query;
  for (const auto& [name, value] : request.params) {
    if (!query.empty()) query += "&";
    query += name + "=" + value;
  }
  return query;
}

}  // namespace

// Handlers hold a record through a shared pointer to const, so a download under way keeps its
// bytes after removeFile or a replacement. Generated files leave blobID and sha256 empty.
struct LocalModelHub::File {
  std::string repo, revision, path;
  std::shared_ptr<const std::string> bytes;  // null: generated
  std::int64_t size = 0;
  FileOptions options;
  std::string etag;
  std::string blobID;
  std::string sha256;

  // The caller keeps offset + want within the file size and, for generated files, want within 1
  // MiB, the room the pattern has after its wrap.
  void copy(std::int64_t offset, std::size_t want, httplib::DataSink& sink) const {
    if (bytes) {
      sink.write(bytes->data() + offset, want);
      return;
    }
    sink.write(pattern().data() + static_cast<std::size_t>(offset) % patternLength, want);
  }
};

// Lets a test work out the expected content without storing it; offset 1,048,573 gives the same
// byte as offset 0.
char LocalModelHub::generatedByte(std::int64_t offset) {
  return pattern()[static_cast<std::size_t>(offset) % patternLength];
}

LocalModelHub::LocalModelHub()
    : server_(std::make_unique<platform::testing::LocalHttpsServer>(std::vector<std::string>{"hub.test"})) {
  (void)pattern();
}

LocalModelHub::~LocalModelHub() {
  // Set before the server stops, so that a body provider sleeping in a stall sees it at its next 5
  // ms step and gives up, rather than waiting out the whole stall.
  stopping_ = true;
  server_->stop();
}

std::string LocalModelHub::baseURL() const { return "https://hub.test" + std::string(prefix); }

platform::net::SessionConfiguration LocalModelHub::sessionConfiguration() const {
  return server_->sessionConfiguration();
}

// Carries no "/hf" prefix. The same string is the key for records, faults and logged requests, so
// queueFault and requestsFor expect this form, such as "/org/m/resolve/main/a/b.bin".
std::string LocalModelHub::filePath(const std::string& repo, const std::string& revision, const std::string& path) {
  return "/" + repo + "/resolve/" + revision + "/" + path;
}

std::string LocalModelHub::treePath(const std::string& repo, const std::string& revision, const std::string& dir) {
  return "/api/models/" + repo + "/tree/" + revision + (dir.empty() ? std::string() : "/" + dir);
}

// The size and both hashes are taken before `bytes` is moved into the record.
void LocalModelHub::addFile(const std::string& repo, const std::string& revision, const std::string& path,
                            std::string bytes, FileOptions options) {
  auto file = std::make_shared<File>();
  file->repo = repo;
  file->revision = revision;
  file->path = path;
  file->size = static_cast<std::int64_t>(bytes.size());
  file->sha256 = platform::Sha256::hex(platform::Sha256::of(bytes));
  // This is Git's blob id: SHA-1 over a header and then the content. For five bytes the header is
  // "blob 5" followed by a NUL.
  ModelHub::HashState blob(ModelHub::HashState::Algorithm::sha1);
  blob.update("blob " + std::to_string(bytes.size()));
  // The explicit length is needed, since a view made from the literal alone would stop at the NUL
  // and be empty.
  blob.update(std::string_view("\0", 1));
  blob.update(bytes);
  file->blobID = blob.finishHex();
  file->etag = "\"" + file->sha256.substr(0, 16) + "\"";
  file->bytes = std::make_shared<const std::string>(std::move(bytes));
  file->options = std::move(options);
  {
    std::lock_guard lock(mutex_);
    files_[filePath(repo, revision, path)] = file;
  }
  // Called after the lock is released, because registerRoutes locks the same mutex itself.
  registerRoutes(repo, revision, path);
}

void LocalModelHub::addGeneratedFile(const std::string& repo, const std::string& revision, const std::string& path,
                                     std::int64_t size, FileOptions options) {
  auto file = std::make_shared<File>();
  file->repo = repo;
  file->revision = revision;
  file->path = path;
  file->size = size;
  // Depends on the size alone, so two generated files of equal size share an ETag.
  file->etag = "\"generated-" + std::to_string(size) + "\"";
  file->options = std::move(options);
  {
    std::lock_guard lock(mutex_);
    files_[filePath(repo, revision, path)] = file;
  }
  registerRoutes(repo, revision, path);
}

// The routes stay registered: later downloads reach serveFile and get its 404, and listings no
// longer show the file.
void LocalModelHub::removeFile(const std::string& repo, const std::string& revision, const std::string& path) {
  std::lock_guard lock(mutex_);
  files_.erase(filePath(repo, revision, path));
}

void LocalModelHub::setPageSize(std::size_t size) {
  std::lock_guard lock(mutex_);
  pageSize_ = size;
}

// Faults for one path queue up in order, and each request to that path uses up one.
void LocalModelHub::queueFault(const std::string& path, Fault fault) {
  std::lock_guard lock(mutex_);
  faults_[path].push_back(std::move(fault));
}

void LocalModelHub::clearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

// Joins the hub's own log with the requests that matched no registered route, which only the
// server saw. Those come last and without a query, so the result as a whole is not in order of
// arrival.
std::vector<LocalModelHub::LoggedRequest> LocalModelHub::requests() const {
  std::vector<LoggedRequest> all;
  std::set<std::string> routes;
  {
    std::lock_guard lock(mutex_);
    all = log_;
    routes = routes_;
  }
  for (const auto& request : server_->requests()) {
    // Routed requests are already in the hub's log and would otherwise be counted twice.
    if (routes.count(request.path)) continue;
    const std::string path = request.path.rfind(std::string(prefix), 0) == 0 ? request.path.substr(prefix.size())
                                                                            : request.path;
    all.push_back(LoggedRequest{path, {}, request.headers});
  }
  return all;
}

std::vector<LocalModelHub::LoggedRequest> LocalModelHub::requestsFor(const std::string& path) const {
  std::vector<LoggedRequest> matching;
  for (auto& request : requests()) {
    if (request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

void LocalModelHub::clearRequests() {
  server_->clearRequests();
  std::lock_guard lock(mutex_);
  log_.clear();
}

void LocalModelHub::registerRoutes(const std::string& repo, const std::string& revision, const std::string& path) {
  const std::string key = filePath(repo, revision, path);
  {
    std::lock_guard lock(mutex_);
    // The names are recorded before the server gets the routes, so requests() does not take a
    // request on a new route for an unmatched one.
    routes_.insert(std::string(prefix) + key);
    for (std::string dir = path;;) {
      dir = parentOf(dir);
      routes_.insert(std::string(prefix) + treePath(repo, revision, dir));
      if (dir.empty()) break;
    }
  }
  server_->route(std::string(prefix) + key, [this, key](const httplib::Request& request, httplib::Response& response) {
    serveFile(key, request, response);
  });
  // The empty check follows the registration, so the root gets a route too: "a/b/c.bin" yields
  // "a/b", "a" and the root.
  for (std::string dir = path;;) {
    dir = parentOf(dir);
    server_->route(std::string(prefix) + treePath(repo, revision, dir),
                   [this, repo, revision, dir](const httplib::Request& request, httplib::Response& response) {
                     serveTree(repo, revision, dir, request, response);
                   });
    if (dir.empty()) break;
  }
}

void LocalModelHub::log(const std::string& path, const httplib::Request& request) {
  LoggedRequest entry{path, queryOf(request), {}};
  for (const auto& [name, value] : request.headers) entry.headers.add(name, value);
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(entry));
}

// A drained queue stays in the map as an empty list, hence the second half of the check.
std::optional<LocalModelHub::Fault> LocalModelHub::takeFault(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto found = faults_.find(path);
  if (found == faults_.end() || found->second.empty()) return std::nullopt;
  Fault fault = std::move(found->second.front());
  found->second.erase(found->second.begin());
  return fault;
}

namespace {

// With status 0 the fault adds its headers and the normal answer goes on; that is how dropAfter,
// stallAfter and rangeStart come into play.
bool answerScripted(const LocalModelHub::Fault& fault, httplib::Response& response) {
  for (const auto& [name, value] : fault.headers) response.set_header(name, value);
  if (fault.status == 0) return false;
  response.status = fault.status;
  response.set_content(fault.body, fault.contentType);
  return true;
}

}  // namespace

void LocalModelHub::serveTree(const std::string& repo, const std::string& revision, const std::string& dir,
                              const httplib::Request& request, httplib::Response& response) {
  const std::string path = treePath(repo, revision, dir);
  log(path, request);
  const auto fault = takeFault(path);
  if (fault && answerScripted(*fault, response)) return;

  std::vector<std::shared_ptr<const File>> files;
  std::size_t pageSize = 0;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, file] : files_) {
      if (file->repo == repo && file->revision == revision) files.push_back(file);
    }
    pageSize = pageSize_;
  }
  // Entries directly in `dir`: its files and the folders that lead deeper;
  // with "recursive=true", every file and folder below it.
  const bool recursive = request.has_param("recursive") && request.get_param_value("recursive") == "true";
  // Sorting by path gives the entries fixed positions, which the numeric cursor relies on. emplace
  // also keeps a single entry for a folder that several files share.
  std::map<std::string, nlohmann::json> entries;
  const std::string lead = dir.empty() ? std::string() : dir + "/";
  for (const auto& file : files) {
    // `lead` ends in a slash, so listing "a" does not pick up "ab/x".
    if (file->path.compare(0, lead.size(), lead) != 0) continue;
    const std::string rest = file->path.substr(lead.size());
    const auto slash = rest.find('/');
    if (slash != std::string::npos) {
      // From the root, "a/b/c.bin" adds the folders "a" and "a/b" when recursive, and just "a"
      // otherwise.
      for (auto at = slash; at != std::string::npos; at = recursive ? rest.find('/', at + 1) : std::string::npos) {
        const std::string folder = lead + rest.substr(0, at);
        entries.emplace(folder, nlohmann::json{{"type", "directory"}, {"oid", "0"}, {"size", 0}, {"path", folder}});
      }
      if (!recursive) continue;
    }
    nlohmann::json entry{{"type", "file"}, {"path", file->path}};
    if (!file->options.unlistedSize) entry["size"] = file->size;
    // Generated files have no hashes and are listed without an "oid".
    if (!file->blobID.empty()) {
      entry["oid"] = file->blobID;
      if (file->options.lfs) entry["lfs"] = {{"oid", file->sha256}, {"size", file->size}, {"pointerSize", 134}};
    }
    entries.emplace(file->path, std::move(entry));
  }
  std::size_t start = 0;
  if (request.has_param("cursor")) start = std::stoul(request.get_param_value("cursor"));
  nlohmann::json page = nlohmann::json::array();
  std::size_t index = 0;
  for (const auto& [name, entry] : entries) {
    if (index >= start && (pageSize == 0 || index < start + pageSize)) page.push_back(entry);
    ++index;
  }
  // With five entries and a page size of 2, the cursors run 0, 2, 4; at 4 the sum 6 is past the
  // end and no link is sent. The link repeats "recursive=true", since the cursor counts within
  // that longer list.
  if (pageSize != 0 && start + pageSize < entries.size()) {
    response.set_header("Link", "<" + baseURL() + path + "?cursor=" + std::to_string(start + pageSize) +
                                    (recursive ? "&recursive=true" : "") + ">; rel=\"next\"");
  }
  response.status = 200;
  response.set_content(page.dump(), "application/json");
}

void LocalModelHub::serveFile(const std::string& key, const httplib::Request& request, httplib::Response& response) {
  log(key, request);
  std::shared_ptr<const File> file;
  {
    std::lock_guard lock(mutex_);
    if (auto found = files_.find(key); found != files_.end()) file = found->second;
  }
  // Taken before the 404 check, so a fault can also be scripted for a file that has been removed.
  const auto fault = takeFault(key);
  if (fault && answerScripted(*fault, response)) return;
  if (!file) {
    response.status = 404;
    response.set_content("{\"error\":\"Entry not found\"}", "application/json");
    return;
  }

  // The value that If-Range must equal: the strong ETag, or else the Last-Modified date. A weak
  // ETag is sent but not used, as HTTP requires a strong match for ranges.
  std::string validator;
  if (file->options.etag == ETagKind::strong) {
    response.set_header("ETag", file->etag);
    validator = file->etag;
  } else if (file->options.etag == ETagKind::weak) {
    response.set_header("ETag", "W/" + file->etag);
  }
  if (file->options.lastModified) {
    response.set_header("Last-Modified", *file->options.lastModified);
    if (validator.empty()) validator = *file->options.lastModified;
  }

  std::int64_t first = 0;
  const std::int64_t size = file->size;
  bool ranged = request.has_header("Range");
  // A mismatch falls back to status 200 with the whole file, so a client cannot join parts of two
  // versions.
  if (ranged && request.has_header("If-Range") && request.get_header_value("If-Range") != validator) ranged = false;
  if (ranged) {
    const std::string range = request.get_header_value("Range");
    const auto dash = range.find('-');
    if (range.rfind("bytes=", 0) != 0 || dash == std::string::npos) {
      response.status = 416;
      return;
    }
    // The answer runs from this offset to the end of the file: "bytes=100-" on 250 bytes gives
    // "bytes 100-249/250".
    first = std::stoll(range.substr(6, dash - 6));
    if (first >= size) {
      response.status = 416;
      response.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    // A fault can announce a false start in the header; the body still begins at `first`.
    const std::int64_t claimed = fault && fault->rangeStart ? *fault->rangeStart : first;
    response.status = 206;
    response.set_header("Content-Range", "bytes " + std::to_string(claimed) + "-" + std::to_string(size - 1) + "/" +
                                             std::to_string(size));
  } else {
    response.status = 200;
  }
  const auto length = static_cast<std::size_t>(size - first);
  // Only an empty file gets here, because a ranged request has passed the check that `first` is
  // below the size.
  if (length == 0) {
    response.set_content(std::string(), file->options.contentType);
    return;
  }
  const std::optional<std::size_t> dropAfter = fault ? fault->dropAfter : std::nullopt;
  const std::optional<std::size_t> stallAfter = fault ? fault->stallAfter : std::nullopt;
  const auto stallFor = fault ? fault->stallFor : std::chrono::milliseconds(0);
  // The provider runs once per chunk and its captures are const, so the note that the stall has
  // happened lives behind a shared pointer.
  auto stalled = std::make_shared<bool>(false);
  response.set_content_provider(
      length, file->options.contentType,
      [this, file, first, dropAfter, stallAfter, stallFor, stalled](std::size_t offset, std::size_t want,
                                                                     httplib::DataSink& sink) {
        if (stopping_) return false;
        // Offsets count from the start of this response body, not of the file, so a resumed
        // download drops after that many further bytes.
        if (dropAfter && offset >= *dropAfter) return false;
        if (stallAfter && offset >= *stallAfter && !*stalled) {
          *stalled = true;
          const auto until = std::chrono::steady_clock::now() + stallFor;
          while (!stopping_ && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          if (stopping_) return false;
        }
        std::size_t chunk = std::min<std::size_t>(want, 1u << 20);
        // Cutting the chunk makes the break exact: with dropAfter 1000 the first chunk is at most
        // 1000 bytes, and the call at offset 1000 returns false. The subtraction cannot wrap,
        // since offsets at or past the limit have already returned.
        if (dropAfter) chunk = std::min(chunk, *dropAfter - offset);
        // Ends a chunk exactly where the stall begins; once the stall is over, chunks return to
        // full size.
        if (stallAfter && !*stalled) chunk = std::min(chunk, *stallAfter - offset);
        file->copy(first + static_cast<std::int64_t>(offset), chunk, sink);
        return true;
      });
}

}  // namespace dezerezizi::testing

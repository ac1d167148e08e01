#include "platform/foundation/tests/support/LocalHttpsServer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace platform::testing {

void runProgram(const std::vector<std::string>& arguments) {
  auto folder = PrivateTempFolder::create("tirlow-run-");
  auto output = folder.createFile("output-");
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output.fd(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.fd(), STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + arguments.front());
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream in(output.path());
    std::stringstream text;
    text << in.rdbuf();
    throw std::runtime_error(arguments.front() + " failed: " + text.str());
  }
}

TestCertificate TestCertificate::make(const std::filesystem::path& folder, const std::vector<std::string>& hostNames,
                                      std::string_view name) {
  TestCertificate made;
  made.certificate = folder / (std::string(name) + "-cert.pem");
  made.key = folder / (std::string(name) + "-key.pem");
  std::string alternatives = "subjectAltName=IP:127.0.0.1";
  for (const auto& host : hostNames) alternatives += ",DNS:" + host;
  runProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", made.key.string(), "-out", made.certificate.string(), "-days", "2", "-subj",
              "/CN=Tirlow test host", "-addext", alternatives});
  return made;
}

LocalHttpsServer::LocalHttpsServer(std::vector<std::string> hostNames)
    : hostNames_(std::move(hostNames)),
      folder_(PrivateTempFolder::create("tirlow-https-")),
      certificate_(TestCertificate::make(folder_.path(), hostNames_)) {
  server_ = std::make_unique<httplib::SSLServer>(certificate_.certificate.c_str(), certificate_.key.c_str());
  if (!server_->is_valid()) throw std::runtime_error("the test host's TLS set-up failed");
  server_->set_keep_alive_timeout(1);
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    dispatch(request, response);
  };
  server_->Get(".*", handler);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the test host cannot bind to 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalHttpsServer::~LocalHttpsServer() { stop(); }

void LocalHttpsServer::stop() {
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

platform::net::TlsTrust LocalHttpsServer::trust() const {
  platform::net::TlsTrust trust;
  trust.caFile = certificate_.certificate;
  return trust;
}

std::vector<platform::net::ConnectionOverride> LocalHttpsServer::connectionOverrides() const {
  std::vector<platform::net::ConnectionOverride> overrides;
  for (const auto& host : hostNames_) overrides.push_back({host, 443, "127.0.0.1", port_});
  return overrides;
}

platform::net::SessionConfiguration LocalHttpsServer::sessionConfiguration() const {
  platform::net::SessionConfiguration configuration;
  configuration.trust = trust();
  configuration.connectionOverrides = connectionOverrides();
  return configuration;
}

std::string LocalHttpsServer::url(std::string_view path, std::string_view host) const {
  return "https://" + std::string(host.empty() ? std::string_view(hostNames_.front()) : host) + std::string(path);
}

void LocalHttpsServer::route(const std::string& path, Handler handler) {
  std::lock_guard guard(mutex_);
  routes_[path] = std::move(handler);
}

void LocalHttpsServer::removeRoute(const std::string& path) {
  std::lock_guard guard(mutex_);
  routes_.erase(path);
}

void LocalHttpsServer::serveBytes(const std::string& path, std::string body) {
  serveBytes(path, std::make_shared<const std::string>(std::move(body)));
}

void LocalHttpsServer::serveBytes(const std::string& path, std::shared_ptr<const std::string> body) {
  route(path, [body](const httplib::Request& request, httplib::Response& response) {
    answerWithRange(request, response, body);
  });
}

void LocalHttpsServer::serveFile(const std::string& path, const std::filesystem::path& file) {
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(file));
  route(path, [file, size](const httplib::Request& request, httplib::Response& response) {
    answerWithRange(request, response, size, [file](std::size_t at, std::size_t count, httplib::DataSink& sink) {
      std::ifstream in(file, std::ios::binary);
      std::string chunk(count, '\0');
      in.seekg(static_cast<std::streamoff>(at));
      in.read(chunk.data(), static_cast<std::streamsize>(count));
      return in.gcount() == static_cast<std::streamsize>(count) && sink.write(chunk.data(), count);
    });
  });
}

void LocalHttpsServer::redirect(const std::string& path, const std::string& location, int status) {
  route(path, [location, status](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_header("Location", location);
  });
}

std::vector<RecordedRequest> LocalHttpsServer::requests() const {
  std::lock_guard guard(mutex_);
  return requests_;
}

std::vector<RecordedRequest> LocalHttpsServer::requestsFor(std::string_view path) const {
  std::vector<RecordedRequest> matching;
  for (auto& request : requests()) {
    if (request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

void LocalHttpsServer::clearRequests() {
  std::lock_guard guard(mutex_);
  requests_.clear();
}

void LocalHttpsServer::dispatch(const httplib::Request& request, httplib::Response& response) {
  // The request object belongs to the server's connection loop and is not
  // const itself; clearing its parsed ranges keeps cpp-httplib from
  // rewriting the handler's answer.
  const_cast<httplib::Request&>(request).ranges.clear();
  Handler handler;
  {
    std::lock_guard guard(mutex_);
    RecordedRequest recorded{request.method, request.path, {}};
    for (const auto& [name, value] : request.headers) recorded.headers.add(name, value);
    requests_.push_back(std::move(recorded));
    auto found = routes_.find(request.path);
    if (found != routes_.end()) handler = found->second;
  }
  if (!handler) {
    response.status = 404;
    response.set_content("not found", "text/plain");
    return;
  }
  handler(request, response);
}

namespace {

bool parseInteger(std::string_view text, std::int64_t& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0;
}

}  // namespace

void answerWithRange(const httplib::Request& request, httplib::Response& response,
                     std::shared_ptr<const std::string> body) {
  answerWithRange(request, response, static_cast<std::int64_t>(body->size()),
                  [body](std::size_t at, std::size_t count, httplib::DataSink& sink) {
                    return sink.write(body->data() + at, count);
                  });
}

void answerWithRange(const httplib::Request& request, httplib::Response& response, std::int64_t size,
                     const BodyReader& read) {
  std::int64_t first = 0;
  std::int64_t last = size - 1;
  const bool ranged = request.has_header("Range");
  if (ranged) {
    const std::string range = request.get_header_value("Range");
    const auto dash = range.find('-');
    if (range.rfind("bytes=", 0) != 0 || dash == std::string_view::npos ||
        !parseInteger(range.substr(6, dash - 6), first) ||
        (dash + 1 < range.size() && !parseInteger(range.substr(dash + 1), last))) {
      response.status = 416;
      return;
    }
    last = std::min(last, size - 1);
    if (first >= size || first > last) {
      response.status = 416;
      response.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    response.status = 206;
    response.set_header("Content-Range",
                        "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
  } else {
    response.status = 200;
  }
  const auto length = static_cast<std::size_t>(size == 0 ? 0 : last - first + 1);
  if (length == 0) {
    response.set_content(std::string(), "application/octet-stream");
    return;
  }
  const auto start = static_cast<std::size_t>(first);
  response.set_content_provider(length, "application/octet-stream",
                                [read, start](std::size_t offset, std::size_t want, httplib::DataSink& sink) {
                                  const std::size_t chunk = std::min<std::size_t>(want, 1u << 20);
                                  return read(start + offset, chunk, sink);
                                });
}

}  // namespace platform::testing

// An HTTP client session over libcurl, shared by the language-pack store and
// the speech package's model downloads.
//
// A session holds one configuration: headers added to every request, the
// default idle timeout, explicit proxies (the process environment is never
// read), the certificates to trust (verification of the peer and its host
// name is always on), request guards and a redirect policy. Every task runs
// on a thread of its own; its response, data and completion callbacks run
// there, one after the other and in that order. A guard is asked before any
// request leaves the process, for the first request and for every redirect
// hop; redirects are never followed by libcurl itself, only by the session
// and only when the redirect policy returns the next request.
//
// Failures are `UrlError`s with the platform URL codes (timedOut, cancelled,
// cannotFindHost ...), or whatever error a guard returned. The session never
// judges a status code: a 404 is a response like any other.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Net/HttpMessage.h"
#include "platform/foundation/Net/UrlError.h"

namespace platform::net {

struct ProxyEndpoint {
  std::string host;
  int port = 0;
  bool operator==(const ProxyEndpoint&) const = default;
};

// Proxies for the two schemes. An https address goes through `https` as a
// tunnel (CONNECT); an http address through `http`. Without an entry the
// request goes straight to the server.
struct ProxySettings {
  std::optional<ProxyEndpoint> https;
  std::optional<ProxyEndpoint> http;
  bool operator==(const ProxySettings&) const = default;
};

// Certificates to trust in place of the system's bundle (tests trust their
// own authority this way). Verification itself cannot be switched off.
struct TlsTrust {
  std::filesystem::path caFile;
  std::filesystem::path caFolder;
};

// Sends a request for host:port to toHost:toPort instead, keeping the
// address, the Host header and the certificate check of the original host.
struct ConnectionOverride {
  std::string host;
  int port = 443;
  std::string toHost;
  int toPort = 443;
};

// Asked before a request is sent. A non-null result fails the task with
// that error and nothing leaves the process.
using RequestGuard = std::function<std::exception_ptr(const HttpRequest& request)>;

// Asked for each answer 300...399 that carries a "Location" header.
// `proposed` is the request for the resolved location. Returning a request
// follows the redirect with it; returning nothing delivers the redirect
// answer itself as the task's response.
using RedirectPolicy =
    std::function<std::optional<HttpRequest>(const HttpResponse& redirect, HttpRequest proposed)>;

// The least a body must keep up: fewer than `bytesPerSecond` × `window`
// bytes in any `window` seconds of it ends the task with TooSlowError. The
// idle timeout alone lets a server that sends a byte now and then hold a
// transfer for ever. Time the reader spends behind does not count.
struct LowestRate {
  double bytesPerSecond = 0;
  double window = 60;
  bool operator==(const LowestRate&) const = default;
};

struct SessionConfiguration {
  // Added to every request; a field of the request itself wins.
  HttpHeaders additionalHeaders;
  // Default idle timeout in seconds for requests that set none.
  double timeoutInterval = 60;
  // None: a body may come as slowly as it likes.
  std::optional<LowestRate> lowestRate;
  ProxySettings proxies;
  TlsTrust trust;
  std::vector<ConnectionOverride> connectionOverrides;
  std::vector<RequestGuard> requestGuards;
  RedirectPolicy redirectPolicy;
  int maximumRedirects = 16;
};

enum class ResponseDisposition { allow, cancel };

struct DataTaskDelegate {
  // The response head; `cancel` ends the task with the cancelled error.
  std::function<ResponseDisposition(const HttpResponse&)> onResponse;
  // One piece of the body. It may block: the transfer waits for it, and
  // the time spent there does not count towards the idle timeout.
  std::function<void(std::span<const std::byte>)> onData;
  // Last call of the task: null on success, else the failure.
  std::function<void(std::exception_ptr)> onComplete;
};

class HttpTask;
class ByteStream;

struct DataResult {
  HttpResponse response;
  std::string body;
};

struct DownloadResult {
  HttpResponse response;
  // The body in a private temporary file, removed with this object unless
  // the caller releases or moves it.
  TemporaryFile file;
};

class HttpSession {
 public:
  explicit HttpSession(SessionConfiguration configuration = {});
  // Cancels the tasks still running and waits for their completion calls.
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  const SessionConfiguration& configuration() const noexcept;

  // Starts a task at once.
  std::shared_ptr<HttpTask> dataTask(HttpRequest request, DataTaskDelegate delegate);

  // The whole body in memory. Throws the task's failure; a stop request
  // cancels the task (UrlError cancelled).
  DataResult data(HttpRequest request, std::stop_token stop = {});
  // The whole body into a private temporary file.
  DownloadResult download(HttpRequest request, std::stop_token stop = {});
  // Waits for the response head and returns the body as a stream.
  ByteStream bytes(HttpRequest request, std::stop_token stop = {});

  // Cancels every running task.
  void cancelAll();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

class HttpTask {
 public:
  struct State;
  explicit HttpTask(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Ends the task with UrlError cancelled unless it has already completed.
  void cancel();
  bool isCancelled() const noexcept;
  // Blocks until the completion callback has returned. Never call it from
  // one of the task's own callbacks.
  void wait();
  bool isFinished() const;
  const HttpRequest& originalRequest() const noexcept;

 private:
  std::shared_ptr<State> state_;
};

// The body of one request, read as it arrives. The transfer runs ahead by
// a bounded buffer and waits while the reader falls behind.
class ByteStream {
 public:
  struct Buffer;
  ByteStream(HttpResponse response, std::shared_ptr<Buffer> buffer, std::shared_ptr<HttpTask> task,
             std::unique_ptr<std::stop_callback<std::function<void()>>> stop);
  ByteStream(ByteStream&&) noexcept;
  ByteStream& operator=(ByteStream&&) noexcept;
  // Cancels a body that has not been read to its end.
  ~ByteStream();

  const HttpResponse& response() const noexcept { return response_; }
  // Copies up to out.size() bytes; 0 at the end of the body. Throws the
  // transfer's failure (UrlError cancelled after a cancel or stop request).
  std::size_t read(std::span<std::byte> out);
  // The same, waiting for bytes no later than `until`: nothing when none
  // came by then, so a slow body's reader can act on what it holds.
  std::optional<std::size_t> read(std::span<std::byte> out, std::chrono::steady_clock::time_point until);
  void cancel();

 private:
  std::optional<std::size_t> readWithin(std::span<std::byte> out,
                                        std::optional<std::chrono::steady_clock::time_point> until);

  HttpResponse response_;
  std::shared_ptr<Buffer> buffer_;
  std::shared_ptr<HttpTask> task_;
  std::unique_ptr<std::stop_callback<std::function<void()>>> stop_;
};

}  // namespace platform::net

#include "platform/foundation/tests/support/LocalConnectProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

namespace platform::testing {

namespace {

bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

int connectLocal(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

LocalConnectProxy::LocalConnectProxy(int targetPort) : targetPort_(targetPort) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("proxy socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
    ::close(listener_);
    throw std::runtime_error("proxy bind");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

LocalConnectProxy::~LocalConnectProxy() {
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  std::vector<std::thread> connections;
  {
    std::lock_guard guard(mutex_);
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection.join();
}

std::vector<std::string> LocalConnectProxy::targets() const {
  std::lock_guard guard(mutex_);
  return targets_;
}

void LocalConnectProxy::acceptLoop() {
  while (!stopping_) {
    pollfd wait{listener_, POLLIN, 0};
    if (::poll(&wait, 1, 100) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard guard(mutex_);
    connections_.emplace_back([this, client] { serve(client); });
  }
}

void LocalConnectProxy::serve(int client) {
  std::string head;
  std::array<char, 4096> buffer{};
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const ssize_t got = ::recv(client, buffer.data(), buffer.size(), 0);
    if (got <= 0) {
      ::close(client);
      return;
    }
    head.append(buffer.data(), static_cast<std::size_t>(got));
  }
  const auto lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  if (line.rfind("CONNECT ", 0) != 0) {
    static const std::string refusal = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
    sendAll(client, refusal.data(), refusal.size());
    ::close(client);
    return;
  }
  const auto targetEnd = line.find(' ', 8);
  {
    std::lock_guard guard(mutex_);
    targets_.push_back(line.substr(8, targetEnd - 8));
  }
  const int upstream = connectLocal(targetPort_);
  if (upstream < 0) {
    static const std::string failure = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    sendAll(client, failure.data(), failure.size());
    ::close(client);
    return;
  }
  static const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  sendAll(client, established.data(), established.size());
  // Anything the client sent after the head belongs to the tunnel.
  const auto rest = head.substr(head.find("\r\n\r\n") + 4);
  if (!rest.empty()) sendAll(upstream, rest.data(), rest.size());

  std::array<pollfd, 2> ends{pollfd{client, POLLIN, 0}, pollfd{upstream, POLLIN, 0}};
  while (!stopping_) {
    if (::poll(ends.data(), ends.size(), 100) < 0 && errno != EINTR) break;
    bool closed = false;
    for (int i = 0; i < 2; ++i) {
      if ((ends[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t got = ::recv(ends[i].fd, buffer.data(), buffer.size(), 0);
      if (got <= 0 || !sendAll(ends[1 - i].fd, buffer.data(), static_cast<std::size_t>(got))) closed = true;
    }
    if (closed) break;
  }
  ::close(upstream);
  ::close(client);
}

}  // namespace platform::testing

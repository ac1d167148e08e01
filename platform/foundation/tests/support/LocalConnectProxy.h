// A plain HTTP proxy for tests that only tunnels: it answers "CONNECT" with
// 200 and relays bytes to one fixed local port, whatever target the client
// names, and records the targets it was asked for.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::testing {

class LocalConnectProxy {
 public:
  // Tunnels every CONNECT to 127.0.0.1:targetPort.
  explicit LocalConnectProxy(int targetPort);
  ~LocalConnectProxy();
  LocalConnectProxy(const LocalConnectProxy&) = delete;
  LocalConnectProxy& operator=(const LocalConnectProxy&) = delete;

  int port() const noexcept { return port_; }
  // The "host:port" of every CONNECT line received, in order.
  std::vector<std::string> targets() const;

 private:
  void acceptLoop();
  void serve(int client);

  int targetPort_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::vector<std::thread> connections_;
};

}  // namespace platform::testing

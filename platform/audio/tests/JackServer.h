// A JACK server of the tests' own on the dummy back end (no sound card), at
// 48 kHz in periods of 256 frames. It sets JACK_DEFAULT_SERVER so that
// PortAudio's JACK host, initialised after it, talks to this server.
#pragma once

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace platform::audio::testing {

class JackServer {
 public:
  static constexpr int sampleRate = 48000;
  static constexpr int period = 256;

  // Empty when it is running, else why not.
  std::string start() {
    const char* candidates[] = {"/usr/bin/jackd", "/usr/local/bin/jackd"};
    std::string jackd;
    for (const char* c : candidates) {
      if (std::filesystem::exists(c)) jackd = c;
    }
    if (jackd.empty()) return "jackd is not installed (scripts/deps installs jackd2)";
    name_ = "tirlow-test-" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    std::vector<std::string> args = {jackd, "-n", name_, "-r", "-d", "dummy", "-r", std::to_string(sampleRate),
                                     "-p", std::to_string(period)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid_, jackd.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return "jackd could not be started";
    // Ready once a client can connect; a server that dies or never answers
    // fails the test within the limit instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "jackd exited at start";
      }
      jack_status_t jackStatus{};
      jack_client_t* client = jack_client_open("tirlow-probe", jack_options_t(JackNoStartServer | JackServerName),
                                               &jackStatus, name_.c_str());
      if (client != nullptr) {
        jack_client_close(client);
        return {};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "jackd did not answer within 15 s";
  }

  ~JackServer() { stop(); }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace platform::audio::testing

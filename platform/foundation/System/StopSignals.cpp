#include "platform/foundation/System/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {

namespace {

constexpr int stopSignals[] = {SIGINT, SIGTERM};

// Made once and never closed: a handler still running in another thread
// can never write into a descriptor that has been reused.
int wakeRead = -1;
std::atomic<int> wakeWrite{-1};
struct sigaction previous[2];

void onSignal(int number) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(number);
  // Non-blocking: a full pipe already holds a wake-up.
  [[maybe_unused]] auto written = ::write(wakeWrite.load(), &byte, 1);
  errno = saved;
}

void makePipe() {
  if (wakeRead >= 0) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "cannot make the stop pipe");
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  wakeRead = fds[0];
  wakeWrite.store(fds[1]);
}

}  // namespace

StopSignals::StopSignals(std::stop_source stop) : stop_(std::move(stop)) {
  makePipe();
  waiter_ = std::thread([this] {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t got = ::read(wakeRead, &byte, 1);
      if (got < 0 && errno == EINTR) continue;
      // 0 is our own wake-up at the end.
      if (got <= 0 || byte == 0) return;
      int none = 0;
      received_.compare_exchange_strong(none, byte);
      stop_.request_stop();
    }
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // Whatever call the signal interrupts goes on.
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(stopSignals); ++i) ::sigaction(stopSignals[i], &action, &previous[i]);
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < std::size(stopSignals); ++i) ::sigaction(stopSignals[i], &previous[i], nullptr);
  const unsigned char end = 0;
  while (::write(wakeWrite.load(), &end, 1) < 0 && errno == EINTR) {
  }
  waiter_.join();
}

}  // namespace platform

// Turns SIGINT and SIGTERM into a stop request for a command-line run,
// whichever thread the kernel hands them to. Blocking them is not enough:
// libraries start threads of their own (OpenBLAS from its constructor,
// before main) that block nothing, and a signal sent to one of them would
// end the process. A handler holds in every thread; it only writes a byte
// to a pipe, and a thread of ours reads it and requests the stop.
#pragma once

#include <atomic>
#include <stop_token>
#include <thread>

namespace platform {

class StopSignals {
 public:
  // Installs the handlers; one instance at a time. Throws std::system_error
  // when the pipe cannot be made.
  explicit StopSignals(std::stop_source stop);
  // Puts the previous handlers back.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The first signal that came, 0 while none has.
  int received() const noexcept { return received_.load(); }

 private:
  std::stop_source stop_;
  std::atomic<int> received_{0};
  std::thread waiter_;
};

}  // namespace platform

// The one error that cancellation raises, and the check long loops poll.
#pragma once

#include <exception>
#include <stop_token>

namespace platform {

class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "cancelled"; }
};

inline void throwIfCancelled(const std::stop_token& token) {
  if (token.stop_requested()) throw Cancelled();
}

}  // namespace platform

// The two questions asked of every failed transfer or load: is it passing
// network trouble, and is it a cancellation.
#pragma once

#include <exception>

namespace dezerezizi::ModelHub {

// Lost connections, timeouts, rate limits, stalls, rejected artifacts and
// server errors (HTTP 5xx). Never a retry hint itself.
bool isTransientNetworkError(const std::exception_ptr& error);
// A cancellation at any depth of a chain of underlying errors.
bool isCancellationError(const std::exception_ptr& error);

}  // namespace dezerezizi::ModelHub

// A caller's misuse of the sound chain (wrong channel count, unequal
// channel lengths, impossible rates) is a programming error: it stops the
// process with a short note on standard error instead of throwing.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace tirlow {

[[noreturn]] inline void preconditionFailure(const char* where, const char* what) {
  std::fprintf(stderr, "%s: %s\n", where, what);
  std::abort();
}

inline void precondition(bool holds, const char* where, const char* what) {
  if (!holds) preconditionFailure(where, what);
}

}  // namespace tirlow

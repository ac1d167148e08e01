// Stand-ins for the text-normalisation library, swapped in through
// ScopedTextNormLibrary: one that gives NULL for everything, one that gives
// an unchanged copy, and one that rewrites the marker word "MARKER" to
// "marked". Each counts the strings it hands out and those released to it,
// and remembers what it was last given.
#pragma once

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Dezerezizi/TtsFrontEnd/TextNormLibrary.h"

namespace dezerezizi::testing {

// Shared record of what the fakes were given, handed out and got back. Between calls, handedOut
// minus released equals the size of outstanding, because both change together with the set under
// the mutex.
struct FakeLibraryLedger {
  std::mutex mutex;
  std::set<char*> outstanding;
  int handedOut = 0;
  int released = 0;
  int foreignReleases = 0;  // pointers the fake never handed out
  std::vector<std::string> inputs;
  // Filled just by the calls that take a language, so its indexes need not line up with inputs.
  std::vector<std::string> languages;

  // Frees what was not released, so a string kept across a reset is dangling. Its pointer has also
  // left the set, so releasing it later counts as foreign.
  void reset() {
    std::lock_guard lock(mutex);
    for (char* s : outstanding) std::free(s);
    outstanding.clear();
    handedOut = released = foreignReleases = 0;
    inputs.clear();
    languages.clear();
  }
};

// The library's entries are lambdas without captures and can carry no state, so they reach the
// ledger through this one static, shared by all users of the header.
inline FakeLibraryLedger& fakeLedger() {
  static FakeLibraryLedger ledger;
  return ledger;
}

// Allocates with malloc because fakeFree gives the memory back with free. The extra byte copies
// the terminator.
inline char* fakeHandOut(const std::string& text) {
  auto& ledger = fakeLedger();
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  std::lock_guard lock(ledger.mutex);
  ledger.outstanding.insert(copy);
  ++ledger.handedOut;
  return copy;
}

// A null text is recorded as an empty string; a null language adds no entry.
inline void fakeRecord(const char* text, const char* language = nullptr) {
  auto& ledger = fakeLedger();
  std::lock_guard lock(ledger.mutex);
  ledger.inputs.emplace_back(text ? text : "");
  if (language) ledger.languages.emplace_back(language);
}

inline void fakeFree(char* text) {
  if (text == nullptr) return;
  auto& ledger = fakeLedger();
  std::lock_guard lock(ledger.mutex);
  // The set is asked before the memory is touched: an unknown pointer, or one already released, is
  // counted and not freed.
  if (ledger.outstanding.erase(text) == 0) {
    ++ledger.foreignReleases;
    return;
  }
  ++ledger.released;
  std::free(text);
}

inline std::string markerRewritten(std::string text) {
  // Searching again from the same position ends because "marked" does not match the upper-case
  // marker.
  for (std::size_t at = text.find("MARKER"); at != std::string::npos; at = text.find("MARKER", at)) {
    text.replace(at, 6, "marked");
  }
  return text;
}

// Answer kinds of the three fakes.
enum class FakeAnswer { null, unchanged, marker };

// The answer kind is a template argument so that a lambda without captures can select it at
// compile time.
template <FakeAnswer answer>
char* fakeAnswer(const char* text) {
  if constexpr (answer == FakeAnswer::null) {
    return nullptr;
  } else if constexpr (answer == FakeAnswer::unchanged) {
    return fakeHandOut(text);
  } else {
    return fakeHandOut(markerRewritten(text));
  }
}

template <FakeAnswer answer>
constexpr TextNormLibrary fakeLibrary() {
  // Entries are matched by position, so their order has to follow TextNormLibrary. Numeric
  // arguments are ignored and not recorded.
  return TextNormLibrary{
      [](const char* text, const char* language) {
        fakeRecord(text, language);
        return fakeAnswer<answer>(text);
      },
      [](const char* text) {
        fakeRecord(text);
        return fakeAnswer<answer>(text);
      },
      [](const char* text) {
        fakeRecord(text);
        return fakeAnswer<answer>(text);
      },
      [](const char* text) {
        fakeRecord(text);
        return fakeAnswer<answer>(text);
      },
      [](const char* text) {
        fakeRecord(text);
        return fakeAnswer<answer>(text);
      },
      [](const char* text, std::int32_t, std::uint32_t, std::int32_t) {
        fakeRecord(text);
        return fakeAnswer<answer>(text);
      },
      [](const char* text, const char* language, std::int32_t, std::uint32_t, std::int32_t, std::int32_t) {
        fakeRecord(text, language);
        return fakeAnswer<answer>(text);
      },
      [](const char*, const char*) {},
      [](const char*) -> std::int32_t { return 0; },
      [] {},
      []() -> std::uint32_t { return 0; },
      []() -> const char* { return answer == FakeAnswer::null ? nullptr : "fake-1"; },
      fakeFree,
  };
}

// The three fakes differ in their answers but write to the same ledger, hence the reset at both
// ends of ScopedFakeLibrary.
inline constexpr TextNormLibrary nullLibrary = fakeLibrary<FakeAnswer::null>();
inline constexpr TextNormLibrary unchangedLibrary = fakeLibrary<FakeAnswer::unchanged>();
inline constexpr TextNormLibrary markerLibrary = fakeLibrary<FakeAnswer::marker>();

// A fake in use for the scope, with a fresh ledger.
class ScopedFakeLibrary {
 public:
  // The comma operator clears the ledger before scope_ is built, so nothing recorded earlier is
  // mixed with calls made in the scope.
  explicit ScopedFakeLibrary(const TextNormLibrary& library) : scope_((fakeLedger().reset(), library)) {}
  // This body runs before scope_ is destroyed, and it empties the counts, so a test has to check
  // the ledger while the object is still alive.
  ~ScopedFakeLibrary() { fakeLedger().reset(); }

 private:
  ScopedTextNormLibrary scope_;
};

}  // namespace dezerezizi::testing

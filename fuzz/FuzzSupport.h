// What every fuzz target shares: the entry both libFuzzer and the replay
// driver call, files in a private scratch folder, inputs cut into parts,
// and the rule that only typed errors may leave the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tirlow::fuzz {

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process's own under $TMPDIR, removed at exit.
const std::filesystem::path& scratchFolder();

// Writes `bytes` to `path` (creating its folders), replacing what was there.
void writeFile(const std::filesystem::path& path, std::string_view bytes);

// The input cut at every "\n--8<--\n", at most `count` parts (the last
// keeps the rest, markers included); missing parts are empty.
std::vector<std::string_view> parts(std::string_view input, std::size_t count);

[[noreturn]] inline void fault(const char* what, const char* detail) {
  std::fprintf(stderr, "fuzz fault: %s: %s\n", what, detail);
  std::fflush(stderr);
  std::abort();
}

// Runs `step`; the code's own typed errors are expected answers to bad
// input, while running out of memory, a broken precondition or anything
// that is no std::exception is a fault.
template <class Step>
void expectTypedErrors(Step&& step) {
  try {
    step();
  } catch (const std::bad_alloc& e) {
    fault("std::bad_alloc left the code", e.what());
  } catch (const std::logic_error& e) {
    fault("a logic error left the code", e.what());
  } catch (const std::exception& e) {
    // A typed error: what bad input should get. Shown on request, to see
    // how far a seed gets.
    if (std::getenv("TIRLOW_FUZZ_VERBOSE")) std::fprintf(stderr, "typed error: %s\n", e.what());
  } catch (...) {
    fault("an exception of no standard type left the code", "");
  }
}

// As expectTypedErrors, for code that reads JSON: the parser's errors are
// answers to bad input, but a type or iterator error can only come from code
// that reads a value without checking it.
template <class Step>
void expectTypedJsonErrors(Step&& step) {
  expectTypedErrors([&] {
    try {
      step();
    } catch (const nlohmann::json::type_error& e) {
      fault("a JSON type error left the code", e.what());
    } catch (const nlohmann::json::invalid_iterator& e) {
      fault("a JSON iterator error left the code", e.what());
    }
  });
}

}  // namespace tirlow::fuzz

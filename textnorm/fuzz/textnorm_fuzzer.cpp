// libFuzzer target over all 23 C entries (clang, -fsanitize=fuzzer).
#include "textnorm/fuzz/fuzz_entries.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string fault = textnorm::fuzz::exercise_entries(data, size);
  if (!fault.empty()) {
    std::fprintf(stderr, "textnorm fuzz: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}

// A noise model archive (gzip, tar, INI configuration and graphs) through
// the noise reducer's C interface, which must answer with a state or NULL.

#include "fuzz/FuzzSupport.h"

#include "noisereducer/src/capi/noisereducer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = tirlow::fuzz::scratchFolder() / "fuzzed.tar.gz";
  tirlow::fuzz::writeFile(path, tirlow::fuzz::asText(data, size));
  tirlow::fuzz::expectTypedErrors([&] {
    DenoiseState* state = denoise_create(path.c_str(), 40.0f);
    if (state) denoise_free(state);
  });
  return 0;
}

// A "Retry-After" header: seconds or an HTTP date.

#include "fuzz/FuzzSupport.h"

#include "Dezerezizi/ModelRegistry/HubResponses.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value = tirlow::fuzz::asText(data, size);
  // A fixed now, so a run replays exactly.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000));
  tirlow::fuzz::expectTypedErrors([&] {
    const auto seconds = dezerezizi::ModelHub::retryAfterSeconds(value, now);
    if (seconds && !(*seconds >= 0)) tirlow::fuzz::fault("a wait that is negative or not a number", "");
  });
  return 0;
}

#include "Dezerezizi/Kokoro/V3/KokoroAneV3Pins.h"

#include <mutex>

namespace dezerezizi::KokoroAneV3Assets {

namespace {
std::mutex pinsMutex;
std::optional<Pins>& replacementSlot() {
  static std::optional<Pins> slot;
  return slot;
}
}  // namespace

// The values of the repository our model host serves.
const Pins& builtInPins() {
  static const Pins values{
      "5c1e0a3f7b2d4e6a8c9b0d1e2f3a4b5c6d7e8f90",
      "b7a1c2d3e4f5061728394a5b6c7d8e9f0a1b2c3d",
      "babb4403a4fdd245006ebeb0a93d553e4397690a0acf16f9bbaed9e894b958b9",
      "f4cd97d7bc6f26db32837f930b5642e7e5f72b12995a00dfdc2145493ac4ba07",
      "9e8f1e50c60c3034bba6b14de48a9e4a042aae048a3e0454a04a03a4c42ac5cb",
      "2860a4fed4a3fe2654635bf916e03c270b72ccd63181e9b06a0cd426889ed5f0",
      1416,
  };
  return values;
}

Pins pins() {
  std::lock_guard lock(pinsMutex);
  return replacementSlot() ? *replacementSlot() : builtInPins();
}

namespace testing {
void setPins(std::optional<Pins> replacement) {
  std::lock_guard lock(pinsMutex);
  replacementSlot() = std::move(replacement);
}
}  // namespace testing

}  // namespace dezerezizi::KokoroAneV3Assets

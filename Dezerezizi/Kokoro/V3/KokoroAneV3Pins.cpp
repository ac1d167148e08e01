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
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0000000000000000000000000000000000000000000000000000000000000000",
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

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
      "3e7e35da17a664816f1860ba7fae9396774392f03969ac2492862da83f8457e6",
      "45a756783c5261a22b115db010b22176fc3b1a4999638dbb6758a7e9a4fec887",
      "b88fe012881e9688d9509131d528ea1c58a42be957b4ee95b705e86adcef2052",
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

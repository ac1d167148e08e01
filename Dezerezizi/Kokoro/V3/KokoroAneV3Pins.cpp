/*
 * Hands out the asset pins as copies made under one mutex, so a test can swap them while other
 * threads read. While no replacement is set, callers get the built-in table.
 */
#include "Dezerezizi/Kokoro/V3/KokoroAneV3Pins.h"

#include <mutex>

namespace dezerezizi::KokoroAneV3Assets {

namespace {
std::mutex pinsMutex;
// A function-local static, built on first use. Both callers take pinsMutex before touching it.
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
      "73df9a81b5a1f77ed9e6182976b8e6cec035a0e113db62c25bd022330525b762",
      "7729bf4426a4a44e5c26bb8f91e18bb4fef6433cf78945af85171f094fa1382a",
      "2449bb5764e5da475be5b94b264abe67e89714e43ec2b7b4b3e4acac47f49d71",
      "11a10937f691291ad5ae7ca9c0097d32f03068d1297dc38c11e0096d83e6e1e6",
      3078,
  };
  return values;
}

Pins pins() {
  std::lock_guard lock(pinsMutex);
  // Returned by value, since a reference into the slot could change once the lock is released.
  return replacementSlot() ? *replacementSlot() : builtInPins();
}

namespace testing {
void setPins(std::optional<Pins> replacement) {
  std::lock_guard lock(pinsMutex);
  replacementSlot() = std::move(replacement);
}
}  // namespace testing

}  // namespace dezerezizi::KokoroAneV3Assets

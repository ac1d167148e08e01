/*
 * Plain lookups map an output capacity to its text name, tensor sizes and model files, with the
 * extended capacity taking twice the standard sizes. Parsing compares against rawValue, so names
 * and parser cannot drift apart.
 */
#include "Dezerezizi/Chatterbox/ChatterboxNanoOutputCapacity.h"

#include <algorithm>

#include "Dezerezizi/Chatterbox/ChatterboxNanoConstants.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"

namespace dezerezizi {

using Capacity = ChatterboxNanoOutputCapacity;

std::string_view rawValue(Capacity capacity) noexcept {
  return capacity == Capacity::extended ? "extended" : "standard";
}

std::optional<Capacity> chatterboxNanoOutputCapacity(std::string_view raw) noexcept {
  for (const Capacity capacity : ChatterboxNanoOutputCapacities::allCases) {
    if (rawValue(capacity) == raw) return capacity;
  }
  return std::nullopt;
}

int flowTokens(Capacity capacity) noexcept {
  return capacity == Capacity::extended ? 2 * ChatterboxNanoConstants::flowTokens : ChatterboxNanoConstants::flowTokens;
}

int vocoderFrames(Capacity capacity) noexcept {
  return capacity == Capacity::extended ? 2 * ChatterboxNanoConstants::vocoderFrames
                                        : ChatterboxNanoConstants::vocoderFrames;
}

std::string_view flowModel(Capacity capacity) noexcept {
  return capacity == Capacity::extended ? ModelNames::ChatterboxNano::flowExtendedFile
                                        : ModelNames::ChatterboxNano::flowFile;
}

std::string_view vocoderModel(Capacity capacity) noexcept {
  return capacity == Capacity::extended ? ModelNames::ChatterboxNano::hiftExtendedFile
                                        : ModelNames::ChatterboxNano::hiftFile;
}

// The margin keeps room in the flow input for tokens added after generation. With 500 flow tokens
// and a voice of 150 prompt tokens, the result is 500 - 150 - 3 = 347; a prompt that fills the
// window gives 0 instead of a negative count.
std::int64_t maxSpeechTokens(Capacity capacity, std::int64_t promptTokenCount) noexcept {
  return std::max<std::int64_t>(flowTokens(capacity) - promptTokenCount - ChatterboxNanoConstants::flowMargin, 0);
}

}  // namespace dezerezizi

/*
 * Maps the quantizations to their text names and back.
 */
#include "Dezerezizi/Supertonic3/Supertonic3Quantization.h"

namespace dezerezizi::Supertonic3Quantizations {

std::string_view rawValue(Supertonic3Quantization quantization) noexcept {
  switch (quantization) {
    case Supertonic3Quantization::int8:
      return "int8";
    case Supertonic3Quantization::int6:
      return "int6";
    case Supertonic3Quantization::int4:
      return "int4";
  }
  // Reached only by a value outside the three enumerators.
  return {};
}

std::optional<Supertonic3Quantization> fromRawValue(std::string_view value) noexcept {
  // Searches through rawValue, so each spelling is written once. The match is exact: "INT8" finds
  // nothing.
  for (const Supertonic3Quantization quantization : allCases) {
    if (rawValue(quantization) == value) return quantization;
  }
  return std::nullopt;
}

}  // namespace dezerezizi::Supertonic3Quantizations

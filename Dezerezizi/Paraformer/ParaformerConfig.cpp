/*
 * Picks the padded frame length for an utterance and converts the encoder and decoder precision to
 * and from its text form.
 */
#include "Dezerezizi/Paraformer/ParaformerConfig.h"

namespace dezerezizi {

std::int64_t ParaformerConfig::bucket(std::int64_t frames) noexcept {
  // Relies on the table being in ascending order: 130 frames give 256.
  for (const std::int64_t b : frameBuckets) {
    if (b >= frames) return b;
  }
  return frameBuckets[std::size(frameBuckets) - 1];
}

std::string_view rawValue(ParaformerPrecision precision) noexcept {
  return precision == ParaformerPrecision::int8 ? "int8" : "fp16";
}

std::optional<ParaformerPrecision> paraformerPrecision(std::string_view raw) noexcept {
  if (raw == "fp16") return ParaformerPrecision::fp16;
  if (raw == "int8") return ParaformerPrecision::int8;
  return std::nullopt;
}

}  // namespace dezerezizi

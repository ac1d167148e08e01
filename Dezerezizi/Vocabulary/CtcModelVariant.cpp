/*
 * Maps the two model cases to their strings and repositories, and parses a raw value by comparing
 * it with the printed ones, so reading and writing share one spelling.
 */
#include "Dezerezizi/Vocabulary/CtcModelVariant.h"

#include <array>

namespace dezerezizi {

namespace {
constexpr std::array<CtcModelVariant, 2> ctcAllVariants{CtcModelVariant::ctc110m, CtcModelVariant::ctc06b};
}  // namespace

std::optional<CtcModelVariant> CtcModelVariant::fromRawValue(std::string_view rawValue) noexcept {
  for (const CtcModelVariant variant : ctcAllVariants) {
    if (variant.rawValue() == rawValue) return variant;
  }
  return std::nullopt;
}

std::span<const CtcModelVariant> CtcModelVariant::allCases() noexcept { return ctcAllVariants; }

std::string_view CtcModelVariant::rawValue() const noexcept {
  // The ternary sends whatever is not ctc110m to ctc06b; an added case needs its own branch here.
  return value_ == ctc110m ? "ctc110m" : "ctc06b";
}

std::string_view CtcModelVariant::displayName() const noexcept {
  return value_ == ctc110m ? "Parakeet CTC 110M (hybrid)" : "Parakeet CTC 0.6B (pure)";
}

Repo CtcModelVariant::repo() const noexcept { return value_ == ctc110m ? Repo::parakeetCtc110m : Repo::parakeetCtc06b; }

}  // namespace dezerezizi

// The two CTC acoustic models that score vocabulary terms against audio:
// their names, the repository each comes from and its local folder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "Dezerezizi/ModelRegistry/Repo.h"

namespace dezerezizi {

class CtcModelVariant {
 public:
  enum Case : std::uint8_t { ctc110m, ctc06b };

  constexpr CtcModelVariant(Case value) noexcept : value_(value) {}  // NOLINT: cases convert like enum values

  // The case whose raw value is exactly `rawValue`, else none.
  static std::optional<CtcModelVariant> fromRawValue(std::string_view rawValue) noexcept;
  // ctc110m, ctc06b.
  static std::span<const CtcModelVariant> allCases() noexcept;

  constexpr Case value() const noexcept { return value_; }
  // "ctc110m", "ctc06b".
  std::string_view rawValue() const noexcept;
  // "Parakeet CTC 110M (hybrid)", "Parakeet CTC 0.6B (pure)".
  std::string_view displayName() const noexcept;
  Repo repo() const noexcept;
  // The repository's folder below a models root ("-coreml" kept).
  std::string_view folderName() const noexcept { return repo().folderName(); }
  // "Zoviva/parakeet-ctc-110m-coreml" and so on.
  std::string_view hubRepositoryId() const noexcept { return repo().remotePath(); }

  friend constexpr bool operator==(CtcModelVariant a, CtcModelVariant b) noexcept { return a.value_ == b.value_; }

 private:
  Case value_;
};

}  // namespace dezerezizi

template <>
struct std::hash<dezerezizi::CtcModelVariant> {
  std::size_t operator()(dezerezizi::CtcModelVariant variant) const noexcept {
    return std::hash<std::string_view>{}(variant.rawValue());
  }
};

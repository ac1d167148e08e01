// Dimensions that may be symbolic: an integer, a linear combination of
// named symbols plus an integer (S, S+2, 2*S-1), or unknown. Symbols live in
// the symbol table of their graph.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::onnxrt {

class Symbol {
 public:
  Symbol() = default;
  int id() const noexcept { return id_; }
  bool isValid() const noexcept { return id_ >= 0; }
  friend bool operator==(Symbol, Symbol) = default;

 private:
  friend class SymbolTable;
  explicit Symbol(int id) : id_(id) {}
  int id_ = -1;
};

class SymbolTable {
 public:
  // The symbol of that name, created on first use.
  Symbol symbol(std::string_view name);
  std::optional<Symbol> find(std::string_view name) const;
  const std::string& name(Symbol symbol) const { return nameOf(symbol.id()); }
  const std::string& nameOf(int id) const;
  int size() const noexcept { return static_cast<int>(names_.size()); }
  friend bool operator==(const SymbolTable&, const SymbolTable&) = default;

 private:
  std::vector<std::string> names_;
};

class Dim {
 public:
  Dim() = default;
  Dim(std::int64_t value) : constant_(value) {}  // NOLINT: integers are dimensions
  Dim(int value) : constant_(value) {}           // NOLINT
  Dim(Symbol symbol);                            // NOLINT
  static Dim unknown();

  bool isKnown() const noexcept { return !unknown_; }
  bool isConstant() const noexcept { return !unknown_ && terms_.empty(); }
  std::optional<std::int64_t> constant() const noexcept {
    if (isConstant()) return constant_;
    return std::nullopt;
  }
  // Precondition: isConstant().
  std::int64_t value() const noexcept { return constant_; }
  std::int64_t offset() const noexcept { return constant_; }
  std::int64_t coefficient(Symbol symbol) const noexcept;
  bool dependsOn(Symbol symbol) const noexcept { return coefficient(symbol) != 0; }
  // Exactly `symbol + offset`.
  bool isShiftOf(Symbol symbol) const noexcept;
  const std::vector<std::pair<int, std::int64_t>>& terms() const noexcept { return terms_; }

  Dim operator+(const Dim& other) const;
  Dim operator-(const Dim& other) const;
  Dim operator*(const Dim& other) const;  // unknown unless one side is constant
  Dim operator-() const { return Dim(0) - *this; }
  // Exact division by a constant; nullopt when it does not divide.
  std::optional<Dim> dividedExactly(std::int64_t divisor) const;
  // Floor division; unknown unless this dimension is constant or divides.
  Dim floorDiv(std::int64_t divisor) const;
  Dim substituted(Symbol symbol, std::int64_t value) const;

  // Structural identity (unknown equals unknown); see provablyEqual.
  friend bool operator==(const Dim&, const Dim&) = default;

  std::string toString(const SymbolTable& symbols) const;

 private:
  void normalise();
  std::int64_t constant_ = 0;
  std::vector<std::pair<int, std::int64_t>> terms_;  // sorted by symbol id, no zero coefficients
  bool unknown_ = false;
};

// Both known and equal as expressions.
inline bool provablyEqual(const Dim& a, const Dim& b) { return a.isKnown() && b.isKnown() && a == b; }

using DimShape = std::vector<Dim>;

std::string toString(const DimShape& shape, const SymbolTable& symbols);
bool isConcrete(const DimShape& shape) noexcept;
std::vector<std::int64_t> concrete(const DimShape& shape);  // precondition: isConcrete
DimShape dimsOf(const std::vector<std::int64_t>& shape);
// Product of dimensions (unknown when two non-constant factors meet).
Dim product(const DimShape& shape, std::size_t begin = 0, std::size_t end = SIZE_MAX);

}  // namespace platform::onnxrt

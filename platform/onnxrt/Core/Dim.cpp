#include "platform/onnxrt/Core/Dim.h"

#include "platform/onnxrt/Core/OnnxError.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace platform::onnxrt {

Symbol SymbolTable::symbol(std::string_view name) {
  if (auto found = find(name)) return *found;
  names_.emplace_back(name);
  return Symbol(static_cast<int>(names_.size()) - 1);
}

std::optional<Symbol> SymbolTable::find(std::string_view name) const {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return Symbol(static_cast<int>(i));
  }
  return std::nullopt;
}

const std::string& SymbolTable::nameOf(int id) const {
  static const std::string unnamed = "?";
  if (id < 0 || id >= size()) return unnamed;
  return names_[static_cast<std::size_t>(id)];
}

Dim::Dim(Symbol symbol) { terms_.emplace_back(symbol.id(), 1); }

Dim Dim::unknown() {
  Dim d;
  d.unknown_ = true;
  return d;
}

std::int64_t Dim::coefficient(Symbol symbol) const noexcept {
  for (const auto& [id, c] : terms_) {
    if (id == symbol.id()) return c;
  }
  return 0;
}

bool Dim::isShiftOf(Symbol symbol) const noexcept {
  return !unknown_ && terms_.size() == 1 && terms_[0].first == symbol.id() && terms_[0].second == 1;
}

void Dim::normalise() {
  std::sort(terms_.begin(), terms_.end());
  std::vector<std::pair<int, std::int64_t>> merged;
  for (const auto& t : terms_) {
    if (!merged.empty() && merged.back().first == t.first) {
      merged.back().second += t.second;
    } else {
      merged.push_back(t);
    }
  }
  std::erase_if(merged, [](const auto& t) { return t.second == 0; });
  terms_ = std::move(merged);
}

// Sizes from a model file are untrusted: arithmetic that would overflow
// gives an unknown dimension, which later checks reject.
Dim Dim::operator+(const Dim& other) const {
  if (unknown_ || other.unknown_) return unknown();
  Dim r = *this;
  if (__builtin_add_overflow(r.constant_, other.constant_, &r.constant_)) return unknown();
  r.terms_.insert(r.terms_.end(), other.terms_.begin(), other.terms_.end());
  r.normalise();
  return r;
}

Dim Dim::operator-(const Dim& other) const {
  if (unknown_ || other.unknown_) return unknown();
  Dim r = *this;
  if (__builtin_sub_overflow(r.constant_, other.constant_, &r.constant_)) return unknown();
  for (const auto& [id, c] : other.terms_) {
    if (c == INT64_MIN) return unknown();
    r.terms_.emplace_back(id, -c);
  }
  r.normalise();
  return r;
}

Dim Dim::operator*(const Dim& other) const {
  if (unknown_ || other.unknown_) return unknown();
  const Dim* symbolic = this;
  std::int64_t factor = 0;
  if (other.isConstant()) {
    factor = other.constant_;
  } else if (isConstant()) {
    factor = constant_;
    symbolic = &other;
  } else {
    return unknown();
  }
  Dim r = *symbolic;
  if (__builtin_mul_overflow(r.constant_, factor, &r.constant_)) return unknown();
  for (auto& t : r.terms_) {
    if (__builtin_mul_overflow(t.second, factor, &t.second)) return unknown();
  }
  r.normalise();
  return r;
}

std::optional<Dim> Dim::dividedExactly(std::int64_t divisor) const {
  if (unknown_ || divisor == 0 || divisor == -1) return divisor == -1 ? std::optional<Dim>(-*this) : std::nullopt;
  if (constant_ % divisor != 0) return std::nullopt;
  Dim r = *this;
  r.constant_ /= divisor;
  for (auto& t : r.terms_) {
    if (t.second % divisor != 0) return std::nullopt;
    t.second /= divisor;
  }
  return r;
}

Dim Dim::floorDiv(std::int64_t divisor) const {
  if (divisor == 0 || unknown_) return unknown();
  if (divisor == -1) return -*this;
  if (isConstant()) {
    std::int64_t q = constant_ / divisor;
    if ((constant_ % divisor != 0) && ((constant_ < 0) != (divisor < 0))) --q;
    return Dim(q);
  }
  if (auto exact = dividedExactly(divisor)) return *exact;
  return unknown();
}

Dim Dim::substituted(Symbol symbol, std::int64_t value) const {
  if (unknown_) return *this;
  Dim r = *this;
  for (auto it = r.terms_.begin(); it != r.terms_.end(); ++it) {
    if (it->first == symbol.id()) {
      std::int64_t term = 0;
      if (__builtin_mul_overflow(it->second, value, &term) ||
          __builtin_add_overflow(r.constant_, term, &r.constant_)) {
        return unknown();
      }
      r.terms_.erase(it);
      break;
    }
  }
  return r;
}

std::string Dim::toString(const SymbolTable& symbols) const {
  if (unknown_) return "?";
  std::string text;
  for (const auto& [id, c] : terms_) {
    const std::string& name = symbols.nameOf(id);
    if (!text.empty()) text += c < 0 ? "-" : "+";
    else if (c < 0) text += "-";
    const std::int64_t magnitude = c < 0 ? -c : c;
    if (magnitude != 1) text += std::to_string(magnitude) + "*";
    text += name;
  }
  if (text.empty()) return std::to_string(constant_);
  if (constant_ > 0) text += "+" + std::to_string(constant_);
  if (constant_ < 0) text += "-" + std::to_string(-constant_);
  return text;
}

std::string toString(const DimShape& shape, const SymbolTable& symbols) {
  std::string text;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) text += ",";
    text += shape[i].toString(symbols);
  }
  return text;
}

bool isConcrete(const DimShape& shape) noexcept {
  return std::all_of(shape.begin(), shape.end(), [](const Dim& d) { return d.isConstant(); });
}

std::vector<std::int64_t> concrete(const DimShape& shape) {
  std::vector<std::int64_t> out;
  out.reserve(shape.size());
  for (const Dim& d : shape) out.push_back(d.value());
  return out;
}

DimShape dimsOf(const std::vector<std::int64_t>& shape) {
  return DimShape(shape.begin(), shape.end());
}

Dim product(const DimShape& shape, std::size_t begin, std::size_t end) {
  end = std::min(end, shape.size());
  Dim p(1);
  for (std::size_t i = begin; i < end; ++i) p = p * shape[i];
  return p;
}

}  // namespace platform::onnxrt

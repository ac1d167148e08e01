#include "platform/onnxrt/Core/Fact.h"

namespace platform::onnxrt {

Fact Fact::constant(Tensor value, std::optional<DataType> logical) {
  Fact f;
  f.type = logical.value_or(value.type());
  f.shape = dimsOf(value.shape());
  if ((value.type() == DataType::int64 || value.type() == DataType::int32) && value.rank() <= 1 &&
      value.elementCount() <= 64) {
    std::vector<Dim> dims;
    for (std::int64_t v : value.toInt64s()) dims.emplace_back(v);
    f.dims = std::move(dims);
  }
  f.value = std::make_shared<const Tensor>(std::move(value));
  return f;
}

std::string Fact::toString(const SymbolTable& symbols) const {
  std::string text = shape ? onnxrt::toString(*shape, symbols) : std::string("..");
  text += ",";
  text += type ? std::string(name(*type)) : std::string("?");
  return text;
}

std::optional<std::vector<Dim>> integerContents(const Fact& fact) {
  if (fact.dims) return fact.dims;
  if (fact.value && (fact.value->type() == DataType::int64 || fact.value->type() == DataType::int32 ||
                     fact.value->type() == DataType::boolean)) {
    std::vector<Dim> dims;
    for (std::int64_t v : fact.value->toInt64s()) dims.emplace_back(v);
    return dims;
  }
  return std::nullopt;
}

std::optional<std::vector<std::int64_t>> constantIntegers(const Fact& fact) {
  if (fact.value && fact.value->type() != DataType::float32) return fact.value->toInt64s();
  if (!fact.dims) return std::nullopt;
  std::vector<std::int64_t> out;
  for (const Dim& d : *fact.dims) {
    if (!d.isConstant()) return std::nullopt;
    out.push_back(d.value());
  }
  return out;
}

std::optional<Fact> unify(const Fact& a, const Fact& b) {
  Fact r = a;
  if (b.type) {
    if (r.type && *r.type != *b.type) return std::nullopt;
    r.type = b.type;
  }
  if (b.shape) {
    if (!r.shape) {
      r.shape = b.shape;
    } else {
      if (r.shape->size() != b.shape->size()) return std::nullopt;
      for (std::size_t i = 0; i < r.shape->size(); ++i) {
        Dim& x = (*r.shape)[i];
        const Dim& y = (*b.shape)[i];
        if (!x.isKnown()) {
          x = y;
        } else if (x.isConstant() && y.isConstant() && x.value() != y.value()) {
          return std::nullopt;
        } else if (!x.isConstant() && y.isConstant()) {
          x = y;
        }
      }
    }
  }
  if (!r.value && b.value) r.value = b.value;
  if (!r.dims && b.dims) r.dims = b.dims;
  return r;
}

}  // namespace platform::onnxrt

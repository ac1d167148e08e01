#include "platform/onnxrt/Graph/OnnxProto.h"

#include "platform/onnxrt/Core/OnnxError.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform::onnxrt {
namespace {

[[noreturn]] void malformed(const std::string& detail) {
  throw OnnxError(OnnxError::Kind::malformedModel, detail);
}

std::string tensorLabel(const onnx::TensorProto& proto) {
  return proto.name().empty() ? std::string("a tensor") : "tensor \"" + proto.name() + "\"";
}

template <class Repeated, class Out, class Convert>
void copyField(const Repeated& field, Out* out, std::int64_t count, const std::string& label, Convert convert) {
  if (field.size() != count) {
    malformed(label + " holds " + std::to_string(field.size()) + " values for " + std::to_string(count) +
              " elements");
  }
  for (std::int64_t i = 0; i < count; ++i) out[i] = convert(field.Get(static_cast<int>(i)));
}

}  // namespace

namespace {
Tensor fromProto(const onnx::TensorProto& proto, const TensorLimits& limits, bool widen);
}  // namespace

Tensor tensorFromProto(const onnx::TensorProto& proto, const TensorLimits& limits) {
  return fromProto(proto, limits, false);
}

Tensor widenedTensorFromProto(const onnx::TensorProto& proto, const TensorLimits& limits) {
  Tensor t = fromProto(proto, limits, true);
  return t.type() == DataType::float16 ? t.toType(DataType::float32) : t;
}

namespace {

// Float32 or float16 values in a file's bytes, made float32 when read.
class MappedWeights final : public Tensor::Source {
 public:
  MappedWeights(std::span<const std::byte> raw, std::uint64_t offset, bool halves, std::shared_ptr<const void> keepAlive)
      : raw_(raw), offset_(offset), halves_(halves), keepAlive_(std::move(keepAlive)) {}
  void fill(void* out) override {
    if (!halves_) {
      std::memcpy(out, raw_.data(), raw_.size());
      return;
    }
    // The file's halves need not be aligned: converted through a buffer.
    auto* floats = static_cast<float*>(out);
    const std::int64_t count = static_cast<std::int64_t>(raw_.size() / 2);
    std::vector<std::uint16_t> halves(static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 16)));
    for (std::int64_t i = 0; i < count; i += static_cast<std::int64_t>(halves.size())) {
      const std::int64_t n = std::min<std::int64_t>(count - i, static_cast<std::int64_t>(halves.size()));
      std::memcpy(halves.data(), raw_.data() + i * 2, static_cast<std::size_t>(n) * 2);
      halvesToFloats(halves.data(), floats + i, n);
    }
  }
  std::optional<Origin> origin() const override { return Origin{offset_, raw_.size()}; }

 private:
  std::span<const std::byte> raw_;
  std::uint64_t offset_;
  bool halves_;
  std::shared_ptr<const void> keepAlive_;
};

std::int64_t checkedCount(const Shape& shape, const std::string& label) {
  try {
    return elementCount(shape);
  } catch (const OnnxError&) {
    malformed(label + " has an invalid shape " + toString(shape));
  }
}

// Values in the file itself, in one piece: the only form read.
void requireInline(const onnx::TensorProto& proto, const std::string& label) {
  if (proto.data_location() == onnx::TensorProto::EXTERNAL || proto.external_data_size() > 0) {
    throw OnnxError(OnnxError::Kind::unsupportedModel, label + " keeps its data in an external file");
  }
  if (proto.has_segment()) throw OnnxError(OnnxError::Kind::unsupportedModel, label + " is segmented");
}

}  // namespace

Tensor deferredTensorFromProto(const onnx::TensorProto& proto, std::span<const std::byte> raw, std::uint64_t offset,
                               std::shared_ptr<const void> keepAlive, const TensorLimits& limits) {
  const std::string label = tensorLabel(proto);
  requireInline(proto, label);
  const auto type = dataTypeFromOnnx(proto.data_type());
  if (type != DataType::float32 && type != DataType::float16) malformed(label + " changed its element type");
  Shape shape(proto.dims().begin(), proto.dims().end());
  const std::int64_t count = checkedCount(shape, label);
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * elementSize(*type);
  if (raw.size() != bytes) {
    malformed(label + " holds " + std::to_string(raw.size()) + " bytes of data for shape " + toString(shape));
  }
  if (bytes > limits.maxTensorBytes) {
    throw OnnxError(OnnxError::Kind::limitExceeded, label + " of shape " + toString(shape) + " is too large");
  }
  return Tensor::deferred(DataType::float32, std::move(shape),
                          std::make_shared<MappedWeights>(raw, offset, *type == DataType::float16, std::move(keepAlive)));
}

namespace {

Tensor fromProto(const onnx::TensorProto& proto, const TensorLimits& limits, bool widen) {
  const std::string label = tensorLabel(proto);
  requireInline(proto, label);
  const auto type = dataTypeFromOnnx(proto.data_type());
  if (!type) {
    throw OnnxError(OnnxError::Kind::unsupportedModel,
                    label + " has element type " + std::string(onnxTypeName(proto.data_type())));
  }
  Shape shape(proto.dims().begin(), proto.dims().end());
  const std::int64_t count = checkedCount(shape, label);
  const std::size_t size = elementSize(*type);
  // At most 2^48 elements of at most 8 bytes: no overflow.
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * size;
  const std::uint64_t held = proto.has_raw_data() ? proto.raw_data().size() * std::uint64_t{1}
                             : *type == DataType::float32 ? static_cast<std::uint64_t>(proto.float_data_size()) * size
                             : *type == DataType::int64   ? static_cast<std::uint64_t>(proto.int64_data_size()) * size
                                                          : static_cast<std::uint64_t>(proto.int32_data_size()) * size;
  if (held != bytes) {
    malformed(label + " holds " + std::to_string(held) + " bytes of data for shape " + toString(shape));
  }
  if (bytes > limits.maxTensorBytes) {
    throw OnnxError(OnnxError::Kind::limitExceeded, label + " of shape " + toString(shape) + " is too large");
  }
  if (proto.has_raw_data() && widen && *type == DataType::float16) {
    Tensor t(DataType::float32, shape);
    std::vector<std::uint16_t> halves(static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 16)));
    for (std::int64_t i = 0; i < count; i += static_cast<std::int64_t>(halves.size())) {
      const std::int64_t n = std::min<std::int64_t>(count - i, static_cast<std::int64_t>(halves.size()));
      std::memcpy(halves.data(), proto.raw_data().data() + i * 2, static_cast<std::size_t>(n) * 2);
      halvesToFloats(halves.data(), t.data<float>() + i, n);
    }
    return t;
  }
  if (proto.has_raw_data()) {
    Tensor t(*type, shape);
    if (bytes) std::memcpy(t.rawData(), proto.raw_data().data(), bytes);
    if (*type == DataType::boolean) {
      auto* b = static_cast<std::uint8_t*>(t.rawData());
      for (std::int64_t i = 0; i < count; ++i) b[i] = b[i] != 0;
    }
    return t;
  }
  Tensor t(*type, shape);
  switch (*type) {
    case DataType::float32:
      copyField(proto.float_data(), t.data<float>(), count, label, [](float v) { return v; });
      break;
    case DataType::int64:
      copyField(proto.int64_data(), t.data<std::int64_t>(), count, label, [](std::int64_t v) { return v; });
      break;
    case DataType::int32:
      copyField(proto.int32_data(), t.data<std::int32_t>(), count, label, [](std::int32_t v) { return v; });
      break;
    case DataType::float16:
      copyField(proto.int32_data(), t.data<std::uint16_t>(), count, label,
                [](std::int32_t v) { return static_cast<std::uint16_t>(v); });
      break;
    case DataType::boolean:
      copyField(proto.int32_data(), static_cast<std::uint8_t*>(t.rawData()), count, label,
                [](std::int32_t v) { return static_cast<std::uint8_t>(v != 0); });
      break;
    case DataType::int8:
      copyField(proto.int32_data(), t.data<std::int8_t>(), count, label,
                [](std::int32_t v) { return static_cast<std::int8_t>(v); });
      break;
    case DataType::uint8:
      copyField(proto.int32_data(), t.data<std::uint8_t>(), count, label,
                [](std::int32_t v) { return static_cast<std::uint8_t>(v); });
      break;
  }
  return t;
}

}  // namespace

void tensorToProto(const Tensor& tensor, onnx::TensorProto& proto) {
  proto.set_data_type(onnxCode(tensor.type()));
  proto.clear_dims();
  for (std::int64_t d : tensor.shape()) proto.add_dims(d);
  proto.set_raw_data(std::string(static_cast<const char*>(tensor.rawData()), tensor.byteSize()));
}

Attributes attributesFromProto(const onnx::NodeProto& node, const TensorLimits& limits) {
  Attributes attributes;
  for (const auto& a : node.attribute()) {
    if (!a.ref_attr_name().empty()) malformed("attribute " + a.name() + " refers to a function attribute");
    switch (a.type()) {
      case onnx::AttributeProto::INT: attributes.set(a.name(), static_cast<std::int64_t>(a.i())); break;
      case onnx::AttributeProto::FLOAT: attributes.set(a.name(), a.f()); break;
      case onnx::AttributeProto::STRING: attributes.set(a.name(), a.s()); break;
      case onnx::AttributeProto::TENSOR: attributes.set(a.name(), tensorFromProto(a.t(), limits)); break;
      case onnx::AttributeProto::INTS:
        attributes.set(a.name(), std::vector<std::int64_t>(a.ints().begin(), a.ints().end()));
        break;
      case onnx::AttributeProto::FLOATS:
        attributes.set(a.name(), std::vector<float>(a.floats().begin(), a.floats().end()));
        break;
      case onnx::AttributeProto::STRINGS:
        attributes.set(a.name(), std::vector<std::string>(a.strings().begin(), a.strings().end()));
        break;
      case onnx::AttributeProto::GRAPH:
      case onnx::AttributeProto::GRAPHS:
        break;  // subgraphs are read with the node
      default:
        throw OnnxError(OnnxError::Kind::unsupportedOperator,
                        "attribute " + a.name() + " holds a sparse tensor or a type", node.name(),
                        node.op_type());
    }
  }
  return attributes;
}

void attributesToProto(const Attributes& attributes, onnx::NodeProto& node) {
  for (const auto& [name, value] : attributes.all()) {
    auto* a = node.add_attribute();
    a->set_name(name);
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::int64_t>) {
            a->set_type(onnx::AttributeProto::INT);
            a->set_i(v);
          } else if constexpr (std::is_same_v<T, float>) {
            a->set_type(onnx::AttributeProto::FLOAT);
            a->set_f(v);
          } else if constexpr (std::is_same_v<T, std::string>) {
            a->set_type(onnx::AttributeProto::STRING);
            a->set_s(v);
          } else if constexpr (std::is_same_v<T, Tensor>) {
            a->set_type(onnx::AttributeProto::TENSOR);
            tensorToProto(v, *a->mutable_t());
          } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) {
            a->set_type(onnx::AttributeProto::INTS);
            for (auto x : v) a->add_ints(x);
          } else if constexpr (std::is_same_v<T, std::vector<float>>) {
            a->set_type(onnx::AttributeProto::FLOATS);
            for (auto x : v) a->add_floats(x);
          } else {
            a->set_type(onnx::AttributeProto::STRINGS);
            for (const auto& x : v) a->add_strings(x);
          }
        },
        value);
  }
}

Fact factFromProto(const onnx::TypeProto& type, SymbolTable& symbols, bool keepSymbols) {
  Fact fact;
  if (!type.has_tensor_type()) return fact;
  const auto& tensor = type.tensor_type();
  if (tensor.elem_type() != 0) {
    if (auto t = dataTypeFromOnnx(tensor.elem_type())) fact.type = *t;
  }
  if (tensor.has_shape()) {
    DimShape shape;
    for (const auto& d : tensor.shape().dim()) {
      if (d.has_dim_value()) {
        if (d.dim_value() < 0) malformed("a declared dimension is negative");
        shape.emplace_back(static_cast<std::int64_t>(d.dim_value()));
      } else if (d.has_dim_param() && !d.dim_param().empty() && keepSymbols) {
        shape.emplace_back(symbols.symbol(d.dim_param()));
      } else {
        shape.push_back(Dim::unknown());
      }
    }
    fact.shape = std::move(shape);
  }
  return fact;
}

Tensor decodeTensorProto(std::span<const std::byte> bytes, const TensorLimits& limits) {
  onnx::TensorProto proto;
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX) || !proto.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    malformed("the tensor bytes do not parse");
  }
  return tensorFromProto(proto, limits);
}

Tensor decodeTensorProto(std::string_view bytes, const TensorLimits& limits) {
  return decodeTensorProto(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())), limits);
}

std::string encodeTensorProto(const Tensor& tensor, std::string_view name) {
  onnx::TensorProto proto;
  tensorToProto(tensor, proto);
  proto.set_name(std::string(name));
  return proto.SerializeAsString();
}

}  // namespace platform::onnxrt

#include "platform/onnxrt/Graph/WeightSplit.h"

#include <algorithm>
#include <cstring>

namespace platform::onnxrt {
namespace weight_split {

// Field numbers of onnx.proto: ModelProto.graph, GraphProto.initializer,
// TensorProto.data_type and raw_data; element types FLOAT and FLOAT16.
constexpr std::uint32_t modelGraph = 7;
constexpr std::uint32_t graphInitializer = 5;
constexpr std::uint32_t tensorDataType = 2;
constexpr std::uint32_t tensorRawData = 9;
constexpr std::uint64_t onnxFloat = 1;
constexpr std::uint64_t onnxFloat16 = 10;
constexpr int lengthDelimited = 2;
// Bytes sampled at each end of a weight left out.
constexpr std::size_t sampled = 64;

class Reader {
 public:
  Reader(const std::byte* begin, const std::byte* end) : p_(begin), end_(end) {}
  bool done() const { return p_ == end_; }
  const std::byte* at() const { return p_; }

  bool varint(std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ == end_) return false;
      const auto b = static_cast<std::uint8_t>(*p_++);
      value |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }

  // One field: its number and wire type, and for a length-delimited one
  // its contents. False where the bytes end inside it or it is a group.
  bool field(std::uint32_t& number, int& wire, const std::byte*& begin, const std::byte*& end) {
    std::uint64_t key = 0;
    if (!varint(key) || (key >> 3) == 0 || (key >> 3) > 0x1fffffff) return false;
    number = static_cast<std::uint32_t>(key >> 3);
    wire = static_cast<int>(key & 7);
    begin = p_;
    std::uint64_t skip = 0;
    switch (wire) {
      case 0: {
        std::uint64_t ignored = 0;
        if (!varint(ignored)) return false;
        end = p_;
        return true;
      }
      case 1: skip = 8; break;
      case 5: skip = 4; break;
      case lengthDelimited:
        if (!varint(skip)) return false;
        begin = p_;
        break;
      default: return false;  // groups are not in onnx.proto
    }
    if (skip > static_cast<std::uint64_t>(end_ - p_)) return false;
    p_ += skip;
    end = p_;
    return true;
  }

 private:
  const std::byte* p_;
  const std::byte* end_;
};

void appendVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void appendBytes(std::string& out, const std::byte* begin, const std::byte* end) {
  out.append(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
}

void appendMessage(std::string& out, std::uint32_t number, const std::string& contents) {
  appendVarint(out, (static_cast<std::uint64_t>(number) << 3) | lengthDelimited);
  appendVarint(out, contents.size());
  out += contents;
}

struct Splitter {
  const std::byte* base;
  std::size_t fromBytes;
  WeightSplit& split;

  // A TensorProto; true when it was written to `out` without its raw bytes.
  bool tensor(const std::byte* begin, const std::byte* end, std::string& out) {
    Reader r(begin, end);
    std::uint64_t type = 0;
    int rawFields = 0;
    const std::byte* rawBegin = nullptr;
    const std::byte* rawEnd = nullptr;
    while (!r.done()) {
      std::uint32_t number = 0;
      int wire = 0;
      const std::byte* b = nullptr;
      const std::byte* e = nullptr;
      if (!r.field(number, wire, b, e)) return false;
      if (number == tensorDataType && wire == 0) {
        Reader(b, e).varint(type);
      } else if (number == tensorRawData && wire == lengthDelimited) {
        ++rawFields;
        rawBegin = b;
        rawEnd = e;
      }
    }
    // A field given twice is merged by the parser: left to it.
    if (rawFields != 1 || (type != onnxFloat && type != onnxFloat16) ||
        static_cast<std::size_t>(rawEnd - rawBegin) < fromBytes) {
      return false;
    }
    Reader again(begin, end);
    while (!again.done()) {
      const std::byte* fieldStart = again.at();
      std::uint32_t number = 0;
      int wire = 0;
      const std::byte* b = nullptr;
      const std::byte* e = nullptr;
      again.field(number, wire, b, e);
      if (b == rawBegin) continue;
      appendBytes(out, fieldStart, e);
    }
    appendVarint(out, (static_cast<std::uint64_t>(tensorRawData) << 3) | lengthDelimited);
    appendVarint(out, 1);
    out.push_back('\0');
    split.initializers.push_back(WeightSplit::Place{static_cast<std::uint64_t>(rawBegin - base),
                                                    static_cast<std::uint64_t>(rawEnd - rawBegin)});
    return true;
  }

  // Copies the fields of [begin, end) to `out`, but those `rewrite`
  // writes itself (it returns 1 for written, 0 for copy as they are, -1
  // for malformed).
  template <class Rewrite>
  bool fields(const std::byte* begin, const std::byte* end, std::string& out, Rewrite&& rewrite) {
    Reader r(begin, end);
    while (!r.done()) {
      const std::byte* fieldStart = r.at();
      std::uint32_t number = 0;
      int wire = 0;
      const std::byte* b = nullptr;
      const std::byte* e = nullptr;
      if (!r.field(number, wire, b, e)) return false;
      const int done = wire == lengthDelimited ? rewrite(number, b, e) : 0;
      if (done < 0) return false;
      if (done == 0) appendBytes(out, fieldStart, e);
    }
    return true;
  }

  bool graph(const std::byte* begin, const std::byte* end, std::string& out) {
    return fields(begin, end, out, [&](std::uint32_t number, const std::byte* b, const std::byte* e) {
      if (number != graphInitializer) return 0;
      std::string stripped;
      if (tensor(b, e, stripped)) {
        appendMessage(out, number, stripped);
        return 1;
      }
      split.initializers.emplace_back();
      return 0;
    });
  }

  bool model(const std::byte* begin, const std::byte* end) {
    return fields(begin, end, split.rest, [&](std::uint32_t number, const std::byte* b, const std::byte* e) {
      if (number != modelGraph) return 0;
      std::string contents;
      if (!graph(b, e, contents)) return -1;
      appendMessage(split.rest, number, contents);
      return 1;
    });
  }
};

}  // namespace weight_split

std::uint64_t byteDigest(std::span<const std::byte> bytes, std::uint64_t seed) noexcept {
  // Four independent lanes of multiply and shift, folded at the end.
  constexpr std::uint64_t m = 0x9e3779b97f4a7c15ull;
  const std::size_t n = bytes.size();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::uint64_t h[4] = {seed ^ n, m, ~n, 0x2545f4914f6cdd1dull ^ seed};
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    for (int lane = 0; lane < 4; ++lane) {
      std::uint64_t w;
      std::memcpy(&w, p + i + 8 * lane, 8);
      h[lane] = (h[lane] ^ w) * m;
      h[lane] ^= h[lane] >> 29;
    }
  }
  for (int lane = 0; i < n; ++i, lane = (lane + 1) % 4) {
    h[lane] = (h[lane] ^ p[i]) * m;
    h[lane] ^= h[lane] >> 29;
  }
  auto mix = [](std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    return x ^ (x >> 33);
  };
  return mix(mix(mix(mix(h[0]) ^ h[1]) ^ h[2]) ^ h[3]);
}

std::optional<WeightSplit> splitLargeWeights(std::span<const std::byte> bytes, std::size_t fromBytes) {
  WeightSplit split;
  split.rest.reserve(std::min<std::size_t>(bytes.size(), std::size_t{1} << 20));
  weight_split::Splitter splitter{bytes.data(), std::max<std::size_t>(fromBytes, 2 * weight_split::sampled), split};
  if (!splitter.model(bytes.data(), bytes.data() + bytes.size())) return std::nullopt;
  std::uint64_t digest =
      byteDigest(std::as_bytes(std::span<const char>(split.rest.data(), split.rest.size())), bytes.size());
  for (const auto& place : split.initializers) {
    if (!place) continue;
    const std::byte* w = bytes.data() + place->offset;
    digest = byteDigest({w, weight_split::sampled}, digest);
    digest = byteDigest({w + place->bytes - weight_split::sampled, weight_split::sampled}, digest);
  }
  split.digest = digest;
  return split;
}

}  // namespace platform::onnxrt

#include "Dezerezizi/Foundation/ANEMemoryUtils.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/ml/Arrays/ElementCopy.h"

namespace dezerezizi {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using Error = ANEMemoryUtils::ANEMemoryError;

ANEMemoryUtils::ANEMemoryError::ANEMemoryError(Case which) : std::runtime_error(description(which)), case_(which) {}

const char* ANEMemoryUtils::ANEMemoryError::description(Case which) noexcept {
  switch (which) {
    case Case::allocationFailed: return "Failed to allocate ANE-aligned memory.";
    case Case::invalidShape: return "Invalid shape for ANE-aligned array.";
    case Case::unsupportedDataType: return "Unsupported MLMultiArray data type for ANE memory operation.";
    case Case::invalidArrayBounds: return "Array bounds exceeded for zero-copy view.";
  }
  return "ANE memory operation failed.";
}

std::size_t ANEMemoryUtils::elementSize(MultiArrayDataType dataType) noexcept {
  switch (dataType) {
    case MultiArrayDataType::float16: return 2;
    case MultiArrayDataType::float64: return 8;
    default: return 4;
  }
}

std::vector<std::int64_t> ANEMemoryUtils::calculateOptimalStrides(const std::vector<std::int64_t>& shape) {
  const std::size_t rank = shape.size();
  std::vector<std::int64_t> strides(rank);
  if (rank == 0) return strides;
  strides[rank - 1] = 1;
  if (rank == 1) return strides;
  const std::int64_t inner = shape[rank - 1];
  const std::int64_t padded = (inner + aneTileSize - 1) / aneTileSize * aneTileSize;
  strides[rank - 2] = padded;
  for (std::size_t d = rank - 2; d-- > 0;) strides[d] = strides[d + 1] * shape[d + 1];
  return strides;
}

std::int64_t ANEMemoryUtils::span(const std::vector<std::int64_t>& shape,
                                  const std::vector<std::int64_t>& strides) noexcept {
  if (shape.empty() || strides.empty()) return 0;
  return strides[0] * shape[0];
}

namespace {

// Storage bytes of an aligned array: span x element size rounded up to 64,
// and 64 for nothing; none when the shape is unusable.
std::optional<std::size_t> storageBytes(const std::vector<std::int64_t>& shape, MultiArrayDataType type) {
  constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 64;
  // The padded span, built without overflow.
  std::int64_t span = shape.empty() ? 0 : 1;
  for (std::size_t d = 0; d < shape.size(); ++d) {
    std::int64_t extent = shape[d];
    if (extent < 0) return std::nullopt;
    if (d + 1 == shape.size() && shape.size() >= 2) {
      extent = (extent + ANEMemoryUtils::aneTileSize - 1) / ANEMemoryUtils::aneTileSize * ANEMemoryUtils::aneTileSize;
    }
    if (extent != 0 && span > limit / extent) return std::nullopt;
    span *= extent;
  }
  const auto size = static_cast<std::int64_t>(ANEMemoryUtils::elementSize(type));
  if (span > limit / size) return std::nullopt;
  const std::int64_t bytes = span * size;
  if (bytes == 0) return ANEMemoryUtils::aneAlignment;
  return static_cast<std::size_t>((bytes + 63) / 64 * 64);
}

}  // namespace

std::size_t ANEMemoryUtils::alignedByteCount(const std::vector<std::int64_t>& shape, MultiArrayDataType dataType) {
  const std::optional<std::size_t> bytes = storageBytes(shape, dataType);
  if (!bytes) throw Error(Error::Case::invalidShape);
  return *bytes;
}

MultiArray ANEMemoryUtils::createAlignedArray(const std::vector<std::int64_t>& shape, MultiArrayDataType dataType,
                                              bool zeroClear) {
  const std::size_t bytes = alignedByteCount(shape, dataType);
  void* memory = nullptr;
  if (::posix_memalign(&memory, aneAlignment, bytes) != 0 || !memory) throw Error(Error::Case::allocationFailed);
  if (zeroClear) std::memset(memory, 0, bytes);
  try {
    return MultiArray(memory, shape, dataType, calculateOptimalStrides(shape), [](void* p) { std::free(p); });
  } catch (...) {
    std::free(memory);
    throw;
  }
}

MultiArray ANEMemoryUtils::createZeroCopyView(const MultiArray& source, std::int64_t offset,
                                              const std::vector<std::int64_t>& shape,
                                              const std::optional<std::vector<std::int64_t>>& strides) {
  const std::vector<std::int64_t> viewStrides = strides.value_or(calculateOptimalStrides(shape));
  const auto size = static_cast<std::int64_t>(elementSize(source.dataType()));
  const std::int64_t viewSpan = span(shape, viewStrides);
  const std::int64_t sourceSpan = span(source.shape(), source.strides());
  constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 16;
  if (offset < 0 || viewSpan < 0 || offset > limit - viewSpan || (offset + viewSpan) * size > sourceSpan * size) {
    throw Error(Error::Case::invalidShape);
  }
  auto* start = static_cast<std::byte*>(source.dataPointer()) + offset * size;
  return MultiArray(start, shape, source.dataType(), viewStrides);
}

void ANEMemoryUtils::copyArray(const MultiArray& source, const MultiArray& destination) {
  const std::vector<std::int64_t>& shape = source.shape();
  if (shape.empty()) return;
  if (shape != destination.shape()) throw Error(Error::Case::invalidShape);
  if (source.dataType() != destination.dataType()) throw Error(Error::Case::unsupportedDataType);
  if (source.strides().size() < shape.size() || destination.strides().size() < shape.size() ||
      source.strides().back() != 1 || destination.strides().back() != 1) {
    throw Error(Error::Case::invalidShape);
  }
  if (source.strides() == destination.strides()) {
    // One block, padding between rows included. It ends with the last
    // element: memory after it need not belong to either array.
    if (source.count() > 0 && source.dataPointer() != destination.dataPointer()) {
      std::memmove(destination.dataPointer(), source.dataPointer(), source.byteLength());
    }
    return;
  }
  // Row by row; rows of one type copy as byte moves.
  const auto element = platform::ml::elementTypeOf(source.dataType());
  platform::ml::copyElements(shape, {source.dataPointer(), element, source.strides()},
                             {destination.dataPointer(), element, destination.strides()});
}

MultiArray ANEMemoryUtils::convertToFloat16(const MultiArray& source) {
  if (source.dataType() != MultiArrayDataType::float32) throw Error(Error::Case::unsupportedDataType);
  const std::vector<std::int64_t>& shape = source.shape();
  MultiArray half = createAlignedArray(shape, MultiArrayDataType::float16, false);
  using platform::ml::ElementType;
  const bool dense = shape.size() == 1 || (shape.size() >= 2 && shape.back() % aneTileSize == 0);
  if (dense && source.strides() == half.strides()) {
    // Storage order is element order on both sides: one row of count values.
    const std::int64_t count[] = {source.count()};
    const std::int64_t unit[] = {1};
    platform::ml::copyElements(count, {source.dataPointer(), ElementType::float32, unit},
                               {half.dataPointer(), ElementType::float16, unit});
    return half;
  }
  // Padded (or otherwise laid out) sources convert row by row over their
  // strides; the padding of the new array is zero.
  std::memset(half.dataPointer(), 0, alignedByteCount(shape, MultiArrayDataType::float16));
  platform::ml::copyElements(shape, {source.dataPointer(), ElementType::float32, source.strides()},
                             {half.dataPointer(), ElementType::float16, half.strides()});
  return half;
}

}  // namespace dezerezizi

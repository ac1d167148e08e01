/*
 * Allocates, clears and copies the tensors that carry a stream's memory from one chunk to the
 * next. The operations on a whole state go by the order of arrays(), which has to match
 * featureNames because LSEENDInput pairs the two by index. reset and copy can be const since they
 * change the storage behind the handles, not the handles.
 */
#include "Dezerezizi/Diarization/LSEEND/LSEENDState.h"

#include <cstring>

#include "Dezerezizi/Foundation/ANEMemoryUtils.h"

namespace dezerezizi {

namespace {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

MultiArray zeroArray(const std::vector<std::int64_t>& shape) {
  return ANEMemoryUtils::createAlignedArray(shape, MultiArrayDataType::float32, true);
}

// Every float of the storage, padding included.
void clear(const MultiArray& array) {
  // Zero bytes are 0.0f in float32. Empty arrays, as with encNLayers 0, are skipped because memset
  // must not be given a null pointer.
  if (array.byteLength() > 0) std::memset(array.dataPointer(), 0, array.byteLength());
}

}  // namespace

// Expects validated metadata, as headDim() divides by nHeads.
LSEENDState::LSEENDState(const LSEENDMetadata& m)
    : encRetKv(zeroArray({m.encNLayers, 1, m.nHeads, m.headDim(), m.headDim()})),
      encRetScale(zeroArray({m.encNLayers, 1})),
      encConvCache(zeroArray({m.encNLayers, 1, m.convKernelSize, m.nUnits})),
      cnnWindow(zeroArray({1, m.nUnits, 2 * m.convDelay})),
      decRetKv(zeroArray({m.decNLayers, m.maxNspks, m.nHeads, m.headDim(), m.headDim()})),
      decRetScale(zeroArray({m.decNLayers, 1})) {
  reset();
}

// Adopts the handles without comparing shapes. All six parameters have one type, so arguments in
// the wrong order would still compile.
LSEENDState::LSEENDState(MultiArray encKv, MultiArray encScale, MultiArray encConv, MultiArray window, MultiArray decKv,
                         MultiArray decScale)
    : encRetKv(std::move(encKv)),
      encRetScale(std::move(encScale)),
      encConvCache(std::move(encConv)),
      cnnWindow(std::move(window)),
      decRetKv(std::move(decKv)),
      decRetScale(std::move(decScale)) {}

std::array<MultiArray, 6> LSEENDState::arrays() const {
  return {encRetKv, encRetScale, encConvCache, cnnWindow, decRetKv, decRetScale};
}

void LSEENDState::reset() const {
  // Clears in place, so output backings already bound to these arrays stay valid.
  for (const auto& array : arrays()) clear(array);
}

LSEENDState LSEENDState::clone() const {
  const auto copyOf = [](const MultiArray& source) {
    // Shape and type come from the source, so this also works for a state built from given arrays.
    MultiArray out = ANEMemoryUtils::createAlignedArray(source.shape(), source.dataType(), true);
    ANEMemoryUtils::copyArray(source, out);
    return out;
  };
  return {copyOf(encRetKv),  copyOf(encRetScale), copyOf(encConvCache),
          copyOf(cnnWindow), copyOf(decRetKv),    copyOf(decRetScale)};
}

void LSEENDState::copy(const LSEENDState& into) const {
  const auto from = arrays();
  const auto to = into.arrays();
  for (std::size_t i = 0; i < from.size(); ++i) ANEMemoryUtils::copyArray(from[i], to[i]);
}

}  // namespace dezerezizi

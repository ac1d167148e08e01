// Which LocalVQE model an enhancer runs and where: the variant, the chunk
// length of one model call and the compute units. The default is v1.3 at
// 256 ms on the CPU only.
#pragma once

#include <cstdint>
#include <string>

#include "Dezerezizi/ModelRegistry/LocalVqeChunk.h"
#include "Dezerezizi/ModelRegistry/LocalVqeVariant.h"
#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi {

struct LocalVqeConfig {
  LocalVqeVariant variant = LocalVqeVariant::v13;
  LocalVqeChunk chunk = LocalVqeChunk::batch256ms;
  platform::ml::ComputeUnits computeUnits = platform::ml::ComputeUnits::cpuOnly;

  // The registry's file of this variant and chunk, "localvqe-v1.3-4.8M-256ms.mlmodelc".
  std::string modelFileName() const;
  // The registry's variant text, "v1.3-256ms".
  std::string variantKey() const;
  std::int64_t samplesPerCall() const noexcept { return dezerezizi::samplesPerCall(chunk); }

  bool operator==(const LocalVqeConfig&) const = default;
};

}  // namespace dezerezizi

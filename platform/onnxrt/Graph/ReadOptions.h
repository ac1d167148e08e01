// How a model is read from its bytes.
#pragma once

#include "platform/onnxrt/Core/TensorCoding.h"

#include <cstddef>
#include <memory>

namespace platform::onnxrt {

struct ReadOptions {
  // Drop what the file states about its outputs' types and shapes; analysis
  // derives them.
  bool ignoreOutputFacts = false;
  TensorLimits limits;
  // Largest model accepted, in bytes (protobuf cannot go past 2 GiB).
  std::size_t maxModelBytes = std::size_t{2} << 30;
  // Set when the bytes stay valid for as long as this lives: large floating
  // weights are then not copied out of them but read from them when
  // something first needs their values.
  std::shared_ptr<const void> keepAlive;
};

}  // namespace platform::onnxrt

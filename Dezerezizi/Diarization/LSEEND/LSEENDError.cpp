/*
 * Builds the error for using the diarizer before a model is installed, and the size mismatch error
 * that names both counts.
 */
#include "Dezerezizi/Diarization/LSEEND/LSEENDError.h"

namespace dezerezizi {

LSEENDError LSEENDError::notInitialized() {
  return {Kind::notInitialized, "LS-EEND diarizer not initialized. Load a model first."};
}

LSEENDError inputSizeMismatch(std::int64_t given, std::int64_t expected) {
  return LSEENDError::invalidInputSize("Input size mismatch: new=" + std::to_string(given) +
                                       " expected=" + std::to_string(expected));
}

}  // namespace dezerezizi

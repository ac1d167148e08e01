/*
 * Supplies the synthesizer's shared logger and a guard that throws when a requested number of
 * cache positions would not fit.
 */
#include "Dezerezizi/PocketTts/PocketTtsSynthesizer.h"

#include <string>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsConstants.h"

namespace dezerezizi {

const AppLogger& PocketTtsSynthesizer::logger() {
  static const AppLogger instance("PocketTtsSynthesizer");
  return instance;
}

// The room left is found by subtraction, so a huge request cannot overflow a sum. With capacity
// 512, position 500 accepts 12 more but throws for 13.
void PocketTtsSynthesizer::checkCapacity(std::int64_t position, std::int64_t additional) {
  constexpr std::int64_t capacity = PocketTtsConstants::kvCacheCapacity;
  // A negative position taken as unsigned is far beyond the capacity.
  if (position >= 0 && position <= capacity && additional >= 0 && capacity - position >= additional) return;
  throw PocketTTSError::processingFailed("PocketTTS KV cache capacity exceeded: position " + std::to_string(position) +
                                         ", requested " + std::to_string(additional) +
                                         " additional position(s), capacity " + std::to_string(capacity));
}

}  // namespace dezerezizi

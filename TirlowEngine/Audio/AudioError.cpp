#include "TirlowEngine/Audio/AudioError.h"

namespace tirlow {

const char* AudioError::what() const noexcept {
  switch (kind_) {
    case Kind::unsupported: return "unsupported";
    case Kind::damaged: return "damaged";
    case Kind::missing: return "missing";
    case Kind::sampleRateTooLow: return "sampleRateTooLow";
    case Kind::diskFull: return "diskFull";
    case Kind::cancelled: return "cancelled";
  }
  return "audio error";
}

}  // namespace tirlow

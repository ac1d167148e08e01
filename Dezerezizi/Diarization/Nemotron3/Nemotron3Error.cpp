/*
 * Builds the full error text once, on construction, so that what() can return a pointer into the
 * object without allocating.
 */
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Error.h"

namespace dezerezizi {

namespace {

const char* prefix(Nemotron3Error::Kind kind) {
  switch (kind) {
    case Nemotron3Error::Kind::modelLoadFailed:
      return "Failed to load Nemotron 3 diarization model: ";
    case Nemotron3Error::Kind::inferenceFailed:
      return "Nemotron 3 diarization inference failed: ";
    case Nemotron3Error::Kind::invalidState:
      return "Invalid Nemotron 3 diarization state: ";
  }
  return "Invalid Nemotron 3 diarization state: ";
}

}  // namespace

// The text is put together from the members, as the `message` parameter has been moved from by
// then.
Nemotron3Error::Nemotron3Error(Kind kind, std::string message)
    : kind_(kind), message_(std::move(message)), description_(prefix(kind_) + message_) {}

}  // namespace dezerezizi

/*
 * Builds the whole message once, at construction, from a fixed prefix for the kind and the
 * caller's detail, so that what() can return a pointer into a stored string.
 */
#include "Dezerezizi/Cohere/CohereAsrError.h"

#include <string_view>
#include <utility>

namespace dezerezizi {

namespace {

std::string_view prefix(CohereAsrError::Kind kind) {
  switch (kind) {
    case CohereAsrError::Kind::modelNotFound: return "Model not found: ";
    case CohereAsrError::Kind::encodingFailed: return "Encoding failed: ";
    case CohereAsrError::Kind::decodingFailed: return "Decoding failed: ";
    case CohereAsrError::Kind::invalidInput: return "Invalid input: ";
    case CohereAsrError::Kind::generationFailed: return "Generation failed: ";
  }
  return "";
}

}  // namespace

// Members are initialised in declaration order, so description_ reads the filled detail_ and not
// the parameter it was moved from.
CohereAsrError::CohereAsrError(Kind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)), description_(std::string(prefix(kind)) + detail_) {}

}  // namespace dezerezizi

/*
 * Copies normalized spans into plain C records, each owning three malloc'ed strings. The
 * conversion is all or nothing: a single failed copy releases the records built so far.
 */
#include "textnorm/src/lib/c_span.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace textnorm {

char* c_string_copy(std::string_view bytes) noexcept {
  // A C reader would stop at an inner NUL and lose the rest, so such bytes are refused.
  if (bytes.find('\0') != std::string_view::npos) return nullptr;
  char* out = static_cast<char*>(std::malloc(bytes.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, bytes.data(), bytes.size());
  out[bytes.size()] = '\0';
  return out;
}

void release_c_spans(std::vector<TextNormSpan>& records) noexcept {
  for (auto& r : records) {
    // A record may be half built, and free accepts a null pointer.
    std::free(r.written);
    std::free(r.spoken);
    std::free(r.class_name);
  }
  records.clear();
}

std::optional<std::vector<TextNormSpan>> to_c_span(std::vector<NormalizedSpan> spans) {
  std::vector<TextNormSpan> records;
  // With the space set aside first, push_back does not reallocate, and so cannot throw while the
  // records hold raw strings.
  records.reserve(spans.size());
  for (const auto& span : spans) {
    const std::string_view name = std::holds_alternative<named_class>(span.token_class)
                                      ? class_name(std::get<named_class>(span.token_class))
                                      : std::string_view(std::get<std::string>(span.token_class));
    TextNormSpan record{span.start, span.end, c_string_copy(span.written), c_string_copy(span.spoken),
                        c_string_copy(name)};
    const bool complete = record.written != nullptr && record.spoken != nullptr && record.class_name != nullptr;
    // The record is stored before the check, so a failure also releases those of its strings that
    // were copied.
    records.push_back(record);
    if (!complete) {
      release_c_spans(records);
      return std::nullopt;
    }
  }
  return records;
}

}  // namespace textnorm

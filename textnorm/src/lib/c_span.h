// Span records of the C interface from the FST driver's span list.
#pragma once

#include "textnorm/src/fst/driver/driver.h"
#include "textnorm/src/lib/textnorm.h"

#include <optional>
#include <string_view>
#include <vector>

namespace textnorm {

// A malloc'ed NUL-terminated copy, or NULL when the bytes hold a NUL or
// memory runs out.
char* c_string_copy(std::string_view bytes) noexcept;

// Releases the three strings of each record.
void release_c_spans(std::vector<TextNormSpan>& records) noexcept;

// The records of every span, same order; none (with everything built so
// far released) when any string holds a NUL byte.
std::optional<std::vector<TextNormSpan>> to_c_span(std::vector<NormalizedSpan> spans);

}  // namespace textnorm

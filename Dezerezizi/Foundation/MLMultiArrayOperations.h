// Filling and copying multi-arrays: block moves and vector stores where the
// layouts allow, element by element otherwise.
#pragma once

#include "platform/ml/Arrays/MultiArray.h"

namespace dezerezizi {

// Sets every element to `value`. Dense storage takes one pass over its
// bytes (all zero bytes for 0, whatever the type); padded storage and
// non-zero half-precision values go element by element, so padding keeps
// what it held.
void fill(const platform::ml::MultiArray& array, double value);

// Copies all values of `source` into `destination` by linear index,
// converting between data types; one block move when types, shapes and
// strides are equal and the destination is dense. A source with more
// elements than the destination is refused (ModelError invalidArray)
// before anything is written.
void copyValues(const platform::ml::MultiArray& destination, const platform::ml::MultiArray& source);

}  // namespace dezerezizi

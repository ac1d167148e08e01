// 128-bit integers of the compiler, named once so -Wpedantic stays quiet.
#pragma once

namespace textnorm {
__extension__ typedef __int128 int128_t;
__extension__ typedef unsigned __int128 uint128_t;
}  // namespace textnorm

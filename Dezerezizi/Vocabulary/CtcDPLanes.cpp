// Compiled for AVX2 with FMA; called only when the processor has both.
#include "Dezerezizi/Vocabulary/CtcDPLanes.h"

#include <immintrin.h>

#include <limits>

namespace dezerezizi::ctcdp {

namespace {

// These repeat the values in CtcDPAlgorithm and must stay equal to them, or a path could count as
// alive in one recursion and dead in the other.
constexpr float impossible = -3.4028235e38f;
constexpr float dead = impossible / 2;

// State s fills the eight adjacent values from v + 8 * s, one per lane. The loads and stores are
// the unaligned kind, so the arrays need no special alignment.
inline __m256 at(const float* v, std::size_t state) { return _mm256_loadu_ps(v + state * lanes); }
inline __m256i at(const std::int32_t* v, std::size_t state) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + state * lanes));
}
inline void put(float* v, std::size_t state, __m256 x) { _mm256_storeu_ps(v + state * lanes, x); }
inline void put(std::int32_t* v, std::size_t state, __m256i x) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + state * lanes), x);
}
// a where the mask is clear, b where it is set.
inline __m256i select(__m256i a, __m256i b, __m256 mask) {
  return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), mask));
}

}  // namespace

// States sit two places up. Index 2 is the leading blank, symbol k is 2k + 3 and the blank after
// it 2k + 4, so two symbols use indices 2 to 6. Indices 0 and 1 are padding that lets the first
// symbol read s - 2 without a branch. They are not written here, so the caller must set them,
// along with the state before the first frame.
void laneAdvance(LaneGroup& group, const float* const* rows, const std::size_t* widths, std::size_t count,
                 std::int64_t firstFrame, std::int64_t blankId, float* outScores, std::int32_t* outStarts,
                 std::int32_t* outEnds) noexcept {
  const __m256 never = _mm256_set1_ps(impossible);
  const __m256 deadline = _mm256_set1_ps(dead);
  const __m256 zero = _mm256_setzero_ps();
  const std::size_t symbols = group.symbols;
  for (std::size_t j = 0; j < count; ++j) {
    // This is the number of frames consumed once row j is done, so row 0 of a block starting at
    // frame 40 gives 41. It is also the index of the next frame, which is why it serves both as a
    // start and as a one-past-the-end.
    const auto i = static_cast<std::int32_t>(firstFrame + static_cast<std::int64_t>(j) + 1);
    const float* row = rows[j];
    const std::size_t width = widths[j];
    // A negative id turns into a huge unsigned number and fails the width test, so one comparison
    // covers both ends. A row without the blank class charges nothing for blanks.
    const __m256 blank = _mm256_set1_ps(static_cast<std::uint64_t>(blankId) < width ? row[blankId] : 0.0f);
    const __m256i frame = _mm256_set1_epi32(i);
    const __m256i rowWidth = _mm256_set1_epi32(
        static_cast<std::int32_t>(width < static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())
                                      ? width
                                      : static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
    const float* ps = group.scores[group.flip];
    const std::int32_t* pb = group.starts[group.flip];
    const std::int32_t* pe = group.ends[group.flip];
    float* cs = group.scores[group.flip ^ 1];
    std::int32_t* cb = group.starts[group.flip ^ 1];
    std::int32_t* ce = group.ends[group.flip ^ 1];
    // State 0: free at every frame; entering the first symbol from it starts
    // the path at this frame.
    put(cs, 2, zero);
    put(cb, 2, frame);
    put(ce, 2, _mm256_setzero_si256());
    for (std::size_t k = 0; k < symbols; ++k) {
      {  // keyword symbol k
        const std::size_t s = 2 * k + 3;
        const __m256i column = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group.columns + k * lanes));
        const __m256i valid = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group.valid + k * lanes));
        // Lanes outside the mask load no memory and keep the impossible score, so a class beyond a
        // short row is never read.
        const __m256 inRow = _mm256_castsi256_ps(_mm256_and_si256(valid, _mm256_cmpgt_epi32(rowWidth, column)));
        __m256 emission = _mm256_mask_i32gather_ps(never, row, column, inRow, 4);
        const __m256 wildcard =
            _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(group.wildcards + k * lanes)));
        emission = _mm256_blendv_ps(emission, zero, wildcard);
        const __m256 skipAllowed =
            _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(group.skips + k * lanes)));
        const __m256 stay = at(ps, s);
        const __m256 advance = at(ps, s - 1);
        // A skip comes straight from the previous keyword symbol, leaving out the blank between
        // them. Lanes that may not do this see an impossible score.
        const __m256 skip = _mm256_blendv_ps(never, at(ps, s - 2), skipAllowed);
        // Ties prefer stay over advance over skip.
        const __m256 byAdvance = _mm256_cmp_ps(stay, advance, _CMP_LT_OQ);
        const __m256 first = _mm256_blendv_ps(stay, advance, byAdvance);
        const __m256i firstStart = select(at(pb, s), at(pb, s - 1), byAdvance);
        const __m256 bySkip = _mm256_cmp_ps(first, skip, _CMP_LT_OQ);
        const __m256 chosen = _mm256_blendv_ps(first, skip, bySkip);
        const __m256i start = select(firstStart, at(pb, s - 2), bySkip);
        // The comparison is "not less or equal", so a NaN counts as alive and carries on. Dead
        // lanes get the impossible score again, and their start and end become 0.
        const __m256 alive = _mm256_cmp_ps(chosen, deadline, _CMP_NLE_UQ);
        put(cs, s, _mm256_blendv_ps(never, _mm256_add_ps(chosen, emission), alive));
        put(cb, s, _mm256_and_si256(start, _mm256_castps_si256(alive)));
        put(ce, s, _mm256_and_si256(frame, _mm256_castps_si256(alive)));
      }
      {  // the blank after it, never entered by a skip
        const std::size_t s = 2 * k + 4;
        const __m256 stay = at(ps, s);
        const __m256 advance = at(ps, s - 1);
        const __m256 byAdvance = _mm256_cmp_ps(stay, advance, _CMP_LT_OQ);
        const __m256 chosen = _mm256_blendv_ps(stay, advance, byAdvance);
        const __m256i start = select(at(pb, s), at(pb, s - 1), byAdvance);
        // A blank inherits the end instead of taking this frame, so trailing blanks don't lengthen
        // the match.
        const __m256i end = select(at(pe, s), at(pe, s - 1), byAdvance);
        const __m256 alive = _mm256_cmp_ps(chosen, deadline, _CMP_NLE_UQ);
        put(cs, s, _mm256_blendv_ps(never, _mm256_add_ps(chosen, blank), alive));
        put(cb, s, _mm256_and_si256(start, _mm256_castps_si256(alive)));
        put(ce, s, _mm256_and_si256(end, _mm256_castps_si256(alive)));
      }
    }
    const std::size_t last = 2 * symbols + 1;
    const std::size_t final = last + 1;
    // On a tie the last symbol wins over the final blank. Start and end follow the same mask, so
    // all three outputs describe one path.
    const __m256 byFinal = _mm256_cmp_ps(at(cs, final), at(cs, last), _CMP_GT_OQ);
    _mm256_storeu_ps(outScores + j * lanes, _mm256_blendv_ps(at(cs, last), at(cs, final), byFinal));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(outStarts + j * lanes), select(at(cb, last), at(cb, final), byFinal));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(outEnds + j * lanes), select(at(ce, last), at(ce, final), byFinal));
    // The vector just written becomes the previous one. The flip stays in the group, so the next
    // call can carry on with the following block of frames.
    group.flip ^= 1;
  }
}

}  // namespace dezerezizi::ctcdp

/*
 * Builds a centroid-linkage tree by repeatedly merging the closest pair of active nodes. Each node
 * remembers its nearest active node with a smaller id, and a heap keyed on that distance yields
 * the next pair; a remembered neighbour that has since been merged away is looked up again only
 * when it reaches the top. Most scans first rank nodes in single precision and then measure the
 * close ones exactly. All state lives in one `Work`, filled, used and released within a single
 * call. The tree is written only after every merge has succeeded.
 */
#include "Dezerezizi/Diarization/Offline/ahc_centroid_linkage.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* The kernels are reached through these types so that the processor is examined once per call.
   Measure4 takes one point against four, MeasureRows4 four against one. */
typedef double (*Measure)(const double*, const double*, uint64_t);
typedef void (*Measure4)(const double*, const double* const*, uint64_t, double*);
typedef void (*MeasureRows4)(const double* const*, const double*, uint64_t, double*);
typedef void (*ShadowMeasure4)(const float*, const float* const*, uint64_t, float*);

/* Ids below n are input points; id n + j is the node made by merge j. Arrays indexed by id
   therefore cover 2n - 1 nodes. */
typedef struct {
  Measure measure;
  Measure4 measure4;
  MeasureRows4 measureRows4;
  ShadowMeasure4 shadow4;
  /* Borrowed from the caller and not freed by `release`. */
  const double* points;
  double* centroids; /* node k >= n at row k - n */
  /* Single-precision copies of every node (2n - 1 rows), scanned first:
   * half the memory traffic; only nodes within `margin` of the nearest
   * there are measured again exactly. NULL: every scan is exact. */
  float* shadow;
  /* In units of squared distance, like the distances it is added to. */
  double margin;
  /* Scratch for `nearestBelow`: the nodes of one scan with their approximate distances, in
     increasing id order. */
  int32_t* scanIds;
  float* scanDistances;
  /* Number of input points under the node, used as its weight when centroids are averaged. */
  int32_t* members;
  /* Nearest active node with a smaller id when last scanned. It may have been merged away since,
     which is noticed only when its owner reaches the top of the heap. */
  int32_t* candidate;
  /* Squared distance to the candidate, and the heap key. Nodes below an id only disappear, as new
     ones get larger ids, so an outdated value is still a lower bound. */
  double* candidateDistance;
  /* Next larger active id. Zero can mark an inactive node because the list is increasing and
     nothing precedes 0. */
  int32_t* next; /* 0: inactive */
  int32_t* prev;
  /* Smallest active id. It has no node below it, so it is the one active node kept out of the
     heap. */
  int32_t start;
  /* Node ids as a binary min-heap on candidateDistance. */
  int32_t* heap;
  /* Inverse of heap: position[heap[p]] == p for each p in use. It lets a node be removed or
     replaced without a search. */
  int32_t* position;
  int32_t heapSize;
  int32_t* mergeA;
  int32_t* mergeB;
  double* mergeDistance;
  uint64_t n;
  uint64_t d;
  /* Set by `consider` on a NaN distance and read by the main function after its scans, so the
     kernels need no error path. */
  int failed;
} Work;

/* The pointer refers to the input or to the centroid rows, so callers need not know which kind of
   node they hold. */
static const double* vectorOf(const Work* w, int32_t id) {
  if ((uint64_t)id < w->n) return w->points + (uint64_t)id * w->d;
  return w->centroids + ((uint64_t)id - w->n) * w->d;
}

/* Every squared distance is summed in one order, whatever the processor:
 * four lanes, lane l taking the components c with c mod 4 == l in
 * increasing order by fused multiply-add, then (lane 0 + lane 1) +
 * (lane 2 + lane 3). The vector kernels below compute exactly these sums,
 * four components at a time; the plain ones are the same sums one
 * component at a time, for processors without AVX2 and FMA. */
static double combineLanes(const double* lane) { return (lane[0] + lane[1]) + (lane[2] + lane[3]); }

/* Adds the last d mod 4 components. `from` is a multiple of 4, so c - from is the right lane: with
   d = 6, components 4 and 5 go to lanes 0 and 1. */
static void tailLanes(const double* x, const double* y, uint64_t from, uint64_t d, double* lane) {
  for (uint64_t c = from; c < d; ++c) {
    const double diff = x[c] - y[c];
    lane[c - from] = fma(diff, diff, lane[c - from]);
  }
}

static double squaredDistancePlain(const double* x, const double* y, uint64_t d) {
  double lane[4] = {0.0, 0.0, 0.0, 0.0};
  /* Clears the low two bits, giving the largest multiple of 4 not above d, such as 8 for 10. */
  const uint64_t whole = d & ~(uint64_t)3;
  for (uint64_t c = 0; c < whole; c += 4)
    for (int l = 0; l < 4; ++l) {
      const double diff = x[c + l] - y[c + l];
      lane[l] = fma(diff, diff, lane[l]);
    }
  tailLanes(x, y, whole, d, lane);
  return combineLanes(lane);
}

static void squaredDistances4Plain(const double* x, const double* const* y, uint64_t d, double* out) {
  for (int k = 0; k < 4; ++k) out[k] = squaredDistancePlain(x, y[k], d);
}

static void squaredDistancesRows4Plain(const double* const* x, const double* y, uint64_t d, double* out) {
  for (int k = 0; k < 4; ++k) out[k] = squaredDistancePlain(x[k], y, d);
}

/* Single-precision squared distances, for the first look only: any
 * summation order stays within the margin below. */
static void shadowDistances4Plain(const float* x, const float* const* y, uint64_t d, float* out) {
  for (int k = 0; k < 4; ++k) {
    float sum = 0.0f;
    for (uint64_t c = 0; c < d; ++c) {
      const float diff = x[c] - y[k][c];
      sum += diff * diff;
    }
    out[k] = sum;
  }
}

#if defined(__x86_64__)
#include <immintrin.h>

/* Enables these instructions for single functions, so the rest can run on any x86-64 processor.
   Such a function may be called only after `hasVectorUnit` has returned true. */
#define AHC_VECTOR __attribute__((target("avx2,fma")))

/* Leaves the register before the tail, so that the remaining components and the final sum go
   through the same code as the plain kernel. */
AHC_VECTOR static double finishLanes(__m256d acc, const double* x, const double* y, uint64_t whole, uint64_t d) {
  double lane[4];
  _mm256_storeu_pd(lane, acc);
  tailLanes(x, y, whole, d, lane);
  return combineLanes(lane);
}

AHC_VECTOR static double squaredDistanceVector(const double* x, const double* y, uint64_t d) {
  const uint64_t whole = d & ~(uint64_t)3;
  __m256d acc = _mm256_setzero_pd();
  for (uint64_t c = 0; c < whole; c += 4) {
    /* Unaligned loads, because neither the caller's points nor rows of arbitrary dimension need
       start on a 32-byte boundary. */
    const __m256d e = _mm256_sub_pd(_mm256_loadu_pd(x + c), _mm256_loadu_pd(y + c));
    acc = _mm256_fmadd_pd(e, e, acc);
  }
  return finishLanes(acc, x, y, whole, d);
}

/* One point against four: the point is read once for all four. */
AHC_VECTOR static void squaredDistances4Vector(const double* x, const double* const* y, uint64_t d, double* out) {
  const uint64_t whole = d & ~(uint64_t)3;
  const double *y0 = y[0], *y1 = y[1], *y2 = y[2], *y3 = y[3];
  __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd(), a2 = _mm256_setzero_pd(), a3 = _mm256_setzero_pd();
  for (uint64_t c = 0; c < whole; c += 4) {
    const __m256d v = _mm256_loadu_pd(x + c);
    const __m256d e0 = _mm256_sub_pd(v, _mm256_loadu_pd(y0 + c));
    const __m256d e1 = _mm256_sub_pd(v, _mm256_loadu_pd(y1 + c));
    const __m256d e2 = _mm256_sub_pd(v, _mm256_loadu_pd(y2 + c));
    const __m256d e3 = _mm256_sub_pd(v, _mm256_loadu_pd(y3 + c));
    a0 = _mm256_fmadd_pd(e0, e0, a0);
    a1 = _mm256_fmadd_pd(e1, e1, a1);
    a2 = _mm256_fmadd_pd(e2, e2, a2);
    a3 = _mm256_fmadd_pd(e3, e3, a3);
  }
  out[0] = finishLanes(a0, x, y0, whole, d);
  out[1] = finishLanes(a1, x, y1, whole, d);
  out[2] = finishLanes(a2, x, y2, whole, d);
  out[3] = finishLanes(a3, x, y3, whole, d);
}

/* Four points against one: the first scan takes rows four at a time, so
 * each point below them is read from memory once for four rows. */
AHC_VECTOR static void squaredDistancesRows4Vector(const double* const* x, const double* y, uint64_t d, double* out) {
  const uint64_t whole = d & ~(uint64_t)3;
  const double *x0 = x[0], *x1 = x[1], *x2 = x[2], *x3 = x[3];
  __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd(), a2 = _mm256_setzero_pd(), a3 = _mm256_setzero_pd();
  for (uint64_t c = 0; c < whole; c += 4) {
    const __m256d v = _mm256_loadu_pd(y + c);
    const __m256d e0 = _mm256_sub_pd(_mm256_loadu_pd(x0 + c), v);
    const __m256d e1 = _mm256_sub_pd(_mm256_loadu_pd(x1 + c), v);
    const __m256d e2 = _mm256_sub_pd(_mm256_loadu_pd(x2 + c), v);
    const __m256d e3 = _mm256_sub_pd(_mm256_loadu_pd(x3 + c), v);
    a0 = _mm256_fmadd_pd(e0, e0, a0);
    a1 = _mm256_fmadd_pd(e1, e1, a1);
    a2 = _mm256_fmadd_pd(e2, e2, a2);
    a3 = _mm256_fmadd_pd(e3, e3, a3);
  }
  out[0] = finishLanes(a0, x0, y, whole, d);
  out[1] = finishLanes(a1, x1, y, whole, d);
  out[2] = finishLanes(a2, x2, y, whole, d);
  out[3] = finishLanes(a3, x3, y, whole, d);
}

/* Adds the eight lanes in pairs. The order need not match the plain kernel's, since these sums
   serve only for preselection. */
AHC_VECTOR static float sumLanes(__m256 v) {
  float lane[8];
  _mm256_storeu_ps(lane, v);
  return ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

AHC_VECTOR static void shadowDistances4Vector(const float* x, const float* const* y, uint64_t d, float* out) {
  /* Rounds down to a multiple of 8, the number of floats in a register; up to seven components
     remain for the loop at the end. */
  const uint64_t whole = d & ~(uint64_t)7;
  const float *y0 = y[0], *y1 = y[1], *y2 = y[2], *y3 = y[3];
  __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
  for (uint64_t c = 0; c < whole; c += 8) {
    const __m256 v = _mm256_loadu_ps(x + c);
    const __m256 e0 = _mm256_sub_ps(v, _mm256_loadu_ps(y0 + c));
    const __m256 e1 = _mm256_sub_ps(v, _mm256_loadu_ps(y1 + c));
    const __m256 e2 = _mm256_sub_ps(v, _mm256_loadu_ps(y2 + c));
    const __m256 e3 = _mm256_sub_ps(v, _mm256_loadu_ps(y3 + c));
    a0 = _mm256_fmadd_ps(e0, e0, a0);
    a1 = _mm256_fmadd_ps(e1, e1, a1);
    a2 = _mm256_fmadd_ps(e2, e2, a2);
    a3 = _mm256_fmadd_ps(e3, e3, a3);
  }
  float s0 = sumLanes(a0), s1 = sumLanes(a1), s2 = sumLanes(a2), s3 = sumLanes(a3);
  for (uint64_t c = whole; c < d; ++c) {
    const float e0 = x[c] - y0[c], e1 = x[c] - y1[c], e2 = x[c] - y2[c], e3 = x[c] - y3[c];
    s0 += e0 * e0, s1 += e1 * e1, s2 += e2 * e2, s3 += e3 * e3;
  }
  out[0] = s0, out[1] = s1, out[2] = s2, out[3] = s3;
}

/* Both features are required, as the kernels use 256-bit arithmetic together with fused
   multiply-add. */
static int hasVectorUnit(void) {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
#endif

static double keyAt(const Work* w, int32_t p) { return w->candidateDistance[w->heap[p]]; }

/* Every exchange goes through here so that heap and position change together. */
static void swapPositions(Work* w, int32_t p, int32_t q) {
  const int32_t a = w->heap[p], b = w->heap[q];
  w->heap[p] = b;
  w->heap[q] = a;
  w->position[a] = q;
  w->position[b] = p;
}

/* Moves an entry towards the root while it is strictly smaller than its parent; equal keys stay
   put. */
static void siftUp(Work* w, int32_t p) {
  while (p > 0) {
    const int32_t parent = (p - 1) / 2;
    if (!(keyAt(w, p) < keyAt(w, parent))) break;
    swapPositions(w, p, parent);
    p = parent;
  }
}

/* Exchanges an entry with its smaller child until neither child is smaller. Taking the larger
   child would put it above its sibling and break the heap order. */
static void siftDown(Work* w, int32_t p) {
  for (;;) {
    const int32_t l = 2 * p + 1, r = 2 * p + 2;
    int32_t to = -1;
    if (l < w->heapSize && keyAt(w, l) < keyAt(w, p)) {
      to = (r < w->heapSize && keyAt(w, r) < keyAt(w, l)) ? r : l;
    } else if (r < w->heapSize && keyAt(w, r) < keyAt(w, p)) {
      to = r;
    }
    if (to < 0) return;
    swapPositions(w, p, to);
    p = to;
  }
}

/* Fills the hole with the last entry. That entry may come from another branch, so it can be
   smaller than the hole's new parent as well as larger than its children; comparing it with the
   removed key tells which way to move it. The removed node's candidateDistance must still be the
   key it was placed by. */
static void heapRemove(Work* w, int32_t id) {
  const int32_t p = w->position[id];
  const double removedKey = w->candidateDistance[id];
  const int32_t last = w->heapSize - 1;
  w->heapSize = last;
  /* The removed entry was the last one, so there is no hole to fill. */
  if (p == last) return;
  const int32_t moved = w->heap[last];
  w->heap[p] = moved;
  w->position[moved] = p;
  if (w->candidateDistance[moved] <= removedKey) siftUp(w, p);
  else siftDown(w, p);
}

/* Puts a new node in the old one's slot and writes its key here, so the caller sets only its
   candidate. The slot fitted the old key, so a smaller or equal key can only need to rise and a
   larger one only to sink. */
static void heapReplace(Work* w, int32_t oldId, int32_t newId, double newKey) {
  const int32_t p = w->position[oldId];
  const double oldKey = w->candidateDistance[oldId];
  w->heap[p] = newId;
  w->position[newId] = p;
  w->candidateDistance[newId] = newKey;
  if (newKey <= oldKey) siftUp(w, p);
  else siftDown(w, p);
}

/* Unlinks a node from the active list. The first node has no predecessor to repair, so `start`
   moves instead. */
static void deactivate(Work* w, int32_t id) {
  const int32_t after = w->next[id];
  const int32_t before = w->prev[id];
  if (id == w->start) {
    w->start = after;
  } else {
    w->next[before] = after;
  }
  w->prev[after] = before;
  /* Marks the node as merged; the main loop tests this to recognise an outdated candidate. */
  w->next[id] = 0;
}

/* Keeps the first strictly smaller distance, in order. */
static void consider(Work* w, int32_t j, double dj, int32_t* candidate, double* best) {
  /* A NaN would lose the comparison below and vanish unnoticed, so it is recorded first. */
  if (isnan(dj)) w->failed = 1;
  if (dj < *best) {
    *best = dj;
    *candidate = j;
  }
}

/* The nearest active node with a smaller id than `id`, walking the active
 * list in increasing order (four at a time). */
static void nearestBelowExact(Work* w, int32_t id, int32_t* candidate, double* best) {
  *candidate = w->start;
  *best = INFINITY;
  const double* x = vectorOf(w, id);
  const uint64_t bytes = w->d * sizeof(double);
  int32_t ids[4], nextIds[4];
  int count = 0, nextCount = 0;
  int32_t j = w->start;
  /* Gathers the first group; from then on the loop always has the following group's ids ready to
     prefetch. */
  while (count < 4 && j < id) {
    ids[count++] = j;
    j = w->next[j];
  }
  while (count > 0) {
    /* The group after this one, fetched while this one is measured: the
     * nodes lie scattered in memory, one stream per vector. */
    nextCount = 0;
    while (nextCount < 4 && j < id) {
      nextIds[nextCount++] = j;
      j = w->next[j];
    }
    for (int k = 0; k < nextCount; ++k) {
      const char* line = (const char*)vectorOf(w, nextIds[k]);
      for (uint64_t b = 0; b < bytes; b += 64) __builtin_prefetch(line + b);
    }
    if (count == 4) {
      const double* ys[4] = {vectorOf(w, ids[0]), vectorOf(w, ids[1]), vectorOf(w, ids[2]), vectorOf(w, ids[3])};
      double ds[4];
      w->measure4(x, ys, w->d, ds);
      for (int k = 0; k < 4; ++k) consider(w, ids[k], ds[k], candidate, best);
    } else {
      /* Fewer than four nodes are left. The single kernel sums in the same order as the group
         kernel, so the grouping does not affect the result. */
      for (int k = 0; k < count; ++k) consider(w, ids[k], w->measure(x, vectorOf(w, ids[k]), w->d), candidate, best);
    }
    count = nextCount;
    for (int k = 0; k < count; ++k) ids[k] = nextIds[k];
  }
}

static const float* shadowOf(const Work* w, int32_t id) { return w->shadow + (uint64_t)id * w->d; }

/* The same answer as the exact scan: every node whose single-precision
 * distance is within the margin of the smallest one is measured exactly,
 * in increasing order, and the margin bounds the single-precision error,
 * so no node left out can be as near as the nearest. */
static void nearestBelow(Work* w, int32_t id, int32_t* candidate, double* best) {
  /* Without single-precision copies there is nothing to preselect with. */
  if (w->shadow == NULL) {
    nearestBelowExact(w, id, candidate, best);
    return;
  }
  const float* x = shadowOf(w, id);
  int32_t count = 0;
  float smallest = INFINITY;
  int32_t j = w->start;
  while (j < id) {
    int32_t ids[4];
    int group = 0;
    /* The walk stops at `id`, since the list also links nodes that have not been made yet. */
    while (group < 4 && j < id) {
      ids[group++] = j;
      j = w->next[j];
    }
    /* The next group's rows, fetched while this one is measured. */
    for (int32_t ahead = j, k = 0; k < 4 && ahead < id; ++k, ahead = w->next[ahead]) {
      const char* line = (const char*)shadowOf(w, ahead);
      for (uint64_t b = 0; b < w->d * sizeof(float); b += 64) __builtin_prefetch(line + b);
    }
    float ds[4];
    if (group == 4) {
      const float* ys[4] = {shadowOf(w, ids[0]), shadowOf(w, ids[1]), shadowOf(w, ids[2]), shadowOf(w, ids[3])};
      w->shadow4(x, ys, w->d, ds);
    } else {
      for (int k = 0; k < group; ++k) {
        /* Repeats one row four times so that leftovers use the same kernel; only the first result
           is read. */
        const float* ys[4] = {shadowOf(w, ids[k]), shadowOf(w, ids[k]), shadowOf(w, ids[k]), shadowOf(w, ids[k])};
        float one[4];
        w->shadow4(x, ys, w->d, one);
        ds[k] = one[0];
      }
    }
    for (int k = 0; k < group; ++k) {
      w->scanIds[count] = ids[k];
      w->scanDistances[count++] = ds[k];
      /* A NaN cannot become the smallest, but its entry stays in the list for the second pass. */
      if (ds[k] < smallest) smallest = ds[k];
    }
  }
  *candidate = w->start;
  *best = INFINITY;
  /* With a smallest value of 2.0 and a margin of 0.001, a node at 2.0005 is measured again and one
     at 2.01 is skipped. */
  const double limit = (double)smallest + w->margin;
  const double* exact = vectorOf(w, id);
  for (int32_t k = 0; k < count; ++k) {
    const double approximate = (double)w->scanDistances[k];
    if (approximate > limit) continue; /* NaN and infinity are measured exactly */
    const int32_t other = w->scanIds[k];
    /* Runs in increasing id order, so among equal exact distances the smallest id wins, as in the
       exact scan. */
    consider(w, other, w->measure(exact, vectorOf(w, other), w->d), candidate, best);
  }
}

/* For a merged node this must follow the writing of its centroid and come before the scan that
   looks for its neighbour. */
static void storeShadow(Work* w, int32_t id) {
  const double* v = vectorOf(w, id);
  float* out = w->shadow + (uint64_t)id * w->d;
  for (uint64_t c = 0; c < w->d; ++c) out[c] = (float)v[c];
}

/* Works after a partly failed allocation too: the struct starts zeroed and free accepts NULL. */
static void release(Work* w) {
  free(w->centroids);
  free(w->shadow);
  free(w->scanIds);
  free(w->scanDistances);
  free(w->members);
  free(w->candidate);
  free(w->candidateDistance);
  free(w->next);
  free(w->prev);
  free(w->heap);
  free(w->position);
  free(w->mergeA);
  free(w->mergeB);
  free(w->mergeDistance);
}

static void* allocate(uint64_t count, uint64_t size, int* overflow) {
  /* Tests by division, because the product itself could wrap around and yield a buffer that is too
     small. */
  if (count != 0 && size > UINT64_MAX / count) {
    *overflow = 1;
    return NULL;
  }
  const uint64_t bytes = count * size;
  if (bytes > (uint64_t)SIZE_MAX) {
    *overflow = 1;
    return NULL;
  }
  /* Asks for at least one byte, so a NULL result means failure and not an empty request. */
  return malloc(bytes == 0 ? 1 : (size_t)bytes);
}

int32_t ahc_centroid_linkage(const double* points, uint64_t count, uint64_t dimension, double* tree,
                             uint64_t treeCapacity) {
  /* Without a stop function no polling takes place. */
  return ahc_centroid_linkage_stoppable(points, count, dimension, tree, treeCapacity, NULL, NULL);
}

/* Rows scanned or merges made between two polls of `stopped`: each is one
 * pass over the active nodes, well under a millisecond at the sizes an hour
 * gives. */
#define AHC_POLL_EVERY 16

int32_t ahc_centroid_linkage_stoppable(const double* points, uint64_t count, uint64_t dimension, double* tree,
                                       uint64_t treeCapacity, int (*stopped)(void*), void* context) {
  /* Checked before the count, so null pointers are refused even for zero points. */
  if (points == NULL || tree == NULL) return AHC_BAD_ARGUMENT;
  if (count == 0) return AHC_OK;
  if (dimension == 0) return AHC_BAD_ARGUMENT;
  /* With both values under 2^31, the products of node count and dimension formed below fit in 64
     bits. */
  if (count >= (UINT64_C(1) << 31) || dimension >= (UINT64_C(1) << 31)) return AHC_TOO_LARGE;
  /* Each of the count - 1 merges fills four doubles, so 3 points need room for 8. */
  if (treeCapacity < 4 * (count - 1)) return AHC_SMALL_BUFFER;
  if (count == 1) return AHC_OK;

  const uint64_t n = count;
  const uint64_t ids = 2 * n - 1;
  Work w;
  /* Null pointers, a clear failure flag and an empty heap to start from; `release` relies on the
     null pointers. */
  memset(&w, 0, sizeof w);
  w.shadow4 = shadowDistances4Plain;
  w.measure = squaredDistancePlain;
  w.measure4 = squaredDistances4Plain;
  w.measureRows4 = squaredDistancesRows4Plain;
#if defined(__x86_64__)
  if (hasVectorUnit()) {
    w.measure = squaredDistanceVector;
    w.measure4 = squaredDistances4Vector;
    w.measureRows4 = squaredDistancesRows4Vector;
    w.shadow4 = shadowDistances4Vector;
  }
#endif
  w.points = points;
  w.n = n;
  w.d = dimension;
  int overflow = 0;
  w.centroids = allocate((n - 1) * dimension, sizeof(double), &overflow);
  w.members = allocate(ids, sizeof(int32_t), &overflow);
  w.candidate = allocate(ids, sizeof(int32_t), &overflow);
  w.candidateDistance = allocate(ids, sizeof(double), &overflow);
  w.next = allocate(ids + 1, sizeof(int32_t), &overflow);
  w.prev = allocate(ids + 1, sizeof(int32_t), &overflow);
  w.heap = allocate(n, sizeof(int32_t), &overflow);
  w.position = allocate(ids, sizeof(int32_t), &overflow);
  w.mergeA = allocate(n - 1, sizeof(int32_t), &overflow);
  w.mergeB = allocate(n - 1, sizeof(int32_t), &overflow);
  w.mergeDistance = allocate(n - 1, sizeof(double), &overflow);
  w.shadow = allocate(ids * dimension, sizeof(float), &overflow);
  w.scanIds = allocate(n, sizeof(int32_t), &overflow);
  w.scanDistances = allocate(n, sizeof(float), &overflow);
  if (overflow || !w.centroids || !w.members || !w.candidate || !w.candidateDistance || !w.next || !w.prev ||
      !w.heap || !w.position || !w.mergeA || !w.mergeB || !w.mergeDistance || !w.shadow || !w.scanIds ||
      !w.scanDistances) {
    release(&w);
    return AHC_OUT_OF_MEMORY;
  }

  /* |single − double| ≤ (17 + 4.1 (d + 4)) u R² for nodes of norm at most R
   * (storage and subtraction errors of each component, then the sum of d
   * squares), u = 2^-24; the margin is twice what the argument needs.
   * Points too large for single precision are scanned exactly. */
  double largest = 0.0;
  /* Finds the largest squared norm. A centroid is a weighted mean, so it lies no further out than
     the points it came from, and one margin serves the later nodes too. */
  for (uint64_t i = 0; i < n; ++i) {
    double norm = 0.0;
    for (uint64_t c = 0; c < dimension; ++c) norm = fma(points[i * dimension + c], points[i * dimension + c], norm);
    if (!(norm <= largest)) largest = norm;
  }
  if (largest <= 1e36) {
    const double u = 5.9604644775390625e-08;
    /* The error can affect both the smallest distance and the true nearest one, which takes twice
       the bound; the factor 4 doubles that again. For dimension 256 and unit vectors it is about
       0.00026. The tiny addend keeps the margin positive when all points are zero. */
    w.margin = 4.0 * (17.0 + 4.1 * ((double)dimension + 4.0)) * u * largest + 1e-30;
    for (uint64_t i = 0; i < n; ++i) storeShadow(&w, (int32_t)i);
  } else {
    free(w.shadow);
    /* Sends later scans down the exact path and keeps `release` from freeing the buffer a second
       time. */
    w.shadow = NULL;
  }

  /* Links all 2n - 1 ids at once, including nodes still to be made. A new node is thus already in
     its place at the end of the list, and scans avoid the unmade ones by stopping at their own id. */
  for (uint64_t i = 0; i < ids; ++i) {
    w.members[i] = i < n ? 1 : 0;
    w.next[i] = (int32_t)(i + 1);
    w.prev[i] = i == 0 ? 0 : (int32_t)(i - 1);
    w.candidate[i] = 0;
    w.candidateDistance[i] = INFINITY;
  }
  w.next[ids] = 0;
  w.prev[ids] = (int32_t)(ids - 1);
  w.start = 0;

  /* Before any merge the active list is 0, 1, 2 …, so this is the scan of
   * the points below i in increasing order, four rows at a time. */
  for (uint64_t i = 1; i < n; i += 4) {
    /* i advances by 4, so this polls once every 16 blocks, and also before the first. */
    if (stopped != NULL && (i - 1) % (4 * AHC_POLL_EVERY) == 0 && stopped(context)) goto cancelled;
    /* Handles the last one to three rows singly. With n = 7, rows 1 to 4 form a block and rows 5
       and 6 come here. */
    if (i + 4 > n) {
      for (uint64_t r = i; r < n; ++r) {
        double best = INFINITY;
        int32_t candidate = 0;
        nearestBelow(&w, (int32_t)r, &candidate, &best);
        w.candidate[r] = candidate;
        w.candidateDistance[r] = best;
      }
      break;
    }
    const double* rows[4] = {points + i * dimension, points + (i + 1) * dimension, points + (i + 2) * dimension,
                             points + (i + 3) * dimension};
    double best[4] = {INFINITY, INFINITY, INFINITY, INFINITY};
    int32_t candidate[4] = {0, 0, 0, 0};
    /* Rows before the block come first and the block's own rows after, so each row sees its
       smaller ids in increasing order and ties resolve as in `nearestBelow`. */
    for (uint64_t j = 0; j < i; ++j) {
      double ds[4];
      w.measureRows4(rows, points + j * dimension, dimension, ds);
      for (int r = 0; r < 4; ++r) consider(&w, (int32_t)j, ds[r], &candidate[r], &best[r]);
    }
    /* The rows of the block below each other. */
    for (int r = 1; r < 4; ++r)
      for (int q = 0; q < r; ++q)
        consider(&w, (int32_t)(i + (uint64_t)q), w.measure(rows[r], rows[q], dimension), &candidate[r], &best[r]);
    for (int r = 0; r < 4; ++r) {
      w.candidate[i + (uint64_t)r] = candidate[r];
      w.candidateDistance[i + (uint64_t)r] = best[r];
    }
  }
  /* One check covers all the initial scans, before any distance is used as a heap key. */
  if (w.failed) goto numeric;

  /* Node 0 is the smallest active id and stays out, so slot p starts with node p + 1. */
  w.heapSize = (int32_t)(n - 1);
  for (int32_t p = 0; p < w.heapSize; ++p) {
    w.heap[p] = p + 1;
    w.position[p + 1] = p;
  }
  /* Sifts from the last parent back to the root, so both subtrees are already heaps when their
     parent is handled. */
  for (int32_t p = w.heapSize / 2 - 1; p >= 0; --p) siftDown(&w, p);

  /* k is the id of the node being made; the n - 1 passes end with 2n - 2, the root. */
  for (uint64_t k = n; k <= 2 * n - 2; ++k) {
    if (stopped != NULL && (k - n) % AHC_POLL_EVERY == 0 && stopped(context)) goto cancelled;
    int32_t t, u;
    for (;;) {
      t = w.heap[0];
      u = w.candidate[t];
      /* The root's key is a lower bound for every other pair. If its candidate is still active the
         key is exact, and this is the closest pair. */
      if (w.next[u] != 0) break;
      int32_t candidate;
      double best;
      nearestBelow(&w, t, &candidate, &best);
      if (w.failed) goto numeric;
      w.candidate[t] = candidate;
      w.candidateDistance[t] = best;
      /* The new distance cannot be smaller than the outdated one, so the entry only needs to sink. */
      siftDown(&w, w.position[t]);
    }
    const uint64_t j = k - n;
    /* Both nodes leave the list before the new node's scan, or it would find its own parts as
       neighbours. */
    deactivate(&w, t);
    deactivate(&w, u);
    w.mergeA[j] = t;
    w.mergeB[j] = u;
    w.mergeDistance[j] = w.candidateDistance[t];
    /* The root needs no centroid or neighbour, as nothing is left to merge with it. */
    if (k == 2 * n - 2) break;

    const int32_t kid = (int32_t)k;
    const double mt = (double)w.members[t], mu = (double)w.members[u];
    const double* vt = vectorOf(&w, t);
    const double* vu = vectorOf(&w, u);
    double* vk = w.centroids + j * dimension;
    /* Mean weighted by member counts: three points at 1.0 and one at 5.0 give (3 + 5) / 4 = 2.0. */
    for (uint64_t c = 0; c < dimension; ++c) vk[c] = fma(vt[c], mt, vu[c] * mu) / (mt + mu);
    if (w.shadow != NULL) storeShadow(&w, kid);
    w.members[kid] = w.members[t] + w.members[u];
    int32_t candidate;
    double best;
    /* The new id exceeds that of every other node made so far, so this scan covers all remaining
       active nodes. */
    nearestBelow(&w, kid, &candidate, &best);
    if (w.failed) goto numeric;
    w.candidate[kid] = candidate;
    /* Two nodes leave and one enters, so the heap loses one entry. If u was above the current
       start, u itself is removed. Otherwise u was the old start and not in the heap, and the new
       start must come out. With 0, 1, 2, 3 active and t = 1, u = 0, node 2 is removed and node 4
       takes the slot of 1. */
    heapRemove(&w, u > w.start ? u : w.start);
    heapReplace(&w, t, kid, best);
  }

  /* One row per merge: smaller id, larger id, distance, member count. Points 0, 1 and 5 on a line
     give {0, 1, 1, 2} and then {2, 3, 4.5, 3}, as node 3 lies at 0.5. Rows stay in merge order,
     and with centroid linkage a later distance can be smaller than an earlier one. */
  for (uint64_t j = 0; j + 1 < n; ++j) {
    const int32_t a = w.mergeA[j], b = w.mergeB[j];
    double* row = tree + 4 * j;
    row[0] = (double)(a < b ? a : b);
    row[1] = (double)(a < b ? b : a);
    /* The square root is taken only here; the search compares squared distances, which have the
       same order. */
    row[2] = sqrt(w.mergeDistance[j]);
    row[3] = (double)(w.members[a] + w.members[b]);
  }
  release(&w);
  return AHC_OK;

/* Reached after a NaN distance. As with cancellation, the caller's tree has not been written to. */
numeric:
  release(&w);
  return AHC_NUMERIC_FAILURE;

cancelled:
  release(&w);
  return AHC_CANCELLED;
}

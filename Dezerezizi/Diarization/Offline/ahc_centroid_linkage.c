#include "Dezerezizi/Diarization/Offline/ahc_centroid_linkage.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

typedef double (*Measure)(const double*, const double*, uint64_t);
typedef void (*Measure4)(const double*, const double* const*, uint64_t, double*);

typedef struct {
  Measure measure;
  Measure4 measure4;
  const double* points;
  double* centroids; /* node k >= n at row k - n */
  int32_t* members;
  int32_t* candidate;
  double* candidateDistance;
  int32_t* next; /* 0: inactive */
  int32_t* prev;
  int32_t start;
  int32_t* heap;
  int32_t* position;
  int32_t heapSize;
  int32_t* mergeA;
  int32_t* mergeB;
  double* mergeDistance;
  uint64_t n;
  uint64_t d;
  int failed;
} Work;

static const double* vectorOf(const Work* w, int32_t id) {
  if ((uint64_t)id < w->n) return w->points + (uint64_t)id * w->d;
  return w->centroids + ((uint64_t)id - w->n) * w->d;
}

/* The same fused multiply-add sum twice: with the processor's FMA
 * instruction where it has one, through the C library's exact fma
 * otherwise. Both give identical results. */
__attribute__((target("fma"))) static double squaredDistanceFma(const double* x, const double* y, uint64_t d) {
  double s = 0.0;
  for (uint64_t c = 0; c < d; ++c) {
    const double diff = x[c] - y[c];
    s = __builtin_fma(diff, diff, s);
  }
  return s;
}

static double squaredDistancePlain(const double* x, const double* y, uint64_t d) {
  double s = 0.0;
  for (uint64_t c = 0; c < d; ++c) {
    const double diff = x[c] - y[c];
    s = fma(diff, diff, s);
  }
  return s;
}

/* Four distances from x at once, each summed in component order: four
 * independent chains keep the multiply-add unit busy. */
__attribute__((target("fma"))) static void squaredDistances4Fma(const double* x, const double* const* y, uint64_t d,
                                                                double* out) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  const double *y0 = y[0], *y1 = y[1], *y2 = y[2], *y3 = y[3];
  for (uint64_t c = 0; c < d; ++c) {
    const double a = x[c];
    const double e0 = a - y0[c], e1 = a - y1[c], e2 = a - y2[c], e3 = a - y3[c];
    s0 = __builtin_fma(e0, e0, s0);
    s1 = __builtin_fma(e1, e1, s1);
    s2 = __builtin_fma(e2, e2, s2);
    s3 = __builtin_fma(e3, e3, s3);
  }
  out[0] = s0, out[1] = s1, out[2] = s2, out[3] = s3;
}

static void squaredDistances4Plain(const double* x, const double* const* y, uint64_t d, double* out) {
  for (int k = 0; k < 4; ++k) out[k] = squaredDistancePlain(x, y[k], d);
}

typedef double (*SquaredDistance)(const double*, const double*, uint64_t);
typedef void (*SquaredDistances4)(const double*, const double* const*, uint64_t, double*);

static int hasFma(void) {
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma");
}


static double keyAt(const Work* w, int32_t p) { return w->candidateDistance[w->heap[p]]; }

static void swapPositions(Work* w, int32_t p, int32_t q) {
  const int32_t a = w->heap[p], b = w->heap[q];
  w->heap[p] = b;
  w->heap[q] = a;
  w->position[a] = q;
  w->position[b] = p;
}

static void siftUp(Work* w, int32_t p) {
  while (p > 0) {
    const int32_t parent = (p - 1) / 2;
    if (!(keyAt(w, p) < keyAt(w, parent))) break;
    swapPositions(w, p, parent);
    p = parent;
  }
}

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

static void heapRemove(Work* w, int32_t id) {
  const int32_t p = w->position[id];
  const double removedKey = w->candidateDistance[id];
  const int32_t last = w->heapSize - 1;
  w->heapSize = last;
  if (p == last) return;
  const int32_t moved = w->heap[last];
  w->heap[p] = moved;
  w->position[moved] = p;
  if (w->candidateDistance[moved] <= removedKey) siftUp(w, p);
  else siftDown(w, p);
}

static void heapReplace(Work* w, int32_t oldId, int32_t newId, double newKey) {
  const int32_t p = w->position[oldId];
  const double oldKey = w->candidateDistance[oldId];
  w->heap[p] = newId;
  w->position[newId] = p;
  w->candidateDistance[newId] = newKey;
  if (newKey <= oldKey) siftUp(w, p);
  else siftDown(w, p);
}

static void deactivate(Work* w, int32_t id) {
  const int32_t after = w->next[id];
  const int32_t before = w->prev[id];
  if (id == w->start) {
    w->start = after;
  } else {
    w->next[before] = after;
  }
  w->prev[after] = before;
  w->next[id] = 0;
}

/* Keeps the first strictly smaller distance, in order. */
static void consider(Work* w, int32_t j, double dj, int32_t* candidate, double* best) {
  if (isnan(dj)) w->failed = 1;
  if (dj < *best) {
    *best = dj;
    *candidate = j;
  }
}

/* The nearest active node with a smaller id than `id`, walking the active
 * list in increasing order (four at a time). */
static void nearestBelow(Work* w, int32_t id, int32_t* candidate, double* best) {
  *candidate = w->start;
  *best = INFINITY;
  const double* x = vectorOf(w, id);
  int32_t j = w->start;
  while (j < id) {
    int32_t ids[4];
    int count = 0;
    while (count < 4 && j < id) {
      ids[count++] = j;
      j = w->next[j];
    }
    if (count == 4) {
      const double* ys[4] = {vectorOf(w, ids[0]), vectorOf(w, ids[1]), vectorOf(w, ids[2]), vectorOf(w, ids[3])};
      double ds[4];
      w->measure4(x, ys, w->d, ds);
      for (int k = 0; k < 4; ++k) consider(w, ids[k], ds[k], candidate, best);
    } else {
      for (int k = 0; k < count; ++k) consider(w, ids[k], w->measure(x, vectorOf(w, ids[k]), w->d), candidate, best);
    }
  }
}

static void release(Work* w) {
  free(w->centroids);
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
  if (count != 0 && size > UINT64_MAX / count) {
    *overflow = 1;
    return NULL;
  }
  const uint64_t bytes = count * size;
  if (bytes > (uint64_t)SIZE_MAX) {
    *overflow = 1;
    return NULL;
  }
  return malloc(bytes == 0 ? 1 : (size_t)bytes);
}

int32_t ahc_centroid_linkage(const double* points, uint64_t count, uint64_t dimension, double* tree,
                             uint64_t treeCapacity) {
  if (points == NULL || tree == NULL) return AHC_BAD_ARGUMENT;
  if (count == 0) return AHC_OK;
  if (dimension == 0) return AHC_BAD_ARGUMENT;
  if (count >= (UINT64_C(1) << 31) || dimension >= (UINT64_C(1) << 31)) return AHC_TOO_LARGE;
  if (treeCapacity < 4 * (count - 1)) return AHC_SMALL_BUFFER;
  if (count == 1) return AHC_OK;

  const uint64_t n = count;
  const uint64_t ids = 2 * n - 1;
  Work w;
  memset(&w, 0, sizeof w);
  const int fmaUnit = hasFma();
  w.measure = fmaUnit ? squaredDistanceFma : squaredDistancePlain;
  w.measure4 = fmaUnit ? squaredDistances4Fma : squaredDistances4Plain;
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
  if (overflow || !w.centroids || !w.members || !w.candidate || !w.candidateDistance || !w.next || !w.prev ||
      !w.heap || !w.position || !w.mergeA || !w.mergeB || !w.mergeDistance) {
    release(&w);
    return AHC_OUT_OF_MEMORY;
  }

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
   * the points below i in increasing order. */
  for (uint64_t i = 1; i < n; ++i) {
    double best = INFINITY;
    int32_t candidate = 0;
    nearestBelow(&w, (int32_t)i, &candidate, &best);
    if (w.failed) goto numeric;
    w.candidate[i] = candidate;
    w.candidateDistance[i] = best;
  }

  w.heapSize = (int32_t)(n - 1);
  for (int32_t p = 0; p < w.heapSize; ++p) {
    w.heap[p] = p + 1;
    w.position[p + 1] = p;
  }
  for (int32_t p = w.heapSize / 2 - 1; p >= 0; --p) siftDown(&w, p);

  for (uint64_t k = n; k <= 2 * n - 2; ++k) {
    int32_t t, u;
    for (;;) {
      t = w.heap[0];
      u = w.candidate[t];
      if (w.next[u] != 0) break;
      int32_t candidate;
      double best;
      nearestBelow(&w, t, &candidate, &best);
      if (w.failed) goto numeric;
      w.candidate[t] = candidate;
      w.candidateDistance[t] = best;
      siftDown(&w, w.position[t]);
    }
    const uint64_t j = k - n;
    deactivate(&w, t);
    deactivate(&w, u);
    w.mergeA[j] = t;
    w.mergeB[j] = u;
    w.mergeDistance[j] = w.candidateDistance[t];
    if (k == 2 * n - 2) break;

    const int32_t kid = (int32_t)k;
    const double mt = (double)w.members[t], mu = (double)w.members[u];
    const double* vt = vectorOf(&w, t);
    const double* vu = vectorOf(&w, u);
    double* vk = w.centroids + j * dimension;
    for (uint64_t c = 0; c < dimension; ++c) vk[c] = fma(vt[c], mt, vu[c] * mu) / (mt + mu);
    w.members[kid] = w.members[t] + w.members[u];
    int32_t candidate;
    double best;
    nearestBelow(&w, kid, &candidate, &best);
    if (w.failed) goto numeric;
    w.candidate[kid] = candidate;
    heapRemove(&w, u > w.start ? u : w.start);
    heapReplace(&w, t, kid, best);
  }

  for (uint64_t j = 0; j + 1 < n; ++j) {
    const int32_t a = w.mergeA[j], b = w.mergeB[j];
    double* row = tree + 4 * j;
    row[0] = (double)(a < b ? a : b);
    row[1] = (double)(a < b ? b : a);
    row[2] = sqrt(w.mergeDistance[j]);
    row[3] = (double)(w.members[a] + w.members[b]);
  }
  release(&w);
  return AHC_OK;

numeric:
  release(&w);
  return AHC_NUMERIC_FAILURE;
}

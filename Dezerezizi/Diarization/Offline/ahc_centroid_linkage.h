/* The agglomerative clustering core: the full centroid-linkage tree of a set
 * of points under Euclidean distance, without a distance matrix. C-callable
 * and re-entrant; it allocates only working memory and writes the tree only
 * once it is complete.
 *
 *   double tree[4 * (count - 1)];
 *   int32_t status = ahc_centroid_linkage(points, count, dimension, tree, 4 * (count - 1));
 *
 * Row j of the tree is [smaller child id, larger child id, merge distance,
 * size of the new cluster]; ids below count are the points, count + j the
 * cluster made by row j. */
#ifndef DEZEREZIZI_AHC_CENTROID_LINKAGE_H
#define DEZEREZIZI_AHC_CENTROID_LINKAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  AHC_OK = 0,
  AHC_BAD_ARGUMENT = 1,     /* null pointer, or dimension 0 with points */
  AHC_TOO_LARGE = 2,        /* count or dimension of 2^31 or more */
  AHC_SMALL_BUFFER = 3,     /* treeCapacity below 4 * (count - 1) */
  AHC_OUT_OF_MEMORY = 4,    /* working memory not allocated (or its size overflows) */
  AHC_NUMERIC_FAILURE = 5,  /* a distance came out as not-a-number */
  AHC_CANCELLED = 6,        /* `stopped` answered nonzero */
  AHC_OTHER_FAILURE = 255
};

/* points: count rows of dimension doubles, row-major, only read.
 * tree: treeCapacity doubles; untouched unless the status is 0. */
int32_t ahc_centroid_linkage(const double* points, uint64_t count, uint64_t dimension, double* tree,
                             uint64_t treeCapacity);

/* The same, asking stopped(context) before the first row of every few
 * scanned and before every few merges; a nonzero answer ends the run with
 * AHC_CANCELLED and the tree untouched. stopped may be NULL. */
int32_t ahc_centroid_linkage_stoppable(const double* points, uint64_t count, uint64_t dimension, double* tree,
                                       uint64_t treeCapacity, int (*stopped)(void*), void* context);

#ifdef __cplusplus
}
#endif

#endif

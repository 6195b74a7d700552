/* The sorted sweeps of the distribution function and the density: their
 * bracket constants, the visiting order (order.cpp) for one set and for a
 * group of recycled sets, the budget warnings of a call, and the inversion
 * of one group of a recycled pgl or dgl (invert.cpp).  Shared by the
 * inversion workers, the sort and the recycled sets. */
#ifndef VARKON_SWEEP_H
#define VARKON_SWEEP_H

#include "varkon.h"

/* A previous root above this bounds no search: near 1 a root has only
 * absolute precision, and a Newton step from there can pass for converged. */
#define VK_SWEEP_TOP (1.0 - 0x1p-36)
/* Roots of the density sweep above this have lost the relative precision of
 * 1 - u; their density is taken on the mirrored law. */
#define VK_MIRROR_FROM (1.0 - 0x1p-10)

/* ---- The visiting order of the sorted sweep (order.cpp) ----
 *
 * Descending values, every NaN (NA included) after them, values that cmp
 * calls equal (0 and -0 alike, NaNs alike) in index order: the order of a
 * stable sort with cmp.  Each value is represented by an unsigned key whose
 * ascending order is that order. */
struct SweepOrder {
    const uint64_t *key; /* ascending */
    const int *idx;      /* input index of each key */
    /* 12 bytes per element of the sort's scratch, free once it is done:
     * the sweep may use them. */
    double *spare8;
    int *spare4;
};

#define VK_KEY_ZERO 0x7FFFFFFFFFFFFFFFULL /* 0 and -0 */
#define VK_KEY_NAN UINT64_MAX             /* every NaN */

/* The value behind a key; NaN payloads and the sign of zero are read from
 * the input itself. */
static inline double sweep_value(uint64_t key, const double *x, int i)
{
    if (key == VK_KEY_NAN || key == VK_KEY_ZERO) return x[i];
    uint64_t b = (key >> 63) ? key : key ^ 0x7FFFFFFFFFFFFFFFULL;
    double v;
    memcpy(&v, &b, sizeof v);
    return v;
}

/* The order of x[0..n-1] on k threads (the same order for every k), in one
 * R_alloc block of 24 bytes per element.  Main thread only. */
VK_HIDDEN SweepOrder vk_sweep_order(const double *x, int n, int k);

/* The same order for the points x[i % lx] of the result indices
 * member[0 .. m-1] (increasing), in scratch of m keys and indices each that
 * the caller provides: idx[] then holds the members in the order of the
 * sweep.  No R call, so any thread; false when an interrupt cut it short. */
typedef struct {
    uint64_t *key, *tk;
    int *idx, *tix;
} VkGroupScratch;
VK_HIDDEN bool vk_group_order(const double *x, int lx, const int *member, int m,
                              VkGroupScratch sc);

/* The budget warnings of one call ("Reached maxit for q=%f" or "... x=%f"):
 * the first VK_BUDGET_SHOWN raised as they come, the rest counted and told
 * in one warning at the end (invert.cpp).  Main thread only. */
#define VK_BUDGET_SHOWN 50
typedef struct {
    const char *fmt;
    int shown;
    long long more;
} VkBudgetWarnings;
VK_HIDDEN void vk_budget_warning(VkBudgetWarnings *w, double v);
VK_HIDDEN void vk_budget_warnings_end(VkBudgetWarnings *w);

/* One valid parameter set's group of a recycled pgl (density false) or dgl
 * (invert.cpp): gathered and on the main thread, or in place on any
 * thread. */
VK_HIDDEN void vk_invert_gathered(bool density, double *out, const double *src, int n,
                                  double med, double iqr, double chi, double xi, int maxit,
                                  VkBudgetWarnings *w);
VK_HIDDEN void vk_invert_group(bool density, double *out, const double *x, int lx,
                               int *member, int m, double med, double iqr, double chi,
                               double xi, int maxit, VkGroupScratch sc);
/* Elements of a sweep between two looks for an interrupt (a power of 2). */
#define VK_POLL_SWEEP 32

#endif

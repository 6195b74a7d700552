/* The grouping of recycled parameter sets (sets.cpp), shared with the paths
 * off the default flags (flags.cpp). */
#ifndef VARKON_SETS_H
#define VARKON_SETS_H

#include "varkon.h"
#include "numeric.h"
#include "shape.h"

/* The four parameters as recycled vectors. */
typedef struct {
    const double *v[4];
    int len[4];
} SetArgs;

/* Elements grouped by set: the members of group g are order[start[g]] ..
 * order[start[g + 1] - 1], in index order, and its four parameters are
 * par[4 g] .. par[4 g + 3]. */
typedef struct {
    int ngroups;
    int *order;
    int *start;
    double *par;
} Groups;

/* The scratch of grouping n elements (and of gathering their inputs and
 * results, with values): one R_alloc block, taken on the main thread, that
 * grouping then reuses for any n up to the one it was sized for. */
typedef struct {
    uint64_t *slot;
    double *par, *src, *dst;
    int *gid, *order, *start, *fill;
} Scratch;

/* A closed form with its warning returned (vk_qgl_quiet, vk_qdgl_quiet). */
typedef bool (*ClosedWorker)(double *, const double *, double, double, double,
                             double, int, bool);

/* The groups of a whole call, each group's members in index order. */
typedef struct {
    int ngroups;
    int *member; /* result indices, group by group, each group's in order */
    int *start;  /* ngroups + 1 */
} Members;

/* Elements of a block of the closed forms; from this length on they use
 * threads. */
#define VK_SET_BLOCK 2048
#define VK_GRAIN_SETS (2 * VK_SET_BLOCK)

/* Position of element i in a recycled vector of length len. */
static inline int recycled(int i, int len)
{
    return i < len ? i : (len == 1 ? 0 : i % len);
}

static inline void set_of(const SetArgs *a, int i, double *par)
{
    for (int k = 0; k < 4; k++) par[k] = a->v[k][recycled(i, a->len[k])];
}

/* Scratch for grouping up to n elements (with room for their values), from
 * R_alloc on the main thread. */
VK_HIDDEN Scratch vk_scratch_for(int n, bool values);
/* The n sets from i0 on grouped in the scratch; no R call, any thread. */
VK_HIDDEN Groups vk_group_into(const SetArgs *a, int i0, int n, const Scratch *sc);
/* The arguments numeric and within the int range, or the core's error. */
VK_HIDDEN void vk_check_numeric(SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi);
/* The four parameters coerced (four objects protected); the longest length,
 * 0 when one is empty. */
VK_HIDDEN int vk_set_args(SetArgs *a, SEXP med, SEXP iqr, SEXP chi, SEXP xi);
/* A set's screening outcome or case, as a one-set worker would take it. */
VK_HIDDEN ShapeCase vk_set_case(double med, double iqr, double chi, double xi);
/* The n recycled sets grouped, main thread. */
VK_HIDDEN Members vk_group_members(const SetArgs *a, int n);
/* R's attributes for a result: those of the first of args as long as it. */
extern "C" VK_HIDDEN SEXP vk_with_attributes(SEXP res, int nargs, const SEXP *args);

#endif

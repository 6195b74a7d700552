/* Recycled parameters: the five functions with med, iqr, chi and xi given as
 * vectors, recycled with the first argument to the longest length as R's own
 * d/p/q/r functions do.
 *
 * The elements are grouped by their parameter set (the four doubles bit for
 * bit), in order of first appearance; each group's elements are gathered in
 * their own order, handed to the one-set worker, and the results scattered
 * back.  So every element gets exactly what the one-set call over the
 * elements of its set gives, the sweep of pgl and dgl included.
 *
 * Warnings as R's functions give them: one "NaNs produced" per call at most,
 * after all the work (an invalid set, a probability outside [0, 1]); the
 * budget warnings of the searches one per element, from the workers. */
#include "varkon.h"
#include <stdint.h>
#include <string.h>

/* The four parameters as recycled vectors. */
typedef struct {
    const double *v[4];
    int len[4];
} SetArgs;

/* Elements grouped by set: group[j] for the j-th element of the order,
 * members of group g at order[start[g]] .. order[start[g + 1] - 1], in
 * index order; first[g] is an element of group g (its first). */
typedef struct {
    int ngroups;
    int *order;
    int *start;
    int *first;
} Groups;

static inline double set_value(const SetArgs *a, int k, int i)
{
    int len = a->len[k];
    return a->v[k][len == 1 ? 0 : i % len];
}

static inline uint64_t bits_of(double x)
{
    uint64_t b;
    memcpy(&b, &x, sizeof b);
    return b;
}

static inline uint64_t mix(uint64_t h, uint64_t b)
{
    h ^= b + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    return h;
}

static bool same_set(const SetArgs *a, int i, int j)
{
    for (int k = 0; k < 4; k++)
        if (bits_of(set_value(a, k, i)) != bits_of(set_value(a, k, j))) return false;
    return true;
}

/* Open addressing over a table of at least twice n slots; memory from
 * R_alloc, reclaimed when the .Call returns. */
static Groups group_sets(const SetArgs *a, int n)
{
    Groups g = {0, NULL, NULL, NULL};
    if (n <= 0) return g;
    size_t size = 16;
    while (size < 2 * (size_t) n) size <<= 1;
    int *slot = (int *) R_alloc(size, sizeof(int));
    for (size_t s = 0; s < size; s++) slot[s] = -1;
    int *gid = (int *) R_alloc((size_t) n, sizeof(int));
    int *first = (int *) R_alloc((size_t) n, sizeof(int));
    int ng = 0;
    for (int i = 0; i < n; i++) {
        uint64_t h = 0;
        for (int k = 0; k < 4; k++) h = mix(h, bits_of(set_value(a, k, i)));
        size_t s = (size_t) (h * 0xFF51AFD7ED558CCDULL >> 17) & (size - 1);
        for (;;) {
            int c = slot[s];
            if (c < 0) {
                slot[s] = ng;
                first[ng] = i;
                gid[i] = ng++;
                break;
            }
            if (same_set(a, first[c], i)) {
                gid[i] = c;
                break;
            }
            s = (s + 1) & (size - 1);
        }
    }
    /* Counting sort by group, stable: each group's members in index order. */
    int *start = (int *) R_alloc((size_t) ng + 1, sizeof(int));
    memset(start, 0, ((size_t) ng + 1) * sizeof(int));
    for (int i = 0; i < n; i++) start[gid[i] + 1]++;
    for (int k = 0; k < ng; k++) start[k + 1] += start[k];
    int *fill = (int *) R_alloc((size_t) ng, sizeof(int));
    memcpy(fill, start, (size_t) ng * sizeof(int));
    int *order = (int *) R_alloc((size_t) n, sizeof(int));
    for (int i = 0; i < n; i++) order[fill[gid[i]]++] = i;
    g.ngroups = ng;
    g.order = order;
    g.start = start;
    g.first = first;
    return g;
}

/* Arguments of an entry point: all numeric or the core's own error. */
static void check_numeric(SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi)
{
    if (!Rf_isNumeric(x) || !Rf_isNumeric(med) || !Rf_isNumeric(iqr) ||
        !Rf_isNumeric(chi) || !Rf_isNumeric(xi))
        Rf_error("Non-numeric argument");
}

/* Coerces the four parameters (protecting four objects) and returns the
 * length of the longest, or 0 when one of them is empty. */
static int set_args(SetArgs *a, SEXP med, SEXP iqr, SEXP chi, SEXP xi)
{
    SEXP par[4] = {med, iqr, chi, xi};
    int n = 1;
    for (int k = 0; k < 4; k++) {
        SEXP v = PROTECT(Rf_coerceVector(par[k], REALSXP));
        a->v[k] = REAL(v);
        a->len[k] = Rf_length(v);
        if (a->len[k] > n) n = a->len[k];
    }
    for (int k = 0; k < 4; k++)
        if (a->len[k] == 0) n = 0;
    return n;
}

/* The screening of the one-set workers, answered here so that an invalid
 * set warns once per call, not once per set.  True when the group is done. */
static bool fill_group(double *out, int m, ShapeCase kase, bool *nan_warn)
{
    switch (kase) {
    case FILL_NA: vk_fill(out, m, NA_REAL); return true;
    case FILL_NAN: vk_fill(out, m, R_NaN); return true;
    case FILL_NAN_WARN:
        vk_fill(out, m, R_NaN);
        *nan_warn = true;
        return true;
    default: return false;
    }
}

typedef void (*ClosedWorker)(double *, const double *, double, double, double,
                             double, int);
typedef void (*InvertWorker)(double *, const double *, double, double, double,
                             double, int, int);

/* Runs a worker over every group.  closed: the worker's own out-of-range
 * warning is avoided by giving it NaN there (it copies a NaN through, and
 * answers an out-of-range probability with the same R_NaN). */
static void run_groups(double *out, const double *x, int lx, const SetArgs *a, int n,
                       ClosedWorker closed, InvertWorker invert, int maxit)
{
    Groups g = group_sets(a, n);
    double *src = (double *) R_alloc((size_t) n, sizeof(double));
    double *dst = (double *) R_alloc((size_t) n, sizeof(double));
    bool nan_warn = false;
    for (int j = 0; j < n; j++) {
        int i = g.order[j];
        double v = x[lx == n ? i : i % lx];
        if (closed && !(v >= 0 && v <= 1) && !vk_isnan(v)) {
            v = R_NaN;
            nan_warn = true;
        }
        src[j] = v;
    }
    for (int k = 0; k < g.ngroups; k++) {
        int s = g.start[k], m = g.start[k + 1] - s, f = g.first[k];
        double med = set_value(a, 0, f), iqr = set_value(a, 1, f);
        double chi = set_value(a, 2, f), xi = set_value(a, 3, f);
        if (fill_group(dst + s, m, vk_classify(med, iqr, chi, xi), &nan_warn)) continue;
        /* The scratch a worker takes from R_alloc is released after each
         * group, so that a call with a set per element stays flat in memory. */
        const void *vmax = vmaxget();
        if (closed)
            closed(dst + s, src + s, med, iqr, chi, xi, m);
        else
            invert(dst + s, src + s, med, iqr, chi, xi, m, maxit);
        vmaxset(vmax);
    }
    for (int j = 0; j < n; j++) out[g.order[j]] = dst[j];
    if (nan_warn) Rf_warning("NaNs produced");
}

static SEXP call_sets(SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi,
                      ClosedWorker closed, InvertWorker invert, SEXP maxit)
{
    check_numeric(x, med, iqr, chi, xi);
    SetArgs a;
    int n = set_args(&a, med, iqr, chi, xi);
    SEXP src = PROTECT(Rf_coerceVector(x, REALSXP));
    int lx = Rf_length(src);
    if (lx > n) n = lx;
    if (lx == 0) n = 0;
    for (int k = 0; k < 4; k++)
        if (a.len[k] == 0) n = 0;
    int budget = invert ? Rf_asInteger(maxit) : 0;
    SEXP res = PROTECT(Rf_allocVector(REALSXP, n));
    if (n > 0) run_groups(REAL(res), REAL(src), lx, &a, n, closed, invert, budget);
    UNPROTECT(6);
    return res;
}

extern "C" {

SEXP varkon_qgl_sets(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi)
{
    return call_sets(p, med, iqr, chi, xi, varkon_do_qgl, NULL, R_NilValue);
}

SEXP varkon_qdgl_sets(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi)
{
    return call_sets(p, med, iqr, chi, xi, varkon_do_qdgl, NULL, R_NilValue);
}

SEXP varkon_pgl_sets(SEXP q, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit)
{
    return call_sets(q, med, iqr, chi, xi, NULL, varkon_do_pgl, maxit);
}

SEXP varkon_dgl_sets(SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit)
{
    return call_sets(x, med, iqr, chi, xi, NULL, varkon_do_dgl, maxit);
}

/* n variates, the parameters recycled over them: variate i is the quantile
 * of the i-th uniform of the stream under set i.  One uniform is drawn per
 * variate, whatever its set, so that the stream stays aligned with runif(n);
 * an empty parameter gives NA variates and draws nothing. */
SEXP varkon_rgl_sets(SEXP n, SEXP med, SEXP iqr, SEXP chi, SEXP xi)
{
    check_numeric(n, med, iqr, chi, xi);
    int k = Rf_length(n);
    if (k == 1) k = Rf_asInteger(n);
    if (k == NA_INTEGER || k < 0) Rf_error("n must be > 0");
    SetArgs a;
    int len = set_args(&a, med, iqr, chi, xi);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, k));
    if (k > 0 && len == 0) {
        vk_fill(REAL(res), k, NA_REAL);
    } else if (k > 0) {
        double *u = (double *) R_alloc((size_t) k, sizeof(double));
        GetRNGstate();
        for (int i = 0; i < k; i++) u[i] = unif_rand();
        PutRNGstate();
        run_groups(REAL(res), u, k, &a, k, varkon_do_qgl, NULL, 0);
    }
    UNPROTECT(5);
    return res;
}

} /* extern "C" */

/* Native side of the benchmark (bench/run.R builds it with R CMD SHLIB and the
 * package's own compiler flags, together with a copy of src/shape.cpp):
 *
 *  - a monotonic clock;
 *  - the per-call constants of a parameter set, as the package computes them;
 *  - the floor loops: per element only the libm calls and the arithmetic that
 *    each function needs, with no test, no indirect call and no sort;
 *  - an instrumented copy of the pgl and dgl sweeps that counts, per element,
 *    the shape-function and derivative evaluations the root finder makes.
 */
#include "varkon.h"
#include "numeric.h"
#include "shape.h"
#include "zeroin.h"
#include "sweep.h"
#include <time.h>
#include <R_ext/Rdynload.h>

/* ---- clock ------------------------------------------------------------- */

extern "C" SEXP bench_now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return Rf_ScalarReal((double) ts.tv_sec + 1e-9 * (double) ts.tv_nsec);
}

/* ---- per-call constants ------------------------------------------------ */

/* c(case, theta0, theta1, scale, shift) after the mended zero exponents;
 * case: 1..4 for S1..S4, 0 for anything else. */
extern "C" SEXP bench_prepare(SEXP par)
{
    const double *a = REAL(par);
    ShapeCase k = vk_classify(a[0], a[1], a[2], a[3]);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, 5));
    double *r = REAL(res);
    for (int i = 0; i < 5; i++) r[i] = R_NaN;
    r[0] = 0;
    if (k == CASE_S1 || k == CASE_S2 || k == CASE_S3 || k == CASE_S4) {
        GlShape g;
        vk_prepare(&g, k, a[0], a[1], a[2], a[3]);
        r[0] = g.kase == CASE_S1 ? 1 : g.kase == CASE_S2 ? 2 : g.kase == CASE_S3 ? 3 : 4;
        r[1] = g.theta[0];
        r[2] = g.theta[1];
        r[3] = g.scale;
        r[4] = g.shift;
    }
    UNPROTECT(1);
    return res;
}

/* ---- floors ------------------------------------------------------------ */

/* The two shape cases of the table and the limit case, written out plainly.
 * Each floor computes the same expression as the package, so for qgl, qdgl
 * and rgl its result must equal the package's to the bit. */
struct FS1 {
    double f(double u) const { return log(u) - log(1.0 - u); }
    double df(double u) const { return 1.0 / u + 1.0 / (1.0 - u); }
};
struct FS4 {
    double t0, t1, e0, e1; /* e0 = t0 - 1, e1 = t1 - 1 */
    double f(double u) const { return (pow(u, t0) - 1.0) / t0 - (pow(1.0 - u, t1) - 1.0) / t1; }
    double df(double u) const { return pow(u, e0) + pow(1.0 - u, e1); }
};

struct Consts {
    int fun;  /* 0 qgl, 1 qdgl, 2 rgl, 3 pgl, 4 dgl */
    int kase; /* 1 S1, 4 S4, -1 the chi = -1 limit */
    double t0, t1, scale, shift, med, iqr;
};

static Consts consts(SEXP fun, SEXP c)
{
    const double *a = REAL(c);
    Consts k;
    k.fun = Rf_asInteger(fun);
    k.kase = (int) a[0];
    k.t0 = a[1];
    k.t1 = a[2];
    k.scale = a[3];
    k.shift = a[4];
    k.med = a[5];
    k.iqr = a[6];
    return k;
}

template <class S>
static void floor_shape(const Consts &k, const S &s, double *out, const double *x,
                        const int *nf, const int *ndf, const double *root, int n)
{
    const double scale = k.scale, shift = k.shift;
    switch (k.fun) {
    case 0:
        for (int i = 0; i < n; i++) out[i] = s.f(x[i]) * scale + shift;
        break;
    case 1:
        for (int i = 0; i < n; i++) out[i] = s.df(x[i]) * scale;
        break;
    case 2:
        GetRNGstate();
        for (int i = 0; i < n; i++) out[i] = s.f(unif_rand()) * scale + shift;
        PutRNGstate();
        break;
    case 3:
    case 4:
        /* The evaluations the root finder made for this element: per pass
         * one df and one f with a Newton update, started at the element's
         * own root so that every call gets an argument inside (0, 1) as in
         * the search.  (f at 0 and 1 is known once per call, and f at the
         * upper end of the bracket is left by the previous search; any f
         * evaluations of the entry that remain are made at the root.) */
        for (int i = 0; i < n; i++) {
            double t = (x[i] - shift) / scale;
            double c = root[i];
            int passes = ndf[i] - (k.fun == 4 ? 1 : 0);
            int entry = nf[i] - passes;
            double fc = 0.0;
            for (int e = 0; e < entry; e++) fc = s.f(c) - t;
            for (int p = 0; p < passes; p++) {
                double d = s.df(c);
                double m = c - fc / d;
                fc = s.f(m) - t;
                c = m;
            }
            out[i] = k.fun == 4 ? 1.0 / (s.df(c) * scale) : c;
        }
        break;
    }
}

static void floor_limit(const Consts &k, double *out, const double *x, int n)
{
    const double med = k.med, iqr = k.iqr;
    const double c = iqr / VK_LN3, kd = VK_LN3_HALF / iqr;
    switch (k.fun) {
    case 0:
        for (int i = 0; i < n; i++) out[i] = log(x[i] + x[i]) * c + med;
        break;
    case 1:
        for (int i = 0; i < n; i++) out[i] = c / x[i];
        break;
    case 2:
        GetRNGstate();
        for (int i = 0; i < n; i++) {
            double u = unif_rand();
            out[i] = log(u + u) * c + med;
        }
        PutRNGstate();
        break;
    case 3:
        for (int i = 0; i < n; i++) out[i] = pow(3.0, (x[i] - med) / iqr) * 0.5;
        break;
    case 4:
        for (int i = 0; i < n; i++) out[i] = pow(3.0, (x[i] - med) / iqr) * kd;
        break;
    }
}

/* bench_floor(fun, consts, x, nf, ndf, root, n): returns a new vector of n
 * results, as the package's functions do (the fresh vector and its first
 * touch are part of every call's cost).  x is ignored by rgl; nf, ndf and
 * root are used by pgl and dgl only. */
extern "C" SEXP bench_floor(SEXP fun, SEXP c, SEXP x, SEXP nf, SEXP ndf, SEXP root,
                            SEXP len)
{
    Consts k = consts(fun, c);
    int n = Rf_asInteger(len);
    const int *pf = Rf_length(nf) ? INTEGER(nf) : NULL;
    const int *pd = Rf_length(ndf) ? INTEGER(ndf) : NULL;
    const double *pr = Rf_length(root) ? REAL(root) : NULL;
    if (k.fun != 2 && Rf_length(x) != n) Rf_error("x and n differ");
    if ((k.fun == 3 || k.fun == 4) && k.kase > 0 && (!pf || !pd || !pr)) Rf_error("counts needed");
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    if (k.kase == 1) {
        floor_shape(k, FS1{}, REAL(out), REAL(x), pf, pd, pr, n);
    } else if (k.kase == 4) {
        floor_shape(k, FS4{k.t0, k.t1, k.t0 - 1.0, k.t1 - 1.0}, REAL(out), REAL(x), pf,
                    pd, pr, n);
    } else if (k.kase == -1) {
        floor_limit(k, REAL(out), REAL(x), n);
    } else {
        Rf_error("no floor for case %d", k.kase);
    }
    UNPROTECT(1);
    return out;
}

/* ---- instrumented copy of the sweeps ----------------------------------- */

/* A shape that counts its evaluations in the caller's counters. */
template <class Sh> struct Counting {
    Sh sh;
    long *nf, *ndf;
    double f(double u) const { ++*nf; return sh.f(u); }
    double df(double u) const { ++*ndf; return sh.df(u); }
};

/* The order of the package's sweep: qsort with the package's own comparator
 * (a stable merge sort in glibc, so equal values keep their index order). */
static const double **sorted_pointers(const double *x, int n)
{
    if (n <= 0) return NULL;
    typedef int (*CmpFn)(const void *, const void *);
    static CmpFn pkg_cmp = NULL;
    if (!pkg_cmp) pkg_cmp = (CmpFn) R_GetCCallable("varkon", "cmp");
    const double **ord = (const double **) R_alloc((size_t) n, sizeof(double *));
    for (int i = 0; i < n; i++) ord[i] = x + i;
    qsort(ord, (size_t) n, sizeof(double *), pkg_cmp);
    return ord;
}

/* The search of one element, as in src/invert.cpp; *searched says whether
 * the point is the root finder's own. */
template <class Sh>
static inline double invert(const Sh &sh, const double *f01, double target, double prev,
                            double fprev, int *budget, double *fu, bool *searched)
{
    *searched = false;
    if (target == R_PosInf) { *budget = 0; *fu = f01[1]; return 1.0; }
    if (target == R_NegInf) { *budget = 0; *fu = f01[0]; return 0.0; }
    VkKnownEnds ends = {f01[0], f01[1], fprev};
    double upper = prev;
    if (vk_isnan(prev) || prev > VK_SWEEP_TOP) {
        upper = 1.0;
        ends.fupper = f01[1];
    }
    double u = vk_zeroin(sh, ends, target, 0.0, upper, 0.0, budget, fu);
    if (vk_isnan(u) && !vk_isnan(target)) {
        if (target > f01[1]) { u = 1.0; *fu = f01[1]; }
        else if (target < f01[0]) { u = 0.0; *fu = f01[0]; }
    } else {
        *searched = true;
    }
    return u;
}

/* The density at a root near 1 on the mirrored law, as in src/invert.cpp
 * (its evaluations, for about one point in a thousand, are not counted in
 * the floor). */
static inline ShapeS1 mirror_of(const ShapeS1 &) { return ShapeS1{}; }
static inline ShapeS3 mirror_of(const ShapeS2 &s) { return ShapeS3{s.t}; }
static inline ShapeS2 mirror_of(const ShapeS3 &s) { return ShapeS2{s.t}; }
static inline ShapeS4 mirror_of(const ShapeS4 &s) { return ShapeS4{s.t1, s.t0}; }
static inline ShapeC4 mirror_of(const ShapeC4 &s) { return ShapeC4{s.t1, s.t0, s.h1, s.h0}; }
template <class Sh>
static double mirrored_density(const Sh &sh, double target, double u, double scale,
                               double fallback)
{
    auto m = mirror_of(sh);
    double hi = (1.0 - u) + 0x1p-49;
    if (hi > 1.0) hi = 1.0;
    int budget = 9999;
    double fat;
    double v = vk_zeroin(m, VkEvalEnds(), -target, 0.0, hi, 0.0, &budget, &fat);
    if (budget < 0 || vk_isnan(v)) return fallback;
    return 1.0 / (m.df(v) * scale);
}

struct Counts {
    int *nf, *ndf, *passes;
    double *root;
};

template <class Sh>
static void count_pgl(double *out, const double *q, int n, int maxit, const Sh &base,
                      double scale, double shift, double L, double U, Counts c)
{
    if (n <= 0) return;
    const double **ord = sorted_pointers(q, n);
    long nf = 0, ndf = 0;
    Counting<Sh> sh = {base, &nf, &ndf};
    /* f at 0 and 1, once per call as in the package */
    const double f01[2] = {base.f(vk_runtime(0.0)), base.f(vk_runtime(1.0))};
    double prev = 1.0, fprev = f01[1];
    for (int j = 0; j < n; j++) {
        double x = *ord[j];
        int idx = (int) (ord[j] - q);
        nf = ndf = 0;
        int passes = -1; /* no search */
        double r, fr = f01[1];
        if (vk_isnan(x)) {
            r = x;
        } else if (x <= L) {
            r = 0.0;
            fr = f01[0];
        } else if (x >= U) {
            r = 1.0;
        } else {
            int budget = maxit;
            bool searched;
            r = invert(sh, f01, (x - shift) / scale, prev, fprev, &budget, &fr, &searched);
            passes = (int) ndf;
        }
        out[idx] = r;
        c.root[idx] = r;
        c.nf[idx] = (int) nf;
        c.ndf[idx] = (int) ndf;
        c.passes[idx] = passes;
        prev = r;
        fprev = fr;
    }
}

template <class Sh>
static void count_dgl(double *out, const double *x, int n, int maxit, const Sh &base,
                      const GlShape &g, Counts c)
{
    if (n <= 0) return;
    const double **ord = sorted_pointers(x, n);
    double scale = g.scale, shift = g.shift;
    double q0 = g.S(0.0, g.th) * scale + shift;
    double q1 = g.S(1.0, g.th) * scale + shift;
    double d0 = 1.0 / (g.dS(0.0, g.th) * scale);
    double d1 = 1.0 / (g.dS(1.0, g.th) * scale);
    long nf = 0, ndf = 0;
    Counting<Sh> sh = {base, &nf, &ndf};
    const double f01[2] = {base.f(vk_runtime(0.0)), base.f(vk_runtime(1.0))};
    double prev = 1.0, fprev = f01[1];
    for (int j = 0; j < n; j++) {
        double v = *ord[j];
        int idx = (int) (ord[j] - x);
        nf = ndf = 0;
        int passes = -1; /* no search */
        double r, root = R_NaN;
        if (vk_isnan(v)) {
            r = v;
        } else if (v == q0) {
            r = d0;
            prev = 0.0;
            fprev = f01[0];
        } else if (v == q1) {
            r = d1;
            prev = 1.0;
            fprev = f01[1];
        } else if (q0 > v || v > q1) {
            r = 0.0;
        } else {
            int budget = maxit;
            double fu = f01[1];
            bool searched;
            double target = (v - shift) / scale;
            double u = invert(sh, f01, target, prev, fprev, &budget, &fu, &searched);
            passes = (int) ndf;
            r = 1.0 / (sh.df(u) * scale);
            if (searched && budget >= 0 && u > VK_MIRROR_FROM)
                r = mirrored_density(base, target, u, scale, r);
            prev = u;
            fprev = fu;
            root = u;
        }
        out[idx] = r;
        c.root[idx] = root;
        c.nf[idx] = (int) nf;
        c.ndf[idx] = (int) ndf;
        c.passes[idx] = passes;
    }
}

/* bench_count(fun, x, par, maxit): fun 3 pgl or 4 dgl, shape cases only.
 * Returns list(result, nf, ndf, passes, root), each per element in input
 * order; passes is -1 and root NaN where no search was made. */
extern "C" SEXP bench_count(SEXP fun, SEXP x, SEXP par, SEXP maxit)
{
    const double *a = REAL(par);
    double med = a[0], iqr = a[1], chi = a[2], xi = a[3];
    int f = Rf_asInteger(fun), mx = Rf_asInteger(maxit);
    int n = Rf_length(x);
    ShapeCase kase = vk_classify(med, iqr, chi, xi);
    if (!(kase == CASE_S1 || kase == CASE_S2 || kase == CASE_S3 || kase == CASE_S4))
        Rf_error("bench_count needs a shape case");
    SEXP res = PROTECT(Rf_allocVector(VECSXP, 5));
    SEXP out = Rf_allocVector(REALSXP, n);
    SET_VECTOR_ELT(res, 0, out);
    Counts c;
    SET_VECTOR_ELT(res, 1, Rf_allocVector(INTSXP, n));
    SET_VECTOR_ELT(res, 2, Rf_allocVector(INTSXP, n));
    SET_VECTOR_ELT(res, 3, Rf_allocVector(INTSXP, n));
    c.nf = INTEGER(VECTOR_ELT(res, 1));
    c.ndf = INTEGER(VECTOR_ELT(res, 2));
    c.passes = INTEGER(VECTOR_ELT(res, 3));
    SET_VECTOR_ELT(res, 4, Rf_allocVector(REALSXP, n));
    c.root = REAL(VECTOR_ELT(res, 4));
    GlShape g;
    vk_prepare(&g, kase, med, iqr, chi, xi);
    const double *q = REAL(x);
    if (f == 3) {
        double L = R_NegInf, U = R_PosInf;
        double t0 = g.theta[0], t1 = g.theta[1];
        switch (g.kase) {
        case CASE_S2: if (t0 > 0) U = g.scale / t0 + g.shift; break;
        case CASE_S3: if (t0 > 0) L = g.shift - g.scale / t0; break;
        case CASE_S4:
            if (t0 > 0) L = g.shift - g.scale / t0;
            if (t1 > 0) U = g.scale / t1 + g.shift;
            break;
        default: break;
        }
        vk_with_shape(g, [&](auto sh) {
            count_pgl(REAL(out), q, n, mx, sh, g.scale, g.shift, L, U, c);
        });
    } else {
        vk_with_shape(g, [&](auto sh) { count_dgl(REAL(out), q, n, mx, sh, g, c); });
    }
    UNPROTECT(1);
    return res;
}

/* The distribution function and the density, by inversion of the quantile
 * function.  In the shape-function cases the points are visited from the
 * largest down, so that each root bounds the next search from above. */
#include "varkon.h"
#include <stdint.h>
#include <string.h>

extern "C" int cmp(const void *a, const void *b)
{
    double x = **(const double *const *) a;
    double y = **(const double *const *) b;
    if (vk_isnan(x)) return vk_isnan(y) ? 0 : 1;
    if (vk_isnan(y)) return -1;
    return (y > x) - (x > y);
}

/* The visiting order of the sweep.  It is the order that a stable sort with
 * cmp gives: descending values, every NaN (NA included) after them, and
 * values that cmp calls equal (0 and -0 alike, NaNs alike) in index order.
 * Descending order keeps every bracket tight, and a fixed order for equal
 * values keeps their last bits the same from run to run.
 *
 * Instead of calling cmp through a pointer n log n times, each value gets an
 * unsigned key whose ascending order is that order, and (key, index) pairs
 * are sorted by a stable radix sort: no comparator call, no indirect load. */
struct SweepOrder {
    const uint64_t *key; /* ascending */
    const int *idx;      /* input index of each key */
};

#define VK_KEY_ZERO 0x7FFFFFFFFFFFFFFFULL /* 0 and -0 */
#define VK_KEY_NAN UINT64_MAX             /* every NaN */

static inline uint64_t sweep_key(double x)
{
    if (vk_isnan(x)) return VK_KEY_NAN;
    if (x == 0) return VK_KEY_ZERO;
    uint64_t b;
    memcpy(&b, &x, sizeof b);
    /* Negative values keep their bits (more negative, larger key); positive
     * ones have all but the sign bit flipped (larger, smaller key). */
    return (b >> 63) ? b : b ^ 0x7FFFFFFFFFFFFFFFULL;
}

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

/* Stable insertion sort of a short run by key. */
#define VK_SMALL_SORT 32
static void sweep_small(uint64_t *k, int *ix, int n)
{
    for (int i = 1; i < n; i++) {
        uint64_t kk = k[i];
        int ii = ix[i];
        int j = i - 1;
        while (j >= 0 && k[j] > kk) {
            k[j + 1] = k[j];
            ix[j + 1] = ix[j];
            j--;
        }
        k[j + 1] = kk;
        ix[j + 1] = ii;
    }
}

/* Most-significant-digit radix sort of the n pairs in (ak, ai), stable, on
 * the 8 bits below the highest bit in which the keys differ, then each
 * bucket on.  (bk, bi) is scratch of the same size; the sorted pairs end in
 * (ak, ai) if into_a, else in (bk, bi).  Every level fixes at least 8 more
 * bits, so there are at most 8 levels. */
static void sweep_radix(uint64_t *ak, int *ai, uint64_t *bk, int *bi, int n, bool into_a)
{
    if (n <= VK_SMALL_SORT) {
        sweep_small(ak, ai, n);
    } else {
        uint64_t lo = ak[0], hi = ak[0];
        for (int i = 1; i < n; i++) {
            uint64_t v = ak[i];
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
        if (lo != hi) {
            int top = 63 - __builtin_clzll(lo ^ hi);
            int shift = top >= 7 ? top - 7 : 0;
            unsigned cnt[256], off[256];
            memset(cnt, 0, sizeof cnt);
            for (int i = 0; i < n; i++) cnt[(ak[i] >> shift) & 255]++;
            unsigned s = 0;
            for (int b = 0; b < 256; b++) {
                off[b] = s;
                s += cnt[b];
            }
            for (int i = 0; i < n; i++) {
                uint64_t v = ak[i];
                unsigned p = off[(v >> shift) & 255]++;
                bk[p] = v;
                bi[p] = ai[i];
            }
            s = 0;
            for (int b = 0; b < 256; b++) {
                if (cnt[b]) sweep_radix(bk + s, bi + s, ak + s, ai + s, (int) cnt[b], !into_a);
                s += cnt[b];
            }
            return;
        }
    }
    if (!into_a) {
        memcpy(bk, ak, (size_t) n * sizeof *ak);
        memcpy(bi, ai, (size_t) n * sizeof *ai);
    }
}

static SweepOrder sweep_order(const double *x, int n)
{
    SweepOrder o = {NULL, NULL};
    if (n <= 0) return o;
    /* One block: keys, then indices, then the scratch of both that only a
     * run longer than the insertion sort's needs. */
    size_t sets = n <= VK_SMALL_SORT ? 1 : 2;
    char *mem = R_alloc((size_t) n, (int) (sets * (sizeof(uint64_t) + sizeof(int))));
    uint64_t *k = (uint64_t *) mem;
    uint64_t *tk = k + (sets - 1) * (size_t) n;
    int *ix = (int *) (k + sets * (size_t) n);
    int *tix = ix + (sets - 1) * (size_t) n;
    for (int i = 0; i < n; i++) {
        k[i] = sweep_key(x[i]);
        ix[i] = i;
    }
    sweep_radix(k, ix, tk, tix, n, true);
    o.key = k;
    o.idx = ix;
    return o;
}

/* The u with f(u) == target, searched on [0, upper bracket]: the bracket is
 * the previous point, or 1.0 when that is a NaN or above VK_SWEEP_TOP.  f01
 * holds f(0) and f(1), computed once per call, and fprev is f at the
 * previous point, left there by the search that found it; *fu receives f at
 * the returned point for the next search, and *searched whether the point is
 * the root finder's own (not an answer for an overflowed target or for one
 * rounded past a finite end).
 *
 * A target that overflowed to an infinity lies beyond either end of the
 * support; a target rounded just past a finite end leaves no sign change on
 * [0, 1], so it is answered by that end. */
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

/* The shape of the mirrored law -X: S_m(v) = -S(1 - v), with the same scale
 * and minus the shift.  Its exponents are those of S swapped, so each case
 * maps onto a case of the same expressions. */
static inline ShapeS1 mirror_of(const ShapeS1 &) { return ShapeS1{}; }
static inline ShapeS3 mirror_of(const ShapeS2 &s) { return ShapeS3{s.t}; }
static inline ShapeS2 mirror_of(const ShapeS3 &s) { return ShapeS2{s.t}; }
static inline ShapeS4 mirror_of(const ShapeS4 &s) { return ShapeS4{s.t1, s.t0}; }
static inline ShapeC4 mirror_of(const ShapeC4 &s) { return ShapeC4{s.t1, s.t0, s.h1, s.h0}; }
template <class Sh> static inline ShapeScaled<Sh> mirror_of(const ShapeScaled<Sh> &s)
{
    return ShapeScaled<Sh>{mirror_of(s.s), s.k};
}

/* Passes allowed to the search on the mirrored law: bisection alone reaches
 * the smallest subnormal from [0, 1] in about 1100. */
#define VK_MIRROR_BUDGET 9999

/* The density at a root u near 1, taken on the mirrored law, whose root
 * v = 1 - u lies near 0 where it has full relative precision.  The sweep's
 * root bounds v: 1 - u is exact, and u is within a few units of 2^-53 of the
 * true root, so 2^-49 above it brackets v (else the search widens to [0, 1]).
 * A search that fails leaves the density that the sweep's root gives. */
template <class Sh>
static double mirrored_density(const Sh &sh, double target, double u, double scale,
                               double fallback)
{
    auto m = mirror_of(sh);
    double hi = (1.0 - u) + 0x1p-49;
    if (hi > 1.0) hi = 1.0;
    int budget = VK_MIRROR_BUDGET;
    double fat;
    double v = vk_zeroin(m, VkEvalEnds(), -target, 0.0, hi, 0.0, &budget, &fat);
    if (budget < 0 || vk_isnan(v)) return fallback;
    return 1.0 / (vk_unscaled_df(m, v) * scale);
}

/* The shape function at the two ends of [0, 1], once per call. */
template <class Sh> struct Ends {
    double f[2];
    explicit Ends(const Sh &sh) : f{sh.f(vk_runtime(0.0)), sh.f(vk_runtime(1.0))} {}
};

/* Closed-form cases: index order, NaN copied bit for bit. */
template <class V>
static inline void index_loop(double *out, const double *x, int n, V value)
{
    for (int i = 0; i < n; i++) {
        double v = x[i];
        out[i] = vk_isnan(v) ? v : value(v);
    }
}

template <class Sh>
static void pgl_sweep(double *out, const double *q, int n, int maxit, const Sh &sh,
                      double scale, double shift, double L, double U, double k)
{
    if (n <= 0) return;
    SweepOrder ord = sweep_order(q, n);
    const Ends<Sh> ends(sh);
    /* The previous result and f there (unused while it is 1.0 or a NaN). */
    double prev = 1.0, fprev = ends.f[1];
    for (int j = 0; j < n; j++) {
        int i = ord.idx[j];
        double x = sweep_value(ord.key[j], q, i);
        double r, fr = ends.f[1];
        if (vk_isnan(x)) {
            r = x;
        } else if (x <= L) {
            r = 0.0;
            fr = ends.f[0];
        } else if (x >= U) {
            r = 1.0;
        } else {
            int budget = maxit;
            bool searched;
            r = invert(sh, ends.f, ((x - shift) / scale) * k, prev, fprev, &budget, &fr,
                       &searched);
            if (budget < 0) Rf_warning("Reached maxit for q=%f", x);
        }
        out[i] = r;
        prev = r;
        fprev = fr;
    }
}

extern "C" void varkon_do_pgl(double *out, const double *q, double med, double iqr,
                              double chi, double xi, int n, int maxit)
{
    ShapeCase kase = vk_classify(med, iqr, chi, xi);
    if (vk_fill_outcome(out, n, kase)) return;
    switch (kase) {
    case CASE_LIMIT_NEG: {
        double U = (VK_LN2 * iqr) / VK_LN3 + med;
        index_loop(out, q, n, [=](double x) {
            if (x < -DBL_MAX) return 0.0;
            if (x >= U) return 1.0;
            return pow(3.0, (x - med) / iqr) * 0.5;
        });
        return;
    }
    case CASE_LIMIT_POS: {
        double L = med - (VK_LN2 * iqr) / VK_LN3;
        index_loop(out, q, n, [=](double x) {
            if (x <= L) return 0.0;
            if (x > DBL_MAX) return 1.0;
            return 1.0 - pow(3.0, (med - x) / iqr) * 0.5;
        });
        return;
    }
    case CASE_UNIFORM: {
        double lo = med - iqr, hi = med + iqr, k = 1.0 / (hi - lo);
        index_loop(out, q, n, [=](double x) {
            if (x < lo) return 0.0;
            if (x >= hi) return 1.0;
            return (x - lo) * k;
        });
        return;
    }
    default:
        break;
    }
    GlShape g;
    if (!vk_prepare(&g, kase, med, iqr, chi, xi)) {
        vk_fill_outcome(out, n, FILL_NAN_WARN);
        return;
    }
    /* Closed forms of the support ends; an end at infinity only tests -Inf
     * or +Inf itself.  The centred form has both ends finite, and gives them
     * as its own values at 0 and 1. */
    double L = R_NegInf, U = R_PosInf;
    double t0 = g.theta[0], t1 = g.theta[1];
    switch (g.kase) {
    case CASE_S2: if (t0 > 0) U = g.scale / t0 + g.shift; break;
    case CASE_S3: if (t0 > 0) L = g.shift - g.scale / t0; break;
    case CASE_S4:
        if (t0 > 0) L = g.shift - g.scale / t0;
        if (t1 > 0) U = g.scale / t1 + g.shift;
        break;
    case CASE_C4:
        L = g.S(vk_runtime(0.0), g.th) * g.scale + g.shift;
        U = g.S(vk_runtime(1.0), g.th) * g.scale + g.shift;
        break;
    default: break;
    }
    vk_with_shape(g, [&](auto sh) {
        pgl_sweep(out, q, n, maxit, vk_search_form(sh, g.ksearch), g.scale, g.shift, L, U,
                  g.ksearch);
    });
}

template <class Sh>
static void dgl_sweep(double *out, const double *x, int n, int maxit, const Sh &sh,
                      const GlShape &g)
{
    if (n <= 0) return;
    SweepOrder ord = sweep_order(x, n);
    const Ends<Sh> ends(sh);
    double scale = g.scale, shift = g.shift;
    double q0 = g.S(0.0, g.th) * scale + shift;
    double q1 = g.S(1.0, g.th) * scale + shift;
    double d0 = 1.0 / (g.dS(0.0, g.th) * scale);
    double d1 = 1.0 / (g.dS(1.0, g.th) * scale);
    /* The previous root and f there. */
    double prev = 1.0, fprev = ends.f[1];
    for (int j = 0; j < n; j++) {
        int i = ord.idx[j];
        double v = sweep_value(ord.key[j], x, i);
        double r;
        if (vk_isnan(v)) {
            r = v;
        } else if (v == q0) {
            r = d0;
            prev = 0.0;
            fprev = ends.f[0];
        } else if (v == q1) {
            r = d1;
            prev = 1.0;
            fprev = ends.f[1];
        } else if (q0 > v || v > q1) {
            r = 0.0;
        } else {
            int budget = maxit;
            double fu = ends.f[1];
            bool searched;
            double target = ((v - shift) / scale) * g.ksearch;
            double u = invert(sh, ends.f, target, prev, fprev, &budget, &fu, &searched);
            if (budget < 0) Rf_warning("Reached maxit for x=%f", v);
            r = 1.0 / (vk_unscaled_df(sh, u) * scale);
            if (searched && budget >= 0 && u > VK_MIRROR_FROM)
                r = mirrored_density(sh, target, u, scale, r);
            prev = u;
            fprev = fu;
        }
        out[i] = r;
    }
}

extern "C" void varkon_do_dgl(double *out, const double *x, double med, double iqr,
                              double chi, double xi, int n, int maxit)
{
    ShapeCase kase = vk_classify(med, iqr, chi, xi);
    if (vk_fill_outcome(out, n, kase)) return;
    switch (kase) {
    case CASE_LIMIT_NEG: {
        double U = (VK_LN2 * iqr) / VK_LN3 + med;
        double k = VK_LN3_HALF / iqr;
        index_loop(out, x, n, [=](double v) {
            return v > U ? 0.0 : pow(3.0, (v - med) / iqr) * k;
        });
        return;
    }
    case CASE_LIMIT_POS: {
        double L = med - (VK_LN2 * iqr) / VK_LN3;
        double k = VK_LN3_HALF / iqr;
        index_loop(out, x, n, [=](double v) {
            return L > v ? 0.0 : pow(3.0, (med - v) / iqr) * k;
        });
        return;
    }
    case CASE_UNIFORM: {
        double lo = med - iqr, hi = iqr + med, d = 1.0 / (hi - lo);
        index_loop(out, x, n, [=](double v) { return (v < lo || v > hi) ? 0.0 : d; });
        return;
    }
    default:
        break;
    }
    GlShape g;
    if (!vk_prepare(&g, kase, med, iqr, chi, xi)) {
        vk_fill_outcome(out, n, FILL_NAN_WARN);
        return;
    }
    vk_with_shape(g, [&](auto sh) { dgl_sweep(out, x, n, maxit, vk_search_form(sh, g.ksearch), g); });
}

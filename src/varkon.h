/* Shared header of the varkon core: the generalized lambda distribution in
 * the (med, iqr, chi, xi) parameterisation.
 *
 * Every result is fixed to the bit, so no build may fuse a product and a sum
 * into one rounding.  The pragmas come before any other include so that the
 * inline code of system headers is compiled under the same rule. */
#ifndef VARKON_CORE_H
#define VARKON_CORE_H

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <math.h>
#include <float.h>
#include <stdint.h>
#include <string.h>

#ifdef _OPENMP
#include <omp.h>
#endif

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#if defined(__GNUC__) || defined(__clang__)
#define VK_HIDDEN __attribute__((visibility("hidden")))
#else
#define VK_HIDDEN
#endif

extern "C" {

/* The four parameters, in the order every worker takes them. */
typedef struct {
    double med;
    double iqr;
    double chi;
    double xi;
} Params;

/* A shape function or its derivative: u and a read-only shape vector
 * (null for the logistic shape). */
typedef double (*ShapeFn)(double u, const double *theta);

/* Parameter intake and the R-callable entry points. */
void varkon_params(Params *par, SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi);
SEXP varkon_qgl(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi);
SEXP varkon_qdgl(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi);
SEXP varkon_pgl(SEXP q, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit);
SEXP varkon_dgl(SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit);
SEXP varkon_rgl(SEXP n, SEXP med, SEXP iqr, SEXP chi, SEXP xi);
/* The lower tail on the log scale past the double range (for the R level). */
SEXP varkon_log_tail(SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP what);

/* The thread count: the default, the count a long call would use now, and
 * the grain override of the tests (R/threads.R). */
SEXP varkon_threads_default(void);
SEXP varkon_threads_now(void);
SEXP varkon_threads_grain(SEXP grain);
/* The processors this process may run on (1 without OpenMP). */
SEXP varkon_threads_procs(void);
/* The same five with the parameters as vectors, recycled along the first
 * argument (along the variates for rgl). */
SEXP varkon_qgl_sets(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi);
SEXP varkon_qdgl_sets(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi);
SEXP varkon_pgl_sets(SEXP q, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit);
SEXP varkon_dgl_sets(SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit);
SEXP varkon_rgl_sets(SEXP n, SEXP med, SEXP iqr, SEXP chi, SEXP xi);
SEXP varkon_set_groups(SEXP n, SEXP med, SEXP iqr, SEXP chi, SEXP xi);
/* The R functions' calls at their default flags: one set or recycled sets,
 * with R's attributes. */
SEXP varkon_qgl_any(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP four);
SEXP varkon_qdgl_any(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP four);
SEXP varkon_pgl_any(SEXP q, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit, SEXP four);
SEXP varkon_dgl_any(SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit, SEXP four);
SEXP varkon_rgl_any(SEXP n, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP four);

/* Shape functions and their derivatives in u. */
double varkon_do_S1(double u, const double *theta);
double varkon_do_S2(double u, const double *theta);
double varkon_do_S3(double u, const double *theta);
double varkon_do_S4(double u, const double *theta);
double varkon_do_dS1(double u, const double *theta);
double varkon_do_dS2(double u, const double *theta);
double varkon_do_dS3(double u, const double *theta);
double varkon_do_dS4(double u, const double *theta);

/* Array workers. */
void varkon_do_qgl(double *result, const double *p, double med, double iqr,
                   double chi, double xi, int n);
void varkon_do_qdgl(double *result, const double *p, double med, double iqr,
                    double chi, double xi, int n);
void varkon_do_pgl(double *result, const double *q, double med, double iqr,
                   double chi, double xi, int n, int maxit);
void varkon_do_dgl(double *result, const double *x, double med, double iqr,
                   double chi, double xi, int n, int maxit);
void varkon_do_rgl(double *result, double med, double iqr, double chi,
                   double xi, int n);

/* Root finder and the comparator of the sorted sweep. */
double varkon_zeroin_Newton(double target, double lower, double upper,
                            ShapeFn f, ShapeFn df, const double *theta,
                            double tol, int *maxit);
int cmp(const void *a, const void *b);

} /* extern "C" */

/* ---- Internal to the library from here on. ---- */

#define VK_LN2 0.6931471805599453
#define VK_LN3 1.0986122886681098
#define VK_LN3_HALF 0.5493061443340549
#define VK_XI_LAMBDA2 0.014928749927334062
#define VK_XI_LAMBDA1 0.05278640450004207
#define VK_EPS2 4.440892098500626e-16   /* 2^-51 */
#define VK_NEAR_ONE 0.9999999999999996  /* 1 - 2^-51 */

/* Below this |t| the power term (pow(x, t) - 1) / t has cancelled away too
 * many digits (about eps / |t|) and is formed with expm1 instead. */
#define VK_SMALL_EXPONENT 0x1p-10
/* Above this both exponents of S4 are large, and the -1/t parts of its two
 * terms would cancel between S(u) and shift: the centred form takes over. */
#define VK_LARGE_EXPONENT 8.0
/* A previous root above this bounds no search: near 1 a root has only
 * absolute precision, and a Newton step from there can pass for converged. */
#define VK_SWEEP_TOP (1.0 - 0x1p-36)
/* Roots of the density sweep above this have lost the relative precision of
 * 1 - u; their density is taken on the mirrored law. */
#define VK_MIRROR_FROM (1.0 - 0x1p-10)

/* What the screening and the case selection make of a parameter set: either
 * a fill of the whole output, or the case whose formulas apply. */
enum ShapeCase {
    FILL_NA,        /* every output NA */
    FILL_NAN,       /* every output NaN */
    FILL_NAN_WARN,  /* every output NaN, one "NaNs produced" */
    CASE_LIMIT_NEG, /* chi = -1, xi = 0 */
    CASE_LIMIT_POS, /* chi = +1, xi = 0 */
    CASE_S1,
    CASE_S2,
    CASE_S3,
    CASE_UNIFORM,
    CASE_S4,
    CASE_C4         /* S4 with both exponents large: the centred form */
};

/* Everything a worker needs of a shape-function case, computed once. */
typedef struct {
    ShapeCase kase;
    double theta[2];
    const double *th; /* theta, or null for S1 */
    ShapeFn S, dS;    /* the exported shape function and derivative */
    double scale, shift;
    /* The searches of the centred form run on C * ksearch, a power of two
     * near 1 / D (1 in every other case); see ShapeScaled. */
    double ksearch;
} GlShape;

/* The NaN test, inline: R's ISNAN is an out-of-line call into the
 * interpreter in C++ code, paid once per element and per comparison.  True
 * for every NaN, NA included. */
static inline bool vk_isnan(double x)
{
    return x != x;
}

/* A constant hidden from the optimiser: shape functions at fixed points must
 * be evaluated by the run-time math library, as at any other point, never
 * folded at compile time with a differently rounded log or pow. */
static inline double vk_runtime(double v)
{
    volatile double w = v;
    return w;
}

VK_HIDDEN ShapeCase vk_classify(double med, double iqr, double chi, double xi);
VK_HIDDEN bool vk_prepare(GlShape *g, ShapeCase kase, double med, double iqr,
                          double chi, double xi);
VK_HIDDEN bool vk_fill_outcome(double *out, int n, ShapeCase kase);
VK_HIDDEN bool vk_fill_quiet(double *out, int n, ShapeCase kase, bool *warn);
/* varkon_do_qgl and varkon_do_qdgl returning their "NaNs produced" instead
 * of raising it; with threads false no R call at all (closed.cpp). */
VK_HIDDEN bool vk_qgl_quiet(double *out, const double *p, double med, double iqr,
                            double chi, double xi, int n, bool threads);
VK_HIDDEN bool vk_qdgl_quiet(double *out, const double *p, double med, double iqr,
                             double chi, double xi, int n, bool threads);
VK_HIDDEN void vk_fill(double *out, int n, double v);
/* "long vectors are not supported" for an argument beyond the int range
 * (entry.cpp). */
VK_HIDDEN void vk_check_lengths(SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi);
/* The number of variates that rgl's n asks for, each taking `bytes` of
 * memory, or the error that n calls for (entry.cpp). */
VK_HIDDEN int vk_variate_count(SEXP n, double bytes);

/* The power term (pow(x, t) - 1) / t of a shape function.  For a small |t|
 * the difference pow(x, t) - 1 keeps only about eps / |t| of absolute
 * precision; expm1(t log x) keeps the relative one.  (At x = 0 both give
 * -1/t for t > 0 and -Inf for t < 0.) */
static inline double vk_power_term(double x, double t)
{
    if (fabs(t) < VK_SMALL_EXPONENT) return expm1(t * log(x)) / t;
    return (pow(x, t) - 1.0) / t;
}

/* The centred term (x^t - 0.5^t) / t, which is 0 at x = 1/2: with both
 * exponents large the terms of S4 are far smaller than their -1/t parts,
 * which cancel in S(u) - S(1/2); centred at 1/2 nothing cancels. */
static inline double vk_centred_term(double x, double t, double half_t)
{
    return (half_t * expm1(t * log(2.0 * x))) / t;
}

/* The shape functions as inline bodies, so that element loops make no
 * indirect call; the exported functions are these same expressions. */
struct ShapeS1 {
    double f(double u) const { return log(u) - log(1.0 - u); }
    double df(double u) const { return 1.0 / u + 1.0 / (1.0 - u); }
};
struct ShapeS2 {
    double t;
    double f(double u) const { return log(u) - vk_power_term(1.0 - u, t); }
    double df(double u) const { return pow(1.0 - u, t - 1.0) + 1.0 / u; }
};
struct ShapeS3 {
    double t;
    double f(double u) const { return vk_power_term(u, t) - log(1.0 - u); }
    double df(double u) const { return pow(u, t - 1.0) + 1.0 / (1.0 - u); }
};
struct ShapeS4 {
    double t0, t1;
    double f(double u) const {
        return vk_power_term(u, t0) - vk_power_term(1.0 - u, t1);
    }
    double df(double u) const {
        return pow(u, t0 - 1.0) + pow(1.0 - u, t1 - 1.0);
    }
};
/* S4 centred at 1/2, C(u) = S(u) - S(1/2), for both exponents large; the
 * derivative is that of S4.  h0, h1 are pow(0.5, t0) and pow(0.5, t1). */
struct ShapeC4 {
    double t0, t1, h0, h1;
    static ShapeC4 of(double t0, double t1) { return {t0, t1, pow(0.5, t0), pow(0.5, t1)}; }
    double f(double u) const {
        return vk_centred_term(u, t0, h0) - vk_centred_term(1.0 - u, t1, h1);
    }
    double df(double u) const {
        return pow(u, t0 - 1.0) + pow(1.0 - u, t1 - 1.0);
    }
};
/* A shape function and its derivative times a power of two k.  The centred
 * form's values are of the order of its anchor difference D, which can be
 * 1e-30 and less: the root finder's end test (a residual below 2^-51) would
 * then accept any point, and products of residuals would underflow.  Times
 * k near 1 / D the residuals are of order 1; the scaling is exact, so every
 * Newton step and every bisection has the same bits as on C itself. */
template <class Sh> struct ShapeScaled {
    Sh s;
    double k;
    double f(double u) const { return s.f(u) * k; }
    double df(double u) const { return s.df(u) * k; }
};
/* The form a sweep searches on: the shape itself, or the centred form
 * rescaled. */
template <class Sh> static inline Sh vk_search_form(const Sh &sh, double) { return sh; }
static inline ShapeScaled<ShapeC4> vk_search_form(const ShapeC4 &sh, double k)
{
    return ShapeScaled<ShapeC4>{sh, k};
}
/* Its derivative without the scaling. */
template <class Sh> static inline double vk_unscaled_df(const Sh &sh, double u) { return sh.df(u); }
template <class Sh> static inline double vk_unscaled_df(const ShapeScaled<Sh> &sh, double u)
{
    return sh.s.df(u);
}

/* ---- Past the double range of a power ----
 *
 * With a large negative exponent, x^t overflows near x = 0 although the
 * quantile x^t * scale / t + ... is a double again once the (small) scale
 * has brought it back.  The forms below are used only where the ordinary
 * expression has overflowed, so every other result keeps its bits.  The
 * power is split into 2^j equal factors pow(x, t / 2^j), each a double, that
 * multiply the scale one after the other (t / 2^j is exact): a few roundings
 * instead of an infinity. */
static inline double vk_scaled_pow(double x, double t, double s)
{
    double p = pow(x, t);
    if (p <= DBL_MAX) return p * s;
    int parts = 2;
    double h = pow(x, t * 0.5);
    while (!(h <= DBL_MAX) && parts < (1 << 12)) {
        parts *= 2;
        h = pow(x, t / parts);
    }
    double r = s;
    for (int j = 0; j < parts && fabs(r) <= DBL_MAX; j++) r *= h;
    return r;
}

/* The power term (x^t - 1) / t times s. */
static inline double vk_scaled_power_term(double x, double t, double s)
{
    double p = pow(x, t);
    if (p <= DBL_MAX) return vk_power_term(x, t) * s;
    return vk_scaled_pow(x, t, s / t) - s / t;
}

/* S(u) * scale + shift, term by term, each term times the scale before the
 * terms are added; for a u in (0, 1) where the ordinary form overflowed.
 * The logistic and the centred forms have no power that can overflow. */
template <class Sh>
static inline double vk_wide_quantile(const Sh &sh, double u, double scale, double shift)
{
    return sh.f(u) * scale + shift;
}
static inline double vk_wide_quantile(const ShapeS2 &sh, double u, double scale, double shift)
{
    return (log(u) * scale + shift) - vk_scaled_power_term(1.0 - u, sh.t, scale);
}
static inline double vk_wide_quantile(const ShapeS3 &sh, double u, double scale, double shift)
{
    return vk_scaled_power_term(u, sh.t, scale) + (shift - log(1.0 - u) * scale);
}
static inline double vk_wide_quantile(const ShapeS4 &sh, double u, double scale, double shift)
{
    double lo = vk_scaled_power_term(u, sh.t0, scale);
    double hi = vk_scaled_power_term(1.0 - u, sh.t1, scale);
    return (lo + shift) - hi;
}

/* dS(u) * scale the same way, for a u in (0, 1) where it overflowed (a
 * power, or 1 / u at a subnormal u). */
static inline double vk_wide_qdensity(const ShapeS1 &, double u, double scale)
{
    return scale / u + scale / (1.0 - u);
}
static inline double vk_wide_qdensity(const ShapeS2 &sh, double u, double scale)
{
    return vk_scaled_pow(1.0 - u, sh.t - 1.0, scale) + scale / u;
}
static inline double vk_wide_qdensity(const ShapeS3 &sh, double u, double scale)
{
    return vk_scaled_pow(u, sh.t - 1.0, scale) + scale / (1.0 - u);
}
static inline double vk_wide_qdensity(const ShapeS4 &sh, double u, double scale)
{
    return vk_scaled_pow(u, sh.t0 - 1.0, scale) + vk_scaled_pow(1.0 - u, sh.t1 - 1.0, scale);
}
static inline double vk_wide_qdensity(const ShapeC4 &sh, double u, double scale)
{
    return vk_scaled_pow(u, sh.t0 - 1.0, scale) + vk_scaled_pow(1.0 - u, sh.t1 - 1.0, scale);
}

/* An infinite iqr spreads every valid law over the whole line: the limit
 * as iqr grows has Q(u) = -Inf below 1/2, med at 1/2 and +Inf above, F(x)
 * = 1/2 at every finite x and the density 0.  True for a selected case. */
static inline bool vk_infinite_scale(ShapeCase kase, double iqr)
{
    return kase >= CASE_LIMIT_NEG && iqr > DBL_MAX;
}
static inline double vk_infinite_scale_quantile(double u, double med)
{
    return u < 0.5 ? -HUGE_VAL : (u > 0.5 ? HUGE_VAL : med);
}

/* Whether the root of f(u) = target lies below half the smallest subnormal
 * 2^-1074, where f there is fmin > target: that probability rounds to 0.
 * Near u = 0 a shape function is its term of u, T(u) = (u^t0 - 1) / t0 or
 * log u (the other term is -u there), and halving u maps T to
 * 2^-t0 T + (2^-t0 - 1) / t0, or T - ln 2. */
static inline bool vk_below_half_min(double fmin, double target, double t0)
{
    if (t0 == 0) return target < fmin - VK_LN2;
    double h = exp2(-t0);
    return target < h * fmin + (h - 1.0) / t0;
}
static inline bool vk_root_below_half_min(const ShapeS1 &, double fmin, double target)
{
    return vk_below_half_min(fmin, target, 0.0);
}
static inline bool vk_root_below_half_min(const ShapeS2 &, double fmin, double target)
{
    return vk_below_half_min(fmin, target, 0.0);
}
static inline bool vk_root_below_half_min(const ShapeS3 &sh, double fmin, double target)
{
    return vk_below_half_min(fmin, target, sh.t);
}
static inline bool vk_root_below_half_min(const ShapeS4 &sh, double fmin, double target)
{
    return vk_below_half_min(fmin, target, sh.t0);
}
/* Both exponents above 8: u^t0 is 0 at any subnormal u. */
static inline bool vk_root_below_half_min(const ShapeC4 &, double, double)
{
    return true;
}
template <class Sh>
static inline bool vk_root_below_half_min(const ShapeScaled<Sh> &sh, double fmin, double target)
{
    return vk_root_below_half_min(sh.s, fmin / sh.k, target / sh.k);
}

/* The tails of a law where a power of its shape function overflows: below
 * xlo, where u^t0 (t0 < 0) is beyond DBL_MAX / 4, the shape function is
 * u^t0 / t0 to far better than double precision, so u follows from
 * u^t0 = t0 (x - shift) / scale through logarithms, without the infinities
 * that a search meets there; above xhi the same for 1 - u and t1 < 0.
 * xlo = -Inf and xhi = +Inf where there is no such tail.  The distribution
 * function and the density take these forms only for the points beyond the
 * thresholds, which their sweeps would answer wrongly. */
struct VkWideTails {
    double xlo, xhi, t0, t1, scale, shift;
    /* u (lower = true) or 1 - u of a point beyond a threshold */
    double part(double x, bool lower) const
    {
        double t = lower ? t0 : t1;
        return exp((log(-t) + log(lower ? shift - x : x - shift) - log(scale)) / t);
    }
    double prob(double x) const { return x < xlo ? part(x, true) : 1.0 - part(x, false); }
    /* f = 1 / Q'(u), with Q'(u) = scale u^(t0 - 1) = t0 (x - shift) / u */
    double density(double x) const
    {
        if (x < xlo) return part(x, true) / ((-t0) * (shift - x));
        return part(x, false) / ((-t1) * (x - shift));
    }
    bool beyond(double x) const { return x < xlo || x > xhi; }
};

template <class Sh>
static inline VkWideTails vk_wide_tails_of(const Sh &sh, double t0, double t1, double scale,
                                           double shift)
{
    VkWideTails w = {-HUGE_VAL, HUGE_VAL, t0, t1, scale, shift};
    if (!(scale > 0 && scale <= DBL_MAX && fabs(shift) <= DBL_MAX)) return w;
    if (t0 < 0) {
        double u = pow(DBL_MAX * 0.25, 1.0 / t0);
        if (u > 0) w.xlo = sh.f(u) * scale + shift;
    }
    if (t1 < 0) {
        double v = pow(DBL_MAX * 0.25, 1.0 / t1);
        if (v > 0) w.xhi = sh.f(1.0 - v) * scale + shift;
    }
    return w;
}
template <class Sh> static inline VkWideTails vk_wide_tails(const Sh &, double, double)
{
    VkWideTails w = {-HUGE_VAL, HUGE_VAL, 0.0, 0.0, 1.0, 0.0};
    return w;
}
static inline VkWideTails vk_wide_tails(const ShapeS2 &sh, double scale, double shift)
{
    return vk_wide_tails_of(sh, 0.0, sh.t, scale, shift);
}
static inline VkWideTails vk_wide_tails(const ShapeS3 &sh, double scale, double shift)
{
    return vk_wide_tails_of(sh, sh.t, 0.0, scale, shift);
}
static inline VkWideTails vk_wide_tails(const ShapeS4 &sh, double scale, double shift)
{
    return vk_wide_tails_of(sh, sh.t0, sh.t1, scale, shift);
}

/* The shape itself behind a search form. */
template <class Sh> static inline const Sh &vk_unscaled(const Sh &sh) { return sh; }
template <class Sh> static inline const Sh &vk_unscaled(const ShapeScaled<Sh> &sh) { return sh.s; }

/* The density 1 / (dS(u) scale) at a root u; where the product overflowed
 * at a u inside (0, 1) (a power, or 1 / u, beyond the doubles although the
 * density is not 0), it is formed term by term. */
template <class Sh> static inline double vk_density_at(const Sh &sh, double u, double scale)
{
    double r = 1.0 / (vk_unscaled_df(sh, u) * scale);
    if (r == 0 && u > 0 && u < 1 && scale <= DBL_MAX)
        r = 1.0 / vk_wide_qdensity(vk_unscaled(sh), u, scale);
    return r;
}

/* Any shape function and derivative behind pointers. */
struct ShapePtr {
    ShapeFn fp, dfp;
    const double *th;
    double f(double u) const { return fp(u, th); }
    double df(double u) const { return dfp(u, th); }
};

/* Calls op with the inline shape of a prepared case S1 to S4. */
template <class Op> static inline void vk_with_shape(const GlShape &g, Op op)
{
    switch (g.kase) {
    case CASE_S1: op(ShapeS1{}); break;
    case CASE_S2: op(ShapeS2{g.theta[0]}); break;
    case CASE_S3: op(ShapeS3{g.theta[0]}); break;
    case CASE_S4: op(ShapeS4{g.theta[0], g.theta[1]}); break;
    case CASE_C4: op(ShapeC4::of(g.theta[0], g.theta[1])); break;
    default: break;
    }
}

/* Calls op with the quantile function of a selected case (not a fill), its
 * per-call constants computed once.  The quantile function and the random
 * variates share it, so every variate is the quantile of its draw to the bit.
 * False, without calling op, for a shape whose anchors no double can hold. */
template <class Op>
static inline bool vk_with_quantile(ShapeCase kase, double med, double iqr,
                                    double chi, double xi, Op op)
{
    if (vk_infinite_scale(kase, iqr)) {
        /* a shape that no double holds stays invalid */
        GlShape g;
        if (kase >= CASE_S1 && kase != CASE_UNIFORM && !vk_prepare(&g, kase, med, iqr, chi, xi))
            return false;
        op([=](double u) { return vk_infinite_scale_quantile(u, med); });
        return true;
    }
    switch (kase) {
    case CASE_LIMIT_NEG: {
        double k = iqr / VK_LN3;
        op([=](double u) { return log(u + u) * k + med; });
        break;
    }
    case CASE_LIMIT_POS: {
        double k = -iqr / VK_LN3;
        op([=](double u) { return log(2.0 - (u + u)) * k + med; });
        break;
    }
    case CASE_UNIFORM: {
        double hi = med + iqr, lo = med - iqr;
        op([=](double u) { return u * hi + (1.0 - u) * lo; });
        break;
    }
    default: {
        GlShape g;
        if (!vk_prepare(&g, kase, med, iqr, chi, xi)) return false;
        double scale = g.scale, shift = g.shift;
        /* A power u^t can overflow at a u in (0, 1), the smallest subnormal
         * included, only for t below -709.78 / 744.44; the other shapes keep
         * the plain loop. */
        bool wide = fabs(shift) <= DBL_MAX && g.kase != CASE_S1 && g.kase != CASE_C4 &&
                    (g.theta[0] < -0.95 || g.theta[1] < -0.95);
        vk_with_shape(g, [&](auto sh) {
            if (!wide) {
                op([=](double u) { return sh.f(u) * scale + shift; });
                return;
            }
            op([=](double u) {
                double r = sh.f(u) * scale + shift;
                /* an intermediate overflow, not the quantile itself */
                if (!(fabs(r) <= DBL_MAX) && u > 0 && u < 1)
                    r = vk_wide_quantile(sh, u, scale, shift);
                return r;
            });
        });
        break;
    }
    }
    return true;
}

/* What a search knows of f before it starts.  VkEvalEnds knows nothing and
 * evaluates f at the ends it is given.  VkKnownEnds is for a caller whose
 * lower end is always 0.0 and who already holds f(0), f(1) and f at its
 * upper end: the sweeps, whose upper end is the previous point, at which the
 * previous search left f evaluated. */
struct VkEvalEnds {
    template <class Sh> double lower(const Sh &sh, double u) const { return sh.f(u); }
    template <class Sh> double upper(const Sh &sh, double u) const { return sh.f(u); }
    template <class Sh> double zero(const Sh &sh) const { return sh.f(0.0); }
    template <class Sh> double one(const Sh &sh) const { return sh.f(1.0); }
};
struct VkKnownEnds {
    double f0, f1, fupper; /* f(0) = f(lower), f(1), f(upper) */
    template <class Sh> double lower(const Sh &, double) const { return f0; }
    template <class Sh> double upper(const Sh &, double) const { return fupper; }
    template <class Sh> double zero(const Sh &) const { return f0; }
    template <class Sh> double one(const Sh &) const { return f1; }
};

/* Bracketed Newton search for sh.f(u) == target; the exported root finder is
 * this template over function pointers.  Outcome codes go through *maxit.
 * Whenever it returns a point of the bracket, *fat receives f at that point
 * (the value before the target is subtracted), so that a caller can start
 * its next search there without evaluating f again. */
template <class Sh, class Ends>
static inline double vk_zeroin(const Sh &sh, const Ends &ends, double target,
                               double lower, double upper, double tol, int *maxit,
                               double *fat)
{
    if (vk_isnan(target)) return target;
    double flr = ends.lower(sh, lower), fur = ends.upper(sh, upper);
    double fl = flr - target;
    double fu = fur - target;
    if (fabs(fl) < VK_EPS2) { *maxit = 0; *fat = flr; return lower; }
    if (fabs(fu) < VK_EPS2) { *maxit = 0; *fat = fur; return upper; }
    if (fl * fu > 0) {
        /* The caller's bracket missed the root: fall back to all of [0, 1]. */
        lower = 0.0;
        upper = 1.0;
        flr = ends.zero(sh);
        fur = ends.one(sh);
        fl = flr - target;
        fu = fur - target;
        if (fl * fu > 0) return R_NaN;
    }
    /* Residuals fb, fc and, beside them, f itself at b and c. */
    double b = lower, fb = fl, fbr = flr, c = upper, fc = fu, fcr = fur;
    const int entry = *maxit;
    /* Passes allowed: entry + 1, counted without signed overflow; a budget
     * below -1 wraps the 32-bit range and so is practically unlimited. */
    const unsigned int allowed = (unsigned int) entry + 1u;
    unsigned int passes = 0;
    for (;;) {
        if (passes == allowed) { *maxit = -1; *fat = fcr; return c; }
        if (fabs(fc) > fabs(fb)) {
            double t = b; b = c; c = t;
            t = fb; fb = fc; fc = t;
            t = fbr; fbr = fcr; fcr = t;
        }
        double d = sh.df(c);
        double half = (b - c) * 0.5;
        double g, h;
        if (fc > 0) { g = -d; h = fc; } else { g = d; h = -fc; }
        double step;
        if (!(fabs(g) > DBL_MAX) && g != 0 && fabs(half * g) > h)
            step = h / g;
        else
            step = half;
        double m = c + step;
        double fmr = sh.f(m);
        double fm = fmr - target;
        if (fabs(step) <= fabs(m) * VK_EPS2 + tol * 0.5 || fm == 0) {
            *maxit = (int) passes;
            *fat = fmr;
            return m;
        }
        passes++;
        if (fc * fm < 0) { b = c; fb = fc; fbr = fcr; }
        c = m;
        fc = fm;
        fcr = fmr;
    }
}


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

/* ---- Threads ----
 *
 * Long loops are split into contiguous ranges of indices that OpenMP threads
 * run at once.  The thread count is chosen on the main thread, before any
 * worker starts: vk_threads_for() returns 1 for a loop shorter than its grain
 * without reading anything, so a short call pays nothing; a long one reads
 * the option varkon.threads (capped by OMP_THREAD_LIMIT).  Without OpenMP
 * everything runs on the calling thread.
 *
 * Inside fn nothing may call R: no allocation, no warning or error, no
 * random numbers, no REAL() of a vector that may be ALTREP, no interrupt
 * check.  Take every pointer and allocate every scratch array before, and
 * raise what the workers found after, on the main thread.
 *
 * Element-wise work whose results do not depend on how the range is split:
 *
 *     int k = vk_threads_for(n, VK_GRAIN_CLOSED);
 *     vk_run_chunks(n, k, [&](int begin, int end, int chunk) {
 *         for (int i = begin; i < end; i++) out[i] = value(x[i]);
 *     });
 *
 * (or vk_parallel_chunks(n, grain, fn), both steps in one).  Where elements
 * differ in cost (a root search), vk_run_dynamic(n, VK_DYNAMIC_BLOCK, k, fn)
 * hands out blocks as threads become free.  A reduction,
 * such as a log-likelihood summed over the sample, must not depend on the
 * thread count, or its last bits would: sum fixed blocks, whose bounds do not
 * depend on k, into one slot each, and add the slots on the main thread in
 * block order:
 *
 *     int nb = vk_blocks(n, VK_BLOCK);
 *     double *part = (double *) R_alloc(nb, sizeof(double));
 *     vk_run_blocks(n, VK_BLOCK, vk_threads_for(n, grain), [&](int b, int e, int blk) {
 *         double s = 0.0;
 *         for (int i = b; i < e; i++) s += term(i);
 *         part[blk] = s;
 *     });
 *     double total = 0.0;
 *     for (int blk = 0; blk < nb; blk++) total += part[blk];
 *
 * The same code with k = 1 gives the same bits. */
#define VK_GRAIN_CLOSED 40000 /* closed forms: a few ns per element */
#define VK_GRAIN_SWEEP 20000  /* sweeps: a root search per element */
#define VK_BLOCK 4096         /* fixed block of a reduction */
#define VK_MAX_THREADS 1024   /* no count above this is used */
#define VK_DYNAMIC_BLOCK 8192 /* block of the element loops on threads */
#define VK_SWEEP_CHUNK 4096   /* least chunk of a sweep on threads */

VK_HIDDEN int vk_threads_for(long long n, long long grain);
/* The grain a loop uses: its own, or the tests' override. */
VK_HIDDEN long long vk_grain(long long grain);
VK_HIDDEN void vk_threads_init(void); /* at load, on the main thread */

/* Interrupts.  R_CheckUserInterrupt() jumps out of the call, which no
 * worker thread may see and no running thread may outlive, so a long loop
 * asks vk_interrupted() between its blocks instead: on R's main thread it
 * looks for a pending interrupt every few milliseconds without jumping
 * (and remembers one it finds); on any thread it says whether one has been
 * found, so every thread leaves its loop at the next block boundary.  Once
 * the threads have stopped, vk_interrupt_raise() on the main thread hands
 * the remembered interrupt back to R, which then ends the call; anywhere
 * else (a worker thread, inside a parallel region) it does nothing, and the
 * enclosing loop raises it.  Scratch comes from R_alloc and nothing on these
 * paths has a destructor, so the jump leaks nothing. */
VK_HIDDEN bool vk_interrupted(void);
VK_HIDDEN void vk_interrupt_raise(void);
/* Whether one has been found, without looking. */
VK_HIDDEN bool vk_interrupt_seen(void);
/* Elements of the cheapest loops between two looks at the clock. */
#define VK_POLL_BLOCK 65536
/* For a loop on the main thread outside any parallel region: ends the call
 * at once on an interrupt. */
static inline void vk_check_interrupt(void)
{
    if (vk_interrupted()) vk_interrupt_raise();
}

/* Start of chunk c of k over [0, n). */
static inline int vk_chunk_begin(int n, int k, int c)
{
    return (int) (((long long) n * c) / k);
}

/* fn(begin, end, chunk) for the k contiguous chunks of [0, n), chunk c on
 * the c-th thread; with k <= 1, once over all of [0, n) on this thread. */
template <class Fn> static inline void vk_run_chunks(int n, int k, Fn fn)
{
    if (k <= 1 || n <= 1) {
        fn(0, n, 0);
        return;
    }
#ifdef _OPENMP
#pragma omp parallel for num_threads(k) schedule(static, 1)
    for (int c = 0; c < k; c++) fn(vk_chunk_begin(n, k, c), vk_chunk_begin(n, k, c + 1), c);
#else
    for (int c = 0; c < k; c++) fn(vk_chunk_begin(n, k, c), vk_chunk_begin(n, k, c + 1), c);
#endif
}

/* Number of blocks of `block` elements that cover [0, n). */
static inline int vk_blocks(int n, int block)
{
    return n <= 0 ? 0 : (int) (((long long) n + block - 1) / block);
}

/* fn(begin, end, blk) for the blocks of `block` elements that cover [0, n),
 * handed to k threads as each becomes free: elements of unequal cost, or a
 * thread that the machine's other work delays, then hold up no one.  fn
 * returns a flag; the result is whether any call returned true.  An
 * interrupt skips the blocks not yet started and is raised when they are
 * done (see vk_interrupted). */
template <class Fn> static inline bool vk_run_dynamic(int n, int block, int k, Fn fn)
{
    int nb = vk_blocks(n, block);
    if (nb <= 1) return nb == 1 ? fn(0, n, 0) : false;
    bool any = false;
#ifdef _OPENMP
#pragma omp parallel for num_threads(k > 1 ? k : 1) schedule(dynamic, 1) reduction(||: any) if (k > 1)
#endif
    for (int blk = 0; blk < nb; blk++) {
        /* After an interrupt the remaining blocks are skipped. */
        if (vk_interrupted()) continue;
        long long b = (long long) blk * block, e = b + block;
        bool hit = fn((int) b, (int) (e < n ? e : n), blk);
        any = any || hit;
    }
    vk_interrupt_raise();
    return any;
}

/* Both steps: the thread count for n elements at this grain, then the run.
 * Returns the number of chunks. */
template <class Fn> static inline int vk_parallel_chunks(int n, int grain, Fn fn)
{
    int k = vk_threads_for(n, grain);
    vk_run_chunks(n, k, fn);
    return k < 1 ? 1 : k;
}

/* fn(begin, end, blk) for every fixed block of [0, n), on k threads, each
 * block to the next free thread. */
template <class Fn> static inline void vk_run_blocks(int n, int block, int k, Fn fn)
{
    int nb = vk_blocks(n, block);
#ifdef _OPENMP
#pragma omp parallel for num_threads(k > 1 ? k : 1) schedule(dynamic, 1) if (k > 1)
#endif
    for (int blk = 0; blk < nb; blk++) {
        long long b = (long long) blk * block, e = b + block;
        fn((int) b, (int) (e < n ? e : n), blk);
    }
}

/* The same with the number of the thread that runs the block, from 0 to
 * k - 1: for scratch allocated per thread before the run. */
template <class Fn> static inline void vk_run_blocks_on(int n, int block, int k, Fn fn)
{
    int nb = vk_blocks(n, block);
    if (k <= 1) { /* no parallel region at all: short calls pay nothing for it */
        for (int blk = 0; blk < nb; blk++) {
            long long b = (long long) blk * block, e = b + block;
            fn((int) b, (int) (e < n ? e : n), blk, 0);
        }
        return;
    }
#ifdef _OPENMP
#pragma omp parallel for num_threads(k > 1 ? k : 1) schedule(dynamic, 1) if (k > 1)
    for (int blk = 0; blk < nb; blk++) {
        long long b = (long long) blk * block, e = b + block;
        fn((int) b, (int) (e < n ? e : n), blk, omp_get_thread_num());
    }
#else
    for (int blk = 0; blk < nb; blk++) {
        long long b = (long long) blk * block, e = b + block;
        fn((int) b, (int) (e < n ? e : n), blk, 0);
    }
#endif
}

#endif

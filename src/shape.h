/* The shape functions and the case selection: what the screening and the
 * case selection make of a parameter set (ShapeCase, GlShape and the
 * functions of shape.cpp that compute them, with the fills of a whole
 * output), the power terms, and the shape functions S1 to S4 and the centred
 * form as inline bodies, so that element loops make no indirect call; also
 * the scaled search form and the pointer form of the exported functions.
 * Every worker that evaluates a law starts from here. */
#ifndef VARKON_SHAPE_H
#define VARKON_SHAPE_H

#include "varkon.h"
#include "numeric.h"

/* Below this |t| the power term (pow(x, t) - 1) / t has cancelled away too
 * many digits (about eps / |t|) and is formed with expm1 instead. */
#define VK_SMALL_EXPONENT 0x1p-10
/* Above this both exponents of S4 are large, and the -1/t parts of its two
 * terms would cancel between S(u) and shift: the centred form takes over. */
#define VK_LARGE_EXPONENT 8.0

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

VK_HIDDEN ShapeCase vk_classify(double med, double iqr, double chi, double xi);
VK_HIDDEN bool vk_prepare(GlShape *g, ShapeCase kase, double med, double iqr,
                          double chi, double xi);
VK_HIDDEN bool vk_fill_outcome(double *out, int n, ShapeCase kase);
VK_HIDDEN bool vk_fill_quiet(double *out, int n, ShapeCase kase, bool *warn);

VK_HIDDEN void vk_fill(double *out, int n, double v);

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
/* The factor k of a prepared case whose searches run on the shape times k
 * (the centred form), or 1 for a case without one. */
template <class G> static inline auto vk_search_factor(const G &g, int) -> decltype(g.ksearch)
{
    return g.ksearch;
}
template <class G> static inline double vk_search_factor(const G &, long) { return 1.0; }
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

/* The shape itself behind a search form. */
template <class Sh> static inline const Sh &vk_unscaled(const Sh &sh) { return sh; }
template <class Sh> static inline const Sh &vk_unscaled(const ShapeScaled<Sh> &sh) { return sh.s; }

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

#endif

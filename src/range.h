/* The double-range helpers: the forms a result takes where the ordinary
 * expression leaves the doubles although the result itself does not --
 * powers split into factors that the scale brings back, the quantile and
 * the quantile density term by term, the limit law of an infinite iqr, the
 * test for a probability below half the smallest subnormal, the tails where
 * a power overflows (inverted through logarithms), and the density at a
 * root.  Each is taken only where the plain form has failed, so every other
 * result keeps the plain form's bits. */
#ifndef VARKON_RANGE_H
#define VARKON_RANGE_H

#include "varkon.h"
#include "numeric.h"
#include "shape.h"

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

#endif

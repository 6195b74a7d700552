/* The bracketed Newton root finder as a template over the shape, with what
 * a search knows of f at its ends before it starts.  The exported
 * varkon_zeroin_Newton is this template over function pointers; the sweeps,
 * the fit objective and the log-scale tails instantiate it on the inline
 * shapes, so that a search makes no indirect call. */
#ifndef VARKON_ZEROIN_H
#define VARKON_ZEROIN_H

#include "varkon.h"
#include "numeric.h"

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

#endif

/* The closed-form workers: the quantile function of a selected case with
 * its per-call constants, shared by the quantile function and the random
 * variates so that every variate is the quantile of its draw to the bit,
 * and the quantile and quantile-density workers that return their warning
 * instead of raising it, for the recycled sets (closed.cpp). */
#ifndef VARKON_CLOSED_H
#define VARKON_CLOSED_H

#include "varkon.h"
#include "numeric.h"
#include "shape.h"
#include "range.h"

/* varkon_do_qgl and varkon_do_qdgl returning their "NaNs produced" instead
 * of raising it; with threads false no R call at all (closed.cpp). */
VK_HIDDEN bool vk_qgl_quiet(double *out, const double *p, double med, double iqr,
                            double chi, double xi, int n, bool threads);
VK_HIDDEN bool vk_qdgl_quiet(double *out, const double *p, double med, double iqr,
                             double chi, double xi, int n, bool threads);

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

#endif

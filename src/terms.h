/* Power terms and their derivatives in the exponent, shared by the fit
 * objective and the per-observation scores. */
#ifndef VARKON_TERMS_H
#define VARKON_TERMS_H

#include "varkon.h"
#include "numeric.h"

/* h(y) = d/dy (expm1(y) / y) = (e^y (y - 1) + 1) / y^2, by its series where
 * the closed form cancels. */
static inline double dexprel(double y, double E)
{
    if (fabs(y) >= 0.5) return (E * (y - 1.0) + y) / (y * y);
    /* coefficients (k + 1) / (k + 2)!, k = 0..13 */
    static const double c[14] = {
        1.0 / 2, 2.0 / 6, 3.0 / 24, 4.0 / 120, 5.0 / 720, 6.0 / 5040,
        7.0 / 40320, 8.0 / 362880, 9.0 / 3628800, 10.0 / 39916800,
        11.0 / 479001600, 12.0 / 6227020800.0, 13.0 / 87178291200.0,
        14.0 / 1307674368000.0};
    double s = 0.0;
    for (int k = 13; k >= 0; k--) s = s * y + c[k];
    return s;
}

/* The centred term c(x, t) = (x^t - 0.5^t) / t (log(2x) at t = 0): its
 * value and its derivative in t, both without the cancellation of the
 * constant parts, which differences of S leave out anyway.  L = log(2x). */
static inline void cterm(double L, double t, double half, double *c, double *ct)
{
    if (t == 0) {
        *c = L;
        *ct = L * (0.5 * L - VK_LN2);
        return;
    }
    double y = t * L;
    double E = expm1(y);
    double Et = E / t;
    *c = half * Et;
    *ct = half * (L * L * dexprel(y, E) - VK_LN2 * Et);
}

/* The quartile spread D = c(3/4, e0) - c(1/4, e0) + c(3/4, e1) - c(1/4, e1)
 * that the scale divides, and the derivatives of log D in e0 and e1. */
static inline double quartile_spread(double e0, double e1, double half0, double half1,
                                     double *Dt0, double *Dt1)
{
    double L3 = log(1.5), L1 = -VK_LN2;
    double a3, a3t, a1, a1t, b3, b3t, b1, b1t;
    cterm(L3, e0, half0, &a3, &a3t);
    cterm(L1, e0, half0, &a1, &a1t);
    cterm(L3, e1, half1, &b3, &b3t);
    cterm(L1, e1, half1, &b1, &b1t);
    double D = (a3 - a1) + (b3 - b1);
    *Dt0 = (a3t - a1t) / D;
    *Dt1 = (b3t - b1t) / D;
    return D;
}

/* g(y) = d2/dy2 (expm1(y) / y) = (e^y (y^2 - 2y + 2) - 2) / y^3, by its
 * series where the closed form cancels; E = expm1(y). */
static inline double d2exprel(double y, double E)
{
    if (fabs(y) >= 1.0) return (E * (y * y - 2.0 * y + 2.0) + y * (y - 2.0)) / (y * y * y);
    /* coefficients (k + 1) (k + 2) / (k + 3)!, k = 0..17 */
    static const double c[18] = {
        2.0 / 6.0, 6.0 / 24.0, 12.0 / 120.0, 20.0 / 720.0, 30.0 / 5040.0, 42.0 / 40320.0,
        56.0 / 362880.0, 72.0 / 3628800.0, 90.0 / 39916800.0, 110.0 / 479001600.0,
        132.0 / 6227020800.0, 156.0 / 87178291200.0, 182.0 / 1307674368000.0,
        210.0 / 20922789888000.0, 240.0 / 355687428096000.0, 272.0 / 6402373705728000.0,
        306.0 / 121645100408832000.0, 342.0 / 2432902008176640000.0};
    double s = 0.0;
    for (int k = 17; k >= 0; k--) s = s * y + c[k];
    return s;
}

/* The centred term with its first and second derivatives in t, for the
 * curvature: ctt = 0.5^t (L^3 g(y) - 2 ln2 L^2 h(y) + ln2^2 L E1(y)),
 * y = t L, E1(y) = expm1(y) / y. */
static inline void cterm2(double L, double t, double half, double *c, double *ct,
                          double *ctt)
{
    if (t == 0) {
        *c = L;
        *ct = L * (0.5 * L - VK_LN2);
        *ctt = L * (L * L / 3.0 - VK_LN2 * L + VK_LN2 * VK_LN2);
        return;
    }
    double y = t * L;
    double E = expm1(y);
    double Et = E / t; /* L E1(y) */
    double h = dexprel(y, E);
    *c = half * Et;
    *ct = half * (L * L * h - VK_LN2 * Et);
    *ctt = half * (L * L * L * d2exprel(y, E) - 2.0 * VK_LN2 * L * L * h +
                   VK_LN2 * VK_LN2 * Et);
}

/* The second derivatives of log D in e0 and in e1 (the mixed one is
 * -Dt0 Dt1: D is a sum of a part in e0 and a part in e1). */
static inline void quartile_spread2(double e0, double e1, double half0, double half1,
                                    double *Dtt0, double *Dtt1)
{
    double L3 = log(1.5), L1 = -VK_LN2;
    double a3, a3t, a3tt, a1, a1t, a1tt, b3, b3t, b3tt, b1, b1t, b1tt;
    cterm2(L3, e0, half0, &a3, &a3t, &a3tt);
    cterm2(L1, e0, half0, &a1, &a1t, &a1tt);
    cterm2(L3, e1, half1, &b3, &b3t, &b3tt);
    cterm2(L1, e1, half1, &b1, &b1t, &b1tt);
    double D = (a3 - a1) + (b3 - b1);
    double t0 = (a3t - a1t) / D, t1 = (b3t - b1t) / D;
    *Dtt0 = (a3tt - a1tt) / D - t0 * t0;
    *Dtt1 = (b3tt - b1tt) / D - t1 * t1;
}

#endif

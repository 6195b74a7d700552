/* Power terms and their derivatives in the exponent, shared by the fit
 * objective and the per-observation scores.  Included after varkon.h. */
#ifndef VARKON_TERMS_H
#define VARKON_TERMS_H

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

#endif

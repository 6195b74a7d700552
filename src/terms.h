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

#endif

/* The fit objective with its second derivatives (fit.cpp), for the local
 * search and the covariance (optim.cpp).  Included after varkon.h. */
#ifndef VARKON_CURVATURE_H
#define VARKON_CURVATURE_H

/* The objective at (med, iqr, chi, xi) as vk_fit_objective computes it,
 * with its gradient gP and second derivatives HP (4 x 4, row-major) in the
 * coordinates (med, iqr, e0, e1) of the law, e0 and e1 the exponents of u
 * and of 1 - u. */
VK_HIDDEN void vk_fit_objective_curv(double *out, const double *xs, const double *w, int n,
                                     double med, double iqr, double chi, double xi, int mode,
                                     double *gP, double *HP);
/* The same (gP, HP null for none) with warm starts: cache holds one
 * probability per point from the last evaluation of the same search (NaN
 * for none, at first) and receives this evaluation's. */
VK_HIDDEN void vk_fit_objective_warm(double *out, const double *xs, const double *w, int n,
                                     double med, double iqr, double chi, double xi, int mode,
                                     double *gP, double *HP, double *cache);
/* d(e0, e1) / d(chi, xi) (row-major) and the pure second derivatives
 * (d2 e_j / dchi^2, d2 e_j / dxi^2) for j = 0, 1. */
VK_HIDDEN void vk_fit_exponent_derivs(double chi, double xi, double *de, double *d2e);
/* Second derivatives from (med, iqr, e0, e1) to (med, iqr, chi, xi). */
VK_HIDDEN void vk_fit_curv_to_par(double chi, double xi, const double *gP, const double *HP,
                                  double *H);
/* The ends of the support of the law with med 0 and iqr 1 and their first
 * and second derivatives in (e0, e1): d[2] and dd[3] = (00, 01, 11).  An
 * infinite end has zero derivatives.  False where the shape is not a
 * shape-function case. */
VK_HIDDEN bool vk_fit_ends_e(double chi, double xi, double *e, double *lo, double *dlo,
                             double *ddlo, double *hi, double *dhi, double *ddhi);
/* Second derivatives of log D in (e0, e1), (00, 01, 11), D the quartile
 * spread, and its first ones. */
VK_HIDDEN bool vk_fit_logD_e(double chi, double xi, double *dl, double *ddl);

/* An end of the support as the objective's sweeps compute it. */
VK_HIDDEN double vk_fit_end_as_swept(double med, double iqr, double chi, double xi, bool upper);

#endif

/* The objective of the fits (fit.cpp) as the local optimiser (optim.cpp)
 * calls it: the log-likelihood or the sum of log spacings of a sorted
 * sample with its gradient in one pass, the finite ends of the support with
 * their derivatives, and the term of an observation held at a pinned end.
 * The R-callable entries of the fits are in varkon.h. */
#ifndef VARKON_FIT_H
#define VARKON_FIT_H

#include "varkon.h"

/* out[0] the objective (mode 0 the log-likelihood, 1 the log spacings;
 * weights w, or null for none),
 * out[1..4] its gradient in (med, iqr, chi, xi), for the sorted xs. */
void vk_fit_objective(double *out, const double *xs, const double *w, int n, double med,
                      double iqr, double chi, double xi, int mode);
/* The support ends of the law with med 0 and iqr 1 and their derivatives in
 * (chi, xi); false where the shape is not a shape-function case. */
bool vk_fit_ends(double chi, double xi, double *lo, double *dlo, double *hi, double *dhi);
/* The log density at the lower or upper end, and its gradient. */
void vk_fit_end_term(double med, double iqr, double chi, double xi, bool upper, double *v,
                     double *g);

#endif

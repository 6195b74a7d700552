/* The fit objective for searches driven from R (the profile likelihood):
 * the same sums as the fits' own objective, each point's inversion started
 * from its probability at the caller's last evaluation.  A search moves in
 * small steps, so most points need a step or two instead of a bracketed
 * search. */
#include "varkon.h"
#include "fit.h"
#include "curvature.h"

extern "C" SEXP varkon_fit_objective_warm(SEXP x, SEXP par, SEXP mode, SEXP weights,
                                          SEXP cache);

/* .Call entry: x sorted ascending without NaN, par = c(med, iqr, chi, xi),
 * mode 0 (log-likelihood) or 1 (log spacings), weights NULL or one
 * non-negative weight per point, cache a double vector of one entry per
 * point owned by the caller (NaN for none, at first), overwritten with this
 * evaluation's probabilities.  Returns c(value, gradient). */
extern "C" SEXP varkon_fit_objective_warm(SEXP x, SEXP par, SEXP mode, SEXP weights,
                                          SEXP cache)
{
    if (TYPEOF(x) != REALSXP || TYPEOF(par) != REALSXP || Rf_length(par) != 4 ||
        TYPEOF(cache) != REALSXP || Rf_length(cache) != Rf_length(x))
        Rf_error("invalid arguments to the fit objective");
    const double *w = NULL;
    if (!Rf_isNull(weights)) {
        if (TYPEOF(weights) != REALSXP || Rf_length(weights) != Rf_length(x))
            Rf_error("invalid weights for the fit objective");
        w = REAL(weights);
    }
    int md = Rf_asInteger(mode);
    if (md != 0 && md != 1) Rf_error("invalid arguments to the fit objective");
    const double *p = REAL(par);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, 5));
    vk_fit_objective_warm(REAL(res), REAL(x), w, Rf_length(x), p[0], p[1], p[2], p[3], md,
                          NULL, NULL, REAL(cache));
    UNPROTECT(1);
    return res;
}

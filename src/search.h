/* The global search of the fits (src/search.cpp) and the two calls it makes
 * into the local optimiser (src/optim.cpp). */
#ifndef VARKON_SEARCH_H
#define VARKON_SEARCH_H

#include <Rinternals.h>

/* One local search: where it ended (z, par), the objective sum there
 * (value, -Inf where no point could be evaluated), and the curvature it
 * found (B, over all four coordinates; has_B false where there is none). */
struct VkLocal {
    double z[4], par[4], value, dec, B[16];
    int converged, iterations, evaluations;
    bool ok, has_B;
};

/* A local search from z on surface pin of the sorted, standardised sample
 * xs (weights w, or null), every coordinate of the surface free; B0 the
 * curvature to start from, or null. */
void vk_local_search(const double *xs, const double *w, int n, int mode, int pin,
                     const double *z, int maxit, double tol, const double *B0, VkLocal *out);
/* The objective sum at z on surface pin; -Inf where it is not defined. */
double vk_local_value(const double *xs, const double *w, int n, int mode, int pin,
                      const double *z);

extern "C" SEXP varkon_fit_global(SEXP y, SEXP weights, SEXP mode, SEXP starts, SEXP maxit);

extern "C" SEXP varkon_fit_hold(SEXP ext, SEXP est, SEXP pin);

#endif

/* Shared header of the varkon core: the generalized lambda distribution in
 * the (med, iqr, chi, xi) parameterisation.  It declares the parameter
 * record, the shape-function type and every exported function; what the
 * library keeps to itself is in headers by role, each including this one:
 * numeric.h (constants and the NaN test), shape.h (the shape functions and
 * the case selection), range.h (forms past the double range), closed.h (the
 * closed-form quantile), zeroin.h (the root finder template), sweep.h (the
 * sorted sweeps), threads.h (threads and interrupts), intake.h (argument
 * checks) and fit.h (the fit objective).
 *
 * Every result is fixed to the bit, so no build may fuse a product and a sum
 * into one rounding.  The pragmas come before any other include so that the
 * inline code of system headers is compiled under the same rule; every
 * source file includes this header first. */
#ifndef VARKON_CORE_H
#define VARKON_CORE_H

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <math.h>
#include <float.h>
#include <stdint.h>
#include <string.h>

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#if defined(__GNUC__) || defined(__clang__)
#define VK_HIDDEN __attribute__((visibility("hidden")))
#else
#define VK_HIDDEN
#endif

extern "C" {

/* The four parameters, in the order every worker takes them. */
typedef struct {
    double med;
    double iqr;
    double chi;
    double xi;
} Params;

/* A shape function or its derivative: u and a read-only shape vector
 * (null for the logistic shape). */
typedef double (*ShapeFn)(double u, const double *theta);

/* Parameter intake and the R-callable entry points. */
void varkon_params(Params *par, SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi);
SEXP varkon_qgl(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi);
SEXP varkon_qdgl(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi);
SEXP varkon_pgl(SEXP q, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit);
SEXP varkon_dgl(SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit);
SEXP varkon_rgl(SEXP n, SEXP med, SEXP iqr, SEXP chi, SEXP xi);
/* The lower tail on the log scale past the double range (for the R level). */
SEXP varkon_log_tail(SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP what);

/* The thread count: the default, the count a long call would use now, and
 * the grain override of the tests (R/threads.R). */
SEXP varkon_threads_default(void);
SEXP varkon_threads_now(void);
SEXP varkon_threads_grain(SEXP grain);
/* The processors this process may run on (1 without OpenMP). */
SEXP varkon_threads_procs(void);
/* The same five with the parameters as vectors, recycled along the first
 * argument (along the variates for rgl). */
SEXP varkon_qgl_sets(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi);
SEXP varkon_qdgl_sets(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi);
SEXP varkon_pgl_sets(SEXP q, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit);
SEXP varkon_dgl_sets(SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit);
SEXP varkon_rgl_sets(SEXP n, SEXP med, SEXP iqr, SEXP chi, SEXP xi);
SEXP varkon_set_groups(SEXP n, SEXP med, SEXP iqr, SEXP chi, SEXP xi);
/* The R functions' calls at their default flags: one set or recycled sets,
 * with R's attributes. */
SEXP varkon_qgl_any(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP four);
SEXP varkon_qdgl_any(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP four);
SEXP varkon_pgl_any(SEXP q, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit, SEXP four);
SEXP varkon_dgl_any(SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit, SEXP four);
SEXP varkon_rgl_any(SEXP n, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP four);

/* Shape functions and their derivatives in u. */
double varkon_do_S1(double u, const double *theta);
double varkon_do_S2(double u, const double *theta);
double varkon_do_S3(double u, const double *theta);
double varkon_do_S4(double u, const double *theta);
double varkon_do_dS1(double u, const double *theta);
double varkon_do_dS2(double u, const double *theta);
double varkon_do_dS3(double u, const double *theta);
double varkon_do_dS4(double u, const double *theta);

/* Array workers. */
void varkon_do_qgl(double *result, const double *p, double med, double iqr,
                   double chi, double xi, int n);
void varkon_do_qdgl(double *result, const double *p, double med, double iqr,
                    double chi, double xi, int n);
void varkon_do_pgl(double *result, const double *q, double med, double iqr,
                   double chi, double xi, int n, int maxit);
void varkon_do_dgl(double *result, const double *x, double med, double iqr,
                   double chi, double xi, int n, int maxit);
void varkon_do_rgl(double *result, double med, double iqr, double chi,
                   double xi, int n);

/* Root finder and the comparator of the sorted sweep. */
double varkon_zeroin_Newton(double target, double lower, double upper,
                            ShapeFn f, ShapeFn df, const double *theta,
                            double tol, int *maxit);
int cmp(const void *a, const void *b);

/* The objective of the fits, the local optimiser and the objective at many
 * points (fit.cpp, optim.cpp), and per-observation log densities and scores
 * for regression (scores.cpp): called by the R code only. */
SEXP varkon_fit_objective(SEXP x, SEXP par, SEXP mode, SEXP weights);
SEXP varkon_fit_local(SEXP x, SEXP weights, SEXP z, SEXP mode, SEXP active,
                      SEXP pin, SEXP control);
SEXP varkon_fit_values(SEXP x, SEXP weights, SEXP z, SEXP mode, SEXP pin);
SEXP varkon_gl_scores(SEXP x, SEXP u, SEXP w, SEXP med, SEXP iqr,
                      SEXP chi, SEXP xi);

} /* extern "C" */

#endif

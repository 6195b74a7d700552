/* Calls the exported native routines of an installed varkon through
 * R_GetCCallable, for bench/same-bits.R: the root finder, the shape functions
 * and the comparator, vectorised over their arguments. */
#include <stdlib.h>
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

typedef double (*ShapeFn)(double, const double *);
typedef double (*ZeroinFn)(double, double, double, ShapeFn, ShapeFn,
                           const double *, double, int *);
typedef int (*CmpFn)(const void *, const void *);

static ShapeFn shape(int k, int deriv)
{
    static const char *names[2][4] = {
        {"varkon_do_S1", "varkon_do_S2", "varkon_do_S3", "varkon_do_S4"},
        {"varkon_do_dS1", "varkon_do_dS2", "varkon_do_dS3", "varkon_do_dS4"}};
    if (k < 1 || k > 4) Rf_error("shape must be 1 to 4");
    return (ShapeFn) R_GetCCallable("varkon", names[deriv][k - 1]);
}

/* Shape function k (or its derivative) at every u, with theta. */
SEXP sb_shape(SEXP k, SEXP deriv, SEXP u, SEXP theta)
{
    ShapeFn f = shape(Rf_asInteger(k), Rf_asInteger(deriv));
    const double *th = Rf_length(theta) ? REAL(theta) : NULL;
    int n = Rf_length(u);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, n));
    for (int i = 0; i < n; i++) REAL(res)[i] = f(REAL(u)[i], th);
    UNPROTECT(1);
    return res;
}

/* The root finder for every (target, lower, upper, maxit); returns the roots
 * followed by the budgets as they came back. */
SEXP sb_zeroin(SEXP k, SEXP theta, SEXP target, SEXP lower, SEXP upper,
               SEXP tol, SEXP maxit)
{
    ZeroinFn z = (ZeroinFn) R_GetCCallable("varkon", "varkon_zeroin_Newton");
    ShapeFn f = shape(Rf_asInteger(k), 0), df = shape(Rf_asInteger(k), 1);
    const double *th = Rf_length(theta) ? REAL(theta) : NULL;
    int n = Rf_length(target);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, 2 * (R_xlen_t) n));
    for (int i = 0; i < n; i++) {
        int m = INTEGER(maxit)[i];
        REAL(res)[i] = z(REAL(target)[i], REAL(lower)[i], REAL(upper)[i], f, df,
                         th, REAL(tol)[0], &m);
        REAL(res)[n + i] = (double) m;
    }
    UNPROTECT(1);
    return res;
}

/* qsort with the exported comparator over pointers to x; returns the
 * 1-based order it produced. */
SEXP sb_cmp_order(SEXP x)
{
    CmpFn c = (CmpFn) R_GetCCallable("varkon", "cmp");
    int n = Rf_length(x);
    const double **p = (const double **) R_alloc((size_t) n + 1, sizeof(double *));
    for (int i = 0; i < n; i++) p[i] = REAL(x) + i;
    qsort(p, (size_t) n, sizeof(double *), c);
    SEXP res = PROTECT(Rf_allocVector(INTSXP, n));
    for (int i = 0; i < n; i++) INTEGER(res)[i] = (int) (p[i] - REAL(x)) + 1;
    UNPROTECT(1);
    return res;
}

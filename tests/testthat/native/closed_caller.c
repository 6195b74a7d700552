/* A native client of the varkon library: it declares the exported functions
 * itself, as code outside the package would, and calls them directly.  It
 * also hands R the platform's own pow, so that reference values can be
 * computed with exactly the libm the library calls (R's ^ special-cases
 * some exponents). */
#include <math.h>
#include <R.h>
#include <Rinternals.h>

typedef double (*ShapeFn)(double u, const double *theta);

double varkon_do_S1(double u, const double *theta);
double varkon_do_S2(double u, const double *theta);
double varkon_do_S3(double u, const double *theta);
double varkon_do_S4(double u, const double *theta);
double varkon_do_dS1(double u, const double *theta);
double varkon_do_dS2(double u, const double *theta);
double varkon_do_dS3(double u, const double *theta);
double varkon_do_dS4(double u, const double *theta);
void varkon_do_qgl(double *result, const double *p, double med, double iqr,
                   double chi, double xi, int n);
void varkon_do_qdgl(double *result, const double *p, double med, double iqr,
                    double chi, double xi, int n);
void varkon_do_rgl(double *result, double med, double iqr, double chi,
                   double xi, int n);

static const ShapeFn shapes[8] = {
    varkon_do_S1, varkon_do_S2, varkon_do_S3, varkon_do_S4,
    varkon_do_dS1, varkon_do_dS2, varkon_do_dS3, varkon_do_dS4
};

/* Shape function number k (1..4 S1..S4, 5..8 dS1..dS4) at every u; an empty
 * theta is passed as a null pointer. */
SEXP closed_shape(SEXP k, SEXP u, SEXP theta)
{
    int which = Rf_asInteger(k);
    if (which < 1 || which > 8) Rf_error("no shape function %d", which);
    SEXP uu = PROTECT(Rf_coerceVector(u, REALSXP));
    SEXP th = PROTECT(Rf_coerceVector(theta, REALSXP));
    const double *t = Rf_length(th) ? REAL(th) : NULL;
    int n = Rf_length(uu);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, n));
    for (int i = 0; i < n; i++) REAL(res)[i] = shapes[which - 1](REAL(uu)[i], t);
    UNPROTECT(3);
    return res;
}

/* Calls a worker (0 qgl, 1 qdgl, 2 rgl) on a copy of `dest` with the count
 * `n`, which may differ from the lengths (zero or negative), and returns the
 * copy: whatever the worker did not write keeps its old bits. */
SEXP closed_worker(SEXP k, SEXP dest, SEXP p, SEXP par, SEXP n)
{
    int which = Rf_asInteger(k);
    int count = Rf_asInteger(n);
    SEXP dd = PROTECT(Rf_coerceVector(dest, REALSXP));
    SEXP out = PROTECT(Rf_duplicate(dd));
    SEXP pp = PROTECT(Rf_coerceVector(p, REALSXP));
    if (TYPEOF(par) != REALSXP || Rf_length(par) != 4)
        Rf_error("par must be the four doubles med, iqr, chi, xi");
    const double *a = REAL(par);
    if (count > Rf_length(out) || (which != 2 && count > Rf_length(pp)))
        Rf_error("count beyond the buffers");
    switch (which) {
    case 0: varkon_do_qgl(REAL(out), REAL(pp), a[0], a[1], a[2], a[3], count); break;
    case 1: varkon_do_qdgl(REAL(out), REAL(pp), a[0], a[1], a[2], a[3], count); break;
    case 2: varkon_do_rgl(REAL(out), a[0], a[1], a[2], a[3], count); break;
    default: Rf_error("no worker %d", which);
    }
    UNPROTECT(3);
    return out;
}

/* The platform's pow, element by element (x and y recycled to the longer). */
SEXP closed_pow(SEXP x, SEXP y)
{
    SEXP xx = PROTECT(Rf_coerceVector(x, REALSXP));
    SEXP yy = PROTECT(Rf_coerceVector(y, REALSXP));
    int nx = Rf_length(xx), ny = Rf_length(yy);
    int n = (nx == 0 || ny == 0) ? 0 : (nx > ny ? nx : ny);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, n));
    for (int i = 0; i < n; i++) REAL(res)[i] = pow(REAL(xx)[i % nx], REAL(yy)[i % ny]);
    UNPROTECT(3);
    return res;
}

/* Native callers of the functions that varkon exports to other native code,
 * for the memory-checking stages: the array workers (also with counts of 0
 * and below, which must write nothing), the root finder, the shape functions
 * and the comparator.  Each worker writes into a buffer two elements longer
 * than the count, both filled with a guard value, so that a write past the
 * end shows even without a memory checker. */
#include <stdlib.h>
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
void varkon_do_pgl(double *result, const double *q, double med, double iqr,
                   double chi, double xi, int n, int maxit);
void varkon_do_dgl(double *result, const double *x, double med, double iqr,
                   double chi, double xi, int n, int maxit);
void varkon_do_rgl(double *result, double med, double iqr, double chi,
                   double xi, int n);
double varkon_zeroin_Newton(double target, double lower, double upper,
                            ShapeFn f, ShapeFn df, const double *theta,
                            double tol, int *maxit);
int cmp(const void *a, const void *b);

static const ShapeFn shapes[8] = {
    varkon_do_S1, varkon_do_S2, varkon_do_S3, varkon_do_S4,
    varkon_do_dS1, varkon_do_dS2, varkon_do_dS3, varkon_do_dS4
};

#define GUARD (-12345.678)

/* which: 1 qgl, 2 qdgl, 3 pgl, 4 dgl, 5 rgl.  x is read by the first four;
 * par holds med, iqr, chi, xi; n is handed over as it is.  Returns the
 * buffer: n results (when n > 0) and then the two guards. */
SEXP h4_worker(SEXP which, SEXP x, SEXP par, SEXP n, SEXP maxit)
{
    int w = Rf_asInteger(which), k = Rf_asInteger(n), b = Rf_asInteger(maxit);
    int len = Rf_length(x);
    if (k > len) Rf_error("count above the input length");
    int size = (k > 0 ? k : 0) + 2;
    SEXP out = PROTECT(Rf_allocVector(REALSXP, size));
    double *o = REAL(out);
    for (int i = 0; i < size; i++) o[i] = GUARD;
    const double *p = REAL(par), *v = REAL(x);
    switch (w) {
    case 1: varkon_do_qgl(o, v, p[0], p[1], p[2], p[3], k); break;
    case 2: varkon_do_qdgl(o, v, p[0], p[1], p[2], p[3], k); break;
    case 3: varkon_do_pgl(o, v, p[0], p[1], p[2], p[3], k, b); break;
    case 4: varkon_do_dgl(o, v, p[0], p[1], p[2], p[3], k, b); break;
    case 5: varkon_do_rgl(o, p[0], p[1], p[2], p[3], k); break;
    default: Rf_error("unknown worker");
    }
    UNPROTECT(1);
    return out;
}

/* c(result, budget on return) of one search with shape function `which`
 * (1 to 4) and its derivative. */
SEXP h4_zeroin(SEXP target, SEXP lower, SEXP upper, SEXP which, SEXP theta,
               SEXP tol, SEXP maxit)
{
    int w = Rf_asInteger(which);
    if (w < 1 || w > 4) Rf_error("unknown shape");
    const double *th = Rf_length(theta) ? REAL(theta) : NULL;
    int budget = Rf_asInteger(maxit);
    double r = varkon_zeroin_Newton(Rf_asReal(target), Rf_asReal(lower),
                                    Rf_asReal(upper), shapes[w - 1], shapes[w + 3],
                                    th, Rf_asReal(tol), &budget);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
    REAL(out)[0] = r;
    REAL(out)[1] = (double) budget;
    UNPROTECT(1);
    return out;
}

/* Shape function or derivative `which` (1 to 8: S1..S4, dS1..dS4) at every u. */
SEXP h4_shape(SEXP which, SEXP u, SEXP theta)
{
    int w = Rf_asInteger(which);
    if (w < 1 || w > 8) Rf_error("unknown shape");
    const double *th = Rf_length(theta) ? REAL(theta) : NULL;
    int n = Rf_length(u);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    for (int i = 0; i < n; i++) REAL(out)[i] = shapes[w - 1](REAL(u)[i], th);
    UNPROTECT(1);
    return out;
}

/* 1-based visiting order of the elements of x after qsort with cmp. */
SEXP h4_order(SEXP x)
{
    int n = Rf_length(x);
    const double **p = (const double **) R_alloc((size_t) (n ? n : 1), sizeof(double *));
    for (int i = 0; i < n; i++) p[i] = REAL(x) + i;
    qsort(p, (size_t) n, sizeof(double *), cmp);
    SEXP out = PROTECT(Rf_allocVector(INTSXP, n));
    for (int i = 0; i < n; i++) INTEGER(out)[i] = (int) (p[i] - REAL(x)) + 1;
    UNPROTECT(1);
    return out;
}

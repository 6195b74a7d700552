/* Plain C calls of varkon's native interface. */
#include <stdlib.h>
#include <varkon.h>
#include <R_ext/Rdynload.h>

/* Defined with C linkage in the package's C++ source; declared here so that the registration table
   can take its address. */
SEXP vkc_qgl_cpp(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi);

/* The pattern of varkon's own entry points, on any of its four workers. */
static SEXP vkc_worker(SEXP which, SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi,
                       SEXP maxit)
{
    Params par;
    varkon_params(&par, x, med, iqr, chi, xi);
    /* An integer x is converted into a new vector, which the allocation of res could collect if it
       were unprotected. */
    SEXP src = PROTECT(Rf_coerceVector(x, REALSXP));
    int n = Rf_length(src);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, n));
    switch (Rf_asInteger(which)) {
    case 1: varkon_do_qgl(REAL(res), REAL(src), par.med, par.iqr, par.chi, par.xi, n); break;
    case 2: varkon_do_qdgl(REAL(res), REAL(src), par.med, par.iqr, par.chi, par.xi, n); break;
    case 3:
        varkon_do_pgl(REAL(res), REAL(src), par.med, par.iqr, par.chi, par.xi, n,
                      Rf_asInteger(maxit));
        break;
    /* Any code other than 1, 2 or 3 lands here, NA included; only this case and case 3 read maxit. */
    default:
        varkon_do_dgl(REAL(res), REAL(src), par.med, par.iqr, par.chi, par.xi, n,
                      Rf_asInteger(maxit));
        break;
    }
    UNPROTECT(2);
    return res;
}

/* The argument n is used twice: it stands where the other callers pass x for varkon_params, and it
   gives the number of values to draw. */
static SEXP vkc_rgl(SEXP n, SEXP med, SEXP iqr, SEXP chi, SEXP xi)
{
    Params par;
    varkon_params(&par, n, med, iqr, chi, xi);
    int k = Rf_asInteger(n);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, k));
    varkon_do_rgl(REAL(res), par.med, par.iqr, par.chi, par.xi, k);
    UNPROTECT(1);
    return res;
}

/* Maps k = 1..4 to table index k - 1, so k = 3 with deriv set gives varkon_do_dS3. An NA k is the
   smallest int and fails the range check; an NA deriv is nonzero and selects the derivative. */
static ShapeFn shape_of(int k, int deriv)
{
    static const ShapeFn S[4] = {varkon_do_S1, varkon_do_S2, varkon_do_S3, varkon_do_S4};
    static const ShapeFn dS[4] = {varkon_do_dS1, varkon_do_dS2, varkon_do_dS3,
                                  varkon_do_dS4};
    if (k < 1 || k > 4) Rf_error("no shape function %d", k);
    return deriv ? dS[k - 1] : S[k - 1];
}

/* u is read without coercion, so it must already be a double vector; a NULL theta reaches the
   shape function as a null pointer. */
static SEXP vkc_shape(SEXP k, SEXP deriv, SEXP u, SEXP theta)
{
    ShapeFn f = shape_of(Rf_asInteger(k), Rf_asLogical(deriv));
    const double *th = Rf_isNull(theta) ? NULL : REAL(theta);
    int n = Rf_length(u);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, n));
    for (int i = 0; i < n; i++) REAL(res)[i] = f(REAL(u)[i], th);
    UNPROTECT(1);
    return res;
}

/* Returns c(root, maxit on return). The search overwrites budget: with 0 it makes one pass, and if
   that does not converge the second element is -1. A NaN target leaves budget as it was given. */
static SEXP vkc_zeroin(SEXP target, SEXP lower, SEXP upper, SEXP k, SEXP theta,
                       SEXP tol, SEXP maxit)
{
    int kk = Rf_asInteger(k);
    int budget = Rf_asInteger(maxit);
    const double *th = Rf_isNull(theta) ? NULL : REAL(theta);
    double root = varkon_zeroin_Newton(Rf_asReal(target), Rf_asReal(lower),
                                       Rf_asReal(upper), shape_of(kk, 0),
                                       shape_of(kk, 1), th, Rf_asReal(tol), &budget);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, 2));
    REAL(res)[0] = root;
    REAL(res)[1] = budget;
    UNPROTECT(1);
    return res;
}

/* Sorts pointers into x rather than its values, so the caller's vector stays unchanged; cmp
   therefore receives pointers to pointers. */
static SEXP vkc_sort(SEXP x)
{
    int n = Rf_length(x);
    const double **ptr = (const double **) R_alloc((size_t) n, sizeof(double *));
    for (int i = 0; i < n; i++) ptr[i] = REAL(x) + i;
    qsort(ptr, (size_t) n, sizeof(double *), cmp);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, n));
    for (int i = 0; i < n; i++) REAL(res)[i] = *ptr[i];
    UNPROTECT(1);
    return res;
}

/* Each count must equal the function's number of SEXP parameters, since .Call checks calls against
   it. */
static const R_CallMethodDef calls[] = {
    {"vkc_worker", (DL_FUNC) &vkc_worker, 7},
    {"vkc_rgl", (DL_FUNC) &vkc_rgl, 5},
    {"vkc_shape", (DL_FUNC) &vkc_shape, 4},
    {"vkc_zeroin", (DL_FUNC) &vkc_zeroin, 7},
    {"vkc_sort", (DL_FUNC) &vkc_sort, 1},
    {"vkc_qgl_cpp", (DL_FUNC) &vkc_qgl_cpp, 5},
    {NULL, NULL, 0}
};

void R_init_vkconsumer(DllInfo *dll)
{
    R_registerRoutines(dll, NULL, calls, NULL, NULL);
    /* Turns off symbol search in this library, so .Call by name finds just the registered
       routines. */
    R_useDynamicSymbols(dll, FALSE);
}

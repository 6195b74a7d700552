/* The R-callable entry points: read the parameters, coerce the input, hand
 * plain arrays to a worker.  Every argument error comes before anything is
 * allocated. */
#include "varkon.h"

extern "C" void varkon_params(Params *par, SEXP x, SEXP med, SEXP iqr, SEXP chi,
                              SEXP xi)
{
    if (!Rf_isNumeric(x) || !Rf_isNumeric(med) || !Rf_isNumeric(iqr) ||
        !Rf_isNumeric(chi) || !Rf_isNumeric(xi))
        Rf_error("Non-numeric argument");
    int len = Rf_length(med);
    if (len == 1) {
        if (Rf_length(iqr) > 1) Rf_error("iqr must be of length 1");
        if (Rf_length(chi) > 1) Rf_error("chi must be of length 1");
        if (Rf_length(xi) > 1) Rf_error("xi must be of length 1");
        par->med = Rf_asReal(med);
        par->iqr = Rf_asReal(iqr);
        par->chi = Rf_asReal(chi);
        par->xi = Rf_asReal(xi);
    } else if (len == 4) {
        /* An integer or logical vector is converted rather than rejected;
         * the copy is read at once, before anything else is allocated. */
        const double *v = REAL(TYPEOF(med) == REALSXP ? med : Rf_coerceVector(med, REALSXP));
        par->med = v[0];
        par->iqr = v[1];
        par->chi = v[2];
        par->xi = v[3];
    } else {
        Rf_error("med must be of length 1 or 4");
    }
}

typedef void (*ClosedWorker)(double *, const double *, double, double, double,
                             double, int);
typedef void (*InvertWorker)(double *, const double *, double, double, double,
                             double, int, int);

static SEXP call_closed(ClosedWorker worker, SEXP p, SEXP med, SEXP iqr,
                        SEXP chi, SEXP xi)
{
    Params par;
    varkon_params(&par, p, med, iqr, chi, xi);
    SEXP src = PROTECT(Rf_coerceVector(p, REALSXP));
    int n = Rf_length(src);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, n));
    worker(REAL(res), REAL(src), par.med, par.iqr, par.chi, par.xi, n);
    UNPROTECT(2);
    return res;
}

static SEXP call_invert(InvertWorker worker, SEXP x, SEXP med, SEXP iqr,
                        SEXP chi, SEXP xi, SEXP maxit)
{
    Params par;
    varkon_params(&par, x, med, iqr, chi, xi);
    SEXP src = PROTECT(Rf_coerceVector(x, REALSXP));
    int n = Rf_length(src);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, n));
    int budget = Rf_asInteger(maxit);
    worker(REAL(res), REAL(src), par.med, par.iqr, par.chi, par.xi, n, budget);
    UNPROTECT(2);
    return res;
}

extern "C" {

SEXP varkon_qgl(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi)
{
    return call_closed(varkon_do_qgl, p, med, iqr, chi, xi);
}

SEXP varkon_qdgl(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi)
{
    return call_closed(varkon_do_qdgl, p, med, iqr, chi, xi);
}

SEXP varkon_pgl(SEXP q, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit)
{
    return call_invert(varkon_do_pgl, q, med, iqr, chi, xi, maxit);
}

SEXP varkon_dgl(SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit)
{
    return call_invert(varkon_do_dgl, x, med, iqr, chi, xi, maxit);
}

SEXP varkon_rgl(SEXP n, SEXP med, SEXP iqr, SEXP chi, SEXP xi)
{
    Params par;
    varkon_params(&par, n, med, iqr, chi, xi);
    /* One element is a count; any other length asks for that many. */
    int k = Rf_length(n);
    if (k == 1) k = Rf_asInteger(n);
    if (k == NA_INTEGER || k < 0) Rf_error("n must be > 0");
    SEXP res = PROTECT(Rf_allocVector(REALSXP, k));
    if (k != 0) varkon_do_rgl(REAL(res), par.med, par.iqr, par.chi, par.xi, k);
    UNPROTECT(1);
    return res;
}

} /* extern "C" */

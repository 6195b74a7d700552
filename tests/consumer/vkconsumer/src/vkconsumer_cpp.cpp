// The same header from C++: its extern "C" guards give C linkage.
#include <varkon.h>

extern "C" SEXP vkc_qgl_cpp(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi)
{
    Params par;
    varkon_params(&par, p, med, iqr, chi, xi);
    SEXP src = PROTECT(Rf_coerceVector(p, REALSXP));
    int n = Rf_length(src);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, n));
    varkon_do_qgl(REAL(res), REAL(src), par.med, par.iqr, par.chi, par.xi, n);
    UNPROTECT(2);
    return res;
}

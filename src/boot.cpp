/* The refits of the bootstrap (and of the jackknife) of an interior fit in
 * one call.  A resample of a sample is a set of multiplicities on its
 * sorted distinct points, so it needs no sort: each column of the weight
 * matrix gives one (a weight 0 leaves the point out), and each is refitted
 * by the local search from the fit's coordinates, started from the fit's
 * curvature, which is that of a like sample.  The loop runs on the main
 * thread (the objective may use threads of its own); the search checks for
 * interrupts before each evaluation.  No object with a destructor lives
 * here. */
#include "boot.h"

/* y: the sorted distinct points (standardised as the fit's search had
 * them); weights: a length(y) x m matrix; z: the fit's coordinates; control:
 * as the local search takes it (maxit, tol, 0, the curvature).  Returns
 * list(par (4 x m), value, converged, evaluations), value -Inf where the
 * refit found no finite objective. */
extern "C" SEXP varkon_boot_refits(SEXP y, SEXP weights, SEXP z, SEXP mode, SEXP control)
{
    int K = Rf_length(y);
    if (TYPEOF(y) != REALSXP || K < 1 || TYPEOF(weights) != REALSXP || !Rf_isMatrix(weights) ||
        Rf_nrows(weights) != K || TYPEOF(z) != REALSXP || Rf_length(z) != 4 ||
        TYPEOF(control) != REALSXP)
        Rf_error("invalid arguments to the bootstrap refits");
    int m = Rf_ncols(weights);
    const double *ys = REAL(y), *W = REAL(weights);
    SEXP par = PROTECT(Rf_allocMatrix(REALSXP, 4, m));
    SEXP value = PROTECT(Rf_allocVector(REALSXP, m));
    SEXP conv = PROTECT(Rf_allocVector(LGLSXP, m));
    SEXP evals = PROTECT(Rf_allocVector(INTSXP, m));
    SEXP active = PROTECT(Rf_allocVector(LGLSXP, 4));
    SEXP pin = PROTECT(Rf_ScalarInteger(0));
    for (int c = 0; c < 4; c++) LOGICAL(active)[c] = TRUE;
    for (int r = 0; r < m; r++) {
        const double *wr = W + (R_xlen_t) K * r;
        int k = 0;
        for (int i = 0; i < K; i++) if (wr[i] > 0) k++;
        double *pr = REAL(par) + 4 * (R_xlen_t) r;
        REAL(value)[r] = R_NegInf;
        LOGICAL(conv)[r] = FALSE;
        INTEGER(evals)[r] = 0;
        for (int c = 0; c < 4; c++) pr[c] = R_NaN;
        if (k == 0) continue;
        /* the points kept, in their order */
        SEXP xk = PROTECT(Rf_allocVector(REALSXP, k));
        SEXP wk = PROTECT(Rf_allocVector(REALSXP, k));
        for (int i = 0, j = 0; i < K; i++) {
            if (!(wr[i] > 0)) continue;
            REAL(xk)[j] = ys[i];
            REAL(wk)[j] = wr[i];
            j++;
        }
        SEXP res = PROTECT(varkon_fit_local(xk, wk, z, mode, active, pin, control));
        const double *p = REAL(VECTOR_ELT(res, 1));
        for (int c = 0; c < 4; c++) pr[c] = p[c];
        REAL(value)[r] = Rf_asReal(VECTOR_ELT(res, 2));
        LOGICAL(conv)[r] = Rf_asLogical(VECTOR_ELT(res, 3)) == TRUE;
        INTEGER(evals)[r] = Rf_asInteger(VECTOR_ELT(res, 5));
        UNPROTECT(3);
    }
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 4));
    SET_VECTOR_ELT(out, 0, par);
    SET_VECTOR_ELT(out, 1, value);
    SET_VECTOR_ELT(out, 2, conv);
    SET_VECTOR_ELT(out, 3, evals);
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, 4));
    const char *names[4] = {"par", "value", "converged", "evaluations"};
    for (int i = 0; i < 4; i++) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
    Rf_setAttrib(out, R_NamesSymbol, nm);
    UNPROTECT(8);
    return out;
}

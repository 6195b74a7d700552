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
#include <math.h>
#include <float.h>

/* Coordinates on the ridge pin (1: the lower end on the smallest point, 2:
 * the upper end on the largest) of the point par of the standardised
 * sample, as the fit's search enters its ridges: log iqr and the two end
 * exponents, log(e - 1) for the pinned one (at least 1e-3 above 1). */
static void ridge_z(const double *par, int pin, double *z)
{
    double xi = par[3], chi = par[2];
    double a = (0.5 - xi) * 0.5 / sqrt((1 - xi) * xi);
    double b = 0.5 * chi / sqrt(1 - chi * chi);
    double e[2] = {a + b, a - b};
    for (int k = 0; k < 2; k++)
        if (pin & (k + 1)) e[k] = log(fmax(e[k] - 1, 1e-3));
    z[0] = 0.0;
    z[1] = log(par[1]);
    z[2] = e[0];
    z[3] = e[1];
}

/* y: the sorted distinct points (standardised as the fit's search had
 * them); weights: a length(y) x m matrix; z: the fit's coordinates; control:
 * as the local search takes it (maxit, tol, 0, the curvature).
 *
 * The interior search runs a short course (control's maxit).  A resample
 * whose maximum lies on a ridge (an end of the support on its smallest or
 * largest point, where the interior search stalls against the support) is
 * then refitted on the ridges from where the interior search stopped, the
 * nearer end first, and the best kept: the replicate is then the maximum
 * the whole search would find near the fit, not a point on the way to it.
 * Where no ridge gains, the interior search goes on.  Returns list(par (4 x m), value, converged, evaluations,
 * pin), value -Inf where no refit found a finite objective. */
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
    SEXP pins = PROTECT(Rf_allocVector(INTSXP, m));
    SEXP ridge_pin = PROTECT(Rf_allocVector(INTSXP, 1));
    SEXP ridge_ctl = PROTECT(Rf_allocVector(REALSXP, 3));
    SEXP zr = PROTECT(Rf_allocVector(REALSXP, 4));
    /* on a ridge the curvature handed over (of the interior) does not
     * apply: the search finds its own */
    REAL(ridge_ctl)[0] = 100;
    REAL(ridge_ctl)[1] = Rf_length(control) > 1 ? REAL(control)[1] : 1e-10;
    REAL(ridge_ctl)[2] = 0;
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
        INTEGER(pins)[r] = 0;
        bool shape_ok = fabs(pr[2]) < 1 && pr[3] > 0 && pr[3] < 1 && pr[1] > 0;
        if (!LOGICAL(conv)[r] && shape_ok) {
            double from[4];
            for (int c = 0; c < 4; c++) from[c] = pr[c];
            /* the ridge of the end closer to its extreme point first (in
             * units of the iqr; an infinite end is never close), the other
             * only where that one does not gain */
            const double p01[2] = {0.0, 1.0};
            double ends[2];
            varkon_do_qgl(ends, p01, from[0], from[1], from[2], from[3], 2);
            double gap_lo = (REAL(xk)[0] - ends[0]) / from[1];
            double gap_hi = (ends[1] - REAL(xk)[k - 1]) / from[1];
            int order[2] = {1, 2};
            if (gap_hi < gap_lo) { order[0] = 2; order[1] = 1; }
            for (int t = 0; t < 2; t++) {
                int q = order[t];
                if (t == 1 && INTEGER(pins)[r] != 0) break;
                ridge_z(from, q, REAL(zr));
                INTEGER(ridge_pin)[0] = q;
                SEXP rr = PROTECT(varkon_fit_local(xk, wk, zr, mode, active, ridge_pin, ridge_ctl));
                double v = Rf_asReal(VECTOR_ELT(rr, 2));
                const double *pq = REAL(VECTOR_ELT(rr, 1));
                INTEGER(evals)[r] += Rf_asInteger(VECTOR_ELT(rr, 5));
                bool finite = true;
                for (int c = 0; c < 4; c++) finite = finite && fabs(pq[c]) <= DBL_MAX;
                if (finite && v > REAL(value)[r]) {
                    for (int c = 0; c < 4; c++) pr[c] = pq[c];
                    REAL(value)[r] = v;
                    LOGICAL(conv)[r] = Rf_asLogical(VECTOR_ELT(rr, 3)) == TRUE;
                    INTEGER(pins)[r] = q;
                }
                UNPROTECT(1);
            }
            /* no ridge gains: the interior search was slow, not pressed;
             * it goes on from where it stopped, with its curvature */
            if (INTEGER(pins)[r] == 0) {
                SEXP zs = VECTOR_ELT(res, 0), Bs = VECTOR_ELT(res, 8);
                SEXP more = PROTECT(Rf_allocVector(REALSXP, 19));
                REAL(more)[0] = 100;
                REAL(more)[1] = REAL(ridge_ctl)[1];
                REAL(more)[2] = 0;
                bool haveB = !Rf_isNull(Bs) && Rf_length(Bs) == 16;
                for (int i = 0; i < 16; i++) REAL(more)[3 + i] = haveB ? REAL(Bs)[i] : R_NaN;
                SEXP rc = PROTECT(varkon_fit_local(xk, wk, zs, mode, active, pin, more));
                double v = Rf_asReal(VECTOR_ELT(rc, 2));
                const double *pc = REAL(VECTOR_ELT(rc, 1));
                INTEGER(evals)[r] += Rf_asInteger(VECTOR_ELT(rc, 5));
                bool finite = true;
                for (int c = 0; c < 4; c++) finite = finite && fabs(pc[c]) <= DBL_MAX;
                if (finite && v >= REAL(value)[r]) {
                    for (int c = 0; c < 4; c++) pr[c] = pc[c];
                    REAL(value)[r] = v;
                    LOGICAL(conv)[r] = Rf_asLogical(VECTOR_ELT(rc, 3)) == TRUE;
                }
                UNPROTECT(2);
            }
        }
        UNPROTECT(3);
    }
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 5));
    SET_VECTOR_ELT(out, 0, par);
    SET_VECTOR_ELT(out, 1, value);
    SET_VECTOR_ELT(out, 2, conv);
    SET_VECTOR_ELT(out, 3, evals);
    SET_VECTOR_ELT(out, 4, pins);
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, 5));
    const char *names[5] = {"par", "value", "converged", "evaluations", "pin"};
    for (int i = 0; i < 5; i++) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
    Rf_setAttrib(out, R_NamesSymbol, nm);
    UNPROTECT(12);
    return out;
}

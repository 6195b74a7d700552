/* The local optimiser of the fits: a quasi-Newton search with a line search
 * in unconstrained coordinates, on the one-pass objective of src/fit.cpp.
 *
 * Coordinates z = (med, log iqr, atanh chi, logit xi) of a standardised
 * sample.  Where the maximum of the likelihood lies on the ridge on which a
 * finite end of the support meets the smallest or the largest observation,
 * the objective has a kink there and a gradient search stalls against it;
 * such maxima are searched on the ridge itself: with the lower end pinned
 * to min(x) (pin 1), med follows from (iqr, chi, xi); with the upper end
 * pinned to max(x) (pin 2) likewise; with both (pin 3) med and iqr follow
 * from (chi, xi).  The points at a pinned end enter with the density at
 * that end.
 *
 * Everything here runs on the main thread (the objective may use threads
 * of its own, without calling R); interrupts are checked before each
 * evaluation.  No object with a destructor lives on these paths. */
#include "varkon.h"

void vk_fit_objective(double *out, const double *xs, const double *w, int n, double med,
                      double iqr, double chi, double xi, int mode);
bool vk_fit_ends(double chi, double xi, double *lo, double *dlo, double *hi, double *dhi);
void vk_fit_end_term(double med, double iqr, double chi, double xi, bool upper, double *v,
                     double *g);

extern "C" SEXP varkon_fit_local(SEXP x, SEXP weights, SEXP z, SEXP mode, SEXP active,
                                 SEXP pin, SEXP control);
extern "C" SEXP varkon_fit_values(SEXP x, SEXP weights, SEXP z, SEXP mode, SEXP pin);

namespace {

struct Problem {
    const double *xs, *w;
    int n, mode, pin;
    int nlo, nhi;     /* points tied at min(x) and at max(x) */
    double wlo, whi;  /* their total weights */
    double xlo, xhi;
    double wsum;      /* the objective is minimised per unit weight */
    int evals;
};

void problem_setup(Problem *P, const double *xs, const double *w, int n, int mode, int pin)
{
    P->xs = xs;
    P->w = w;
    P->n = n;
    P->mode = mode;
    P->pin = pin;
    P->xlo = xs[0];
    P->xhi = xs[n - 1];
    P->nlo = P->nhi = 0;
    P->wlo = P->whi = 0.0;
    P->wsum = 0.0;
    for (int i = 0; i < n; i++) {
        double wi = w ? w[i] : 1.0;
        P->wsum += wi;
        if (xs[i] == P->xlo) { P->nlo++; P->wlo += wi; }
        if (xs[i] == P->xhi) { P->nhi++; P->whi += wi; }
    }
    P->evals = 0;
}

/* Box of the shape coordinates: beyond it the exponents leave the range
 * that a double holds with any accuracy. */
const double ZCHI = 18.0, ZXI = 36.0, ZIQR = 700.0;

/* par from z, and J = dpar/dz (row-major, J[4 * j + k] = dpar_j / dz_k).
 * False outside the box or where a pinned end is not finite. */
bool z_to_par(const Problem *P, const double *z, double *par, double *J)
{
    for (int k = 0; k < 16; k++) J[k] = 0.0;
    if (!(fabs(z[2]) <= ZCHI) || !(fabs(z[3]) <= ZXI) || !(fabs(z[1]) <= ZIQR) ||
        !(fabs(z[0]) <= DBL_MAX))
        return false;
    double chi = tanh(z[2]);
    double xi = z[3] >= 0 ? 1.0 / (1.0 + exp(-z[3])) : exp(z[3]) / (1.0 + exp(z[3]));
    double dchi = 1.0 - chi * chi, dxi = xi * (1.0 - xi);
    if (!(fabs(chi) < 1.0) || !(xi > 0.0 && xi < 1.0)) return false;
    par[2] = chi;
    par[3] = xi;
    J[4 * 2 + 2] = dchi;
    J[4 * 3 + 3] = dxi;
    if (P->pin == 0) {
        par[0] = z[0];
        par[1] = exp(z[1]);
        J[0] = 1.0;
        J[4 * 1 + 1] = par[1];
        return par[1] > 0;
    }
    double lo, hi, dlo[2], dhi[2];
    if (!vk_fit_ends(chi, xi, &lo, dlo, &hi, dhi)) return false;
    if (P->pin == 3) {
        if (!(fabs(lo) <= DBL_MAX) || !(fabs(hi) <= DBL_MAX) || !(hi > lo)) return false;
        double R = P->xhi - P->xlo, d = hi - lo;
        double iqr = R / d;
        double di2 = -iqr * (dhi[0] - dlo[0]) / d, di3 = -iqr * (dhi[1] - dlo[1]) / d;
        par[1] = iqr;
        par[0] = P->xlo - iqr * lo;
        J[4 * 1 + 2] = di2 * dchi;
        J[4 * 1 + 3] = di3 * dxi;
        J[2] = (-di2 * lo - iqr * dlo[0]) * dchi;
        J[3] = (-di3 * lo - iqr * dlo[1]) * dxi;
        return iqr > 0 && iqr <= DBL_MAX;
    }
    bool upper = P->pin == 2;
    double e = upper ? hi : lo, *de = upper ? dhi : dlo;
    if (!(fabs(e) <= DBL_MAX)) return false;
    double iqr = exp(z[1]);
    par[1] = iqr;
    par[0] = (upper ? P->xhi : P->xlo) - iqr * e;
    J[4 * 1 + 1] = iqr;
    J[1] = -iqr * e;
    J[2] = -iqr * de[0] * dchi;
    J[3] = -iqr * de[1] * dxi;
    return iqr > 0;
}

/* The objective (log-likelihood or log spacings) at par with its gradient
 * in par; on a pinned surface the points at the pinned ends enter with the
 * density at the end. */
void objective_at(const Problem *P, const double *par, double *v, double *g)
{
    int a = 0, b = P->n;
    if (P->pin & 1) a = P->nlo;
    if (P->pin & 2) b = P->n - P->nhi;
    double out[5];
    if (b <= a) {
        for (int k = 0; k < 5; k++) out[k] = 0.0;
    } else {
        vk_fit_objective(out, P->xs + a, P->w ? P->w + a : NULL, b - a, par[0], par[1], par[2],
                         par[3], P->mode);
    }
    *v = out[0];
    for (int k = 0; k < 4; k++) g[k] = out[k + 1];
    for (int s = 1; s <= 2 && fabs(*v) <= DBL_MAX; s++) {
        if (!(P->pin & s)) continue;
        double ev, eg[4];
        vk_fit_end_term(par[0], par[1], par[2], par[3], s == 2, &ev, eg);
        double wt = s == 1 ? P->wlo : P->whi;
        *v += wt * ev;
        for (int k = 0; k < 4; k++) g[k] += wt * eg[k];
    }
}

/* The minimised function f = -objective / wsum and its gradient in z;
 * false where it is not finite. */
bool eval(Problem *P, const double *z, double *f, double *gz, double *par)
{
    R_CheckUserInterrupt();
    P->evals++;
    double J[16], p[4], v, g[4];
    if (!z_to_par(P, z, p, J)) return false;
    objective_at(P, p, &v, g);
    if (par) for (int k = 0; k < 4; k++) par[k] = p[k];
    if (!(fabs(v) <= DBL_MAX)) return false;
    *f = -v / P->wsum;
    for (int k = 0; k < 4; k++) {
        double s = 0.0;
        for (int j = 0; j < 4; j++) s += g[j] * J[4 * j + k];
        gz[k] = -s / P->wsum;
        if (!(fabs(gz[k]) <= DBL_MAX)) return false;
    }
    return true;
}

/* Cholesky factor of the k x k matrix A (row-major) in L; false when A is
 * not positive definite. */
bool cholesky(const double *A, int k, double *L)
{
    for (int i = 0; i < k * k; i++) L[i] = 0.0;
    for (int i = 0; i < k; i++) {
        for (int j = 0; j <= i; j++) {
            double s = A[i * k + j];
            for (int m = 0; m < j; m++) s -= L[i * k + m] * L[j * k + m];
            if (i == j) {
                if (!(s > 0) || !(s <= DBL_MAX)) return false;
                L[i * k + i] = sqrt(s);
            } else {
                L[i * k + j] = s / L[j * k + j];
            }
        }
    }
    return true;
}

/* Solves L L' x = b. */
void chol_solve(const double *L, int k, const double *b, double *x)
{
    double y[4];
    for (int i = 0; i < k; i++) {
        double s = b[i];
        for (int m = 0; m < i; m++) s -= L[i * k + m] * y[m];
        y[i] = s / L[i * k + i];
    }
    for (int i = k - 1; i >= 0; i--) {
        double s = y[i];
        for (int m = i + 1; m < k; m++) s -= L[m * k + i] * x[m];
        x[i] = s / L[i * k + i];
    }
}

/* Factor of A + mu I for the smallest mu of a rising sequence that makes
 * it positive definite. */
void chol_damped(const double *A, int k, double *L)
{
    double B[16], big = 0.0;
    for (int i = 0; i < k; i++) big = fmax(big, fabs(A[i * k + i]));
    if (!(big > 0) || !(big <= DBL_MAX)) big = 1.0;
    double mu = 0.0;
    for (int t = 0; t < 60; t++) {
        for (int i = 0; i < k * k; i++) B[i] = A[i];
        for (int i = 0; i < k; i++) B[i * k + i] += mu;
        if (cholesky(B, k, L)) return;
        mu = mu == 0.0 ? 1e-10 * big : mu * 10.0;
    }
    for (int i = 0; i < k * k; i++) L[i] = 0.0;
    for (int i = 0; i < k; i++) L[i * k + i] = 1.0;
}

/* Hessian of f in the active coordinates by central differences of the
 * gradient (symmetric under the mirror image of the sample, so that a
 * mirrored sample has the mirrored curvature); one-sided where a step
 * leaves the domain.  False when neither side can be evaluated. */
bool hessian(Problem *P, const double *z, const double *g, const int *idx, int k, double *H)
{
    double zz[4], f1, g1[4], g2[4];
    for (int a = 0; a < k; a++) {
        int c = idx[a];
        double h = 1e-4 * fmax(1.0, fabs(z[c]));
        for (int m = 0; m < 4; m++) zz[m] = z[m];
        zz[c] = z[c] + h;
        bool up = eval(P, zz, &f1, g1, NULL);
        zz[c] = z[c] - h;
        bool dn = eval(P, zz, &f1, g2, NULL);
        for (int b = 0; b < k; b++) {
            int r = idx[b];
            if (up && dn) H[b * k + a] = (g1[r] - g2[r]) / (2 * h);
            else if (up) H[b * k + a] = (g1[r] - g[r]) / h;
            else if (dn) H[b * k + a] = (g[r] - g2[r]) / h;
            else return false;
        }
    }
    for (int a = 0; a < k; a++)
        for (int b = 0; b < a; b++) {
            double s = 0.5 * (H[a * k + b] + H[b * k + a]);
            H[a * k + b] = H[b * k + a] = s;
        }
    return true;
}

struct Result {
    double z[4], par[4], f, dec;
    int iterations, converged;
};

/* Minimises f over the active coordinates from z: BFGS updates of a
 * Hessian started by finite differences, a backtracking line search that
 * also backs off points outside the domain, and Newton steps on the
 * gradient to finish (they reach the root of the gradient well below the
 * rounding of f).  converged: the Newton decrement fell below tol. */
bool minimise(Problem *P, const double *z0, const int *act, int maxit, double tol, Result *res)
{
    int idx[4], k = 0;
    for (int c = 0; c < 4; c++) if (act[c]) idx[k++] = c;
    double z[4], g[4], f;
    for (int c = 0; c < 4; c++) z[c] = z0[c];
    res->iterations = 0;
    res->converged = 0;
    res->dec = R_PosInf;
    if (!eval(P, z, &f, g, res->par)) return false;
    if (k == 0) {
        for (int c = 0; c < 4; c++) res->z[c] = z[c];
        res->f = f;
        res->converged = 1;
        res->dec = 0.0;
        return true;
    }
    double B[16], L[16];
    if (maxit <= 0) {
        for (int i = 0; i < k * k; i++) B[i] = 0.0;
        for (int i = 0; i < k; i++) B[i * k + i] = 1.0;
    } else if (!hessian(P, z, g, idx, k, B)) {
        for (int i = 0; i < k * k; i++) B[i] = 0.0;
        for (int i = 0; i < k; i++) B[i * k + i] = 1.0;
    }
    chol_damped(B, k, L);
    int it = 0, stall = 0;
    double dec = R_PosInf;
    while (it < maxit) {
        it++;
        double ga[4], p[4];
        for (int a = 0; a < k; a++) ga[a] = g[idx[a]];
        chol_solve(L, k, ga, p);
        double gp = 0.0, pmax = 0.0;
        for (int a = 0; a < k; a++) {
            p[a] = -p[a];
            gp += ga[a] * p[a];
            pmax = fmax(pmax, fabs(p[a]));
        }
        dec = -gp;
        if (!(dec >= 0) || !(dec <= DBL_MAX)) {
            /* not a descent direction: start the curvature afresh */
            for (int i = 0; i < k * k; i++) B[i] = 0.0;
            for (int i = 0; i < k; i++) B[i * k + i] = 1.0;
            chol_damped(B, k, L);
            continue;
        }
        if (dec < tol * 1e-6) { stall = 0; break; }
        double t = pmax > 2.0 ? 2.0 / pmax : 1.0;
        double zn[4], gn[4], fn = f;
        bool ok = false;
        for (int ls = 0; ls < 50; ls++) {
            for (int c = 0; c < 4; c++) zn[c] = z[c];
            for (int a = 0; a < k; a++) zn[idx[a]] = z[idx[a]] + t * p[a];
            if (eval(P, zn, &fn, gn, NULL)) {
                /* Armijo, or, close to the optimum where f no longer
                 * resolves the gain, a step that keeps f within its
                 * rounding and does not raise the decrement */
                if (fn <= f + 1e-4 * t * gp) { ok = true; break; }
                if (dec < tol && fn <= f + 8 * DBL_EPSILON * fabs(f)) { ok = true; break; }
            }
            t *= 0.5;
        }
        if (!ok) { stall = 1; break; }
        double s[4], y[4], sy = 0.0, ss = 0.0, yy = 0.0;
        for (int a = 0; a < k; a++) {
            s[a] = zn[idx[a]] - z[idx[a]];
            y[a] = gn[idx[a]] - g[idx[a]];
            sy += s[a] * y[a];
            ss += s[a] * s[a];
            yy += y[a] * y[a];
        }
        for (int c = 0; c < 4; c++) { z[c] = zn[c]; g[c] = gn[c]; }
        bool small = fabs(fn - f) <= 4 * DBL_EPSILON * fabs(f) && t * pmax < 1e-9;
        f = fn;
        if (sy > 1e-12 * sqrt(ss * yy)) {
            double Bs[4], sBs = 0.0;
            for (int a = 0; a < k; a++) {
                Bs[a] = 0.0;
                for (int b = 0; b < k; b++) Bs[a] += B[a * k + b] * s[b];
                sBs += s[a] * Bs[a];
            }
            for (int a = 0; a < k; a++)
                for (int b = 0; b < k; b++)
                    B[a * k + b] += y[a] * y[b] / sy - Bs[a] * Bs[b] / sBs;
            chol_damped(B, k, L);
        }
        if (small) break;
    }
    /* the decrement at the final point, with the curvature found */
    {
        double ga[4], p[4];
        for (int a = 0; a < k; a++) ga[a] = g[idx[a]];
        chol_solve(L, k, ga, p);
        dec = 0.0;
        for (int a = 0; a < k; a++) dec += ga[a] * p[a];
    }
    (void) stall;
    for (int c = 0; c < 4; c++) res->z[c] = z[c];
    eval(P, z, &f, g, res->par);
    res->f = f;
    res->dec = dec;
    res->iterations = it;
    res->converged = dec >= 0 && dec < tol;
    return true;
}

/* The covariance of the estimate in par from the curvature in the active
 * coordinates: V = J (-H)^-1 J' with H the Hessian of the objective sum.
 * False when the curvature is not positive definite. */
bool covariance(Problem *P, const double *z, const int *act, double *V)
{
    int idx[4], k = 0;
    for (int c = 0; c < 4; c++) if (act[c]) idx[k++] = c;
    double f, g[4], par[4], J[16], H[16], L[16];
    if (!eval(P, z, &f, g, par)) return false;
    z_to_par(P, z, par, J);
    if (k == 0 || !hessian(P, z, g, idx, k, H)) return false;
    for (int i = 0; i < k * k; i++) H[i] *= P->wsum; /* curvature of -objective */
    if (!cholesky(H, k, L)) return false;
    double Hi[16], e[4], col[4];
    for (int a = 0; a < k; a++) {
        for (int b = 0; b < k; b++) e[b] = a == b ? 1.0 : 0.0;
        chol_solve(L, k, e, col);
        for (int b = 0; b < k; b++) Hi[b * k + a] = col[b];
    }
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            double s = 0.0;
            for (int a = 0; a < k; a++)
                for (int b = 0; b < k; b++)
                    s += J[4 * i + idx[a]] * Hi[a * k + b] * J[4 * j + idx[b]];
            V[i + 4 * j] = s;
        }
    return true;
}

const double *weights_of(SEXP weights, int n)
{
    if (Rf_isNull(weights)) return NULL;
    if (TYPEOF(weights) != REALSXP || Rf_length(weights) != n)
        Rf_error("invalid weights for the fit objective");
    return REAL(weights);
}

} /* namespace */

/* .Call entry: a local search from z (the coordinates above) on the sorted,
 * standardised sample x; active: the coordinates that move; control =
 * c(maxit, tol, covariance wanted).  Returns list(z, par, value (the
 * objective sum), converged, iterations, evaluations, decrement, vcov). */
extern "C" SEXP varkon_fit_local(SEXP x, SEXP weights, SEXP z, SEXP mode, SEXP active,
                                 SEXP pin, SEXP control)
{
    int n = Rf_length(x);
    if (TYPEOF(x) != REALSXP || n < 1 || TYPEOF(z) != REALSXP || Rf_length(z) != 4 ||
        TYPEOF(active) != LGLSXP || Rf_length(active) != 4 || TYPEOF(control) != REALSXP ||
        Rf_length(control) != 3)
        Rf_error("invalid arguments to the local fit");
    const double *w = weights_of(weights, n);
    Problem P;
    problem_setup(&P, REAL(x), w, n, Rf_asInteger(mode), Rf_asInteger(pin));
    int act[4];
    for (int c = 0; c < 4; c++) act[c] = LOGICAL(active)[c] == TRUE;
    if (P.pin & 1) act[0] = 0;
    if (P.pin == 3) act[1] = 0;
    if (P.pin == 2) act[0] = 0;
    const double *ctl = REAL(control);
    Result r;
    bool ok = minimise(&P, REAL(z), act, (int) ctl[0], ctl[1], &r);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 8));
    SEXP zo = PROTECT(Rf_allocVector(REALSXP, 4));
    SEXP po = PROTECT(Rf_allocVector(REALSXP, 4));
    for (int c = 0; c < 4; c++) {
        REAL(zo)[c] = ok ? r.z[c] : REAL(z)[c];
        REAL(po)[c] = ok ? r.par[c] : R_NaN;
    }
    SET_VECTOR_ELT(out, 0, zo);
    SET_VECTOR_ELT(out, 1, po);
    SET_VECTOR_ELT(out, 2, Rf_ScalarReal(ok ? -r.f * P.wsum : R_NegInf));
    SET_VECTOR_ELT(out, 3, Rf_ScalarLogical(ok && r.converged));
    SET_VECTOR_ELT(out, 4, Rf_ScalarInteger(ok ? r.iterations : 0));
    SET_VECTOR_ELT(out, 6, Rf_ScalarReal(ok ? r.dec : R_NaN));
    if (ok && ctl[2] != 0) {
        SEXP V = PROTECT(Rf_allocMatrix(REALSXP, 4, 4));
        if (covariance(&P, r.z, act, REAL(V))) SET_VECTOR_ELT(out, 7, V);
        UNPROTECT(1);
    }
    SET_VECTOR_ELT(out, 5, Rf_ScalarInteger(P.evals));
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, 8));
    const char *names[8] = {"z", "par", "value", "converged", "iterations", "evaluations",
                            "decrement", "vcov"};
    for (int i = 0; i < 8; i++) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
    Rf_setAttrib(out, R_NamesSymbol, nm);
    UNPROTECT(4);
    return out;
}

/* .Call entry: the objective sum at each column of the 4-row matrix z (the
 * coordinates above) on the sorted sample x; -Inf where it is not defined. */
extern "C" SEXP varkon_fit_values(SEXP x, SEXP weights, SEXP z, SEXP mode, SEXP pin)
{
    int n = Rf_length(x);
    if (TYPEOF(x) != REALSXP || n < 1 || TYPEOF(z) != REALSXP || Rf_length(z) % 4 != 0)
        Rf_error("invalid arguments to the fit values");
    const double *w = weights_of(weights, n);
    Problem P;
    problem_setup(&P, REAL(x), w, n, Rf_asInteger(mode), Rf_asInteger(pin));
    int m = Rf_length(z) / 4;
    SEXP out = PROTECT(Rf_allocVector(REALSXP, m));
    for (int j = 0; j < m; j++) {
        double f, g[4];
        REAL(out)[j] = eval(&P, REAL(z) + 4 * j, &f, g, NULL) ? -f * P.wsum : R_NegInf;
    }
    UNPROTECT(1);
    return out;
}

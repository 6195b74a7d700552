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
#include "fit.h"
#include "curvature.h"
#include "search.h"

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
    /* each point's probability at the last evaluation, the start of its
     * inversion at the next (null: every inversion bracketed afresh) */
    double *cache;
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
    P->cache = NULL;
}

/* The searches of one local search start each point's inversion from its
 * probability at the evaluation before. */
void problem_warm(Problem *P)
{
    P->cache = (double *) R_alloc((size_t) P->n, sizeof(double));
    for (int i = 0; i < P->n; i++) P->cache[i] = R_NaN;
}

/* Box of the shape coordinates: beyond it the exponents leave the range
 * that a double holds with any accuracy. */
const double ZCHI = 18.0, ZXI = 36.0, ZIQR = 700.0;

/* Limits of the exponent coordinates of the pinned surfaces: exponents
 * up to EMAX in size, and a pinned end's exponent at least 1 + exp(CMIN)
 * (the edge e -> 1+, where the density at the end jumps, is a surface of
 * its own: that coordinate held at CMIN). */
const double EMAX = 1000.0, CMIN = -13.815510557964274; /* log(1e-6) */

/* par from z, and J = dpar/dz (row-major, J[4 * j + k] = dpar_j / dz_k).
 * Off the ridges z = (med, log iqr, atanh chi, logit xi).  On a ridge the
 * shape is given by its exponents e0 (of u) and e1 (of 1 - u): z[2] and
 * z[3] are e0 and e1, or log(e - 1) for the exponent of a pinned end,
 * which must exceed 1 for the density there to be positive.  False outside
 * the box or where a pinned end is not finite. */
bool z_to_par(const Problem *P, const double *z, double *par, double *J)
{
    for (int k = 0; k < 16; k++) J[k] = 0.0;
    if (!(fabs(z[1]) <= ZIQR) || !(fabs(z[0]) <= DBL_MAX)) return false;
    if (P->pin == 0) {
        if (!(fabs(z[2]) <= ZCHI) || !(fabs(z[3]) <= ZXI)) return false;
        double chi = tanh(z[2]);
        double xi = z[3] >= 0 ? 1.0 / (1.0 + exp(-z[3])) : exp(z[3]) / (1.0 + exp(z[3]));
        if (!(fabs(chi) < 1.0) || !(xi > 0.0 && xi < 1.0)) return false;
        par[2] = chi;
        par[3] = xi;
        J[4 * 2 + 2] = 1.0 - chi * chi;
        J[4 * 3 + 3] = xi * (1.0 - xi);
        par[0] = z[0];
        par[1] = exp(z[1]);
        J[0] = 1.0;
        J[4 * 1 + 1] = par[1];
        return par[1] > 0;
    }
    /* exponents and de/dz */
    double e[2], de[2];
    for (int k = 0; k < 2; k++) {
        double c = z[2 + k];
        if ((P->pin >> k) & 1) {
            if (!(c >= CMIN - 1e-9) || !(c <= log(EMAX))) return false;
            de[k] = exp(c);
            e[k] = 1.0 + de[k];
        } else {
            if (!(fabs(c) <= EMAX)) return false;
            e[k] = c;
            de[k] = 1.0;
        }
    }
    double alpha = 0.5 * (e[0] + e[1]), beta = 0.5 * (e[0] - e[1]);
    double ra = sqrt(1.0 + 4.0 * alpha * alpha), rb = sqrt(1.0 + 4.0 * beta * beta);
    double chi = 2.0 * beta / rb, xi = 0.5 - alpha / ra;
    /* xi = 0.5 - alpha / ra loses its digits for large alpha: the equivalent
     * 1 / (2 ra (ra + 2 alpha)) keeps them */
    if (alpha > 0) xi = 1.0 / (2.0 * ra * (ra + 2.0 * alpha));
    if (!(fabs(chi) < 1.0) || !(xi > 0.0 && xi < 1.0)) return false;
    double dchi_db = 2.0 / (rb * rb * rb), dxi_da = -1.0 / (ra * ra * ra);
    /* d(alpha, beta)/d(e0, e1) = (1/2, 1/2; 1/2, -1/2) */
    double dchi[2] = {dchi_db * 0.5 * de[0], -dchi_db * 0.5 * de[1]};
    double dxi[2] = {dxi_da * 0.5 * de[0], dxi_da * 0.5 * de[1]};
    par[2] = chi;
    par[3] = xi;
    J[4 * 2 + 2] = dchi[0];
    J[4 * 2 + 3] = dchi[1];
    J[4 * 3 + 2] = dxi[0];
    J[4 * 3 + 3] = dxi[1];
    double lo, hi, dlo[2], dhi[2];
    if (!vk_fit_ends(chi, xi, &lo, dlo, &hi, dhi)) return false;
    /* d end / dz_k for k = 2, 3, through chi and xi */
    double glo[2], ghi[2];
    for (int k = 0; k < 2; k++) {
        glo[k] = dlo[0] * dchi[k] + dlo[1] * dxi[k];
        ghi[k] = dhi[0] * dchi[k] + dhi[1] * dxi[k];
    }
    if (P->pin == 3) {
        if (!(fabs(lo) <= DBL_MAX) || !(fabs(hi) <= DBL_MAX) || !(hi > lo)) return false;
        double R = P->xhi - P->xlo, d = hi - lo;
        double iqr = R / d;
        par[1] = iqr;
        par[0] = P->xlo - iqr * lo;
        for (int k = 0; k < 2; k++) {
            double di = -iqr * (ghi[k] - glo[k]) / d;
            J[4 * 1 + 2 + k] = di;
            J[2 + k] = -di * lo - iqr * glo[k];
        }
        return iqr > 0 && iqr <= DBL_MAX;
    }
    bool upper = P->pin == 2;
    double en = upper ? hi : lo, *ge = upper ? ghi : glo;
    if (!(fabs(en) <= DBL_MAX)) return false;
    double iqr = exp(z[1]);
    par[1] = iqr;
    double xe = upper ? P->xhi : P->xlo;
    par[0] = xe - iqr * en;
    /* The pinned end where the sweeps see it, on the extreme observation
     * to the bit as far as med can put it: there the density at the end
     * (which, close to the edge e -> 1, doubles between a point at the end
     * and one a few units in the last place inside it) is the one the
     * objective of the whole sample gives at the result. */
    for (int t = 0; t < 3; t++) {
        double gap = xe - vk_fit_end_as_swept(par[0], iqr, chi, xi, upper);
        if (!(fabs(gap) <= DBL_MAX) || gap == 0) break;
        par[0] += gap;
    }
    J[4 * 1 + 1] = iqr;
    J[1] = -iqr * en;
    J[2] = -iqr * ge[0];
    J[3] = -iqr * ge[1];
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
        vk_fit_objective_warm(out, P->xs + a, P->w ? P->w + a : NULL, b - a, par[0], par[1],
                              par[2], par[3], P->mode, NULL, NULL,
                              P->cache ? P->cache + a : NULL);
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

/* The same with the second derivatives HP in (med, iqr, e0, e1) and the
 * gradient gP there (curvature.h). */
void objective_at_curv(const Problem *P, const double *par, double *v, double *g, double *gP,
                       double *HP)
{
    int a = 0, b = P->n;
    if (P->pin & 1) a = P->nlo;
    if (P->pin & 2) b = P->n - P->nhi;
    double out[5];
    for (int k = 0; k < 16; k++) HP[k] = 0.0;
    for (int k = 0; k < 4; k++) gP[k] = 0.0;
    if (b <= a) {
        for (int k = 0; k < 5; k++) out[k] = 0.0;
    } else {
        vk_fit_objective_warm(out, P->xs + a, P->w ? P->w + a : NULL, b - a, par[0], par[1],
                              par[2], par[3], P->mode, gP, HP,
                              P->cache ? P->cache + a : NULL);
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
        /* -log(S'(0) K) = const - log iqr + log D(e0, e1) at either end (D
         * is symmetric in the two exponents) */
        double dl[2], ddl[3];
        if (!vk_fit_logD_e(par[2], par[3], dl, ddl)) {
            *v = R_NaN;
            return;
        }
        gP[1] += -wt / par[1];
        gP[2] += wt * dl[0];
        gP[3] += wt * dl[1];
        HP[4 * 1 + 1] += wt / (par[1] * par[1]);
        HP[4 * 2 + 2] += wt * ddl[0];
        HP[4 * 2 + 3] += wt * ddl[1];
        HP[4 * 3 + 2] += wt * ddl[1];
        HP[4 * 3 + 3] += wt * ddl[2];
    }
}

/* dP/dz (JP[4 * j + k] = dP_j / dz_k) and the second derivatives
 * TP[16 * j + 4 * k + l] = d2 P_j / dz_k dz_l of P = (med, iqr, e0, e1) at
 * z, par the point z_to_par gave.  False where the ends are not at hand. */
bool z_to_P_curv(const Problem *P, const double *z, const double *par, double *JP, double *TP)
{
    for (int k = 0; k < 16; k++) JP[k] = 0.0;
    for (int k = 0; k < 64; k++) TP[k] = 0.0;
    const double iqr = par[1];
    if (P->pin == 0) {
        double chi = par[2], xi = par[3];
        double de[4], d2e[4];
        vk_fit_exponent_derivs(chi, xi, de, d2e);
        double c1 = 1.0 - chi * chi, c2 = -2.0 * chi * c1;      /* dchi/dz, d2chi/dz2 */
        double x1 = xi * (1.0 - xi), x2 = x1 * (1.0 - 2.0 * xi); /* the same for xi */
        JP[0] = 1.0;
        JP[4 * 1 + 1] = iqr;
        TP[16 * 1 + 4 * 1 + 1] = iqr;
        for (int j = 0; j < 2; j++) {
            JP[4 * (2 + j) + 2] = de[2 * j] * c1;
            JP[4 * (2 + j) + 3] = de[2 * j + 1] * x1;
            TP[16 * (2 + j) + 4 * 2 + 2] = d2e[2 * j] * c1 * c1 + de[2 * j] * c2;
            TP[16 * (2 + j) + 4 * 3 + 3] = d2e[2 * j + 1] * x1 * x1 + de[2 * j + 1] * x2;
        }
        return true;
    }
    /* exponents: e = 1 + exp(c) for a pinned end, e = c for a free one */
    double de[2], d2e[2];
    for (int k = 0; k < 2; k++) {
        bool pinned = (P->pin >> k) & 1;
        de[k] = pinned ? exp(z[2 + k]) : 1.0;
        d2e[k] = pinned ? de[k] : 0.0;
        JP[4 * (2 + k) + 2 + k] = de[k];
        TP[16 * (2 + k) + 4 * (2 + k) + 2 + k] = d2e[k];
    }
    double e[2], lo, dlo[2], ddlo[3], hi, dhi[2], ddhi[3];
    if (!vk_fit_ends_e(par[2], par[3], e, &lo, dlo, ddlo, &hi, dhi, ddhi)) return false;
    /* an end and its derivatives in z_2, z_3 (the 2 x 2 block) */
    auto in_z = [&](const double *d1, const double *d2, double *g, double *h) {
        for (int k = 0; k < 2; k++) g[k] = d1[k] * de[k];
        h[0] = d2[0] * de[0] * de[0] + d1[0] * d2e[0];
        h[1] = d2[1] * de[0] * de[1];
        h[2] = h[1];
        h[3] = d2[2] * de[1] * de[1] + d1[1] * d2e[1];
    };
    double gl[2], hl[4], gh[2], hh[4];
    in_z(dlo, ddlo, gl, hl);
    in_z(dhi, ddhi, gh, hh);
    if (P->pin == 3) {
        if (!(fabs(lo) <= DBL_MAX) || !(fabs(hi) <= DBL_MAX) || !(hi > lo)) return false;
        double d = hi - lo, gd[2] = {gh[0] - gl[0], gh[1] - gl[1]}, hd[4];
        for (int m = 0; m < 4; m++) hd[m] = hh[m] - hl[m];
        double gi[2], hi_[4];
        for (int k = 0; k < 2; k++) gi[k] = -iqr * gd[k] / d;
        for (int k = 0; k < 2; k++)
            for (int l = 0; l < 2; l++)
                hi_[2 * k + l] = iqr * (2.0 * gd[k] * gd[l] / (d * d) - hd[2 * k + l] / d);
        for (int k = 0; k < 2; k++) {
            JP[4 * 1 + 2 + k] = gi[k];
            JP[2 + k] = -(gi[k] * lo + iqr * gl[k]);
            for (int l = 0; l < 2; l++) {
                TP[16 * 1 + 4 * (2 + k) + 2 + l] = hi_[2 * k + l];
                TP[4 * (2 + k) + 2 + l] = -(hi_[2 * k + l] * lo + gi[k] * gl[l] + gi[l] * gl[k] +
                                            iqr * hl[2 * k + l]);
            }
        }
        return true;
    }
    bool upper = P->pin == 2;
    double en = upper ? hi : lo, *ge = upper ? gh : gl, *he = upper ? hh : hl;
    if (!(fabs(en) <= DBL_MAX)) return false;
    /* iqr = exp(z1), med = x_end - iqr * end(e) */
    JP[4 * 1 + 1] = iqr;
    TP[16 * 1 + 4 * 1 + 1] = iqr;
    JP[1] = -iqr * en;
    TP[4 * 1 + 1] = -iqr * en;
    for (int k = 0; k < 2; k++) {
        JP[2 + k] = -iqr * ge[k];
        TP[4 * 1 + 2 + k] = TP[4 * (2 + k) + 1] = -iqr * ge[k];
        for (int l = 0; l < 2; l++) TP[4 * (2 + k) + 2 + l] = -iqr * he[2 * k + l];
    }
    return true;
}

/* f, its gradient in z and its second derivatives Hz (4 x 4) in z, from
 * one evaluation; false where f or the gradient is not finite (Hz is then
 * not set), Hz NaN where the curvature alone is not at hand. */
bool eval_curv(Problem *P, const double *z, double *f, double *gz, double *Hz, double *par)
{
    R_CheckUserInterrupt();
    P->evals++;
    double J[16], p[4], v, g[4], gP[4], HP[16];
    if (!z_to_par(P, z, p, J)) return false;
    objective_at_curv(P, p, &v, g, gP, HP);
    if (par) for (int k = 0; k < 4; k++) par[k] = p[k];
    if (!(fabs(v) <= DBL_MAX)) return false;
    *f = -v / P->wsum;
    for (int k = 0; k < 4; k++) {
        double s = 0.0;
        for (int j = 0; j < 4; j++) s += g[j] * J[4 * j + k];
        gz[k] = -s / P->wsum;
        if (!(fabs(gz[k]) <= DBL_MAX)) return false;
    }
    double JP[16], TP[64];
    bool ok = z_to_P_curv(P, z, p, JP, TP);
    for (int a = 0; a < 4 && ok; a++)
        for (int b = 0; b < 4; b++) {
            double s = 0.0;
            for (int i = 0; i < 4; i++) {
                double r = 0.0;
                for (int j = 0; j < 4; j++) r += HP[4 * i + j] * JP[4 * j + b];
                s += JP[4 * i + a] * r + gP[i] * TP[16 * i + 4 * a + b];
            }
            Hz[4 * a + b] = -s / P->wsum;
            if (!(fabs(Hz[4 * a + b]) <= DBL_MAX)) ok = false;
        }
    if (!ok)
        for (int k = 0; k < 16; k++) Hz[k] = R_NaN;
    return true;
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
bool hessian(Problem *P, const double *z, const double *g, const int *idx, int k, double *H,
             bool central, double step = 1e-5)
{
    double zz[4], f1, g1[4], g2[4];
    for (int a = 0; a < k; a++) {
        int c = idx[a];
        double h = (central ? step : 1e-6) * fmax(1.0, fabs(z[c]));
        bool up = false, dn = false;
        /* smaller steps where a step leaves the support (a maximum close to
         * the ridge) */
        for (int tries = 0; tries < 4; tries++) {
            if (tries > 0) h *= 0.01;
            for (int m = 0; m < 4; m++) zz[m] = z[m];
            zz[c] = z[c] + h;
            up = eval(P, zz, &f1, g1, NULL);
            if (central || !up) {
                zz[c] = z[c] - h;
                dn = eval(P, zz, &f1, g2, NULL);
            }
            if (central && up != dn && tries < 3) up = dn = false;
            if (up || dn) break;
        }
        if (!up && !dn) return false;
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
    double B[16]; /* the curvature found, over all four coordinates */
    int iterations, converged;
};

/* The box of the coordinates of a surface. */
void box_of(const Problem *P, double *lo, double *hi)
{
    lo[0] = -DBL_MAX;
    hi[0] = DBL_MAX;
    lo[1] = -ZIQR;
    hi[1] = ZIQR;
    if (P->pin == 0) {
        lo[2] = -ZCHI; hi[2] = ZCHI;
        lo[3] = -ZXI; hi[3] = ZXI;
        return;
    }
    for (int k = 0; k < 2; k++) {
        if ((P->pin >> k) & 1) { lo[2 + k] = CMIN; hi[2 + k] = log(EMAX); }
        else { lo[2 + k] = -EMAX; hi[2 + k] = EMAX; }
    }
}

/* The Newton step of the quasi-Newton model B (k x k over the active
 * coordinates idx) on the coordinates not held at a bound of the box; held:
 * those at a bound whose descent points out of the box.  Returns the
 * decrement g' B^-1 g over the free coordinates. */
double model_step(const double *B, int k, const int *idx, const double *z, const double *g,
                  const double *lo, const double *hi, double *p, int *held)
{
    int fr[4], m = 0;
    for (int a = 0; a < k; a++) {
        int c = idx[a];
        double span = 1e-10 * fmax(1.0, fabs(z[c]));
        held[a] = (z[c] <= lo[c] + span && g[c] > 0) || (z[c] >= hi[c] - span && g[c] < 0);
        if (!held[a]) fr[m++] = a;
        p[a] = 0.0;
    }
    if (m == 0) return 0.0;
    double S[16], L[16], gs[4], ps[4];
    for (int a = 0; a < m; a++) {
        gs[a] = g[idx[fr[a]]];
        for (int b = 0; b < m; b++) S[a * m + b] = B[fr[a] * k + fr[b]];
    }
    chol_damped(S, m, L);
    chol_solve(L, m, gs, ps);
    double dec = 0.0;
    for (int a = 0; a < m; a++) {
        p[fr[a]] = -ps[a];
        dec += gs[a] * ps[a];
    }
    return dec;
}

/* Newton steps in a row whose decrement falls by less than half, after
 * which a search is taken to crawl (see minimise). */
const int SLOW_STEPS = 5;
/* The longest step (in z) that counts as tiny there. */
const double SLOW_STEP = 1e-4;

/* The active block of a 4 x 4 matrix; false where it is not finite. */
bool active_block(const double *H4, const int *idx, int k, double *B)
{
    for (int a = 0; a < k; a++)
        for (int b = 0; b < k; b++) {
            double v = H4[4 * idx[a] + idx[b]];
            if (!(fabs(v) <= DBL_MAX)) return false;
            B[a * k + b] = v;
        }
    return true;
}

/* Minimises f over the active coordinates from z within the box of the
 * surface: Newton steps on the analytic curvature (made positive definite
 * by the least damping that does it), projected on the box (a coordinate at
 * a bound that the descent pushes outwards is held there), a backtracking
 * line search that also backs off points outside the domain.  Where the
 * curvature is not at hand (not finite), BFGS updates of one started by
 * finite differences, or the curvature handed over in B0, take its place.
 * converged: the Newton decrement over the free coordinates fell below
 * tol. */
bool minimise(Problem *P, const double *z0, const int *act, int maxit, double tol,
              const double *B0, Result *res)
{
    int idx[4], k = 0;
    for (int c = 0; c < 4; c++) if (act[c]) idx[k++] = c;
    double lo[4], hi[4];
    box_of(P, lo, hi);
    double z[4], g[4], f, H4[16];
    for (int c = 0; c < 4; c++) z[c] = fmin(fmax(z0[c], lo[c]), hi[c]);
    res->iterations = 0;
    res->converged = 0;
    res->dec = R_PosInf;
    if (!eval_curv(P, z, &f, g, H4, res->par)) return false;
    double B[16], L0[16];
    bool exact = k > 0 && active_block(H4, idx, k, B);
    if (!exact) {
        bool given = false;
        if (B0 && k > 0) {
            /* a curvature handed over (from a search on a subsample,
             * weighted to the whole), where it is positive definite */
            for (int a = 0; a < k; a++)
                for (int b = 0; b < k; b++) B[a * k + b] = B0[4 * idx[a] + idx[b]];
            given = cholesky(B, k, L0);
        }
        if (!given && (k == 0 || maxit <= 0 || !hessian(P, z, g, idx, k, B, false))) {
            for (int i = 0; i < k * k; i++) B[i] = 0.0;
            for (int i = 0; i < k; i++) B[i * k + i] = 1.0;
        }
    }
    int it = 0, held[4], pressed = 0, damped = 0, slow = 0;
    bool refreshed = false, stalled = false;
    double dec = R_PosInf, dec_prev = R_PosInf, p[4], Hn[16];
    while (it < maxit && k > 0) {
        it++;
        /* BFGS that crawls (a curvature that changes fast along the way):
         * the curvature afresh by differences */
        if (!exact && it % 20 == 0) {
            double H[16];
            if (hessian(P, z, g, idx, k, H, false))
                for (int i = 0; i < k * k; i++) B[i] = H[i];
        }
        dec = model_step(B, k, idx, z, g, lo, hi, p, held);
        double gp = 0.0, pmax = 0.0;
        for (int a = 0; a < k; a++) {
            gp += g[idx[a]] * p[a];
            pmax = fmax(pmax, fabs(p[a]));
        }
        if (!(dec >= 0) || !(dec <= DBL_MAX) || !(gp < 0)) {
            if (dec == 0.0) break;
            /* not a descent direction: start the curvature afresh */
            for (int i = 0; i < k * k; i++) B[i] = 0.0;
            for (int i = 0; i < k; i++) B[i * k + i] = 1.0;
            exact = false;
            continue;
        }
        if (dec < tol * 1e-6) break;
        /* Newton steps on the exact curvature that are tiny and yet gain
         * about as much as the step before, step after step (a gradient
         * that grows as fast as the steps shrink): the search runs towards
         * a kink of the support (a maximum on a ridge with one more end
         * pinned) or a spike in a corner, where it would crawl; it stops
         * there, as against the support. */
        if (exact && dec_prev <= DBL_MAX && dec > 0.5 * dec_prev && dec >= tol &&
            pmax < SLOW_STEP) {
            if (++slow >= SLOW_STEPS) { it = maxit; break; }
        } else {
            slow = 0;
        }
        dec_prev = exact ? dec : R_PosInf;
        double t = pmax > 2.0 ? 2.0 / pmax : 1.0;
        double zn[4], gn[4], fn = f;
        bool ok = false, outside = false;
        /* close to the optimum a step that does not gain is a matter of
         * the rounding of f: a few tries only */
        int tries = dec < 1e-8 ? 3 : tol >= 1e-8 ? 6 : 24; /* a rough search: fewer */
        for (int ls = 0; ls < tries && t > 1e-14; ls++) {
            for (int c = 0; c < 4; c++) zn[c] = z[c];
            for (int a = 0; a < k; a++) {
                int c = idx[a];
                zn[c] = fmin(fmax(z[c] + t * p[a], lo[c]), hi[c]);
            }
            if (eval_curv(P, zn, &fn, gn, Hn, NULL)) {
                /* Armijo, or, close to the optimum where f no longer
                 * resolves the gain, a step that keeps f within its
                 * rounding */
                if (fn <= f + 1e-4 * t * gp) { ok = true; break; }
                if (dec < tol && fn <= f + 8 * DBL_EPSILON * fabs(f)) { ok = true; break; }
                /* the minimum of the quadratic through f, its slope and fn */
                double q = -gp * t * t / (2.0 * (fn - f - gp * t));
                t = fmin(0.5 * t, fmax(0.1 * t, q));
            } else {
                t *= 0.2; /* outside the support or the domain */
                outside = true;
            }
        }
        if (!ok) {
            if (exact && damped < 4 && dec >= tol && !outside) {
                /* the curvature of a point far from the optimum leads
                 * astray: damped, towards a shorter step along the
                 * gradient (not where the support stopped the steps: a
                 * maximum on a ridge, which damping would not reach) */
                double big = 0.0;
                for (int a = 0; a < k; a++) big = fmax(big, fabs(B[a * k + a]));
                double mu = (damped == 0 ? 1e-2 : 1.0) * (big > 0 ? big : 1.0);
                for (int a = 0; a < k; a++) B[a * k + a] += mu;
                damped++;
                continue;
            }
            /* no step gains: once, the curvature afresh by differences and a
             * Newton step from it; then the rounding of f is the limit */
            double H[16];
            if (!exact && !refreshed && hessian(P, z, g, idx, k, H, false)) {
                for (int i = 0; i < k * k; i++) B[i] = H[i];
                refreshed = true;
                continue;
            }
            stalled = true;
            break;
        }
        /* Pressed against the edge of the support (a maximum on the ridge,
         * which a surface of its own searches): stop after a few such
         * steps rather than creep along it. */
        if (outside && t < 1e-3) {
            if (++pressed >= 4) { it = maxit; break; }
        } else {
            pressed = 0;
        }
        double s[4], y[4], sy = 0.0, ss = 0.0, yy = 0.0;
        for (int a = 0; a < k; a++) {
            s[a] = zn[idx[a]] - z[idx[a]];
            y[a] = gn[idx[a]] - g[idx[a]];
            sy += s[a] * y[a];
            ss += s[a] * s[a];
            yy += y[a] * y[a];
        }
        bool small = fabs(fn - f) <= 4 * DBL_EPSILON * fabs(f) && sqrt(ss) < 1e-9;
        for (int c = 0; c < 4; c++) { z[c] = zn[c]; g[c] = gn[c]; }
        if (!small) refreshed = false;
        f = fn;
        damped = 0;
        if (active_block(Hn, idx, k, B)) {
            exact = true;
        } else {
            exact = false;
            if (sy > 1e-12 * sqrt(ss * yy)) {
                double Bs[4], sBs = 0.0;
                for (int a = 0; a < k; a++) {
                    Bs[a] = 0.0;
                    for (int b = 0; b < k; b++) Bs[a] += B[a * k + b] * s[b];
                    sBs += s[a] * Bs[a];
                }
                if (sBs > 0)
                    for (int a = 0; a < k; a++)
                        for (int b = 0; b < k; b++)
                            B[a * k + b] += y[a] * y[b] / sy - Bs[a] * Bs[b] / sBs;
            }
        }
        if (small) {
            double H[16];
            if (!exact && !refreshed && hessian(P, z, g, idx, k, H, false)) {
                for (int i = 0; i < k * k; i++) B[i] = H[i];
                refreshed = true;
                continue;
            }
            stalled = true;
            break;
        }
    }
    /* the decrement at the final point */
    dec = k > 0 ? model_step(B, k, idx, z, g, lo, hi, p, held) : 0.0;
    for (int c = 0; c < 4; c++) res->z[c] = z[c];
    for (int i = 0; i < 16; i++) res->B[i] = 0.0;
    for (int a = 0; a < k; a++)
        for (int b = 0; b < k; b++) res->B[4 * idx[a] + idx[b]] = B[a * k + b];
    eval(P, z, &f, g, res->par);
    res->f = f;
    res->dec = dec;
    res->iterations = it;
    /* A search that stops because f no longer resolves any gain has
     * converged when the gain it predicts is that small. */
    res->converged = dec >= 0 && (dec < tol || (stalled && dec < 1e3 * tol));
    return true;
}

/* The covariance of the estimate in par from the curvature in the active
 * coordinates: V = J (-H)^-1 J' with H the Hessian of the objective sum.
 * False when the curvature is not positive definite. */
bool covariance(Problem *P, double *z, const int *act, double *V)
{
    int idx[4], k = 0;
    double lo[4], hi[4];
    box_of(P, lo, hi);
    /* a coordinate at a bound of the box is an estimate without sampling
     * variation of the kind the curvature measures: held */
    for (int c = 0; c < 4; c++)
        if (act[c] && z[c] > lo[c] + 1e-9 && z[c] < hi[c] - 1e-9) idx[k++] = c;
    double f, g[4], par[4], J[16], H[16], L[16], H4[16];
    if (k == 0 || !eval_curv(P, z, &f, g, H4, par)) return false;
    z_to_par(P, z, par, J);
    bool pd = false;
    if (active_block(H4, idx, k, H)) {
        for (int i = 0; i < k * k; i++) H[i] *= P->wsum; /* curvature of -objective */
        pd = cholesky(H, k, L);
    } else {
        /* (not met) no analytic curvature: differences, shorter steps
         * where it changes fast (close to a ridge) */
        for (double step = 1e-5; step > 1e-8 && !pd; step *= 0.1) {
            if (!hessian(P, z, g, idx, k, H, true, step)) return false;
            for (int i = 0; i < k * k; i++) H[i] *= P->wsum;
            pd = cholesky(H, k, L);
        }
    }
    if (!pd) return false;
    /* One Newton step on this curvature to finish: it takes a point that
     * the search left within its tolerance to the root of the gradient,
     * the same root from wherever the search came.  The covariance is
     * then the curvature's at that point. */
    {
        double ga[4], p[4], zn[4], fn, gn[4], Hn[16], gmax = 0.0, gnmax = 0.0;
        for (int a = 0; a < k; a++) ga[a] = g[idx[a]] * P->wsum;
        chol_solve(L, k, ga, p);
        for (int c = 0; c < 4; c++) zn[c] = z[c];
        for (int a = 0; a < k; a++) zn[idx[a]] = z[idx[a]] - p[a];
        if (eval_curv(P, zn, &fn, gn, Hn, NULL) && fn <= f + 1e-12 * fabs(f)) {
            for (int a = 0; a < k; a++) {
                gmax = fmax(gmax, fabs(g[idx[a]]));
                gnmax = fmax(gnmax, fabs(gn[idx[a]]));
            }
            if (gnmax <= gmax) {
                for (int c = 0; c < 4; c++) z[c] = zn[c];
                z_to_par(P, z, par, J);
                double Ln[16];
                if (active_block(Hn, idx, k, H)) {
                    for (int i = 0; i < k * k; i++) H[i] *= P->wsum;
                    if (cholesky(H, k, Ln))
                        for (int i = 0; i < k * k; i++) L[i] = Ln[i];
                }
            }
        }
    }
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
        (Rf_length(control) != 3 && Rf_length(control) != 19))
        Rf_error("invalid arguments to the local fit");
    const double *w = weights_of(weights, n);
    Problem P;
    problem_setup(&P, REAL(x), w, n, Rf_asInteger(mode), Rf_asInteger(pin));
    problem_warm(&P);
    int act[4];
    for (int c = 0; c < 4; c++) act[c] = LOGICAL(active)[c] == TRUE;
    if (P.pin & 1) act[0] = 0;
    if (P.pin == 3) act[1] = 0;
    if (P.pin == 2) act[0] = 0;
    const double *ctl = REAL(control);
    Result r;
    const double *B0 = Rf_length(control) == 19 ? ctl + 3 : NULL;
    if (B0)
        for (int i = 0; i < 16; i++)
            if (!(fabs(B0[i]) <= DBL_MAX)) B0 = NULL;
    bool ok = minimise(&P, REAL(z), act, (int) ctl[0], ctl[1], B0, &r);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 9));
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
        /* the point after the finishing step */
        double f, g[4], par[4];
        if (eval(&P, r.z, &f, g, par)) {
            for (int c = 0; c < 4; c++) {
                REAL(zo)[c] = r.z[c];
                REAL(po)[c] = par[c];
            }
            SET_VECTOR_ELT(out, 2, Rf_ScalarReal(-f * P.wsum));
        }
    }
    SET_VECTOR_ELT(out, 5, Rf_ScalarInteger(P.evals));
    if (ok) {
        SEXP Bm = PROTECT(Rf_allocMatrix(REALSXP, 4, 4));
        for (int i = 0; i < 16; i++) REAL(Bm)[i] = r.B[i];
        SET_VECTOR_ELT(out, 8, Bm);
        UNPROTECT(1);
    }
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, 9));
    const char *names[9] = {"z", "par", "value", "converged", "iterations", "evaluations",
                            "decrement", "vcov", "curvature"};
    for (int i = 0; i < 9; i++) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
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
    /* modes 2 and 3: the objectives 0 and 1 with their second derivatives
     * in z as well (attribute "curvature", 16 rows, column-major) */
    int md = Rf_asInteger(mode);
    bool curv = md == 2 || md == 3;
    Problem P;
    problem_setup(&P, REAL(x), w, n, curv ? md - 2 : md, Rf_asInteger(pin));
    int m = Rf_length(z) / 4;
    SEXP out = PROTECT(Rf_allocVector(REALSXP, m));
    SEXP grad = PROTECT(Rf_allocMatrix(REALSXP, 4, m));
    SEXP hess = PROTECT(Rf_allocMatrix(REALSXP, curv ? 16 : 0, curv ? m : 0));
    for (int j = 0; j < m; j++) {
        double f, g[4], H[16];
        bool ok = curv ? eval_curv(&P, REAL(z) + 4 * j, &f, g, H, NULL)
                       : eval(&P, REAL(z) + 4 * j, &f, g, NULL);
        REAL(out)[j] = ok ? -f * P.wsum : R_NegInf;
        for (int k = 0; k < 4; k++) REAL(grad)[4 * j + k] = ok ? -g[k] * P.wsum : R_NaN;
        if (curv)
            for (int k = 0; k < 16; k++) REAL(hess)[16 * j + k] = ok ? -H[k] * P.wsum : R_NaN;
    }
    Rf_setAttrib(out, Rf_install("gradient"), grad);
    if (curv) Rf_setAttrib(out, Rf_install("curvature"), hess);
    UNPROTECT(3);
    return out;
}

/* The local search and the objective for the compiled global search
 * (src/search.cpp), without the R objects of the .Call entries; the same
 * steps as varkon_fit_local with no covariance wanted, and as
 * varkon_fit_values at one point. */
void vk_local_search(const double *xs, const double *w, int n, int mode, int pin,
                     const double *z, int maxit, double tol, const double *B0, VkLocal *out)
{
    Problem P;
    problem_setup(&P, xs, w, n, mode, pin);
    problem_warm(&P);
    int act[4] = {1, 1, 1, 1};
    if (P.pin & 1) act[0] = 0;
    if (P.pin == 3) act[1] = 0;
    if (P.pin == 2) act[0] = 0;
    if (B0)
        for (int i = 0; i < 16; i++)
            if (!(fabs(B0[i]) <= DBL_MAX)) B0 = NULL;
    Result r;
    bool ok = minimise(&P, z, act, maxit, tol, B0, &r);
    out->ok = ok;
    for (int c = 0; c < 4; c++) {
        out->z[c] = ok ? r.z[c] : z[c];
        out->par[c] = ok ? r.par[c] : R_NaN;
    }
    out->value = ok ? -r.f * P.wsum : R_NegInf;
    out->converged = ok && r.converged;
    out->iterations = ok ? r.iterations : 0;
    out->evaluations = P.evals;
    out->dec = ok ? r.dec : R_NaN;
    out->has_B = ok;
    for (int i = 0; i < 16; i++) out->B[i] = ok ? r.B[i] : R_NaN;
}

double vk_local_value(const double *xs, const double *w, int n, int mode, int pin,
                      const double *z)
{
    Problem P;
    problem_setup(&P, xs, w, n, mode, pin);
    double f, g[4];
    return eval(&P, z, &f, g, NULL) ? -f * P.wsum : R_NegInf;
}

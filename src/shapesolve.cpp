/* The Levenberg-Marquardt runs of the quantile and L-moment fits' shape
 * solver (R/fit-shape.R, .lm_uw) for their two statistics, compiled: the
 * same operations in the same order as the R code, so that the shapes
 * found are the same to the bit, at a small part of the interpreter's
 * cost (the solver runs at the start of every maximum likelihood fit).
 *
 * Statistics: kind 0, Bowley and log Moors (the quantile fit's working
 * scale); kind 1, Bowley and Moors; kind 2, the L-moment ratios tau3 and
 * tau4.  Coordinates u, w map to the exponents by sinh (kinds 0, 1) or
 * expm1 (kind 2).  Everything runs on the main thread; no R call but the
 * result's allocation, no object with a destructor. */
#include "varkon.h"
#include <Rmath.h>
#include <math.h>

extern "C" SEXP varkon_shape_lm(SEXP u, SEXP w, SEXP target, SEXP kind, SEXP control,
                                SEXP consts);

namespace {

struct Consts {
    double lq4[3];  /* log of the quartiles 1/4, 1/2, 3/4 */
    double lq8[4];  /* log of the octiles 1/8, 3/8, 5/8, 7/8 */
    const double *series;
    int nseries;
};

double ldelta(double t, double lx, double ly)
{
    if (t > 0) return t * lx + log(-expm1(t * (ly - lx))) - log(t);
    if (t < 0) return t * ly + log(-expm1(t * (lx - ly))) - log(-t);
    if (t == 0) return log(lx - ly);
    return 0.0; /* (NaN: as the R code leaves it) */
}

double rpmax(double a, double b)
{
    if (ISNAN(a) || ISNAN(b)) return a + b;
    return a > b ? a : b;
}

void gl_exponents(double chi, double xi, double *a, double *b)
{
    double alpha = ((0.5 - xi) * 0.5) / sqrt((1 - xi) * xi);
    double beta = (0.5 * chi) / sqrt(1 - chi * chi);
    *a = beta + alpha;
    *b = alpha - beta;
    bool s2 = xi == (chi + 1) * 0.5;
    bool s3 = !s2 && xi == (1 - chi) * 0.5;
    if (s2) {
        *a = 0;
        *b = (0.5 - xi) / sqrt((1 - xi) * xi);
    }
    if (s3) {
        *a = chi / sqrt(1 - chi * chi);
        *b = 0;
    }
    if (chi == 0 && xi == 0.5) *a = *b = 0;
}

double bowley_num(double a, double b, double top, const Consts *K)
{
    const double *l4 = K->lq4;
    double pa = exp(ldelta(a, l4[2], l4[1]) - top) - exp(ldelta(a, l4[1], l4[0]) - top);
    double pb = exp(ldelta(b, l4[2], l4[1]) - top) - exp(ldelta(b, l4[1], l4[0]) - top);
    double r = pa - pb;
    double m = (a + b) / 2, d = (a - b) / 2;
    bool ser = a != b && fabs(a) <= 1 && fabs(b) <= 1;
    bool near = a != b && !ser && fabs(d) <= 0.25 * fabs(m);
    if (ser) {
        double h = 1, tot = K->series[0] * h;
        for (int j = 2; j <= K->nseries; j++) {
            h = a * h + R_pow(b, (double) (j - 1));
            tot = tot + K->series[j - 1] * h;
        }
        r = (a - b) * tot * exp(-top);
    }
    if (near) {
        const double lx[3] = {l4[2], l4[1], l4[0]}, cx[3] = {1, -2, 1};
        double tot = 0;
        for (int k = 0; k < 3; k++)
            tot = tot + cx[k] * exp(m * lx[k] - top) * (m * (sinh(d * lx[k]) / d) - cosh(d * lx[k]));
        r = (2 * d / (a * b)) * tot;
    }
    if (a == b) r = 0;
    return r;
}

/* The statistics of the shape with coordinates (u, w). */
void stat_at(double u, double w, int kind, const Consts *K, double *s)
{
    double ea = kind == 2 ? expm1(u) : sinh(u), eb = kind == 2 ? expm1(w) : sinh(w);
    double beta = (ea - eb) / 2, alpha = (ea + eb) / 2;
    double sq = sqrt(1 + 4 * alpha * alpha);
    double chi = (2 * beta) / sqrt(1 + 4 * beta * beta);
    double xi = alpha > 0 ? 0.5 / (sq * (sq + 2 * alpha)) : 0.5 - alpha / sq;
    double a, b;
    gl_exponents(chi, xi, &a, &b);
    if (kind == 2) {
        double pa = (a + 1) * (a + 2), pb = (b + 1) * (b + 2);
        double p3 = a * a + b * b - 5 * a * b + 6 * (a + b) + 17 - a * b * (a + b);
        double l2 = 1 / pa + 1 / pb;
        double l3 = (a - b) * p3 / ((pa * (a + 3)) * (pb * (b + 3)));
        double l4 = (a - 1) * (a - 2) / (pa * (a + 3) * (a + 4)) +
                    (b - 1) * (b - 2) / (pb * (b + 3) * (b + 4));
        s[0] = l3 / l2;
        s[1] = l4 / l2;
        if (!(a > -1 && b > -1)) s[0] = s[1] = R_NaN;
        return;
    }
    const double *l4 = K->lq4, *lq = K->lq8;
    double lda = ldelta(a, l4[2], l4[0]), ldb = ldelta(b, l4[2], l4[0]);
    double top = rpmax(lda, ldb);
    double den = exp(lda - top) + exp(ldb - top);
    double oa = exp(ldelta(a, lq[3], lq[2]) - top) + exp(ldelta(a, lq[1], lq[0]) - top);
    double ob = exp(ldelta(b, lq[3], lq[2]) - top) + exp(ldelta(b, lq[1], lq[0]) - top);
    s[0] = bowley_num(a, b, top, K) / den;
    s[1] = (oa + ob) / den;
    if (kind == 0) s[1] = log(s[1]);
}

/* The residuals at (u, w): NaN where not finite. */
void res_at(double u, double w, const double *target, int kind, const Consts *K, double *r)
{
    r[0] = r[1] = R_NaN;
    if (!R_FINITE(u) || !R_FINITE(w)) return;
    double s[2];
    stat_at(u, w, kind, K, s);
    r[0] = s[0] - target[0];
    r[1] = s[1] - target[1];
    for (int k = 0; k < 2; k++)
        if (!R_FINITE(r[k])) r[k] = R_NaN;
}

double sq(const double *r)
{
    double f = r[0] * r[0] + r[1] * r[1];
    return ISNAN(f) ? R_PosInf : f;
}

double clamp(double v, double lo, double hi)
{
    double x = ISNAN(v) ? v : (v > lo ? v : lo);
    return ISNAN(x) ? x : (x < hi ? x : hi);
}

} /* namespace */

/* .Call entry: the runs of .lm_uw from the starts (u, w) towards target;
 * control = c(maxit, give_up, lo, hi); consts = c(log quartiles (3), log
 * octiles (4), the Bowley series).  Returns list(u, w, r (n x 2), f,
 * iterations) as .lm_uw does. */
extern "C" SEXP varkon_shape_lm(SEXP u, SEXP w, SEXP target, SEXP kind, SEXP control,
                                SEXP consts)
{
    int n = Rf_length(u);
    if (TYPEOF(u) != REALSXP || TYPEOF(w) != REALSXP || Rf_length(w) != n ||
        TYPEOF(target) != REALSXP || Rf_length(target) != 2 || TYPEOF(control) != REALSXP ||
        Rf_length(control) != 4 || TYPEOF(consts) != REALSXP || Rf_length(consts) < 8)
        Rf_error("invalid arguments to the shape solver");
    int kd = Rf_asInteger(kind);
    if (kd < 0 || kd > 2) Rf_error("invalid arguments to the shape solver");
    Consts K;
    const double *cs = REAL(consts);
    for (int k = 0; k < 3; k++) K.lq4[k] = cs[k];
    for (int k = 0; k < 4; k++) K.lq8[k] = cs[3 + k];
    K.series = cs + 7;
    K.nseries = Rf_length(consts) - 7;
    const double *ctl = REAL(control);
    int maxit = (int) ctl[0];
    bool give_up = ctl[1] != 0;
    double lo = ctl[2], hi = ctl[3];
    const double *tg = REAL(target);
    SEXP U = PROTECT(Rf_duplicate(u)), W = PROTECT(Rf_duplicate(w));
    SEXP R = PROTECT(Rf_allocMatrix(REALSXP, n, 2)), F = PROTECT(Rf_allocVector(REALSXP, n));
    double *Up = REAL(U), *Wp = REAL(W), *Rp = REAL(R), *Fp = REAL(F);
    int *active = (int *) R_alloc((size_t) n + 1, sizeof(int));
    double *mu = (double *) R_alloc((size_t) n + 1, sizeof(double));
    for (int i = 0; i < n; i++) {
        double r[2];
        res_at(Up[i], Wp[i], tg, kd, &K, r);
        Rp[i] = r[0];
        Rp[n + i] = r[1];
        Fp[i] = sq(r);
        mu[i] = 1e-6;
        active[i] = R_FINITE(Fp[i]);
    }
    int iter = 0;
    const double h = 1e-7;
    long double ts = 0.0;
    ts += tg[0] * tg[0];
    ts += tg[1] * tg[1];
    double floor_f = 1e-30 * (1 + (double) ts);
    for (int it = 1; it <= maxit; it++) {
        bool any = false;
        for (int i = 0; i < n; i++) {
            if (!(active[i] && Fp[i] > 0)) continue;
            any = true;
            double r0[2] = {Rp[i], Rp[n + i]}, ru[2], rw[2];
            res_at(Up[i] + h, Wp[i], tg, kd, &K, ru);
            res_at(Up[i], Wp[i] + h, tg, kd, &K, rw);
            double j11 = (ru[0] - r0[0]) / h, j21 = (ru[1] - r0[1]) / h;
            double j12 = (rw[0] - r0[0]) / h, j22 = (rw[1] - r0[1]) / h;
            double a11 = j11 * j11 + j21 * j21, a12 = j11 * j12 + j21 * j22;
            double a22 = j12 * j12 + j22 * j22;
            double g1 = j11 * r0[0] + j21 * r0[1], g2 = j12 * r0[0] + j22 * r0[1];
            double sc = a11 + a22;
            if (!(R_FINITE(sc) && sc > 0)) {
                active[i] = 0;
                continue;
            }
            bool moved = false;
            for (int tries = 1; tries <= 8 && !moved; tries++) {
                double d = mu[i] * sc;
                double b11 = a11 + d, b22 = a22 + d;
                double det = b11 * b22 - a12 * a12;
                double du = -(b22 * g1 - a12 * g2) / det;
                double dw = -(b11 * g2 - a12 * g1) / det;
                double len = sqrt(du * du + dw * dw);
                double cap = R_FINITE(len) && len > 1 ? 1 / len : 1;
                double nu = clamp(Up[i] + cap * du, lo, hi);
                double nw = clamp(Wp[i] + cap * dw, lo, hi);
                double nr[2];
                res_at(nu, nw, tg, kd, &K, nr);
                double nf = sq(nr);
                if (R_FINITE(nf) && nf < Fp[i]) {
                    bool done = nf <= floor_f || Fp[i] - nf <= 1e-12 * Fp[i] || cap * len < 1e-13;
                    if (done) active[i] = 0;
                    Up[i] = nu;
                    Wp[i] = nw;
                    Rp[i] = nr[0];
                    Rp[n + i] = nr[1];
                    Fp[i] = nf;
                    mu[i] = mu[i] * 0.1;
                    moved = true;
                } else {
                    mu[i] = mu[i] * 10;
                }
            }
            if (!moved) active[i] = 0;
        }
        if (!any) break;
        iter = it;
        if (give_up && it >= 10)
            for (int i = 0; i < n; i++)
                if (active[i] && Fp[i] > 1e-8) active[i] = 0;
    }
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 5));
    SET_VECTOR_ELT(out, 0, U);
    SET_VECTOR_ELT(out, 1, W);
    SET_VECTOR_ELT(out, 2, R);
    SET_VECTOR_ELT(out, 3, F);
    SET_VECTOR_ELT(out, 4, Rf_ScalarInteger(iter));
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, 5));
    const char *names[5] = {"u", "w", "r", "f", "iterations"};
    for (int i = 0; i < 5; i++) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
    Rf_setAttrib(out, R_NamesSymbol, nm);
    UNPROTECT(6);
    return out;
}

/* Finite mixtures of the distribution: density, both tails of the
 * distribution function, quantiles and variates of sum_j w_j GL(theta_j).
 *
 * Every component is evaluated by the core's array workers on the whole
 * vector at once (their sorted sweeps and threads), and the mixture is
 * summed here in the fixed order of the components.  Upper tails come from
 * the mirrored law, P(X > x | med, iqr, chi, xi) = P(X <= -x | -med, iqr,
 * -chi, xi), which keeps their relative precision.  No R object with a
 * destructor lives here; scratch comes from R_alloc. */
#include "varkon.h"
#include "numeric.h"
#include "threads.h"
#include "intake.h"
#include "mixture.h"
#include <limits.h>

namespace {

/* The mixture as plain arrays: k components, weight w[j] and parameters. */
struct Mix {
    int k;
    const double *w, *med, *iqr, *chi, *xi;
};

Mix read_mix(SEXP w, SEXP med, SEXP iqr, SEXP chi, SEXP xi)
{
    SEXP a[5] = {w, med, iqr, chi, xi};
    int k = Rf_length(w);
    for (int i = 0; i < 5; i++) {
        if (TYPEOF(a[i]) != REALSXP || Rf_length(a[i]) != k)
            Rf_error("invalid mixture parameters");
    }
    Mix m = {k, REAL(w), REAL(med), REAL(iqr), REAL(chi), REAL(xi)};
    return m;
}

const int MAXIT = 5000;

/* out[i] = sum_j w_j F_j(x[i]) (upper = false) or sum_j w_j S_j(x[i]),
 * with scratch buf and neg of length n. */
void mix_tail(const Mix &m, const double *x, int n, bool upper, double *out, double *buf,
              double *neg)
{
    for (int i = 0; i < n; i++) out[i] = 0.0;
    if (upper) {
        for (int i = 0; i < n; i++) neg[i] = -x[i];
    }
    for (int j = 0; j < m.k; j++) {
        if (!(m.w[j] > 0)) continue;
        if (upper)
            varkon_do_pgl(buf, neg, -m.med[j], m.iqr[j], -m.chi[j], m.xi[j], n, MAXIT);
        else
            varkon_do_pgl(buf, x, m.med[j], m.iqr[j], m.chi[j], m.xi[j], n, MAXIT);
        double wj = m.w[j];
        for (int i = 0; i < n; i++) out[i] += wj * buf[i];
    }
}

void mix_density(const Mix &m, const double *x, int n, double *out, double *buf)
{
    for (int i = 0; i < n; i++) out[i] = 0.0;
    for (int j = 0; j < m.k; j++) {
        if (!(m.w[j] > 0)) continue;
        varkon_do_dgl(buf, x, m.med[j], m.iqr[j], m.chi[j], m.xi[j], n, MAXIT);
        double wj = m.w[j];
        for (int i = 0; i < n; i++) out[i] += wj * buf[i];
    }
}

/* The midpoint of a bracket, without overflow at the ends of the doubles. */
inline double midpoint(double lo, double hi)
{
    return 0.5 * lo + 0.5 * hi;
}

} /* namespace */

extern "C" {

/* Density (what 0), lower tail (1) or upper tail (2) of the mixture at x. */
SEXP varkon_mix_values(SEXP x, SEXP w, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP what)
{
    Mix m = read_mix(w, med, iqr, chi, xi);
    if (TYPEOF(x) != REALSXP) Rf_error("invalid mixture arguments");
    if (Rf_xlength(x) > INT_MAX / 2) Rf_error("long vectors are not supported");
    int n = Rf_length(x), wh = Rf_asInteger(what);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, n));
    double *buf = (double *) R_alloc(n > 0 ? n : 1, sizeof(double));
    double *neg = (double *) R_alloc(n > 0 ? n : 1, sizeof(double));
    if (wh == 0)
        mix_density(m, REAL(x), n, REAL(res), buf);
    else
        mix_tail(m, REAL(x), n, wh == 2, REAL(res), buf, neg);
    UNPROTECT(1);
    return res;
}

/* Quantiles of the mixture: for each probability p (of the lower tail, or
 * of the upper one with lower = FALSE), the root of the mixture's
 * distribution function in the tail where p is the smaller of p and 1 - p,
 * so that small probabilities of either tail keep their digits.  The root
 * lies between the smallest and the largest of the components' quantiles
 * at p; Newton steps with the mixture density, a bisection wherever a step
 * leaves the bracket, every element of the vector advanced together so
 * that each component is evaluated once per round on all open elements.
 * Where the distribution function is flat (a gap between bounded
 * components), the lower end of the flat part is returned, as
 * inf{x : F(x) >= p}. */
SEXP varkon_mix_quantile(SEXP p, SEXP w, SEXP med, SEXP iqr, SEXP chi, SEXP xi,
                         SEXP lower)
{
    Mix m = read_mix(w, med, iqr, chi, xi);
    if (TYPEOF(p) != REALSXP) Rf_error("invalid mixture arguments");
    if (Rf_xlength(p) > INT_MAX / 2) Rf_error("long vectors are not supported");
    int n = Rf_length(p);
    bool lt = Rf_asLogical(lower) != 0;
    SEXP res = PROTECT(Rf_allocVector(REALSXP, n));
    double *out = REAL(res);
    const double *pp = REAL(p);
    int nn = n > 0 ? n : 1;
    double *lo = (double *) R_alloc(nn, sizeof(double));
    double *hi = (double *) R_alloc(nn, sizeof(double));
    double *tgt = (double *) R_alloc(nn, sizeof(double));
    int *up = (int *) R_alloc(nn, sizeof(int));
    int *open = (int *) R_alloc(nn, sizeof(int));
    double *q = (double *) R_alloc(nn, sizeof(double));
    double *buf = (double *) R_alloc(nn, sizeof(double));
    double *neg = (double *) R_alloc(nn, sizeof(double));
    double *xs = (double *) R_alloc(nn, sizeof(double));
    double *gv = (double *) R_alloc(nn, sizeof(double));
    double *dv = (double *) R_alloc(nn, sizeof(double));
    int *idx = (int *) R_alloc(nn, sizeof(int));

    /* The tail of each root and the bracket of the components' quantiles. */
    for (int i = 0; i < n; i++) {
        double v = pp[i];
        out[i] = v;
        open[i] = 0;
        if (vk_isnan(v) || v < 0 || v > 1) continue;
        bool upper = lt ? v > 0.5 : v < 0.5;
        up[i] = upper;
        tgt[i] = upper ? (lt ? 1.0 - v : v) : (lt ? v : 1.0 - v);
        lo[i] = R_PosInf;
        hi[i] = R_NegInf;
        open[i] = 1;
    }
    /* Component quantiles at each p, through the tail of the root. */
    for (int j = 0; j < m.k; j++) {
        if (!(m.w[j] > 0)) continue;
        /* lower side: Q_j(t); upper side: -Q_mirror(t) */
        int cnt = 0;
        for (int i = 0; i < n; i++)
            if (open[i] && !up[i]) idx[cnt++] = i;
        for (int c = 0; c < cnt; c++) xs[c] = tgt[idx[c]];
        if (cnt) varkon_do_qgl(q, xs, m.med[j], m.iqr[j], m.chi[j], m.xi[j], cnt);
        for (int c = 0; c < cnt; c++) {
            int i = idx[c];
            if (q[c] < lo[i]) lo[i] = q[c];
            if (q[c] > hi[i]) hi[i] = q[c];
        }
        cnt = 0;
        for (int i = 0; i < n; i++)
            if (open[i] && up[i]) idx[cnt++] = i;
        for (int c = 0; c < cnt; c++) xs[c] = tgt[idx[c]];
        if (cnt) varkon_do_qgl(q, xs, -m.med[j], m.iqr[j], -m.chi[j], m.xi[j], cnt);
        for (int c = 0; c < cnt; c++) {
            int i = idx[c];
            double v = -q[c];
            if (v < lo[i]) lo[i] = v;
            if (v > hi[i]) hi[i] = v;
        }
    }
    /* Start at the weighted mean of the bracket's ends; ends that meet (p 0
     * or 1, one component, equal quantiles) are the answer. */
    for (int i = 0; i < n; i++) {
        if (!open[i]) continue;
        if (!(lo[i] < hi[i])) {
            out[i] = lo[i] <= hi[i] ? lo[i] : R_NaN;
            open[i] = 0;
            continue;
        }
        if (tgt[i] == 0) {
            /* the end of the mixture's support on that side */
            out[i] = up[i] ? hi[i] : lo[i];
            open[i] = 0;
            continue;
        }
        double a = lo[i], b = hi[i];
        out[i] = (R_FINITE(a) && R_FINITE(b)) ? midpoint(a, b) : (R_FINITE(a) ? a : b);
    }
    for (int round = 0; round < 400; round++) {
        int cnt = 0;
        for (int i = 0; i < n; i++)
            if (open[i]) idx[cnt++] = i;
        if (!cnt) break;
        if (round % 8 == 7) vk_check_interrupt();
        /* G = F - t on the lower side, t - S on the upper: increasing in x.
         * The lower-side points gathered first, then the upper-side ones. */
        int nl = 0;
        for (int c = 0; c < cnt; c++)
            if (!up[idx[c]]) xs[nl++] = out[idx[c]];
        int nu = nl;
        for (int c = 0; c < cnt; c++)
            if (up[idx[c]]) xs[nu++] = out[idx[c]];
        int a = 0, b = nl;
        for (int i = 0; i < n; i++) {
            if (!open[i]) continue;
            if (!up[i]) idx[a++] = i;
            else idx[b++] = i;
        }
        if (nl) mix_tail(m, xs, nl, false, gv, buf, neg);
        if (cnt > nl) mix_tail(m, xs + nl, cnt - nl, true, gv + nl, buf, neg);
        mix_density(m, xs, cnt, dv, buf);
        for (int c = 0; c < cnt; c++) {
            int i = idx[c];
            double x = xs[c], d = dv[c];
            double g = up[i] ? tgt[i] - gv[c] : gv[c] - tgt[i];
            if (vk_isnan(g)) {
                out[i] = R_NaN;
                open[i] = 0;
                continue;
            }
            if (g < 0) {
                lo[i] = x;
            } else if (g > 0 || !(d > 0)) {
                /* above the root, or on a flat part, whose lower end is sought */
                hi[i] = x;
            } else {
                open[i] = 0; /* an exact root */
                continue;
            }
            double l = lo[i], h = hi[i];
            double width = fmax(fabs(l), fabs(h));
            if (h - l <= 4.0 * DBL_EPSILON * width) {
                /* the bracket has closed: its upper end is the least point
                 * known with F(x) >= p */
                out[i] = h;
                open[i] = 0;
                continue;
            }
            /* In a far tail the probability behaves like a power of the
             * distance to an end or of x itself, where Newton steps on G
             * crawl: steps on log F - log t there. */
            double fv = gv[c]; /* F on the lower side, S on the upper */
            double nx;
            if (d > 0 && tgt[i] < 0.01 && fv > 0)
                nx = x - (up[i] ? -1.0 : 1.0) * (log(fv) - log(tgt[i])) * fv / d;
            else
                nx = d > 0 ? x - g / d : R_NaN;
            /* converged where the step is below a unit or two in the last
             * place, or where G is at the level of the rounding of the
             * probability as the components' inversions give it (their
             * roots hold some units in the last place): nothing more can be
             * read from it */
            bool flat_g = fabs(g) <= 64.0 * DBL_EPSILON * tgt[i];
            if (d > 0 && (fabs(nx - x) <= 2.0 * DBL_EPSILON * fabs(x) || flat_g) && nx > l && nx < h) {
                out[i] = nx;
                open[i] = 0;
                continue;
            }
            if (!(nx > l && nx < h)) {
                /* a step thrown out of the bracket by the rounding of G */
                if (d > 0 && fabs(g) <= 1024.0 * DBL_EPSILON * tgt[i]) {
                    open[i] = 0;
                    continue;
                }
                if (R_FINITE(l) && R_FINITE(h)) {
                    /* a bracket over many orders of magnitude: its
                     * geometric middle */
                    if ((l > 0 && h > 4.0 * l) || (h < 0 && l < 4.0 * h))
                        nx = (l > 0 ? 1.0 : -1.0) * sqrt(fabs(l)) * sqrt(fabs(h));
                    else
                        nx = midpoint(l, h);
                }
                else if (R_FINITE(l)) nx = l + 2.0 * (fabs(l) + 1.0);
                else nx = h - 2.0 * (fabs(h) + 1.0);
                if (!(nx > l && nx < h)) {
                    out[i] = h;
                    open[i] = 0;
                    continue;
                }
            }
            out[i] = nx;
        }
    }
    UNPROTECT(1);
    return res;
}

/* n variates of the mixture: for each, one uniform draw picks the
 * component (by the cumulated weights, in the order given) and a second is
 * inverted by that component's quantile function.  The draws come from R's
 * stream in that order, so a seed fixes the sample. */
SEXP varkon_mix_random(SEXP n, SEXP w, SEXP med, SEXP iqr, SEXP chi, SEXP xi)
{
    Mix m = read_mix(w, med, iqr, chi, xi);
    int len = vk_variate_count(n, 3.0 * sizeof(double));
    SEXP res = PROTECT(Rf_allocVector(REALSXP, len));
    double *out = REAL(res);
    int nn = len > 0 ? len : 1;
    int *comp = (int *) R_alloc(nn, sizeof(int));
    double *u = (double *) R_alloc(nn, sizeof(double));
    double *q = (double *) R_alloc(nn, sizeof(double));
    int *idx = (int *) R_alloc(nn, sizeof(int));
    double *val = (double *) R_alloc(nn, sizeof(double));
    double tot = 0;
    for (int j = 0; j < m.k; j++) tot += m.w[j];
    GetRNGstate();
    for (int i = 0; i < len; i++) {
        double v = unif_rand() * tot, acc = 0;
        int j = 0;
        for (; j < m.k - 1; j++) {
            acc += m.w[j];
            if (v < acc && m.w[j] > 0) break;
        }
        while (j > 0 && !(m.w[j] > 0)) j--;
        comp[i] = j;
        u[i] = unif_rand();
        if ((i & 65535) == 65535) {
            PutRNGstate();
            vk_check_interrupt();
            GetRNGstate();
        }
    }
    PutRNGstate();
    for (int j = 0; j < m.k; j++) {
        int c = 0;
        for (int i = 0; i < len; i++)
            if (comp[i] == j) idx[c++] = i;
        if (!c) continue;
        for (int t = 0; t < c; t++) q[t] = u[idx[t]];
        varkon_do_qgl(val, q, m.med[j], m.iqr[j], m.chi[j], m.xi[j], c);
        for (int t = 0; t < c; t++) out[idx[t]] = val[t];
    }
    UNPROTECT(1);
    return res;
}

} /* extern "C" */

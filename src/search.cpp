/* The global search of the maximum likelihood and maximum spacings fits:
 * a scan of the shape plane and of the ridges (the surfaces on which a
 * finite end of the support sits on an extreme observation) on a small
 * subsample, short local searches from the best candidates of each surface
 * and region on a larger one, those near the best taken on, and the best
 * few finished on the whole sample, then carried onto the ridge they press
 * against or let go of a pinned end where that gains.
 *
 * Everything runs on the main thread and calls the local optimiser
 * directly; the local search checks for interrupts before each evaluation.
 * Scratch is R_alloc'd (the scan's table of quantiles is kept for the
 * session in malloc'd memory); no object with a destructor lives on these
 * paths.  Sums that R would take in extended precision (sum, colSums,
 * cumsum) are taken in long double, so that the search makes the same
 * calls as the R code it replaces. */
#include "varkon.h"
#include "search.h"
#include "fit.h"
#include <Rmath.h>
#include <math.h>
#include <float.h>
#include <stdlib.h>
#include <string.h>

namespace {

/* Shapes of the scan: xi down to the light-tailed shapes below the fold,
 * chi out to the strongly skewed ones; and the corners of very light
 * tails and strong skew. */
const double SCAN_CHI[8] = {-0.95, -0.75, -0.45, -0.15, 0.15, 0.45, 0.75, 0.95};
const double SCAN_XI[10] = {0.005, 0.018, 0.045, 0.09, 0.16, 0.26, 0.4, 0.58, 0.8, 0.93};
const double CORNER_CHI[6] = {-0.995, -0.985, -0.9, 0.9, 0.985, 0.995};
const double CORNER_XI[3] = {0.0008, 0.0015, 0.005};
const double EXTRA_CHI[6] = {-0.985, 0, 0.985, -0.9, 0, 0.9};
const double EXTRA_XI[6] = {0.03, 0.0015, 0.03, 0.985, 0.985, 0.985};
const int SCAN_G = 8 * 10 + 6 * 3 + 6;

/* exponents above 1 of a pinned end (as e - 1), and of a free one (down to
 * the heavy tails, whose exponent is negative); the largest reach the
 * corners chi -> +-1, xi -> 0, where one term of the quantile function
 * holds a vanishing part of the probability and the other tail's end can
 * climb onto the extreme observations */
const double RIDGE_E1[10] = {1e-3, 0.03, 0.2, 0.6, 1.5, 4, 15, 45, 150, 500};
const double RIDGE_FREE[9] = {-3, -1, -0.3, 0, 0.2, 0.6, 1.5, 4, 20};
/* bands of xi of the regions of the shape plane, and of a pinned end's
 * exponent (as e - 1) on the ridges */
const double REGION_XI[4] = {0.02, 0.15, 0.45, 0.8};
const double REGION_E1[4] = {0.1, 1, 10, 99};
/* the most regions of the shape plane refined beyond the best few */
const int REGIONS = 8;
/* the most searches of the first refinements that go on */
const int CONTINUE = 6;
/* the largest tied sample whose spacings are searched on the whole sample */
const int TIED_WHOLE = 3000;
/* Release from a ridge with the pinned end's exponent below 1: the pinned
 * exponent (as e - 1) below which that start is tried; the start's
 * exponent, and its end's distance beyond the extreme as a fraction of the
 * extreme spacing; the steps that tell whether it gains; and the size of a
 * sample beyond which it is first searched on a thinned sample of that
 * size. */
const double RELEASE_E1 = 0.5;
const double RELEASE_EXP = 0.9;
const double RELEASE_GAP = 0.1;
const int RELEASE_STEPS = 12;
const int RELEASE_THIN = 3000;
/* the box of the interior coordinates (log iqr, atanh chi, logit xi) */
const double Z_BOX[4] = {R_PosInf, 700, 18, 36};

/* The cost of the search by stage, in points evaluated (an evaluation on
 * m points counts m): returned with the results, for the benchmarks. */
enum Stage { ST_SCAN, ST_STARTS, ST_REFINE, ST_CONTINUE, ST_ESCALATE, ST_MIDDLE, ST_FINAL,
             ST_RELEASE, ST_N };
double stage_cost[ST_N];
int stage_now;
const char *STAGE_NAMES[ST_N] = {"scan", "starts", "refine", "continue", "escalate", "middle",
                                 "final", "release"};

double value_at(const double *xs, const double *w, int n, int mode, int pin, const double *z)
{
    stage_cost[stage_now] += n;
    return vk_local_value(xs, w, n, mode, pin, z);
}

/* A candidate start: coordinates, surface and objective on the scan's
 * subsample. */
struct Cand {
    double z[4];
    int pin;
    double value;
};
struct CandList {
    Cand *a;
    int n, cap;
};

/* A local result and its surface. */
struct Fit {
    VkLocal r;
    int pin;
};
struct FitList {
    Fit *a;
    int n, cap;
};

/* A subsample (or the sample itself, full): sorted points, weights or
 * null. */
struct Sub {
    const double *y, *w;
    int m;
    bool full;
};

void cand_push(CandList *L, const double *z, int pin, double value)
{
    if (L->n == L->cap) {
        int cap = L->cap ? 2 * L->cap : 64;
        Cand *a = (Cand *) R_alloc((size_t) cap, sizeof(Cand));
        if (L->n) memcpy(a, L->a, (size_t) L->n * sizeof(Cand));
        L->a = a;
        L->cap = cap;
    }
    Cand *c = L->a + L->n++;
    for (int k = 0; k < 4; k++) c->z[k] = z[k];
    c->pin = pin;
    c->value = value;
}

void fit_push(FitList *L, const VkLocal *r, int pin)
{
    if (L->n == L->cap) {
        int cap = L->cap ? 2 * L->cap : 32;
        Fit *a = (Fit *) R_alloc((size_t) cap, sizeof(Fit));
        if (L->n) memcpy(a, L->a, (size_t) L->n * sizeof(Fit));
        L->a = a;
        L->cap = cap;
    }
    L->a[L->n].r = *r;
    L->a[L->n].pin = pin;
    L->n++;
}

/* R's max of two numbers: NaN where either is. */
double rmax(double a, double b)
{
    if (ISNAN(a) || ISNAN(b)) return a + b;
    return a > b ? a : b;
}
double rmin(double a, double b)
{
    if (ISNAN(a) || ISNAN(b)) return a + b;
    return a < b ? a : b;
}

/* The indices 0..n-1 in decreasing order of v, ties in index order (R's
 * order(-v), NaN last). */
void order_desc(const double *v, int n, int *o)
{
    for (int i = 0; i < n; i++) {
        int j = i;
        while (j > 0) {
            double a = v[o[j - 1]], b = v[i];
            bool after = ISNAN(a) ? !ISNAN(b) : (!ISNAN(b) && b > a);
            if (!after) break;
            o[j] = o[j - 1];
            j--;
        }
        o[j] = i;
    }
}

/* Number of the sorted v[0..k-1] at or below x (R's findInterval). */
int find_interval(double x, const double *v, int k)
{
    int c = 0;
    while (c < k && v[c] <= x) c++;
    return c;
}

bool all_finite(const double *p, int k)
{
    for (int i = 0; i < k; i++)
        if (!R_FINITE(p[i])) return false;
    return true;
}

/* Coordinates of the search, (med, log iqr, atanh chi, logit xi), and
 * back. */
void par_z(const double *p, double *z)
{
    z[0] = p[0];
    z[1] = log(p[1]);
    z[2] = atanh(p[2]);
    z[3] = Rf_qlogis(p[3], 0.0, 1.0, 1, 0);
}
void z_par(const double *z, double *p)
{
    p[0] = z[0];
    p[1] = exp(z[1]);
    p[2] = tanh(z[2]);
    p[3] = Rf_plogis(z[3], 0.0, 1.0, 1, 0);
}

/* Coordinates on the ridge pin of the point par (of the standardised
 * sample): log iqr, and the exponents, log(e - 1) for a pinned end's (at
 * least 1e-3 above 1). */
void ridge_z(const double *par, int pin, double *z)
{
    double a = (0.5 - par[3]) * 0.5 / sqrt((1 - par[3]) * par[3]);
    double b = 0.5 * par[2] / sqrt(1 - par[2] * par[2]);
    double e[2] = {a + b, a - b};
    for (int k = 0; k < 2; k++)
        if (pin & (k + 1)) e[k] = log(rmax(e[k] - 1, 1e-3));
    z[0] = 0.0;
    z[1] = log(par[1]);
    z[2] = e[0];
    z[3] = e[1];
}

/* Whether a point on ridge pin has a pinned end's exponent of 100 or more
 * (towards the corners chi -> +-1, xi -> 0). */
bool fit_cornered(const double *par, int pin)
{
    if (pin == 0 || !all_finite(par, 4)) return false;
    double z[4];
    ridge_z(par, pin, z);
    return ((pin & 1) && z[2] >= log(99.0)) || ((pin & 2) && z[3] >= log(99.0));
}

/* A rough label of where a search stands: its surface, scale and shape to
 * a few digits. */
struct Key {
    double k[4];
};
Key fit_key(const Fit *f)
{
    Key K;
    K.k[0] = f->pin;
    K.k[1] = Rf_fround(log(f->r.par[1]), 1.0);
    K.k[2] = Rf_fround(f->r.par[2], 2.0);
    K.k[3] = Rf_fprec(f->r.par[3], 1.0);
    return K;
}
bool same4(const double *a, const double *b)
{
    for (int k = 0; k < 4; k++)
        if (!(a[k] == b[k]) && !(ISNAN(a[k]) && ISNAN(b[k]))) return false;
    return true;
}

/* The law's support ends (med 0, iqr 1). */
void std_ends(double chi, double xi, double *e)
{
    const double p[2] = {0.0, 1.0};
    varkon_do_qgl(e, p, 0.0, 1.0, chi, xi, 2);
}

/* The law's quantiles at m plotting positions and its ends, for every shape
 * of the scan, computed once per session and size. */
struct ScanTable {
    int m;
    double chi[SCAN_G], xi[SCAN_G], qm[SCAN_G], qq[SCAN_G], lo[SCAN_G], hi[SCAN_G];
    int ok[SCAN_G];
    double *qc; /* m x SCAN_G */
};
ScanTable *scan_cache[65];

void scan_fill(ScanTable *tb, int m)
{
    int g = 0;
    for (int j = 0; j < 10; j++)
        for (int i = 0; i < 8; i++, g++) {
            tb->chi[g] = SCAN_CHI[i];
            tb->xi[g] = SCAN_XI[j];
        }
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 6; i++, g++) {
            tb->chi[g] = CORNER_CHI[i];
            tb->xi[g] = CORNER_XI[j];
        }
    for (int i = 0; i < 6; i++, g++) {
        tb->chi[g] = EXTRA_CHI[i];
        tb->xi[g] = EXTRA_XI[i];
    }
    tb->m = m;
    double *pp = (double *) R_alloc((size_t) m, sizeof(double));
    for (int i = 0; i < m; i++) pp[i] = ((double) (i + 1) - 0.5) / m;
    for (g = 0; g < SCAN_G; g++) {
        double *q = tb->qc + (size_t) g * m;
        varkon_do_qgl(q, pp, 0.0, 1.0, tb->chi[g], tb->xi[g], m);
        double e[2];
        std_ends(tb->chi[g], tb->xi[g], e);
        tb->lo[g] = e[0];
        tb->hi[g] = e[1];
        tb->ok[g] = all_finite(q, m);
        if (!tb->ok[g])
            for (int i = 0; i < m; i++) q[i] = 0.0;
        long double s = 0.0;
        for (int i = 0; i < m; i++) s += q[i];
        s /= m;
        tb->qm[g] = (double) s;
        long double ss = 0.0;
        for (int i = 0; i < m; i++) {
            q[i] = q[i] - tb->qm[g];
            ss += q[i] * q[i];
        }
        tb->qq[g] = rmax((double) ss, 1e-300);
    }
}

const ScanTable *scan_table(int m)
{
    if (m <= 64 && scan_cache[m]) return scan_cache[m];
    ScanTable *tb = NULL;
    bool keep = m <= 64;
    if (keep) {
        tb = (ScanTable *) malloc(sizeof(ScanTable));
        double *qc = (double *) malloc((size_t) m * SCAN_G * sizeof(double));
        if (!tb || !qc) {
            free(tb);
            free(qc);
            tb = NULL;
            keep = false;
        } else {
            tb->qc = qc;
        }
    }
    if (!tb) {
        tb = (ScanTable *) R_alloc(1, sizeof(ScanTable));
        tb->qc = (double *) R_alloc((size_t) m * SCAN_G, sizeof(double));
    }
    scan_fill(tb, m);
    if (keep) scan_cache[m] = tb;
    return tb;
}

/* Quantiles of a sorted sample with weights (the lower of the two points
 * about each probability): enough for a start. */
void wquantile(const double *y, const double *w, int m, const double *p, int k, double *out)
{
    double *cw = (double *) R_alloc((size_t) m, sizeof(double));
    long double s = 0.0;
    for (int i = 0; i < m; i++) {
        s += w[i];
        cw[i] = (double) s;
    }
    long double t = 0.0;
    for (int i = 0; i < m; i++) t += w[i];
    double tot = (double) t;
    for (int i = 0; i < m; i++) cw[i] = cw[i] / tot;
    for (int j = 0; j < k; j++) {
        int c = find_interval(p[j], cw, m) + 1;
        if (c > m) c = m;
        out[j] = y[c - 1];
    }
}

/* Candidate starts over the shape plane: for each shape, med and iqr by
 * least squares of the order statistics of the (sub)sample on the law's
 * quantiles, moved the least needed for the support to hold the sample;
 * and, for the likelihood, the points of the ridges on a grid of their
 * own. */
void fit_scan(const Sub *s, int mode, CandList *out)
{
    int m = s->m;
    const double *ys = s->y;
    const ScanTable *tb = scan_table(m);
    const int G = SCAN_G;
    /* weighted by the counts the points stand for, so that a sample of
     * counts scans like the expanded one */
    double *wv = (double *) R_alloc((size_t) m, sizeof(double));
    if (s->w) {
        long double t = 0.0;
        for (int i = 0; i < m; i++) t += s->w[i];
        double tot = (double) t;
        for (int i = 0; i < m; i++) wv[i] = s->w[i] / tot * m;
    } else {
        for (int i = 0; i < m; i++) wv[i] = 1.0;
    }
    long double sy = 0.0;
    for (int i = 0; i < m; i++) sy += wv[i] * ys[i];
    double ym = (double) sy / m;
    double *t = (double *) R_alloc((size_t) m, sizeof(double));
    for (int i = 0; i < m; i++) t[i] = wv[i] * (ys[i] - ym);
    double *med = (double *) R_alloc((size_t) 2 * G, sizeof(double));
    double *iqr = (double *) R_alloc((size_t) 2 * G, sizeof(double));
    for (int g = 0; g < G; g++) {
        const double *qc = tb->qc + (size_t) g * m;
        long double c = 0.0;
        for (int i = 0; i < m; i++) c += qc[i] * t[i];
        double v = (double) c / tb->qq[g];
        if (!(v > 0) || !tb->ok[g]) v = 1;
        iqr[g] = v;
        med[g] = ym - v * tb->qm[g];
    }
    /* and the median and quartile spread of the sample, which heavy tails
     * leave where least squares does not */
    const double pq[3] = {0.25, 0.5, 0.75};
    double qs[3];
    wquantile(ys, wv, m, pq, 3, qs);
    double y1 = ys[0], yn = ys[m - 1];
    for (int g = 0; g < G; g++) {
        med[G + g] = qs[1];
        iqr[G + g] = rmax(qs[2] - qs[0], 1e-3 * (yn - y1));
    }
    double d = 1e-3 * (yn - y1);
    double *v = (double *) R_alloc((size_t) 2 * G, sizeof(double));
    double *z = (double *) R_alloc((size_t) 8 * G, sizeof(double));
    for (int j = 0; j < 2 * G; j++) {
        int g = j % G;
        double lo = tb->lo[g], hi = tb->hi[g];
        double need = (yn - y1 + 2 * d) / (hi - lo);
        double q = R_FINITE(need) && need > iqr[j] ? need : iqr[j];
        double mlo = R_FINITE(hi) ? yn + d - q * hi : R_NegInf;
        double mhi = R_FINITE(lo) ? y1 - d - q * lo : R_PosInf;
        double md = rmin(rmax(med[j], mlo), mhi);
        double *zj = z + 4 * j;
        zj[0] = md;
        zj[1] = log(q);
        zj[2] = atanh(tb->chi[g]);
        zj[3] = Rf_qlogis(tb->xi[g], 0.0, 1.0, 1, 0);
        v[j] = value_at(ys, s->w, m, mode, 0, zj);
    }
    /* the better of the two per shape */
    for (int g = 0; g < G; g++) {
        int j = v[g] >= v[G + g] || ISNAN(v[G + g]) ? g : G + g;
        if (R_FINITE(v[j])) cand_push(out, z + 4 * j, 0, v[j]);
    }
    if (mode != 0) return;
    /* The ridges, on a grid of their own in the exponents (log(e - 1) for
     * a pinned end's), iqr the sample's quartile spread. */
    const double p2[2] = {0.25, 0.75};
    double q2[2];
    wquantile(ys, wv, m, p2, 2, q2);
    double liq = log(q2[1] - q2[0]);
    double le1[10];
    for (int i = 0; i < 10; i++) le1[i] = log(RIDGE_E1[i]);
    for (int pin = 1; pin <= 3; pin++) {
        const double *A = pin == 2 ? RIDGE_FREE : le1;
        const double *B = pin == 1 ? RIDGE_FREE : le1;
        int na = pin == 2 ? 9 : 10, nb = pin == 1 ? 9 : 10;
        for (int b = 0; b < nb; b++)
            for (int a = 0; a < na; a++) {
                double zz[4] = {0.0, liq, A[a], B[b]};
                double val = value_at(ys, s->w, m, mode, pin, zz);
                if (R_FINITE(val)) cand_push(out, zz, pin, val);
            }
    }
}

/* A subsample of m evenly spaced order statistics, the extremes included,
 * weighted to the whole; the sample itself where m >= n. */
void subsample(const double *y, const double *w, int n, int m, int mode, bool tied, Sub *s)
{
    /* The spacings of tied points enter as log densities, one per repeat:
     * a subsample of ranks keeps only some of them and ranks the
     * candidates of a tied sample quite unlike the whole, so a tied sample
     * of moderate size is searched whole. */
    if (m >= n || (mode == 1 && tied && n <= TIED_WHOLE)) {
        s->y = y;
        s->w = w;
        s->m = n;
        s->full = true;
        return;
    }
    s->full = false;
    int *r = (int *) R_alloc((size_t) m, sizeof(int));
    int k = 0;
    if (mode == 1) {
        /* The spacings of a subsample estimate those of the whole as they
         * stand (each spans about n / m of the sample's), at the midpoints
         * of their blocks: the extremes, which would stand for a block
         * each, are left out, and weights would turn the spacings into log
         * densities. */
        for (int i = 0; i < m; i++) {
            double v = nearbyint(((double) (i + 1) - 0.5) / m * n);
            int ri = v < 1 ? 1 : (int) v;
            if (k == 0 || r[k - 1] != ri) r[k++] = ri;
        }
        double *ys = (double *) R_alloc((size_t) k, sizeof(double));
        for (int i = 0; i < k; i++) ys[i] = y[r[i] - 1];
        s->y = ys;
        s->w = NULL;
        s->m = k;
        return;
    }
    /* seq(1, n, length.out = m), rounded */
    int n1 = m - 1;
    bool integral = 1 % n1 == n % n1;
    double by = (double) (n / n1 - 1 / n1), del = (double) n - 1.0;
    for (int i = 0; i < m; i++) {
        double v;
        if (integral) v = 1.0 + i * by;
        else v = i == 0 ? 1.0 : (i == m - 1 ? (double) n : 1.0 + i * (del / n1));
        int ri = (int) nearbyint(v);
        if (k == 0 || r[k - 1] != ri) r[k++] = ri;
    }
    /* each point stands for the ranks nearest to it, and for all the
     * observations tied with it (the ties at the extremes weigh on the
     * ridges) */
    double *ws = (double *) R_alloc((size_t) k, sizeof(double));
    for (int j = 0; j < k; j++) ws[j] = 0.0;
    int c = 0, first = 0;
    for (int i = 0; i < n; i++) {
        double rank = i + 1;
        while (c < k - 1 && (r[c] + r[c + 1]) / 2.0 <= rank) c++;
        int j = c;
        /* the first of the subsample's points equal to this one */
        while (first < k && y[r[first] - 1] < y[i]) first++;
        if (first < k && y[r[first] - 1] == y[i]) j = first;
        ws[j] += w ? w[i] : 1.0;
    }
    double *yo = (double *) R_alloc((size_t) k, sizeof(double));
    double *wo = (double *) R_alloc((size_t) k, sizeof(double));
    int kk = 0;
    for (int j = 0; j < k; j++)
        if (ws[j] > 0) {
            yo[kk] = y[r[j] - 1];
            wo[kk] = ws[j];
            kk++;
        }
    s->y = yo;
    s->w = wo;
    s->m = kk;
}

void run(const Sub *s, const double *z, int mode, int pin, int maxit, double tol,
         const VkLocal *from, VkLocal *out)
{
    vk_local_search(s->y, s->w, s->m, mode, pin, z, maxit, tol,
                    from && from->has_B ? from->B : NULL, out);
    stage_cost[stage_now] += (double) out->evaluations * s->m;
}

/* An interior point z moved the least needed (med, then iqr) for its
 * support to hold the sorted sample with a margin: a point of a subsample
 * search, whose support need not hold the points left out. */
void fit_repair(const Sub *s, const double *z, double *out)
{
    for (int k = 0; k < 4; k++) out[k] = z[k];
    double p[4];
    z_par(z, p);
    if (!all_finite(p, 4)) return;
    double e[2];
    std_ends(p[2], p[3], e);
    if (ISNAN(e[0]) || ISNAN(e[1])) return;
    const double *y = s->y;
    int n = s->m;
    double d = 1e-3 * (y[n - 1] - y[0]);
    double lo = p[0] + p[1] * e[0];
    double hi = p[0] + p[1] * e[1];
    if (!(lo >= y[0]) && !(hi <= y[n - 1])) return;
    double need = (y[n - 1] - y[0] + 2 * d) / (e[1] - e[0]);
    if (R_FINITE(need) && need > p[1]) p[1] = need;
    double mlo = R_FINITE(e[1]) ? y[n - 1] + d - p[1] * e[1] : R_NegInf;
    double mhi = R_FINITE(e[0]) ? y[0] - d - p[1] * e[0] : R_PosInf;
    p[0] = rmin(rmax(p[0], mlo), mhi);
    par_z(p, out);
}

/* The searches of res[idx] that stopped pressed against the support ended
 * next to a ridge with one more pinned end: each goes on from there on
 * that ridge.  The results are appended to out. */
void fit_escalate(const Fit *res, const int *idx, int k, const Sub *s, int mode, int maxit,
                  double tol, FitList *out)
{
    if (mode != 0) return;
    double *seen = (double *) R_alloc((size_t) 5 * (k + 1), sizeof(double));
    int nseen = 0;
    const double *y = s->y;
    int n = s->m;
    for (int a = 0; a < k; a++) {
        const Fit *r = res + (idx ? idx[a] : a);
        if (r->r.converged || r->pin == 3 || !all_finite(r->r.par, 4)) continue;
        const double pp[2] = {0.0, 1.0};
        double ends[2];
        varkon_do_qgl(ends, pp, r->r.par[0], r->r.par[1], r->r.par[2], r->r.par[3], 2);
        double span = y[n - 1] - y[0];
        bool nlo = R_FINITE(ends[0]) && ends[0] > y[0] - 1e-3 * span;
        bool nhi = R_FINITE(ends[1]) && ends[1] < y[n - 1] + 1e-3 * span;
        int pin = r->pin | (nlo ? 1 : 0) | (nhi ? 2 : 0);
        if (pin == r->pin) continue;
        /* searches that ended at one point of the ridge go on from it once */
        double z[4];
        ridge_z(r->r.par, pin, z);
        double key[5] = {(double) pin, Rf_fround(z[0], 3.0), Rf_fround(z[1], 3.0),
                         Rf_fround(z[2], 3.0), Rf_fround(z[3], 3.0)};
        bool dup = false;
        for (int j = 0; j < nseen && !dup; j++)
            dup = seen[5 * j] == key[0] && same4(seen + 5 * j + 1, key + 1);
        if (dup) continue;
        for (int j = 0; j < 5; j++) seen[5 * nseen + j] = key[j];
        nseen++;
        VkLocal f;
        run(s, z, mode, pin, maxit, tol, NULL, &f);
        if (!R_FINITE(f.value)) continue;
        fit_push(out, &f, pin);
    }
}

/* A maximum on a ridge is a maximum of the likelihood only where no point
 * off it, with an end let go of its extreme observation, is higher: from
 * the best result, the search goes on on each surface with one pinned end
 * fewer (the interior for a single pinned end).  The results that gain are
 * appended to out. */
bool fit_release_below1(const Fit *best, int k, const Sub *s, int mode, int maxit, Fit *out);

void fit_release_once(const Fit *best, const Sub *s, int mode, int maxit, FitList *out)
{
    for (int k = 1; k <= 2; k++) {
        if (!(best->pin & k)) continue;
        int pin = best->pin & (3 - k);
        /* the end let go moves just beyond its extreme observation */
        double p[4], z[4];
        for (int c = 0; c < 4; c++) p[c] = best->r.par[c];
        p[1] = p[1] * (1 + 1e-9);
        if (pin == 0) par_z(p, z);
        else ridge_z(p, pin, z);
        /* a step tells whether letting go gains; only then to the end */
        VkLocal f;
        run(s, z, mode, pin, maxit < 1 ? maxit : 1, 1e-13, NULL, &f);
        if (!R_FINITE(f.value) || !(f.value > best->r.value + 1e-9 * fabs(best->r.value)))
            continue;
        if (!f.converged && maxit > 1) {
            VkLocal g;
            run(s, f.z, mode, pin, maxit, 1e-13, &f, &g);
            if (R_FINITE(g.value) && g.value >= f.value) f = g;
        }
        fit_push(out, &f, pin);
    }
    for (int k = 1; k <= 2; k++) {
        if (!(best->pin & k)) continue;
        Fit f;
        if (fit_release_below1(best, k, s, mode, maxit, &f)) fit_push(out, &f.r, f.pin);
    }
}

/* (chi, xi) of the end exponents e = (e0, e1), the inverse of ridge_z's:
 * their half-sum is a function of xi alone, their half-difference of chi. */
void exponents_shape(const double *e, double *sh)
{
    double al = 0.5 * (e[0] + e[1]);
    double be = 0.5 * (e[0] - e[1]);
    double ra = sqrt(1 + 4 * (al * al));
    double rb = sqrt(1 + 4 * (be * be));
    sh[0] = 2 * be / rb;
    sh[1] = al > 0 ? 1 / (2 * ra * (ra + 2 * al)) : 0.5 - al / ra;
}

/* An end pinned with its exponent close to 1 may hide a maximum off the
 * ridge with the exponent below 1 (a density falling to zero at the end):
 * moving the end off its extreme alone loses at first, as the density
 * there is still that of an exponent above 1, so the search is also
 * started with the exponent below 1 and the end a little beyond the
 * extreme.  False where that start does not gain. */
bool fit_release_below1(const Fit *best, int k, const Sub *s, int mode, int maxit, Fit *out)
{
    double z[4];
    ridge_z(best->r.par, best->pin, z);
    if (!(z[1 + k] < log(RELEASE_E1))) return false;
    const double *y = s->y;
    int n = s->m;
    const double *bp = best->r.par;
    double a = (0.5 - bp[3]) * 0.5 / sqrt((1 - bp[3]) * bp[3]);
    double b = 0.5 * bp[2] / sqrt(1 - bp[2] * bp[2]);
    double e[2] = {a + b, a - b};
    e[k - 1] = RELEASE_EXP;
    int pin = best->pin & (3 - k);
    double sh[2];
    exponents_shape(e, sh);
    double p[4] = {bp[0], bp[1], sh[0], sh[1]}, zs[4];
    if (pin == 0) {
        /* (the spread, where the extremes are tied) */
        double gap = k == 1 ? y[1] - y[0] : y[n - 1] - y[n - 2];
        if (!(gap > 0)) gap = 1e-3 * (y[n - 1] - y[0]);
        double x0 = k == 1 ? y[0] - RELEASE_GAP * gap : y[n - 1] + RELEASE_GAP * gap;
        double pp = (double) (k - 1), end;
        varkon_do_qgl(&end, &pp, 0.0, 1.0, sh[0], sh[1], 1);
        p[0] = x0 - p[1] * end;
        par_z(p, zs);
    } else {
        ridge_z(p, pin, zs);
    }
    if (!all_finite(zs, 4)) return false;
    int steps = maxit < RELEASE_STEPS ? maxit : RELEASE_STEPS;
    VkLocal f;
    if (n > RELEASE_THIN) {
        /* a long sample: the start's search first on a thinned sample, where
         * it must gain on the ridge's point there too */
        Sub th;
        subsample(y, s->w, n, RELEASE_THIN, 0, false, &th);
        double v0 = value_at(th.y, th.w, th.m, mode, best->pin, best->r.z);
        run(&th, zs, mode, pin, steps, 1e-9, NULL, &f);
        if (!R_FINITE(f.value) || !R_FINITE(v0) || !(f.value > v0 + 1e-9 * fabs(v0))) return false;
        for (int c = 0; c < 4; c++) zs[c] = f.z[c];
    }
    /* a short search tells whether the start gains; only then to the end */
    run(s, zs, mode, pin, steps, 1e-13, NULL, &f);
    if (!R_FINITE(f.value) || !(f.value > best->r.value + 1e-9 * fabs(best->r.value))) return false;
    if (!f.converged && maxit > RELEASE_STEPS) {
        VkLocal g;
        run(s, f.z, mode, pin, maxit, 1e-13, &f, &g);
        if (R_FINITE(g.value) && g.value >= f.value) f = g;
    }
    out->r = f;
    out->pin = pin;
    return true;
}

int best_of(const Fit *a, int n)
{
    int b = -1;
    for (int i = 0; i < n; i++)
        if (!ISNAN(a[i].r.value) && (b < 0 || a[i].r.value > a[b].r.value)) b = i;
    return b;
}

void fit_release(const FitList *res, const Sub *s, int mode, int maxit, FitList *out)
{
    if (mode != 0 || !res->n) return;
    bool any = false;
    for (int i = 0; i < res->n; i++) any = any || R_FINITE(res->a[i].r.value);
    if (!any) return;
    Fit best = res->a[best_of(res->a, res->n)];
    /* and from a point that gains, on with one end fewer again */
    for (int level = 1; level <= 2; level++) {
        if (best.pin == 0 || !all_finite(best.r.par, 4)) break;
        FitList more = {NULL, 0, 0};
        fit_release_once(&best, s, mode, maxit, &more);
        if (!more.n) break;
        for (int i = 0; i < more.n; i++) fit_push(out, &more.a[i].r, more.a[i].pin);
        best = more.a[best_of(more.a, more.n)];
    }
}

/* The indices of the results ordered by decreasing value, the first of
 * each key only. */
int ordered_distinct(const FitList *L, int *o)
{
    int n = L->n;
    double *v = (double *) R_alloc((size_t) n + 1, sizeof(double));
    Key *key = (Key *) R_alloc((size_t) n + 1, sizeof(Key));
    for (int i = 0; i < n; i++) {
        v[i] = L->a[i].r.value;
        key[i] = fit_key(L->a + i);
    }
    int *all = (int *) R_alloc((size_t) n + 1, sizeof(int));
    order_desc(v, n, all);
    int k = 0;
    for (int a = 0; a < n; a++) {
        bool dup = false;
        for (int b = 0; b < a && !dup; b++) dup = same4(key[all[a]].k, key[all[b]].k);
        if (!dup) o[k++] = all[a];
    }
    return k;
}

double max_value(const FitList *L)
{
    double top = R_NegInf;
    for (int i = 0; i < L->n; i++) top = rmax(top, L->a[i].r.value);
    return top;
}

/* Appends j to the index set o (of k) unless it is there; returns k. */
int add_unique(int *o, int k, int j)
{
    for (int i = 0; i < k; i++)
        if (o[i] == j) return k;
    o[k] = j;
    return k + 1;
}

/* The global search on the standardised sorted sample y (weights w, or
 * null); starts: further points in par (null pointers for none).  The
 * local results are appended to out. */
void fit_global(const double *y, const double *w, int n, int mode, const double *const *starts,
                int nstart, int maxit, FitList *out)
{
    for (int k = 0; k < ST_N; k++) stage_cost[k] = 0.0;
    stage_now = ST_SCAN;
    Sub s1, s2;
    bool tied = false;
    for (int i = 1; i < n && !tied; i++) tied = y[i] == y[i - 1];
    subsample(y, w, n, 64, mode, tied, &s1);
    subsample(y, w, n, 100, mode, tied, &s2);
    CandList cand = {NULL, 0, 0};
    fit_scan(&s1, mode, &cand);
    /* the estimates of the other methods, each on the interior surface */
    stage_now = ST_STARTS;
    for (int i = 0; i < nstart; i++) {
        if (!starts[i] || !all_finite(starts[i], 4)) continue;
        double z[4];
        par_z(starts[i], z);
        for (int k = 0; k < 4; k++) {
            double lo = -Z_BOX[k] + 1e-9, hi = Z_BOX[k] - 1e-9;
            z[k] = rmin(rmax(z[k], lo), hi);
        }
        double v = value_at(s1.y, s1.w, s1.m, mode, 0, z);
        if (R_FINITE(v)) cand_push(&cand, z, 0, v);
    }
    if (mode == 0) {
        /* the spacings estimate, from the best interior candidate */
        int b = -1;
        for (int i = 0; i < cand.n; i++)
            if (cand.a[i].pin == 0 && (b < 0 || cand.a[i].value > cand.a[b].value)) b = i;
        if (b >= 0) {
            VkLocal r;
            double z0[4];
            for (int k = 0; k < 4; k++) z0[k] = cand.a[b].z[k];
            run(&s2, z0, 1, 0, 40, 1e-6, NULL, &r);
            if (R_FINITE(r.value)) {
                double v = value_at(s1.y, s1.w, s1.m, mode, 0, r.z);
                if (R_FINITE(v)) cand_push(&cand, r.z, 0, v);
            }
        }
    }
    /* first refinements, on the larger subsample: the best few of each
     * surface, rough; then those still climbing near the best go on (to
     * convergence where the subsample is the whole sample) */
    int ctl_maxit = mode == 0 ? 8 : 15;
    if (maxit < ctl_maxit) ctl_maxit = maxit;
    const double ctl_tol = 1e-6;
    int more_maxit = s2.full ? maxit : (maxit < 40 ? maxit : 40);
    double more_tol = s2.full ? 1e-13 : 1e-6;
    stage_now = ST_REFINE;
    FitList sub = {NULL, 0, 0};
    int *o = (int *) R_alloc((size_t) cand.n + 1, sizeof(int));
    double *cv = (double *) R_alloc((size_t) cand.n + 1, sizeof(double));
    int *ci = (int *) R_alloc((size_t) cand.n + 1, sizeof(int));
    int *top = (int *) R_alloc((size_t) cand.n + 1, sizeof(int));
    Cand *cp = (Cand *) R_alloc((size_t) cand.n + 2, sizeof(Cand));
    int *band = (int *) R_alloc((size_t) cand.n + 1, sizeof(int));
    for (int pin = 0; pin <= (mode == 0 ? 3 : 0); pin++) {
        int nc = 0;
        for (int i = 0; i < cand.n; i++)
            if (cand.a[i].pin == pin) {
                ci[nc] = i;
                cv[nc++] = cand.a[i].value;
            }
        /* (short samples have more separate maxima, and cost little) */
        int k = pin == 0 ? 3 : (n <= 100 ? 4 : 2);
        order_desc(cv, nc, o);
        int nt = 0;
        for (int a = 0; a < nc && a < k; a++) top[nt++] = o[a];
        if (pin == 0) {
            /* and the best of each region of the shape plane (bands of xi,
             * each side of chi = 0, the strongly skewed shapes): a coarse
             * scan ranks separate maxima low where least squares on the
             * order statistics places med and iqr badly (heavy tails) or
             * the shape is far from the grid */
            int *region = band;
            double skew = atanh(0.9);
            int npick = 0;
            double floor_v = nc ? cv[o[0]] - 30 - 0.1 * fabs(cv[o[0]]) : 0;
            for (int a = 0; a < nc; a++) {
                const Cand *c = cand.a + ci[o[a]];
                int b = find_interval(Rf_plogis(c->z[3], 0.0, 1.0, 1, 0), REGION_XI, 4);
                region[a] = b * 4 + (c->z[2] >= 0 ? 2 : 0) + (fabs(c->z[2]) > skew ? 1 : 0);
                bool dup = false;
                for (int j = 0; j < a && !dup; j++) dup = region[j] == region[a];
                if (dup) continue;
                /* (those the scan does not rank far below the best, at most
                 * REGIONS) */
                if (!(cv[o[a]] >= floor_v)) continue;
                if (npick < REGIONS) {
                    nt = add_unique(top, nt, o[a]);
                    npick++;
                }
            }
        } else {
            /* and the best of each band of the pinned exponents (as
             * log(e - 1)): close to 1, moderate, large, and towards the
             * corners */
            double le[4];
            for (int j = 0; j < 4; j++) le[j] = log(REGION_E1[j]);
            for (int a = 0; a < nc; a++) {
                const Cand *c = cand.a + ci[o[a]];
                double pe = rmax((pin & 1) ? c->z[2] : R_NegInf, (pin & 2) ? c->z[3] : R_NegInf);
                band[a] = find_interval(pe, le, 4);
                bool dup = false;
                for (int j = 0; j < a && !dup; j++) dup = band[j] == band[a];
                if (!dup) nt = add_unique(top, nt, o[a]);
            }
        }
        int ncp = 0;
        for (int a = 0; a < nt; a++) cp[ncp++] = cand.a[ci[top[a]]];
        if (pin > 0) {
            /* the interior maxima moved onto the ridge: their scale and
             * shape, a pinned end's exponent raised above 1 where it is
             * not */
            int b = -1;
            for (int i = 0; i < sub.n; i++)
                if (sub.a[i].pin == 0 && (b < 0 || sub.a[i].r.value > sub.a[b].r.value)) b = i;
            if (b >= 0) {
                double z[4];
                ridge_z(sub.a[b].r.par, pin, z);
                double v = value_at(s2.y, s2.w, s2.m, mode, pin, z);
                if (R_FINITE(v)) {
                    for (int j = 0; j < 4; j++) cp[ncp].z[j] = z[j];
                    cp[ncp].pin = pin;
                    cp[ncp].value = v;
                    ncp++;
                }
            }
        }
        /* starts that coincide (local searches that ended at one point)
         * once */
        for (int a = 0; a < ncp; a++) {
            double ra[4], rb[4];
            for (int j = 0; j < 4; j++) ra[j] = Rf_fround(cp[a].z[j], 4.0);
            bool dup = false;
            for (int b = 0; b < a && !dup; b++) {
                for (int j = 0; j < 4; j++) rb[j] = Rf_fround(cp[b].z[j], 4.0);
                dup = same4(ra, rb);
            }
            if (dup) continue;
            VkLocal r;
            run(&s2, cp[a].z, mode, pin, ctl_maxit, ctl_tol, NULL, &r);
            if (!R_FINITE(r.value)) continue;
            fit_push(&sub, &r, pin);
        }
    }
    /* The short first refinements rank searches that are still climbing by
     * where they stand: those not far below the best go on until they
     * converge, so that a separate maximum reached slowly is not dropped.
     * Searches heading for one point go on once (the best of them), and
     * at most CONTINUE of them. */
    stage_now = ST_CONTINUE;
    if (sub.n) {
        int *go = (int *) R_alloc((size_t) sub.n, sizeof(int));
        int ng = ordered_distinct(&sub, go);
        double tv = max_value(&sub);
        int k = 0;
        for (int a = 0; a < ng; a++) {
            const Fit *f = sub.a + go[a];
            if (!(f->r.value >= tv - 25 - 0.05 * fabs(tv))) continue;
            if (!s2.full && f->r.converged) continue;
            go[k++] = go[a];
        }
        ng = k;
        /* and, beyond those, the best towards each corner of a ridge,
         * where the climb is slow and may not end */
        int *sel = (int *) R_alloc((size_t) ng + 4, sizeof(int));
        int ns = 0;
        for (int a = 0; a < ng && a < CONTINUE; a++) sel[ns++] = go[a];
        int seen_pin[4] = {0, 0, 0, 0};
        for (int a = 0; a < ng; a++) {
            const Fit *f = sub.a + go[a];
            if (!fit_cornered(f->r.par, f->pin) || seen_pin[f->pin]) continue;
            seen_pin[f->pin] = 1;
            ns = add_unique(sel, ns, go[a]);
        }
        /* on the whole sample the rough searches left behind have not
         * converged to the fit's tolerance */
        if (s2.full)
            for (int i = 0; i < sub.n; i++) {
                bool in = false;
                for (int a = 0; a < ns && !in; a++) in = sel[a] == i;
                if (!in) sub.a[i].r.converged = 0;
            }
        for (int a = 0; a < ns; a++) {
            Fit *r = sub.a + sel[a];
            VkLocal f;
            run(&s2, r->r.z, mode, r->pin, more_maxit, more_tol, &r->r, &f);
            if (R_FINITE(f.value) && f.value >= r->r.value) r->r = f;
        }
    }
    /* A search that stopped pressed against the support ended next to a
     * ridge with one more pinned end: go on from there on that ridge
     * (those near the best, once per point they head for). */
    stage_now = ST_ESCALATE;
    if (sub.n) {
        int *near = (int *) R_alloc((size_t) sub.n, sizeof(int));
        int nn = ordered_distinct(&sub, near);
        double tv = max_value(&sub);
        int k = 0;
        for (int a = 0; a < nn; a++)
            if (sub.a[near[a]].r.value >= tv - 25 - 0.05 * fabs(tv)) near[k++] = near[a];
        /* (the results are read before the escalations are appended) */
        int n0 = sub.n;
        Fit *snap = (Fit *) R_alloc((size_t) n0, sizeof(Fit));
        memcpy(snap, sub.a, (size_t) n0 * sizeof(Fit));
        fit_escalate(snap, near, k, &s2, mode, more_maxit, more_tol, &sub);
    }
    if (s2.full || !sub.n) {
        for (int i = 0; i < sub.n; i++) fit_push(out, &sub.a[i].r, sub.a[i].pin);
        return;
    }
    /* On the whole sample: the subsample ranks maxima close in value only
     * roughly: the best few distinct ones near the top, of any surface. */
    int *ord = (int *) R_alloc((size_t) sub.n + 8, sizeof(int));
    int no = ordered_distinct(&sub, ord);
    if (mode == 0) {
        /* a likelihood search that stopped pressed against the support has
         * gone on on the ridge beyond it (an escalation of its own): it is
         * left there (one still climbing towards a corner stays: it may not
         * end; so does the best of all, which may be climbing a spike) */
        int k = 0;
        for (int a = 0; a < no; a++) {
            const Fit *f = sub.a + ord[a];
            if (a == 0 || f->r.converged || fit_cornered(f->r.par, f->pin)) ord[k++] = ord[a];
        }
        no = k;
    }
    double tv = sub.a[ord[0]].r.value;
    double margin = 3 + 0.002 * fabs(tv);
    {
        int k = 0;
        for (int a = 0; a < no; a++)
            if (sub.a[ord[a]].r.value >= tv - margin) ord[k++] = ord[a];
        no = k;
    }
    int *near = (int *) R_alloc((size_t) no + 1, sizeof(int));
    memcpy(near, ord, (size_t) no * sizeof(int));
    int nnear = no;
    if (no > (mode == 0 ? 3 : 2)) no = mode == 0 ? 3 : 2;
    /* and the best interior maximum near the top: a subsample ranks it
     * against the ridges only roughly where the support ends just beyond
     * the extremes (end exponents between 1/2 and 1) */
    for (int a = 0; a < nnear; a++) {
        const Fit *f = sub.a + near[a];
        if (f->pin == 0 && f->r.converged) {
            no = add_unique(ord, no, near[a]);
            break;
        }
    }
    if (n > 3000) {
        /* the intermediate subsample is cheap against the whole: the best
         * of every surface goes there too */
        double *v = (double *) R_alloc((size_t) sub.n, sizeof(double));
        int *oo = (int *) R_alloc((size_t) sub.n, sizeof(int));
        for (int i = 0; i < sub.n; i++) v[i] = sub.a[i].r.value;
        order_desc(v, sub.n, oo);
        int seen_pin[4] = {0, 0, 0, 0};
        for (int a = 0; a < sub.n; a++) {
            int p = sub.a[oo[a]].pin;
            if (seen_pin[p]) continue;
            seen_pin[p] = 1;
            no = add_unique(ord, no, oo[a]);
        }
    }
    FitList sel = {NULL, 0, 0};
    for (int a = 0; a < no; a++) fit_push(&sel, &sub.a[ord[a]].r, sub.a[ord[a]].pin);
    Sub whole = {y, w, n, true};
    if (n > 3000) {
        /* a long sample: first on a subsample of a thousand, then the best
         * one or two on the whole */
        stage_now = ST_MIDDLE;
        Sub s3;
        subsample(y, w, n, 1000, mode, tied, &s3);
        for (int i = 0; i < sel.n; i++) {
            Fit *r = sel.a + i;
            double z[4];
            if (r->pin == 0) fit_repair(&s3, r->r.z, z);
            else for (int k = 0; k < 4; k++) z[k] = r->r.z[k];
            VkLocal f;
            run(&s3, z, mode, r->pin, maxit < 30 ? maxit : 30, 1e-9, &r->r, &f);
            if (R_FINITE(f.value)) r->r = f;
        }
        double *v = (double *) R_alloc((size_t) sel.n, sizeof(double));
        int *oo = (int *) R_alloc((size_t) sel.n, sizeof(int));
        for (int i = 0; i < sel.n; i++) v[i] = sel.a[i].r.value;
        order_desc(v, sel.n, oo);
        double lim = v[oo[0]] - (mode == 0 ? 1 : 0.2);
        int keep = 0;
        for (int a = 0; a < sel.n && keep < (mode == 0 ? 2 : 1); a++)
            if (v[oo[a]] >= lim) oo[keep++] = oo[a];
        FitList kept = {NULL, 0, 0};
        for (int a = 0; a < keep; a++) fit_push(&kept, &sel.a[oo[a]].r, sel.a[oo[a]].pin);
        sel = kept;
    }
    stage_now = ST_FINAL;
    FitList fin = {NULL, 0, 0};
    for (int i = 0; i < sel.n; i++) {
        const Fit *r = sel.a + i;
        double z[4];
        if (r->pin == 0) fit_repair(&whole, r->r.z, z);
        else for (int k = 0; k < 4; k++) z[k] = r->r.z[k];
        VkLocal f;
        run(&whole, z, mode, r->pin, maxit, 1e-13, &r->r, &f);
        fit_push(&fin, &f, r->pin);
    }
    int nf = fin.n;
    Fit *snap = (Fit *) R_alloc((size_t) nf + 1, sizeof(Fit));
    if (nf) memcpy(snap, fin.a, (size_t) nf * sizeof(Fit));
    fit_escalate(snap, NULL, nf, &whole, mode, maxit, 1e-13, &fin);
    stage_now = ST_RELEASE;
    FitList rel = {NULL, 0, 0};
    fit_release(&fin, &whole, mode, maxit, &rel);
    for (int i = 0; i < fin.n; i++) fit_push(out, &fin.a[i].r, fin.a[i].pin);
    for (int i = 0; i < rel.n; i++) fit_push(out, &rel.a[i].r, rel.a[i].pin);
}

/* The log density at one point x as the objective computes it. */
double point_term(double x, const double *e)
{
    double out[5];
    vk_fit_objective(out, &x, NULL, 1, e[0], e[1], e[2], e[3], 0);
    return out[0];
}

/* What .fit_hold maximises: the log densities at the pinned extremes ext
 * (wt: which are pinned), -Inf where either is not finite. */
double hold_score(const double *ext, const int *wt, const double *e)
{
    double d0 = point_term(ext[0], e), d1 = point_term(ext[1], e);
    if (!R_FINITE(d0) || !R_FINITE(d1)) return R_NegInf;
    long double s = 0.0;
    if (wt[0]) s += d0;
    if (wt[1]) s += d1;
    return (double) s;
}

double ulp_of(double v)
{
    if (v == 0) return DBL_MIN;
    return ldexp(1.0, (int) floor(log2(fabs(v)))) * DBL_EPSILON;
}

double qgl_at(double p, const double *e)
{
    double r;
    varkon_do_qgl(&r, &p, e[0], e[1], e[2], e[3], 1);
    return r;
}

/* A pinned end of the support put on its extreme observation as the
 * density computes it: med (and, with both ends pinned, iqr) moved by a few
 * units in the last place, to where the density at the pinned extremes is
 * highest and the sample stays inside the support.  est is changed in
 * place. */
void fit_hold(const double *ext, double *est, int pin)
{
    if (pin == 0) return;
    const int wt[2] = {pin == 1 || pin == 3, pin == 2 || pin == 3};
    /* (17 near points, 48 far ones and 81 about the end's med) */
    double near[17][4], far[48 + 81][4], sc[17], sf[48 + 81];
    for (int k = 0; k < (pin == 3 ? 2 : 1); k++) {
        double u = ulp_of(est[k]);
        /* the best of a few units in the last place; only where none holds
         * the sample, the smallest larger step that does */
        for (int a = 0; a < 17; a++) {
            int j = a == 0 ? 0 : (a <= 8 ? -a : a - 8);
            for (int c = 0; c < 4; c++) near[a][c] = est[c];
            near[a][k] = est[k] + j * u;
            sc[a] = hold_score(ext, wt, near[a]);
        }
        /* a little farther only where it gains more than rounding: the
         * density at an end whose exponent is close to 1 jumps at the end
         * itself, which the ridge's point can miss by a few more units */
        int nf = 0;
        for (int a = 0; a < 48; a++, nf++) {
            int j = a < 24 ? -(9 + a) : 9 + (a - 24);
            for (int c = 0; c < 4; c++) far[nf][c] = est[c];
            far[nf][k] = est[k] + j * u;
        }
        if (pin != 3) {
            /* and about the med that puts the pinned end on its observation
             * as the quantile function computes it (med alone moves the end
             * by more than a unit of the observation: iqr by a few units
             * too) */
            double e = pin == 1 ? 0.0 : 1.0;
            double std[4] = {0.0, 1.0, est[2], est[3]};
            double xe = ext[pin - 1];
            double m = xe - est[1] * qgl_at(e, std);
            if (R_FINITE(m)) {
                double ui = ulp_of(est[1]);
                for (int i = -4; i <= 4; i++)
                    for (int j = -4; j <= 4; j++) {
                        double q[4] = {m + j * u, est[1] + i * ui, est[2], est[3]};
                        if (qgl_at(e, q) == xe) {
                            for (int c = 0; c < 4; c++) far[nf][c] = q[c];
                            nf++;
                        }
                    }
            }
        }
        double top = R_NegInf, ftop = R_NegInf;
        int bn = -1, bf = -1;
        for (int a = 0; a < 17; a++)
            if (R_FINITE(sc[a]) && (bn < 0 || sc[a] > top)) {
                top = sc[a];
                bn = a;
            }
        for (int a = 0; a < nf; a++) {
            sf[a] = hold_score(ext, wt, far[a]);
            if (R_FINITE(sf[a]) && (bf < 0 || sf[a] > ftop)) {
                ftop = sf[a];
                bf = a;
            }
        }
        double gain = bn >= 0 ? top + 1e-6 * rmax(1.0, fabs(top)) : R_NegInf;
        if (bf >= 0 && ftop > gain) {
            for (int c = 0; c < 4; c++) est[c] = far[bf][c];
            continue;
        }
        if (bn >= 0) {
            for (int c = 0; c < 4; c++) est[c] = near[bn][c];
            continue;
        }
        for (int t = 6; t <= 40; t++) {
            double j = ldexp(1.0, t);
            double lo[4], hi[4];
            for (int c = 0; c < 4; c++) lo[c] = hi[c] = est[c];
            lo[k] = est[k] - j * u;
            hi[k] = est[k] + j * u;
            double sl = hold_score(ext, wt, lo), sh = hold_score(ext, wt, hi);
            if (R_FINITE(sl) || R_FINITE(sh)) {
                const double *b = !R_FINITE(sh) || (R_FINITE(sl) && sl >= sh) ? lo : hi;
                for (int c = 0; c < 4; c++) est[c] = b[c];
                break;
            }
        }
    }
}

SEXP real4(const double *v)
{
    SEXP x = Rf_allocVector(REALSXP, 4);
    for (int k = 0; k < 4; k++) REAL(x)[k] = v[k];
    return x;
}

/* One local result as the R code of the fits reads it. */
SEXP fit_object(const Fit *f)
{
    const char *names[11] = {"z", "par", "value", "converged", "iterations", "evaluations",
                             "decrement", "vcov", "curvature", "pin", "active"};
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 11));
    SET_VECTOR_ELT(out, 0, real4(f->r.z));
    SET_VECTOR_ELT(out, 1, real4(f->r.par));
    SET_VECTOR_ELT(out, 2, Rf_ScalarReal(f->r.value));
    SET_VECTOR_ELT(out, 3, Rf_ScalarLogical(f->r.converged != 0));
    SET_VECTOR_ELT(out, 4, Rf_ScalarInteger(f->r.iterations));
    SET_VECTOR_ELT(out, 5, Rf_ScalarInteger(f->r.evaluations));
    SET_VECTOR_ELT(out, 6, Rf_ScalarReal(f->r.dec));
    if (f->r.has_B) {
        SEXP B = Rf_allocMatrix(REALSXP, 4, 4);
        SET_VECTOR_ELT(out, 8, B);
        for (int i = 0; i < 16; i++) REAL(B)[i] = f->r.B[i];
    }
    SET_VECTOR_ELT(out, 9, Rf_ScalarInteger(f->pin));
    SEXP act = Rf_allocVector(LGLSXP, 4);
    SET_VECTOR_ELT(out, 10, act);
    for (int k = 0; k < 4; k++) LOGICAL(act)[k] = TRUE;
    SEXP nm = Rf_allocVector(STRSXP, 11);
    Rf_setAttrib(out, R_NamesSymbol, nm);
    for (int i = 0; i < 11; i++) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
    UNPROTECT(1);
    return out;
}

} /* namespace */

/* .Call entry: the global search on the standardised sorted sample y
 * (weights, or NULL), mode 0 the likelihood, 1 the spacings; starts: a
 * list of further points in par (NULL elements for none); maxit the step
 * limit of the local searches.  Returns the list of local results, each
 * list(z, par, value, converged, iterations, evaluations, decrement, vcov,
 * curvature, pin, active). */
extern "C" SEXP varkon_fit_global(SEXP y, SEXP weights, SEXP mode, SEXP starts, SEXP maxit)
{
    int n = Rf_length(y);
    if (TYPEOF(y) != REALSXP || n < 1 || TYPEOF(starts) != VECSXP)
        Rf_error("invalid arguments to the global fit");
    if (!Rf_isNull(weights) && (TYPEOF(weights) != REALSXP || Rf_length(weights) != n))
        Rf_error("invalid weights for the global fit");
    int md = Rf_asInteger(mode), mx = Rf_asInteger(maxit);
    if ((md != 0 && md != 1) || mx == NA_INTEGER || mx < 0)
        Rf_error("invalid arguments to the global fit");
    int ns = Rf_length(starts);
    const double **st = (const double **) R_alloc((size_t) ns + 1, sizeof(double *));
    for (int i = 0; i < ns; i++) {
        SEXP s = VECTOR_ELT(starts, i);
        st[i] = TYPEOF(s) == REALSXP && Rf_length(s) == 4 ? REAL(s) : NULL;
    }
    FitList out = {NULL, 0, 0};
    fit_global(REAL(y), Rf_isNull(weights) ? NULL : REAL(weights), n, md, st, ns, mx, &out);
    SEXP res = PROTECT(Rf_allocVector(VECSXP, out.n));
    for (int i = 0; i < out.n; i++) SET_VECTOR_ELT(res, i, fit_object(out.a + i));
    SEXP cost = PROTECT(Rf_allocVector(REALSXP, ST_N));
    SEXP cn = PROTECT(Rf_allocVector(STRSXP, ST_N));
    for (int k = 0; k < ST_N; k++) {
        REAL(cost)[k] = stage_cost[k] / n;
        SET_STRING_ELT(cn, k, Rf_mkChar(STAGE_NAMES[k]));
    }
    Rf_setAttrib(cost, R_NamesSymbol, cn);
    Rf_setAttrib(res, Rf_install("cost"), cost);
    UNPROTECT(3);
    return res;
}

/* .Call entry: .fit_hold of a sample whose extremes are ext = c(min, max),
 * at est = c(med, iqr, chi, xi), on surface pin. */
extern "C" SEXP varkon_fit_hold(SEXP ext, SEXP est, SEXP pin)
{
    if (TYPEOF(ext) != REALSXP || Rf_length(ext) != 2 || TYPEOF(est) != REALSXP ||
        Rf_length(est) != 4)
        Rf_error("invalid arguments to the pinned end's hold");
    SEXP out = PROTECT(Rf_allocVector(REALSXP, 4));
    for (int c = 0; c < 4; c++) REAL(out)[c] = REAL(est)[c];
    fit_hold(REAL(ext), REAL(out), Rf_asInteger(pin));
    UNPROTECT(1);
    return out;
}

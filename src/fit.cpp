/* The objective functions of the fits: the log-likelihood and the sum of log
 * spacings of a sorted sample, each with its gradient in (med, iqr, chi, xi),
 * in one pass over the sample.
 *
 * Each point is inverted once, by the same bracketed search and the same
 * shape code as the density.  Points at or below the median are swept
 * downwards from the median; points above it are swept on the mirrored law
 * (-X has med -med and chi -chi), where they lie in the lower tail, so that
 * 1 - u keeps its relative precision in the upper tail as u does in the
 * lower one.  The gradient comes from implicit differentiation of
 * Q(u; theta) = x at the root. */
#include "varkon.h"
#include "numeric.h"
#include "shape.h"
#include "zeroin.h"
#include "threads.h"
#include "fit.h"
#include "terms.h"
#include "curvature.h"
#include "pointcurv.h"

extern "C" SEXP varkon_fit_objective(SEXP x, SEXP par, SEXP mode, SEXP weights);
extern "C" SEXP varkon_fit_objective_warm(SEXP x, SEXP par, SEXP mode, SEXP weights,
                                          SEXP cache);

namespace {

/* Blocks of the likelihood sum, and the shortest sample worth threads: an
 * evaluation costs about a microsecond per point, and a fit makes dozens. */
const int FIT_BLOCK = 1024;
const int FIT_GRAIN = 2048;

/* Everything a sweep needs of one frame (the law, or its mirror image). */
struct Frame {
    GlShape g;
    double med, iqr;
    double e0, e1;       /* exponents of u and of 1 - u; 0 means a logarithm */
    double half0, half1; /* 0.5^e0, 0.5^e1 */
    double Dt0, Dt1;     /* (dD/de0) / D, (dD/de1) / D, D the quartile spread */
    double Dtt0, Dtt1;   /* d2 log D / de0^2, d2 log D / de1^2 */
    double q0;           /* lower end of the support */
    double f0, f1;       /* searched function at 0 and 1 */
    double k;            /* the searches run on the shape function times k */
};

/* What one point contributes, in the coordinates of its frame. */
struct Point {
    double p;      /* u, the probability of the point in its frame */
    double dp[4];  /* dp / d(med, iqr, e0, e1) */
    double lf;     /* log density */
    double dlf[4]; /* dlf / d(med, iqr, e0, e1) */
    /* Second derivatives of p and of lf (4 x 4, symmetric), where the
     * curvature is asked for. */
    double d2p[16], d2lf[16];
};

/* Prepares a frame; false where the parameters are not a shape-function
 * case, and the objective is then not defined. */
bool frame_setup(Frame *fr, double med, double iqr, double chi, double xi)
{
    ShapeCase kase = vk_classify(med, iqr, chi, xi);
    /* At the two uniform points the general shape is linear and exact. */
    if (kase == CASE_UNIFORM) kase = CASE_S4;
    if (kase != CASE_S1 && kase != CASE_S2 && kase != CASE_S3 && kase != CASE_S4)
        return false;
    if (!(fabs(med) <= DBL_MAX) || !(iqr <= DBL_MAX)) return false;
    vk_prepare(&fr->g, kase, med, iqr, chi, xi);
    const GlShape &g = fr->g;
    fr->k = vk_search_factor(g, 0);
    fr->med = med;
    fr->iqr = iqr;
    switch (g.kase) {
    case CASE_S1: fr->e0 = 0.0; fr->e1 = 0.0; break;
    case CASE_S2: fr->e0 = 0.0; fr->e1 = g.theta[0]; break;
    case CASE_S3: fr->e0 = g.theta[0]; fr->e1 = 0.0; break;
    default: fr->e0 = g.theta[0]; fr->e1 = g.theta[1]; break;
    }
    if (!(g.scale > 0) || !(g.scale <= DBL_MAX)) return false;
    fr->half0 = pow(0.5, fr->e0);
    fr->half1 = pow(0.5, fr->e1);
    quartile_spread(fr->e0, fr->e1, fr->half0, fr->half1, &fr->Dt0, &fr->Dt1);
    quartile_spread2(fr->e0, fr->e1, fr->half0, fr->half1, &fr->Dtt0, &fr->Dtt1);
    /* Cases without a shape function (a degenerate shape answered as
     * invalid) leave this undone. */
    bool shaped = false;
    vk_with_shape(g, [&](auto sh) {
        shaped = true;
        fr->q0 = sh.f(vk_runtime(0.0)) * g.scale + g.shift;
        fr->f0 = sh.f(vk_runtime(0.0)) * fr->k;
        fr->f1 = sh.f(vk_runtime(1.0)) * fr->k;
    });
    return shaped;
}

/* The root u of S(u) = target under the previous root prev (f there fprev).
 * A target just past an end of the support by rounding is that end. */
template <class Sh>
inline double fit_invert(const Sh &sh, const Frame &fr, double target, double prev,
                         double fprev, double *fu)
{
    VkKnownEnds ends = {fr.f0, fr.f1, fprev};
    int budget = 5000;
    double u = vk_zeroin(sh, ends, target, 0.0, prev, 0.0, &budget, fu);
    if (vk_isnan(u)) {
        if (target > fr.f1) { u = 1.0; *fu = fr.f1; }
        else if (target < fr.f0) { u = 0.0; *fu = fr.f0; }
    }
    return u;
}

inline void point_curvature(const Frame &fr, double x, double u, double w, double Lu,
                            double Lw, double pu, double pw, double dS, double d2S,
                            double ct0, double ctt0, double ct1, double ctt1, Point *pt)
{
    vk_point_curvature(fr, x, u, w, Lu, Lw, pu, pw, dS, d2S, ct0, ctt0, ct1, ctt1, pt->d2p,
                       pt->d2lf);
}

/* The contribution of the point x = Q(u), from the logarithms and powers
 * at u and the derivatives ct0, ct1 of the centred terms. */
inline void point_terms_at(const Frame &fr, double x, double u, double w, double Lu, double Lw,
                           double pu, double pw, double dS, double d2S, double ct0, double ct1,
                           double ctt0, double ctt1, Point *pt, bool hess)
{
    const double K = fr.g.scale;
    double r = d2S / (dS * dS);
    double C = (x - fr.med) / K; /* S(u) - S(1/2) at the root */
    /* dQ/de, at fixed u, over the scale */
    double q0 = ct0 - C * fr.Dt0;
    double q1 = -ct1 - C * fr.Dt1;
    /* dQ'/de over Q' */
    double s0 = (pu * Lu) / dS - fr.Dt0;
    double s1 = (pw * Lw) / dS - fr.Dt1;
    pt->p = u;
    pt->lf = -log(dS) - log(K);
    pt->dp[0] = -1.0 / (K * dS);
    pt->dp[1] = -C / (fr.iqr * dS);
    pt->dp[2] = -q0 / dS;
    pt->dp[3] = -q1 / dS;
    pt->dlf[0] = r / K;
    pt->dlf[1] = (r * C - 1.0) / fr.iqr;
    pt->dlf[2] = r * q0 - s0;
    pt->dlf[3] = r * q1 - s1;
    if (hess) point_curvature(fr, x, u, w, Lu, Lw, pu, pw, dS, d2S, ct0, ctt0, ct1, ctt1, pt);
}

/* The contribution of the point x = Q(u) of the frame. */
template <class Sh>
inline void point_terms(const Sh &sh, const Frame &fr, double x, double u, Point *pt,
                        bool hess)
{
    const double e0 = fr.e0, e1 = fr.e1;
    double w = 1.0 - u;
    double Lu = log(u), Lw = log1p(-u);
    double pu = exp((e0 - 1.0) * Lu); /* u^(e0 - 1) */
    double pw = exp((e1 - 1.0) * Lw); /* (1 - u)^(e1 - 1) */
    double dS = sh.df(u);
    double d2S = (e0 - 1.0) * (pu / u) - (e1 - 1.0) * (pw / w);
    double c0, ct0, c1, ct1, ctt0 = 0.0, ctt1 = 0.0;
    if (hess) {
        cterm2(Lu + VK_LN2, e0, fr.half0, &c0, &ct0, &ctt0);
        cterm2(Lw + VK_LN2, e1, fr.half1, &c1, &ct1, &ctt1);
    } else {
        cterm(Lu + VK_LN2, e0, fr.half0, &c0, &ct0);
        cterm(Lw + VK_LN2, e1, fr.half1, &c1, &ct1);
    }
    point_terms_at(fr, x, u, w, Lu, Lw, pu, pw, dS, d2S, ct0, ct1, ctt0, ctt1, pt, hess);
}

/* What a warm start of a point needs: u from an earlier evaluation of the
 * same search, refined by Halley steps on the centred form
 * C(u) = c(u, e0) - c(1 - u, e1) = (x - med) / K, each step from the
 * logarithms log u and log(1 - u) that the point's terms use as well.  A
 * step of at most WARM_TOL u means u is the root to that precision (Halley
 * converges cubically: the step after is far smaller), and the point's
 * terms are those at u.  False where the steps leave (0, 1), do not
 * settle within WARM_PASSES, or settle where the root is ill-conditioned:
 * the bracketed search takes over. */
const double WARM_TOL = 1e-13;
/* The spacings take differences of neighbouring u, which the rounding of
 * each u must not swamp: there the step is no longer than the bracketed
 * search's own tolerance, and the root far better conditioned. */
const double WARM_TOL_SPACINGS = VK_EPS2;
const double WARM_COND_SPACINGS = 64.0;
/* The largest |C| / (u C'(u)), the relative change of u per relative
 * change of C, at which the warm root is used. */
const double WARM_COND = 1e4;
const int WARM_PASSES = 4;
/* The largest residual of C(u) = T, relative to the size of its terms, at
 * which a warm root is taken: a few hundred roundings. */
const double WARM_RESID = 1e-13;

inline bool warm_point(const Frame &fr, double x, double u0, double tol, double cond,
                       Point *pt, bool hess, double *uo)
{
    const double e0 = fr.e0, e1 = fr.e1;
    const double T = (x - fr.med) / fr.g.scale;
    double u = u0;
    for (int pass = 0; pass < WARM_PASSES; pass++) {
        if (!(u > 0 && u < 1)) return false;
        double w = 1.0 - u;
        double Lu = log(u), Lw = log1p(-u);
        double pu = exp((e0 - 1.0) * Lu);
        double pw = exp((e1 - 1.0) * Lw);
        double dS = pu + pw;
        double d2S = (e0 - 1.0) * (pu / u) - (e1 - 1.0) * (pw / w);
        double c0, ct0, c1, ct1, ctt0 = 0.0, ctt1 = 0.0;
        if (hess) {
            cterm2(Lu + VK_LN2, e0, fr.half0, &c0, &ct0, &ctt0);
            cterm2(Lw + VK_LN2, e1, fr.half1, &c1, &ct1, &ctt1);
        } else {
            cterm(Lu + VK_LN2, e0, fr.half0, &c0, &ct0);
            cterm(Lw + VK_LN2, e1, fr.half1, &c1, &ct1);
        }
        double nt = ((c0 - c1) - T) / dS; /* the Newton step, negated */
        double step = -nt / (1.0 - 0.5 * nt * (d2S / dS));
        if (!(fabs(step) <= DBL_MAX) || !(dS <= DBL_MAX)) return false;
        if (fabs(step) <= tol * u) {
            /* Close to a finite end, u moves far more than x (C flat in u):
             * the bracketed search there, whose bits dgl shares. */
            if (fabs(c0 - c1) > cond * (u * dS)) return false;
            /* A step can also be short because C is steep, not because u is
             * the root: where C' is huge (an end whose exponent is below 1)
             * a start far from the root stalls there.  The root leaves C - T
             * at the rounding of its terms. */
            if (fabs((c0 - c1) - T) > WARM_RESID * (fabs(c0) + fabs(c1) + fabs(T))) return false;
            point_terms_at(fr, x, u, w, Lu, Lw, pu, pw, dS, d2S, ct0, ct1, ctt0, ctt1, pt, hess);
            *uo = u;
            return true;
        }
        u += step;
    }
    return false;
}

/* Whether a point's log density and its derivatives are all finite. */
inline bool point_finite(const Point &pt)
{
    if (!(fabs(pt.lf) <= DBL_MAX)) return false;
    for (int k = 0; k < 4; k++)
        if (!(fabs(pt.dlf[k]) <= DBL_MAX) || !(fabs(pt.dp[k]) <= DBL_MAX)) return false;
    return true;
}

/* A point at an end of the support or beyond it: probability 0 (at the end)
 * and the density there, without a gradient. */
inline void point_at_end(const Frame &fr, Point *pt, bool hess)
{
    double d = fr.g.dS(0.0, fr.g.th) * fr.g.scale;
    pt->p = 0.0;
    pt->lf = -log(d);
    for (int k = 0; k < 4; k++) pt->dp[k] = pt->dlf[k] = 0.0;
    if (hess)
        for (int k = 0; k < 16; k++) pt->d2p[k] = pt->d2lf[k] = 0.0;
}

/* Maps the derivatives of a point of the mirrored frame to the law's
 * coordinates: the mirror negates med and exchanges the two exponents.  The
 * point's probability stays that of the mirrored frame, v = 1 - u. */
/* The same for a 4 x 4 matrix of second derivatives. */
inline void unmirror_matrix(double *H)
{
    static const int perm[4] = {0, 1, 3, 2};
    static const double sgn[4] = {-1.0, 1.0, 1.0, 1.0};
    double T[16];
    for (int a = 0; a < 4; a++)
        for (int b = 0; b < 4; b++) T[4 * a + b] = sgn[a] * sgn[b] * H[4 * perm[a] + perm[b]];
    for (int k = 0; k < 16; k++) H[k] = T[k];
}

inline void unmirror(Point *pt, bool hess)
{
    double a = pt->dp[2], b = pt->dlf[2];
    pt->dp[0] = -pt->dp[0];
    pt->dp[2] = pt->dp[3];
    pt->dp[3] = a;
    pt->dlf[0] = -pt->dlf[0];
    pt->dlf[2] = pt->dlf[3];
    pt->dlf[3] = b;
    if (hess) {
        unmirror_matrix(pt->d2p);
        unmirror_matrix(pt->d2lf);
    }
}

/* A value and its gradient in (med, iqr, e0, e1), summed over points. */
struct Acc {
    double v, g[4];
    double H[16]; /* second derivatives, where asked for */
};

inline void acc_zero(Acc *a)
{
    a->v = 0.0;
    for (int k = 0; k < 4; k++) a->g[k] = 0.0;
    for (int k = 0; k < 16; k++) a->H[k] = 0.0;
}

inline void acc_add(Acc *a, double v, const double *g)
{
    a->v += v;
    for (int k = 0; k < 4; k++) a->g[k] += g[k];
}

/* c times a matrix of second derivatives, added. */
inline void acc_add_h(Acc *a, double c, const double *H)
{
    for (int k = 0; k < 16; k++) a->H[k] += c * H[k];
}

/* A point with what a spacing needs of it: its value and whether it
 * belongs to the mirrored frame (its probability is then v = 1 - u). */
struct Placed {
    Point pt;
    double x;
    bool up;
};

/* Adds the log spacing between the points lo < hi (in x), each given by its
 * probability in its own frame; lo null is the lower end, probability 0. */
inline void add_spacing(Acc *a, const Placed *lo, const Placed &hi, bool hess)
{
    double p0 = lo ? lo->pt.p : 0.0;
    bool up0 = lo ? lo->up : false;
    double d;
    if (!up0 && !hi.up) d = hi.pt.p - p0;
    else if (up0 && hi.up) d = p0 - hi.pt.p;
    else if (!up0) d = (0.5 - p0) + (0.5 - hi.pt.p);
    else d = -1.0; /* not reached: the mirrored points come last */
    /* A tie (whose two searches may differ in the last bits of u), or a
     * spacing lost to rounding: the density stands in for it, times the gap
     * where there is one. */
    double gap = lo ? hi.x - lo->x : 1.0;
    if (lo && (gap == 0 || !(d > 0))) {
        acc_add(a, gap > 0 ? hi.pt.lf + log(gap) : hi.pt.lf, hi.pt.dlf);
        if (hess) acc_add_h(a, 1.0, hi.pt.d2lf);
        return;
    }
    double g[4];
    for (int k = 0; k < 4; k++) {
        double dp0 = lo ? lo->pt.dp[k] : 0.0;
        double s0 = up0 ? -dp0 : dp0, s1 = hi.up ? -hi.pt.dp[k] : hi.pt.dp[k];
        g[k] = (s1 - s0) / d;
    }
    acc_add(a, log(d), g);
    if (hess) {
        /* log d: (d'' / d) - g g' */
        for (int j = 0; j < 4; j++)
            for (int k = 0; k < 4; k++) {
                double h0 = lo ? lo->pt.d2p[4 * j + k] : 0.0;
                double s0 = up0 ? -h0 : h0;
                double s1 = hi.up ? -hi.pt.d2p[4 * j + k] : hi.pt.d2p[4 * j + k];
                a->H[4 * j + k] += (s1 - s0) / d - g[j] * g[k];
            }
    }
}

/* Adds the last log spacing, from the highest point to probability 1;
 * false where it is not positive. */
inline bool add_last_spacing(Acc *a, const Placed &p, bool hess)
{
    double d = p.up ? p.pt.p : 1.0 - p.pt.p;
    if (!(d > 0)) return false;
    double g[4];
    for (int j = 0; j < 4; j++) g[j] = -(p.up ? -p.pt.dp[j] : p.pt.dp[j]) / d;
    acc_add(a, log(d), g);
    if (hess)
        for (int j = 0; j < 4; j++)
            for (int k = 0; k < 4; k++) {
                double h = p.up ? -p.pt.d2p[4 * j + k] : p.pt.d2p[4 * j + k];
                a->H[4 * j + k] += -h / d - g[j] * g[k];
            }
    return true;
}

/* What one block of the sorted sample contributes: its sum, and for the
 * spacings its lowest and highest points. */
struct BlockOut {
    bool ok;
    Acc acc;
    Placed lo, hi;
};

/* Visits the points lo..hi-1 of the sorted sample in the order of the
 * frame's sweep and hands each to visit(point, x).  In the law's frame
 * (mirror false) that is from hi-1 down to lo; in the mirrored frame from
 * lo up to hi-1 (the values -x then descend).  With a cache (one entry per
 * point, NaN for none), each point starts from the probability it had at
 * the last evaluation (stored as u in the law's frame, -v in the mirrored
 * one) and the bracketed search runs only where that warm start fails. */
template <class Visit>
bool sweep_frame(const Frame &fr, const double *xs, int lo, int hi, bool mirror, bool hess,
                 double *cache, int mode, Visit visit)
{
    const double warm_tol = mode == 0 ? WARM_TOL : WARM_TOL_SPACINGS;
    const double warm_cond = mode == 0 ? WARM_COND : WARM_COND_SPACINGS;
    bool ok = true;
    auto run = [&](const auto &sh, const auto &search) {
        const double K = fr.g.scale, shift = fr.g.shift, k = fr.k;
        double prev = 0.5, fprev = search.f(vk_runtime(0.5));
        for (int j = 0; j < hi - lo && ok; j++) {
            int i = mirror ? lo + j : hi - 1 - j;
            double x = mirror ? -xs[i] : xs[i];
            Point pt;
            if (!(x > fr.q0)) {
                if (x < fr.q0) { ok = false; break; }
                point_at_end(fr, &pt, hess);
                prev = 0.0;
                fprev = fr.f0;
            } else {
                double u = R_NaN;
                bool warm = false;
                if (cache) {
                    double c = cache[i];
                    double u0 = mirror ? (c < 0 ? -c : 1.0 - c) : (c > 0 ? c : 1.0 + c);
                    warm = u0 > 0 && u0 < 1 && warm_point(fr, x, u0, warm_tol, warm_cond, &pt, hess, &u);
                    /* terms that over- or underflow in the warm form (a point
                     * next to a finite end) come from the bracketed search */
                    if (warm && !point_finite(pt)) warm = false;
                }
                if (warm) {
                    prev = u;
                    fprev = R_NaN; /* f there not yet known */
                } else {
                    if (vk_isnan(fprev)) fprev = search.f(prev);
                    double fu = fprev;
                    double target = k == 1.0 ? (x - shift) / K : ((x - shift) / K) * k;
                    u = fit_invert(search, fr, target, prev, fprev, &fu);
                    if (vk_isnan(u)) { ok = false; break; }
                    if (u > 0) point_terms(sh, fr, x, u, &pt, hess);
                    else point_at_end(fr, &pt, hess); /* above the end only by rounding */
                    prev = u;
                    fprev = fu;
                }
                if (cache) cache[i] = mirror ? -u : u;
            }
            visit(pt, i);
        }
    };
    vk_with_shape(fr.g, [&](auto sh) {
        if (fr.k == 1.0) run(sh, sh);
        else run(sh, ShapeScaled<decltype(sh)>{sh, fr.k});
    });
    return ok;
}

/* Sum of log densities (mode 0) or of log spacings (mode 1) of the sorted
 * sample xs[0..n-1]; out receives the value and the gradient in
 * (med, iqr, chi, xi).  -Inf where a point lies outside the support. */
void objective(double *out, const double *xs, const double *w, int n, double med,
               double iqr, double chi, double xi, int mode, double *gP, double *HP,
               double *cache)
{
    const bool hess = HP != NULL;
    for (int k = 0; k < 5; k++) out[k] = 0.0;
    if (hess)
        for (int k = 0; k < 16; k++) HP[k] = 0.0;
    Frame lo, hi;
    if (!frame_setup(&lo, med, iqr, chi, xi) || !frame_setup(&hi, -med, iqr, -chi, xi)) {
        out[0] = R_NaN;
        return;
    }
    /* k points at or below the median */
    int a = 0, b = n;
    while (a < b) {
        int m = a + (b - a) / 2;
        if (xs[m] <= med) a = m + 1; else b = m;
    }
    int k = a;
    /* Fixed blocks of points, each swept from a fresh bracket into its own
     * slot, the slots (and the spacings between blocks) added in block
     * order: the same bits on any number of threads.  Nothing inside calls
     * R.  Blocks are numbered in ascending order of x, the law's points
     * first. */
    int nbl = vk_blocks(k, FIT_BLOCK), nbu = vk_blocks(n - k, FIT_BLOCK);
    int nb = nbl + nbu;
    BlockOut *blocks = (BlockOut *) R_alloc((size_t) (nb > 0 ? nb : 1), sizeof(BlockOut));
    int threads = vk_threads_for(n, FIT_GRAIN);
    vk_run_blocks(nb, 1, threads, [&](int blk, int, int) {
        BlockOut *bo = blocks + blk;
        acc_zero(&bo->acc);
        bool up = blk >= nbl;
        int from = up ? k + (blk - nbl) * FIT_BLOCK : blk * FIT_BLOCK;
        int end = up ? n : k;
        int to = from + FIT_BLOCK < end ? from + FIT_BLOCK : end;
        bool first = true;
        /* A sweep can stop before its first point (one outside the support):
         * nothing of the block is then read, but keep it defined. */
        Placed last = {};
        bo->lo = last;
        bo->hi = last;
        auto visit = [&](Point &pt, int i) {
            if (up) unmirror(&pt, hess);
            if (mode == 0) {
                if (w) {
                    double g[4];
                    for (int j = 0; j < 4; j++) g[j] = w[i] * pt.dlf[j];
                    acc_add(&bo->acc, w[i] * pt.lf, g);
                    if (hess) acc_add_h(&bo->acc, w[i], pt.d2lf);
                } else {
                    acc_add(&bo->acc, pt.lf, pt.dlf);
                    if (hess) acc_add_h(&bo->acc, 1.0, pt.d2lf);
                }
                return;
            }
            /* A count w of one value is that value w times over: one spacing
             * up to it and w - 1 ties, each of which adds its log density. */
            if (w && w[i] != 1.0) {
                double c = w[i] - 1.0, g[4];
                for (int j = 0; j < 4; j++) g[j] = c * pt.dlf[j];
                acc_add(&bo->acc, c * pt.lf, g);
                if (hess) acc_add_h(&bo->acc, c, pt.d2lf);
            }
            Placed cur = {pt, xs[i], up};
            if (first) {
                if (up) bo->lo = cur; else bo->hi = cur;
                first = false;
            } else if (up) {
                add_spacing(&bo->acc, &last, cur, hess); /* ascending x */
            } else {
                add_spacing(&bo->acc, &cur, last, hess); /* descending x */
            }
            last = cur;
        };
        bo->ok = sweep_frame(up ? hi : lo, xs, from, to, up, hess, cache, mode, visit);
        if (mode == 1) {
            if (up) bo->hi = last; else bo->lo = last;
        }
    });
    Acc acc;
    acc_zero(&acc);
    bool ok = true;
    for (int blk = 0; blk < nb; blk++) {
        const BlockOut *bo = blocks + blk;
        if (!bo->ok) {
            ok = false;
            break;
        }
        if (mode == 1) add_spacing(&acc, blk > 0 ? &blocks[blk - 1].hi : NULL, bo->lo, hess);
        acc_add(&acc, bo->acc.v, bo->acc.g);
        if (hess) acc_add_h(&acc, 1.0, bo->acc.H);
    }
    if (ok && mode == 1 && nb > 0) ok = add_last_spacing(&acc, blocks[nb - 1].hi, hess);
    if (!ok) {
        out[0] = R_NegInf;
        return;
    }
    out[0] = acc.v;
    if (!(fabs(acc.v) <= DBL_MAX)) return; /* no gradient at an infinite value */
    /* e0 = beta + alpha, e1 = alpha - beta, alpha a function of xi and beta
     * of chi */
    double dbeta = 0.5 / pow(1.0 - chi * chi, 1.5);
    double dalpha = -0.125 / pow((1.0 - xi) * xi, 1.5);
    out[1] = acc.g[0];
    out[2] = acc.g[1];
    out[3] = dbeta * (acc.g[2] - acc.g[3]);
    out[4] = dalpha * (acc.g[2] + acc.g[3]);
    if (gP)
        for (int k = 0; k < 4; k++) gP[k] = acc.g[k];
    if (hess)
        for (int k = 0; k < 16; k++) HP[k] = acc.H[k];
}

} /* namespace */

void vk_fit_objective(double *out, const double *xs, const double *w, int n, double med,
                      double iqr, double chi, double xi, int mode)
{
    objective(out, xs, w, n, med, iqr, chi, xi, mode, NULL, NULL, NULL);
}

void vk_fit_objective_warm(double *out, const double *xs, const double *w, int n, double med,
                           double iqr, double chi, double xi, int mode, double *gP,
                           double *HP, double *cache)
{
    objective(out, xs, w, n, med, iqr, chi, xi, mode, gP, HP, cache);
}

/* The objective with its gradient gP and its second derivatives HP (4 x 4)
 * in the coordinates (med, iqr, e0, e1) of the law, e0 and e1 the
 * exponents of u and of 1 - u; out as for vk_fit_objective. */
void vk_fit_objective_curv(double *out, const double *xs, const double *w, int n,
                           double med, double iqr, double chi, double xi, int mode,
                           double *gP, double *HP)
{
    objective(out, xs, w, n, med, iqr, chi, xi, mode, gP, HP, NULL);
}

/* The exponents (e0, e1) of a shape, and their first and second derivatives
 * in (chi, xi): e0 = beta + alpha, e1 = alpha - beta, beta of chi and alpha
 * of xi.  de[2 * j + k] = d e_j / d (chi, xi)_k; d2e[j] = (d2 e_j / dchi^2,
 * d2 e_j / dxi^2) (no mixed term). */
void vk_fit_exponent_derivs(double chi, double xi, double *de, double *d2e)
{
    double s = 1.0 - chi * chi, t = (1.0 - xi) * xi;
    double b1 = 0.5 / pow(s, 1.5), b2 = 1.5 * chi / pow(s, 2.5);
    double a1 = -0.125 / pow(t, 1.5), a2 = 0.1875 * (1.0 - 2.0 * xi) / pow(t, 2.5);
    de[0] = b1; de[1] = a1;
    de[2] = -b1; de[3] = a1;
    d2e[0] = b2; d2e[1] = a2;
    d2e[2] = -b2; d2e[3] = a2;
}

/* Maps second derivatives HP in (med, iqr, e0, e1), with the gradient gP
 * there, to (med, iqr, chi, xi): H = J' HP J + sum_j gP_j d2P_j. */
void vk_fit_curv_to_par(double chi, double xi, const double *gP, const double *HP, double *H)
{
    double de[4], d2e[4], J[16];
    vk_fit_exponent_derivs(chi, xi, de, d2e);
    for (int k = 0; k < 16; k++) J[k] = 0.0;
    J[0] = 1.0;
    J[5] = 1.0;
    J[4 * 2 + 2] = de[0]; J[4 * 2 + 3] = de[1];
    J[4 * 3 + 2] = de[2]; J[4 * 3 + 3] = de[3];
    for (int a = 0; a < 4; a++)
        for (int b = 0; b < 4; b++) {
            double s = 0.0;
            for (int i = 0; i < 4; i++)
                for (int j = 0; j < 4; j++) s += J[4 * i + a] * HP[4 * i + j] * J[4 * j + b];
            H[4 * a + b] = s;
        }
    for (int j = 0; j < 2; j++) {
        H[4 * 2 + 2] += gP[2 + j] * d2e[2 * j];
        H[4 * 3 + 3] += gP[2 + j] * d2e[2 * j + 1];
    }
}

/* The ends of the support of the law with med 0 and iqr 1, with their
 * derivatives in (chi, xi): Q(0) = (c(0, e0) - c(1, e1)) / D and
 * Q(1) = (c(1, e0) - c(0, e1)) / D, c(0, t) = -0.5^t / t for t > 0.  An
 * end that is infinite is returned as such, with zero derivatives.  False
 * where the shape is not a shape-function case. */
bool vk_fit_ends(double chi, double xi, double *lo, double *dlo, double *hi, double *dhi)
{
    Frame fr;
    if (!frame_setup(&fr, 0.0, 1.0, chi, xi)) return false;
    const double e0 = fr.e0, e1 = fr.e1;
    double c10, ct10, c11, ct11;
    cterm(VK_LN2, e0, fr.half0, &c10, &ct10);
    cterm(VK_LN2, e1, fr.half1, &c11, &ct11);
    /* D from the same centred terms as the frame's Dt */
    double D, a3, a3t, a1, a1t, b3, b3t, b1, b1t;
    cterm(log(1.5), e0, fr.half0, &a3, &a3t);
    cterm(-VK_LN2, e0, fr.half0, &a1, &a1t);
    cterm(log(1.5), e1, fr.half1, &b3, &b3t);
    cterm(-VK_LN2, e1, fr.half1, &b1, &b1t);
    D = (a3 - a1) + (b3 - b1);
    double dbeta = 0.5 / pow(1.0 - chi * chi, 1.5);
    double dalpha = -0.125 / pow((1.0 - xi) * xi, 1.5);
    if (e0 > 0) {
        double N = -fr.half0 / e0 - c11;
        double n0 = fr.half0 * (VK_LN2 * e0 + 1.0) / (e0 * e0), n1 = -ct11;
        *lo = N / D;
        double d0 = n0 / D - *lo * fr.Dt0, d1 = n1 / D - *lo * fr.Dt1;
        dlo[0] = dbeta * (d0 - d1);
        dlo[1] = dalpha * (d0 + d1);
    } else {
        *lo = R_NegInf;
        dlo[0] = dlo[1] = 0.0;
    }
    if (e1 > 0) {
        double N = c10 + fr.half1 / e1;
        double n0 = ct10, n1 = -fr.half1 * (VK_LN2 * e1 + 1.0) / (e1 * e1);
        *hi = N / D;
        double d0 = n0 / D - *hi * fr.Dt0, d1 = n1 / D - *hi * fr.Dt1;
        dhi[0] = dbeta * (d0 - d1);
        dhi[1] = dalpha * (d0 + d1);
    } else {
        *hi = R_PosInf;
        dhi[0] = dhi[1] = 0.0;
    }
    return true;
}

/* The lower (upper false) or upper end of the support as the objective's
 * sweeps compute it (the shape function at 0 in the law's frame, or in the
 * mirrored one), which the closed forms of the ends match only to
 * rounding; NaN where the shape is not a shape-function case. */
double vk_fit_end_as_swept(double med, double iqr, double chi, double xi, bool upper)
{
    Frame fr;
    if (!upper) return frame_setup(&fr, med, iqr, chi, xi) ? fr.q0 : R_NaN;
    return frame_setup(&fr, -med, iqr, -chi, xi) ? -fr.q0 : R_NaN;
}

/* N / D with its derivatives in (e0, e1), from those of N and of log D. */
static void ratio_derivs(double N, const double *Nd, const double *Ndd, double D,
                         const double *l, const double *ll, double *v, double *d, double *dd)
{
    *v = N / D;
    for (int j = 0; j < 2; j++) d[j] = (Nd[j] - l[j] * N) / D;
    /* (00, 01, 11) */
    const int J[3] = {0, 0, 1}, K[3] = {0, 1, 1};
    for (int m = 0; m < 3; m++) {
        int j = J[m], k = K[m];
        dd[m] = (Ndd[m] - l[j] * Nd[k] - l[k] * Nd[j] + (l[j] * l[k] - ll[m]) * N) / D;
    }
}

bool vk_fit_logD_e(double chi, double xi, double *dl, double *ddl)
{
    Frame fr;
    if (!frame_setup(&fr, 0.0, 1.0, chi, xi)) return false;
    dl[0] = fr.Dt0;
    dl[1] = fr.Dt1;
    ddl[0] = fr.Dtt0;
    ddl[1] = -fr.Dt0 * fr.Dt1;
    ddl[2] = fr.Dtt1;
    return true;
}

bool vk_fit_ends_e(double chi, double xi, double *e, double *lo, double *dlo, double *ddlo,
                   double *hi, double *dhi, double *ddhi)
{
    Frame fr;
    if (!frame_setup(&fr, 0.0, 1.0, chi, xi)) return false;
    const double e0 = fr.e0, e1 = fr.e1, h0 = fr.half0, h1 = fr.half1;
    e[0] = e0;
    e[1] = e1;
    double c10, ct10, ctt10, c11, ct11, ctt11;
    cterm2(VK_LN2, e0, h0, &c10, &ct10, &ctt10);
    cterm2(VK_LN2, e1, h1, &c11, &ct11, &ctt11);
    double a3, a3t, a1, a1t, b3, b3t, b1, b1t;
    cterm(log(1.5), e0, h0, &a3, &a3t);
    cterm(-VK_LN2, e0, h0, &a1, &a1t);
    cterm(log(1.5), e1, h1, &b3, &b3t);
    cterm(-VK_LN2, e1, h1, &b1, &b1t);
    double D = (a3 - a1) + (b3 - b1);
    const double l[2] = {fr.Dt0, fr.Dt1};
    const double ll[3] = {fr.Dtt0, -fr.Dt0 * fr.Dt1, fr.Dtt1};
    const double L2 = VK_LN2 * VK_LN2;
    for (int k = 0; k < 3; k++) ddlo[k] = ddhi[k] = 0.0;
    dlo[0] = dlo[1] = dhi[0] = dhi[1] = 0.0;
    if (e0 > 0) {
        /* N = -0.5^e0 / e0 - c(1, e1) */
        double N = -h0 / e0 - c11;
        double Nd[2] = {h0 * (VK_LN2 * e0 + 1.0) / (e0 * e0), -ct11};
        double Ndd[3] = {-h0 * (L2 / e0 + 2.0 * VK_LN2 / (e0 * e0) + 2.0 / (e0 * e0 * e0)), 0.0,
                         -ctt11};
        ratio_derivs(N, Nd, Ndd, D, l, ll, lo, dlo, ddlo);
    } else {
        *lo = R_NegInf;
    }
    if (e1 > 0) {
        /* N = c(1, e0) + 0.5^e1 / e1 */
        double N = c10 + h1 / e1;
        double Nd[2] = {ct10, -h1 * (VK_LN2 * e1 + 1.0) / (e1 * e1)};
        double Ndd[3] = {ctt10, 0.0,
                         h1 * (L2 / e1 + 2.0 * VK_LN2 / (e1 * e1) + 2.0 / (e1 * e1 * e1))};
        ratio_derivs(N, Nd, Ndd, D, l, ll, hi, dhi, ddhi);
    } else {
        *hi = R_PosInf;
    }
    return true;
}

/* The log density at the lower (upper false) or upper end of the support
 * and its gradient in (med, iqr, chi, xi), for a point placed exactly
 * there: -log(S'(0) K), K = iqr / D, where S'(0) does not move with the
 * shape while the exponent of that end stays above 1.  -Inf where the
 * density vanishes at the end. */
void vk_fit_end_term(double med, double iqr, double chi, double xi, bool upper, double *v,
                     double *g)
{
    Frame fr, mr;
    for (int k = 0; k < 4; k++) g[k] = 0.0;
    if (!frame_setup(&fr, med, iqr, chi, xi) || !frame_setup(&mr, -med, iqr, -chi, xi)) {
        *v = R_NaN;
        return;
    }
    const Frame &f = upper ? mr : fr;
    double e = f.e0;
    if (!(e > 0)) {
        *v = R_NegInf;
        return;
    }
    double d = f.g.dS(0.0, f.g.th) * f.g.scale;
    *v = -log(d);
    if (!(fabs(*v) <= DBL_MAX)) return;
    double dbeta = 0.5 / pow(1.0 - chi * chi, 1.5);
    double dalpha = -0.125 / pow((1.0 - xi) * xi, 1.5);
    g[1] = -1.0 / iqr;
    g[2] = dbeta * (fr.Dt0 - fr.Dt1);
    g[3] = dalpha * (fr.Dt0 + fr.Dt1);
}

/* The two .Call entries below: x sorted ascending without NaN, par =
 * c(med, iqr, chi, xi), mode 0 (log-likelihood) or 1 (log spacings), 2 or
 * 3 the same with the curvature, weights NULL or one non-negative weight
 * per point; cache NULL, or one probability per point owned by the caller
 * (NaN for none, at first) from which each inversion starts, overwritten
 * with this evaluation's.  Returns c(value, gradient), and then the 4 x 4
 * second derivatives (modes 2, 3). */
static SEXP objective_entry(SEXP x, SEXP par, SEXP mode, SEXP weights, double *cache)
{
    if (TYPEOF(x) != REALSXP || TYPEOF(par) != REALSXP || Rf_length(par) != 4)
        Rf_error("invalid arguments to the fit objective");
    const double *w = NULL;
    if (!Rf_isNull(weights)) {
        if (TYPEOF(weights) != REALSXP || Rf_length(weights) != Rf_length(x))
            Rf_error("invalid weights for the fit objective");
        w = REAL(weights);
    }
    int md = Rf_asInteger(mode);
    if (md != 0 && md != 1 && md != 2 && md != 3)
        Rf_error("invalid arguments to the fit objective");
    const double *p = REAL(par);
    bool curv = md >= 2;
    SEXP res = PROTECT(Rf_allocVector(REALSXP, curv ? 21 : 5));
    double *r = REAL(res);
    if (!curv) {
        objective(r, REAL(x), w, Rf_length(x), p[0], p[1], p[2], p[3], md, NULL, NULL, cache);
    } else {
        /* modes 2 and 3: the same objectives with their second derivatives
         * in (med, iqr, chi, xi) after the gradient (column-major) */
        double gP[4], HP[16], H[16];
        objective(r, REAL(x), w, Rf_length(x), p[0], p[1], p[2], p[3], md - 2, gP, HP, cache);
        bool fin = fabs(r[0]) <= DBL_MAX;
        if (fin) vk_fit_curv_to_par(p[2], p[3], gP, HP, H);
        for (int k = 0; k < 16; k++) r[5 + k] = fin ? H[k] : R_NaN;
    }
    UNPROTECT(1);
    return res;
}

extern "C" SEXP varkon_fit_objective(SEXP x, SEXP par, SEXP mode, SEXP weights)
{
    return objective_entry(x, par, mode, weights, NULL);
}

/* The same for searches driven from R (the profile likelihood), which move
 * in small steps: most points then need a step or two, not a bracketed
 * search. */
extern "C" SEXP varkon_fit_objective_warm(SEXP x, SEXP par, SEXP mode, SEXP weights,
                                          SEXP cache)
{
    if (TYPEOF(cache) != REALSXP || Rf_length(cache) != Rf_length(x))
        Rf_error("invalid arguments to the fit objective");
    return objective_entry(x, par, mode, weights, REAL(cache));
}

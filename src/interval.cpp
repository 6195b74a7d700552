/* The likelihood of censored, interval, rounded and truncated samples, with
 * its gradient and its curvature in (med, iqr, chi, xi), in one sorted sweep
 * over the distinct finite ends of the intervals.
 *
 * Every distinct end x is inverted once: ends at or below the median are
 * swept downwards from the median on the law, those above it upwards on the
 * mirrored law (-X has med -med and chi -chi), where they are in the lower
 * tail, so that each keeps the relative precision of its own tail
 * probability.  Each search starts from the root of the previous end, so a
 * sweep brackets every root but the first.  The derivatives of the
 * probability u of an end come from implicit differentiation of
 *
 *     G(u; med, iqr, e0, e1) = S(u) - S(1/2) - (x - med) D / iqr = 0,
 *
 * (e0, e1 the exponents of u and 1 - u, D the quartile spread), and those of
 * the log density -log(dS(u) iqr / D) of an exact observation from one more
 * derivative of the same identity.  The rows then add log F(b) - F(a) (or
 * the log density), less n log(F(U) - F(L)) for a truncation window. */
#include "varkon.h"
#include "numeric.h"
#include "shape.h"
#include "zeroin.h"
#include "threads.h"
#include "terms.h"

extern "C" SEXP varkon_interval_loglik(SEXP pts, SEXP lo, SEXP hi, SEXP w, SEXP win,
                                       SEXP par, SEXP what);

namespace {

/* Ends per block of a sweep, and the fewest ends worth threads: an end with
 * its second derivatives costs a few microseconds. */
const int IV_BLOCK = 512;
const int IV_GRAIN = 1024;

/* Index of the symmetric 4 x 4 matrix element (i, j) in packed storage. */
inline int sym(int i, int j)
{
    if (i > j) { int t = i; i = j; j = t; }
    static const int base[4] = {0, 4, 7, 9};
    return base[i] + (j - i);
}

/* The coefficients (j + 2)(j + 1) / (j + 3)!, j = 0..19, of the series of
 * the second derivative of exprel, formed at compile time. */
struct Exprel2Series {
    double c[20];
    constexpr Exprel2Series() : c()
    {
        for (int j = 0; j < 20; j++) {
            double f = 1.0;
            for (int m = 2; m <= j + 3; m++) f *= m;
            c[j] = (double) (j + 2) * (j + 1) / f;
        }
    }
};
constexpr Exprel2Series EXPREL2_SERIES{};

/* exprel(y) = expm1(y) / y, and its first two derivatives, by their series
 * where the closed forms cancel (E = expm1(y)). */
inline double exprel0(double y, double E)
{
    if (fabs(y) >= 0.5) return E / y;
    /* 1 / (k + 1)!, k = 0..15 */
    static const double c[16] = {
        1.0, 1.0 / 2, 1.0 / 6, 1.0 / 24, 1.0 / 120, 1.0 / 720, 1.0 / 5040, 1.0 / 40320,
        1.0 / 362880, 1.0 / 3628800, 1.0 / 39916800, 1.0 / 479001600, 1.0 / 6227020800.0,
        1.0 / 87178291200.0, 1.0 / 1307674368000.0, 1.0 / 20922789888000.0};
    double s = 0.0;
    for (int k = 15; k >= 0; k--) s = s * y + c[k];
    return s;
}
inline double exprel2(double y, double E)
{
    if (fabs(y) >= 1.0) return ((E + 1.0) * (y * y - 2.0 * y + 2.0) - 2.0) / (y * y * y);
    double s = 0.0;
    for (int j = 19; j >= 0; j--) s = s * y + EXPREL2_SERIES.c[j];
    return s;
}

/* The centred term c(x, t) = (x^t - 0.5^t) / t with its first two
 * derivatives in t; L = log(2x).  One expm1 and one dexprel serve all
 * three (the same values cterm forms for the first two). */
inline void cterm2(double L, double t, double half, double *c, double *ct, double *ctt)
{
    double y = t * L, E = expm1(y), h = dexprel(y, E);
    if (t == 0) {
        *c = L;
        *ct = L * (0.5 * L - VK_LN2);
    } else {
        double Et = E / t;
        *c = half * Et;
        *ct = half * (L * L * h - VK_LN2 * Et);
    }
    *ctt = half * (VK_LN2 * VK_LN2 * L * exprel0(y, E) - 2.0 * VK_LN2 * L * L * h +
                   L * L * L * exprel2(y, E));
}

/* Everything a sweep needs of one frame (the law, or its mirror image). */
struct Frame {
    GlShape g;
    double med, iqr;
    double e0, e1;       /* exponents of u and of 1 - u; 0 means a logarithm */
    double half0, half1; /* 0.5^e0, 0.5^e1 */
    double D;            /* the quartile spread */
    double Dt0, Dt1;     /* (dD/de0) / D, (dD/de1) / D */
    double D00, D11;     /* (d2D/de0^2) / D, (d2D/de1^2) / D */
    double q0;           /* lower end of the support */
    double f0, f1;       /* searched function at 0 and 1 */
    double k;            /* the searches run on the shape function times k */
};

/* False where the parameters are not a shape-function case: the
 * likelihood is then not defined there, and the search treats such shapes
 * as outside the space. */
bool frame_setup(Frame *fr, double med, double iqr, double chi, double xi)
{
    ShapeCase kase = vk_classify(med, iqr, chi, xi);
    if (kase == CASE_UNIFORM) kase = CASE_S4;
    if (kase != CASE_S1 && kase != CASE_S2 && kase != CASE_S3 && kase != CASE_S4) return false;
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
    double L3 = log(1.5), L1 = -VK_LN2;
    double a3, a3t, a3tt, a1, a1t, a1tt, b3, b3t, b3tt, b1, b1t, b1tt;
    cterm2(L3, fr->e0, fr->half0, &a3, &a3t, &a3tt);
    cterm2(L1, fr->e0, fr->half0, &a1, &a1t, &a1tt);
    cterm2(L3, fr->e1, fr->half1, &b3, &b3t, &b3tt);
    cterm2(L1, fr->e1, fr->half1, &b1, &b1t, &b1tt);
    fr->D = quartile_spread(fr->e0, fr->e1, fr->half0, fr->half1, &fr->Dt0, &fr->Dt1);
    fr->D00 = (a3tt - a1tt) / fr->D;
    fr->D11 = (b3tt - b1tt) / fr->D;
    bool shaped = false;
    vk_with_shape(g, [&](auto sh) {
        shaped = true;
        fr->q0 = sh.f(vk_runtime(0.0)) * g.scale + g.shift;
        fr->f0 = sh.f(vk_runtime(0.0)) * fr->k;
        fr->f1 = sh.f(vk_runtime(1.0)) * fr->k;
    });
    return shaped && fabs(fr->D) <= DBL_MAX && fr->D > 0;
}

/* What one end contributes, in (med, iqr, e0, e1) of its frame: its
 * probability u there, and for an exact observation its log density; each
 * with the gradient and the packed Hessian. */
struct End {
    double p, dp[4], hp[10];
    double lf, dlf[4], hlf[10];
    bool up;
};

inline void end_zero(End *e)
{
    e->p = 0.0;
    e->lf = 0.0;
    for (int k = 0; k < 4; k++) e->dp[k] = e->dlf[k] = 0.0;
    for (int k = 0; k < 10; k++) e->hp[k] = e->hlf[k] = 0.0;
}

/* The end x = Q(u) of the frame, u inside (0, 1).  level 0: the
 * probability only; 1: and the gradient; 2: and the Hessian. */
template <class Sh>
inline void end_terms(const Sh &sh, const Frame &fr, double x, double u, double dS, bool dens,
                      int level, End *e)
{
    const double K = fr.g.scale, iqr = fr.iqr;
    const double e0 = fr.e0, e1 = fr.e1;
    e->p = u;
    if (dens) e->lf = -log(dS) - log(K);
    if (level == 0) return;
    double w = 1.0 - u;
    double Lu = log(u), Lw = log1p(-u);
    double pu = exp((e0 - 1.0) * Lu), pw = exp((e1 - 1.0) * Lw);
    double Guu = (e0 - 1.0) * (pu / u) - (e1 - 1.0) * (pw / w);
    double C = (x - fr.med) / K;
    /* the second derivatives in the exponents only for the curvature */
    double c0, ct0, ctt0 = 0.0, c1, ct1, ctt1 = 0.0;
    if (level < 2) {
        cterm(Lu + VK_LN2, e0, fr.half0, &c0, &ct0);
        cterm(Lw + VK_LN2, e1, fr.half1, &c1, &ct1);
    } else {
        cterm2(Lu + VK_LN2, e0, fr.half0, &c0, &ct0, &ctt0);
        cterm2(Lw + VK_LN2, e1, fr.half1, &c1, &ct1, &ctt1);
    }
    double G[4] = {1.0 / K, C / iqr, ct0 - C * fr.Dt0, -ct1 - C * fr.Dt1};
    double Gu[4] = {0.0, 0.0, pu * Lu, pw * Lw};
    double du[4];
    for (int i = 0; i < 4; i++) du[i] = -G[i] / dS;
    for (int i = 0; i < 4; i++) e->dp[i] = du[i];
    double H1[4];
    if (dens) {
        double lk[4] = {0.0, -1.0 / iqr, fr.Dt0, fr.Dt1};
        for (int i = 0; i < 4; i++) {
            H1[i] = Guu * du[i] + Gu[i];
            e->dlf[i] = -H1[i] / dS + lk[i];
        }
    }
    if (level < 2) return;
    double GG[10];
    GG[sym(0, 0)] = 0.0;
    GG[sym(0, 1)] = -1.0 / (K * iqr);
    GG[sym(0, 2)] = fr.Dt0 / K;
    GG[sym(0, 3)] = fr.Dt1 / K;
    GG[sym(1, 1)] = -2.0 * C / (iqr * iqr);
    GG[sym(1, 2)] = C * fr.Dt0 / iqr;
    GG[sym(1, 3)] = C * fr.Dt1 / iqr;
    GG[sym(2, 2)] = ctt0 - C * fr.D00;
    GG[sym(2, 3)] = 0.0;
    GG[sym(3, 3)] = -ctt1 - C * fr.D11;
    double huu[10];
    for (int i = 0; i < 4; i++)
        for (int j = i; j < 4; j++)
            huu[sym(i, j)] = -(GG[sym(i, j)] + Gu[i] * du[j] + Gu[j] * du[i] +
                               Guu * du[i] * du[j]) / dS;
    for (int k = 0; k < 10; k++) e->hp[k] = huu[k];
    if (!dens) return;
    double Guuu = (e0 - 1.0) * (e0 - 2.0) * (pu / u) / u + (e1 - 1.0) * (e1 - 2.0) * (pw / w) / w;
    double Guu1[4] = {0.0, 0.0, (pu / u) * (1.0 + (e0 - 1.0) * Lu),
                      -(pw / w) * (1.0 + (e1 - 1.0) * Lw)};
    double Gu2[10] = {0};
    Gu2[sym(2, 2)] = pu * Lu * Lu;
    Gu2[sym(3, 3)] = pw * Lw * Lw;
    double lk2[10] = {0};
    lk2[sym(1, 1)] = 1.0 / (iqr * iqr);
    lk2[sym(2, 2)] = fr.D00 - fr.Dt0 * fr.Dt0;
    lk2[sym(3, 3)] = fr.D11 - fr.Dt1 * fr.Dt1;
    lk2[sym(2, 3)] = -fr.Dt0 * fr.Dt1;
    for (int i = 0; i < 4; i++)
        for (int j = i; j < 4; j++) {
            int s = sym(i, j);
            double Hij = Guuu * du[i] * du[j] + Guu1[i] * du[j] + Guu1[j] * du[i] +
                         Guu * huu[s] + Gu2[s];
            e->hlf[s] = -Hij / dS + H1[i] * H1[j] / (dS * dS) + lk2[s];
        }
}

/* An exact observation at the lower end of the frame's support: the density
 * there, finite where the end's exponent is at least 1, moving with the
 * scale only. */
inline void end_at_support(const Frame &fr, bool dens, End *e)
{
    end_zero(e);
    if (!dens) return;
    double d = fr.g.dS(0.0, fr.g.th) * fr.g.scale;
    e->lf = -log(d);
    const double iqr = fr.iqr;
    double lk[4] = {0.0, -1.0 / iqr, fr.Dt0, fr.Dt1};
    for (int i = 0; i < 4; i++) e->dlf[i] = lk[i];
    e->hlf[sym(1, 1)] = 1.0 / (iqr * iqr);
    e->hlf[sym(2, 2)] = fr.D00 - fr.Dt0 * fr.Dt0;
    e->hlf[sym(3, 3)] = fr.D11 - fr.Dt1 * fr.Dt1;
    e->hlf[sym(2, 3)] = -fr.Dt0 * fr.Dt1;
}

/* The mirrored frame's derivatives in the law's coordinates: the mirror
 * negates med and exchanges the exponents. */
inline void unmirror(End *e)
{
    static const int P[4] = {0, 1, 3, 2};
    static const double S[4] = {-1.0, 1.0, 1.0, 1.0};
    double dp[4], dl[4], hp[10], hl[10];
    for (int i = 0; i < 4; i++) {
        dp[i] = S[i] * e->dp[P[i]];
        dl[i] = S[i] * e->dlf[P[i]];
        for (int j = i; j < 4; j++) {
            hp[sym(i, j)] = S[i] * S[j] * e->hp[sym(P[i], P[j])];
            hl[sym(i, j)] = S[i] * S[j] * e->hlf[sym(P[i], P[j])];
        }
    }
    for (int i = 0; i < 4; i++) { e->dp[i] = dp[i]; e->dlf[i] = dl[i]; }
    for (int k = 0; k < 10; k++) { e->hp[k] = hp[k]; e->hlf[k] = hl[k]; }
}

/* The bracketed search of the sweeps: vk_zeroin's bracketed Newton search
 * on known ends, with two changes that save evaluations of powers.  The
 * first step takes dupper, the derivative at the upper end that the
 * previous end's terms computed, where it is known.  And one more way out
 * after a Newton step: where the residual at the new point is already below
 * what the next step's own test would accept (that step would move the
 * point by less than 2^-51 of it), or within two units in the last place of
 * the target (where further steps only follow the rounding of the shape
 * function), the point is returned as it is.  (Secant slopes in place of
 * the derivative would save more, but a slope from two distant points makes
 * those tests stop short of the root.)  The distribution functions keep
 * vk_zeroin; for the likelihood the roots agree to the rounding of the
 * shape function. */
template <class Sh>
inline double iv_zeroin(const Sh &sh, const VkKnownEnds &ends, double target, double upper,
                        double dupper, double *fat)
{
    double lower = 0.0;
    if (vk_isnan(target)) return target;
    double flr = ends.f0, fur = ends.fupper;
    double fl = flr - target;
    double fu = fur - target;
    if (fabs(fl) < VK_EPS2) { *fat = flr; return lower; }
    if (fabs(fu) < VK_EPS2) { *fat = fur; return upper; }
    if (fl * fu > 0) {
        /* the root is not below the previous end: all of [0, 1] */
        lower = 0.0;
        upper = 1.0;
        dupper = R_NaN;
        flr = ends.f0;
        fur = ends.f1;
        fl = flr - target;
        fu = fur - target;
        if (fl * fu > 0) return R_NaN;
    }
    double b = lower, fb = fl, fbr = flr, c = upper, fc = fu, fcr = fur;
    bool first = true;
    for (int passes = 0; passes <= 5000; passes++) {
        if (fabs(fc) > fabs(fb)) {
            double t = b; b = c; c = t;
            t = fb; fb = fc; fc = t;
            t = fbr; fbr = fcr; fcr = t;
        }
        /* the derivative at the upper end is known from the previous end */
        double d = first && c == upper ? dupper : R_NaN;
        if (!(d > 0 && d <= DBL_MAX)) d = sh.df(c);
        first = false;
        double half = (b - c) * 0.5;
        double g, h;
        if (fc > 0) { g = -d; h = fc; } else { g = d; h = -fc; }
        bool newton = !(fabs(g) > DBL_MAX) && g != 0 && fabs(half * g) > h;
        double step = newton ? h / g : half;
        double m = c + step;
        double fmr = sh.f(m);
        double fm = fmr - target;
        if (fabs(step) <= fabs(m) * VK_EPS2 || fm == 0 ||
            (newton && (fabs(fm) <= fabs(m) * VK_EPS2 * fabs(g) ||
                        fabs(fm) <= VK_EPS2 * fabs(target)))) {
            *fat = fmr;
            return m;
        }
        if (fc * fm < 0) { b = c; fb = fc; fbr = fcr; }
        c = m;
        fc = fm;
        fcr = fmr;
    }
    *fat = fcr;
    return c;
}

/* Sweeps the ends lo..hi-1 of the sorted points in the frame's order (the
 * law's frame downwards, the mirrored one upwards); false where an exact
 * observation lies outside the support or a search fails. */
bool sweep(const Frame &fr, const double *pts, const int *dens, int lo, int hi, bool mirror,
           int level, End *out)
{
    bool ok = true;
    auto run = [&](const auto &sh, const auto &search) {
        const double K = fr.g.scale, shift = fr.g.shift, k = fr.k;
        double prev = 0.5, fprev = search.f(vk_runtime(0.5)), dprev = R_NaN;
        for (int j = 0; j < hi - lo && ok; j++) {
            int i = mirror ? lo + j : hi - 1 - j;
            double x = mirror ? -pts[i] : pts[i];
            End *e = out + i;
            bool d = dens[i] != 0;
            /* An end that a held ridge puts on an observation lands within
             * a few units in the last place of it: the observation is at the
             * end, as its density and probability are in the limit. */
            double snap = 8.0 * DBL_EPSILON * (fabs(x) + K);
            if (!(x > fr.q0 + snap)) {
                if (x < fr.q0 - snap || vk_isnan(x)) {
                    if (d) { ok = false; break; }
                    end_zero(e);
                } else {
                    end_at_support(fr, d, e);
                }
                prev = 0.0;
                fprev = fr.f0;
                dprev = R_NaN;
            } else {
                double fu = fprev;
                double target = k == 1.0 ? (x - shift) / K : ((x - shift) / K) * k;
                VkKnownEnds ends = {fr.f0, fr.f1, fprev};
                double u = iv_zeroin(search, ends, target, prev, dprev, &fu);
                if (vk_isnan(u) && target < fr.f0) { u = 0.0; fu = fr.f0; }
                if (vk_isnan(u) || !(u < 1.0)) { ok = false; break; }
                dprev = R_NaN;
                if (u > 0) {
                    double dS = sh.df(u);
                    end_terms(sh, fr, x, u, dS, d, level, e);
                    dprev = k == 1.0 ? dS : dS * k; /* the search form's slope */
                } else {
                    end_at_support(fr, d, e);
                }
                prev = u;
                fprev = fu;
            }
            e->up = mirror;
            if (mirror && level > 0) unmirror(e);
        }
    };
    vk_with_shape(fr.g, [&](auto sh) {
        if (fr.k == 1.0) run(sh, sh);
        else run(sh, ShapeScaled<decltype(sh)>{sh, fr.k});
    });
    return ok;
}

/* A value with its gradient and packed Hessian in (med, iqr, e0, e1). */
struct Acc {
    double v, g[4], h[10];
};

/* F at an end as a tail probability on its side (lower, or upper for an
 * end above the median), with dF and its Hessian; an open end is the
 * lower (index < 0 as a left end) or the upper one. */
struct Prob {
    double p;
    bool up;
    double d[4], h[10];
};

inline Prob prob_of(const End *ends, int i, bool right)
{
    Prob r;
    if (i < 0) {
        r.p = 0.0;
        r.up = right;
        for (int k = 0; k < 4; k++) r.d[k] = 0.0;
        for (int k = 0; k < 10; k++) r.h[k] = 0.0;
        return r;
    }
    const End &e = ends[i];
    r.p = e.p;
    r.up = e.up;
    double s = e.up ? -1.0 : 1.0; /* dF = -d(upper tail) */
    for (int k = 0; k < 4; k++) r.d[k] = s * e.dp[k];
    for (int k = 0; k < 10; k++) r.h[k] = s * e.hp[k];
    return r;
}

/* The probability of (a, b] from the tails of its ends, with its
 * derivatives. */
inline double interval_prob(const Prob &a, const Prob &b, double *d, double *h)
{
    double pr;
    if (!a.up && !b.up) pr = b.p - a.p;
    else if (a.up && b.up) pr = a.p - b.p;
    else if (!a.up) pr = (0.5 - a.p) + (0.5 - b.p);
    else pr = -1.0; /* a above the median and b below: not a row */
    /* Two ends on one side whose tail probabilities agree to ten digits (an
     * interval narrower than 1e-10 of the law's scale there): their
     * difference has lost its digits to rounding, and a search would climb
     * its noise.  Such a law counts as outside the space. */
    if (a.up == b.up && pr > 0 && pr < 1e-10 * (a.p > b.p ? a.p : b.p)) pr = R_NaN;
    for (int k = 0; k < 4; k++) d[k] = b.d[k] - a.d[k];
    for (int k = 0; k < 10; k++) h[k] = b.h[k] - a.h[k];
    return pr;
}

/* Adds c * log(pr) with its derivatives; the score d / pr into s. */
inline void add_log(Acc *a, double c, double pr, const double *d, const double *h, int level,
                    double *s)
{
    a->v += c * log(pr);
    if (level == 0) return;
    for (int k = 0; k < 4; k++) {
        s[k] = d[k] / pr;
        a->g[k] += c * s[k];
    }
    if (level < 2) return;
    for (int i = 0; i < 4; i++)
        for (int j = i; j < 4; j++) a->h[sym(i, j)] += c * (h[sym(i, j)] / pr - s[i] * s[j]);
}

/* True where a row has probability 0 by the very tests a sweep makes of
 * its ends (the ends k.. lie above the median, in the mirrored frame): an
 * exact observation beyond a support end, or an interval whose left end is
 * at or above the upper end (or whose right end is at or below the lower
 * one).  The sweeps would find the same at the extremes of the data, last;
 * a search that proposes such laws (the screens of the ridges, steps that
 * leave the support) is told at once. */
bool outside_support(const Frame &fl, const Frame &fu, const double *pts, int k, const int *lo,
                     const int *hi, int nr)
{
    for (int r = 0; r < nr; r++) {
        int a = lo[r], b = hi[r];
        if (a >= 0 && a == b) {
            const Frame &fr = a < k ? fl : fu;
            double x = a < k ? pts[a] : -pts[a];
            if (x < fr.q0 - 8.0 * DBL_EPSILON * (fabs(x) + fr.g.scale)) return true;
            continue;
        }
        if (a >= k) {
            double x = -pts[a];
            if (!(x > fu.q0 + 8.0 * DBL_EPSILON * (fabs(x) + fu.g.scale))) return true;
        }
        if (b >= 0 && b < k) {
            double x = pts[b];
            if (!(x > fl.q0 + 8.0 * DBL_EPSILON * (fabs(x) + fl.g.scale))) return true;
        }
    }
    return false;
}

/* out: value; then (level >= 1) the gradient in (med, iqr, chi, xi); then
 * (level 2) the Hessian and the outer product of the scores, each 4 x 4 by
 * columns.  NaN where the shape is not one the functions hold or a search
 * failed, -Inf where an observation has probability 0. */
void interval_loglik(double *out, const double *pts, int np, const int *lo, const int *hi,
                     const double *w, int nr, const int *win, const double *par, int level)
{
    int nout = level == 0 ? 1 : level == 1 ? 5 : 37;
    for (int k = 0; k < nout; k++) out[k] = 0.0;
    double med = par[0], iqr = par[1], chi = par[2], xi = par[3];
    Frame fl, fu;
    if (!(iqr > 0) || !(fabs(chi) < 1) || !(xi > 0 && xi < 1) ||
        !frame_setup(&fl, med, iqr, chi, xi) || !frame_setup(&fu, -med, iqr, -chi, xi)) {
        out[0] = R_NaN;
        return;
    }
    int *dens = (int *) R_alloc((size_t) (np > 0 ? np : 1), sizeof(int));
    for (int i = 0; i < np; i++) dens[i] = 0;
    for (int r = 0; r < nr; r++)
        if (lo[r] >= 0 && lo[r] == hi[r]) dens[lo[r]] = 1;
    End *ends = (End *) R_alloc((size_t) (np > 0 ? np : 1), sizeof(End));
    int a = 0, b = np;
    while (a < b) {
        int m = a + (b - a) / 2;
        if (pts[m] <= med) a = m + 1; else b = m;
    }
    int k = a;
    if (outside_support(fl, fu, pts, k, lo, hi, nr)) {
        out[0] = R_NegInf;
        return;
    }
    int nbl = vk_blocks(k, IV_BLOCK), nbu = vk_blocks(np - k, IV_BLOCK);
    int nb = nbl + nbu;
    bool *okb = (bool *) R_alloc((size_t) (nb > 0 ? nb : 1), sizeof(bool));
    int threads = vk_threads_for(np, IV_GRAIN);
    vk_run_blocks(nb, 1, threads, [&](int blk, int, int) {
        bool up = blk >= nbl;
        int from = up ? k + (blk - nbl) * IV_BLOCK : blk * IV_BLOCK;
        int end = up ? np : k;
        int to = from + IV_BLOCK < end ? from + IV_BLOCK : end;
        okb[blk] = sweep(up ? fu : fl, pts, dens, from, to, up, level, ends);
    });
    for (int blk = 0; blk < nb; blk++) {
        if (!okb[blk]) {
            /* an exact observation outside the support: probability 0 */
            out[0] = R_NegInf;
            return;
        }
    }
    Acc acc = {0.0, {0, 0, 0, 0}, {0}};
    double sw[4] = {0, 0, 0, 0}, B[10] = {0}, W = 0.0;
    for (int r = 0; r < nr; r++) {
        double s[4] = {0, 0, 0, 0};
        if (lo[r] >= 0 && lo[r] == hi[r]) {
            const End &e = ends[lo[r]];
            if (!(e.lf > R_NegInf)) { out[0] = R_NegInf; return; }
            acc.v += w[r] * e.lf;
            if (level > 0) {
                for (int i = 0; i < 4; i++) {
                    s[i] = e.dlf[i];
                    acc.g[i] += w[r] * s[i];
                }
            }
            if (level > 1)
                for (int q = 0; q < 10; q++) acc.h[q] += w[r] * e.hlf[q];
        } else {
            Prob pa = prob_of(ends, lo[r], false), pb = prob_of(ends, hi[r], true);
            double d[4], h[10];
            double pr = interval_prob(pa, pb, d, h);
            if (vk_isnan(pr)) { out[0] = R_NaN; return; }
            if (!(pr > 0)) { out[0] = R_NegInf; return; }
            add_log(&acc, w[r], pr, d, h, level, s);
        }
        W += w[r];
        if (level > 1) {
            for (int i = 0; i < 4; i++) {
                sw[i] += w[r] * s[i];
                for (int j = i; j < 4; j++) B[sym(i, j)] += w[r] * s[i] * s[j];
            }
        }
    }
    if (win[0] >= 0 || win[1] >= 0) {
        Prob pa = prob_of(ends, win[0], false), pb = prob_of(ends, win[1], true);
        double d[4], h[10], s[4] = {0, 0, 0, 0};
        double pr = interval_prob(pa, pb, d, h);
        if (vk_isnan(pr)) { out[0] = R_NaN; return; }
        if (!(pr > 0)) { out[0] = R_NegInf; return; }
        add_log(&acc, -W, pr, d, h, level, s);
        if (level > 1) {
            /* each row's score less the window's */
            for (int i = 0; i < 4; i++)
                for (int j = i; j < 4; j++)
                    B[sym(i, j)] += -sw[i] * s[j] - s[i] * sw[j] + W * s[i] * s[j];
        }
    }
    out[0] = acc.v;
    if (level == 0 || !(fabs(acc.v) <= DBL_MAX)) return;
    /* e0 = alpha(xi) + beta(chi), e1 = alpha(xi) - beta(chi) */
    double q = 1.0 - chi * chi, v = (1.0 - xi) * xi;
    double db = 0.5 / pow(q, 1.5), da = -0.125 / pow(v, 1.5);
    double db2 = 1.5 * chi / pow(q, 2.5), da2 = 0.1875 * (1.0 - 2.0 * xi) / pow(v, 2.5);
    /* T maps (med, iqr, chi, xi) to (med, iqr, e0, e1) */
    double T[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, db, da}, {0, 0, -db, da}};
    double g[4];
    for (int j = 0; j < 4; j++) {
        g[j] = 0.0;
        for (int i = 0; i < 4; i++) g[j] += T[i][j] * acc.g[i];
        out[1 + j] = g[j];
    }
    if (level < 2) return;
    for (int a2 = 0; a2 < 4; a2++)
        for (int b2 = 0; b2 < 4; b2++) {
            double hv = 0.0, bv = 0.0;
            for (int i = 0; i < 4; i++)
                for (int j = 0; j < 4; j++) {
                    if (T[i][a2] == 0 || T[j][b2] == 0) continue;
                    hv += T[i][a2] * acc.h[sym(i, j)] * T[j][b2];
                    bv += T[i][a2] * B[sym(i, j)] * T[j][b2];
                }
            if (a2 == 2 && b2 == 2) hv += db2 * (acc.g[2] - acc.g[3]);
            if (a2 == 3 && b2 == 3) hv += da2 * (acc.g[2] + acc.g[3]);
            out[5 + a2 + 4 * b2] = hv;
            out[21 + a2 + 4 * b2] = bv;
        }
}

} /* namespace */

/* .Call entry: pts the sorted distinct finite ends; rows lo, hi (0-based
 * indices into pts, -1 for an open end; lo == hi an exact observation) with
 * their weights w; win the indices of the truncation window's ends (-1 for
 * an open end or no window; c(-1, -1) none); par = c(med, iqr, chi, xi);
 * what 0 (value), 1 (and gradient), 2 (and Hessian and the outer product of
 * the scores). */
extern "C" SEXP varkon_interval_loglik(SEXP pts, SEXP lo, SEXP hi, SEXP w, SEXP win,
                                       SEXP par, SEXP what)
{
    if (TYPEOF(pts) != REALSXP || TYPEOF(lo) != INTSXP || TYPEOF(hi) != INTSXP ||
        TYPEOF(w) != REALSXP || TYPEOF(win) != INTSXP || Rf_length(win) != 2 ||
        TYPEOF(par) != REALSXP || Rf_length(par) != 4)
        Rf_error("invalid arguments to the interval likelihood");
    int nr = Rf_length(lo), np = Rf_length(pts);
    if (Rf_length(hi) != nr || Rf_length(w) != nr)
        Rf_error("invalid arguments to the interval likelihood");
    const int *plo = INTEGER(lo), *phi = INTEGER(hi), *pw = INTEGER(win);
    for (int r = 0; r < nr; r++)
        if (plo[r] < -1 || plo[r] >= np || phi[r] < -1 || phi[r] >= np)
            Rf_error("invalid arguments to the interval likelihood");
    for (int k = 0; k < 2; k++)
        if (pw[k] < -1 || pw[k] >= np) Rf_error("invalid arguments to the interval likelihood");
    int level = Rf_asInteger(what);
    if (level < 0 || level > 2) Rf_error("invalid arguments to the interval likelihood");
    int nout = level == 0 ? 1 : level == 1 ? 5 : 37;
    SEXP res = PROTECT(Rf_allocVector(REALSXP, nout));
    interval_loglik(REAL(res), REAL(pts), np, plo, phi, REAL(w), nr, pw, REAL(par), level);
    vk_check_interrupt();
    UNPROTECT(1);
    return res;
}

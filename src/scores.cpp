/* Per-observation scores: the log density of each x under its own parameter
 * set and its four derivatives in (med, iqr, chi, xi), in one pass.  This is
 * what a regression on covariates needs (every observation has parameters of
 * its own), where the fits' objective sums over one parameter set.
 *
 * The probability of each point comes from the caller (the distribution
 * function, in both tails, so that 1 - u keeps its precision above the
 * median).  With x = Q(u; theta) and f = 1 / Q'(u; theta), moving theta at
 * fixed x moves u by du/dtheta = -(dQ/dtheta) / Q'(u), so
 *   d log f / dtheta = -(d log Q' / dtheta)(fixed u) + r dQ/dtheta,
 * r = Q''(u) / Q'(u)^2, the same implicit differentiation as the fits'
 * gradient. */
#include "varkon.h"
#include "numeric.h"
#include "shape.h"
#include "terms.h"
#include "pointcurv.h"

extern "C" SEXP varkon_gl_scores(SEXP x, SEXP u, SEXP w, SEXP med, SEXP iqr,
                                 SEXP chi, SEXP xi);
extern "C" SEXP varkon_gl_scores_warm(SEXP x, SEXP v, SEXP med, SEXP iqr, SEXP chi,
                                      SEXP xi, SEXP nobs);

namespace {

/* What the terms of a point need of its parameter set, computed once per
 * run of equal sets. */
struct ScoreFrame {
    bool ok;
    GlShape g;
    double med, iqr, chi, xi;
    double e0, e1;       /* exponents of u and of 1 - u; 0 means a logarithm */
    double half0, half1; /* 0.5^e0, 0.5^e1 */
    double Dt0, Dt1;     /* (dD/de0) / D, (dD/de1) / D, D the quartile spread */
    double Dtt0, Dtt1;   /* d2 log D / de0^2, d2 log D / de1^2 */
    double lo, hi;       /* ends of the support */
    double dlo, dhi;     /* log density at the ends */
    double dbeta, dalpha;
    double d2beta, d2alpha; /* second derivatives of beta(chi), alpha(xi) */
    /* The ends over the iqr, (end - med) / iqr, and their derivatives in
     * (e0, e1); used where the ends are finite. */
    double alo, alo0, alo1, ahi, ahi0, ahi1;
    /* What the shape alone gives, kept so that a run of sets sharing chi
     * and xi (a regression on med and iqr) moves the frame by its location
     * and scale without preparing the shape again: the median and quartile
     * spread of the shape function, and its values at 0 and 1. */
    bool shaped;
    double a2, d, sf0, sf1;
};

/* Log density given to a point outside the support: far below any density
 * of the law, and falling with the distance from the support over the iqr,
 * so that the scores of such a point lead back towards a law whose support
 * holds it (a zero likelihood has no direction). */
const double OUT_LEVEL = 100.0;
const double OUT_SLOPE = 100.0;

/* log Q'(u) at an end of the support: u^(e0 - 1) at u = 0 (and the mirror
 * at 1), the other term 1; infinite where the exponent is below 1. */
inline double log_qd_end(double e, double K)
{
    double d = e > 1.0 ? 1.0 : (e == 1.0 ? 2.0 : R_PosInf);
    return log(d) + log(K);
}

void frame_setup(ScoreFrame *fr, double med, double iqr, double chi, double xi)
{
    fr->ok = false;
    fr->shaped = false;
    fr->med = med;
    fr->iqr = iqr;
    fr->chi = chi;
    fr->xi = xi;
    ShapeCase kase = vk_classify(med, iqr, chi, xi);
    /* At the two uniform points the general shape is linear and exact. */
    if (kase == CASE_UNIFORM) kase = CASE_S4;
    if (kase != CASE_S1 && kase != CASE_S2 && kase != CASE_S3 && kase != CASE_S4) return;
    if (!(fabs(med) <= DBL_MAX) || !(iqr <= DBL_MAX)) return;
    if (!vk_prepare(&fr->g, kase, med, iqr, chi, xi)) return;
    const GlShape &g = fr->g;
    switch (g.kase) {
    case CASE_S1: fr->e0 = 0.0; fr->e1 = 0.0; break;
    case CASE_S2: fr->e0 = 0.0; fr->e1 = g.theta[0]; break;
    case CASE_S3: fr->e0 = g.theta[0]; fr->e1 = 0.0; break;
    default: fr->e0 = g.theta[0]; fr->e1 = g.theta[1]; break;
    }
    if (!(g.scale > 0) || !(g.scale <= DBL_MAX)) return;
    fr->half0 = pow(0.5, fr->e0);
    fr->half1 = pow(0.5, fr->e1);
    double D = quartile_spread(fr->e0, fr->e1, fr->half0, fr->half1, &fr->Dt0, &fr->Dt1);
    quartile_spread2(fr->e0, fr->e1, fr->half0, fr->half1, &fr->Dtt0, &fr->Dtt1);
    bool shaped = false;
    vk_with_shape(g, [&](auto sh) {
        shaped = true;
        fr->sf0 = sh.f(vk_runtime(0.0));
        fr->sf1 = sh.f(vk_runtime(1.0));
    });
    if (!shaped) return;
    fr->lo = fr->sf0 * g.scale + g.shift;
    fr->hi = fr->sf1 * g.scale + g.shift;
    /* the anchors as the shape's preparation forms them */
    double a1 = g.S(vk_runtime(0.25), g.th);
    fr->a2 = g.S(vk_runtime(0.5), g.th);
    fr->d = g.S(vk_runtime(0.75), g.th) - a1;
    /* Lower end, for e0 > 0: C(0) = -0.5^e0 / e0 - c(1, e1); upper end, for
     * e1 > 0: C(1) = c(1, e0) + 0.5^e1 / e1. */
    double c10, c10t, c11, c11t;
    cterm(VK_LN2, fr->e0, fr->half0, &c10, &c10t);
    cterm(VK_LN2, fr->e1, fr->half1, &c11, &c11t);
    if (fr->e0 > 0) {
        double e = fr->e0;
        double C0 = -fr->half0 / e - c11;
        fr->alo = C0 / D;
        fr->alo0 = (fr->half0 * (VK_LN2 * e + 1.0) / (e * e)) / D - fr->alo * fr->Dt0;
        fr->alo1 = -c11t / D - fr->alo * fr->Dt1;
    }
    if (fr->e1 > 0) {
        double e = fr->e1;
        double C1 = c10 + fr->half1 / e;
        fr->ahi = C1 / D;
        fr->ahi0 = c10t / D - fr->ahi * fr->Dt0;
        fr->ahi1 = -(fr->half1 * (VK_LN2 * e + 1.0) / (e * e)) / D - fr->ahi * fr->Dt1;
    }
    fr->dlo = -log_qd_end(fr->e0, g.scale);
    fr->dhi = -log_qd_end(fr->e1, g.scale);
    /* e0 = beta + alpha, e1 = alpha - beta; beta depends on chi, alpha on xi */
    fr->dbeta = 0.5 / pow(1.0 - chi * chi, 1.5);
    fr->dalpha = -0.125 / pow((1.0 - xi) * xi, 1.5);
    fr->d2beta = 1.5 * chi / pow(1.0 - chi * chi, 2.5);
    fr->d2alpha = 0.1875 * (1.0 - 2.0 * xi) / pow((1.0 - xi) * xi, 2.5);
    fr->ok = true;
    fr->shaped = true;
}

/* The frame of a prepared shape moved to another median and iqr, with the
 * scale, shift and ends formed as the full preparation forms them (the same
 * bits); false where that preparation would not give a law (then the full
 * one runs and says so). */
bool frame_move(ScoreFrame *fr, double med, double iqr)
{
    if (!(fabs(med) <= DBL_MAX) || !(iqr > 0 && iqr <= DBL_MAX)) return false;
    double scale = iqr / fr->d;
    double shift = med - (fr->a2 * iqr) / fr->d;
    if (!(fabs(shift) <= DBL_MAX)) shift = med - fr->a2 * scale;
    if (!(scale > 0 && scale <= DBL_MAX) || !(fabs(shift) <= DBL_MAX)) return false;
    fr->med = med;
    fr->iqr = iqr;
    fr->g.scale = scale;
    fr->g.shift = shift;
    fr->lo = fr->sf0 * scale + shift;
    fr->hi = fr->sf1 * scale + shift;
    fr->dlo = -log_qd_end(fr->e0, scale);
    fr->dhi = -log_qd_end(fr->e1, scale);
    return true;
}

/* The frame of the parameter set of observation i: kept where the set is the
 * frame's, moved where only med and iqr differ, prepared otherwise. */
inline void frame_for(ScoreFrame *fr, bool *have, double med, double iqr, double chi,
                      double xi)
{
    if (*have && fr->med == med && fr->iqr == iqr && fr->chi == chi && fr->xi == xi) return;
    bool moved = *have && fr->shaped && fr->chi == chi && fr->xi == xi && frame_move(fr, med, iqr);
    if (!moved) frame_setup(fr, med, iqr, chi, xi);
    *have = true;
}

/* The second derivatives of the log density in med, iqr, chi and xi (each
 * in itself: the working weights of gamlss's steps, one parameter at a
 * time), into h[0..3]: those in (med, iqr, e0, e1), carried through
 * e0 = beta + alpha, e1 = alpha - beta to chi and xi.  g0 and g1 are the
 * log density's derivatives in e0 and e1. */
void point_curvature(const ScoreFrame &fr, double x, double u, double w, double Lu, double Lw,
                     double pu, double pw, double dS, double d2S, double ct0, double ctt0,
                     double ct1, double ctt1, double g0, double g1, double *h)
{
    double H[16];
    vk_point_curvature(fr, x, u, w, Lu, Lw, pu, pw, dS, d2S, ct0, ctt0, ct1, ctt1, NULL, H);
    double Hb = H[10] - 2.0 * H[11] + H[15], Ha = H[10] + 2.0 * H[11] + H[15];
    h[0] = H[0];
    h[1] = H[5];
    h[2] = fr.dbeta * fr.dbeta * Hb + fr.d2beta * (g0 - g1);
    h[3] = fr.dalpha * fr.dalpha * Ha + fr.d2alpha * (g0 + g1);
}

/* x on an end of finite log density to within ON_END of the iqr:
 * closer than that, its log density differs from the end's by a few
 * multiples of ON_END, and it is held on the end (the iterations of gamlss
 * move the parameters in small steps about a maximum there). */
const double ON_END = 1e-7;

/* The caller's central differences of the scores step each parameter by
 * CURV_STEP times its scale (the iqr for med and iqr, 1 - |chi| and
 * min(xi, 1 - xi) for the shape).  Where such a step could carry a finite
 * end of the support onto or past a point, the difference crosses into the
 * stand-in of outside_scores and holds the parameter there, as the second
 * derivative of the log density itself does not: those points keep the
 * differences (NaN in h for the parameter), the rest take point_curvature.
 * The end's movement is to first order in the step, with room of
 * CURV_ROOM for what the first order misses. */
const double CURV_STEP = 1e-5;
const double CURV_ROOM = 4.0;

void mark_near_ends(const ScoreFrame &fr, double x, double *h)
{
    const double step[4] = {fr.iqr, fr.iqr, 1.0 - fabs(fr.chi), fmin(fr.xi, 1.0 - fr.xi)};
    for (int side = 0; side < 2; side++) {
        double e = side ? fr.e1 : fr.e0;
        if (!(e > 0)) continue; /* that end is infinite */
        double a = side ? fr.ahi : fr.alo;
        double a0 = side ? fr.ahi0 : fr.alo0, a1 = side ? fr.ahi1 : fr.alo1;
        double end = side ? fr.hi : fr.lo;
        double gap = fabs(x - end) - ON_END * fr.iqr;
        /* d end / d(med, iqr, chi, xi) */
        const double de[4] = {1.0, a, fr.iqr * fr.dbeta * (a0 - a1),
                              fr.iqr * fr.dalpha * (a0 + a1)};
        for (int k = 0; k < 4; k++) {
            if (!(gap > CURV_ROOM * fabs(de[k]) * CURV_STEP * step[k])) h[k] = R_NaN;
        }
    }
}

/* The log density and its gradient at x = Q(u), 1 - u = w, both in (0, 1);
 * with h, the second derivatives of point_curvature as well. */
void point_scores(const ScoreFrame &fr, double x, double u, double w, double *out,
                  double *h = NULL)
{
    const double K = fr.g.scale;
    const double e0 = fr.e0, e1 = fr.e1;
    double Lu = log(u), Lw = log(w);
    double pu = exp((e0 - 1.0) * Lu); /* u^(e0 - 1) */
    double pw = exp((e1 - 1.0) * Lw); /* (1 - u)^(e1 - 1) */
    double dS = pu + pw;
    double d2S = (e0 - 1.0) * (pu / u) - (e1 - 1.0) * (pw / w);
    double r = d2S / (dS * dS);
    double C = (x - fr.med) / K;
    double c0, ct0, c1, ct1, ctt0 = 0.0, ctt1 = 0.0;
    if (h) {
        cterm2(Lu + VK_LN2, e0, fr.half0, &c0, &ct0, &ctt0);
        cterm2(Lw + VK_LN2, e1, fr.half1, &c1, &ct1, &ctt1);
    } else {
        cterm(Lu + VK_LN2, e0, fr.half0, &c0, &ct0);
        cterm(Lw + VK_LN2, e1, fr.half1, &c1, &ct1);
    }
    /* dQ/de at fixed u, over the scale */
    double q0 = ct0 - C * fr.Dt0;
    double q1 = -ct1 - C * fr.Dt1;
    /* dQ'/de over Q' */
    double s0 = (pu * Lu) / dS - fr.Dt0;
    double s1 = (pw * Lw) / dS - fr.Dt1;
    double g0 = r * q0 - s0, g1 = r * q1 - s1;
    out[0] = -log(dS) - log(K);
    out[1] = r / K;
    out[2] = (r * C - 1.0) / fr.iqr;
    out[3] = fr.dbeta * (g0 - g1);
    out[4] = fr.dalpha * (g0 + g1);
    if (h) {
        point_curvature(fr, x, u, w, Lu, Lw, pu, pw, dS, d2S, ct0, ctt0, ct1, ctt1, g0, g1, h);
        mark_near_ends(fr, x, h);
    }
}

/* The stand-in log density of a point outside the support and its
 * gradient, gap the distance from the support over the iqr.  Where the
 * density at the nearer end is finite and positive (an end exponent of 1 or
 * more) the stand-in continues it, log f(end) - slope * gap: a likelihood
 * whose maximum sets that end on an observation is then continuous across
 * the end, and with a slope larger than what the other observations gain by
 * moving the end (a per-observation gain of order one per iqr, so of order
 * n in all) its maximum stays on the end, where the iterations of gamlss
 * can reach it from either side.  Where the density at the end is 0 no
 * maximum sets the end on an observation, and the stand-in is
 * -log(iqr) - OUT_LEVEL - OUT_SLOPE * gap, far below any density of the
 * law, leading back towards a law whose support holds the point. */
void outside_scores(const ScoreFrame &fr, double x, double slope, double *out)
{
    for (int k = 6; k < 10; k++) out[k] = 0.0;
    /* outside: the side it lies on; on an end: the nearer end */
    bool below = x < fr.lo || (!(x > fr.hi) && x - fr.lo < fr.hi - x);
    double z = (x - fr.med) / fr.iqr;
    /* gap = a - z below the support, z - a above it */
    double sgn = below ? -1.0 : 1.0;
    double a = below ? fr.alo : fr.ahi;
    double a0 = below ? fr.alo0 : fr.ahi0, a1 = below ? fr.alo1 : fr.ahi1;
    double gap = sgn * (z - a);
    double g0 = -sgn * a0, g1 = -sgn * a1; /* dgap / de0, de1 */
    double end = below ? fr.dlo : fr.dhi;
    if (end > R_NegInf) {
        /* log f(end) = log D - log(iqr) - log(Q'(end) / scale), the last a
         * constant of the shape's regime */
        double k0 = fr.Dt0 - slope * g0, k1 = fr.Dt1 - slope * g1;
        out[0] = end - slope * gap;
        out[1] = slope * sgn / fr.iqr;
        out[2] = -1.0 / fr.iqr + slope * sgn * z / fr.iqr;
        out[3] = fr.dbeta * (k0 - k1);
        out[4] = fr.dalpha * (k0 + k1);
        /* the gradient of the gap, for the caller's multipliers */
        out[6] = -sgn / fr.iqr;
        out[7] = -sgn * z / fr.iqr;
        out[8] = fr.dbeta * (g0 - g1);
        out[9] = fr.dalpha * (g0 + g1);
        return;
    }
    out[0] = -log(fr.iqr) - OUT_LEVEL - OUT_SLOPE * gap;
    out[1] = OUT_SLOPE * sgn / fr.iqr;
    out[2] = -1.0 / fr.iqr + OUT_SLOPE * sgn * z / fr.iqr;
    out[3] = -OUT_SLOPE * fr.dbeta * (g0 - g1);
    out[4] = -OUT_SLOPE * fr.dalpha * (g0 + g1);
}

/* x on the end e of finite log density d, to within ON_END of the iqr
 * (above). */
inline bool on_end(const ScoreFrame &fr, double x, double e, double d)
{
    return d > R_NegInf && fabs(x - e) <= ON_END * fr.iqr;
}

/* Warm starts: gamlss moves the parameters by small steps between cycles,
 * so each point's probability from the last evaluation is close to the new
 * root, which a few Halley steps on the centred form reach.  A point at or
 * below the median is solved for u on the law, one above it for v = 1 - u
 * on the mirrored law (exponents exchanged, target negated), so that v
 * keeps its relative precision in the upper tail as the distribution
 * function gives it.  A step of at most WARM_TOL v is applied and ends the
 * search: Halley converges cubically, so the root is then as close as the
 * doubles allow.  The steps fail where they leave (0, 1/2], do not settle
 * within WARM_PASSES, or settle where the root is ill-conditioned (near a
 * finite end, where v moves far more than x): the full inversion there. */
const double WARM_TOL = 1e-12;
const double WARM_COND = 1e4;
const int WARM_PASSES = 6;

bool warm_root(const ScoreFrame &fr, double x, bool upper, double v0, double *vo)
{
    const double a = upper ? fr.e1 : fr.e0, b = upper ? fr.e0 : fr.e1;
    const double ha = upper ? fr.half1 : fr.half0, hb = upper ? fr.half0 : fr.half1;
    const double T = upper ? (fr.med - x) / fr.g.scale : (x - fr.med) / fr.g.scale;
    double v = v0;
    for (int pass = 0; pass < WARM_PASSES; pass++) {
        if (!(v > 0 && v <= 0.5)) return false;
        double Lv = log(v), Lw = log1p(-v);
        double pv = exp((a - 1.0) * Lv);
        double pw = exp((b - 1.0) * Lw);
        double dS = pv + pw;
        double d2S = (a - 1.0) * (pv / v) - (b - 1.0) * (pw / (1.0 - v));
        double c0, ct0, c1, ct1;
        cterm(Lv + VK_LN2, a, ha, &c0, &ct0);
        cterm(Lw + VK_LN2, b, hb, &c1, &ct1);
        double nt = ((c0 - c1) - T) / dS; /* the Newton step, negated */
        double step = -nt / (1.0 - 0.5 * nt * (d2S / dS));
        if (!(fabs(step) <= DBL_MAX) || !(dS <= DBL_MAX)) return false;
        /* Newton's step as small as Halley's: a small Halley step alone can
         * come from a large correction term far from the root */
        if (fabs(step) <= WARM_TOL * v && fabs(nt) <= 2.0 * WARM_TOL * v) {
            if (fabs(c0 - c1) > WARM_COND * (v * dS)) return false;
            v += step;
            if (!(v > 0 && v <= 0.5)) return false;
            *vo = v;
            return true;
        }
        v += step;
    }
    return false;
}

} /* namespace */

/* .Call entry: x, u = F(x), w = 1 - F(x) and the four parameters, all of one
 * length n.  Returns an n x 14 matrix: log density, then its derivatives in
 * med, iqr, chi and xi, then 1 where the probability of a point inside the
 * support underflowed (its log density is then not formed here), 2 where
 * the point sits on an end of finite density, else 0; then the gradient of
 * the point's gap from the support (over the iqr) where the stand-in of a
 * finite-density end is used (outside or on the end), else 0.  Points
 * outside the support, and points on an end of finite density, get the
 * stand-in of outside_scores;
 * points on an end of density 0 that log density (-Inf) and a zero
 * gradient; an invalid parameter set gives NaN, a missing value NA.  The
 * last four columns are the second derivatives of the log density in each
 * parameter (point_curvature) where it comes from the point's probability,
 * else NaN (the stand-in and underflowed points, whose caller takes
 * differences of their scores). */
extern "C" SEXP varkon_gl_scores(SEXP x, SEXP u, SEXP w, SEXP med, SEXP iqr,
                                 SEXP chi, SEXP xi)
{
    SEXP args[7] = {x, u, w, med, iqr, chi, xi};
    R_xlen_t n = Rf_xlength(x);
    for (int k = 0; k < 7; k++) {
        if (TYPEOF(args[k]) != REALSXP || Rf_xlength(args[k]) != n)
            Rf_error("invalid arguments to the scores");
    }
    if (n > INT_MAX / 14) Rf_error("invalid arguments to the scores");
    SEXP res = PROTECT(Rf_allocMatrix(REALSXP, (int) n, 14));
    double *out = REAL(res);
    const double *px = REAL(x), *pu = REAL(u), *pw = REAL(w);
    const double *pm = REAL(med), *pi = REAL(iqr), *pc = REAL(chi), *pxi = REAL(xi);
    /* the continued stand-in's slope: above the gain of the n observations */
    double slope = OUT_SLOPE + 10.0 * (double) n;
    ScoreFrame fr;
    bool have = false;
    double o[14];
    for (R_xlen_t i = 0; i < n; i++) {
        if ((i & 4095) == 4095) R_CheckUserInterrupt();
        frame_for(&fr, &have, pm[i], pi[i], pc[i], pxi[i]);
        double xv = px[i], uv = pu[i], wv = pw[i];
        bool na = R_IsNA(xv) || R_IsNA(pm[i]) || R_IsNA(pi[i]) || R_IsNA(pc[i]) ||
                  R_IsNA(pxi[i]);
        for (int k = 5; k < 10; k++) o[k] = 0.0;
        for (int k = 10; k < 14; k++) o[k] = R_NaN;
        if (na || vk_isnan(xv) || !fr.ok || vk_isnan(uv) || vk_isnan(wv)) {
            double v = na ? NA_REAL : R_NaN;
            for (int k = 0; k < 5; k++) o[k] = v;
        } else if (xv < fr.lo || xv > fr.hi) {
            outside_scores(fr, xv, slope, o);
            /* past an end by no more than ON_END (rounding, or a step of
             * gamlss about a maximum there): on the end */
            if (on_end(fr, xv, fr.lo, fr.dlo) || on_end(fr, xv, fr.hi, fr.dhi)) o[5] = 2.0;
        } else if (on_end(fr, xv, fr.lo, fr.dlo) || on_end(fr, xv, fr.hi, fr.dhi)) {
            /* on an end of finite density (within ON_END), the point takes
             * the stand-in at its (small, negative) gap: it holds the end as
             * it would from outside, rather than push it past itself or
             * give no direction, and its log density differs from its own
             * by at most (slope + 1) * ON_END */
            outside_scores(fr, xv, slope, o);
            o[5] = 2.0;
        } else if (!(uv > 0) || !(wv > 0)) {
            o[0] = uv > 0 ? fr.dhi : fr.dlo;
            for (int k = 1; k < 5; k++) o[k] = 0.0;
            /* Strictly inside the support, the probability has underflowed:
             * flagged for the caller, which has the log density otherwise. */
            if (xv > fr.lo && xv < fr.hi) o[5] = 1.0;
        } else {
            point_scores(fr, xv, uv, wv, o, o + 10);
        }
        for (int k = 0; k < 14; k++) out[i + (R_xlen_t) k * n] = o[k];
    }
    UNPROTECT(1);
    return res;
}

/* .Call entry: the scores of varkon_gl_scores, each point's probability
 * from a warm start v (u at or below the median, 1 - u above it, from an
 * earlier evaluation; NA for none) in place of the distribution function.
 * Returns an n x 15 matrix: the fourteen columns of varkon_gl_scores, then
 * the probability used (v as above).  A point whose warm start fails, inside
 * the support and off its ends, is marked 3 in column 6 with the rest of
 * its row NaN: the caller inverts it and takes its scores from
 * varkon_gl_scores.  nobs is the size of the sample the points belong to
 * (n, or more for a part of it), which sets the stand-in's slope. */
extern "C" SEXP varkon_gl_scores_warm(SEXP x, SEXP v, SEXP med, SEXP iqr, SEXP chi,
                                      SEXP xi, SEXP nobs)
{
    SEXP args[6] = {x, v, med, iqr, chi, xi};
    R_xlen_t n = Rf_xlength(x);
    for (int k = 0; k < 6; k++) {
        if (TYPEOF(args[k]) != REALSXP || Rf_xlength(args[k]) != n)
            Rf_error("invalid arguments to the scores");
    }
    if (n > INT_MAX / 15) Rf_error("invalid arguments to the scores");
    SEXP res = PROTECT(Rf_allocMatrix(REALSXP, (int) n, 15));
    double *out = REAL(res);
    const double *px = REAL(x), *pv = REAL(v);
    const double *pm = REAL(med), *pi = REAL(iqr), *pc = REAL(chi), *pxi = REAL(xi);
    if (TYPEOF(nobs) != REALSXP || Rf_xlength(nobs) != 1 || !(REAL(nobs)[0] >= (double) n))
        Rf_error("invalid arguments to the scores");
    /* the stand-in's slope is that of the whole sample, of which these
     * points may be a part */
    double slope = OUT_SLOPE + 10.0 * REAL(nobs)[0];
    ScoreFrame fr;
    bool have = false;
    double o[15];
    for (R_xlen_t i = 0; i < n; i++) {
        if ((i & 4095) == 4095) R_CheckUserInterrupt();
        frame_for(&fr, &have, pm[i], pi[i], pc[i], pxi[i]);
        double xv = px[i];
        bool na = R_IsNA(xv) || R_IsNA(pm[i]) || R_IsNA(pi[i]) || R_IsNA(pc[i]) ||
                  R_IsNA(pxi[i]);
        for (int k = 5; k < 10; k++) o[k] = 0.0;
        for (int k = 10; k < 14; k++) o[k] = R_NaN;
        o[14] = NA_REAL;
        double vv;
        if (na || vk_isnan(xv) || !fr.ok) {
            double nv = na ? NA_REAL : R_NaN;
            for (int k = 0; k < 5; k++) o[k] = nv;
        } else if (xv < fr.lo || xv > fr.hi) {
            outside_scores(fr, xv, slope, o);
            if (on_end(fr, xv, fr.lo, fr.dlo) || on_end(fr, xv, fr.hi, fr.dhi)) o[5] = 2.0;
        } else if (on_end(fr, xv, fr.lo, fr.dlo) || on_end(fr, xv, fr.hi, fr.dhi)) {
            outside_scores(fr, xv, slope, o);
            o[5] = 2.0;
        } else if (warm_root(fr, xv, xv > fr.med, pv[i], &vv)) {
            /* the same split as the caller's distribution function */
            if (xv > fr.med) point_scores(fr, xv, 1.0 - vv, vv, o, o + 10);
            else point_scores(fr, xv, vv, 1.0 - vv, o, o + 10);
            o[14] = vv;
        } else {
            for (int k = 0; k < 5; k++) o[k] = R_NaN;
            o[5] = 3.0;
        }
        for (int k = 0; k < 15; k++) out[i + (R_xlen_t) k * n] = o[k];
    }
    UNPROTECT(1);
    return res;
}

/* Log scales past the double range: the lower tail of a law where the
 * probability u itself underflows, but log u, the quantile, the log density
 * and the log distribution function are still finite doubles.
 *
 * Near u = 0 the shape function is S(u) = T0(u) - T1(1 - u), where T0 is
 * the power term of u (log u for an exponent 0) and T1(1 - u) = -u + O(u^2).
 * Once u is below 2^-1000 the second term is negligible against |T0| unless
 * the lower end is finite (t0 > 0); there S(u) - S(0) = u^t0 / t0 + u to
 * relative order u.  Either way w = log u follows from the target without
 * ever forming u.  The R level calls this only for the elements that the
 * ordinary paths cannot answer, on the law whose lower tail is wanted (the
 * mirrored one for an upper tail). */
#include "varkon.h"
#include "numeric.h"
#include "shape.h"
#include "range.h"
#include "zeroin.h"
#include "threads.h"
#include "tails.h"

/* Below this u, the tail forms hold to far better than double precision. */
#define VK_TAIL_U 0x1p-1000

/* log(exp(a) + exp(b)), without overflow. */
static inline double log_add(double a, double b)
{
    if (a == R_NegInf) return b;
    if (b == R_NegInf) return a;
    double m = a > b ? a : b;
    return m + log1p(exp(-fabs(a - b)));
}


static bool tail_law(TailLaw *tl, double med, double iqr, double chi, double xi)
{
    tl->kase = vk_classify(med, iqr, chi, xi);
    tl->med = med;
    tl->iqr = iqr;
    tl->t0 = tl->t1 = 0.0;
    tl->L = R_NegInf;
    switch (tl->kase) {
    case CASE_LIMIT_NEG: return true;
    case CASE_LIMIT_POS: tl->L = med - (VK_LN2 * iqr) / VK_LN3; return true;
    case CASE_UNIFORM: tl->L = med - iqr; return true;
    case CASE_S1: case CASE_S2: case CASE_S3: case CASE_S4: break;
    default: return false;
    }
    if (!vk_prepare(&tl->g, tl->kase, med, iqr, chi, xi)) return false;
    tl->kase = tl->g.kase;
    const double *th = tl->g.theta;
    switch (tl->kase) {
    case CASE_S2: tl->t1 = th[0]; break;
    case CASE_S3: tl->t0 = th[0]; break;
    case CASE_S4: case CASE_C4: tl->t0 = th[0]; tl->t1 = th[1]; break;
    default: break;
    }
    if (tl->t0 > 0) tl->L = tl->g.S(vk_runtime(0.0), tl->g.th) * tl->g.scale + tl->g.shift;
    tl->s_tail = tl->g.S(vk_runtime(VK_TAIL_U), tl->g.th);
    return true;
}

/* ---- From a log-probability l (u = exp(l)) to the quantile. ---- */

/* The shape function at u = exp(l), the term of u formed from l. */
static double shape_at_log(const TailLaw *tl, double l)
{
    double u = exp(l), t0 = tl->t0, t1 = tl->t1;
    if (tl->kase == CASE_C4) {
        ShapeC4 c = ShapeC4::of(t0, t1);
        double lead = (c.h0 * expm1(t0 * (l + VK_LN2))) / t0;
        return lead - vk_centred_term(1.0 - u, t1, c.h1);
    }
    double lead = t0 == 0 ? l : expm1(t0 * l) / t0;
    double rest = t1 == 0 ? log1p(-u) : vk_power_term(1.0 - u, t1);
    return lead - rest;
}

static double quantile_at_log(const TailLaw *tl, double l)
{
    double u = exp(l);
    switch (tl->kase) {
    case CASE_LIMIT_NEG: return (l + VK_LN2) * (tl->iqr / VK_LN3) + tl->med;
    case CASE_LIMIT_POS: return log(2.0 - (u + u)) * (-tl->iqr / VK_LN3) + tl->med;
    case CASE_UNIFORM: return u * (tl->med + tl->iqr) + (1.0 - u) * (tl->med - tl->iqr);
    default: {
        double scale = tl->g.scale, shift = tl->g.shift;
        double r = shape_at_log(tl, l) * scale + shift;
        /* exp(t0 l) overflowed, not the quantile: the power times the scale
         * as two equal factors (the term of 1 - u is a plain double here) */
        double t0 = tl->t0, t1 = tl->t1;
        if (!(fabs(r) <= DBL_MAX) && fabs(shift) <= DBL_MAX && t0 < 0 && tl->kase != CASE_C4) {
            double e = exp((t0 * l) * 0.5), s0 = scale / t0;
            double u = exp(l);
            double rest = t1 == 0 ? log1p(-u) : vk_power_term(1.0 - u, t1);
            r = ((s0 * e) * e - s0) + (shift - rest * scale);
        }
        return r;
    }
    }
}

static double qdensity_at_log(const TailLaw *tl, double l)
{
    double u = exp(l);
    switch (tl->kase) {
    case CASE_LIMIT_NEG: return exp(log(tl->iqr / VK_LN3) - l);
    case CASE_LIMIT_POS: return (tl->iqr / VK_LN3) / (1.0 - u);
    case CASE_UNIFORM: return tl->iqr + tl->iqr;
    default: {
        double a = (tl->t0 - 1.0) * l;
        double b = (tl->t1 - 1.0) * log1p(-u);
        return exp(log_add(a, b) + log(tl->g.scale));
    }
    }
}

/* ---- From a point x to log u, log F and log f. ---- */

/* w = log u solving exp(t0 w) / t0 + exp(w) = z, for t0 > 0 and z > 0: the
 * shape function above its finite lower end.  h(w) = log of the left side is
 * increasing and convex, and each term alone bounds w from above, so Newton
 * from the smaller bound converges from above without overshoot. */
static double log_u_finite_end(double t0, double lz)
{
    double lt = log(t0);
    double w = (lz + lt) / t0;
    if (lz < w) w = lz;
    for (int k = 0; k < 200; k++) {
        double a = t0 * w - lt, b = w;
        double h = log_add(a, b) - lz;
        double m = a > b ? a : b;
        double ea = exp(a - m), eb = exp(b - m);
        double dh = (t0 * ea + eb) / (ea + eb);
        double step = h / dh;
        w -= step;
        if (!(fabs(step) > fabs(w) * 0x1p-52)) break;
    }
    return w;
}

/* log u of a point strictly inside the support, in the lower tail.  The
 * search finds u where it is a normal double; below 2^-1000 the tail form
 * takes over. */
template <class Sh>
static double log_u_shape(const TailLaw *tl, const Sh &sh, double x)
{
    const GlShape &g = tl->g;
    double target = (x - g.shift) / g.scale;
    if (!(target < tl->s_tail)) {
        auto ss = vk_search_form(sh, g.ksearch);
        int budget = 9999;
        double fat;
        double u = vk_zeroin(ss, VkEvalEnds(), target * g.ksearch, 0.0, 1.0, 0.0, &budget, &fat);
        if (u >= VK_TAIL_U) return log(u);
    }
    if (tl->t0 == 0) return target;
    /* (u^t0 - 1) / t0 = target: u^t0 = 1 + t0 target.  Only close to a finite
     * lower end (t0 > 0, 1 + t0 target small) does the term u of the other
     * side count, and there the distance from the end keeps the digits that
     * 1 + t0 target has lost. */
    double p = tl->t0 * target;
    if (tl->t0 > 0 && p < -0.5) {
        double z = (x - tl->L) / g.scale;
        if (!(z > 0)) return R_NegInf;
        return log_u_finite_end(tl->t0, log(z));
    }
    double lp = p <= DBL_MAX ? log1p(p) : log(-tl->t0) + log(-target);
    return lp / tl->t0;
}

/* log F or log f at x, in the lower half of the law. */
template <class Sh>
static double log_pd_shape(const TailLaw *tl, const Sh &sh, double x, bool density)
{
    const GlShape &g = tl->g;
    double q0 = tl->L, q1 = g.S(vk_runtime(1.0), g.th) * g.scale + g.shift;
    if (x < q0 || x > q1) return R_NegInf;
    if (x == q0 && !density) return R_NegInf;
    /* the upper end itself (the law may be so narrow that it lies in the
     * lower half): the density there, as the sweep gives it */
    if (x == q1 && density) return -log(g.dS(vk_runtime(1.0), g.th) * g.scale);
    double w = x == q0 ? R_NegInf : log_u_shape(tl, sh, x);
    if (!density) return w;
    /* log dS(u) = log(u^(t0 - 1) + (1 - u)^(t1 - 1)) */
    double a = (tl->t0 - 1.0) * w;
    double b = (tl->t1 - 1.0) * log1p(-exp(w));
    if (w == R_NegInf) a = tl->t0 > 1 ? R_NegInf : (tl->t0 == 1 ? 0.0 : R_PosInf);
    return -(log_add(a, b) + log(g.scale));
}

static double log_pd(const TailLaw *tl, double x, bool density)
{
    double med = tl->med, iqr = tl->iqr;
    switch (tl->kase) {
    case CASE_LIMIT_NEG: {
        double U = (VK_LN2 * iqr) / VK_LN3 + med;
        double e = ((x - med) / iqr) * VK_LN3;
        if (density) return x > U ? R_NegInf : log(VK_LN3_HALF / iqr) + e;
        return x >= U ? 0.0 : e - VK_LN2;
    }
    case CASE_LIMIT_POS: {
        double L = tl->L;
        if (density) return L > x ? R_NegInf : log(VK_LN3_HALF / iqr) + ((med - x) / iqr) * VK_LN3;
        if (x <= L) return R_NegInf;
        double d = ((L - x) / iqr) * VK_LN3;
        if (d > -1e-300) return log(x - L) - log(iqr) + log(VK_LN3);
        return log(-expm1(d));
    }
    case CASE_UNIFORM: {
        double lo = med - iqr, hi = med + iqr;
        if (x < lo || x > hi) return R_NegInf;
        if (density) return -log(hi - lo);
        return x == lo ? R_NegInf : log(x - lo) - log(hi - lo);
    }
    default: {
        double r = R_NaN;
        vk_with_shape(tl->g, [&](auto sh) { r = log_pd_shape(tl, sh, x, density); });
        return r;
    }
    }
}

void vk_tail_set(VkTailSet *ts, double med, double iqr, double chi, double xi)
{
    ts->ok = tail_law(&ts->tl, med, iqr, chi, xi);
    ts->infinite = ts->ok && vk_infinite_scale(vk_classify(med, iqr, chi, xi), iqr);
    ts->med = med;
}

double vk_tail_value(const VkTailSet *ts, double v, int what)
{
    if (vk_isnan(v)) return v;
    if (ts->infinite) {
        /* the law of an infinite iqr: F = 1/2 at every finite point */
        switch (what) {
        case 0: return vk_infinite_scale_quantile(exp(v), ts->med);
        case 1: return R_PosInf;
        case 2: return v < -DBL_MAX ? R_NegInf : (v > DBL_MAX ? 0.0 : -VK_LN2);
        default: return R_NegInf;
        }
    }
    if (!ts->ok) return R_NaN;
    switch (what) {
    case 0: return quantile_at_log(&ts->tl, v);
    case 1: return qdensity_at_log(&ts->tl, v);
    case 2: return log_pd(&ts->tl, v, false);
    default: return log_pd(&ts->tl, v, true);
    }
}

/* .Call entry: what = 0 quantile and 1 quantile density at log-probabilities
 * x; 2 log F and 3 log f at points x of the lower half of the law.  NA and
 * NaN elements are copied; a parameter set without a law gives NaN (the R
 * level calls this only after the ordinary call has answered it). */
extern "C" SEXP varkon_log_tail(SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP what)
{
    Params par;
    varkon_params(&par, x, med, iqr, chi, xi);
    int kind = Rf_asInteger(what);
    SEXP src = PROTECT(Rf_coerceVector(x, REALSXP));
    int n = Rf_length(src);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, n));
    const double *in = REAL(src);
    double *out = REAL(res);
    VkTailSet ts;
    vk_tail_set(&ts, par.med, par.iqr, par.chi, par.xi);
    for (int i = 0; i < n; i++) {
        out[i] = vk_tail_value(&ts, in[i], kind);
        /* a point can take a search of its own */
        if ((i & 15) == 15) vk_check_interrupt();
    }
    UNPROTECT(2);
    return res;
}

double vk_tail_density(double med, double iqr, double chi, double xi, double x)
{
    TailLaw tl;
    if (!tail_law(&tl, med, iqr, chi, xi)) return R_NaN;
    return exp(log_pd(&tl, x, true));
}

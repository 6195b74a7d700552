/* The distribution function and the density, by inversion of the quantile
 * function.  In the shape-function cases the points are visited from the
 * largest down, so that each root bounds the next search from above. */
#include "varkon.h"

extern "C" int cmp(const void *a, const void *b)
{
    double x = **(const double *const *) a;
    double y = **(const double *const *) b;
    if (vk_isnan(x)) return vk_isnan(y) ? 0 : 1;
    if (vk_isnan(y)) return -1;
    return (y > x) - (x > y);
}

/* Pointers to the elements in descending order, NaNs last; the pointer gives
 * both the value and the output index. */
static const double **sorted_pointers(const double *x, int n)
{
    if (n <= 0) return NULL;
    const double **ord = (const double **) R_alloc((size_t) n, sizeof(double *));
    for (int i = 0; i < n; i++) ord[i] = x + i;
    qsort(ord, (size_t) n, sizeof(double *), cmp);
    return ord;
}

static inline double upper_bracket(double prev)
{
    return (vk_isnan(prev) || prev > VK_NEAR_ONE) ? 1.0 : prev;
}

/* The u with f(u) == target.  A target that overflowed to an infinity lies
 * beyond either end of the support; a target rounded just past a finite end
 * leaves no sign change on [0, 1], so it is answered by that end. */
template <class Sh>
static inline double invert(const Sh &sh, double target, double upper, int *budget)
{
    if (target == R_PosInf) { *budget = 0; return 1.0; }
    if (target == R_NegInf) { *budget = 0; return 0.0; }
    double u = vk_zeroin(sh, target, 0.0, upper, 0.0, budget);
    if (vk_isnan(u) && !vk_isnan(target)) {
        if (target > sh.f(1.0)) u = 1.0;
        else if (target < sh.f(0.0)) u = 0.0;
    }
    return u;
}

/* Closed-form cases: index order, NaN copied bit for bit. */
template <class V>
static inline void index_loop(double *out, const double *x, int n, V value)
{
    for (int i = 0; i < n; i++) {
        double v = x[i];
        out[i] = vk_isnan(v) ? v : value(v);
    }
}

template <class Sh>
static void pgl_sweep(double *out, const double *q, int n, int maxit, const Sh &sh,
                      double scale, double shift, double L, double U)
{
    const double **ord = sorted_pointers(q, n);
    double prev = 1.0;
    for (int j = 0; j < n; j++) {
        double x = *ord[j];
        double r;
        if (vk_isnan(x)) {
            r = x;
        } else if (x <= L) {
            r = 0.0;
        } else if (x >= U) {
            r = 1.0;
        } else {
            int budget = maxit;
            r = invert(sh, (x - shift) / scale, upper_bracket(prev), &budget);
            if (budget < 0) Rf_warning("Reached maxit for q=%f", x);
        }
        out[ord[j] - q] = r;
        prev = r;
    }
}

extern "C" void varkon_do_pgl(double *out, const double *q, double med, double iqr,
                              double chi, double xi, int n, int maxit)
{
    ShapeCase kase = vk_classify(med, iqr, chi, xi);
    if (vk_fill_outcome(out, n, kase)) return;
    switch (kase) {
    case CASE_LIMIT_NEG: {
        double U = (VK_LN2 * iqr) / VK_LN3 + med;
        index_loop(out, q, n, [=](double x) {
            if (x < -DBL_MAX) return 0.0;
            if (x >= U) return 1.0;
            return pow(3.0, (x - med) / iqr) * 0.5;
        });
        return;
    }
    case CASE_LIMIT_POS: {
        double L = med - (VK_LN2 * iqr) / VK_LN3;
        index_loop(out, q, n, [=](double x) {
            if (x <= L) return 0.0;
            if (x > DBL_MAX) return 1.0;
            return 1.0 - pow(3.0, (med - x) / iqr) * 0.5;
        });
        return;
    }
    case CASE_UNIFORM: {
        double lo = med - iqr, hi = med + iqr, k = 1.0 / (hi - lo);
        index_loop(out, q, n, [=](double x) {
            if (x < lo) return 0.0;
            if (x >= hi) return 1.0;
            return (x - lo) * k;
        });
        return;
    }
    default:
        break;
    }
    GlShape g;
    vk_prepare(&g, kase, med, iqr, chi, xi);
    /* Closed forms of the support ends; an end at infinity only tests -Inf
     * or +Inf itself. */
    double L = R_NegInf, U = R_PosInf;
    double t0 = g.theta[0], t1 = g.theta[1];
    switch (g.kase) {
    case CASE_S2: if (t0 > 0) U = g.scale / t0 + g.shift; break;
    case CASE_S3: if (t0 > 0) L = g.shift - g.scale / t0; break;
    case CASE_S4:
        if (t0 > 0) L = g.shift - g.scale / t0;
        if (t1 > 0) U = g.scale / t1 + g.shift;
        break;
    default: break;
    }
    vk_with_shape(g, [&](auto sh) { pgl_sweep(out, q, n, maxit, sh, g.scale, g.shift, L, U); });
}

template <class Sh>
static void dgl_sweep(double *out, const double *x, int n, int maxit, const Sh &sh,
                      const GlShape &g)
{
    const double **ord = sorted_pointers(x, n);
    double scale = g.scale, shift = g.shift;
    double q0 = g.S(0.0, g.th) * scale + shift;
    double q1 = g.S(1.0, g.th) * scale + shift;
    double d0 = 1.0 / (g.dS(0.0, g.th) * scale);
    double d1 = 1.0 / (g.dS(1.0, g.th) * scale);
    double prev = 1.0;
    for (int j = 0; j < n; j++) {
        double v = *ord[j];
        double r;
        if (vk_isnan(v)) {
            r = v;
        } else if (v == q0) {
            r = d0;
            prev = 0.0;
        } else if (v == q1) {
            r = d1;
            prev = 1.0;
        } else if (q0 > v || v > q1) {
            r = 0.0;
        } else {
            int budget = maxit;
            double u = invert(sh, (v - shift) / scale, upper_bracket(prev), &budget);
            if (budget < 0) Rf_warning("Reached maxit for x=%f", v);
            r = 1.0 / (sh.df(u) * scale);
            prev = u;
        }
        out[ord[j] - x] = r;
    }
}

extern "C" void varkon_do_dgl(double *out, const double *x, double med, double iqr,
                              double chi, double xi, int n, int maxit)
{
    ShapeCase kase = vk_classify(med, iqr, chi, xi);
    if (vk_fill_outcome(out, n, kase)) return;
    switch (kase) {
    case CASE_LIMIT_NEG: {
        double U = (VK_LN2 * iqr) / VK_LN3 + med;
        double k = VK_LN3_HALF / iqr;
        index_loop(out, x, n, [=](double v) {
            return v > U ? 0.0 : pow(3.0, (v - med) / iqr) * k;
        });
        return;
    }
    case CASE_LIMIT_POS: {
        double L = med - (VK_LN2 * iqr) / VK_LN3;
        double k = VK_LN3_HALF / iqr;
        index_loop(out, x, n, [=](double v) {
            return L > v ? 0.0 : pow(3.0, (med - v) / iqr) * k;
        });
        return;
    }
    case CASE_UNIFORM: {
        double lo = med - iqr, hi = iqr + med, d = 1.0 / (hi - lo);
        index_loop(out, x, n, [=](double v) { return (v < lo || v > hi) ? 0.0 : d; });
        return;
    }
    default:
        break;
    }
    GlShape g;
    vk_prepare(&g, kase, med, iqr, chi, xi);
    vk_with_shape(g, [&](auto sh) { dgl_sweep(out, x, n, maxit, sh, g); });
}

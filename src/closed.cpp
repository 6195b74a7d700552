/* The quantile function and the quantile density: closed forms, one pass in
 * index order. */
#include "varkon.h"
#include "numeric.h"
#include "shape.h"
#include "range.h"
#include "closed.h"
#include "threads.h"

/* Shared element loop over [begin, end): NaN copied bit for bit, a
 * probability outside [0, 1] gives NaN and sets the flag, any other goes
 * through value(u). */
template <class V>
static inline bool prob_range(double *out, const double *p, int begin, int end, V value)
{
    bool outside = false;
    for (int i = begin; i < end; i++) {
        double u = p[i];
        /* One test for the common case; it fails for a NaN too. */
        if (u >= 0 && u <= 1) {
            /* -0 is taken as +0: 1 / u and a power of u with an odd
             * negative exponent would otherwise change sign there. */
            out[i] = value(u + 0.0);
        } else if (vk_isnan(u)) {
            out[i] = u;
        } else {
            out[i] = R_NaN;
            outside = true;
        }
    }
    return outside;
}

/* The loop on as many threads as the length allows (with threads false, on
 * the calling thread only, which may itself be a worker thread); each
 * element is computed alone, so the bits do not depend on the split.  The
 * flags of the blocks are combined when the threads are done. */
template <class V>
static inline bool prob_loop(double *out, const double *p, int n, bool threads, V value)
{
    int k = threads ? vk_threads_for(n, VK_GRAIN_CLOSED) : 1;
    /* A long loop on one thread still goes in blocks, to look for an
     * interrupt between them. */
    if (k <= 1 && !(threads && n > VK_POLL_BLOCK)) return prob_range(out, p, 0, n, value);
    return vk_run_dynamic(n, k <= 1 ? VK_POLL_BLOCK : VK_DYNAMIC_BLOCK, k,
                          [&](int b, int e, int) { return prob_range(out, p, b, e, value); });
}

/* The workers without their warning, which they return instead: with
 * threads false they call nothing of R, so the recycled sets can run them on
 * worker threads. */
bool vk_qgl_quiet(double *out, const double *p, double med, double iqr,
                  double chi, double xi, int n, bool threads)
{
    bool warn = false;
    ShapeCase kase = vk_classify(med, iqr, chi, xi);
    if (vk_fill_quiet(out, n, kase, &warn)) return warn;
    if (!vk_with_quantile(kase, med, iqr, chi, xi,
                          [&](auto Q) { warn = prob_loop(out, p, n, threads, Q); })) {
        vk_fill_quiet(out, n, FILL_NAN_WARN, &warn);
    }
    return warn;
}

bool vk_qdgl_quiet(double *out, const double *p, double med, double iqr,
                   double chi, double xi, int n, bool threads)
{
    bool warn = false;
    ShapeCase kase = vk_classify(med, iqr, chi, xi);
    if (vk_fill_quiet(out, n, kase, &warn)) return warn;
    switch (kase) {
    case CASE_LIMIT_NEG: {
        double c = iqr / VK_LN3;
        warn = prob_loop(out, p, n, threads, [=](double u) { return c / u; });
        break;
    }
    case CASE_LIMIT_POS: {
        double c = iqr / VK_LN3;
        warn = prob_loop(out, p, n, threads, [=](double u) { return c / (1.0 - u); });
        break;
    }
    case CASE_UNIFORM: {
        /* The width of the law, not the difference of its rounded ends,
         * which cancels when med is much larger than iqr. */
        double c = iqr + iqr;
        warn = prob_loop(out, p, n, threads, [=](double) { return c; });
        break;
    }
    default: {
        GlShape g;
        if (!vk_prepare(&g, kase, med, iqr, chi, xi)) {
            vk_fill_quiet(out, n, FILL_NAN_WARN, &warn);
            return warn;
        }
        double scale = g.scale;
        bool wide = scale <= DBL_MAX;
        vk_with_shape(g, [&](auto sh) {
            warn = prob_loop(out, p, n, threads, [=](double u) {
                double r = sh.df(u) * scale;
                /* an intermediate overflow, not the quantile density itself */
                if (!(r <= DBL_MAX) && wide && u > 0 && u < 1) r = vk_wide_qdensity(sh, u, scale);
                return r;
            });
        });
        break;
    }
    }
    return warn;
}

extern "C" void varkon_do_qgl(double *out, const double *p, double med,
                              double iqr, double chi, double xi, int n)
{
    if (vk_qgl_quiet(out, p, med, iqr, chi, xi, n, true)) Rf_warning("NaNs produced");
}

extern "C" void varkon_do_qdgl(double *out, const double *p, double med,
                               double iqr, double chi, double xi, int n)
{
    if (vk_qdgl_quiet(out, p, med, iqr, chi, xi, n, true)) Rf_warning("NaNs produced");
}

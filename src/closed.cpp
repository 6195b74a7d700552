/* The quantile function and the quantile density: closed forms, one pass in
 * index order. */
#include "varkon.h"

/* Shared element loop: NaN copied bit for bit, a probability outside [0, 1]
 * gives NaN and sets the flag, any other goes through value(u). */
template <class V>
static inline bool prob_loop(double *out, const double *p, int n, V value)
{
    bool outside = false;
    for (int i = 0; i < n; i++) {
        double u = p[i];
        /* One test for the common case; it fails for a NaN too. */
        if (u >= 0 && u <= 1) {
            out[i] = value(u);
        } else if (vk_isnan(u)) {
            out[i] = u;
        } else {
            out[i] = R_NaN;
            outside = true;
        }
    }
    return outside;
}

extern "C" void varkon_do_qgl(double *out, const double *p, double med,
                              double iqr, double chi, double xi, int n)
{
    ShapeCase kase = vk_classify(med, iqr, chi, xi);
    if (vk_fill_outcome(out, n, kase)) return;
    bool outside = false;
    if (!vk_with_quantile(kase, med, iqr, chi, xi,
                          [&](auto Q) { outside = prob_loop(out, p, n, Q); })) {
        vk_fill_outcome(out, n, FILL_NAN_WARN);
        return;
    }
    if (outside) Rf_warning("NaNs produced");
}

extern "C" void varkon_do_qdgl(double *out, const double *p, double med,
                               double iqr, double chi, double xi, int n)
{
    ShapeCase kase = vk_classify(med, iqr, chi, xi);
    if (vk_fill_outcome(out, n, kase)) return;
    bool outside = false;
    switch (kase) {
    case CASE_LIMIT_NEG: {
        double c = iqr / VK_LN3;
        outside = prob_loop(out, p, n, [=](double u) { return c / u; });
        break;
    }
    case CASE_LIMIT_POS: {
        double c = iqr / VK_LN3;
        outside = prob_loop(out, p, n, [=](double u) { return c / (1.0 - u); });
        break;
    }
    case CASE_UNIFORM: {
        double c = (med + iqr) - (med - iqr);
        outside = prob_loop(out, p, n, [=](double) { return c; });
        break;
    }
    default: {
        GlShape g;
        if (!vk_prepare(&g, kase, med, iqr, chi, xi)) {
            vk_fill_outcome(out, n, FILL_NAN_WARN);
            return;
        }
        double scale = g.scale;
        vk_with_shape(g, [&](auto sh) {
            outside = prob_loop(out, p, n, [=](double u) { return sh.df(u) * scale; });
        });
        break;
    }
    }
    if (outside) Rf_warning("NaNs produced");
}

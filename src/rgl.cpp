/* Random variates by inversion: each variate is the quantile of one uniform
 * draw, with the same operations as the quantile function. */
#include "varkon.h"

template <class V> static inline void draw_loop(double *out, int n, V value)
{
    for (int i = 0; i < n; i++) {
        double u = unif_rand();
        out[i] = value(u);
    }
}

extern "C" void varkon_do_rgl(double *out, double med, double iqr, double chi,
                              double xi, int n)
{
    ShapeCase kase = vk_classify(med, iqr, chi, xi);
    /* The random state is fetched and stored back on every path, also when
     * nothing is drawn. */
    GetRNGstate();
    if (vk_fill_outcome(out, n, kase)) {
        PutRNGstate();
        return;
    }
    switch (kase) {
    case CASE_LIMIT_NEG: {
        double c = iqr / VK_LN3;
        draw_loop(out, n, [=](double u) { return log(u + u) * c + med; });
        break;
    }
    case CASE_LIMIT_POS: {
        double c = -iqr / VK_LN3;
        draw_loop(out, n, [=](double u) { return log(2.0 - (u + u)) * c + med; });
        break;
    }
    case CASE_UNIFORM: {
        double hi = iqr + med, lo = med - iqr;
        draw_loop(out, n, [=](double u) { return u * hi + (1.0 - u) * lo; });
        break;
    }
    default: {
        GlShape g;
        vk_prepare(&g, kase, med, iqr, chi, xi);
        double scale = g.scale, shift = g.shift;
        vk_with_shape(g, [&](auto sh) {
            draw_loop(out, n, [=](double u) { return sh.f(u) * scale + shift; });
        });
        break;
    }
    }
    PutRNGstate();
}

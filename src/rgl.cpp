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
    /* A degenerate shape is answered like an invalid one: nothing drawn. */
    if (!vk_with_quantile(kase, med, iqr, chi, xi, [&](auto Q) { draw_loop(out, n, Q); }))
        vk_fill_outcome(out, n, FILL_NAN_WARN);
    PutRNGstate();
}

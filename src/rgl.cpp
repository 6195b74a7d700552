/* Random variates by inversion: each variate is the quantile of one uniform
 * draw, with the same operations as the quantile function. */
#include "varkon.h"
#include "shape.h"
#include "closed.h"
#include "threads.h"

/* The draws come from R's single random stream, so they are taken in order
 * on this thread, straight into the output; the quantiles of a long output
 * are then computed in place on several threads (each element alone, so the
 * bits do not depend on the split). */
template <class V> static inline void draw_loop(double *out, int n, V value)
{
    int k = vk_threads_for(n, VK_GRAIN_CLOSED);
    /* Interrupts are looked for between blocks of draws; the random state is
     * then left where it was before the call. */
    for (int b = 0; b < n; b += VK_POLL_BLOCK) {
        int e = n - b > VK_POLL_BLOCK ? b + VK_POLL_BLOCK : n;
        if (k <= 1) {
            for (int i = b; i < e; i++) {
                double u = unif_rand();
                out[i] = value(u);
            }
        } else {
            for (int i = b; i < e; i++) out[i] = unif_rand();
        }
        if (e < n) vk_check_interrupt();
    }
    if (k <= 1) return;
    vk_run_dynamic(n, VK_DYNAMIC_BLOCK, k, [&](int b, int e, int) {
        for (int i = b; i < e; i++) out[i] = value(out[i]);
        return false;
    });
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

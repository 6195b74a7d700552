/* The lower tail of a law past the double range, for the sweeps
 * (logtail.cpp). */
#ifndef VARKON_TAILS_H
#define VARKON_TAILS_H

#include "varkon.h"
#include "numeric.h"
#include "shape.h"

/* Everything the tail forms need of a law, once per call. */
typedef struct {
    ShapeCase kase;       /* after the preparation (S1 .. S4, C4, limits, uniform) */
    GlShape g;
    double t0, t1;        /* exponents of u and of 1 - u; 0 for a logarithm */
    double L;             /* lower end of the support (-Inf if open) */
    double s_tail;        /* S(2^-1000): below it the tail forms hold */
    double med, iqr;
} TailLaw;

/* A law's tail forms with the infinite-iqr limit, prepared once. */
typedef struct {
    TailLaw tl;
    bool ok, infinite;
    double med;
} VkTailSet;
VK_HIDDEN void vk_tail_set(VkTailSet *ts, double med, double iqr, double chi, double xi);
/* what = 0 the quantile and 1 the quantile density at a log-probability v,
 * 2 log F and 3 log f at a point v of the lower half; NaN copied, NaN for a
 * set without a law.  No R call: any thread. */
VK_HIDDEN double vk_tail_value(const VkTailSet *ts, double v, int what);

/* The density at a point x of the lower tail of (med, iqr, chi, xi) whose
 * probability lies below every double, from log u formed without u itself
 * (NaN for a set without a law).  No R call: any thread. */
VK_HIDDEN double vk_tail_density(double med, double iqr, double chi, double xi, double x);

#endif

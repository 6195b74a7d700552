/* The floating-point basics of the core: the constants that the formulas
 * use as exact doubles (logarithms, the case thresholds of xi, 2^-51 and
 * 1 - 2^-51), an inline NaN test, and a way to keep a constant from being
 * folded at compile time.  Nearly every part of the library needs one of
 * these and nothing else of the shapes, so they stand apart. */
#ifndef VARKON_NUMERIC_H
#define VARKON_NUMERIC_H

#include "varkon.h"

#define VK_LN2 0.6931471805599453
#define VK_LN3 1.0986122886681098
#define VK_LN3_HALF 0.5493061443340549
#define VK_XI_LAMBDA2 0.014928749927334062
#define VK_XI_LAMBDA1 0.05278640450004207
#define VK_EPS2 4.440892098500626e-16   /* 2^-51 */
#define VK_NEAR_ONE 0.9999999999999996  /* 1 - 2^-51 */

/* The NaN test, inline: R's ISNAN is an out-of-line call into the
 * interpreter in C++ code, paid once per element and per comparison.  True
 * for every NaN, NA included. */
static inline bool vk_isnan(double x)
{
    return x != x;
}

/* A constant hidden from the optimiser: shape functions at fixed points must
 * be evaluated by the run-time math library, as at any other point, never
 * folded at compile time with a differently rounded log or pow. */
static inline double vk_runtime(double v)
{
    volatile double w = v;
    return w;
}

#endif

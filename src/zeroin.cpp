/* The exported bracketed Newton search, over any function and derivative of
 * the shape-function type; the workers use the same search inlined. */
#include "varkon.h"
#include "shape.h"
#include "zeroin.h"

extern "C" double varkon_zeroin_Newton(double target, double lower, double upper,
                                       ShapeFn f, ShapeFn df, const double *theta,
                                       double tol, int *maxit)
{
    ShapePtr sh = {f, df, theta};
    double fat;
    return vk_zeroin(sh, VkEvalEnds(), target, lower, upper, tol, maxit, &fat);
}

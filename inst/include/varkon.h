/* varkon: native interface for other packages.
 *
 * A package that lists
 *     LinkingTo: varkon
 *     Imports: varkon
 * in its DESCRIPTION (and imports something from varkon in its NAMESPACE, so
 * that varkon's shared library is loaded first) can include this header and
 * call the compiled core of varkon directly:
 *
 *     #include <varkon.h>
 *     ...
 *     varkon_do_pgl(out, q, med, iqr, chi, xi, n, 2000);
 *
 * Every function below is a small inline wrapper that looks the routine up
 * once with R_GetCCallable("varkon", name) and then calls it; nothing has to
 * be linked against varkon's shared library.  The routines behave exactly as
 * the ones behind varkon's R functions: the same bits, the same R warnings
 * ("NaNs produced", "Reached maxit for q=%f", "Reached maxit for x=%f").  The
 * workers may raise R warnings and varkon_params may raise R errors, so call
 * them where R may do so (from code run by .Call, not from another thread).
 * varkon_do_pgl and varkon_do_dgl take their scratch memory from R_alloc; it
 * is released when the .Call that runs them returns.
 *
 * Plain C (C99 or later) and C++.
 */
#ifndef VARKON_API_H
#define VARKON_API_H

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define VARKON_INLINE static inline
#else
#define VARKON_INLINE static
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* varkon's own sources define the two types in their internal header. */
#ifndef VARKON_CORE_H
/* The four parameters, in the order in which every worker takes them. */
typedef struct {
    double med; /* median */
    double iqr; /* interquartile range, > 0 */
    double chi; /* asymmetry, in (-1, 1), or -1 or +1 with xi = 0 */
    double xi;  /* steepness, in (0, 1), or 0 at chi = -1 or +1 */
} Params;

/* A shape function or its derivative in u: u and the shape vector (which is
 * null for the logistic shape S1, one double for S2 and S3, two for S4). */
typedef double (*ShapeFn)(double u, const double *theta);
#endif

#define VARKON_CALLABLE(name, type) \
    static type fun = NULL;         \
    if (fun == NULL) fun = (type) R_GetCCallable("varkon", name)

/* Reads the parameters the way varkon's .Call entry points do: x (the data
 * argument) and the four parameter objects must be numeric; med of length 4
 * carries all four parameters, otherwise iqr, chi and xi have length at most
 * 1.  Raises the R errors "Non-numeric argument", "iqr must be of length 1",
 * "chi must be of length 1", "xi must be of length 1" and
 * "med must be of length 1 or 4". */
VARKON_INLINE void varkon_params(Params *par, SEXP x, SEXP med, SEXP iqr,
                                 SEXP chi, SEXP xi)
{
    typedef void (*fn_t)(Params *, SEXP, SEXP, SEXP, SEXP, SEXP);
    VARKON_CALLABLE("varkon_params", fn_t);
    fun(par, x, med, iqr, chi, xi);
}

/* ---- Array workers: result[i] for source[i], i = 0 .. n - 1. ---- */

/* Quantile function at probabilities p. */
VARKON_INLINE void varkon_do_qgl(double *result, const double *p, double med,
                                 double iqr, double chi, double xi, int n)
{
    typedef void (*fn_t)(double *, const double *, double, double, double,
                         double, int);
    VARKON_CALLABLE("varkon_do_qgl", fn_t);
    fun(result, p, med, iqr, chi, xi, n);
}

/* Quantile density (derivative of the quantile function) at p. */
VARKON_INLINE void varkon_do_qdgl(double *result, const double *p, double med,
                                  double iqr, double chi, double xi, int n)
{
    typedef void (*fn_t)(double *, const double *, double, double, double,
                         double, int);
    VARKON_CALLABLE("varkon_do_qdgl", fn_t);
    fun(result, p, med, iqr, chi, xi, n);
}

/* Distribution function at points q; maxit is the budget of each root
 * search (a negative result budget warns "Reached maxit for q=%f"). */
VARKON_INLINE void varkon_do_pgl(double *result, const double *q, double med,
                                 double iqr, double chi, double xi, int n,
                                 int maxit)
{
    typedef void (*fn_t)(double *, const double *, double, double, double,
                         double, int, int);
    VARKON_CALLABLE("varkon_do_pgl", fn_t);
    fun(result, q, med, iqr, chi, xi, n, maxit);
}

/* Density at points x, with the same budget rule. */
VARKON_INLINE void varkon_do_dgl(double *result, const double *x, double med,
                                 double iqr, double chi, double xi, int n,
                                 int maxit)
{
    typedef void (*fn_t)(double *, const double *, double, double, double,
                         double, int, int);
    VARKON_CALLABLE("varkon_do_dgl", fn_t);
    fun(result, x, med, iqr, chi, xi, n, maxit);
}

/* n variates from R's uniform stream; the worker itself calls GetRNGstate
 * and PutRNGstate. */
VARKON_INLINE void varkon_do_rgl(double *result, double med, double iqr,
                                 double chi, double xi, int n)
{
    typedef void (*fn_t)(double *, double, double, double, double, int);
    VARKON_CALLABLE("varkon_do_rgl", fn_t);
    fun(result, med, iqr, chi, xi, n);
}

/* ---- Shape functions S1 to S4 and their derivatives dS1 to dS4. ---- */

#define VARKON_SHAPE(name)                                    \
    VARKON_INLINE double name(double u, const double *theta) \
    {                                                         \
        VARKON_CALLABLE(#name, ShapeFn);                      \
        return fun(u, theta);                                 \
    }
/* S1(u) = log(u) - log(1 - u)                                     (theta null)
 * S2(u) = log(u) - (pow(1 - u, t) - 1) / t                        (t = theta[0])
 * S3(u) = (pow(u, t) - 1) / t - log(1 - u)                        (t = theta[0])
 * S4(u) = (pow(u, t0) - 1) / t0 - (pow(1 - u, t1) - 1) / t1  (t0, t1 = theta) */
VARKON_SHAPE(varkon_do_S1)
VARKON_SHAPE(varkon_do_S2)
VARKON_SHAPE(varkon_do_S3)
VARKON_SHAPE(varkon_do_S4)
VARKON_SHAPE(varkon_do_dS1)
VARKON_SHAPE(varkon_do_dS2)
VARKON_SHAPE(varkon_do_dS3)
VARKON_SHAPE(varkon_do_dS4)
#undef VARKON_SHAPE

/* ---- Root finder and the comparator of the sorted sweep. ---- */

/* Bracketed Newton search for f(u) == target on [lower, upper] (widened to
 * [0, 1] when that does not bracket the root).  *maxit: in, the budget (B
 * allows B + 1 passes; below -1, no practical limit); out, 0 when an end was
 * the root, k - 1 when the k-th pass converged, -1 when the budget ran out
 * (the last iterate is returned), unchanged when target is NaN (returned as
 * is) or no sign change was found (R_NaN returned). */
VARKON_INLINE double varkon_zeroin_Newton(double target, double lower,
                                          double upper, ShapeFn f, ShapeFn df,
                                          const double *theta, double tol,
                                          int *maxit)
{
    typedef double (*fn_t)(double, double, double, ShapeFn, ShapeFn,
                           const double *, double, int *);
    VARKON_CALLABLE("varkon_zeroin_Newton", fn_t);
    return fun(target, lower, upper, f, df, theta, tol, maxit);
}

/* qsort comparator over pointers to doubles: descending order, every NaN
 * (NA included) last. */
VARKON_INLINE int cmp(const void *a, const void *b)
{
    typedef int (*fn_t)(const void *, const void *);
    VARKON_CALLABLE("cmp", fn_t);
    return fun(a, b);
}

#undef VARKON_CALLABLE

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VARKON_API_H */

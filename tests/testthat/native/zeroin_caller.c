/* Native callers of the root finder, the comparator and the shape functions,
 * reached by name through the installed library as any other native code
 * would.  The function arguments are wrapped so that a test can count how
 * often the search evaluates each of them. */
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <R.h>
#include <Rinternals.h>

typedef double (*ShapeFn)(double u, const double *theta);

double varkon_do_S1(double u, const double *theta);
double varkon_do_S2(double u, const double *theta);
double varkon_do_S3(double u, const double *theta);
double varkon_do_S4(double u, const double *theta);
double varkon_do_dS1(double u, const double *theta);
double varkon_do_dS2(double u, const double *theta);
double varkon_do_dS3(double u, const double *theta);
double varkon_do_dS4(double u, const double *theta);
double varkon_zeroin_Newton(double target, double lower, double upper,
                            ShapeFn f, ShapeFn df, const double *theta,
                            double tol, int *maxit);
int cmp(const void *a, const void *b);

static ShapeFn by_name(const char *name)
{
    static const struct { const char *name; ShapeFn fn; } table[] = {
        {"S1", varkon_do_S1}, {"S2", varkon_do_S2},
        {"S3", varkon_do_S3}, {"S4", varkon_do_S4},
        {"dS1", varkon_do_dS1}, {"dS2", varkon_do_dS2},
        {"dS3", varkon_do_dS3}, {"dS4", varkon_do_dS4}};
    for (size_t i = 0; i < sizeof table / sizeof table[0]; i++)
        if (strcmp(name, table[i].name) == 0) return table[i].fn;
    Rf_error("unknown shape function '%s'", name);
    return NULL;
}

/* The search sees these counting wrappers; the theta pointer it hands them
 * is recorded so that a test can see that it is passed through unchanged. */
static ShapeFn f_real, df_real;
static int n_f, n_df, theta_ok;
static const double *theta_seen;

static double f_counted(double u, const double *theta)
{
    n_f++;
    if (theta != theta_seen) theta_ok = 0;
    return f_real(u, theta);
}
static double df_counted(double u, const double *theta)
{
    n_df++;
    if (theta != theta_seen) theta_ok = 0;
    return df_real(u, theta);
}

/* c(result, maxit on return, calls of f, calls of df, theta passed through) */
SEXP inv_zeroin(SEXP target, SEXP lower, SEXP upper, SEXP f, SEXP df,
               SEXP theta, SEXP tol, SEXP maxit)
{
    f_real = by_name(CHAR(STRING_ELT(f, 0)));
    df_real = by_name(CHAR(STRING_ELT(df, 0)));
    const double *th = Rf_length(theta) ? REAL(theta) : NULL;
    n_f = n_df = 0;
    theta_ok = 1;
    theta_seen = th;
    int budget = INTEGER(maxit)[0];
    double r = varkon_zeroin_Newton(REAL(target)[0], REAL(lower)[0], REAL(upper)[0],
                                    f_counted, df_counted, th, REAL(tol)[0], &budget);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, 5));
    REAL(out)[0] = r;
    /* an integer NA must come back as the plain number it is, not as NA */
    REAL(out)[1] = (double) budget;
    REAL(out)[2] = n_f;
    REAL(out)[3] = n_df;
    REAL(out)[4] = theta_ok;
    UNPROTECT(1);
    return out;
}

/* The exported shape function or derivative of that name at every u. */
SEXP inv_shape(SEXP name, SEXP u, SEXP theta)
{
    ShapeFn fn = by_name(CHAR(STRING_ELT(name, 0)));
    const double *th = Rf_length(theta) ? REAL(theta) : NULL;
    int n = Rf_length(u);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    for (int i = 0; i < n; i++) REAL(out)[i] = fn(REAL(u)[i], th);
    UNPROTECT(1);
    return out;
}

/* 1-based visiting order of the elements of x after qsort with cmp. */
SEXP inv_cmp_order(SEXP x)
{
    int n = Rf_length(x);
    const double **p = (const double **) R_alloc((size_t) (n ? n : 1), sizeof(double *));
    for (int i = 0; i < n; i++) p[i] = REAL(x) + i;
    qsort(p, (size_t) n, sizeof(double *), cmp);
    SEXP out = PROTECT(Rf_allocVector(INTSXP, n));
    for (int i = 0; i < n; i++) INTEGER(out)[i] = (int) (p[i] - REAL(x)) + 1;
    UNPROTECT(1);
    return out;
}

/* cmp(&&x[i], &&y[i]) for every i. */
SEXP inv_cmp_pair(SEXP x, SEXP y)
{
    int n = Rf_length(x);
    SEXP out = PROTECT(Rf_allocVector(INTSXP, n));
    for (int i = 0; i < n; i++) {
        const double *a = REAL(x) + i, *b = REAL(y) + i;
        INTEGER(out)[i] = cmp(&a, &b);
    }
    UNPROTECT(1);
    return out;
}

/* The C library's pow, element by element, the shorter argument recycled. */
SEXP inv_pow(SEXP x, SEXP y)
{
    int nx = Rf_length(x), ny = Rf_length(y);
    int n = (nx == 0 || ny == 0) ? 0 : (nx > ny ? nx : ny);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    for (int i = 0; i < n; i++) REAL(out)[i] = pow(REAL(x)[i % nx], REAL(y)[i % ny]);
    UNPROTECT(1);
    return out;
}

/* x moved by k representable doubles (k > 0 upward, k < 0 downward). */
SEXP inv_ulps(SEXP x, SEXP k)
{
    int n = Rf_length(k);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    double v = REAL(x)[0];
    for (int i = 0; i < n; i++) {
        int s = INTEGER(k)[i];
        double w = v;
        for (int j = 0; j < abs(s); j++) w = nextafter(w, s > 0 ? INFINITY : -INFINITY);
        REAL(out)[i] = w;
    }
    UNPROTECT(1);
    return out;
}

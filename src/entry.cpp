/* The R-callable entry points: read the parameters, coerce the input, hand
 * plain arrays to a worker.  Every argument error comes before anything is
 * allocated. */
#include "varkon.h"
#include "intake.h"
#include <limits.h>
#include <stdlib.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif
#ifdef _OPENMP
#include <omp.h>
#endif

/* Element counts are ints: a longer vector is refused before anything is
 * read or copied. */
void vk_check_lengths(SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi)
{
    if (Rf_xlength(x) > INT_MAX || Rf_xlength(med) > INT_MAX || Rf_xlength(iqr) > INT_MAX ||
        Rf_xlength(chi) > INT_MAX || Rf_xlength(xi) > INT_MAX)
        Rf_error("long vectors are not supported");
}

/* The physical memory in bytes (Inf where unknown), or the environment
 * variable VARKON_MEMORY_LIMIT when it holds a positive number: an output
 * larger than this is refused rather than attempted, since on a system that
 * overcommits memory the attempt may succeed and the first writes then fail. */
static double memory_at_hand(void)
{
    const char *env = getenv("VARKON_MEMORY_LIMIT");
    if (env && *env) {
        char *end;
        double d = strtod(env, &end);
        if (*end == '\0' && d > 0) return d;
    }
#if defined(_WIN32)
    MEMORYSTATUSEX st;
    st.dwLength = sizeof st;
    if (GlobalMemoryStatusEx(&st)) return (double) st.ullTotalPhys;
    return R_PosInf;
#elif defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && size > 0) return (double) pages * (double) size;
    return R_PosInf;
#else
    return R_PosInf;
#endif
}

int vk_variate_count(SEXP n, double bytes)
{
    R_xlen_t len = Rf_xlength(n);
    double k = (double) len;
    if (len == 1) {
        k = Rf_asReal(n);
        if (ISNAN(k) || k < 0) Rf_error("n must be > 0");
        if (k > INT_MAX) Rf_error("n is too large");
        if (k != floor(k)) Rf_error("n must be a whole number");
    }
    if (k > INT_MAX || k * bytes > memory_at_hand()) Rf_error("n is too large");
    return (int) k;
}

extern "C" void varkon_params(Params *par, SEXP x, SEXP med, SEXP iqr, SEXP chi,
                              SEXP xi)
{
    if (!Rf_isNumeric(x) || !Rf_isNumeric(med) || !Rf_isNumeric(iqr) ||
        !Rf_isNumeric(chi) || !Rf_isNumeric(xi))
        Rf_error("Non-numeric argument");
    vk_check_lengths(x, med, iqr, chi, xi);
    int len = Rf_length(med);
    if (len == 1) {
        if (Rf_length(iqr) > 1) Rf_error("iqr must be of length 1");
        if (Rf_length(chi) > 1) Rf_error("chi must be of length 1");
        if (Rf_length(xi) > 1) Rf_error("xi must be of length 1");
        par->med = Rf_asReal(med);
        par->iqr = Rf_asReal(iqr);
        par->chi = Rf_asReal(chi);
        par->xi = Rf_asReal(xi);
    } else if (len == 4) {
        /* An integer or logical vector is converted rather than rejected;
         * the copy is read at once, before anything else is allocated. */
        const double *v = REAL(TYPEOF(med) == REALSXP ? med : Rf_coerceVector(med, REALSXP));
        par->med = v[0];
        par->iqr = v[1];
        par->chi = v[2];
        par->xi = v[3];
    } else {
        Rf_error("med must be of length 1 or 4");
    }
}

typedef void (*ClosedWorker)(double *, const double *, double, double, double,
                             double, int);
typedef void (*InvertWorker)(double *, const double *, double, double, double,
                             double, int, int);

static SEXP call_closed(ClosedWorker worker, SEXP p, SEXP med, SEXP iqr,
                        SEXP chi, SEXP xi)
{
    Params par;
    varkon_params(&par, p, med, iqr, chi, xi);
    SEXP src = PROTECT(Rf_coerceVector(p, REALSXP));
    int n = Rf_length(src);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, n));
    worker(REAL(res), REAL(src), par.med, par.iqr, par.chi, par.xi, n);
    UNPROTECT(2);
    return res;
}

static SEXP call_invert(InvertWorker worker, SEXP x, SEXP med, SEXP iqr,
                        SEXP chi, SEXP xi, SEXP maxit)
{
    Params par;
    varkon_params(&par, x, med, iqr, chi, xi);
    SEXP src = PROTECT(Rf_coerceVector(x, REALSXP));
    int n = Rf_length(src);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, n));
    int budget = Rf_asInteger(maxit);
    worker(REAL(res), REAL(src), par.med, par.iqr, par.chi, par.xi, n, budget);
    UNPROTECT(2);
    return res;
}

extern "C" {

SEXP varkon_qgl(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi)
{
    return call_closed(varkon_do_qgl, p, med, iqr, chi, xi);
}

SEXP varkon_qdgl(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi)
{
    return call_closed(varkon_do_qdgl, p, med, iqr, chi, xi);
}

SEXP varkon_pgl(SEXP q, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit)
{
    return call_invert(varkon_do_pgl, q, med, iqr, chi, xi, maxit);
}

SEXP varkon_dgl(SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit)
{
    return call_invert(varkon_do_dgl, x, med, iqr, chi, xi, maxit);
}

SEXP varkon_rgl(SEXP n, SEXP med, SEXP iqr, SEXP chi, SEXP xi)
{
    Params par;
    varkon_params(&par, n, med, iqr, chi, xi);
    /* One element is a count; any other length asks for that many. */
    int k = vk_variate_count(n, sizeof(double));
    SEXP res = PROTECT(Rf_allocVector(REALSXP, k));
    if (k != 0) varkon_do_rgl(REAL(res), par.med, par.iqr, par.chi, par.xi, k);
    UNPROTECT(1);
    return res;
}

} /* extern "C" */

/* The processors available to this process: the most threads worth asking
 * for. */
extern "C" SEXP varkon_threads_procs(void)
{
#ifdef _OPENMP
    int k = omp_get_num_procs();
    return Rf_ScalarInteger(k < 1 ? 1 : k);
#else
    return Rf_ScalarInteger(1);
#endif
}

/* Registration with R: the five .Call entry points by their own names, and
 * the native routines that other packages reach through R_GetCCallable (the
 * header inst/include/varkon.h wraps each one for them). */
#include "varkon.h"
#include "threads.h"
#include <R_ext/Rdynload.h>
#include "mixture.h"

/* The objective of the fits (src/fit.cpp), called by the R code only. */
extern "C" SEXP varkon_fit_objective(SEXP x, SEXP par, SEXP mode, SEXP weights);
/* The same, warm-started from the caller's last evaluation (src/fit.cpp). */
extern "C" SEXP varkon_fit_objective_warm(SEXP x, SEXP par, SEXP mode, SEXP weights,
                                          SEXP cache);
/* The local optimiser of the fits and the objective at many points
 * (src/optim.cpp). */
extern "C" SEXP varkon_fit_local(SEXP x, SEXP weights, SEXP z, SEXP mode, SEXP active,
                                 SEXP pin, SEXP control);
extern "C" SEXP varkon_fit_values(SEXP x, SEXP weights, SEXP z, SEXP mode, SEXP pin);
/* The likelihood of censored, interval, rounded and truncated samples
 * (src/interval.cpp). */
extern "C" SEXP varkon_interval_loglik(SEXP pts, SEXP lo, SEXP hi, SEXP w, SEXP win,
                                       SEXP par, SEXP what);
/* The five functions off their default flags with recycled parameters
 * (src/flags.cpp). */
extern "C" SEXP varkon_qgl_flags(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP lower,
                                 SEXP logp);
extern "C" SEXP varkon_qdgl_flags(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP lower,
                                  SEXP logp);
extern "C" SEXP varkon_pgl_flags(SEXP q, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit,
                                 SEXP lower, SEXP logp);
extern "C" SEXP varkon_dgl_flags(SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit);
/* Per-observation log densities and scores (src/scores.cpp), for regression. */
extern "C" SEXP varkon_gl_scores(SEXP x, SEXP u, SEXP w, SEXP med, SEXP iqr,
                                 SEXP chi, SEXP xi);
extern "C" SEXP varkon_gl_scores_warm(SEXP x, SEXP v, SEXP med, SEXP iqr, SEXP chi,
                                      SEXP xi, SEXP nobs);

/* The bootstrap's refits in one call (src/boot.cpp). */
extern "C" SEXP varkon_boot_refits(SEXP y, SEXP weights, SEXP z, SEXP mode, SEXP control);
/* The global search of the fits (src/search.cpp). */
extern "C" SEXP varkon_fit_global(SEXP y, SEXP weights, SEXP mode, SEXP starts, SEXP maxit);
extern "C" SEXP varkon_fit_hold(SEXP ext, SEXP est, SEXP pin);
/* The shape solver's runs of the quantile and L-moment fits (src/shapesolve.cpp). */
extern "C" SEXP varkon_shape_lm(SEXP u, SEXP w, SEXP target, SEXP kind, SEXP control,
                                SEXP consts);

#define CALLDEF(name, n) {#name, (DL_FUNC) &name, n}

static const R_CallMethodDef call_methods[] = {
    CALLDEF(varkon_qgl, 5),
    CALLDEF(varkon_qdgl, 5),
    CALLDEF(varkon_pgl, 6),
    CALLDEF(varkon_dgl, 6),
    CALLDEF(varkon_rgl, 5),
    CALLDEF(varkon_log_tail, 6),
    CALLDEF(varkon_fit_objective, 4),
    CALLDEF(varkon_fit_objective_warm, 5),
    CALLDEF(varkon_fit_local, 7),
    CALLDEF(varkon_fit_values, 5),
    CALLDEF(varkon_gl_scores, 7),
    CALLDEF(varkon_gl_scores_warm, 7),
    CALLDEF(varkon_interval_loglik, 7),
    CALLDEF(varkon_boot_refits, 5),
    CALLDEF(varkon_fit_global, 5),
    CALLDEF(varkon_fit_hold, 3),
    CALLDEF(varkon_shape_lm, 6),
    CALLDEF(varkon_threads_default, 0),
    CALLDEF(varkon_threads_now, 0),
    CALLDEF(varkon_threads_grain, 1),
    CALLDEF(varkon_threads_procs, 0),
    CALLDEF(varkon_qgl_sets, 5),
    CALLDEF(varkon_qdgl_sets, 5),
    CALLDEF(varkon_pgl_sets, 6),
    CALLDEF(varkon_dgl_sets, 6),
    CALLDEF(varkon_rgl_sets, 5),
    CALLDEF(varkon_set_groups, 5),
    CALLDEF(varkon_qgl_any, 6),
    CALLDEF(varkon_qdgl_any, 6),
    CALLDEF(varkon_pgl_any, 7),
    CALLDEF(varkon_dgl_any, 7),
    CALLDEF(varkon_rgl_any, 6),
    CALLDEF(varkon_qgl_flags, 7),
    CALLDEF(varkon_qdgl_flags, 7),
    CALLDEF(varkon_pgl_flags, 8),
    CALLDEF(varkon_dgl_flags, 6),
    CALLDEF(varkon_mix_values, 7),
    CALLDEF(varkon_mix_quantile, 7),
    CALLDEF(varkon_mix_random, 6),
    {NULL, NULL, 0}
};

#define CCALLABLE(name) R_RegisterCCallable("varkon", #name, (DL_FUNC) &name)

extern "C" void R_init_varkon(DllInfo *dll)
{
    R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
    /* Name lookup stays on: .Call("varkon_qgl", ..., PACKAGE = "varkon")
     * keeps working for code written against the unregistered library. */
    R_useDynamicSymbols(dll, TRUE);
    vk_threads_init();
    CCALLABLE(varkon_params);
    CCALLABLE(varkon_do_qgl);
    CCALLABLE(varkon_do_qdgl);
    CCALLABLE(varkon_do_pgl);
    CCALLABLE(varkon_do_dgl);
    CCALLABLE(varkon_do_rgl);
    CCALLABLE(varkon_do_S1);
    CCALLABLE(varkon_do_S2);
    CCALLABLE(varkon_do_S3);
    CCALLABLE(varkon_do_S4);
    CCALLABLE(varkon_do_dS1);
    CCALLABLE(varkon_do_dS2);
    CCALLABLE(varkon_do_dS3);
    CCALLABLE(varkon_do_dS4);
    CCALLABLE(varkon_zeroin_Newton);
    CCALLABLE(cmp);
}

/* The bootstrap's refits in one compiled call (src/boot.cpp), and the local
 * search it runs for each (src/optim.cpp, its .Call entry). */
#ifndef VARKON_BOOT_H
#define VARKON_BOOT_H

#include <Rinternals.h>

extern "C" SEXP varkon_fit_local(SEXP x, SEXP weights, SEXP z, SEXP mode, SEXP active,
                                 SEXP pin, SEXP control);
/* The quantile function (src/invert.cpp), for the support ends. */
extern "C" void varkon_do_qgl(double *result, const double *p, double med, double iqr,
                              double chi, double xi, int n);
extern "C" SEXP varkon_boot_refits(SEXP y, SEXP weights, SEXP z, SEXP mode, SEXP control);

#endif

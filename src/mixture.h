/* The mixture's compiled functions (src/mixture.cpp), for registration. */
#ifndef VARKON_MIXTURE_H
#define VARKON_MIXTURE_H

#define R_NO_REMAP
#include <Rinternals.h>

extern "C" {
/* Registration casts away the parameter list, so the argument count given there must change with
   this signature. */
SEXP varkon_mix_values(SEXP x, SEXP w, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP what);
SEXP varkon_mix_quantile(SEXP p, SEXP w, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP lower);
/* Takes six arguments, against seven for the two above. */
SEXP varkon_mix_random(SEXP n, SEXP w, SEXP med, SEXP iqr, SEXP chi, SEXP xi);
}

#endif

/* Parameter intake beyond varkon_params (entry.cpp): the length check of
 * the arguments and the count of variates that rgl's n asks for, shared by
 * the entry points of one set and those of recycled sets. */
#ifndef VARKON_INTAKE_H
#define VARKON_INTAKE_H

#include "varkon.h"

/* "long vectors are not supported" for an argument beyond the int range
 * (entry.cpp). */
VK_HIDDEN void vk_check_lengths(SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi);
/* The number of variates that rgl's n asks for, each taking `bytes` of
 * memory, or the error that n calls for (entry.cpp). */
VK_HIDDEN int vk_variate_count(SEXP n, double bytes);

#endif

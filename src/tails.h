/* The lower tail of a law past the double range, for the sweeps
 * (logtail.cpp). */
#ifndef VARKON_TAILS_H
#define VARKON_TAILS_H

#include "varkon.h"

/* The density at a point x of the lower tail of (med, iqr, chi, xi) whose
 * probability lies below every double, from log u formed without u itself
 * (NaN for a set without a law).  No R call: any thread. */
VK_HIDDEN double vk_tail_density(double med, double iqr, double chi, double xi, double x);

#endif

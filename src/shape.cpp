/* The shape functions, and what every worker does before its element loop:
 * screening of the parameters, selection of the case, the shape vector and
 * the quartile anchors with shift and scale. */
#include "varkon.h"
#include "numeric.h"
#include "shape.h"

extern "C" {

double varkon_do_S1(double u, const double *) { return ShapeS1{}.f(u); }
double varkon_do_S2(double u, const double *theta) { return ShapeS2{theta[0]}.f(u); }
double varkon_do_S3(double u, const double *theta) { return ShapeS3{theta[0]}.f(u); }
double varkon_do_S4(double u, const double *theta)
{
    return ShapeS4{theta[0], theta[1]}.f(u);
}
double varkon_do_dS1(double u, const double *) { return ShapeS1{}.df(u); }
double varkon_do_dS2(double u, const double *theta) { return ShapeS2{theta[0]}.df(u); }
double varkon_do_dS3(double u, const double *theta) { return ShapeS3{theta[0]}.df(u); }
double varkon_do_dS4(double u, const double *theta)
{
    return ShapeS4{theta[0], theta[1]}.df(u);
}

} /* extern "C" */

/* Screening, then the case; all tests are exact, on the values as given. */
ShapeCase vk_classify(double med, double iqr, double chi, double xi)
{
    if (R_IsNA(med) || R_IsNA(iqr)) return FILL_NA;
    if (ISNAN(med) || ISNAN(iqr)) return FILL_NAN;
    if (iqr <= 0) return FILL_NAN_WARN;
    if (R_IsNA(chi) || R_IsNA(xi)) return FILL_NA;
    if (ISNAN(chi) || ISNAN(xi)) return FILL_NAN;

    if (chi == -1 && xi == 0) return CASE_LIMIT_NEG;
    if (chi == 1 && xi == 0) return CASE_LIMIT_POS;
    if (chi <= -1 || chi >= 1 || xi <= 0 || xi >= 1) return FILL_NAN_WARN;
    if (chi == 0 && xi == 0.5) return CASE_S1;
    if (xi == (chi + 1.0) * 0.5) return CASE_S2;
    if (xi == (1.0 - chi) * 0.5) return CASE_S3;
    if (chi == 0 && (xi == VK_XI_LAMBDA2 || xi == VK_XI_LAMBDA1)) return CASE_UNIFORM;
    return CASE_S4;
}

/* The shape vector, with an exponent that rounds to exactly 0 replaced by its
 * limit, the logarithm (otherwise (pow(x, 0) - 1) / 0 is 0/0 everywhere). */
static void set_theta(GlShape *g, ShapeCase kase, double chi, double xi)
{
    g->kase = kase;
    g->theta[0] = 0.0;
    g->theta[1] = 0.0;
    switch (kase) {
    case CASE_S2:
        g->theta[0] = (0.5 - xi) / sqrt((1.0 - xi) * xi);
        if (g->theta[0] == 0) g->kase = CASE_S1;
        break;
    case CASE_S3:
        g->theta[0] = chi / sqrt(1.0 - chi * chi);
        break;
    case CASE_S4: {
        double alpha = ((0.5 - xi) * 0.5) / sqrt((1.0 - xi) * xi);
        double beta = (0.5 * chi) / sqrt(1.0 - chi * chi);
        g->theta[0] = beta + alpha;
        g->theta[1] = alpha - beta;
        if (g->theta[0] == 0) {
            g->kase = CASE_S2;
            g->theta[0] = g->theta[1];
            g->theta[1] = 0.0;
        } else if (g->theta[1] == 0) {
            g->kase = CASE_S3;
        }
        break;
    }
    default:
        break;
    }
}

/* The centred S4 behind a pointer, for the anchors and the support ends. */
static double centred_S4(double u, const double *theta)
{
    return ShapeC4::of(theta[0], theta[1]).f(u);
}

/* The shape function, anchors, scale and shift of a case S1 to S4.  False
 * (and the case set to an invalid fill) when the anchors leave no finite
 * positive difference, or a finite iqr over it overflows: a shape so
 * degenerate that no double holds its quantile function. */
bool vk_prepare(GlShape *g, ShapeCase kase, double med, double iqr,
                double chi, double xi)
{
    set_theta(g, kase, chi, xi);
    if (g->kase == CASE_S4 && g->theta[0] > VK_LARGE_EXPONENT &&
        g->theta[1] > VK_LARGE_EXPONENT)
        g->kase = CASE_C4;
    switch (g->kase) {
    case CASE_S1: g->S = varkon_do_S1; g->dS = varkon_do_dS1; g->th = NULL; break;
    case CASE_S2: g->S = varkon_do_S2; g->dS = varkon_do_dS2; g->th = g->theta; break;
    case CASE_S3: g->S = varkon_do_S3; g->dS = varkon_do_dS3; g->th = g->theta; break;
    case CASE_S4: g->S = varkon_do_S4; g->dS = varkon_do_dS4; g->th = g->theta; break;
    case CASE_C4: g->S = centred_S4; g->dS = varkon_do_dS4; g->th = g->theta; break;
    default:
        g->S = g->dS = NULL;
        g->th = NULL;
        g->scale = g->shift = R_NaN;
        g->ksearch = 1.0;
        return true;
    }
    double a1 = g->S(vk_runtime(0.25), g->th);
    double a2 = g->S(vk_runtime(0.5), g->th);
    double a3 = g->S(vk_runtime(0.75), g->th);
    double d = a3 - a1;
    g->scale = iqr / d;
    g->shift = med - (a2 * iqr) / d;
    /* With a large iqr the product a2 * iqr can overflow where the shift
     * itself is a double: then it is formed through the scale instead. */
    if (!(fabs(g->shift) <= DBL_MAX) && fabs(med) <= DBL_MAX && iqr <= DBL_MAX)
        g->shift = med - a2 * g->scale;
    g->ksearch = 1.0;
    if (g->kase == CASE_C4 && d > 0 && d <= DBL_MAX) g->ksearch = ldexp(1.0, -ilogb(d));
    /* No quantile function in doubles: the anchors leave no finite positive
     * difference, or a finite iqr gives a scale that overflows or underflows
     * to 0, or a shift beyond the double range for a finite med. */
    if (!(d > 0 && d <= DBL_MAX) ||
        (iqr <= DBL_MAX && !(g->scale > 0 && g->scale <= DBL_MAX)) ||
        (iqr <= DBL_MAX && fabs(med) <= DBL_MAX && !(fabs(g->shift) <= DBL_MAX))) {
        g->kase = FILL_NAN_WARN;
        return false;
    }
    return true;
}

void vk_fill(double *out, int n, double v)
{
    for (int i = 0; i < n; i++) out[i] = v;
}

/* Applies a screening outcome without warning: true when it has answered
 * the whole call, with *warn set where "NaNs produced" is due.  Calls
 * nothing of R, so worker threads may use it. */
bool vk_fill_quiet(double *out, int n, ShapeCase kase, bool *warn)
{
    switch (kase) {
    case FILL_NA: vk_fill(out, n, NA_REAL); return true;
    case FILL_NAN: vk_fill(out, n, R_NaN); return true;
    case FILL_NAN_WARN:
        vk_fill(out, n, R_NaN);
        *warn = true;
        return true;
    default: return false;
    }
}

/* Applies a screening outcome; true when it has answered the whole call. */
bool vk_fill_outcome(double *out, int n, ShapeCase kase)
{
    bool warn = false;
    bool done = vk_fill_quiet(out, n, kase, &warn);
    if (warn) Rf_warning("NaNs produced");
    return done;
}

/* The distribution function and the density, by inversion of the quantile
 * function.  In the shape-function cases the points are visited from the
 * largest down, so that each root bounds the next search from above. */
#include "varkon.h"
#include "numeric.h"
#include "shape.h"
#include "range.h"
#include "zeroin.h"
#include "sweep.h"
#include "threads.h"
#include "tails.h"

extern "C" int cmp(const void *a, const void *b)
{
    double x = **(const double *const *) a;
    double y = **(const double *const *) b;
    if (vk_isnan(x)) return vk_isnan(y) ? 0 : 1;
    if (vk_isnan(y)) return -1;
    return (y > x) - (x > y);
}

/* The upper end of a search and f there: the previous point, or 1.0 when
 * that is a NaN or above VK_SWEEP_TOP.  f1 is f(1). */
static inline double upper_bracket(double prev, double fprev, double f1, double *fupper)
{
    if (vk_isnan(prev) || prev > VK_SWEEP_TOP) {
        *fupper = f1;
        return 1.0;
    }
    *fupper = fprev;
    return prev;
}

/* Whether the root finder's end test would take the upper end of a sweep's
 * bracket for a root it is not.  The test takes an end whose residual is
 * below 2^-51, which for a smooth f of slope near 1 puts the end within a
 * few units of the root.  Where the search form is far flatter than that,
 * two points that close take the same u although their roots are far
 * apart: near the median with both exponents above about 100 (the slope
 * there can be 1e-20 and less), and near a finite end whose exponent
 * exceeds 1, where the slope goes to 0 with u.  The end is trusted where
 * the Newton step from it is below rel of it, as it is elsewhere, and a
 * repeated point (a residual of 0) always; otherwise the point is searched
 * for in the bracket.  (The lower end, 0, is that of every search and is
 * tested first.) */
template <class Sh>
static inline bool flat_upper(const Sh &sh, double f0, double target, double upper,
                              double fupper, double rel)
{
    double fu = fupper - target;
    if (!(fabs(fu) < VK_EPS2) || fu == 0 || fabs(f0 - target) < VK_EPS2) return false;
    return fabs(fu) > fabs(sh.df(upper)) * upper * rel;
}

/* The relative step below which the upper end is trusted: 2^-44 for a
 * probability; for a density less by its sensitivity to u, whose power
 * terms u^(t - 1) turn a relative error d in u into about |t - 1| d. */
#define VK_TRUST_STEP 0x1p-44
static inline double density_trust(const GlShape &g)
{
    double s = 1.0;
    int k = g.kase == CASE_S2 || g.kase == CASE_S3 ? 1 : (g.kase == CASE_S1 ? 0 : 2);
    for (int j = 0; j < k; j++) {
        double a = fabs(g.theta[j] - 1.0);
        if (a > s) s = a;
    }
    return VK_TRUST_STEP / s;
}

/* Passes of one search between two looks for an interrupt, where the
 * budget allows more than that (a power of 2). */
#define VK_POLL_PASSES 65536

/* A shape function that gives NaN once an interrupt has been found: the
 * search then only halves its bracket, and ends within about a thousand
 * passes.  Until then its values are those of s, so are the search's bits. */
template <class Sh> struct ShapePolled {
    Sh s;
    mutable unsigned calls;
    mutable bool stop;
    double f(double u) const
    {
        if ((++calls & (VK_POLL_PASSES - 1)) == 0 && vk_interrupted()) stop = true;
        return stop ? R_NaN : s.f(u);
    }
    double df(double u) const { return s.df(u); }
};

/* A sweep's search on [0, upper]; one that may take more passes than
 * VK_POLL_PASSES (an unlimited budget, say) looks for interrupts as it goes. */
template <class Sh>
static inline double sweep_search(const Sh &sh, const VkKnownEnds &ends, double target,
                                  double upper, int *budget, double *fat)
{
    if ((unsigned) *budget <= VK_POLL_PASSES)
        return vk_zeroin(sh, ends, target, 0.0, upper, 0.0, budget, fat);
    ShapePolled<Sh> polled = {sh, 0u, vk_interrupt_seen()};
    return vk_zeroin(polled, ends, target, 0.0, upper, 0.0, budget, fat);
}

/* The u with f(u) == target, searched on [0, upper bracket].  f01 holds
 * f(0) and f(1), computed once per call, and fprev is f at the previous
 * point, left there by the search that found it; *fu receives f at the
 * returned point for the next search, and *searched whether the point is
 * the root finder's own (not an answer for an overflowed target or for one
 * rounded past a finite end).
 *
 * A target that overflowed to an infinity lies beyond either end of the
 * support; a target rounded just past a finite end leaves no sign change on
 * [0, 1], so it is answered by that end. */
template <class Sh>
static inline double invert(const Sh &sh, const double *f01, double target, double prev,
                            double fprev, int *budget, double *fu, bool *searched,
                            double rel)
{
    *searched = false;
    if (target == R_PosInf) { *budget = 0; *fu = f01[1]; return 1.0; }
    if (target == R_NegInf) { *budget = 0; *fu = f01[0]; return 0.0; }
    VkKnownEnds ends = {f01[0], f01[1], fprev};
    double upper = upper_bracket(prev, fprev, f01[1], &ends.fupper);
    double u;
    if (flat_upper(sh, f01[0], target, upper, ends.fupper, rel)) {
        /* The same search on f times a power of two that lifts the
         * residual at the upper end well above 2^-51: exact, so every
         * step is that of the search on f; only the end test changes. */
        double k2 = ldexp(1.0, -43 - ilogb(ends.fupper - target));
        ShapeScaled<Sh> lifted = {sh, k2};
        VkKnownEnds le = {f01[0] * k2, f01[1] * k2, ends.fupper * k2};
        double fat;
        u = sweep_search(lifted, le, target * k2, upper, budget, &fat);
        *fu = fat / k2;
    } else {
        u = sweep_search(sh, ends, target, upper, budget, fu);
    }
    if (vk_isnan(u) && !vk_isnan(target)) {
        if (target > f01[1]) { u = 1.0; *fu = f01[1]; }
        else if (target < f01[0]) { u = 0.0; *fu = f01[0]; }
    } else {
        *searched = true;
    }
    return u;
}

/* The shape of the mirrored law -X: S_m(v) = -S(1 - v), with the same scale
 * and minus the shift.  Its exponents are those of S swapped, so each case
 * maps onto a case of the same expressions. */
static inline ShapeS1 mirror_of(const ShapeS1 &) { return ShapeS1{}; }
static inline ShapeS3 mirror_of(const ShapeS2 &s) { return ShapeS3{s.t}; }
static inline ShapeS2 mirror_of(const ShapeS3 &s) { return ShapeS2{s.t}; }
static inline ShapeS4 mirror_of(const ShapeS4 &s) { return ShapeS4{s.t1, s.t0}; }
static inline ShapeC4 mirror_of(const ShapeC4 &s) { return ShapeC4{s.t1, s.t0, s.h1, s.h0}; }
template <class Sh> static inline ShapeScaled<Sh> mirror_of(const ShapeScaled<Sh> &s)
{
    return ShapeScaled<Sh>{mirror_of(s.s), s.k};
}

/* Whether a root lies among the subnormals or below them.  There u has
 * lost its relative precision (all of it below half the smallest one, where
 * the point lies beyond every u that a double holds), and so has the
 * density formed from it, although that density, u^(1 - t0) / scale and the
 * like, may be a normal double or 0: it comes from log u instead. */
static inline bool root_subnormal(double u)
{
    return u > 0 && u < DBL_MIN;
}

/* Passes allowed to the search on the mirrored law: bisection alone reaches
 * the smallest subnormal from [0, 1] in about 1100. */
#define VK_MIRROR_BUDGET 9999

/* The density at a root u near 1, taken on the mirrored law, whose root
 * v = 1 - u lies near 0 where it has full relative precision.  The sweep's
 * root bounds v: 1 - u is exact, and u is within a few units of 2^-53 of the
 * true root, so 2^-49 above it brackets v (else the search widens to [0, 1]).
 * A search that fails leaves the density that the sweep's root gives. */
template <class Sh>
static double mirrored_density(const Sh &sh, double target, double u, double scale,
                               double fallback, bool *subnormal)
{
    auto m = mirror_of(sh);
    double hi = (1.0 - u) + 0x1p-49;
    if (hi > 1.0) hi = 1.0;
    int budget = VK_MIRROR_BUDGET;
    double fat;
    double v = vk_zeroin(m, VkEvalEnds(), -target, 0.0, hi, 0.0, &budget, &fat);
    if (budget < 0 || vk_isnan(v)) return fallback;
    *subnormal = root_subnormal(v);
    return vk_density_at(m, v, scale);
}

/* The shape function at the two ends of [0, 1], once per call. */
template <class Sh> struct Ends {
    double f[2];
    explicit Ends(const Sh &sh) : f{sh.f(vk_runtime(0.0)), sh.f(vk_runtime(1.0))} {}
};

/* Closed-form cases: NaN copied bit for bit, each element alone, so a long
 * input is split among threads. */
template <class V>
static inline void index_loop(double *out, const double *x, int n, V value)
{
    vk_run_dynamic(n, VK_DYNAMIC_BLOCK, vk_threads_for(n, VK_GRAIN_CLOSED), [&](int b, int e, int) {
        for (int i = b; i < e; i++) {
            double v = x[i];
            out[i] = vk_isnan(v) ? v : value(v);
        }
        return false;
    });
}

/* ---- Budget warnings ----
 *
 * R keeps 50 warnings of a call, and raising one costs far more than a
 * search: the first VK_BUDGET_SHOWN points that ran out of budget get their
 * own warning, in the order of the sweep, and the others one warning
 * together at the end. */
void vk_budget_warning(VkBudgetWarnings *w, double v)
{
    if (w->shown < VK_BUDGET_SHOWN) {
        w->shown++;
        Rf_warning(w->fmt, v);
    } else {
        w->more++;
    }
}

void vk_budget_warnings_end(VkBudgetWarnings *w)
{
    if (w->more > 0) Rf_warning("Reached maxit for %.0f more points", (double) w->more);
    w->more = 0;
}

/* ---- The sorted sweep ----
 *
 * What one element leaves to the next: the previous point and f there. */
struct SweepState {
    double prev, fprev;
};

static inline bool same_bits(double a, double b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

/* Whether two states give the next search the same bracket, to the bit:
 * from there on, a sweep goes on identically from either. */
static inline bool same_bracket(const SweepState &a, const SweepState &b, double f1)
{
    double fa, fb;
    double ua = upper_bracket(a.prev, a.fprev, f1, &fa);
    double ub = upper_bracket(b.prev, b.fprev, f1, &fb);
    return same_bits(ua, ub) && same_bits(fa, fb);
}

/* The serial sweep: every element in the sorted order, each budget warning
 * raised as it comes.  step(v, state, &r) answers one element, updates the
 * state and says whether its search ran out of budget. */
template <class Step>
static void sweep_serial(double *out, const double *x, int n, const SweepOrder &ord,
                         const Step &step, VkBudgetWarnings *w)
{
    SweepState st = step.fresh();
    for (int j = 0; j < n; j++) {
        int i = ord.idx[j];
        /* The result slots are scattered; fetch one a few elements ahead. */
        if (j + 8 < n) __builtin_prefetch(out + ord.idx[j + 8], 1);
        double v = sweep_value(ord.key[j], x, i);
        double r;
        if (step(v, st, &r)) vk_budget_warning(w, v);
        out[i] = r;
        if ((j & (VK_POLL_SWEEP - 1)) == VK_POLL_SWEEP - 1) vk_check_interrupt();
    }
}

/* The same sweep on k threads, to the same bits.  The sorted points are cut
 * into contiguous chunks and the threads sweep each chunk from the fresh
 * state, as if it began the sweep.  Then, in chunk order on this thread,
 * each chunk's head is recomputed from the true state that the chunk before
 * it left, until the state after an element equals, to the bit, the state
 * that the speculative run had there: from that element on the chunk
 * already holds the serial results.  Budget warnings are recorded during the
 * threaded run (positions in the sort's spare ints, one slot per element,
 * so they never overflow) and raised here in the serial order.  The states
 * of the speculative run are kept for the first half of each chunk (in the
 * sort's spare doubles); a head that has not met its speculative state
 * there is recomputed to the end of the chunk, which is the serial sweep. */
template <class Step>
static void sweep_threads(double *out, const double *x, int n, const SweepOrder &ord,
                          const Step &step, VkBudgetWarnings *w, int k)
{
    /* Points in the tails need more passes than those of the body, so the
     * chunks are several per thread, taken as threads become free. */
    int m = n / VK_SWEEP_CHUNK;
    if (m > 8 * k) m = 8 * k;
    if (m < k) m = k;
    const SweepState fresh = step.fresh();
    SweepState *end_state = (SweepState *) R_alloc((size_t) m, sizeof(SweepState));
    int *warned = (int *) R_alloc((size_t) m, sizeof(int));
    double *states = ord.spare8;
    int *where = ord.spare4;
    auto speculate = [&](int c) {
        int b = vk_chunk_begin(n, m, c), e = vk_chunk_begin(n, m, c + 1);
        SweepState st = fresh;
        int nw = 0, keep = (e - b) / 2;
        for (int j = b; j < e; j++) {
            int i = ord.idx[j];
            if (j + 8 < e) __builtin_prefetch(out + ord.idx[j + 8], 1);
            double v = sweep_value(ord.key[j], x, i);
            double r;
            if (step(v, st, &r)) where[b + nw++] = j;
            out[i] = r;
            if (j - b < keep) {
                states[b + 2 * (j - b)] = st.prev;
                states[b + 2 * (j - b) + 1] = st.fprev;
            }
            /* an interrupt abandons the chunk: the call ends below */
            if (((j - b) & (VK_POLL_SWEEP - 1)) == 0 && vk_interrupted()) break;
        }
        end_state[c] = st;
        warned[c] = nw;
    };
#ifdef _OPENMP
#pragma omp parallel for num_threads(k) schedule(dynamic, 1)
#endif
    for (int c = 0; c < m; c++) {
        if (!vk_interrupted()) speculate(c);
    }
    /* No thread is running from here on: an interrupt and warnings may be
     * raised. */
    vk_interrupt_raise();
    SweepState st = fresh;
    for (int c = 0; c < m; c++) {
        int b = vk_chunk_begin(n, m, c), e = vk_chunk_begin(n, m, c + 1);
        int keep = (e - b) / 2, j = b;
        bool met = step.same(st, fresh);
        while (!met && j < e) {
            int i = ord.idx[j];
            double v = sweep_value(ord.key[j], x, i);
            double r;
            if (step(v, st, &r)) vk_budget_warning(w, v);
            out[i] = r;
            if (j - b < keep) {
                SweepState guess = {states[b + 2 * (j - b)], states[b + 2 * (j - b) + 1]};
                met = step.same(st, guess);
            }
            if (((j - b) & (VK_POLL_SWEEP - 1)) == 0) vk_check_interrupt();
            j++;
        }
        /* The speculative warnings of the elements not recomputed. */
        for (int t = 0; t < warned[c]; t++) {
            int p = where[b + t];
            if (p >= j) vk_budget_warning(w, sweep_value(ord.key[p], x, ord.idx[p]));
        }
        if (met) st = end_state[c];
    }
}

/* Sorts, then sweeps on as many threads as the length allows; the budget
 * warnings go to w. */
template <class Step>
static void sweep(double *out, const double *x, int n, const Step &step, VkBudgetWarnings *w)
{
    if (n <= 0) return;
    int k = vk_threads_for(n, VK_GRAIN_SWEEP);
    SweepOrder ord = vk_sweep_order(x, n, k);
    if (k > 1 && ord.spare8)
        sweep_threads(out, x, n, ord, step, w, k);
    else
        sweep_serial(out, x, n, ord, step, w);
}

/* One element of the distribution function's sweep.  The state after it
 * is its own result and f there, whichever test produced it. */
template <class Sh> struct PglStep {
    Sh sh;
    double f01[2];
    int maxit;
    double scale, shift, L, U;
    double k; /* target factor of the search form */
    VkWideTails wide;

    SweepState fresh() const { return SweepState{1.0, f01[1]}; }
    bool same(const SweepState &a, const SweepState &b) const
    {
        return same_bracket(a, b, f01[1]);
    }
    bool operator()(double x, SweepState &st, double *out) const
    {
        double r, fr = f01[1];
        bool spent = false;
        if (vk_isnan(x)) {
            r = x;
        } else if (x <= L) {
            r = 0.0;
            fr = f01[0];
        } else if (x >= U) {
            r = 1.0;
        } else {
            int budget = maxit;
            bool searched;
            double target = ((x - shift) / scale) * k;
            r = invert(sh, f01, target, st.prev, st.fprev, &budget, &fr, &searched,
                       VK_TRUST_STEP);
            spent = budget < 0;
            /* Where a power overflows, the result comes from the tail form;
             * the sweep goes on from the root finder's point. */
            if (wide.beyond(x)) {
                *out = wide.prob(x);
                st.prev = r;
                st.fprev = fr;
                return spent;
            }
            /* A root below half the smallest subnormal, where the root
             * finder stops, is a probability that underflows to 0; the
             * sweep goes on from the root finder's point. */
            if (r == 0x1p-1074 && fr > target && vk_root_below_half_min(sh, fr, target)) {
                *out = 0.0;
                st.prev = r;
                st.fprev = fr;
                return spent;
            }
            /* The same at the other end: a root within 2^-54 of 1 rounds to
             * 1, which the root finder, whose points there are 2^-53 apart,
             * does not reach.  The mirrored shape at 2^-54 tells, exactly. */
            if (r > 1.0 - 0x1p-51 && searched && mirror_of(sh).f(0x1p-54) > -target) {
                *out = 1.0;
                st.prev = r;
                st.fprev = fr;
                return spent;
            }
        }
        *out = r;
        st.prev = r;
        st.fprev = fr;
        return spent;
    }
};

/* 1 for a set with an infinite iqr (the limit law), -1 for one whose shape
 * no double holds even so (invalid), 0 for a finite iqr. */
static int infinite_scale(ShapeCase kase, double iqr, double chi, double xi)
{
    if (!vk_infinite_scale(kase, iqr)) return 0;
    GlShape g0;
    if (kase >= CASE_S1 && kase != CASE_UNIFORM && !vk_prepare(&g0, kase, 0.0, iqr, chi, xi))
        return -1;
    return 1;
}

/* The distribution function of a selected case (not a fill): closed(value)
 * with the closed form of a limit or the uniform case, or swept(step) with
 * the sweep's step of a shape case.  False, calling neither, for a shape
 * whose anchors no double can hold. */
template <class Closed, class Swept>
static bool with_pgl(ShapeCase kase, double med, double iqr, double chi, double xi, int maxit,
                     Closed closed, Swept swept)
{
    /* An infinite scale: every finite point sits at the median. */
    switch (infinite_scale(kase, iqr, chi, xi)) {
    case -1: return false;
    case 1: closed([](double x) { return x < -DBL_MAX ? 0.0 : (x > DBL_MAX ? 1.0 : 0.5); }); return true;
    default: break;
    }
    switch (kase) {
    case CASE_LIMIT_NEG: {
        double U = (VK_LN2 * iqr) / VK_LN3 + med;
        closed([=](double x) {
            if (x < -DBL_MAX) return 0.0;
            if (x >= U) return 1.0;
            return pow(3.0, (x - med) / iqr) * 0.5;
        });
        return true;
    }
    case CASE_LIMIT_POS: {
        double L = med - (VK_LN2 * iqr) / VK_LN3;
        closed([=](double x) {
            if (x <= L) return 0.0;
            if (x > DBL_MAX) return 1.0;
            return 1.0 - pow(3.0, (med - x) / iqr) * 0.5;
        });
        return true;
    }
    case CASE_UNIFORM: {
        double lo = med - iqr, hi = med + iqr, k = 1.0 / (hi - lo);
        closed([=](double x) {
            if (x < lo) return 0.0;
            if (x >= hi) return 1.0;
            return (x - lo) * k;
        });
        return true;
    }
    default:
        break;
    }
    GlShape g;
    if (!vk_prepare(&g, kase, med, iqr, chi, xi)) return false;
    /* Closed forms of the support ends; an end at infinity only tests -Inf
     * or +Inf itself.  The centred form has both ends finite, and gives them
     * as its own values at 0 and 1. */
    double L = R_NegInf, U = R_PosInf;
    double t0 = g.theta[0], t1 = g.theta[1];
    switch (g.kase) {
    case CASE_S2: if (t0 > 0) U = g.scale / t0 + g.shift; break;
    case CASE_S3: if (t0 > 0) L = g.shift - g.scale / t0; break;
    case CASE_S4:
        if (t0 > 0) L = g.shift - g.scale / t0;
        if (t1 > 0) U = g.scale / t1 + g.shift;
        break;
    case CASE_C4:
        L = g.S(vk_runtime(0.0), g.th) * g.scale + g.shift;
        U = g.S(vk_runtime(1.0), g.th) * g.scale + g.shift;
        break;
    default: break;
    }
    vk_with_shape(g, [&](auto shape) {
        auto sh = vk_search_form(shape, g.ksearch);
        typedef decltype(sh) Sh;
        const Ends<Sh> ends(sh);
        PglStep<Sh> step = {sh, {ends.f[0], ends.f[1]}, maxit, g.scale, g.shift, L, U,
                            g.ksearch, vk_wide_tails(sh, g.scale, g.shift)};
        swept(step);
    });
    return true;
}

extern "C" void varkon_do_pgl(double *out, const double *q, double med, double iqr,
                              double chi, double xi, int n, int maxit)
{
    ShapeCase kase = vk_classify(med, iqr, chi, xi);
    if (vk_fill_outcome(out, n, kase)) return;
    VkBudgetWarnings w = {"Reached maxit for q=%f", 0, 0};
    bool ok = with_pgl(kase, med, iqr, chi, xi, maxit,
                       [&](auto value) { index_loop(out, q, n, value); },
                       [&](const auto &step) { sweep(out, q, n, step, &w); });
    if (!ok) vk_fill_outcome(out, n, FILL_NAN_WARN);
    vk_budget_warnings_end(&w);
}

/* One element of the density's sweep.  Only a search or a support end
 * moves the previous root; NaNs and points outside the support leave it. */
template <class Sh> struct DglStep {
    Sh sh;
    double f01[2];
    int maxit;
    double scale, shift, q0, q1, d0, d1;
    double ksearch; /* target factor of the search form */
    double trust;   /* relative step of a trusted upper end (flat_upper) */
    VkWideTails wide;
    double med, iqr, chi, xi; /* the law, for the points beyond every double u */

    SweepState fresh() const { return SweepState{1.0, f01[1]}; }
    bool same(const SweepState &a, const SweepState &b) const
    {
        return same_bracket(a, b, f01[1]);
    }
    bool operator()(double v, SweepState &st, double *out) const
    {
        bool spent = false;
        double r;
        if (vk_isnan(v)) {
            r = v;
        } else if (v == q0) {
            r = d0;
            st.prev = 0.0;
            st.fprev = f01[0];
        } else if (v == q1) {
            r = d1;
            st.prev = 1.0;
            st.fprev = f01[1];
        } else if (q0 > v || v > q1) {
            r = 0.0;
        } else {
            int budget = maxit;
            double fu = f01[1];
            bool searched;
            double target = ((v - shift) / scale) * ksearch;
            double u = invert(sh, f01, target, st.prev, st.fprev, &budget, &fu, &searched,
                              trust);
            spent = budget < 0;
            r = vk_density_at(sh, u, scale);
            /* Only the reported density changes here; the root goes on. */
            if (searched && root_subnormal(u)) {
                r = vk_tail_density(med, iqr, chi, xi, v);
            } else if (searched && budget >= 0 && u > VK_MIRROR_FROM) {
                bool subnormal = false;
                r = mirrored_density(sh, target, u, scale, r, &subnormal);
                /* the same on the mirrored law -X, at -v */
                if (subnormal) r = vk_tail_density(-med, iqr, -chi, xi, -v);
            }
            /* where a power overflows, the tail form */
            if (wide.beyond(v)) r = wide.density(v);
            st.prev = u;
            st.fprev = fu;
        }
        *out = r;
        return spent;
    }
};

/* The density of a selected case, as with_pgl. */
template <class Closed, class Swept>
static bool with_dgl(ShapeCase kase, double med, double iqr, double chi, double xi, int maxit,
                     Closed closed, Swept swept)
{
    /* An infinite scale spreads the law thin: density 0 everywhere. */
    switch (infinite_scale(kase, iqr, chi, xi)) {
    case -1: return false;
    case 1: closed([](double) { return 0.0; }); return true;
    default: break;
    }
    switch (kase) {
    case CASE_LIMIT_NEG: {
        double U = (VK_LN2 * iqr) / VK_LN3 + med;
        double k = VK_LN3_HALF / iqr;
        closed([=](double v) { return v > U ? 0.0 : pow(3.0, (v - med) / iqr) * k; });
        return true;
    }
    case CASE_LIMIT_POS: {
        double L = med - (VK_LN2 * iqr) / VK_LN3;
        double k = VK_LN3_HALF / iqr;
        closed([=](double v) { return L > v ? 0.0 : pow(3.0, (med - v) / iqr) * k; });
        return true;
    }
    case CASE_UNIFORM: {
        double lo = med - iqr, hi = iqr + med, d = 1.0 / (hi - lo);
        closed([=](double v) { return (v < lo || v > hi) ? 0.0 : d; });
        return true;
    }
    default:
        break;
    }
    GlShape g;
    if (!vk_prepare(&g, kase, med, iqr, chi, xi)) return false;
    vk_with_shape(g, [&](auto shape) {
        auto sh = vk_search_form(shape, g.ksearch);
        typedef decltype(sh) Sh;
        const Ends<Sh> ends(sh);
        double scale = g.scale, shift = g.shift;
        DglStep<Sh> step = {sh, {ends.f[0], ends.f[1]}, maxit, scale, shift,
                            g.S(0.0, g.th) * scale + shift, g.S(1.0, g.th) * scale + shift,
                            1.0 / (g.dS(0.0, g.th) * scale), 1.0 / (g.dS(1.0, g.th) * scale),
                            g.ksearch, density_trust(g), vk_wide_tails(sh, scale, shift),
                            med, iqr, chi, xi};
        swept(step);
    });
    return true;
}

extern "C" void varkon_do_dgl(double *out, const double *x, double med, double iqr,
                              double chi, double xi, int n, int maxit)
{
    ShapeCase kase = vk_classify(med, iqr, chi, xi);
    if (vk_fill_outcome(out, n, kase)) return;
    VkBudgetWarnings w = {"Reached maxit for x=%f", 0, 0};
    bool ok = with_dgl(kase, med, iqr, chi, xi, maxit,
                       [&](auto value) { index_loop(out, x, n, value); },
                       [&](const auto &step) { sweep(out, x, n, step, &w); });
    if (!ok) vk_fill_outcome(out, n, FILL_NAN_WARN);
    vk_budget_warnings_end(&w);
}

/* ---- One parameter set's group of a recycled call ----
 *
 * The sets are screened first (a fill is never handed here), so these give
 * no "NaNs produced" of their own. */

/* The group's points gathered in src, on this thread with its threads,
 * budget warnings into w: for a large group, whose sweep then runs on
 * threads as a one-set call's does. */
void vk_invert_gathered(bool density, double *out, const double *src, int n, double med,
                        double iqr, double chi, double xi, int maxit, VkBudgetWarnings *w)
{
    ShapeCase kase = vk_classify(med, iqr, chi, xi);
    auto closed = [&](auto value) { index_loop(out, src, n, value); };
    auto swept = [&](const auto &step) { sweep(out, src, n, step, w); };
    if (density)
        with_dgl(kase, med, iqr, chi, xi, maxit, closed, swept);
    else
        with_pgl(kase, med, iqr, chi, xi, maxit, closed, swept);
}

/* The group in place, on any thread (nothing here calls R): its members
 * member[0 .. m-1] (indices of the result, in increasing order) take their
 * points from x recycled (x[i % lx]).  They are visited in the order of the
 * one-set sweep over the same points, to the same bits, with the keys and
 * scratch given (m each); member[] is left in that order, a member whose
 * search ran out of budget as ~i.  An interrupt ends the sweep early. */
void vk_invert_group(bool density, double *out, const double *x, int lx, int *member, int m,
                     double med, double iqr, double chi, double xi, int maxit,
                     VkGroupScratch sc)
{
    ShapeCase kase = vk_classify(med, iqr, chi, xi);
    auto closed = [&](auto value) {
        for (int j = 0; j < m; j++) {
            int i = member[j];
            double v = x[i < lx ? i : i % lx];
            out[i] = vk_isnan(v) ? v : value(v);
            if ((j & (VK_POLL_BLOCK - 1)) == VK_POLL_BLOCK - 1 && vk_interrupted()) return;
        }
    };
    auto swept = [&](const auto &step) {
        /* a sort cut short by an interrupt leaves no order to sweep */
        if (!vk_group_order(x, lx, member, m, sc)) return;
        SweepState st = step.fresh();
        for (int j = 0; j < m; j++) {
            int i = sc.idx[j];
            double v = x[i < lx ? i : i % lx];
            double r;
            bool spent = step(v, st, &r);
            out[i] = r;
            member[j] = spent ? ~i : i;
            if ((j & (VK_POLL_SWEEP - 1)) == VK_POLL_SWEEP - 1 && vk_interrupted()) {
                for (j++; j < m; j++) member[j] = sc.idx[j];
                break;
            }
        }
    };
    if (density)
        with_dgl(kase, med, iqr, chi, xi, maxit, closed, swept);
    else
        with_pgl(kase, med, iqr, chi, xi, maxit, closed, swept);
}

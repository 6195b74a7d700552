/* Recycled parameters: the five functions with med, iqr, chi and xi given as
 * vectors, recycled with the first argument to the longest length as R's own
 * d/p/q/r functions do.
 *
 * The elements are grouped by their parameter set (the four doubles bit for
 * bit), in order of first appearance; each group's elements are evaluated in
 * their own order by the one-set worker's formulas (the closed forms in
 * blocks of gathered elements, the sweeps of pgl and dgl in place).  So
 * every element gets exactly what the one-set call over the elements of its
 * set gives, the sweep of pgl and dgl included.
 *
 * Warnings as R's functions give them: one "NaNs produced" per call at most,
 * after all the work (an invalid set, a probability outside [0, 1]); the
 * budget warnings of the searches in the order of the groups and, within
 * each, of its sweep, capped as a one-set call caps them. */
#include "varkon.h"
#include "numeric.h"
#include "shape.h"
#include "closed.h"
#include "sweep.h"
#include "threads.h"
#include "intake.h"
#include "sets.h"
#include <stdint.h>
#include <string.h>



static inline uint64_t bits_of(double x)
{
    uint64_t b;
    memcpy(&b, &x, sizeof b);
    return b;
}

static inline bool same_bits(const double *a, const double *b)
{
    return bits_of(a[0]) == bits_of(b[0]) && bits_of(a[1]) == bits_of(b[1]) &&
           bits_of(a[2]) == bits_of(b[2]) && bits_of(a[3]) == bits_of(b[3]);
}

static inline uint64_t hash_set(const double *v)
{
    uint64_t h = 0x243F6A8885A308D3ULL;
    for (int k = 0; k < 4; k++) {
        h = (h ^ bits_of(v[k])) * 0x9E3779B97F4A7C15ULL;
        h ^= h >> 29;
    }
    return h;
}


static int table_bits(int n)
{
    int bits = 4;
    while (((size_t) 1 << bits) < 2 * (size_t) n) bits++;
    return bits;
}

Scratch vk_scratch_for(int n, bool values)
{
    size_t slots = (size_t) 1 << table_bits(n), m = (size_t) n;
    size_t words = slots + 4 * m + (values ? 2 * m : 0); /* 8-byte words first */
    size_t ints = 4 * m + 1;
    char *mem = R_alloc(words * 8 + ints * sizeof(int), 1);
    Scratch s;
    s.slot = (uint64_t *) mem;
    s.par = (double *) (s.slot + slots);
    s.src = values ? s.par + 4 * m : NULL;
    s.dst = values ? s.src + m : NULL;
    s.gid = (int *) (mem + words * 8);
    s.order = s.gid + m;
    s.fill = s.order + m;
    s.start = s.fill + m; /* m + 1 entries */
    return s;
}

/* Groups the n recycled sets i0 .. i0 + n - 1 by their bits, in order of
 * first appearance: open addressing over a table of at least twice n slots,
 * each holding the group's number and the high half of its hash, so that a
 * probe reads the group's parameters only when the hashes agree.  The
 * recycling indices wrap by counting, without a division per element.  All
 * memory is the scratch's (sized for at least n), so this calls nothing of
 * R and runs on any thread. */
Groups vk_group_into(const SetArgs *a, int i0, int n, const Scratch *sc)
{
    Groups g = {0, NULL, NULL, NULL};
    if (n <= 0) return g;
    int bits = table_bits(n);
    size_t mask = ((size_t) 1 << bits) - 1;
    uint64_t *slot = sc->slot;
    memset(slot, 0, (mask + 1) * sizeof(uint64_t));
    int *gid = sc->gid;
    double *par = sc->par;
    int at[4];
    for (int k = 0; k < 4; k++) at[k] = i0 % a->len[k];
    int ng = 0;
    for (int i = 0; i < n; i++) {
        double v[4];
        for (int k = 0; k < 4; k++) {
            v[k] = a->v[k][at[k]];
            if (++at[k] == a->len[k]) at[k] = 0;
        }
        uint64_t h = hash_set(v);
        uint64_t tag = h & 0xFFFFFFFF00000000ULL;
        size_t s = (size_t) (h >> (64 - bits));
        for (;;) {
            uint64_t e = slot[s];
            if (e == 0) { /* empty: group numbers are stored plus one */
                slot[s] = tag | (uint64_t) (ng + 1);
                memcpy(par + 4 * (size_t) ng, v, sizeof v);
                gid[i] = ng++;
                break;
            }
            int c = (int) (e & 0xFFFFFFFFULL) - 1;
            if ((e & 0xFFFFFFFF00000000ULL) == tag && same_bits(par + 4 * (size_t) c, v)) {
                gid[i] = c;
                break;
            }
            s = (s + 1) & mask;
        }
        if ((i & (VK_POLL_BLOCK - 1)) == VK_POLL_BLOCK - 1) vk_check_interrupt();
    }
    /* Counting sort by group, stable: each group's members in index order. */
    int *start = sc->start;
    memset(start, 0, ((size_t) ng + 1) * sizeof(int));
    for (int i = 0; i < n; i++) start[gid[i] + 1]++;
    for (int k = 0; k < ng; k++) start[k + 1] += start[k];
    int *order = sc->order;
    if (ng == n) {
        for (int i = 0; i < n; i++) order[i] = i0 + i;
    } else {
        int *fill = sc->fill;
        memcpy(fill, start, (size_t) ng * sizeof(int));
        for (int i = 0; i < n; i++) order[fill[gid[i]]++] = i0 + i;
    }
    g.ngroups = ng;
    g.order = order;
    g.start = start;
    g.par = par;
    return g;
}

/* The same with scratch from R_alloc, reclaimed when the .Call returns. */
static Groups group_sets(const SetArgs *a, int i0, int n)
{
    Groups g = {0, NULL, NULL, NULL};
    if (n <= 0) return g;
    Scratch sc = vk_scratch_for(n, false);
    return vk_group_into(a, i0, n, &sc);
}

/* Arguments of an entry point: all numeric or the core's own error. */
void vk_check_numeric(SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi)
{
    if (!Rf_isNumeric(x) || !Rf_isNumeric(med) || !Rf_isNumeric(iqr) ||
        !Rf_isNumeric(chi) || !Rf_isNumeric(xi))
        Rf_error("Non-numeric argument");
    vk_check_lengths(x, med, iqr, chi, xi);
}

/* Coerces the four parameters (protecting four objects) and returns the
 * length of the longest, or 0 when one of them is empty. */
int vk_set_args(SetArgs *a, SEXP med, SEXP iqr, SEXP chi, SEXP xi)
{
    SEXP par[4] = {med, iqr, chi, xi};
    int n = 1;
    for (int k = 0; k < 4; k++) {
        SEXP v = PROTECT(Rf_coerceVector(par[k], REALSXP));
        a->v[k] = REAL(v);
        a->len[k] = Rf_length(v);
        if (a->len[k] > n) n = a->len[k];
    }
    for (int k = 0; k < 4; k++)
        if (a->len[k] == 0) n = 0;
    return n;
}

/* What the screening of a one-set worker makes of a set: a fill, or (as
 * CASE_S4 or its own case) a set the worker answers.
 *
 * A valid shape whose quantile function no double can hold (the anchors'
 * difference D not finite and positive, iqr / D overflowing or underflowing
 * to 0, or a shift beyond the doubles) is answered as invalid, and its
 * worker would warn for it; here it joins the invalid sets, which warn once
 * per call.  With both exponents at most 64 in size, D lies between about
 * 1e-10 and 1e37 and |S(1/2)| / D is below about 1e28, so an iqr from
 * 1e-280 to 1e280 (or an infinite one) with |med| up to 1e280 is safe
 * without preparing the shape: the common case is told by plain
 * comparisons (each false for a NaN).  The rare other sets are prepared
 * here once more to find out. */
ShapeCase vk_set_case(double med, double iqr, double chi, double xi)
{
    if (fabs(med) <= 1e280 && iqr >= 1e-280 && chi > -1 && chi < 1 && xi > 0 && xi < 1 &&
        (iqr <= 1e280 || iqr > DBL_MAX)) {
        double alpha = ((0.5 - xi) * 0.5) / sqrt((1.0 - xi) * xi);
        double beta = (0.5 * chi) / sqrt(1.0 - chi * chi);
        if (fabs(alpha + beta) <= 64 && fabs(alpha - beta) <= 64) return CASE_S4;
    }
    ShapeCase kase = vk_classify(med, iqr, chi, xi);
    if (kase >= CASE_S1 && kase != CASE_UNIFORM) {
        GlShape g;
        if (!vk_prepare(&g, kase, med, iqr, chi, xi)) return FILL_NAN_WARN;
    }
    return kase;
}


/* Gathers the inputs of the elements i0 .. i0 + n - 1 in group order.
 * closed: a probability outside [0, 1] becomes NaN here, so that the worker
 * sees none (it copies a NaN through, and would answer an out-of-range
 * probability with the same R_NaN); true when there was one. */
static bool gather(double *src, const Groups *g, const double *x, int lx, int n, bool closed)
{
    bool outside = false;
    for (int j = 0; j < n; j++) {
        int i = g->order[j];
        double v = x[i < lx ? i : i % lx];
        if (closed && !(v >= 0 && v <= 1) && !vk_isnan(v)) {
            v = R_NaN;
            outside = true;
        }
        src[j] = v;
    }
    return outside;
}

/* One block of a closed form, entirely in the scratch; true where "NaNs
 * produced" is due.  Nothing here calls R, so blocks run on worker threads:
 * vk_set_case answers the invalid and degenerate sets and gather() the
 * out-of-range probabilities, and the worker is told not to start threads
 * of its own, so it only evaluates. */
static bool closed_block(double *out, const double *x, int lx, const SetArgs *a, int i0,
                         int n, ClosedWorker closed, const Scratch *sc)
{
    Groups g = vk_group_into(a, i0, n, sc);
    double *src = sc->src, *dst = sc->dst;
    bool nan_warn = gather(src, &g, x, lx, n, true);
    for (int k = 0; k < g.ngroups; k++) {
        int s = g.start[k], m = g.start[k + 1] - s;
        const double *par = g.par + 4 * (size_t) k;
        double med = par[0], iqr = par[1], chi = par[2], xi = par[3];
        /* an invalid set warns once per call, not once per set */
        if (vk_fill_quiet(dst + s, m, vk_set_case(med, iqr, chi, xi), &nan_warn)) continue;
        if (closed(dst + s, src + s, med, iqr, chi, xi, m, false)) nan_warn = true;
    }
    for (int j = 0; j < n; j++) out[g.order[j]] = dst[j];
    return nan_warn;
}

/* The elements of the closed forms (quantiles, quantile densities,
 * variates) do not depend on each other, so a set met in two blocks gives
 * the same bits in both: they are grouped a block at a time, with a table
 * that stays in cache, and the blocks run on several threads, each with
 * its own scratch.  A set per element costs some hundred ns an element
 * (the preparation of each set), so a few blocks are worth the threads. */

static void run_closed(double *out, const double *x, int lx, const SetArgs *a, int n,
                       ClosedWorker closed)
{
    int nb = vk_blocks(n, VK_SET_BLOCK);
    int k = vk_threads_for(n, VK_GRAIN_SETS);
    if (k > nb) k = nb;
    if (k < 1) k = 1;
    /* Everything the threads touch is allocated here, on the main thread. */
    Scratch *sc = (Scratch *) R_alloc((size_t) k, sizeof(Scratch));
    for (int t = 0; t < k; t++) sc[t] = vk_scratch_for(n < VK_SET_BLOCK ? n : VK_SET_BLOCK, true);
    bool *warn = (bool *) R_alloc((size_t) k, sizeof(bool));
    for (int t = 0; t < k; t++) warn[t] = false;
    vk_run_blocks_on(n, VK_SET_BLOCK, k, [&](int b, int e, int, int t) {
        if (vk_interrupted()) return;
        if (closed_block(out, x, lx, a, b, e - b, closed, &sc[t])) warn[t] = true;
    });
    vk_interrupt_raise();
    bool nan_warn = false;
    for (int t = 0; t < k; t++) nan_warn = nan_warn || warn[t];
    if (nan_warn) Rf_warning("NaNs produced");
}

/* ---- pgl and dgl ----
 *
 * A sweep carries each search's result to the next point of its set, so
 * every set is one group, swept serially in the order of the one-set call:
 * its bits are those of that call.  The groups run on threads, several at
 * once; a group long enough to be worth threads of its own (VK_GRAIN_SWEEP
 * points) runs instead on this thread as a one-set call does, with them.
 *
 * Scratch: the grouping takes a table of at least 2n + 2 four-byte slots
 * and two ints per element, and leaves the groups' members and starts in
 * the table's memory, so a set per element costs 16 to 24 bytes per
 * element; each thread sweeps its groups in place with a sort scratch of
 * 24 bytes per point of the longest. */



Members vk_group_members(const SetArgs *a, int n)
{
    Members g = {0, NULL, NULL};
    int bits = 4;
    while (((size_t) 1 << bits) < 2 * (size_t) n + 2) bits++;
    size_t slots = (size_t) 1 << bits, mask = slots - 1;
    /* one block: the table, then two ints per element */
    uint32_t *slot = (uint32_t *) R_alloc(slots + 2 * (size_t) n, sizeof(uint32_t));
    int *gid = (int *) (slot + slots);
    int *first = gid + n;
    memset(slot, 0, slots * sizeof(uint32_t));
    int at[4];
    for (int k = 0; k < 4; k++) at[k] = 0;
    int ng = 0;
    for (int i = 0; i < n; i++) {
        double v[4];
        for (int k = 0; k < 4; k++) {
            v[k] = a->v[k][at[k]];
            if (++at[k] == a->len[k]) at[k] = 0;
        }
        size_t s = (size_t) (hash_set(v) >> (64 - bits));
        for (;;) {
            uint32_t e = slot[s];
            if (e == 0) { /* empty: group numbers are stored plus one */
                slot[s] = (uint32_t) ng + 1u;
                first[ng] = i;
                gid[i] = ng++;
                break;
            }
            int c = (int) e - 1, f = first[c];
            double w[4];
            for (int k = 0; k < 4; k++) w[k] = a->v[k][recycled(f, a->len[k])];
            if (same_bits(w, v)) {
                gid[i] = c;
                break;
            }
            s = (s + 1) & mask;
        }
        if ((i & (VK_POLL_BLOCK - 1)) == VK_POLL_BLOCK - 1) vk_check_interrupt();
    }
    /* Counting sort by group, stable, into the table's memory: each group's
     * members in index order, so its first member is its first element. */
    int *start = (int *) slot, *member = start + ng + 1;
    memset(start, 0, ((size_t) ng + 1) * sizeof(int));
    for (int i = 0; i < n; i++) {
        start[gid[i] + 1]++;
        if ((i & (VK_POLL_BLOCK - 1)) == VK_POLL_BLOCK - 1) vk_check_interrupt();
    }
    for (int k = 0; k < ng; k++) start[k + 1] += start[k];
    if (ng == n) {
        for (int i = 0; i < n; i++) member[i] = i;
    } else {
        /* start[k] runs up to the start of group k + 1, then is put back */
        for (int i = 0; i < n; i++) {
            member[start[gid[i]]++] = i;
            if ((i & (VK_POLL_BLOCK - 1)) == VK_POLL_BLOCK - 1) vk_check_interrupt();
        }
        memmove(start + 1, start, (size_t) ng * sizeof(int));
        start[0] = 0;
    }
    g.ngroups = ng;
    g.member = member;
    g.start = start;
    return g;
}


static void run_inverse(double *out, const double *x, int lx, const SetArgs *a, int n,
                        bool density, int maxit)
{
    Members g = vk_group_members(a, n);
    int ng = g.ngroups;
    int k = vk_threads_for(n, VK_GRAIN_SETS);
    if (k > ng) k = ng;
    if (k < 1) k = 1;
    /* groups that take the one-set path, with threads of their own */
    long long big = k > 1 ? vk_grain(VK_GRAIN_SWEEP) : (long long) INT_MAX + 1;
    int longest = 0;
    for (int c = 0; c < ng; c++) {
        int m = g.start[c + 1] - g.start[c];
        if (m < big && m > longest) longest = m;
    }
    /* Everything the threads touch is allocated here, on the main thread, in
     * one block: each thread's sort scratch (24 bytes per point of the
     * longest group), the scratch records, the threads' warning flags. */
    size_t per_thread = 24 * (size_t) longest;
    char *mem = R_alloc(k * per_thread + k * sizeof(VkGroupScratch) + k * sizeof(bool), 1);
    VkGroupScratch *sc = (VkGroupScratch *) (mem + k * per_thread);
    bool *warn = (bool *) (sc + k);
    for (int t = 0; t < k; t++) {
        sc[t].key = (uint64_t *) (mem + t * per_thread);
        sc[t].tk = sc[t].key + longest;
        sc[t].idx = (int *) (sc[t].tk + longest);
        sc[t].tix = sc[t].idx + longest;
        warn[t] = false;
    }
    /* about VK_SET_BLOCK points per block of groups */
    int per = (int) (((long long) VK_SET_BLOCK * ng) / n);
    if (per < 1) per = 1;
    vk_run_blocks_on(ng, per, k, [&](int b, int e, int, int t) {
        if (vk_interrupted()) return;
        for (int c = b; c < e; c++) {
            int s = g.start[c], m = g.start[c + 1] - s;
            if (m >= big) continue;
            double par[4];
            set_of(a, g.member[s], par);
            ShapeCase kase = vk_set_case(par[0], par[1], par[2], par[3]);
            if (kase == FILL_NA || kase == FILL_NAN || kase == FILL_NAN_WARN) {
                double v = kase == FILL_NA ? NA_REAL : R_NaN;
                for (int j = s; j < s + m; j++) out[g.member[j]] = v;
                if (kase == FILL_NAN_WARN) warn[t] = true;
                continue;
            }
            vk_invert_group(density, out, x, lx, g.member + s, m, par[0], par[1], par[2],
                            par[3], maxit, sc[t]);
        }
    });
    vk_interrupt_raise();
    bool nan_warn = false;
    for (int t = 0; t < k; t++) nan_warn = nan_warn || warn[t];
    /* In group order: the budget warnings of each group's sweep, in its
     * order, and the long groups. */
    VkBudgetWarnings w = {density ? "Reached maxit for x=%f" : "Reached maxit for q=%f", 0, 0};
    for (int c = 0; c < ng; c++) {
        int s = g.start[c], m = g.start[c + 1] - s;
        int *mem = g.member + s;
        if (m < big) {
            for (int j = 0; j < m; j++)
                if (mem[j] < 0) vk_budget_warning(&w, x[recycled(~mem[j], lx)]);
            continue;
        }
        double par[4];
        set_of(a, mem[0], par);
        ShapeCase kase = vk_set_case(par[0], par[1], par[2], par[3]);
        if (kase == FILL_NA || kase == FILL_NAN || kase == FILL_NAN_WARN) {
            double v = kase == FILL_NA ? NA_REAL : R_NaN;
            for (int j = 0; j < m; j++) out[mem[j]] = v;
            if (kase == FILL_NAN_WARN) nan_warn = true;
            continue;
        }
        /* The scratch of the gathered points and of the sweep is released
         * after each such group. */
        const void *vmax = vmaxget();
        double *src = (double *) R_alloc((size_t) m, 2 * sizeof(double)), *dst = src + m;
        for (int j = 0; j < m; j++) {
            src[j] = x[recycled(mem[j], lx)];
            if ((j & (VK_POLL_BLOCK - 1)) == VK_POLL_BLOCK - 1) vk_check_interrupt();
        }
        vk_invert_gathered(density, dst, src, m, par[0], par[1], par[2], par[3], maxit, &w);
        for (int j = 0; j < m; j++) out[mem[j]] = dst[j];
        vmaxset(vmax);
    }
    vk_budget_warnings_end(&w);
    if (nan_warn) Rf_warning("NaNs produced");
}

/* closed: the closed form of qgl or qdgl; else pgl (density false) or dgl. */
static SEXP call_sets(SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi,
                      ClosedWorker closed, bool density, SEXP maxit)
{
    vk_check_numeric(x, med, iqr, chi, xi);
    SetArgs a;
    int n = vk_set_args(&a, med, iqr, chi, xi);
    SEXP src = PROTECT(Rf_coerceVector(x, REALSXP));
    int lx = Rf_length(src);
    if (lx > n) n = lx;
    if (lx == 0) n = 0;
    for (int k = 0; k < 4; k++)
        if (a.len[k] == 0) n = 0;
    int budget = closed ? 0 : Rf_asInteger(maxit);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, n));
    if (n > 0 && closed) run_closed(REAL(res), REAL(src), lx, &a, n, closed);
    if (n > 0 && !closed) run_inverse(REAL(res), REAL(src), lx, &a, n, density, budget);
    UNPROTECT(6);
    return res;
}

extern "C" {

SEXP varkon_qgl_sets(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi)
{
    return call_sets(p, med, iqr, chi, xi, vk_qgl_quiet, false, R_NilValue);
}

SEXP varkon_qdgl_sets(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi)
{
    return call_sets(p, med, iqr, chi, xi, vk_qdgl_quiet, false, R_NilValue);
}

SEXP varkon_pgl_sets(SEXP q, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit)
{
    return call_sets(q, med, iqr, chi, xi, NULL, false, maxit);
}

SEXP varkon_dgl_sets(SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit)
{
    return call_sets(x, med, iqr, chi, xi, NULL, true, maxit);
}

/* ---- The calls of the R functions at their default flags. ----
 *
 * One .Call: a call with no parameter longer than one (or with a
 * four-element med standing for all four, four = TRUE) is the entry point
 * itself, with its bits, warnings and errors; any other recycles.  The
 * result then takes the attributes R's arithmetic gives (those of the first
 * argument as long as the result), which costs nothing when there are none.
 * The length tests are made here because they cost more in R than the rest
 * of a one-element call. */

static bool one_set(SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP four)
{
    if (Rf_xlength(iqr) > 1 || Rf_xlength(chi) > 1 || Rf_xlength(xi) > 1) return false;
    R_xlen_t lm = Rf_xlength(med);
    return lm <= 1 || (lm == 4 && Rf_asLogical(four) == TRUE);
}

SEXP vk_with_attributes(SEXP res, int nargs, const SEXP *args)
{
    R_xlen_t n = XLENGTH(res);
    if (n == 0) return res;
    for (int k = 0; k < nargs; k++) {
        if (Rf_xlength(args[k]) == n) {
            PROTECT(res);
            SHALLOW_DUPLICATE_ATTRIB(res, args[k]);
            UNPROTECT(1);
            return res;
        }
    }
    return res;
}

SEXP varkon_qgl_any(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP four)
{
    SEXP args[5] = {p, med, iqr, chi, xi};
    if (one_set(med, iqr, chi, xi, four))
        return vk_with_attributes(varkon_qgl(p, med, iqr, chi, xi), 1, args);
    return vk_with_attributes(varkon_qgl_sets(p, med, iqr, chi, xi), 5, args);
}

SEXP varkon_qdgl_any(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP four)
{
    SEXP args[5] = {p, med, iqr, chi, xi};
    if (one_set(med, iqr, chi, xi, four))
        return vk_with_attributes(varkon_qdgl(p, med, iqr, chi, xi), 1, args);
    return vk_with_attributes(varkon_qdgl_sets(p, med, iqr, chi, xi), 5, args);
}

SEXP varkon_pgl_any(SEXP q, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit, SEXP four)
{
    SEXP args[5] = {q, med, iqr, chi, xi};
    if (one_set(med, iqr, chi, xi, four))
        return vk_with_attributes(varkon_pgl(q, med, iqr, chi, xi, maxit), 1, args);
    return vk_with_attributes(varkon_pgl_sets(q, med, iqr, chi, xi, maxit), 5, args);
}

SEXP varkon_dgl_any(SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit, SEXP four)
{
    SEXP args[5] = {x, med, iqr, chi, xi};
    if (one_set(med, iqr, chi, xi, four))
        return vk_with_attributes(varkon_dgl(x, med, iqr, chi, xi, maxit), 1, args);
    return vk_with_attributes(varkon_dgl_sets(x, med, iqr, chi, xi, maxit), 5, args);
}

/* Variates carry no attributes, as rnorm's. */
SEXP varkon_rgl_any(SEXP n, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP four)
{
    if (one_set(med, iqr, chi, xi, four)) return varkon_rgl(n, med, iqr, chi, xi);
    return varkon_rgl_sets(n, med, iqr, chi, xi);
}

/* The group of each of the n recycled sets, numbered from 1 in order of
 * first appearance: for the R-level paths that run a one-set call per set. */
SEXP varkon_set_groups(SEXP n, SEXP med, SEXP iqr, SEXP chi, SEXP xi)
{
    vk_check_numeric(n, med, iqr, chi, xi);
    int k = Rf_asInteger(n);
    if (k == NA_INTEGER || k < 0) Rf_error("n must be > 0");
    SetArgs a;
    int len = vk_set_args(&a, med, iqr, chi, xi);
    if (len == 0) k = 0;
    SEXP res = PROTECT(Rf_allocVector(INTSXP, k));
    int *out = INTEGER(res);
    Groups g = group_sets(&a, 0, k);
    for (int j = 0; j < g.ngroups; j++)
        for (int i = g.start[j]; i < g.start[j + 1]; i++) out[g.order[i]] = j + 1;
    UNPROTECT(5);
    return res;
}

/* n variates, the parameters recycled over them: variate i is the quantile
 * of the i-th uniform of the stream under set i.  One uniform is drawn per
 * variate, whatever its set, so that the stream stays aligned with runif(n);
 * an empty parameter gives NA variates and draws nothing. */
SEXP varkon_rgl_sets(SEXP n, SEXP med, SEXP iqr, SEXP chi, SEXP xi)
{
    vk_check_numeric(n, med, iqr, chi, xi);
    /* the variates and their uniforms */
    int k = vk_variate_count(n, 2.0 * sizeof(double));
    SetArgs a;
    int len = vk_set_args(&a, med, iqr, chi, xi);
    SEXP res = PROTECT(Rf_allocVector(REALSXP, k));
    if (k > 0 && len == 0) {
        vk_fill(REAL(res), k, NA_REAL);
    } else if (k > 0) {
        double *u = (double *) R_alloc((size_t) k, sizeof(double));
        GetRNGstate();
        for (int i = 0; i < k; i++) {
            u[i] = unif_rand();
            if ((i & (VK_POLL_BLOCK - 1)) == VK_POLL_BLOCK - 1) vk_check_interrupt();
        }
        PutRNGstate();
        run_closed(REAL(res), u, k, &a, k, vk_qgl_quiet);
    }
    UNPROTECT(5);
    return res;
}

} /* extern "C" */

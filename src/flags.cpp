/* The five functions off their default flags (upper tails, log scales) with
 * recycled parameters, grouped and threaded as at the default flags.
 *
 * For one set the R level answers these through the lower tail of the law
 * or of its mirror -X, whose parameters are (-med, iqr, -chi, xi) (R/qgl.R,
 * R/varkon.R): an element is evaluated on one of the two laws at its own
 * point (q or -q), and the core's value is then turned into the result (a
 * log, log1p of minus the other tail, a tail form past the double range).
 * Here every element takes the same law, point and turn as it would in the
 * one-set call of its set, and each set's points on each law are swept
 * together, in the order of that call, so every element gets the bits the
 * one-set call gives it, and the budget warnings come in its order, set
 * after set: the far side's sweep, then the near side's. */
#include "varkon.h"
#include "numeric.h"
#include "shape.h"
#include "closed.h"
#include "sweep.h"
#include "threads.h"
#include "sets.h"
#include "tails.h"

/* ln 2 and the log-probability below which exp() underflows, as R/varkon.R
 * has them; below VK_TAIL_PROB a value has lost digits to underflow and its
 * log comes from the tail forms. */
#define VK_TAIL_LOG (-708.0)
#define VK_TAIL_PROB 0x1p-1000

/* What is done with the core's value of an element. */
enum {
    TURN_NONE = 0,      /* the value itself */
    TURN_LOG = 1,       /* its log */
    TURN_LOG_PATCH = 2, /* its log, from the tail form where it underflowed */
    TURN_LOG1P_NEG = 3, /* log1p(-value): the log of the other tail */
    TURN_TAIL = 4       /* the tail form at the log-probability (qgl, qdgl) */
};

typedef struct {
    bool lower, logp;
} Flags;

/* The kinds of set whose one-set path splits the points between the tails
 * (the limits and every valid shape, not the screened or invalid sets). */
static inline bool has_law(ShapeCase kind)
{
    return kind >= CASE_LIMIT_NEG;
}

/* Negation that leaves NA and NaN elements as they are, payload and all. */
static inline double neg_keep(double v)
{
    return vk_isnan(v) ? v : -v;
}

/* R's log(), log1p(-v) and exp() of a double, with R's rule for NaN
 * arguments: the argument itself, bit for bit. */
static inline double r_log(double v)
{
    if (vk_isnan(v)) return v;
    return v > 0 ? log(v) : (v == 0 ? R_NegInf : R_NaN);
}
static inline double r_log1p_neg(double v)
{
    double y = -v;
    return vk_isnan(y) ? y : log1p(y);
}

static inline void mirror_set(const double *par, double *m)
{
    m[0] = -par[0];
    m[1] = par[1];
    m[2] = -par[2];
    m[3] = par[3];
}

/* ---- qgl and qdgl ---- */

/* The law (0 the set, 1 its mirror), the probability given to the core and
 * the turn of an element v of a set of kind `kind`: .q_tail of R/varkon.R. */
static inline int closed_role(Flags f, bool law, double v, double *p, int *turn)
{
    int near = f.lower ? 0 : 1;
    *turn = TURN_NONE;
    if (!f.logp) {
        *p = v;
        return near;
    }
    if (vk_isnan(v)) {
        *p = v;
        return near;
    }
    if (law && v > -VK_LN2) {
        *p = -expm1(v);
        return 1 - near;
    }
    *p = exp(v);
    if (law && v < VK_TAIL_LOG) *turn = TURN_TAIL;
    return near;
}

/* Per-thread scratch of the closed forms: the grouping's, and the gathered
 * probabilities, results, positions and roles of one law of one group. */
typedef struct {
    Scratch sc;
    double *pin, *pout;
    int *pos;
    unsigned char *role;
} ClosedScratch;

/* One block of qgl (quantile true) or qdgl off the default flags; true
 * where "NaNs produced" is due.  No R call: any thread. */
static bool closed_flags_block(double *out, const double *x, int lx, const SetArgs *a, int i0,
                               int n, ClosedWorker closed, bool quantile, Flags f,
                               const ClosedScratch *cs)
{
    Groups g = vk_group_into(a, i0, n, &cs->sc);
    double *src = cs->sc.src, *dst = cs->sc.dst, *pin = cs->pin, *pout = cs->pout;
    int *pos = cs->pos;
    unsigned char *role = cs->role;
    bool nan_warn = false;
    for (int k = 0; k < g.ngroups; k++) {
        int s = g.start[k], m = g.start[k + 1] - s;
        const double *par = g.par + 4 * (size_t) k;
        double laws[2][4];
        memcpy(laws[0], par, sizeof laws[0]);
        mirror_set(par, laws[1]);
        bool law = has_law(vk_classify(par[0], par[1], par[2], par[3]));
        for (int j = s; j < s + m; j++) {
            int i = g.order[j];
            double v = x[recycled(i, lx)], p;
            int turn;
            int L = closed_role(f, law, v, &p, &turn);
            src[j] = p;
            role[j] = (unsigned char) (L | (turn << 1));
        }
        VkTailSet ts[2];
        bool ready[2] = {false, false};
        for (int L = 0; L < 2; L++) {
            int c = 0;
            for (int j = s; j < s + m; j++) {
                if ((role[j] & 1) != L) continue;
                double p = src[j];
                /* a probability outside [0, 1] is the core's NaN */
                if (!(p >= 0 && p <= 1) && !vk_isnan(p)) {
                    p = R_NaN;
                    nan_warn = true;
                }
                pos[c] = j;
                pin[c++] = p;
            }
            if (c == 0) continue;
            const double *lp = laws[L];
            if (!vk_fill_quiet(pout, c, vk_set_case(lp[0], lp[1], lp[2], lp[3]), &nan_warn) &&
                closed(pout, pin, lp[0], lp[1], lp[2], lp[3], c, false))
                nan_warn = true;
            for (int t = 0; t < c; t++) {
                int j = pos[t];
                double r = pout[t];
                if ((role[j] >> 1) == TURN_TAIL) {
                    if (!ready[L]) {
                        vk_tail_set(&ts[L], lp[0], lp[1], lp[2], lp[3]);
                        ready[L] = true;
                    }
                    r = vk_tail_value(&ts[L], x[recycled(g.order[j], lx)], quantile ? 0 : 1);
                }
                /* the upper-tail quantile is minus that of -X; an exact 0
                 * stays +0 */
                if (quantile && L == 1) {
                    r = neg_keep(r);
                    if (r == 0) r = 0.0;
                }
                dst[j] = r;
            }
        }
    }
    for (int j = 0; j < n; j++) out[g.order[j]] = dst[j];
    return nan_warn;
}

static void run_closed_flags(double *out, const double *x, int lx, const SetArgs *a, int n,
                             ClosedWorker closed, bool quantile, Flags f)
{
    int nb = vk_blocks(n, VK_SET_BLOCK);
    int k = vk_threads_for(n, VK_GRAIN_SETS);
    if (k > nb) k = nb;
    if (k < 1) k = 1;
    int b = n < VK_SET_BLOCK ? n : VK_SET_BLOCK;
    /* Everything the threads touch is allocated here, on the main thread. */
    ClosedScratch *cs = (ClosedScratch *) R_alloc((size_t) k, sizeof(ClosedScratch));
    for (int t = 0; t < k; t++) {
        cs[t].sc = vk_scratch_for(b, true);
        cs[t].pin = (double *) R_alloc((size_t) b, 2 * sizeof(double));
        cs[t].pout = cs[t].pin + b;
        cs[t].pos = (int *) R_alloc((size_t) b, sizeof(int));
        cs[t].role = (unsigned char *) R_alloc((size_t) b, 1);
    }
    bool *warn = (bool *) R_alloc((size_t) k, sizeof(bool));
    for (int t = 0; t < k; t++) warn[t] = false;
    vk_run_blocks_on(n, VK_SET_BLOCK, k, [&](int b0, int e, int, int t) {
        if (vk_interrupted()) return;
        if (closed_flags_block(out, x, lx, a, b0, e - b0, closed, quantile, f, &cs[t]))
            warn[t] = true;
    });
    vk_interrupt_raise();
    bool nan_warn = false;
    for (int t = 0; t < k; t++) nan_warn = nan_warn || warn[t];
    if (nan_warn) Rf_warning("NaNs produced");
}

/* ---- pgl and dgl ---- */

/* The law and turn of a point v of a set (farable: a law with a finite
 * median, which the one-set path splits at the median): .pgl_one and
 * .dgl_one of R/qgl.R.  The near side is the law of the requested tail; the
 * far side, beyond the median, takes the other. */
static inline int inverse_role(bool density, Flags f, bool farable, double med, double v,
                               int *turn)
{
    if (!f.logp) { /* pgl's upper tail */
        *turn = TURN_NONE;
        return 1;
    }
    int near = (density || f.lower) ? 0 : 1;
    if (!farable) {
        *turn = TURN_LOG;
        return near;
    }
    bool far = (density || f.lower) ? v > med : v < med;
    if (far) {
        *turn = density ? TURN_LOG_PATCH : TURN_LOG1P_NEG;
        return 1 - near;
    }
    *turn = TURN_LOG_PATCH;
    return near;
}

/* What a group's two sweeps leave for the main thread: how many of its
 * members the first takes, and which of the two were an invalid set
 * (bit 0 the first, bit 1 the second), to warn in their place. */
typedef struct {
    int first;
    unsigned char nan_warn;
} GroupNote;

typedef struct {
    double laws[2][4];
    int first_law;
    bool farable;
} GroupLaws;

/* The laws of group c, the roles, points and order of its members: the
 * members of the first sweep (the far side when there is one) before those
 * of the second, each in index order.  tmp: m ints of scratch. */
static GroupLaws prepare_group(bool density, Flags f, const SetArgs *a, const double *x, int lx,
                               int *mem, int m, double *xt, unsigned char *role, int *tmp,
                               GroupNote *note)
{
    GroupLaws gl;
    set_of(a, mem[0], gl.laws[0]);
    mirror_set(gl.laws[0], gl.laws[1]);
    const double *par = gl.laws[0];
    gl.farable = has_law(vk_classify(par[0], par[1], par[2], par[3])) &&
                 fabs(par[0]) <= DBL_MAX;
    int near = (density || f.lower) ? 0 : 1;
    if (!f.logp) near = 1;
    bool any_far = false;
    for (int j = 0; j < m; j++) {
        int i = mem[j];
        double v = x[recycled(i, lx)];
        int turn;
        int L = inverse_role(density, f, gl.farable, par[0], v, &turn);
        role[i] = (unsigned char) (L | (turn << 1));
        xt[i] = L ? neg_keep(v) : v;
        if (L != near) any_far = true;
    }
    gl.first_law = any_far ? 1 - near : near;
    int c = 0, d = 0;
    for (int j = 0; j < m; j++) {
        int i = mem[j];
        if ((role[i] & 1) == gl.first_law)
            mem[c++] = i;
        else
            tmp[d++] = i;
    }
    memcpy(mem + c, tmp, (size_t) d * sizeof(int));
    note->first = c;
    note->nan_warn = 0;
    return gl;
}

/* The turns of a group's members, once both sweeps have written the core's
 * values (member entries may carry a spent budget as ~i). */
static void turn_group(bool density, const GroupLaws &gl, const int *mem, int m, double *out,
                       const double *xt, const unsigned char *role)
{
    VkTailSet ts[2];
    bool ready[2] = {false, false};
    /* pgl's closed form of the chi = +1 limit near its lower end, made exact
     * in relative terms as the one-set path makes it */
    double Lpos[2];
    bool pos[2];
    for (int L = 0; L < 2; L++) {
        const double *lp = gl.laws[L];
        pos[L] = !density && vk_classify(lp[0], lp[1], lp[2], lp[3]) == CASE_LIMIT_POS &&
                 fabs(lp[0]) <= DBL_MAX && fabs(lp[1]) <= DBL_MAX;
        Lpos[L] = pos[L] ? lp[0] - (VK_LN2 * lp[1]) / VK_LN3 : 0.0;
    }
    for (int j = 0; j < m; j++) {
        /* a long group's tail forms take a search each: an interrupt ends
         * the loop, and its caller raises it */
        if ((j & 255) == 255 && vk_interrupted()) return;
        int i = mem[j] < 0 ? ~mem[j] : mem[j];
        int L = role[i] & 1, turn = role[i] >> 1;
        double v = out[i], q = xt[i];
        if (pos[L] && fabs(q) <= DBL_MAX && q > Lpos[L])
            v = -expm1(((Lpos[L] - q) / gl.laws[L][1]) * VK_LN3);
        double r = v;
        switch (turn) {
        case TURN_LOG: r = r_log(v); break;
        case TURN_LOG1P_NEG: r = r_log1p_neg(v); break;
        case TURN_LOG_PATCH:
            r = r_log(v);
            if (!vk_isnan(v) && v < VK_TAIL_PROB) {
                if (!ready[L]) {
                    const double *lp = gl.laws[L];
                    vk_tail_set(&ts[L], lp[0], lp[1], lp[2], lp[3]);
                    ready[L] = true;
                }
                r = vk_tail_value(&ts[L], q, density ? 3 : 2);
            }
            break;
        default: break;
        }
        out[i] = r;
    }
}

/* A law's screening outcome as a fill of the members of one sweep: true when
 * the set is a fill (nothing to sweep), with *warn set for an invalid set. */
static bool fill_sweep(const double *lp, const int *mem, int m, double *out, bool *warn)
{
    ShapeCase kase = vk_set_case(lp[0], lp[1], lp[2], lp[3]);
    if (kase != FILL_NA && kase != FILL_NAN && kase != FILL_NAN_WARN) return false;
    double v = kase == FILL_NA ? NA_REAL : R_NaN;
    for (int j = 0; j < m; j++) out[mem[j]] = v;
    *warn = kase == FILL_NAN_WARN;
    return true;
}

static void run_inverse_flags(double *out, const double *x, int lx, const SetArgs *a, int n,
                              bool density, int maxit, Flags f)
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
    /* Everything the threads touch is allocated here, on the main thread:
     * each thread's sort scratch (24 bytes per point of the longest group)
     * and partition scratch (4 more), the points on their laws, the roles,
     * the groups' notes. */
    size_t per_thread = (28 * (size_t) longest + 7) & ~(size_t) 7; /* keys stay aligned */
    char *mem = R_alloc(k * per_thread + k * sizeof(VkGroupScratch), 1);
    VkGroupScratch *sc = (VkGroupScratch *) (mem + k * per_thread);
    int **tmp = (int **) R_alloc((size_t) k, sizeof(int *));
    for (int t = 0; t < k; t++) {
        sc[t].key = (uint64_t *) (mem + t * per_thread);
        sc[t].tk = sc[t].key + longest;
        sc[t].idx = (int *) (sc[t].tk + longest);
        sc[t].tix = sc[t].idx + longest;
        tmp[t] = sc[t].tix + longest;
    }
    double *xt = (double *) R_alloc((size_t) n, sizeof(double));
    unsigned char *role = (unsigned char *) R_alloc((size_t) n, 1);
    GroupNote *note = (GroupNote *) R_alloc((size_t) ng, sizeof(GroupNote));
    /* about VK_SET_BLOCK points per block of groups */
    int per = (int) (((long long) VK_SET_BLOCK * ng) / n);
    if (per < 1) per = 1;
    vk_run_blocks_on(ng, per, k, [&](int b, int e, int, int t) {
        if (vk_interrupted()) return;
        for (int c = b; c < e; c++) {
            int s = g.start[c], m = g.start[c + 1] - s;
            if (m >= big) continue;
            int *gm = g.member + s;
            GroupLaws gl = prepare_group(density, f, a, x, lx, gm, m, xt, role, tmp[t], &note[c]);
            for (int q = 0; q < 2; q++) {
                int *sm = q ? gm + note[c].first : gm;
                int cnt = q ? m - note[c].first : note[c].first;
                if (cnt == 0) continue;
                const double *lp = gl.laws[q ? 1 - gl.first_law : gl.first_law];
                bool warn = false;
                if (fill_sweep(lp, sm, cnt, out, &warn)) {
                    if (warn) note[c].nan_warn |= (unsigned char) (1 << q);
                    continue;
                }
                vk_invert_group(density, out, xt, n, sm, cnt, lp[0], lp[1], lp[2], lp[3],
                                maxit, sc[t]);
            }
            turn_group(density, gl, gm, m, out, xt, role);
        }
    });
    vk_interrupt_raise();
    /* In group order: each group's two sweeps, each with its "NaNs
     * produced" (once per call) or its budget warnings in the order of its
     * sweep; the long groups run here. */
    VkBudgetWarnings w = {density ? "Reached maxit for x=%f" : "Reached maxit for q=%f", 0, 0};
    bool nan_said = false;
    for (int c = 0; c < ng; c++) {
        int s = g.start[c], m = g.start[c + 1] - s;
        int *gm = g.member + s;
        if (m < big) {
            for (int q = 0; q < 2; q++) {
                int b = q ? note[c].first : 0, e = q ? m : note[c].first;
                if ((note[c].nan_warn >> q) & 1) {
                    if (!nan_said) Rf_warning("NaNs produced");
                    nan_said = true;
                }
                for (int j = b; j < e; j++)
                    if (gm[j] < 0) vk_budget_warning(&w, x[recycled(~gm[j], lx)]);
            }
            continue;
        }
        /* The scratch of the gathered points and of the sweeps is released
         * after each such group. */
        const void *vmax = vmaxget();
        int *part = (int *) R_alloc((size_t) m, sizeof(int));
        GroupNote nt;
        GroupLaws gl = prepare_group(density, f, a, x, lx, gm, m, xt, role, part, &nt);
        double *src = (double *) R_alloc((size_t) m, 2 * sizeof(double)), *dst = src + m;
        for (int q = 0; q < 2; q++) {
            int *sm = q ? gm + nt.first : gm;
            int cnt = q ? m - nt.first : nt.first;
            if (cnt == 0) continue;
            const double *lp = gl.laws[q ? 1 - gl.first_law : gl.first_law];
            bool warn = false;
            if (fill_sweep(lp, sm, cnt, out, &warn)) {
                if (warn && !nan_said) Rf_warning("NaNs produced");
                nan_said = nan_said || warn;
                continue;
            }
            for (int j = 0; j < cnt; j++) {
                src[j] = xt[sm[j]];
                if ((j & (VK_POLL_BLOCK - 1)) == VK_POLL_BLOCK - 1) vk_check_interrupt();
            }
            vk_invert_gathered(density, dst, src, cnt, lp[0], lp[1], lp[2], lp[3], maxit, &w);
            for (int j = 0; j < cnt; j++) out[sm[j]] = dst[j];
        }
        turn_group(density, gl, gm, m, out, xt, role);
        vk_interrupt_raise();
        vmaxset(vmax);
    }
    vk_budget_warnings_end(&w);
}

/* closed: qgl (quantile true) or qdgl; else pgl (density false) or dgl. */
static SEXP call_flags(SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi, ClosedWorker closed,
                       bool quantile, bool density, SEXP maxit, SEXP lower, SEXP logp)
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
    Flags f = {Rf_asLogical(lower) == TRUE, Rf_asLogical(logp) == TRUE};
    SEXP res = PROTECT(Rf_allocVector(REALSXP, n));
    if (n > 0 && closed) run_closed_flags(REAL(res), REAL(src), lx, &a, n, closed, quantile, f);
    if (n > 0 && !closed) run_inverse_flags(REAL(res), REAL(src), lx, &a, n, density, budget, f);
    SEXP args[5] = {x, med, iqr, chi, xi};
    res = vk_with_attributes(res, 5, args);
    UNPROTECT(6);
    return res;
}

extern "C" {

SEXP varkon_qgl_flags(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP lower, SEXP logp)
{
    return call_flags(p, med, iqr, chi, xi, vk_qgl_quiet, true, false, R_NilValue, lower, logp);
}

SEXP varkon_qdgl_flags(SEXP p, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP lower, SEXP logp)
{
    return call_flags(p, med, iqr, chi, xi, vk_qdgl_quiet, false, false, R_NilValue, lower,
                      logp);
}

SEXP varkon_pgl_flags(SEXP q, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit, SEXP lower,
                      SEXP logp)
{
    return call_flags(q, med, iqr, chi, xi, NULL, false, false, maxit, lower, logp);
}

/* The log density (the only flag of dgl). */
SEXP varkon_dgl_flags(SEXP x, SEXP med, SEXP iqr, SEXP chi, SEXP xi, SEXP maxit)
{
    SEXP t = PROTECT(Rf_ScalarLogical(TRUE));
    SEXP r = call_flags(x, med, iqr, chi, xi, NULL, false, true, maxit, t, t);
    UNPROTECT(1);
    return r;
}

} /* extern "C" */

/* The visiting order of the sorted sweep.  Descending order keeps every
 * bracket tight, and a fixed order for equal values keeps their last bits
 * the same from run to run.
 *
 * Instead of calling cmp through a pointer n log n times, each value gets an
 * unsigned key whose ascending order is that order, and (key, index) pairs
 * are sorted by a stable radix sort: no comparator call, no indirect load.
 * A stable sort has one result, so the threaded sort below gives exactly the
 * order of the serial one. */
#include "varkon.h"
#include "numeric.h"
#include "sweep.h"
#include "threads.h"

static inline uint64_t sweep_key(double x)
{
    if (vk_isnan(x)) return VK_KEY_NAN;
    if (x == 0) return VK_KEY_ZERO;
    uint64_t b;
    memcpy(&b, &x, sizeof b);
    /* Negative values keep their bits (more negative, larger key); positive
     * ones have all but the sign bit flipped (larger, smaller key). */
    return (b >> 63) ? b : b ^ 0x7FFFFFFFFFFFFFFFULL;
}

/* Stable insertion sort of a short run by key. */
#define VK_SMALL_SORT 32
static void sweep_small(uint64_t *k, int *ix, int n)
{
    for (int i = 1; i < n; i++) {
        uint64_t kk = k[i];
        int ii = ix[i];
        int j = i - 1;
        while (j >= 0 && k[j] > kk) {
            k[j + 1] = k[j];
            ix[j + 1] = ix[j];
            j--;
        }
        k[j + 1] = kk;
        ix[j + 1] = ii;
    }
}

/* The shift of the 8-bit digit below the highest bit in which lo and hi
 * differ. */
static inline int digit_shift(uint64_t lo, uint64_t hi)
{
    int top = 63 - __builtin_clzll(lo ^ hi);
    return top >= 7 ? top - 7 : 0;
}

/* Most-significant-digit radix sort of the n pairs in (ak, ai), stable, on
 * the 8 bits below the highest bit in which the keys differ, then each
 * bucket on.  (bk, bi) is scratch of the same size; the sorted pairs end in
 * (ak, ai) if into_a, else in (bk, bi).  Every level fixes at least 8 more
 * bits, so there are at most 8 levels. */
/* True at every VK_POLL_BLOCK-th element when an interrupt has been seen:
 * the sort then stops where it is, and its caller raises the interrupt. */
static inline bool stop_at(int i)
{
    return (i & (VK_POLL_BLOCK - 1)) == 0 && vk_interrupted();
}

static void sweep_radix(uint64_t *ak, int *ai, uint64_t *bk, int *bi, int n, bool into_a)
{
    if (n <= VK_SMALL_SORT) {
        sweep_small(ak, ai, n);
    } else {
        if (n >= 4096 && vk_interrupted()) return;
        uint64_t lo = ak[0], hi = ak[0];
        for (int i = 1; i < n; i++) {
            uint64_t v = ak[i];
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
            if (stop_at(i)) return;
        }
        if (lo != hi) {
            int shift = digit_shift(lo, hi);
            unsigned cnt[256], off[256];
            memset(cnt, 0, sizeof cnt);
            for (int i = 0; i < n; i++) {
                cnt[(ak[i] >> shift) & 255]++;
                if (stop_at(i)) return;
            }
            unsigned s = 0;
            for (int b = 0; b < 256; b++) {
                off[b] = s;
                s += cnt[b];
            }
            for (int i = 0; i < n; i++) {
                uint64_t v = ak[i];
                unsigned p = off[(v >> shift) & 255]++;
                bk[p] = v;
                bi[p] = ai[i];
                if (stop_at(i)) return;
            }
            s = 0;
            for (int b = 0; b < 256; b++) {
                if (cnt[b]) sweep_radix(bk + s, bi + s, ak + s, ai + s, (int) cnt[b], !into_a);
                s += cnt[b];
            }
            return;
        }
    }
    if (!into_a) {
        memcpy(bk, ak, (size_t) n * sizeof *ak);
        memcpy(bi, ai, (size_t) n * sizeof *ai);
    }
}

/* fn(begin, end, c) for the m contiguous chunks of [0, n), handed to k
 * threads as each becomes free.  The main thread takes chunks until the last
 * is handed out, so it keeps looking for an interrupt however the others are
 * delayed (the first writes to fresh scratch take pages from the system, and
 * threads that do so at once wait for each other); after an interrupt the
 * chunks not yet started are skipped. */
template <class Fn> static inline void run_chunks_dynamic(int n, int m, int k, Fn fn)
{
#ifdef _OPENMP
#pragma omp parallel for num_threads(k) schedule(dynamic, 1)
#endif
    for (int c = 0; c < m; c++) {
        if (vk_interrupted()) continue;
        fn(vk_chunk_begin(n, m, c), vk_chunk_begin(n, m, c + 1), c);
    }
}

/* Chunks of a threaded pass: several per thread (see run_chunks_dynamic). */
static inline int pass_chunks(int n, int k)
{
    int m = 8 * k;
    if (m > VK_MAX_THREADS) m = VK_MAX_THREADS;
    if (m > n / 1024) m = n / 1024;
    return m < k ? k : m;
}

/* One level of the same sort on k threads: each thread counts the digits of
 * its contiguous chunk, the chunks' offsets follow one another in chunk
 * order within every bucket (so the scatter stays stable), and each thread
 * scatters its own chunk.  Buckets larger than a share of a thread go
 * through another such level, one after the other; the others are sorted
 * serially, several at once.  cnt has room for pass_chunks(n, k) * 256
 * counts (a deeper level, on fewer keys, takes no more chunks). */
static void sweep_radix_threads(uint64_t *ak, int *ai, uint64_t *bk, int *bi, int n,
                                bool into_a, int k, unsigned *cnt)
{
    if (k <= 1 || n < 2048) {
        sweep_radix(ak, ai, bk, bi, n, into_a);
        return;
    }
    uint64_t lo_c[VK_MAX_THREADS], hi_c[VK_MAX_THREADS];
    int m = pass_chunks(n, k);
    run_chunks_dynamic(n, m, k, [&](int b, int e, int c) {
        uint64_t lo = ak[b], hi = ak[b];
        for (int i = b + 1; i < e; i++) {
            uint64_t v = ak[i];
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
            if (stop_at(i)) break;
        }
        lo_c[c] = lo;
        hi_c[c] = hi;
    });
    if (vk_interrupted()) return;
    uint64_t lo = lo_c[0], hi = hi_c[0];
    for (int c = 1; c < m; c++) {
        lo = lo_c[c] < lo ? lo_c[c] : lo;
        hi = hi_c[c] > hi ? hi_c[c] : hi;
    }
    if (lo == hi) {
        if (!into_a) {
            run_chunks_dynamic(n, m, k, [&](int b, int e, int) {
                memcpy(bk + b, ak + b, (size_t) (e - b) * sizeof *ak);
                memcpy(bi + b, ai + b, (size_t) (e - b) * sizeof *ai);
            });
        }
        return;
    }
    int shift = digit_shift(lo, hi);
    run_chunks_dynamic(n, m, k, [&](int b, int e, int c) {
        unsigned *h = cnt + (size_t) c * 256;
        memset(h, 0, 256 * sizeof *h);
        for (int i = b; i < e; i++) {
            h[(ak[i] >> shift) & 255]++;
            if (stop_at(i)) break;
        }
    });
    if (vk_interrupted()) return;
    /* Bucket sizes, and each chunk's first slot in every bucket. */
    unsigned size[256], start[256];
    unsigned s = 0;
    for (int d = 0; d < 256; d++) {
        start[d] = s;
        for (int c = 0; c < m; c++) {
            unsigned *h = cnt + (size_t) c * 256 + d;
            unsigned m = *h;
            *h = s;
            s += m;
        }
        size[d] = s - start[d];
    }
    run_chunks_dynamic(n, m, k, [&](int b, int e, int c) {
        unsigned *off = cnt + (size_t) c * 256;
        for (int i = b; i < e; i++) {
            uint64_t v = ak[i];
            unsigned p = off[(v >> shift) & 255]++;
            bk[p] = v;
            bi[p] = ai[i];
            if (stop_at(i)) break;
        }
    });
    if (vk_interrupted()) return;
    /* Buckets above this go through another threaded level: a bucket
     * sorted serially holds up the others' interrupt by its length. */
    unsigned big = (unsigned) (n / (8 * k));
    for (int d = 0; d < 256; d++) {
        if (vk_interrupted()) return;
        if (size[d] > big && size[d] > VK_SMALL_SORT)
            sweep_radix_threads(bk + start[d], bi + start[d], ak + start[d], ai + start[d],
                                (int) size[d], !into_a, k, cnt);
    }
#ifdef _OPENMP
#pragma omp parallel for num_threads(k) schedule(dynamic, 1)
#endif
    for (int d = 0; d < 256; d++) {
        if (size[d] && !(size[d] > big && size[d] > VK_SMALL_SORT))
            sweep_radix(bk + start[d], bi + start[d], ak + start[d], ai + start[d],
                        (int) size[d], !into_a);
    }
}

SweepOrder vk_sweep_order(const double *x, int n, int k)
{
    SweepOrder o = {NULL, NULL, NULL, NULL};
    if (n <= 0) return o;
    /* One block: keys, then indices, then the scratch of both that only a
     * run longer than the insertion sort's needs. */
    size_t sets = n <= VK_SMALL_SORT ? 1 : 2;
    char *mem = R_alloc((size_t) n, (int) (sets * (sizeof(uint64_t) + sizeof(int))));
    uint64_t *key = (uint64_t *) mem;
    uint64_t *tk = key + (sets - 1) * (size_t) n;
    int *ix = (int *) (key + sets * (size_t) n);
    int *tix = ix + (sets - 1) * (size_t) n;
    if (k > 1 && n > VK_SMALL_SORT) {
        int m = pass_chunks(n, k);
        unsigned *cnt = (unsigned *) R_alloc((size_t) m * 256, sizeof(unsigned));
        /* The first writes to the scratch take its pages from the system,
         * which on a long input can take a second or more: this loop looks
         * for an interrupt as the others do. */
        run_chunks_dynamic(n, m, k, [&](int b, int e, int) {
            for (int i = b; i < e; i++) {
                key[i] = sweep_key(x[i]);
                ix[i] = i;
                if (stop_at(i)) break;
            }
        });
        if (!vk_interrupted()) sweep_radix_threads(key, ix, tk, tix, n, true, k, cnt);
    } else {
        for (int i = 0; i < n; i++) {
            key[i] = sweep_key(x[i]);
            ix[i] = i;
            if (stop_at(i)) break;
        }
        sweep_radix(key, ix, tk, tix, n, true);
    }
    /* A sort cut short by an interrupt ends the call here. */
    vk_interrupt_raise();
    o.key = key;
    o.idx = ix;
    if (sets == 2) {
        o.spare8 = (double *) tk;
        o.spare4 = tix;
    }
    return o;
}

bool vk_group_order(const double *x, int lx, const int *member, int m, VkGroupScratch sc)
{
    for (int j = 0; j < m; j++) {
        int i = member[j];
        sc.key[j] = sweep_key(x[i < lx ? i : i % lx]);
        sc.idx[j] = i;
    }
    sweep_radix(sc.key, sc.idx, sc.tk, sc.tix, m, true);
    return !vk_interrupted();
}

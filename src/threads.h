/* The threads and the interrupts: how a long loop is split over OpenMP
 * threads with results that do not depend on the split, the grains and
 * blocks, and how a loop looks for a pending interrupt without jumping out
 * of a parallel region (threads.cpp).  Every element loop long enough to be
 * worth threads includes it. */
#ifndef VARKON_THREADS_H
#define VARKON_THREADS_H

#include "varkon.h"

#ifdef _OPENMP
#include <omp.h>
#endif

/* ---- Threads ----
 *
 * Long loops are split into contiguous ranges of indices that OpenMP threads
 * run at once.  The thread count is chosen on the main thread, before any
 * worker starts: vk_threads_for() returns 1 for a loop shorter than its grain
 * without reading anything, so a short call pays nothing; a long one reads
 * the option varkon.threads (capped by OMP_THREAD_LIMIT).  Without OpenMP
 * everything runs on the calling thread.
 *
 * Inside fn nothing may call R: no allocation, no warning or error, no
 * random numbers, no REAL() of a vector that may be ALTREP, no interrupt
 * check.  Take every pointer and allocate every scratch array before, and
 * raise what the workers found after, on the main thread.
 *
 * Element-wise work whose results do not depend on how the range is split:
 *
 *     int k = vk_threads_for(n, VK_GRAIN_CLOSED);
 *     vk_run_chunks(n, k, [&](int begin, int end, int chunk) {
 *         for (int i = begin; i < end; i++) out[i] = value(x[i]);
 *     });
 *
 * (or vk_parallel_chunks(n, grain, fn), both steps in one).  Where elements
 * differ in cost (a root search), vk_run_dynamic(n, VK_DYNAMIC_BLOCK, k, fn)
 * hands out blocks as threads become free.  A reduction,
 * such as a log-likelihood summed over the sample, must not depend on the
 * thread count, or its last bits would: sum fixed blocks, whose bounds do not
 * depend on k, into one slot each, and add the slots on the main thread in
 * block order:
 *
 *     int nb = vk_blocks(n, VK_BLOCK);
 *     double *part = (double *) R_alloc(nb, sizeof(double));
 *     vk_run_blocks(n, VK_BLOCK, vk_threads_for(n, grain), [&](int b, int e, int blk) {
 *         double s = 0.0;
 *         for (int i = b; i < e; i++) s += term(i);
 *         part[blk] = s;
 *     });
 *     double total = 0.0;
 *     for (int blk = 0; blk < nb; blk++) total += part[blk];
 *
 * The same code with k = 1 gives the same bits. */
#define VK_GRAIN_CLOSED 40000 /* closed forms: a few ns per element */
#define VK_GRAIN_SWEEP 20000  /* sweeps: a root search per element */
#define VK_BLOCK 4096         /* fixed block of a reduction */
#define VK_MAX_THREADS 1024   /* no count above this is used */
#define VK_DYNAMIC_BLOCK 8192 /* block of the element loops on threads */
#define VK_SWEEP_CHUNK 4096   /* least chunk of a sweep on threads */

VK_HIDDEN int vk_threads_for(long long n, long long grain);
/* The grain a loop uses: its own, or the tests' override. */
VK_HIDDEN long long vk_grain(long long grain);
VK_HIDDEN void vk_threads_init(void); /* at load, on the main thread */

/* Interrupts.  R_CheckUserInterrupt() jumps out of the call, which no
 * worker thread may see and no running thread may outlive, so a long loop
 * asks vk_interrupted() between its blocks instead: on R's main thread it
 * looks for a pending interrupt every few milliseconds without jumping
 * (and remembers one it finds); on any thread it says whether one has been
 * found, so every thread leaves its loop at the next block boundary.  Once
 * the threads have stopped, vk_interrupt_raise() on the main thread hands
 * the remembered interrupt back to R, which then ends the call; anywhere
 * else (a worker thread, inside a parallel region) it does nothing, and the
 * enclosing loop raises it.  Scratch comes from R_alloc and nothing on these
 * paths has a destructor, so the jump leaks nothing. */
VK_HIDDEN bool vk_interrupted(void);
VK_HIDDEN void vk_interrupt_raise(void);
/* Whether one has been found, without looking. */
VK_HIDDEN bool vk_interrupt_seen(void);
/* Elements of the cheapest loops between two looks at the clock. */
#define VK_POLL_BLOCK 65536
/* For a loop on the main thread outside any parallel region: ends the call
 * at once on an interrupt. */
static inline void vk_check_interrupt(void)
{
    if (vk_interrupted()) vk_interrupt_raise();
}

/* Start of chunk c of k over [0, n). */
static inline int vk_chunk_begin(int n, int k, int c)
{
    return (int) (((long long) n * c) / k);
}

/* fn(begin, end, chunk) for the k contiguous chunks of [0, n), chunk c on
 * the c-th thread; with k <= 1, once over all of [0, n) on this thread. */
template <class Fn> static inline void vk_run_chunks(int n, int k, Fn fn)
{
    if (k <= 1 || n <= 1) {
        fn(0, n, 0);
        return;
    }
#ifdef _OPENMP
#pragma omp parallel for num_threads(k) schedule(static, 1)
    for (int c = 0; c < k; c++) fn(vk_chunk_begin(n, k, c), vk_chunk_begin(n, k, c + 1), c);
#else
    for (int c = 0; c < k; c++) fn(vk_chunk_begin(n, k, c), vk_chunk_begin(n, k, c + 1), c);
#endif
}

/* Number of blocks of `block` elements that cover [0, n). */
static inline int vk_blocks(int n, int block)
{
    return n <= 0 ? 0 : (int) (((long long) n + block - 1) / block);
}

/* fn(begin, end, blk) for the blocks of `block` elements that cover [0, n),
 * handed to k threads as each becomes free: elements of unequal cost, or a
 * thread that the machine's other work delays, then hold up no one.  fn
 * returns a flag; the result is whether any call returned true.  An
 * interrupt skips the blocks not yet started and is raised when they are
 * done (see vk_interrupted). */
template <class Fn> static inline bool vk_run_dynamic(int n, int block, int k, Fn fn)
{
    int nb = vk_blocks(n, block);
    if (nb <= 1) return nb == 1 ? fn(0, n, 0) : false;
    bool any = false;
#ifdef _OPENMP
#pragma omp parallel for num_threads(k > 1 ? k : 1) schedule(dynamic, 1) reduction(||: any) if (k > 1)
#endif
    for (int blk = 0; blk < nb; blk++) {
        /* After an interrupt the remaining blocks are skipped. */
        if (vk_interrupted()) continue;
        long long b = (long long) blk * block, e = b + block;
        bool hit = fn((int) b, (int) (e < n ? e : n), blk);
        any = any || hit;
    }
    vk_interrupt_raise();
    return any;
}

/* Both steps: the thread count for n elements at this grain, then the run.
 * Returns the number of chunks. */
template <class Fn> static inline int vk_parallel_chunks(int n, int grain, Fn fn)
{
    int k = vk_threads_for(n, grain);
    vk_run_chunks(n, k, fn);
    return k < 1 ? 1 : k;
}

/* fn(begin, end, blk) for every fixed block of [0, n), on k threads, each
 * block to the next free thread. */
template <class Fn> static inline void vk_run_blocks(int n, int block, int k, Fn fn)
{
    int nb = vk_blocks(n, block);
#ifdef _OPENMP
#pragma omp parallel for num_threads(k > 1 ? k : 1) schedule(dynamic, 1) if (k > 1)
#endif
    for (int blk = 0; blk < nb; blk++) {
        long long b = (long long) blk * block, e = b + block;
        fn((int) b, (int) (e < n ? e : n), blk);
    }
}

/* The same with the number of the thread that runs the block, from 0 to
 * k - 1: for scratch allocated per thread before the run. */
template <class Fn> static inline void vk_run_blocks_on(int n, int block, int k, Fn fn)
{
    int nb = vk_blocks(n, block);
    if (k <= 1) { /* no parallel region at all: short calls pay nothing for it */
        for (int blk = 0; blk < nb; blk++) {
            long long b = (long long) blk * block, e = b + block;
            fn((int) b, (int) (e < n ? e : n), blk, 0);
        }
        return;
    }
#ifdef _OPENMP
#pragma omp parallel for num_threads(k > 1 ? k : 1) schedule(dynamic, 1) if (k > 1)
    for (int blk = 0; blk < nb; blk++) {
        long long b = (long long) blk * block, e = b + block;
        fn((int) b, (int) (e < n ? e : n), blk, omp_get_thread_num());
    }
#else
    for (int blk = 0; blk < nb; blk++) {
        long long b = (long long) blk * block, e = b + block;
        fn((int) b, (int) (e < n ? e : n), blk, 0);
    }
#endif
}

#endif

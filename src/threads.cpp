/* How many threads a long loop uses.  The count is the option
 * varkon.threads, read on the main thread by a call long enough to use
 * threads; the package sets it when it loads (R/threads.R), from the
 * environment variable VARKON_THREADS or else from vk_default_threads(). */
#include "varkon.h"
#include "numeric.h"
#include "threads.h"
#include <stdlib.h>
#include <string.h>
#ifdef _OPENMP
#include <omp.h>
#endif
#if !defined(_WIN32)
#include <pthread.h>
#endif
#include <atomic>
#include <chrono>

/* A grain set by the tests, replacing every loop's own (0: none).  Short
 * inputs can then exercise the threaded paths quickly. */
static long long grain_override = 0;

/* Set in a child of fork(): the OpenMP runtime of the parent's threads is
 * not usable there (GNU libgomp hangs), so a forked R (parallel::mclapply)
 * runs every loop on its own thread. */
static volatile int in_forked_child = 0;

#if !defined(_WIN32)
static void mark_forked_child(void)
{
    in_forked_child = 1;
}
#endif

static SEXP threads_symbol = NULL;

/* ---- Interrupts ----
 *
 * An interrupt found and not yet handed back to R; set on the main thread,
 * read by every thread. */
static std::atomic<int> interrupt_seen(0);
/* True on R's main thread only, the one that may look for interrupts. */
static thread_local bool on_main_thread = false;
/* The next time (in seconds of the steady clock) the main thread looks. */
static double next_look = 0.0;
#define VK_LOOK_EVERY 0.005

static double clock_seconds(void)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

static void check_interrupt(void *)
{
    R_CheckUserInterrupt();
}

bool vk_interrupted(void)
{
    if (interrupt_seen.load(std::memory_order_relaxed)) return true;
    if (!on_main_thread) return false;
    double now = clock_seconds();
    if (now < next_look) return false;
    next_look = now + VK_LOOK_EVERY;
    /* R_CheckUserInterrupt() would jump; inside R_ToplevelExec the jump
     * ends there, and the interrupt is taken (R forgets it is pending). */
    if (R_ToplevelExec(check_interrupt, NULL)) return false;
    interrupt_seen.store(1);
    return true;
}

bool vk_interrupt_seen(void)
{
    return interrupt_seen.load(std::memory_order_relaxed) != 0;
}

extern "C" void Rf_onintr(void);

void vk_interrupt_raise(void)
{
    if (!on_main_thread || !interrupt_seen.load()) return;
#ifdef _OPENMP
    if (omp_in_parallel()) return;
#endif
    interrupt_seen.store(0);
    next_look = 0.0;
    /* R's own response to the interrupt it gave us: interrupt handlers
     * (tryCatch(interrupt = )), then back to the top level. */
    Rf_onintr();
    /* Not reached (R holds interrupts back only where none can be found):
     * a call whose work was cut short must not return. */
    Rf_error("interrupted");
}

void vk_threads_init(void)
{
    on_main_thread = true;
    threads_symbol = Rf_install("varkon.threads");
#if defined(_OPENMP) && !defined(_WIN32)
    pthread_atfork(NULL, NULL, mark_forked_child);
#endif
}

/* VARKON_THREADS when it is a positive whole number; otherwise half the
 * processors, so that a long call leaves the machine usable, and never more
 * than OMP_NUM_THREADS or OMP_THREAD_LIMIT allow; at most 2 under R CMD
 * check's core limit.  1 without OpenMP. */
static int vk_default_threads(void)
{
    const char *env = getenv("VARKON_THREADS");
    if (env && *env) {
        char *end;
        double d = strtod(env, &end);
        if (*end == '\0' && d >= 1 && d == floor(d)) {
            int k = d > VK_MAX_THREADS ? VK_MAX_THREADS : (int) d;
#ifdef _OPENMP
            /* more threads than processors only wait for each other */
            if (k > omp_get_num_procs()) k = omp_get_num_procs();
#endif
            return k < 1 ? 1 : k;
        }
    }
#ifdef _OPENMP
    int k = omp_get_num_procs() / 2;
    int cap = omp_get_max_threads(); /* OMP_NUM_THREADS, or the processors */
    if (cap < k) k = cap;
    cap = omp_get_thread_limit();
    if (cap < k) k = cap;
    const char *check = getenv("_R_CHECK_LIMIT_CORES_");
    if (check && *check && strcmp(check, "false") != 0 && strcmp(check, "FALSE") != 0 && k > 2)
        k = 2;
    return k < 1 ? 1 : k;
#else
    return 1;
#endif
}

/* The count the option asks for, capped by OMP_THREAD_LIMIT; an unset or
 * unusable option means the default. */
static int threads_from_option(void)
{
#ifdef _OPENMP
    int k = 0;
    SEXP v = threads_symbol ? Rf_GetOption1(threads_symbol) : R_NilValue;
    if ((TYPEOF(v) == INTSXP || TYPEOF(v) == REALSXP) && XLENGTH(v) == 1) {
        double d = Rf_asReal(v);
        if (d >= 1) k = d > VK_MAX_THREADS ? VK_MAX_THREADS : (int) d;
    }
    if (k < 1) k = vk_default_threads();
    int cap = omp_get_thread_limit();
    if (cap < k) k = cap;
    if (k > VK_MAX_THREADS) k = VK_MAX_THREADS;
    return k < 1 ? 1 : k;
#else
    return 1;
#endif
}

int vk_threads_for(long long n, long long grain)
{
#ifdef _OPENMP
    if (grain_override > 0) grain = grain_override;
    if (n < grain || n < 2 || in_forked_child || omp_in_parallel()) return 1;
    int k = threads_from_option();
    return n < k ? (int) n : k;
#else
    (void) n;
    (void) grain;
    return 1;
#endif
}

long long vk_grain(long long grain)
{
    return grain_override > 0 ? grain_override : grain;
}

extern "C" SEXP varkon_threads_default(void)
{
    return Rf_ScalarInteger(vk_default_threads());
}

extern "C" SEXP varkon_threads_now(void)
{
    return Rf_ScalarInteger(in_forked_child ? 1 : threads_from_option());
}

/* Sets the grain override (0 or less removes it); returns the old one. */
extern "C" SEXP varkon_threads_grain(SEXP grain)
{
    double old = (double) grain_override;
    if (grain != R_NilValue) {
        double g = Rf_asReal(grain);
        grain_override = (vk_isnan(g) || g < 1) ? 0 : (g > 1e18 ? (long long) 1e18 : (long long) g);
    }
    return Rf_ScalarReal(old);
}

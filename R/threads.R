#' Threads used by long calls
#'
#' Reads or sets how many threads a call on a long vector uses. Every
#' function of the package (`qgl()`, `qdgl()`, `rgl()`, `pgl()`, `dgl()`)
#' splits a long input into contiguous pieces that several threads evaluate
#' at once; the results, warnings included (their texts, order and number),
#' are the same to the last bit for every thread count. Short vectors (a few
#' tens of thousands of elements or fewer; a few thousand with recycled
#' parameters, where each distinct parameter set costs more) always run on
#' the calling thread, and such calls do not even look at the setting. With
#' recycled parameters `pgl()` and `dgl()` sweep several sets at once, each
#' set's points in one sweep as a call with that set alone would. A long
#' call can be interrupted (Ctrl-C) at any time: the threads stop within
#' milliseconds and the call ends as R's own functions end on an interrupt.
#'
#' The count is the option `varkon.threads`, which a long call reads each
#' time, so `options(varkon.threads = 4)` works as well as `glthreads(4)`.
#' When the package is loaded and the option is not set, it is set from the
#' environment variable `VARKON_THREADS` if that holds a positive whole
#' number (at most the number of processors), otherwise to the default: half the processors (so that a long
#' call leaves the machine usable), at most `OMP_NUM_THREADS` and
#' `OMP_THREAD_LIMIT` when they are set, and at most 2 when
#' `_R_CHECK_LIMIT_CORES_` is set (as under `R CMD check --as-cran`). A
#' count above `OMP_THREAD_LIMIT` is reduced to it. Where the package was
#' built without OpenMP (for example by a compiler that lacks it), every call
#' runs on one thread and `glthreads()` returns 1.
#'
#' In the child processes of [parallel::mclapply()] (a fork) every call runs
#' on one thread.
#'
#' @param n missing to read the count; a positive whole number to set it
#'   (a count above the number of processors available to R sets that
#'   number, as more threads would only wait for each other); or `NULL` to
#'   return to the default. Logical values and other types are refused.
#' @return Without `n`, the number of threads a long call uses now (an
#'   integer). With `n`, that number before the change, invisibly.
#' @examples
#' glthreads()
#' old <- glthreads(2)
#' x <- pgl(rnorm(1e5))
#' glthreads(old)
#' @export
glthreads <- function(n) {
  now <- .Call(varkon_threads_now)
  if (missing(n)) return(now)
  if (is.null(n)) {
    n <- .threads_default()
  } else {
    ok <- is.numeric(n) && length(n) == 1L && !is.na(n) &&
      n >= 1 && n == floor(n) && is.finite(n)
    if (!ok) stop("'n' must be a positive whole number or NULL")
    # More threads than processors only wait for each other.
    n <- as.integer(min(n, .Call(varkon_threads_procs)))
  }
  options(varkon.threads = n)
  invisible(now)
}

# The count when nothing else asks for one: VARKON_THREADS, else half the
# processors within the OpenMP limits (computed by the compiled code, which
# uses the same rule when the option is unset).
.threads_default <- function() .Call(varkon_threads_default)

# Replaces the element count from which every loop uses threads (0 removes
# the replacement); returns the old value.  The tests use it to run the
# threaded paths on short inputs.  VARKON_THREADS_GRAIN sets it at load.
.threads_grain <- function(grain = NULL) {
  .Call(varkon_threads_grain, if (is.null(grain)) NULL else as.double(grain))
}

.onLoad <- function(libname, pkgname) {
  if (is.null(getOption("varkon.threads"))) options(varkon.threads = .threads_default())
  g <- suppressWarnings(as.numeric(Sys.getenv("VARKON_THREADS_GRAIN", "")))
  if (!is.na(g) && g >= 1) .threads_grain(g)
  .register_integrations()
  invisible()
}

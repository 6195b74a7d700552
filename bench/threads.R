# How each function scales with threads.
#
#   Rscript bench/threads.R                  (from the repository root)
#
# builds the package from this tree into a temporary library (or uses
# --lib=DIR, or --installed) and prints, for qgl, qdgl, rgl, pgl and dgl, for
# the logistic shape (S1: chi = 0, xi = 0.5) and a skewed one (S4: chi = 0.3,
# xi = 0.6), at each n, with points over the body and both tails in random
# order, the median time per element at each thread count and the speedup
# over one thread (median of the ratios of each run; every run times all
# thread counts side by side, in rotating order).  The results of every
# thread count must be the same bits as those of one thread, or the bench
# fails.  Options:
#   --n=1e5,1e6,1e7     sizes            --threads=1,2,4,8   thread counts
#   --reps=5            timed runs       --funs=pgl,dgl      --cases=S1,S4
# Nothing is judged: the numbers are printed.  The machine's other load
# shows in them; the speedups are the figures to compare.

argv <- commandArgs(trailingOnly = TRUE)
script <- local({
  a <- commandArgs(FALSE)
  normalizePath(sub("^--file=", "", a[grep("^--file=", a)][1L]))
})
top <- dirname(dirname(script))
source(file.path(top, "bench", "common.R"))
opt <- bench_options(argv)
sizes <- as.numeric(strsplit(opt("n", "1e5,1e6,1e7"), ",")[[1]])
counts <- as.integer(strsplit(opt("threads", "1,2,4,8"), ",")[[1]])
if (counts[1] != 1L) counts <- c(1L, setdiff(counts, 1L))
reps <- as.integer(opt("reps", "5"))
funs <- strsplit(opt("funs", "qgl,qdgl,rgl,pgl,dgl"), ",")[[1]]
only_cases <- opt("cases", NA)
say <- function(...) cat(sprintf(...), "\n", sep = "")

lib <- bench_varkon_lib(opt, top)
library(varkon, lib.loc = lib)

cases <- list(S1 = c(0, 1, 0, 0.5), S4 = c(0, 1, 0.3, 0.6))
if (!is.na(only_cases)) cases <- cases[intersect(names(cases), strsplit(only_cases, ",")[[1]])]

probs <- function(n) {
  u <- runif(n)
  lo <- runif(n) < 0.1
  hi <- !lo & runif(n) < 0.1 / 0.9
  u[lo] <- 10^-runif(sum(lo), 2, 15)
  u[hi] <- 1 - 10^-runif(sum(hi), 2, 15)
  u
}

now <- function() as.numeric(Sys.time())
time_once <- function(f, k) {
  t0 <- now()
  for (i in seq_len(k)) f()
  (now() - t0) / k
}
# Calls per measurement: enough for about 20 ms (at least one).
calls_for <- function(f) {
  t0 <- now(); f(); t <- now() - t0
  max(1L, as.integer(ceiling(0.02 / max(t, 1e-6))))
}
with_threads <- function(k, f) function() {
  old <- options(varkon.threads = k)
  on.exit(options(old))
  f()
}
bytes <- function(x) writeBin(x, raw())

rows <- list()
broken <- character()
set.seed(20261222)
for (fn in intersect(c("qgl", "qdgl", "rgl", "pgl", "dgl"), funs)) for (cn in names(cases)) for (n in sizes) {
  par <- cases[[cn]]
  p <- probs(n)
  x <- switch(fn, qgl = , qdgl = p, rgl = NULL, qgl(p, par))
  f <- switch(fn,
    qgl = function() qgl(x, par), qdgl = function() qdgl(x, par),
    rgl = function() rgl(n, par), pgl = function() pgl(x, par), dgl = function() dgl(x, par))
  fs <- lapply(counts, with_threads, f = f)
  # The same bits on every thread count.
  ref <- NULL
  for (j in seq_along(counts)) {
    set.seed(1)
    r <- bytes(fs[[j]]())
    if (is.null(ref)) ref <- r else if (!identical(r, ref))
      broken <- c(broken, sprintf("%s %s n=%g: %d threads differ from 1", fn, cn, n, counts[j]))
  }
  ks <- vapply(fs, calls_for, 0L)
  tm <- matrix(NA_real_, reps, length(fs))
  for (r in seq_len(reps)) {
    ord <- (seq_along(fs) + r - 2L) %% length(fs) + 1L
    for (j in ord) tm[r, j] <- time_once(fs[[j]], ks[[j]])
  }
  ns <- 1e9 * apply(tm, 2, median) / n
  speed <- apply(tm[, 1] / tm, 2, median)
  rows[[length(rows) + 1L]] <- c(list(fun = fn, case = cn, n = format(n, scientific = TRUE),
                                      `ns/elt 1` = sprintf("%.1f", ns[1])),
                                 setNames(as.list(sprintf("%.2f", speed[-1])), paste0("x", counts[-1])))
  cat(".")
}
cat("\n")
say("varkon %s, R %s, nproc %s, glthreads() default %d; median of %d runs;",
    format(packageVersion("varkon", lib.loc = lib)), getRversion(),
    system("nproc", intern = TRUE), local({ o <- options(varkon.threads = NULL); on.exit(options(o)); glthreads() }), reps)
say("ns/elt 1: time per element on one thread; xK: one-thread time / K-thread time")
print(do.call(rbind.data.frame, c(rows, stringsAsFactors = FALSE, make.row.names = FALSE)),
      row.names = FALSE, right = TRUE)
if (length(broken)) {
  say("\nBENCH BROKEN (threads changed the bits):")
  cat(paste0("  ", broken), sep = "\n")
  quit(status = 1)
}

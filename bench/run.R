# The cost of each function against its floor and against a peer.
#
#   Rscript bench/run.R                     (from the repository root)
#
# builds the package from this tree into a temporary library, builds the floor
# loops of bench/bench.cpp with the package's own compiler flags, installs the
# CRAN package gld into a temporary library when CRAN is reachable (the peer,
# in its FKML parameterisation at the same distribution; used as a black box),
# and prints, for qgl, qdgl, rgl, pgl and dgl, for an S1 (chi = 0, xi = 0.5),
# an S4 (chi = 0.3, xi = 0.6) and a limit-case (chi = -1, xi = 0) parameter
# set, at each n, with points over the body and both tails in random order:
#
#   ns/elt   median time per element through the R function
#   floor    median time per element of a plain loop that makes only the libm
#            calls and the arithmetic the function needs and returns a fresh
#            vector; for pgl and dgl, per element exactly the evaluations of
#            f and df that the root finder made for it, counted by an
#            instrumented copy of the sweep, with a Newton update per pass
#            (no sort, no bracket logic)
#   x floor  our time / floor time (median of the ratios of each run)
#   peer     median time per element of gld at the same distribution (for
#            qdgl 1/dqgl, gld having no quantile density; none for the limit
#            case, which has no FKML equivalent)
#   peer/us  peer time / our time (median of the ratios of each run)
#   maxdiff  largest difference between the peer's results and ours (absolute,
#            relative where |ours| > 1); >1e-12: how many elements differ by
#            more than 1e-12 (or are finite in one result only)
#
# All three are timed side by side in one run, in rotating order.  Then the
# root-finder passes per searched element, and the cost of one R-level call
# on a single element.  Options:
#   --n=1e3,1e5,1e6   sizes            --reps=5       timed runs per median
#   --no-peer         skip gld         --lib=DIR      use the varkon in DIR
#   --installed       use the varkon that library() finds
#   --funs=qgl,pgl    only these functions    --cases=S1,S4   only these cases
#   --threads=1       threads the package uses (the floor loops use one)
# The environment variable VARKON_BENCH_PEER_LIB names a library to keep gld
# in between runs (it is installed there when missing).
# Nothing here is a test: the numbers are printed, never judged.  The bench
# fails only when a floor loop or the instrumented sweep no longer computes
# what the package computes, since its ratios would then mean nothing.

argv <- commandArgs(trailingOnly = TRUE)
script <- local({
  a <- commandArgs(FALSE)
  normalizePath(sub("^--file=", "", a[grep("^--file=", a)][1L]))
})
top <- dirname(dirname(script))
source(file.path(top, "bench", "common.R"))
opt <- bench_options(argv)
sizes <- as.integer(as.numeric(strsplit(opt("n", "1e3,1e5,1e6"), ",")[[1]]))
reps <- as.integer(opt("reps", "5"))
use_peer <- !isTRUE(opt("no-peer", FALSE))
funs <- strsplit(opt("funs", "qgl,qdgl,rgl,pgl,dgl"), ",")[[1]]
only_cases <- opt("cases", NA)
rbin <- file.path(R.home("bin"), "R")
say <- function(...) cat(sprintf(...), "\n", sep = "")

# ---- the package ----------------------------------------------------------
lib <- bench_varkon_lib(opt, top)
library(varkon, lib.loc = lib)
# The floor loops run on one thread, so the package does too (bench/threads.R
# measures the threads); --threads=K measures K threads against them.
nthreads <- as.integer(opt("threads", "1"))
options(varkon.threads = nthreads)
V <- list(qgl = varkon::qgl, qdgl = varkon::qdgl, rgl = varkon::rgl,
          pgl = varkon::pgl, dgl = varkon::dgl)

# ---- the floor loops, with the package's flags -----------------------------
bdir <- tempfile("varkon-bench-")
dir.create(bdir)
invisible(file.copy(c(file.path(top, "bench", "bench.cpp"),
                      file.path(top, "src", c("shape.cpp", "Makevars")),
                      list.files(file.path(top, "src"), "[.]h$", full.names = TRUE)), bdir))
so <- file.path(bdir, paste0("bench", .Platform$dynlib.ext))
log <- local({
  old <- setwd(bdir)
  on.exit(setwd(old))
  system2(rbin, c("CMD", "SHLIB", "-o", shQuote(so), "bench.cpp", "shape.cpp"), stdout = TRUE, stderr = TRUE)
})
if (!file.exists(so)) stop("building the floor loops failed:\n", paste(log, collapse = "\n"))
B <- lapply(c(bench_now = "bench_now", bench_floor = "bench_floor", bench_count = "bench_count",
              bench_prepare = "bench_prepare"),
            getNativeSymbolInfo, PACKAGE = dyn.load(so))
now <- function() .Call(B$bench_now)

# ---- the peer --------------------------------------------------------------
G <- NULL
if (use_peer) {
  plib <- Sys.getenv("VARKON_BENCH_PEER_LIB", tempfile("gld-lib-"))
  dir.create(plib, showWarnings = FALSE, recursive = TRUE)
  has <- function() requireNamespace("gld", lib.loc = plib, quietly = TRUE)
  if (!has()) {
    repos <- bench_repos()
    old <- options(timeout = 30)
    try(suppressWarnings(utils::install.packages("gld", lib = plib, repos = repos, quiet = TRUE)), silent = TRUE)
    options(old)
  }
  if (has()) {
    loadNamespace("gld", lib.loc = plib)
    G <- list(qgl = gld::qgl, dqgl = gld::dqgl, rgl = gld::rgl, pgl = gld::pgl, dgl = gld::dgl)
    say("peer: gld %s (FKML parameterisation)", format(packageVersion("gld", lib.loc = plib)))
  } else {
    say("peer: gld could not be installed from CRAN (unreachable?); peer columns skipped")
  }
} else {
  say("peer: skipped (--no-peer)")
}

# ---- parameter sets ---------------------------------------------------------
cases <- list(
  S1 = c(med = 0, iqr = 1, chi = 0, xi = 0.5),
  S4 = c(med = 0, iqr = 1, chi = 0.3, xi = 0.6),
  `limit(chi=-1)` = c(med = 0, iqr = 1, chi = -1, xi = 0)
)
# FKML lambdas of a shape case: Q(u) = l1 + ((u^l3 - 1)/l3 - ((1-u)^l4 - 1)/l4)/l2
# with l3, l4 the exponents of u and 1 - u (0 is gld's logarithm limit: S1 is
# l3 = l4 = 0 exactly), l2 = 1/scale and l1 = shift.  The limit cases have no
# FKML equivalent (an exponent would have to be infinite).
fkml <- function(par) {
  k <- .Call(B$bench_prepare, as.double(par))
  if (k[1] == 0) return(NULL)
  th <- switch(k[1], c(0, 0), c(0, k[2]), c(k[2], 0), k[2:3])
  c(k[5], 1 / k[4], th)
}
consts <- function(par) {
  k <- .Call(B$bench_prepare, as.double(par))
  kase <- if (k[1] == 0) -1 else k[1]
  c(kase, k[2], k[3], k[4], k[5], par[["med"]], par[["iqr"]])
}

# Probabilities over the body and both tails, in random order.
probs <- function(n) {
  u <- runif(n)
  lo <- runif(n) < 0.1
  hi <- !lo & runif(n) < 0.1 / 0.9
  u[lo] <- 10^-runif(sum(lo), 2, 15)
  u[hi] <- 1 - 10^-runif(sum(hi), 2, 15)
  u
}

# ---- timing -----------------------------------------------------------------
# One measurement: enough calls in a row to last about 20 ms, counted after
# about 50 ms of warm-up calls.
inner_count <- function(f) {
  t0 <- now(); f(); t1 <- now()
  k <- max(1L, as.integer(ceiling(0.02 / max(t1 - t0, 1e-7))))
  time_once(f, max(1L, min(k, as.integer(ceiling(0.05 / max(t1 - t0, 1e-7))))))
  k
}
time_once <- function(f, k) {
  t0 <- now()
  for (i in seq_len(k)) f()
  (now() - t0) / k
}
# Side by side: every rep times each contender once, in rotating order, so
# that a ratio taken within one rep compares runs made moments apart.
race_reps <- function(fs, reps) {
  ks <- lapply(fs, inner_count)
  tm <- matrix(NA_real_, reps, length(fs), dimnames = list(NULL, names(fs)))
  for (r in seq_len(reps)) {
    ord <- (seq_along(fs) + r - 2L) %% length(fs) + 1L
    for (j in ord) tm[r, j] <- time_once(fs[[j]], ks[[j]])
  }
  tm
}
race <- function(fs, reps) apply(race_reps(fs, reps), 2, median)
# Differences between the peer's results a and ours b: absolute, relative
# where |b| > 1; the largest, and how many exceed 1e-12.
diffs <- function(a, b) {
  ok <- is.finite(a) & is.finite(b)
  d <- abs(a[ok] - b[ok]) / pmax(1, abs(b[ok]))
  c(if (length(d)) max(d) else NA_real_, sum(d > 1e-12) + sum(is.finite(a) != is.finite(b)))
}
bits_equal <- function(a, b) identical(writeBin(a, raw()), writeBin(b, raw()))

FUN <- c(qgl = 0L, qdgl = 1L, rgl = 2L, pgl = 3L, dgl = 4L)
rows <- list()
passes <- list()
problems <- character()
set.seed(20240611)
if (!is.na(only_cases)) cases <- cases[intersect(names(cases), strsplit(only_cases, ",")[[1]])]
for (fn in intersect(names(FUN), funs)) for (cn in names(cases)) for (n in sizes) {
  par <- cases[[cn]]
  p <- probs(n)
  x <- switch(fn, qgl = , qdgl = p, rgl = NULL, V$qgl(p, par))
  args <- c(list(x), as.list(par))
  seed <- 1000L + n
  ours <- switch(fn, rgl = function() { set.seed(seed); V$rgl(n, par) },
                 function() do.call(V[[fn]], args))
  res <- ours()
  # The floor and its inputs.
  k <- consts(par)
  nf <- ndf <- integer()
  root <- double()
  if (fn %in% c("pgl", "dgl") && k[1] > 0) {
    cnt <- .Call(B$bench_count, FUN[[fn]], as.double(x), as.double(par), 5000L)
    if (!bits_equal(cnt[[1]], res)) problems <- c(problems, sprintf("%s %s n=%d: the instrumented sweep differs from the package", fn, cn, n))
    nf <- cnt[[2]]; ndf <- cnt[[3]]
    root <- cnt[[5]]
    if (n >= 1e5) {
      s <- cnt[[4]] >= 0
      passes[[length(passes) + 1L]] <- data.frame(fun = fn, case = cn, n = n,
        searched = mean(s), passes = mean(cnt[[4]][s]), f = mean(nf[s]), df = mean(ndf[s]),
        max_passes = max(cnt[[4]][s]))
    }
  }
  xin <- if (is.null(x)) double() else as.double(x)
  flo <- function() {
    if (fn == "rgl") set.seed(seed)
    .Call(B$bench_floor, FUN[[fn]], k, xin, nf, ndf, root, n)
  }
  fout <- flo()
  if (fn %in% c("qgl", "qdgl", "rgl") && !bits_equal(fout, res))
    problems <- c(problems, sprintf("%s %s n=%d: the floor loop computes other values than the package", fn, cn, n))
  fs <- list(ours = ours, floor = flo)
  lam <- fkml(par)
  peer_res <- NULL
  if (!is.null(G) && !is.null(lam)) {
    pf <- switch(fn,
      qgl = function() G$qgl(x, lam[1], lam[2], lam[3], lam[4]),
      qdgl = function() 1 / G$dqgl(x, lam[1], lam[2], lam[3], lam[4]),
      rgl = function() { set.seed(seed); G$rgl(n, lam[1], lam[2], lam[3], lam[4]) },
      pgl = function() G$pgl(x, lam[1], lam[2], lam[3], lam[4]),
      dgl = function() G$dgl(x, lam[1], lam[2], lam[3], lam[4]))
    peer_res <- pf()
    fs$peer <- pf
  }
  tr <- race_reps(fs, reps)
  tm <- apply(tr, 2, median)
  rows[[length(rows) + 1L]] <- data.frame(
    fun = fn, case = cn, n = n,
    ns = 1e9 * tm[["ours"]] / n, floor_ns = 1e9 * tm[["floor"]] / n,
    x_floor = median(tr[, "ours"] / tr[, "floor"]),
    peer_ns = if (is.null(peer_res)) NA else 1e9 * tm[["peer"]] / n,
    peer_x = if (is.null(peer_res)) NA else median(tr[, "peer"] / tr[, "ours"]),
    maxdiff = if (is.null(peer_res)) NA else diffs(peer_res, res)[1],
    nbad = if (is.null(peer_res)) NA else diffs(peer_res, res)[2])
  cat(".")
}
cat("\n")
tab <- do.call(rbind, rows)

fmt <- function(v, f) ifelse(is.na(v), "n/a", sprintf(f, v))
say("\nvarkon %s, R %s, %s, nproc %s, %d thread(s); medians of %d runs, ns per element",
    format(packageVersion("varkon", lib.loc = lib)), getRversion(), R.version$platform,
    system("nproc", intern = TRUE), nthreads, reps)
out <- data.frame(fun = tab$fun, case = tab$case, n = format(tab$n, scientific = TRUE),
                  `ns/elt` = fmt(tab$ns, "%.1f"), floor = fmt(tab$floor_ns, "%.1f"),
                  `x floor` = fmt(tab$x_floor, "%.2f"), peer = fmt(tab$peer_ns, "%.1f"),
                  `peer/us` = fmt(tab$peer_x, "%.2f"), maxdiff = fmt(tab$maxdiff, "%.1e"),
                  `>1e-12` = fmt(tab$nbad, "%.0f"),
                  check.names = FALSE)
print(out, row.names = FALSE, right = TRUE)

if (length(passes)) {
  say("\nroot finder per searched element (instrumented copy of the sweep, maxit = 5000):")
  ps <- do.call(rbind, passes)
  print(data.frame(fun = ps$fun, case = ps$case, n = format(ps$n, scientific = TRUE),
                   searched = sprintf("%.4f", ps$searched),
                   passes = sprintf("%.3f", ps$passes), `f evals` = sprintf("%.3f", ps$f),
                   `df evals` = sprintf("%.3f", ps$df), `max passes` = ps$max_passes,
                   check.names = FALSE), row.names = FALSE, right = TRUE)
}

# ---- one element through R --------------------------------------------------
say("\nR-level call on one element, median microseconds per call:")
one <- list()
qgl1 <- V$qgl; qdgl1 <- V$qdgl; rgl1 <- V$rgl; pgl1 <- V$pgl; dgl1 <- V$dgl
for (cn in names(cases)) {
  a <- unname(cases[[cn]])
  m <- a[1]; s <- a[2]; ch <- a[3]; xi <- a[4]
  p1 <- 0.3
  x1 <- qgl1(p1, m, s, ch, xi)
  # As a user writes the call; the loop and the closure around it cost
  # `empty`, which is not subtracted.
  fs <- list(
    qgl = function() qgl1(p1, m, s, ch, xi),
    qdgl = function() qdgl1(p1, m, s, ch, xi),
    rgl = function() rgl1(1, m, s, ch, xi),
    pgl = function() pgl1(x1, m, s, ch, xi),
    dgl = function() dgl1(x1, m, s, ch, xi),
    empty = function() NULL)
  tm <- race(fs, max(2L * reps, 11L))
  one[[cn]] <- 1e6 * tm
}
print(round(do.call(rbind, one), 2))

# A floor or an instrumented copy that no longer computes what the package
# computes would make the ratios meaningless: that fails the bench.
if (length(problems)) {
  say("\nBENCH BROKEN:")
  cat(paste0("  ", problems), sep = "\n")
  quit(status = 1)
}

# Censored fits: fitgl against fitdistrplus::fitdistcens with varkon's
# dgl/pgl, on right- and left-censored samples of 10^3 and 10^4 points, and
# the accuracy of glrisk's expected shortfall against the tail integral at
# 320 bits.  Run from the package root: Rscript bench/censored.R
suppressMessages({
  library(varkon)
  library(fitdistrplus)
})
mk <- function(n, seed = 1) {
  set.seed(seed)
  x <- rgl(n, 10, 2, 0.3, 0.4)
  c0 <- rgl(n, 12, 3, 0, 0.3)
  left <- x
  right <- x
  rc <- x > c0
  left[rc] <- c0[rc]
  right[rc] <- NA
  data.frame(left = left, right = right)
}
invisible(fitgl(mk(200)))
# The median of k timings, each of enough repetitions to last 0.2 s (the
# clock's resolution is a millisecond, a fit of 1e3 rows about ten).
med_time <- function(expr, k = 5) {
  e <- substitute(expr)
  pf <- parent.frame()
  once <- system.time(eval(e, pf))[["elapsed"]]
  reps <- max(1L, ceiling(0.2 / max(once, 1e-3)))
  median(vapply(seq_len(k), function(i) {
    system.time(for (j in seq_len(reps)) eval(e, pf))[["elapsed"]] / reps
  }, 0))
}
# fitgl with its own starts, and fitgl and fitdistcens from the same start;
# the time also as a multiple of one dgl call on the n observed values; on
# the default threads and on one (the interval likelihood of 1e4 rows runs
# on threads, the dgl and pgl calls of fitdistcens on 1e4 values do not).
# Each fit also as its count of compiled likelihood evaluations, in
# evaluations of all rows (one of the screen's quarter-thousand counting
# as its share).
count_evals <- function(expr) {
  ev <- 0
  f0 <- varkon:::.interval_eval
  assignInNamespace(".interval_eval", function(lik, par, what) {
    ev <<- ev + length(lik$w)
    f0(lik, par, what)
  }, "varkon")
  on.exit(assignInNamespace(".interval_eval", f0, "varkon"))
  force(expr)
  ev
}
threads0 <- glthreads()
for (th in unique(c(threads0, 1L))) for (n in c(1e3, 1e4)) {
  glthreads(th)
  d <- mk(n)
  obs <- ifelse(is.na(d$right), d$left, d$right)
  st <- glstart(obs)
  t1 <- med_time(f <- fitgl(d))
  t1s <- med_time(fs <- fitgl(d, start = unlist(st)))
  t2 <- med_time(g <- suppressWarnings(fitdistcens(d, "gl", start = st)))
  td <- med_time(for (i in 1:20) dgl(obs, unlist(st), log = TRUE)) / 20
  rows <- nrow(d)
  e1 <- count_evals(fitgl(d)) / rows
  e1s <- count_evals(fitgl(d, start = unlist(st))) / rows
  cat(sprintf(paste0("threads %d  n = %5d  fitgl %.3f s (%.0f dgl, %.1f evaluations)  ",
                     "from the start %.3f s (%.0f dgl, %.1f evaluations)  ",
                     "fitdistcens %.3f s (%.0f dgl)  ratio %.1f / %.1f  loglik %.6f %.6f vs %.6f\n"),
              th, n, t1, t1 / td, e1, t1s, t1s / td, e1s, t2, t2 / td, t2 / t1, t2 / t1s,
              f$loglik, fs$loglik, g$loglik))
}
glthreads(threads0)
if (requireNamespace("Rmpfr", quietly = TRUE)) {
  source("tests/testthat/helper-mpfr.R")
  src <- readLines("tests/testthat/test-risk.R")
  eval(parse(text = src[seq_len(grep("^test_that", src)[1] - 1L)]))
  shapes <- expand.grid(chi = c(-0.99999, -0.95, -0.5, 0, 1e-9, 0.3, 0.8, 0.99999),
                        xi = c(2e-7, 1e-5, 0.003, 0.05, 0.3, 0.499, 0.5, 0.6, 0.8))
  worst <- 0
  for (i in seq_len(nrow(shapes))) for (lower in c(TRUE, FALSE)) for (p in c(1e-8, 1e-3, 0.05, 0.5, 0.9)) {
    e <- varkon:::.gl_exponents(shapes$chi[i], shapes$xi[i])
    if ((if (lower) e$a else e$b) <= -1) next # no tail mean: -Inf or Inf, tested apart
    ref <- ref_es(p, 1, 2, shapes$chi[i], shapes$xi[i], lower)
    es <- suppressWarnings(glrisk(p, 1, 2, shapes$chi[i], shapes$xi[i], lower.tail = lower)$es)
    if (is.nan(es) || ref == 1) next # a law the core cannot hold, or a shortfall at the median
    err <- abs(es - ref) / abs(ref - 1)
    if (!is.finite(err) || err > 1e-12) cat("case", shapes$chi[i], shapes$xi[i], lower, p, es, ref, "\n")
    worst <- max(worst, err)
  }
  cat(sprintf("expected shortfall: largest error relative to |ES - med| %.2e\n", worst))
}

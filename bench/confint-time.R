# The time of the default profile intervals, confint(fitgl(x)), on an
# interior fit and a pinned one at n = 1000 and on precip: user CPU of
# this process, the median of --reps runs.  Run it once per build
# (--lib=DIR / --installed) for a before/after table.
#
#   Rscript bench/confint-time.R [--lib=DIR] [--reps=3]
#
# Nothing here is a test: the numbers are printed, never judged.

argv <- commandArgs(trailingOnly = TRUE)
script <- local({
  a <- commandArgs(FALSE)
  normalizePath(sub("^--file=", "", a[grep("^--file=", a)][1L]))
})
top <- dirname(dirname(script))
source(file.path(top, "bench", "common.R"))
opt <- bench_options(argv)
reps <- as.integer(opt("reps", "3"))
lib <- bench_varkon_lib(opt, top)
library(varkon, lib.loc = lib)

samples <- list(
  "n=1000 (0.4, 0.35)" = withr::with_seed(3, rgl(1000, 10, 2, 0.4, 0.35)),
  "n=1000 (0.2, 0.05)" = withr::with_seed(11, rgl(1000, 10, 2, 0.2, 0.05)),
  precip = as.double(precip))
cat(sprintf("%-20s %-8s %10s\n", "sample", "boundary", "confint s"))
for (nm in names(samples)) {
  f <- suppressWarnings(fitgl(samples[[nm]]))
  t <- vapply(seq_len(reps), function(i) system.time(confint(f))[["user.self"]], 0)
  cat(sprintf("%-20s %-8s %10.2f\n", nm, f$boundary, stats::median(t)))
}

# Coverage of the 95% confidence intervals of confint() for maximum
# likelihood fits: profile, Wald (on the unconstrained scale) and bootstrap.
#
#   Rscript bench/coverage.R                (from the repository root)
#
# For med = 10, iqr = 2 and (chi, xi) = (0, 0.5), (0.4, 0.3), (-0.6, 0.8),
# (0.2, 0.05), at each n, draws --samples samples (--boot-samples of them
# also get a bootstrap interval from --R replicates), fits each by maximum
# likelihood and prints, per shape, n and parameter, the share of intervals
# that hold the true value, with its binomial standard error, and the
# median interval width (NA: samples without that interval, as Wald
# without standard errors; samples whose fit fails are counted apart).
# Options: --n=100,500  --samples=500
# --boot-samples=200  --R=199  --type=bca (or perc)  --cores=3 (samples
# run on forked workers; each sample has its own seed, so the table does
# not depend on the number of workers)  --seed=1, and --lib=DIR /
# --installed as in the other bench scripts.  Takes minutes (hours with
# the defaults and an R refit); nothing here is a test.

argv <- commandArgs(trailingOnly = TRUE)
script <- local({
  a <- commandArgs(FALSE)
  normalizePath(sub("^--file=", "", a[grep("^--file=", a)][1L]))
})
top <- dirname(dirname(script))
source(file.path(top, "bench", "common.R"))
opt <- bench_options(argv)
sizes <- as.integer(as.numeric(strsplit(opt("n", "100,500"), ",")[[1]]))
samples <- as.integer(opt("samples", "500"))
boot_samples <- as.integer(opt("boot-samples", "200"))
R <- as.integer(opt("R", "199"))
type <- opt("type", "bca")
cores <- as.integer(opt("cores", "3"))
seed0 <- as.integer(opt("seed", "1"))
lib <- bench_varkon_lib(opt, top)
library(varkon, lib.loc = lib)
# the bootstrap of each sample runs serially inside its worker
options(varkon.threads = 1L)

shapes <- list(c(0, 0.5), c(0.4, 0.3), c(-0.6, 0.8), c(0.2, 0.05))
pnames <- c("med", "iqr", "chi", "xi")

# One sample's intervals; NULL where the fit itself fails (counted apart).
one_sample <- function(i, n, shape_no, truth, with_boot) {
  # a seed of its own for every sample of every shape and n
  set.seed(seed0 * 1e7 + shape_no * 1e6 + n * 1e3 + i)
  x <- rgl(n, truth)
  f <- tryCatch(suppressWarnings(fitgl(x)), error = function(e) NULL)
  if (is.null(f)) return(NULL)
  ci <- function(m) {
    r <- tryCatch(suppressMessages(suppressWarnings(
      if (m == "boot") confint(f, method = "boot", R = R, type = type) else confint(f, method = m))),
      error = function(e) matrix(NA_real_, 4L, 2L))
    cbind(lo = r[, 1L], hi = r[, 2L])
  }
  out <- list(profile = ci("profile"), wald = ci("wald"))
  if (with_boot) out$boot <- ci("boot")
  out
}

say <- function(...) cat(sprintf(...), "\n", sep = "")
say("coverage of 95%% intervals, med = 10, iqr = 2; %d samples (%d with a bootstrap of R = %d, %s)",
    samples, boot_samples, R, type)
say("%-14s %5s %-4s %-8s %8s %7s %9s %6s", "(chi, xi)", "n", "par", "method", "coverage",
    "se", "width", "NA")
t0 <- proc.time()[["elapsed"]]
for (s_no in seq_along(shapes)) for (n in sizes) {
  sh <- shapes[[s_no]]
  truth <- c(10, 2, sh)
  res <- parallel::mclapply(seq_len(samples), function(i) {
    one_sample(i, n, s_no, truth, i <= boot_samples)
  }, mc.cores = cores)
  unfitted <- sum(vapply(res, is.null, TRUE))
  if (unfitted) say("(%g, %g), n = %d: fitgl failed on %d samples", sh[1], sh[2], n, unfitted)
  res <- Filter(Negate(is.null), res)
  for (m in c("profile", "wald", "boot")) {
    got <- Filter(Negate(is.null), lapply(res, `[[`, m))
    if (!length(got)) next
    for (k in 1:4) {
      lo <- vapply(got, function(r) r[k, 1L], 0)
      hi <- vapply(got, function(r) r[k, 2L], 0)
      ok <- !is.na(lo) & !is.na(hi)
      cover <- mean(lo[ok] <= truth[k] & truth[k] <= hi[ok])
      say("%-14s %5d %-4s %-8s %8.3f %7.3f %9.4g %6d", sprintf("(%g, %g)", sh[1], sh[2]), n,
          pnames[k], m, cover, sqrt(cover * (1 - cover) / sum(ok)), stats::median(hi - lo),
          sum(!ok))
    }
  }
}
say("elapsed %.0f s", proc.time()[["elapsed"]] - t0)

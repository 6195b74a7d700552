# The cost and the reproducibility of the bootstrap of a fit.
#
#   Rscript bench/boot.R                    (from the repository root)
#
# On rivers (n = 141), maximum likelihood: the cost of a bootstrap
# replicate (percentile intervals, so no jackknife) as a multiple of one
# dgl(rivers, coef(fit), log = TRUE) call, on one thread, serially (the
# median of --reps timings of --R replicates); the objective evaluations per
# replicate where the build reports them; the time of confint(fit, method =
# "boot", R = --R) with percentile intervals on 1 and on all threads of
# varkon (options(varkon.threads)), serially and with
# future::plan(multisession, workers = --workers) when future.apply is
# installed, side by side (median of --reps runs); and whether the
# intervals are identical across the runs for one seed.  Run it once with
# --lib= an older build for the figures before.  Options: --R=999 --reps=3
# --workers=2, --lib=DIR / --installed.
# Nothing here is a test: the numbers are printed, never judged.

argv <- commandArgs(trailingOnly = TRUE)
script <- local({
  a <- commandArgs(FALSE)
  normalizePath(sub("^--file=", "", a[grep("^--file=", a)][1L]))
})
top <- dirname(dirname(script))
source(file.path(top, "bench", "common.R"))
opt <- bench_options(argv)
R <- as.integer(opt("R", "999"))
reps <- as.integer(opt("reps", "3"))
workers <- as.integer(opt("workers", "2"))
lib <- bench_varkon_lib(opt, top)
library(varkon, lib.loc = lib)
say <- function(...) cat(sprintf(...), "\n", sep = "")

fit <- fitgl(rivers)
run <- function() {
  set.seed(1)
  confint(fit, method = "boot", R = R, type = "perc")
}

# the unit: one dgl call on the sample, on one thread
options(varkon.threads = 1L)
p <- coef(fit)
ns <- asNamespace("varkon")
# the unit timed next to each run, so that a load that changes during the
# run changes both
pairs <- replicate(reps, {
  u <- system.time(for (i in 1:500) dgl(rivers, p, log = TRUE))[["elapsed"]] / 500
  set.seed(1)
  c(u, system.time(b <<- ns$.boot_replicates(fit, R))[["elapsed"]] / R)
})
unit <- stats::median(pairs[1L, ])
per <- stats::median(pairs[2L, ])
say("one dgl call on rivers: %.1f us", 1e6 * unit)
say("a bootstrap replicate (rivers, percentile, 1 thread, serial): %.0f us = %.1f dgl calls",
    1e6 * per, per / unit)
ev <- attr(b, "evaluations")
if (!is.null(ev)) say("objective evaluations per replicate: median %g, mean %.1f, max %d",
                      stats::median(ev), mean(ev), max(ev))

cases <- list(`serial, 1 thread` = list(threads = 1L, plan = NULL),
              `serial, all threads` = list(threads = parallel::detectCores(), plan = NULL))
if (requireNamespace("future.apply", quietly = TRUE)) {
  cases[[sprintf("multisession x%d, 1 thread", workers)]] <- list(threads = 1L, plan = workers)
}
times <- matrix(NA_real_, reps, length(cases), dimnames = list(NULL, names(cases)))
results <- list()
for (r in seq_len(reps)) for (nm in names(cases)) {
  cs <- cases[[nm]]
  options(varkon.threads = cs$threads)
  if (!is.null(cs$plan)) future::plan(future::multisession, workers = cs$plan)
  times[r, nm] <- system.time(results[[nm]] <- run())[["elapsed"]]
  if (!is.null(cs$plan)) future::plan(future::sequential)
}
say("confint(fitgl(rivers), method = \"boot\", R = %d, type = \"perc\"): median of %d runs", R, reps)
for (nm in names(cases)) say("  %-28s %7.2f s", nm, stats::median(times[, nm]))
same <- vapply(results, identical, TRUE, results[[1L]])
say("identical intervals across the runs: %s", paste(names(same), same, sep = " = ", collapse = "; "))
print(results[[1L]])

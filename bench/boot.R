# The cost and the reproducibility of the bootstrap of a fit.
#
#   Rscript bench/boot.R                    (from the repository root)
#
# On rivers (n = 141), maximum likelihood: the time of confint(fit, method =
# "boot", R = --R) with percentile intervals, on 1 and on all threads of
# varkon (options(varkon.threads)), serially and with
# future::plan(multisession, workers = --workers) when future.apply is
# installed, side by side (median of --reps runs); the number of
# evaluations of the objective (one dgl-like pass over the sample each) per
# replicate; and whether the intervals are identical across the runs for
# one seed.  Options: --R=999 --reps=3 --workers=2, --lib=DIR / --installed.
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

# evaluations of the objective per replicate
ns <- asNamespace("varkon")
count <- 0L
orig <- get(".fit_obj", ns)
unlockBinding(".fit_obj", ns)
assign(".fit_obj", function(...) {
  count <<- count + 1L
  orig(...)
}, envir = ns)
set.seed(1)
invisible(varkon:::.boot_replicates(fit, 50L))
assign(".fit_obj", orig, envir = ns)
lockBinding(".fit_obj", ns)
say("objective evaluations per replicate (rivers, 50 replicates): %.1f", count / 50)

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

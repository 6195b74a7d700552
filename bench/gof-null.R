# Null distribution of the glgof() p-values: samples from the law itself,
# fitted by maximum likelihood, tested with the parametric bootstrap.
#
#   Rscript bench/gof-null.R                (from the repository root)
#
# Draws --samples samples of size --n from med 0, iqr 1 and each (chi, xi)
# of the table, runs glgof(fitgl(x), R = --R) and prints, per shape and
# statistic, the mean p-value, the share below 0.05 and 0.10 and the p-value
# of a Kolmogorov-Smirnov test of uniformity of the p-values.  Options:
# --n=100 --samples=200 --R=199 --method=mle --cores=3, --lib=DIR /
# --installed.  Takes minutes; nothing here is a test.

argv <- commandArgs(trailingOnly = TRUE)
script <- local({
  a <- commandArgs(FALSE)
  normalizePath(sub("^--file=", "", a[grep("^--file=", a)][1L]))
})
top <- dirname(dirname(script))
source(file.path(top, "bench", "common.R"))
opt <- bench_options(argv)
n <- as.integer(opt("n", "100"))
samples <- as.integer(opt("samples", "200"))
R <- as.integer(opt("R", "199"))
method <- opt("method", "mle")
cores <- as.integer(opt("cores", "3"))
lib <- bench_varkon_lib(opt, top)
library(varkon, lib.loc = lib)
options(varkon.threads = 1L)
say <- function(...) cat(sprintf(...), "\n", sep = "")

shapes <- list(c(0, 0.5), c(0.4, 0.3), c(-0.6, 0.8))
say("glgof p-values under the null: n = %d, %d samples, R = %d, method %s", n, samples, R, method)
say("%-12s %-5s %7s %7s %7s %9s", "(chi, xi)", "stat", "mean", "<0.05", "<0.10", "KS p")
t0 <- proc.time()[["elapsed"]]
for (sh in shapes) {
  pv <- do.call(rbind, parallel::mclapply(seq_len(samples), function(i) {
    set.seed(1e4 + i)
    x <- rgl(n, 0, 1, sh[1], sh[2])
    g <- suppressWarnings(glgof(suppressWarnings(fitgl(x, method)), R = R))
    vapply(g, `[[`, 0, "p.value")
  }, mc.cores = cores))
  for (j in 1:3) {
    p <- pv[, j]
    ks <- suppressWarnings(stats::ks.test(p, "punif")$p.value)
    say("%-12s %-5s %7.3f %7.3f %7.3f %9.3g", sprintf("(%g, %g)", sh[1], sh[2]), colnames(pv)[j],
        mean(p), mean(p < 0.05), mean(p < 0.10), ks)
  }
}
say("elapsed %.0f s", proc.time()[["elapsed"]] - t0)

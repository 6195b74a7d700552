# Null distribution of the glgof() p-values: samples from the law itself,
# fitted by maximum likelihood, tested with the parametric bootstrap.
#
#   Rscript bench/gof-null.R                (from the repository root)
#
# Draws --samples samples of each size in --n (a comma-separated list) from
# med 0, iqr 1 and each (chi, xi) of --shapes ("chi:xi,chi:xi,..."), runs
# glgof(fitgl(x), R = --R) (whose bootstrap samples are refitted by the
# whole search, as the fit was) and prints, per size, shape and statistic,
# the mean p-value, the share below 0.05 and 0.10 and the p-value of a
# Kolmogorov-Smirnov test of uniformity of the p-values, then the mean
# p-value on the fits that pin a support end and on the others.  Options:
# --n=50,200,1000 --samples=200 --R=199 --shapes=0:0.5,0.4:0.3,-0.6:0.8
# --method=mle --cores=3, --lib=DIR / --installed.  Takes minutes (a
# refit costs about a tenth of a second); nothing here is a test.

argv <- commandArgs(trailingOnly = TRUE)
script <- local({
  a <- commandArgs(FALSE)
  normalizePath(sub("^--file=", "", a[grep("^--file=", a)][1L]))
})
top <- dirname(dirname(script))
source(file.path(top, "bench", "common.R"))
opt <- bench_options(argv)
sizes <- as.integer(strsplit(opt("n", "50,200,1000"), ",")[[1L]])
samples <- as.integer(opt("samples", "200"))
R <- as.integer(opt("R", "199"))
method <- opt("method", "mle")
cores <- as.integer(opt("cores", "3"))
shapes <- lapply(strsplit(strsplit(opt("shapes", "0:0.5,0.4:0.3,-0.6:0.8"), ",")[[1L]], ":"),
                 as.double)
lib <- bench_varkon_lib(opt, top)
library(varkon, lib.loc = lib)
options(varkon.threads = 1L)
say <- function(...) cat(sprintf(...), "\n", sep = "")

say("glgof p-values under the null: %d samples, R = %d, method %s", samples, R, method)
say("%-6s %-12s %-5s %7s %7s %7s %9s %8s %8s %7s", "n", "(chi, xi)", "stat", "mean", "<0.05",
    "<0.10", "KS p", "pinned", "mean pin", "mean in")
t0 <- proc.time()[["elapsed"]]
for (n in sizes) for (sh in shapes) {
  res <- parallel::mclapply(seq_len(samples), function(i) {
    set.seed(1e4 + i)
    x <- rgl(n, 0, 1, sh[1], sh[2])
    f <- suppressWarnings(fitgl(x, method))
    g <- suppressWarnings(glgof(f, R = R))
    c(vapply(g, `[[`, 0, "p.value"), pinned = f$boundary != "none")
  }, mc.cores = cores)
  pv <- do.call(rbind, res)
  pin <- pv[, "pinned"] == 1
  for (j in 1:3) {
    p <- pv[, j]
    ks <- suppressWarnings(stats::ks.test(p, "punif")$p.value)
    say("%-6d %-12s %-5s %7.3f %7.3f %7.3f %9.3g %8d %8.3f %7.3f", n,
        sprintf("(%g, %g)", sh[1], sh[2]), colnames(pv)[j], mean(p), mean(p < 0.05),
        mean(p < 0.10), ks, sum(pin), if (any(pin)) mean(p[pin]) else NA,
        if (any(!pin)) mean(p[!pin]) else NA)
  }
}
say("elapsed %.0f s", proc.time()[["elapsed"]] - t0)

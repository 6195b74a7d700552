# The quantile and L-moment fits: every matching shape, and their cost.
#
#   Rscript bench/shape-fits.R              (from the repository root)
#
# builds the package from this tree into a temporary library (or uses
# --lib=DIR / --installed) and prints
#
#   1. for --samples=60 random samples (n from 15 to 500, shapes over the
#      plane, below the fold included), whether fit$solutions of the
#      quantile and L-moment fits holds the same shapes (to 1e-6) as an
#      independent root search: plain Newton steps in (atanh(chi),
#      logit(xi)) on glshape() and gllmoments() from a 60 x 60 lattice of
#      starts; and how many solutions the samples had;
#   2. the median time (of --reps=7) of fitgl(x, "quantile") and
#      fitgl(x, "lmom") on data sets that ship with R and MASS, with whether
#      a shape matched, how many did, and how many observations the support
#      of the chosen one leaves out.

argv <- commandArgs(trailingOnly = TRUE)
script <- local({
  a <- commandArgs(FALSE)
  normalizePath(sub("^--file=", "", a[grep("^--file=", a)][1L]))
})
top <- dirname(dirname(script))
source(file.path(top, "bench", "common.R"))
opt <- bench_options(argv)
n_samples <- as.integer(opt("samples", "60"))
reps <- as.integer(opt("reps", "7"))
lib <- bench_varkon_lib(opt, top)
library(varkon, lib.loc = lib)

independent_roots <- function(target, what, k = 60) {
  stat <- function(chi, xi) {
    if (what == "bm") suppressWarnings(glshape(0, 1, chi, xi))
    else suppressWarnings(gllmoments(0, 1, chi, xi)[, 5:6, drop = FALSE])
  }
  g <- expand.grid(s = seq(-5.5, 5.5, length.out = k), t = seq(-11, 11, length.out = k))
  s <- g$s
  t <- g$t
  res <- function(s, t) sweep(stat(tanh(s), plogis(t)), 2L, target)
  r <- res(s, t)
  for (it in 1:80) {
    h <- 1e-7
    a <- (res(s + h, t) - r) / h
    b <- (res(s, t + h) - r) / h
    det <- a[, 1] * b[, 2] - a[, 2] * b[, 1]
    ds <- -(b[, 2] * r[, 1] - b[, 1] * r[, 2]) / det
    dt <- -(-a[, 2] * r[, 1] + a[, 1] * r[, 2]) / det
    len <- sqrt(ds^2 + dt^2)
    sc <- ifelse(is.finite(len) & len > 0.5, 0.5 / len, 1)
    ok <- is.finite(ds) & is.finite(dt)
    s[ok] <- pmin(pmax(s[ok] + sc[ok] * ds[ok], -8), 8)
    t[ok] <- pmin(pmax(t[ok] + sc[ok] * dt[ok], -14), 14)
    r <- res(s, t)
  }
  err <- pmax(abs(r[, 1]), abs(r[, 2]))
  hit <- which(is.finite(err) & err < 1e-10)
  sh <- cbind(chi = tanh(s[hit]), xi = plogis(t[hit]))
  sh <- sh[order(sh[, 1]), , drop = FALSE]
  sh[!duplicated(round(cbind(atanh(sh[, 1]), qlogis(sh[, 2])), 4)), , drop = FALSE]
}

cat("1. fit$solutions against an independent root search\n")
set.seed(3)
bad <- 0
nsol <- integer()
for (i in seq_len(n_samples)) {
  n <- sample(c(15, 30, 100, 500), 1)
  x <- rgl(n, 0, 1, runif(1, -0.97, 0.97), runif(1, 0.003, 0.95))
  for (m in c("quantile", "lmom")) {
    f <- suppressWarnings(fitgl(x, m))
    ref <- independent_roots(f$stats$sample, if (m == "quantile") "bm" else "lmom")
    ours <- as.matrix(f$solutions[order(f$solutions$chi), c("chi", "xi")])
    same <- nrow(ref) == nrow(ours) && (nrow(ours) == 0 || max(abs(ours - ref)) < 1e-6)
    if (!same) {
      bad <- bad + 1
      cat(sprintf("  sample %d, %s: %d solutions, the independent search %d\n", i, m, nrow(ours), nrow(ref)))
    }
    nsol <- c(nsol, nrow(ours))
  }
}
cat(sprintf("  %d of %d fits differ; solutions per fit:\n", bad, 2 * n_samples))
print(table(nsol))

cat("\n2. cost (median of", reps, "runs, ms)\n")
data <- list(rivers = rivers, precip = precip, eruptions = faithful$eruptions, islands = islands,
             chem = MASS::chem, abbey = MASS::abbey, normal_1e5 = withr::with_seed(1, rnorm(1e5)))
res <- NULL
for (nm in names(data)) for (m in c("quantile", "lmom")) {
  x <- data[[nm]]
  f <- fitgl(x, m)
  t <- median(vapply(seq_len(reps), function(i) system.time(fitgl(x, m))[["elapsed"]], 0))
  res <- rbind(res, data.frame(data = nm, method = m, ms = round(1000 * t, 1),
                               reachable = f$reachable, solutions = nrow(f$solutions),
                               outside = f$stats$outside))
}
print(res, row.names = FALSE)

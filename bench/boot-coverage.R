# Coverage of the bootstrap intervals of confint(fit, method = "boot") where
# the fit pins a support end.
#
#   Rscript bench/boot-coverage.R           (from the repository root)
#
# Draws --samples samples of size --n from med 10, iqr 2 and (chi, xi) =
# (--chi, --xi) (default (0.2, 0.05), whose maximum pins the lower end on
# nearly every sample), fits each by maximum likelihood and takes --R
# bootstrap replicates as confint() does (a fit that pins an end: samples
# from the fitted law, each refitted by the whole search; an interior fit:
# resamples refitted locally).  From the same replicates it computes the
# percentile, basic, bias-corrected (BC) and BCa 95% intervals and the basic
# interval on the unconstrained scale (zbasic) and the percentile interval
# there moved by the replicates' median bias (zshift) and confint()'s
# interval on a pinned fit, symmetric about the estimate (sym), and prints
# their coverage per parameter, split pinned / not pinned, with binomial
# standard errors.  Options: --n=100 --samples=100 --R=199 --chi=0.2
# --xi=0.05 --cores=4, --save=FILE (the replicates of every sample, as an
# RDS file), --lib=DIR / --installed.  Minutes; nothing here is a
# test.

argv <- commandArgs(trailingOnly = TRUE)
script <- local({
  a <- commandArgs(FALSE)
  normalizePath(sub("^--file=", "", a[grep("^--file=", a)][1L]))
})
top <- dirname(dirname(script))
source(file.path(top, "bench", "common.R"))
opt <- bench_options(argv)
n <- as.integer(opt("n", "100"))
samples <- as.integer(opt("samples", "100"))
R <- as.integer(opt("R", "199"))
chi <- as.double(opt("chi", "0.2"))
xi <- as.double(opt("xi", "0.05"))
cores <- as.integer(opt("cores", "4"))
lib <- bench_varkon_lib(opt, top)
library(varkon, lib.loc = lib)
options(varkon.threads = 1L)
say <- function(...) cat(sprintf(...), "\n", sep = "")
ns <- asNamespace("varkon")
true <- c(med = 10, iqr = 2, chi = chi, xi = xi)
level <- 0.95

# The intervals of parameter j from replicates bj, the estimate e and the
# jackknife values jk (NULL: no acceleration): percentile, basic, BC, BCa,
# and the basic interval on the parameter's unconstrained scale (log iqr,
# atanh chi, logit xi), the pivot of an end estimated by an extreme (for
# the uniform law's maximum, theta-hat / theta).
intervals <- function(bj, e, jk, j) {
  bj <- bj[!is.na(bj)]
  zb <- ns$.z_of(j, bj)
  ze <- ns$.z_of(j, e)
  zq <- stats::quantile(zb[is.finite(zb)], c(0.975, 0.025), names = FALSE)
  zbasic <- ns$.p_of(j, 2 * ze - zq)
  # the percentile interval on that scale moved by the replicates' median bias
  zshift <- ns$.p_of(j, rev(zq) - (stats::median(zb[is.finite(zb)]) - ze))
  a <- (1 - level) / 2
  q <- function(p) stats::quantile(bj, p, names = FALSE)
  perc <- q(c(a, 1 - a))
  basic <- 2 * e - rev(perc)
  m <- length(bj)
  p0 <- (sum(bj < e) + sum(bj == e) / 2) / m
  z0 <- stats::qnorm(min(max(p0, 1 / (m + 1)), m / (m + 1)))
  zq <- stats::qnorm(c(a, 1 - a))
  bc <- q(stats::pnorm(2 * z0 + zq))
  acc <- 0
  if (!is.null(jk)) {
    d <- mean(jk) - jk
    if (sum(d^2) > 0) acc <- sum(d^3) / (6 * sum(d^2)^1.5)
  }
  bca <- q(stats::pnorm(z0 + (z0 + zq) / (1 - acc * (z0 + zq))))
  # confint()'s interval on a pinned fit: symmetric about the estimate
  sym <- ns$.boot_symmetric(list(estimate = replace(numeric(4L), j, e)), cbind(bj, bj, bj, bj),
                            j, level)[1L, ]
  rbind(perc = perc, basic = basic, bc = bc, bca = bca, zbasic = zbasic, zshift = zshift,
        sym = sym)
}

one <- function(i) {
  set.seed(5e4 + i)
  x <- rgl(n, true)
  f <- suppressWarnings(fitgl(x))
  b <- suppressMessages(suppressWarnings(ns$.boot_replicates(f, R)))
  jk <- ns$.jackknife(f, "no", 1L)
  e <- unname(f$estimate)
  cover <- vapply(1:4, function(j) {
    iv <- intervals(b[, j], e[j], if (is.null(jk)) NULL else jk[, j], j)
    iv[, 1L] <= true[j] & true[j] <= iv[, 2L]
  }, logical(7L))
  list(pinned = f$boundary != "none", boundary = f$boundary, cover = cover,
       parametric = attr(b, "parametric"), failed = attr(b, "failed"), estimate = e,
       replicates = b, jackknife = jk)
}

t0 <- proc.time()[["elapsed"]]
res <- parallel::mclapply(seq_len(samples), one, mc.cores = cores)
ok <- !vapply(res, inherits, TRUE, "try-error")
res <- res[ok]
pinned <- vapply(res, `[[`, TRUE, "pinned")
say("bootstrap coverage of 95%% intervals: (chi, xi) = (%g, %g), n = %d, %d samples, R = %d",
    chi, xi, n, length(res), R)
say("boundaries: %s", paste(names(table(vapply(res, `[[`, "", "boundary"))),
                            table(vapply(res, `[[`, "", "boundary")), sep = " ", collapse = ", "))
say("failed refits: %d of %d", sum(vapply(res, `[[`, 0, "failed")), length(res) * R)
for (grp in list(list("all", rep(TRUE, length(res))), list("pinned", pinned),
                 list("not pinned", !pinned))) {
  sel <- grp[[2L]]
  if (!any(sel)) next
  cov <- Reduce(`+`, lapply(res[sel], `[[`, "cover")) / sum(sel)
  colnames(cov) <- names(true)
  say("\n%s (%d samples; binomial s.e. at 0.95: %.3f)", grp[[1L]], sum(sel),
      sqrt(0.95 * 0.05 / sum(sel)))
  print(round(cov, 3))
}
say("elapsed %.0f s", proc.time()[["elapsed"]] - t0)
out <- opt("save", NA)
if (!is.na(out)) saveRDS(res, out)

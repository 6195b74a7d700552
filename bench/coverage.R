# Coverage of the default 95% confidence intervals of maximum likelihood
# fits: confint() for the four parameters and glrisk() for the value at
# risk and the expected shortfall, split by whether the fit pins an end of
# the support on an extreme observation.
#
#   Rscript bench/coverage.R                (from the repository root)
#
# For med = 10, iqr = 2 and the shapes (chi, xi) below, at each n, draws
# --samples samples, fits each by maximum likelihood and prints, per shape,
# n and quantity, the share of intervals that hold the true value (all
# fits, then the pinned and the other ones, with their numbers), the
# binomial standard error of the share over all fits, and the median
# interval width.  Samples whose fit fails or is unbounded are counted
# apart.  The risk quantities are the 1% and 5% values at risk (VaR) and
# expected shortfalls (ES) of the lower (lo) and upper (up) tails.
# Options: --n=100,500  --samples=500  --risk=TRUE (FALSE: parameters
# only)  --methods=default (or default,wald,boot: the other confint
# methods as well, the bootstrap on the first --boot-samples samples with
# --R replicates)  --shapes=1:6 (indices into the list below)
# --cores=4 (samples run on forked workers; each sample has its own seed,
# so the table does not depend on the number of workers)  --seed=1,
# --out=FILE (also save the raw results as RDS), and --lib=DIR /
# --installed as in the other bench scripts.  Takes hours with the
# defaults; nothing here is a test.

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
with_risk <- as.logical(opt("risk", "TRUE"))
methods <- strsplit(opt("methods", "default"), ",")[[1]]
boot_samples <- as.integer(opt("boot-samples", "200"))
R <- as.integer(opt("R", "199"))
cores <- as.integer(opt("cores", "4"))
seed0 <- as.integer(opt("seed", "1"))
out_file <- opt("out", NA)
lib <- bench_varkon_lib(opt, top)
library(varkon, lib.loc = lib)
options(varkon.threads = 1L)

all_shapes <- list(c(0, 0.5), c(0.4, 0.3), c(-0.6, 0.8), c(0.2, 0.05), c(0.9, 0.2), c(0, 0.95))
shapes <- all_shapes[eval(parse(text = opt("shapes", "1:6")))]
pnames <- c("med", "iqr", "chi", "xi")
probs <- c(0.01, 0.05)

# The true risk quantities, in the order of risk_ci() below.
risk_truth <- function(truth) {
  lo <- glrisk(probs, truth)
  up <- glrisk(probs, truth, lower.tail = FALSE)
  c(lo$var, lo$es, up$var, up$es)
}
risk_names <- c(paste0("VaR", probs, "lo"), paste0("ES", probs, "lo"),
                paste0("VaR", probs, "up"), paste0("ES", probs, "up"))

one_sample <- function(i, n, shape_no, truth) {
  set.seed(seed0 * 1e7 + shape_no * 1e6 + n * 1e3 + i)
  x <- rgl(n, truth)
  f <- tryCatch(suppressWarnings(fitgl(x)), error = function(e) NULL)
  if (is.null(f) || isTRUE(f$unbounded)) return(NULL)
  ci <- function(m) {
    r <- tryCatch(suppressMessages(suppressWarnings(switch(m,
      default = confint(f),
      boot = if (i <= boot_samples) confint(f, method = "boot", R = R),
      confint(f, method = m)))), error = function(e) matrix(NA_real_, 4L, 2L))
    if (is.null(r)) return(NULL)
    cbind(lo = r[, 1L], hi = r[, 2L])
  }
  out <- lapply(stats::setNames(methods, methods), ci)
  if (with_risk) {
    rk <- tryCatch(suppressWarnings({
      a <- glrisk(f, probs)
      b <- glrisk(f, probs, lower.tail = FALSE)
      cbind(lo = c(a$var.lower, a$es.lower, b$var.lower, b$es.lower),
            hi = c(a$var.upper, a$es.upper, b$var.upper, b$es.upper))
    }), error = function(e) matrix(NA_real_, 4L * length(probs), 2L))
    out$risk <- rk
  }
  out$pinned <- f$boundary != "none"
  out
}

say <- function(...) cat(sprintf(...), "\n", sep = "")
say("coverage of default 95%% intervals, med = 10, iqr = 2; %d samples per cell", samples)
say("%-12s %4s %-9s %-8s %7s %7s %7s %4s %6s %9s %4s", "(chi, xi)", "n", "quantity", "method",
    "all", "pinned", "other", "#pin", "se", "width", "NA")
t0 <- proc.time()[["elapsed"]]
raw <- list()
for (s_no in seq_along(shapes)) for (n in sizes) {
  sh <- shapes[[s_no]]
  truth <- c(10, 2, sh)
  res <- parallel::mclapply(seq_len(samples), function(i) one_sample(i, n, s_no, truth),
                            mc.cores = cores, mc.preschedule = FALSE)
  res <- lapply(res, function(r) if (inherits(r, "try-error")) NULL else r)
  lost <- sum(vapply(res, is.null, TRUE))
  if (lost) say("(%g, %g), n = %d: %d samples without a bounded fit", sh[1], sh[2], n, lost)
  res <- Filter(Negate(is.null), res)
  raw[[sprintf("%g,%g,%d", sh[1], sh[2], n)]] <- res
  pin <- vapply(res, function(r) r$pinned, TRUE)
  report <- function(label, m, got, value, k) {
    lo <- vapply(got, function(r) r[k, 1L], 0)
    hi <- vapply(got, function(r) r[k, 2L], 0)
    ok <- !is.na(lo) & !is.na(hi)
    cov <- lo <= value & value <= hi
    cv <- function(sel) if (any(sel & ok)) mean(cov[sel & ok]) else NA_real_
    all <- cv(rep(TRUE, length(ok)))
    say("%-12s %4d %-9s %-8s %7.3f %7.3f %7.3f %4d %6.3f %9.4g %4d",
        sprintf("(%g, %g)", sh[1], sh[2]), n, label, m, all, cv(pin), cv(!pin), sum(pin),
        sqrt(all * (1 - all) / max(1, sum(ok))), stats::median(hi[ok] - lo[ok]), sum(!ok))
  }
  for (m in methods) {
    got <- lapply(res, `[[`, m)
    keep <- !vapply(got, is.null, TRUE)
    if (!any(keep)) next
    pin_all <- pin
    pin <- pin[keep]
    for (k in 1:4) report(pnames[k], m, got[keep], truth[k], k)
    pin <- pin_all
  }
  if (with_risk) {
    rt <- risk_truth(truth)
    got <- lapply(res, `[[`, "risk")
    for (k in seq_along(rt)) report(risk_names[k], "profile", got, rt[k], k)
  }
}
say("elapsed %.0f s", proc.time()[["elapsed"]] - t0)
if (!is.na(out_file)) saveRDS(raw, out_file)

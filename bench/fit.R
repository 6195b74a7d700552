# The cost of fitting, against the CRAN packages gld and fitdistrplus.
#
#   Rscript bench/fit.R                     (from the repository root)
#
# builds the package from this tree into a temporary library (or uses
# --lib=DIR / --installed), installs gld and fitdistrplus into a temporary
# library when they are missing and CRAN is reachable (both used as black
# boxes; VARKON_BENCH_PEER_LIB names a library to keep them in between runs),
# and prints, for samples of a skewed shape (med 10, iqr 2, chi 0.4, xi 0.35)
# at each n, side by side on the same sample:
#
#   fitgl       median time of fitgl(x) (maximum likelihood) and its
#               log-likelihood
#   fit.fkml    median time of gld::fit.fkml(x, method = "ML") and the
#               log-likelihood of its estimate (by gld's own density)
#   fitdist     median time of fitdistrplus::fitdist(x, "gl", start =
#               glstart(x)) with varkon's dgl, and its log-likelihood
#   x gld, x fd their time over ours (median of the per-run ratios);
#   dll         their log-likelihood minus ours (ours is higher when < 0)
#
# then the cost of one evaluation of the log-likelihood with its gradient
# against one dgl() call on the same points, and the cost of the other
# methods.  The thread count is varkon's own (options(varkon.threads), or
# VARKON_THREADS when the package loads).  Options: --n=1e3,1e4,1e5,1e6
# --reps=3  --table  --cost  --peer-max=1e5 (larger
# samples skip the peers, which take minutes there)  --no-peer
# Nothing here is a test: the numbers are printed, never judged.

argv <- commandArgs(trailingOnly = TRUE)
script <- local({
  a <- commandArgs(FALSE)
  normalizePath(sub("^--file=", "", a[grep("^--file=", a)][1L]))
})
top <- dirname(dirname(script))
source(file.path(top, "bench", "common.R"))
opt <- bench_options(argv)
sizes <- as.integer(as.numeric(strsplit(opt("n", "1e3,1e4,1e5,1e6"), ",")[[1]]))
reps <- as.integer(opt("reps", "3"))
peer_max <- as.numeric(opt("peer-max", "1e5"))
use_peer <- !isTRUE(opt("no-peer", FALSE))
say <- function(...) cat(sprintf(...), "\n", sep = "")

# ---- the package ----------------------------------------------------------
lib <- bench_varkon_lib(opt, top)
library(varkon, lib.loc = lib)

# ---- the peers --------------------------------------------------------------
peers <- character()
if (use_peer) {
  plib <- Sys.getenv("VARKON_BENCH_PEER_LIB", tempfile("fit-peer-lib-"))
  dir.create(plib, showWarnings = FALSE, recursive = TRUE)
  .libPaths(c(plib, .libPaths()))
  for (pk in c("gld", "fitdistrplus")) {
    if (!requireNamespace(pk, quietly = TRUE)) {
      repos <- bench_repos()
      old <- options(timeout = 30)
      try(suppressWarnings(utils::install.packages(pk, lib = plib, repos = repos, quiet = TRUE)), silent = TRUE)
      options(old)
    }
    if (requireNamespace(pk, quietly = TRUE)) {
      peers <- c(peers, pk)
      say("peer: %s %s", pk, format(packageVersion(pk)))
    } else {
      say("peer: %s could not be installed from CRAN (unreachable?); its columns skipped", pk)
    }
  }
} else {
  say("peers: skipped (--no-peer)")
}

timed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  v <- suppressWarnings(expr)
  list(t = proc.time()[["elapsed"]] - t0, v = v)
}
par0 <- c(10, 2, 0.4, 0.35)

# fitdist looks the density up by name from where it is called
dgl <- varkon::dgl
pgl <- varkon::pgl
qgl <- varkon::qgl

# ---- the table of shapes and real data ------------------------------------
# --table: fits as multiples of one dgl(x, ..., log = TRUE) call on the same
# sample, for four shapes at n = 50, 100, 1e3, 1e4 and for precip, rivers and
# faithful$eruptions; gld's fit.fkml(method = "ML") beside them (--no-peer
# skips it).  Run it once per build (--lib=DIR) for a before/after table.
if (isTRUE(opt("table", FALSE))) {
  shapes <- list(c(0, 0.5), c(0.4, 0.3), c(0.2, 0.05), c(-0.6, 0.8))
  samples <- list()
  for (n in c(50L, 100L, 1000L, 10000L)) for (s in shapes) {
    set.seed(n + round(1000 * s[2L]))
    samples[[sprintf("n=%d (%g, %g)", n, s[1L], s[2L])]] <- rgl(n, 10, 2, s[1L], s[2L])
  }
  samples$precip <- as.double(precip)
  samples$rivers <- as.double(rivers)
  samples$eruptions <- faithful$eruptions
  # CPU time of this process (other work on the machine inflates elapsed
  # times), each fit over one dgl call of the same run
  cpu <- function(expr) {
    t0 <- proc.time()
    suppressWarnings(expr)
    t1 <- proc.time() - t0
    t1[["user.self"]] + t1[["sys.self"]]
  }
  say("\nfits as multiples of one dgl(log = TRUE) call (CPU time, medians of %d runs)", max(5L, reps))
  say("%-22s %9s %8s %8s %8s %8s %14s", "sample", "dgl ms", "mle", "mps", "refit", "gld ML", "loglik")
  for (nm in names(samples)) {
    x <- samples[[nm]]
    r_m <- r_s <- r_l <- r_g <- td <- numeric()
    f <- suppressWarnings(fitgl(x))
    # a refit from the estimate on a resample, as a bootstrap replicate
    set.seed(7)
    b <- sort(x[sample.int(length(x), replace = TRUE)])
    kd <- max(1L, as.integer(2e4 / length(x)))
    kf <- max(1L, as.integer(2e3 / length(x)))
    for (r in seq_len(max(5L, reps))) {
      td[r] <- cpu(for (i in seq_len(kd)) dgl(x, coef(f), log = TRUE)) / kd
      r_m[r] <- cpu(for (i in seq_len(kf)) fitgl(x)) / kf / td[r]
      r_s[r] <- cpu(for (i in seq_len(kf)) fitgl(x, method = "mps")) / kf / td[r]
      r_l[r] <- cpu(for (i in seq_len(kf)) varkon:::.fit_local(b, coef(f), 0L)) / kf / td[r]
      # (gld's fit once per sample: it takes up to a minute at n = 1e4)
      if ("gld" %in% peers && length(x) <= 1e4 && r == 1L) {
        r_g[r] <- cpu(gld::fit.fkml(x, method = "ML")) / td[r]
      }
    }
    m <- function(v) if (length(v)) stats::median(v) else NA
    say("%-22s %9.3f %8.1f %8.1f %8.1f %8.1f %14.6f", nm, 1e3 * m(td), m(r_m), m(r_s), m(r_l),
        m(r_g), f$loglik)
  }
  quit(save = "no")
}

# ---- where the search spends its evaluations -------------------------------
# --cost: the points each stage of the compiled global search evaluated, in
# multiples of the sample (an evaluation on a subsample of m points counts
# m / n), for the samples of --table, mle and mps.  Stages: the scan of the
# shape plane and ridges on the small subsample, the other methods' starts,
# the short refinements on the larger subsample, those continued, the
# escalations onto a ridge, the intermediate subsample (n > 3000), the final
# searches on the whole sample and the releases of a pinned end.
if (isTRUE(opt("cost", FALSE))) {
  ns <- asNamespace("varkon")
  cost <- function(x, mode) {
    xs <- sort(as.double(x))
    sc <- ns$.fit_scale(xs)
    y <- ns$.fit_std(xs, sc)
    qf <- ns$.fit_quantile_w(y, 7, NULL)
    lm <- tryCatch(ns$.fit_lmom_w(y, NULL)$estimate, error = function(e) NULL)
    attr(ns$.fit_global(y, NULL, mode, list(qf$estimate, lm, NULL), 500L), "cost")
  }
  shapes <- list(c(0, 0.5), c(0.4, 0.3), c(0.2, 0.05), c(-0.6, 0.8))
  first <- TRUE
  for (n in c(50L, 100L, 1000L, 10000L)) for (s in shapes) for (mode in 0:1) {
    set.seed(n + round(1000 * s[2L]))
    a <- cost(rgl(n, 10, 2, s[1L], s[2L]), mode)
    if (first) say("\n%-22s %4s %s %8s", "sample", "", paste(sprintf("%9s", names(a)), collapse = ""), "total")
    first <- FALSE
    say("%-22s %4s %s %8.1f", sprintf("n=%d (%g, %g)", n, s[1L], s[2L]), c("mle", "mps")[mode + 1L],
        paste(sprintf("%9.1f", a), collapse = ""), sum(a))
  }
  quit(save = "no")
}

say("\nmaximum likelihood, %d run(s) per median; times in seconds; varkon on %d thread(s)",
    reps, if (exists("glthreads")) as.integer(glthreads()) else 1L)
say("%8s %9s %14s %9s %14s %7s %9s %9s %14s %7s %9s",
    "n", "fitgl", "loglik", "fit.fkml", "loglik", "x gld", "dll", "fitdist", "loglik", "x fd", "dll")
for (n in sizes) {
  set.seed(n)
  x <- rgl(n, par0)
  ours <- gl <- fd <- numeric()
  r_gld <- r_fd <- numeric()
  ll <- c(ours = NA, gld = NA, fd = NA)
  for (r in seq_len(reps)) {
    a <- timed(fitgl(x))
    ours[r] <- a$t
    ll["ours"] <- a$v$loglik
    if ("gld" %in% peers && n <= peer_max) {
      b <- timed(gld::fit.fkml(x, method = "ML"))
      gl[r] <- b$t
      r_gld[r] <- b$t / a$t
      ll["gld"] <- sum(log(gld::dgl(x, b$v$lambda, param = "fkml")))
    }
    if ("fitdistrplus" %in% peers && n <= peer_max) {
      c0 <- timed(fitdistrplus::fitdist(x, "gl", start = glstart(x)))
      fd[r] <- c0$t
      r_fd[r] <- c0$t / a$t
      ll["fd"] <- c0$v$loglik
    }
  }
  m <- function(v) if (length(v)) stats::median(v) else NA
  say("%8d %9.4f %14.6f %9.3f %14.6f %7.1f %9.2g %9.3f %14.6f %7.1f %9.2g",
      n, m(ours), ll["ours"], m(gl), ll["gld"], m(r_gld), ll["gld"] - ll["ours"],
      m(fd), ll["fd"], m(r_fd), ll["fd"] - ll["ours"])
}

say("\none log-likelihood with gradient against one dgl() call, same points")
say("%8s %12s %12s %7s", "n", "ll+grad ms", "dgl ms", "ratio")
obj <- function(xs, p) .Call(varkon:::varkon_fit_objective, xs, p, 0L, NULL)
for (n in sizes) {
  set.seed(1)
  x <- rgl(n, par0)
  xs <- sort(x)
  p <- c(10.1, 1.9, 0.35, 0.4)
  k <- max(1L, as.integer(2e5 / n))
  ta <- tb <- numeric()
  for (r in seq_len(max(5L, reps))) {
    t0 <- proc.time()[["elapsed"]]
    for (i in seq_len(k)) obj(xs, p)
    ta[r] <- (proc.time()[["elapsed"]] - t0) / k
    t0 <- proc.time()[["elapsed"]]
    for (i in seq_len(k)) dgl(x, p)
    tb[r] <- (proc.time()[["elapsed"]] - t0) / k
  }
  say("%8d %12.3f %12.3f %7.2f", n, 1e3 * median(ta), 1e3 * median(tb), median(ta / tb))
}

say("\nfits as a multiple of one dgl() call on the same sample (medians of per-run ratios)")
say("%8s %9s %9s %9s %9s", "n", "dgl ms", "mle", "mps", "refit")
for (n in sizes) {
  set.seed(n)
  x <- rgl(n, par0)
  xs <- sort(x)
  f <- fitgl(x)
  # a refit from a nearby start, as each bootstrap replicate does: the
  # estimate of the sample, on a resample
  b <- sort(x[sample.int(n, n, replace = TRUE)])
  r_mle <- r_mps <- r_loc <- td <- numeric()
  for (r in seq_len(max(5L, reps))) {
    t_d <- timed(for (i in 1:5) dgl(x, coef(f)))$t / 5
    t_m <- timed(fitgl(x))$t
    t_s <- timed(fitgl(x, "mps"))$t
    t_l <- timed(varkon:::.fit_local(b, coef(f), 0L))$t
    td[r] <- t_d
    r_mle[r] <- t_m / t_d
    r_mps[r] <- t_s / t_d
    r_loc[r] <- t_l / t_d
  }
  say("%8d %9.3f %9.1f %9.1f %9.1f", n, 1e3 * median(td), median(r_mle), median(r_mps),
      median(r_loc))
}

say("\nthe other methods (median seconds)")
say("%8s %9s %9s %9s %9s", "n", "quantile", "lmom", "mps", "quantile()")
for (n in sizes) {
  set.seed(n)
  x <- rgl(n, par0)
  t <- sapply(list(function() fitgl(x, "quantile"), function() fitgl(x, "lmom"),
                   function() fitgl(x, "mps"), function() quantile(x, (1:7) / 8)),
              function(f) stats::median(replicate(reps, timed(f())$t)))
  say("%8d %9.4f %9.4f %9.4f %9.4f", n, t[1], t[2], t[3], t[4])
}

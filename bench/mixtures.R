# Mixtures of the distribution: the targets of fitglmix.
#
#   VARKON_THREADS=1 Rscript bench/mixtures.R [part ...]
#
# parts: "real" (the tour's data sets against mclust's normal mixtures with
# unequal variances: log-likelihood, BIC, time; and BIC's choice of k on
# faithful$eruptions), "recovery" (simulated two-component mixtures, n =
# 2000), "censored" (a right-censored mixture, n = 600, against an
# independent maximisation), "speed" (k = 2 at n = 1e4 against mclust);
# all by default.  MIX_REPS sets the replications of the recovery study
# (default 100), MIX_CORES the cores (default 4).
suppressPackageStartupMessages({
  library(varkon)
  library(mclust)
})
args <- commandArgs(TRUE)
parts <- if (length(args)) args else c("real", "recovery", "censored", "speed")
reps <- as.integer(Sys.getenv("MIX_REPS", "100"))
cores <- as.integer(Sys.getenv("MIX_CORES", "4"))

med_time <- function(expr, times = 3L) {
  e <- substitute(expr)
  env <- parent.frame()
  t <- vapply(seq_len(times), function(i) system.time(eval(e, env))[["elapsed"]], 0)
  stats::median(t)
}

if ("real" %in% parts) {
  cat("== The tour's data sets: fitglmix against Mclust(x, G = k, modelNames = \"V\") ==\n")
  sets <- list(`faithful$eruptions` = list(faithful$eruptions, 2L),
               `faithful$waiting` = list(faithful$waiting, 2L),
               `galaxies/1000` = list(MASS::galaxies / 1000, 3L),
               `quakes$depth` = list(quakes$depth, 2L),
               `geyser$duration` = list(MASS::geyser$duration, 2L))
  tab <- do.call(rbind, lapply(names(sets), function(nm) {
    x <- sets[[nm]][[1L]]
    k <- sets[[nm]][[2L]]
    tg <- system.time(f <- fitglmix(x, k = k))[["elapsed"]]
    tm <- med_time(m <- Mclust(x, G = k, modelNames = "V", verbose = FALSE))
    data.frame(data = nm, n = length(x), k = k, loglik_gl = round(f$loglik, 3),
               loglik_normal = round(m$loglik, 3), BIC_gl = round(BIC(f), 2),
               BIC_normal = round(-m$bic, 2), time_gl = tg, time_mclust = tm,
               gl_at_least = f$loglik >= m$loglik,
               pinned = paste(f$boundary, collapse = ","), spikes = f$spikes)
  }))
  print(tab, row.names = FALSE)
  cat("\n(BIC as stats::BIC: smaller is better; mclust's own BIC is the negative of this.)\n")
  cat("\n== BIC's choice of k on faithful$eruptions (k = 1 to 4) ==\n")
  t <- system.time(fb <- fitglmix(faithful$eruptions))[["elapsed"]]
  print(fb$bic, row.names = FALSE)
  cat(sprintf("chosen k = %d (%.1f s)\n\n", fb$k, t))
}

# Two components of different skewness and tails.
TRUTH <- list(prop = c(0.4, 0.6), med = c(0, 4), iqr = c(1, 1.5), chi = c(0.5, -0.3),
              xi = c(0.2, 0.6))

if ("recovery" %in% parts) {
  cat(sprintf("== Recovery: %d samples of n = 2000 from the mixture ==\n", reps))
  print(as.data.frame(TRUTH))
  probs <- c(0.01, 0.05, 0.25, 0.5, 0.75, 0.95, 0.99)
  qtrue <- qglmix(probs, TRUTH$prop, TRUTH$med, TRUTH$iqr, TRUTH$chi, TRUTH$xi)
  dtrue <- dglmix(qtrue, TRUTH$prop, TRUTH$med, TRUTH$iqr, TRUTH$chi, TRUTH$xi)
  # the standard error of the sample quantile, the yardstick of sampling
  # error for the fitted ones
  se_q <- sqrt(probs * (1 - probs) / 2000) / dtrue
  true_mat <- cbind(prop = TRUTH$prop, med = TRUTH$med, iqr = TRUTH$iqr, chi = TRUTH$chi,
                    xi = TRUTH$xi)
  one <- function(r) {
    set.seed(1000 + r)
    x <- rglmix(2000, TRUTH$prop, TRUTH$med, TRUTH$iqr, TRUTH$chi, TRUTH$xi)
    f <- tryCatch(suppressWarnings(fitglmix(x, k = 2)), error = function(e) NULL)
    if (is.null(f)) return(NULL)
    list(q = quantile(f, probs, names = FALSE), qs = quantile(x, probs, names = FALSE, type = 8),
         z = (coef(f) - true_mat) / f$sd, conv = f$convergence, bnd = any(f$boundary != "none"))
  }
  t <- system.time(res <- parallel::mclapply(seq_len(reps), one, mc.cores = cores))[["elapsed"]]
  res <- Filter(Negate(is.null), res)
  cat(sprintf("%d of %d fits returned (%.0f s on %d cores); %d not converged; %d with a pinned end\n",
              length(res), reps, t, cores, sum(vapply(res, function(r) r$conv != 0L, NA)),
              sum(vapply(res, function(r) r$bnd, NA))))
  Q <- t(vapply(res, function(r) r$q, probs))
  QS <- t(vapply(res, function(r) r$qs, probs))
  within <- colMeans(abs(sweep(Q, 2L, qtrue)) <= 3 * rep(se_q, each = nrow(Q)))
  rmse <- sqrt(colMeans(sweep(Q, 2L, qtrue)^2))
  rmse_s <- sqrt(colMeans(sweep(QS, 2L, qtrue)^2))
  cat("\nMixture quantiles: share within 3 standard errors of the sample quantile, and RMSE\n")
  print(data.frame(p = probs, true = round(qtrue, 4), within_3se = within,
                   rmse_fit = signif(rmse, 3), rmse_sample_quantile = signif(rmse_s, 3)),
        row.names = FALSE)
  Z <- simplify2array(lapply(res, function(r) r$z))
  cover <- apply(abs(Z) <= 4, c(1, 2), mean, na.rm = TRUE)
  nas <- apply(is.na(Z), c(1, 2), mean)
  cat("\nComponent parameters: share of fits within 4 standard errors of the truth\n")
  print(round(cover, 3))
  cat("share of fits with no standard error (a pinned end)\n")
  print(round(nas, 3))
  zz <- apply(Z, c(1, 2), function(v) stats::sd(v, na.rm = TRUE))
  cat("sd of (estimate - truth) / standard error (1 when the errors are honest)\n")
  print(round(zz, 2))
  cat("\n")
}

if ("censored" %in% parts) {
  cat("== A right-censored two-component mixture, n = 600 ==\n")
  set.seed(600)
  n <- 600
  x <- rglmix(n, TRUTH$prop, TRUTH$med, TRUTH$iqr, TRUTH$chi, TRUTH$xi)
  cens <- runif(n, 2, 14)
  tt <- pmin(x, cens)
  st <- as.integer(x <= cens)
  cat(sprintf("%d events, %d censored\n", sum(st), sum(1 - st)))
  t <- system.time(f <- fitglmix(survival::Surv(tt, st), k = 2))[["elapsed"]]
  print(f)
  # the likelihood written here from dgl and pgl, maximised by optim from
  # several starts in unconstrained coordinates
  ll <- function(z) {
    e <- exp(c(z[1L], 0))
    p <- e / sum(e)
    zz <- matrix(z[-1L], 2L, 4L, byrow = TRUE)
    fsum <- 0
    for (j in 1:2) {
      a <- c(zz[j, 1L], exp(zz[j, 2L]), tanh(zz[j, 3L]), plogis(zz[j, 4L]))
      fsum <- fsum + p[j] * suppressWarnings(ifelse(st == 1, dgl(tt, a), pgl(tt, a, lower.tail = FALSE)))
    }
    v <- sum(log(fsum))
    if (is.finite(v)) v else -1e300
  }
  set.seed(1)
  best <- -Inf
  t2 <- system.time(for (s in 1:8) {
    z0 <- c(rnorm(1, 0, 0.5), rnorm(1, 0, 1), log(1), rnorm(1, 0, 0.3), rnorm(1, 0, 0.5),
            4 + rnorm(1, 0, 1), log(1.5), rnorm(1, 0, 0.3), rnorm(1, 0, 0.5))
    o <- optim(z0, ll, control = list(fnscale = -1, maxit = 5000, reltol = 1e-12))
    o <- optim(o$par, ll, method = "BFGS", control = list(fnscale = -1, maxit = 1000, reltol = 1e-14))
    best <- max(best, o$value)
  })[["elapsed"]]
  cat(sprintf("fitglmix %.6f (%.1f s); multi-start optim %.6f (%.1f s); difference %.2e\n\n",
              f$loglik, t, best, t2, f$loglik - best))
}

if ("speed" %in% parts) {
  cat("== Speed: k = 2 at n = 1e4, side by side ==\n")
  set.seed(2)
  x <- rglmix(1e4, TRUTH$prop, TRUTH$med, TRUTH$iqr, TRUTH$chi, TRUTH$xi)
  tg <- med_time(f <- fitglmix(x, k = 2), times = 1L)
  tm <- med_time(m <- Mclust(x, G = 2, modelNames = "V", verbose = FALSE))
  cat(sprintf("fitglmix %.2f s (log-likelihood %.3f); Mclust %.3f s (%.3f); ratio %.0f\n",
              tg, f$loglik, tm, m$loglik, tg / tm))
}

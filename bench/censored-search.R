# Censored, rounded and truncated fits against a multi-start search of the
# same likelihood: random laws and sample sizes, each sample censored,
# rounded or truncated at random; the fit should be at or above the best of
# 12 Nelder-Mead searches from scattered starts (interior coordinates).
# Run from the package root: Rscript bench/censored-search.R [samples]
suppressMessages(library(varkon))
ns <- asNamespace("varkon")
args <- commandArgs(TRUE)
R <- if (length(args)) as.integer(args[1]) else 60L
one <- function(seed) {
  set.seed(seed)
  chi <- runif(1, -0.9, 0.9)
  xi <- runif(1, 0.05, 0.9)
  n <- round(exp(runif(1, log(30), log(1500))))
  x <- rgl(n, rnorm(1), exp(rnorm(1)), chi, xi)
  kind <- c("right", "rounded", "truncated", "interval")[seed %% 4 + 1]
  f <- tryCatch(withCallingHandlers(switch(kind,
    right = {
      c0 <- quantile(x, runif(1, 0.6, 0.95)) + rgl(n, 0, mad(x), 0, 0.3)
      fitgl(data.frame(left = pmin(x, c0), right = ifelse(x > c0, NA, x)))
    },
    rounded = {
      h <- signif(IQR(x) / runif(1, 3, 30), 1)
      fitgl(h * round(x / h), rounding = h)
    },
    truncated = {
      w <- quantile(x, c(runif(1, 0, 0.2), runif(1, 0.8, 1)))
      fitgl(x[x > w[1] & x < w[2]], truncation = w)
    },
    interval = {
      g <- floor(x / IQR(x) * 4)
      fitgl(data.frame(left = g * IQR(x) / 4, right = (g + 1) * IQR(x) / 4))
    }), warning = function(w) invokeRestart("muffleWarning")),
    error = function(e) conditionMessage(e))
  if (is.character(f)) return(data.frame(seed, kind, n, loglik = NA, multi = NA, conv = NA,
                                         boundary = f))
  lik <- ns$.fit_interval_lik(f)
  p0 <- unname(coef(f))
  best <- -Inf
  set.seed(seed + 1e5)
  for (i in 1:12) {
    p <- c(p0[1] + p0[2] * rnorm(1, 0, 0.5), p0[2] * exp(rnorm(1, 0, 0.7)), runif(1, -0.95, 0.95),
           runif(1, 0.02, 0.98))
    if (!is.finite(ns$.interval_loglik(lik, p))) next
    fz <- function(z) {
      v <- ns$.interval_loglik(lik, c(z[1], exp(z[2]), tanh(z[3]), plogis(z[4])))
      if (is.finite(v)) -v else 1e300
    }
    o <- optim(c(p[1], log(p[2]), atanh(p[3]), qlogis(p[4])), fz,
               control = list(maxit = 4000, reltol = 1e-13))
    best <- max(best, -o$value)
  }
  data.frame(seed, kind, n, loglik = f$loglik, multi = best, conv = f$convergence,
             boundary = f$boundary)
}
res <- do.call(rbind, parallel::mclapply(seq_len(R), one, mc.cores = 2L))
res$gap <- res$multi - res$loglik
print(res[order(-res$gap), ][1:10, ], digits = 6)
print(res[which(res$conv != 0), ], digits = 6)
cat(sprintf("%d samples: %d errors, %d not converged, %d more than 1e-3 below the multi-start search, %d pinned\n",
            nrow(res), sum(is.na(res$loglik)), sum(res$conv != 0, na.rm = TRUE),
            sum(res$gap > 1e-3, na.rm = TRUE), sum(res$boundary %in% c("lower", "upper", "both"))))

# The bootstrap of fits: the parametric bootstrap where a fit pins a
# support end, the compiled replicates of interior fits (against the local
# refit of each resample and against optim on the dgl sum), their streams
# on every plan; and small faults of the fit methods, as a table.

ns <- asNamespace("varkon")

# code run with the generator set to the stream seed, the caller's kind and
# state restored after
with_stream <- function(seed, code) {
  kind <- RNGkind()
  old <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit({
    RNGkind(kind[1L], kind[2L], kind[3L])
    if (!is.null(old)) assign(".Random.seed", old, envir = globalenv())
  })
  assign(".Random.seed", seed, envir = globalenv())
  code
}

test_that("methods of fits: data order, weighted log-likelihoods, non-integer n, huge ranges", {
  x <- withr::with_seed(4, rgl(60, 5, 2, 0.3, 0.4))
  w <- withr::with_seed(5, sample(1:3, 60, TRUE))
  cases <- list(list(method = "mle"), list(method = "mps"), list(method = "quantile"),
                list(method = "lmom"), list(method = "mle", weights = w),
                list(method = "mps", weights = w))
  for (cs in cases) {
    f <- suppressWarnings(do.call(fitgl, c(list(x), cs)))
    info <- paste(cs$method, if (!is.null(cs$weights)) "weighted")
    p <- coef(f)
    # in the order of the data, whichever order the fit keeps
    expect_equal(residuals(f), qnorm(pgl(x, p)), tolerance = 1e-12, info = info)
    pos <- if (is.null(cs$weights)) (rank(x, ties.method = "first") - 0.5) / 60 else {
      o <- order(x)
      r <- numeric(60)
      r[o] <- (cumsum(w[o]) - w[o] / 2) / sum(w)
      r
    }
    expect_equal(fitted(f), qgl(pos, p), tolerance = 1e-14, info = info)
    expect_identical(unname(predict(f)), fitted(f), info = info)
    expect_identical(predict(f, type = "density"), dgl(x, p), info = info)
  }
  # logLik() of the fits that keep no log-likelihood counts each point by
  # its weight: the weighted fit is the fit of the expanded sample
  wp <- withr::with_seed(78, sample(0:3, 70, TRUE))
  for (m in c("mps", "lmom")) {
    fw <- fitgl(precip, m, weights = wp)
    fe <- fitgl(rep(precip, wp), m)
    expect_equal(as.double(logLik(fw)), sum(wp * dgl(precip, coef(fw), log = TRUE)),
                 tolerance = 1e-12, info = m)
    expect_equal(as.double(logLik(fw)), as.double(logLik(fe)), tolerance = 1e-6, info = m)
    expect_equal(attr(logLik(fw), "nobs"), sum(wp))
  }
  expect_equal(as.double(logLik(fitgl(precip, "mps", weights = wp))), -420.1483, tolerance = 1e-6)
  # a weighted fit's n is the sum of its weights, a whole number or not
  wu <- withr::with_seed(6, runif(50))
  fu <- fitgl(withr::with_seed(7, rnorm(50)), weights = wu)
  out <- capture.output(print(summary(fu)))
  expect_true(any(grepl(sprintf("^n = %s   log-likelihood", format(sum(wu), digits = 6)), out)))
  expect_true(any(grepl(sprintf(", n = %s$", format(sum(wu), digits = 6)), capture.output(print(fu)))))
  # a histogram of data spanning the doubles
  xh <- c(-1.7e308, withr::with_seed(8, rnorm(50)), 1.7e308)
  # the likelihood's law there maps back beyond the doubles, which fitgl
  # says; the quantile fit is a law the plots can draw
  w <- character()
  withCallingHandlers(fitgl(xh), warning = function(cnd) {
    w <<- c(w, conditionMessage(cnd))
    invokeRestart("muffleWarning")
  })
  expect_identical(sum(grepl("the fitted law lies beyond the range of doubles", w)), 1L)
  fh <- fitgl(xh, "quantile")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_silent(plot(fh, which = "hist"))
  expect_silent(plot(fh, which = "hist", breaks = 7))
  expect_silent(plot(fh))
})

test_that("a fit that pins an end is bootstrapped from the fitted law, refitted by the whole search", {
  f <- fitgl(precip)
  expect_identical(f$boundary, "both")
  note <- paste0("the fit's support has its two ends pinned at the sample extremes, which ",
                 "resampling cannot move: the bootstrap draws its samples from the fitted law ",
                 "(parametric), each refitted by the whole search")
  msgs <- character(0)
  b <- withCallingHandlers(withr::with_seed(3, ns$.boot_replicates(f, 12L)),
                           message = function(m) {
                             msgs <<- c(msgs, conditionMessage(m))
                             invokeRestart("muffleMessage")
                           })
  expect_identical(msgs, paste0(note, "\n"))
  expect_true(attr(b, "parametric"))
  expect_identical(attr(b, "refit"), "whole search")
  expect_identical(attr(b, "failed"), 0L)
  for (type in c("perc", "bca")) {
    ci <- ns$.boot_ci(f, b, 1:4, 0.95, type, FALSE, "no", 1L)
    expect_identical(attr(ci, "bootstrap"), "parametric")
    expect_identical(attr(ci, "refit"), "whole search")
    expect_identical(attr(ci, "interval"), "symmetric")
  }
  # symmetric about the estimate on the scale of med, log iqr, chi, xi, by
  # the 95% quantile of the replicates' distances, within the space
  e <- unname(coef(f))
  d <- c(quantile(abs(b[, 1L] - e[1L]), 0.95), quantile(abs(log(b[, 2L]) - log(e[2L])), 0.95),
         quantile(abs(b[, 3L] - e[3L]), 0.95), quantile(abs(b[, 4L] - e[4L]), 0.95))
  expect_equal(ci[1L, ], e[1L] + c(-1, 1) * d[1L])
  expect_equal(ci[2L, ], e[2L] * exp(c(-1, 1) * d[2L]))
  expect_equal(ci[3L, ], pmin(pmax(e[3L] + c(-1, 1) * d[3L], -1), 1))
  expect_equal(ci[4L, ], pmin(pmax(e[4L] + c(-1, 1) * d[4L], 0), 1))
  # the replicates are new fits of samples from the law, not the profile's
  # numbers: their spread is that of the estimator
  expect_true(all(apply(b, 2, stats::sd) > 0))
  # each replicate is the whole search's fit of its own sample
  seeds <- withr::with_seed(3, ns$.replicate_seeds(12L))
  smp <- with_stream(seeds[[2L]], sort(rgl(length(precip), coef(f))))
  g <- suppressWarnings(fitgl(smp, start = coef(f)))
  expect_equal(unname(b[2L, ]), unname(coef(g)), tolerance = 1e-8)
  # the same streams on two workers
  if (.Platform$OS.type != "windows") {
    b2 <- suppressMessages(withr::with_seed(3, ns$.boot_replicates(f, 12L, parallel = "multicore",
                                                                   ncpus = 2L)))
    expect_identical(b2, b)
  }
  # asked for, the parametric bootstrap of an interior fit also refits by
  # the whole search, without a message
  fi <- fitgl(rivers)
  expect_identical(fi$boundary, "none")
  expect_silent(bi <- withr::with_seed(1, ns$.boot_replicates(fi, 3L, parametric = TRUE)))
  expect_identical(attr(bi, "refit"), "whole search")
})

test_that("compiled replicates of an interior fit agree with the local refit and with optim", {
  f <- fitgl(rivers)
  expect_identical(f$boundary, "none")
  P <- ns$.boot_problem(f)
  # multiplicities on the distinct points: the objective of the expanded
  # sample, for the likelihood and the spacings alike
  cnt <- withr::with_seed(2, as.vector(rmultinom(1L, P$m, P$prob)))
  keep <- cnt > 0
  ex <- rep(P$d[keep], cnt[keep])
  for (mode in 0:1) {
    expect_equal(ns$.fit_obj(P$d[keep], coef(f), mode, as.double(cnt[keep])),
                 ns$.fit_obj(ex, coef(f), mode), tolerance = 1e-12, info = mode)
  }
  W <- withr::with_seed(11, vapply(1:12, function(i) as.double(rmultinom(1L, P$m, P$prob)),
                                   numeric(length(P$d))))
  r <- .Call(ns$varkon_boot_refits, P$y, W, P$z, P$mode, P$control)
  b <- ns$.boot_refit_columns(f, P, W, coef, 4L)
  expect_false(anyNA(b))
  expect_true(all(r$converged))
  # some of these resamples have their maximum on the lower ridge
  expect_true(any(r$pin == 1L) && any(r$pin == 0L))
  scale <- unname(f$sd)
  for (j in 1:12) {
    kj <- W[, j] > 0
    xj <- P$d[kj]
    wj <- W[kj, j]
    loc <- ns$.fit_local(xj, unname(coef(f)), 0L, weights = wj, control = list(vcov = f$vcov))
    held <- ns$.fit_hold(xj, b[j, ], r$pin[j])
    ll <- sum(wj * dgl(xj, held, log = TRUE))
    if (r$pin[j] == 0L && isTRUE(loc$converged)) {
      expect_lt(max(abs(b[j, ] - loc$par) / scale), 1e-4)
    } else {
      # on the ridge, above where the interior search stalls
      expect_gt(ll, loc$value)
    }
    # optim on the weighted dgl sum, from the fit's estimate, climbs no
    # higher
    nll <- function(p) {
      if (!(p[2L] > 0 && abs(p[3L]) < 1 && p[4L] > 0 && p[4L] < 1)) return(Inf)
      v <- -sum(wj * dgl(xj, p[1L], p[2L], p[3L], p[4L], log = TRUE))
      if (is.finite(v)) v else Inf
    }
    top <- stats::optim(unname(coef(f)), nll,
                        control = list(maxit = 4000, reltol = 1e-14, parscale = scale))$value
    expect_gte(ll, -top - 1e-6)
  }
  # the jackknife through the same loop: the leave-one-out local refits
  jk <- ns$.jackknife(f, "no", 1L)
  s <- ns$.fit_sample(f)
  for (i in c(1L, 70L, 141L)) {
    expect_lt(max(abs(jk[i, ] - ns$.refit(f, s$xs[-i], NULL)) / scale), 1e-4)
  }
})

test_that("compiled replicates draw replicate i from stream i, on every plan and chunking", {
  f <- fitgl(rivers)
  b <- withr::with_seed(5, ns$.boot_replicates(f, 60L))
  expect_true(all(attr(b, "evaluations") > 0))
  expect_identical(attr(b, "parametric"), FALSE)
  # the first 50 streams of 60 are those of 50: the chunks change nothing
  b50 <- withr::with_seed(5, ns$.boot_replicates(f, 50L))
  expect_identical(b50[, ], b[1:50, ])
  # replicate 7 is the local refit of the multinomial counts of stream 7
  P <- ns$.boot_problem(f)
  seeds <- withr::with_seed(5, ns$.replicate_seeds(60L))
  cnt <- with_stream(seeds[[7L]], as.double(rmultinom(1L, P$m, P$prob)))
  one <- ns$.boot_refit_columns(f, P, matrix(cnt), coef, 4L)
  expect_identical(one[1L, ], unname(b[7L, ]))
  # the caller's generator is left as one draw moved it
  withr::with_seed(5, {
    ns$.boot_replicates(f, 3L)
    after <- runif(1)
  })
  withr::with_seed(5, {
    sample.int(.Machine$integer.max, 1L)
    expect_identical(runif(1), after)
  })
  if (.Platform$OS.type != "windows") {
    bm <- withr::with_seed(5, ns$.boot_replicates(f, 60L, parallel = "multicore", ncpus = 2L))
    expect_identical(bm, b)
  }
  skip_if_not_installed("future.apply")
  oplan <- future::plan(future::multisession, workers = 2L)
  on.exit(future::plan(oplan), add = TRUE)
  bf <- withr::with_seed(5, ns$.boot_replicates(f, 60L))
  expect_identical(bf, b)
  # a weighted fit resamples counts in proportion to its weights
  w <- withr::with_seed(6, sample(0:3, length(rivers), TRUE))
  fw <- fitgl(rivers, weights = w)
  bw <- withr::with_seed(2, ns$.boot_replicates(fw, 20L))
  expect_false(anyNA(bw))
})

test_that("glgof judges every fit without the observations at its pinned ends", {
  f <- fitgl(precip)
  xs <- sort(precip)
  p <- coef(f)
  n <- length(xs)
  expect_identical(ns$.edf_stats(xs, p, "none"), ns$.edf_stats(xs, p))
  expect_identical(ns$.edf_stats(xs, p, "lower"), ns$.edf_stats(xs[xs != xs[1L]], p))
  expect_identical(ns$.edf_stats(xs, p, "upper"), ns$.edf_stats(xs[xs != xs[n]], p))
  expect_identical(ns$.edf_stats(xs, p, "both"),
                   ns$.edf_stats(xs[xs != xs[1L] & xs != xs[n]], p))
  # the bootstrap samples' refits report their own boundary, which their
  # statistics use
  b <- withr::with_seed(4, ns$.boot_replicates(f, 6L, parametric = TRUE,
                                               statistic = function(g) match(g$boundary, ns$.BOUNDARY)))
  expect_true(all(b %in% 1:4) && any(b > 1))
  g <- withr::with_seed(4, glgof(f, R = 9L))
  expect_identical(unname(g$ad$statistic), unname(ns$.edf_stats(xs, p, "both")[3L]))
})

# Censored, rounded and truncated fits: the compiled likelihood's curvature,
# the samples on which the search used to fail, and the profile intervals
# against an independent search of the likelihood-ratio region.

iv_lik <- function(x, rounding = NULL, win = NULL, w = NULL) {
  d <- varkon:::.interval_data(x, TRUE, w, rounding)
  if (!is.null(win)) d <- varkon:::.clip_to_window(d, win)
  varkon:::.interval_lik(varkon:::.pool_rows(d$left, d$right, d$weights), win)
}

# The log-likelihood written out with pgl and dgl, from a fit's own data.
iv_plain <- function(f, par = coef(f)) {
  d <- f$data
  l <- ifelse(is.na(d$left), -Inf, d$left)
  r <- ifelse(is.na(d$right), Inf, d$right)
  w <- if (is.null(f$weights)) rep(1, length(l)) else f$weights
  win <- if (is.null(f$truncation)) c(-Inf, Inf) else f$truncation
  ex <- l == r
  sum(w[ex] * dgl(l[ex], par, log = TRUE)) +
    sum(w[!ex] * log(pgl(pmin(r[!ex], win[2]), par) - pgl(pmax(l[!ex], win[1]), par))) -
    sum(w) * log(pgl(win[2], par) - pgl(win[1], par))
}

test_that("the Hessian matches central differences of the gradient on every data kind", {
  set.seed(3)
  x <- rgl(200, 10, 2, 0.3, 0.4)
  cens <- data.frame(left = x, right = ifelse(x > 12, NA, x))
  cens$left[x < 8] <- NA
  cens$right[x < 8] <- 8
  cases <- list(
    censored = list(lik = iv_lik(cens), par = c(10, 2, 0.3, 0.4)),
    weighted = list(lik = iv_lik(cens, w = rep(c(1, 3, 0.5, 2), 50)), par = c(10.2, 2.1, 0.2, 0.45)),
    rounded = list(lik = iv_lik(round(x, 1), rounding = 0.1), par = c(9.9, 2, 0.35, 0.3)),
    truncated = list(lik = iv_lik(x[x > 8 & x < 14], win = c(8, 14)), par = c(10, 2, 0.3, 0.4)),
    exact = list(lik = iv_lik(data.frame(left = x, right = x)), par = c(10, 1.9, 0.25, 0.35)),
    heavy = list(lik = iv_lik(cens), par = c(10, 2.5, -0.4, 0.8)),
    light = list(lik = iv_lik(cens), par = c(10, 4, 0.1, 0.15)))
  for (nm in names(cases)) {
    lik <- cases[[nm]]$lik
    par <- cases[[nm]]$par
    o <- varkon:::.interval_loglik(lik, par, scores = TRUE)
    expect_true(is.finite(o$value[1]), label = nm)
    h <- 1e-5 * c(par[2], par[2], 1 - abs(par[3]), min(par[4], 1 - par[4]))
    H <- sapply(1:4, function(k) {
      e <- replace(numeric(4), k, h[k])
      (varkon:::.interval_loglik(lik, par + e, TRUE)[-1] -
         varkon:::.interval_loglik(lik, par - e, TRUE)[-1]) / (2 * h[k])
    })
    expect_equal(o$hessian, H, tolerance = 1e-6, label = nm)
    expect_equal(o$hessian, t(o$hessian), tolerance = 1e-12, label = nm)
    # the outer product of the scores is positive semi-definite
    expect_true(min(eigen(o$bhhh, symmetric = TRUE)$values) > -1e-8 * max(abs(o$bhhh)), label = nm)
  }
  # shapes the distribution functions cannot hold count as outside
  expect_identical(varkon:::.interval_loglik(cases$censored$lik, c(10, 2, 1, 0.4)), -Inf)
  expect_identical(varkon:::.interval_loglik(cases$censored$lik, c(10, 2, 0.3, 1)), -Inf)
})

test_that("the likelihood has the same bits on every thread count", {
  set.seed(1)
  x <- rgl(6000, 10, 2, 0.3, 0.4)
  lik <- iv_lik(data.frame(left = x, right = ifelse(x > 12, NA, x)))
  old <- glthreads()
  on.exit(glthreads(old))
  glthreads(1)
  a <- varkon:::.interval_loglik(lik, c(10, 2, 0.3, 0.4), scores = TRUE)
  glthreads(3)
  b <- varkon:::.interval_loglik(lik, c(10, 2, 0.3, 0.4), scores = TRUE)
  expect_identical(a, b)
})

test_that("the samples the search failed on fit, and each fit's loglik is the plain sum", {
  gen <- function(seed) {
    set.seed(seed)
    chi <- runif(1, -.99, .99)
    xi <- runif(1, .01, .99)
    n <- round(exp(runif(1, log(5), log(2000))))
    rgl(n, rnorm(1), exp(rnorm(1)), chi, xi)
  }
  a <- qgl(0.1, 10, 2, 0.2, 0.3)
  b <- qgl(0.95, 10, 2, 0.2, 0.3)
  trunc_sample <- function(seed) {
    set.seed(seed)
    y <- rgl(400, 10, 2, 0.2, 0.3)
    y[y > a & y < b]
  }
  fits <- list(
    round105 = function() fitgl(round(gen(105)), rounding = 1),
    round199 = function() fitgl(round(gen(199)), rounding = 1),
    trunc7032 = function() fitgl(trunc_sample(7032), truncation = c(a, b)),
    trunc7048 = function() fitgl(trunc_sample(7048), truncation = c(a, b)))
  skip_if_not_installed("survival")
  for (nm in names(fits)) {
    expect_silent(f <- fits[[nm]]())
    expect_identical(f$convergence, 0L, label = nm)
    expect_equal(f$loglik, iv_plain(f), tolerance = 1e-12, label = nm)
  }
  # eight rows of mixed status codes: the likelihood rises towards the limit
  # law chi = 1, xi = 0, which the search approaches and says it did not
  # reach; what it returns is a valid law whose loglik is the plain sum
  w <- 0L
  f <- withCallingHandlers(
    fitgl(survival::Surv(c(1, 2, 3, 4, 5, 6, 7, 8), c(2, 2, 5, 4, 8, 6, 9, 8),
                         c(0, 1, 3, 2, 3, 1, 3, 1), type = "interval")),
    warning = function(cnd) {
      w <<- w + 1L
      invokeRestart("muffleWarning")
    })
  expect_lte(w, 1L)
  expect_gte(f$loglik, -8.672833)
  expect_equal(f$loglik, iv_plain(f), tolerance = 1e-12)
  # the maximum of ovarian pins the lower end on the smallest time
  ov <- survival::ovarian
  expect_silent(f <- fitgl(survival::Surv(ov$futime, ov$fustat)))
  expect_gte(f$loglik, -95.7635)
  expect_identical(f$convergence, 0L)
  expect_identical(f$boundary, "lower")
  expect_equal(unname(glsupport(coef(f))[1]), 59, tolerance = 1e-12)
  expect_equal(f$loglik, iv_plain(f), tolerance = 1e-12)
  # the survival times of lung: an end on the smallest time as well
  lung <- survival::lung
  g <- fitgl(survival::Surv(lung$time, lung$status == 2))
  expect_identical(g$boundary, "lower")
  expect_gte(g$loglik, -1152.8785)
})

test_that("data that cannot be fitted say why", {
  expect_error(fitgl(c(1, 2, 3, 4, 1, 2, 3, 4, 2, 3), truncation = c(0, 5)),
               "^'x' has 4 distinct values; at least 5 are needed to fit four parameters$")
  expect_error(fitgl(data.frame(left = c(1, 2, 3, 4, 1), right = c(2, 3, 4, 5, 2))),
               "^'x' has 4 distinct observations; at least 5 are needed to fit four parameters$")
  skip_if_not_installed("survival")
  msg <- "^'x' has 1 infinite time: a Surv time must be finite \\(censoring is given by the status\\)$"
  expect_error(fitgl(survival::Surv(c(1, 2, 3, 4, 5, Inf), c(1, 1, 1, 1, 1, 0))), msg)
  expect_error(fitgl(survival::Surv(c(1, 2, 3, 4, 5, Inf), c(1, 1, 1, 1, 1, 1))), msg)
  # an interval open at its upper end is right-censored
  s <- survival::Surv(c(1, 2, 3, 4, 5, 6), c(2, 3, Inf, 5, 7, 8), rep(3, 6), type = "interval")
  f <- fitgl(s)
  expect_identical(f$observed, c(exact = 0L, left = 0L, right = 1L, interval = 5L))
})

# An independent search of the likelihood-ratio region at parameter j = v:
# Nelder-Mead from several starts in the free coordinates, on the interior
# and with the lower end of the support held on the smallest exact value.
indep_profile <- function(lik, est, j, v, at_lo = NULL) {
  best <- -Inf
  set.seed(j)
  zs <- c(est[1], log(est[2]), atanh(est[3]), qlogis(est[4]))
  par_of <- function(z) c(z[1], exp(z[2]), tanh(z[3]), plogis(z[4]))
  for (i in 1:6) {
    z <- zs + if (i > 1) rnorm(4, 0, c(0.3 * est[2], 0.3, 0.4, 0.6)) else 0
    z[j] <- switch(j, v, log(v), atanh(v), qlogis(v))
    surfaces <- c("interior", if (!is.null(at_lo) && j != 1) "ridge")
    for (sf in surfaces) {
      fz <- function(u) {
        zz <- replace(z, -j, u)
        p <- par_of(zz)
        if (sf == "ridge") p[1] <- at_lo - p[2] * suppressWarnings(qgl(0, 0, 1, p[3], p[4]))
        x <- varkon:::.interval_loglik(lik, p)
        if (is.finite(x)) -x else 1e300
      }
      if (fz(z[-j]) >= 1e300) next
      best <- max(best, -optim(z[-j], fz, control = list(maxit = 2000, reltol = 1e-12))$value)
    }
  }
  best
}

test_that("profile limits agree with an independent search of the region, pinned or not", {
  skip_if_not_installed("survival")
  lung <- survival::lung
  cases <- list(
    quakes = list(fit = fitgl(quakes$mag, rounding = 0.1), parm = c("chi", "xi"), lo = NULL),
    lung = list(fit = fitgl(survival::Surv(lung$time, lung$status == 2)), parm = c("med", "chi"),
                lo = min(lung$time[lung$status == 2])))
  for (nm in names(cases)) {
    f <- cases[[nm]]$fit
    ci <- confint(f, cases[[nm]]$parm)
    expect_identical(dimnames(ci), list(cases[[nm]]$parm, c("2.5 %", "97.5 %")))
    lik <- varkon:::.fit_interval_lik(f)
    cut <- f$loglik - qchisq(0.95, 1) / 2
    for (p in cases[[nm]]$parm) {
      j <- match(p, c("med", "iqr", "chi", "xi"))
      w <- diff(ci[p, ])
      expect_gt(w, 0)
      inside <- vapply(ci[p, ] + c(0.02, -0.02) * w, function(v)
        indep_profile(lik, unname(coef(f)), j, v, cases[[nm]]$lo), 0)
      outside <- vapply(ci[p, ] + c(-0.02, 0.02) * w, function(v)
        indep_profile(lik, unname(coef(f)), j, v, cases[[nm]]$lo), 0)
      expect_true(all(inside >= cut), label = paste(nm, p, "inside"))
      expect_true(all(outside < cut), label = paste(nm, p, "outside"))
    }
  }
})

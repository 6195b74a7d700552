# Censored, interval, rounded and truncated fits: the likelihood against a
# plain evaluation with pgl/dgl, the fit against fitdistrplus and
# simulation, and the bad-input messages.

cens_sample <- function(n, seed = 1) {
  set.seed(seed)
  x <- rgl(n, 10, 2, 0.3, 0.4)
  c0 <- rgl(n, 12, 3, 0, 0.3)
  left <- x
  right <- x
  rc <- x > c0
  left[rc] <- c0[rc]
  right[rc] <- NA
  lc <- x < 7
  left[lc] <- NA
  right[lc] <- 7
  iv <- seq(1, n, by = 10)
  left[iv] <- floor(x[iv])
  right[iv] <- ceiling(x[iv])
  data.frame(left = left, right = right)
}

# The same log-likelihood written out with pgl and dgl.
plain_loglik <- function(d, par, win = c(-Inf, Inf), w = rep(1, nrow(d))) {
  l <- ifelse(is.na(d$left), -Inf, d$left)
  r <- ifelse(is.na(d$right), Inf, d$right)
  ex <- l == r
  sum(w[ex] * log(dgl(l[ex], par))) +
    sum(w[!ex] * log(pgl(pmin(r[!ex], win[2]), par) - pgl(pmax(l[!ex], win[1]), par))) -
    sum(w) * log(pgl(win[2], par) - pgl(win[1], par))
}

lik_of <- function(x, rounding = NULL, win = NULL, w = NULL) {
  d <- varkon:::.interval_data(x, TRUE, w, rounding)
  if (!is.null(win)) d <- varkon:::.clip_to_window(d, win)
  varkon:::.interval_lik(varkon:::.pool_rows(d$left, d$right, d$weights), win)
}

test_that("the log-likelihood and its gradient match a plain evaluation", {
  d <- cens_sample(300)
  w <- rep(c(1, 2, 0.5), 100)
  for (win in list(NULL, c(-Inf, 30), c(5, 25))) {
    lik <- lik_of(d, win = win, w = w)
    for (par in list(c(10, 2, 0.3, 0.4), c(9, 3, -0.2, 0.6), c(10.5, 1.5, 0.5, 0.45))) {
      o <- varkon:::.interval_loglik(lik, par, TRUE)
      expect_equal(o[1], plain_loglik(d, par, if (is.null(win)) c(-Inf, Inf) else win, w), tolerance = 1e-12)
      ng <- vapply(1:4, function(k) {
        e <- replace(numeric(4), k, 1e-6 * max(1, abs(par[k])))
        (varkon:::.interval_loglik(lik, par + e) - varkon:::.interval_loglik(lik, par - e)) / (2 * e[k])
      }, 0)
      expect_equal(o[-1], ng, tolerance = 1e-6)
    }
  }
})

test_that("censored fits reach at least the likelihood of fitdistcens", {
  skip_if_not_installed("fitdistrplus")
  d <- cens_sample(300, seed = 2)
  f <- fitgl(d)
  expect_s3_class(f, "glfit")
  expect_identical(f$convergence, 0L)
  expect_true(f$censored)
  expect_equal(f$loglik, plain_loglik(d, coef(f)), tolerance = 1e-12)
  st <- as.list(coef(f) * c(1.02, 0.95, 0.9, 1.05))
  fd <- suppressWarnings(fitdistrplus::fitdistcens(d, "gl", start = st))
  expect_gte(f$loglik, fd$loglik - 1e-6)
  expect_equal(unname(coef(f)), unname(fd$estimate), tolerance = 1e-3)
  expect_equal(logLik(f)[1], f$loglik)
  expect_true(all(is.finite(f$sd)))
  expect_output(print(f), "maximum likelihood, n = 300")
})

test_that("Surv objects, frames and integer weights describe the same likelihood", {
  skip_if_not_installed("survival")
  lung <- survival::lung
  s <- survival::Surv(lung$time, lung$status == 2)
  fr <- data.frame(left = lung$time, right = ifelse(lung$status == 2, lung$time, NA))
  f1 <- fitgl(s)
  f2 <- fitgl(fr)
  expect_identical(f1$observed, c(exact = 165L, left = 0L, right = 63L, interval = 0L))
  expect_output(print(f1), "Censored data: 165 exact, 0 left-, 63 right- and 0 interval-censored")
  expect_equal(coef(f1), coef(f2), tolerance = 1e-10)
  expect_equal(f1$loglik, plain_loglik(fr, coef(f1)), tolerance = 1e-12)
  sl <- survival::Surv(lung$time, lung$status == 2, type = "left")
  frl <- data.frame(left = ifelse(lung$status == 2, lung$time, NA), right = lung$time)
  par <- coef(f1)
  expect_equal(varkon:::.interval_loglik(lik_of(sl), par), plain_loglik(frl, par), tolerance = 1e-12)
  si <- survival::Surv(c(1, 2, 3, 4, 5, 6), c(2, 2, 5, 4, 8, 6), c(0, 1, 3, 2, 3, 1), type = "interval")
  fri <- data.frame(left = c(1, 2, 3, NA, 5, 6), right = c(NA, 2, 5, 4, 8, 6))
  expect_equal(varkon:::.interval_loglik(lik_of(si), c(4, 3, 0.1, 0.5)),
               plain_loglik(fri, c(4, 3, 0.1, 0.5)), tolerance = 1e-12)
  # Counts as weights: the same fit as the expanded rows.
  k <- rep(1:3, length.out = 150)
  d <- cens_sample(150, seed = 1)
  fw <- fitgl(d, weights = k)
  fe <- fitgl(d[rep(seq_len(150), k), ])
  expect_equal(coef(fw), coef(fe), tolerance = 1e-6)
  expect_equal(fw$loglik, fe$loglik, tolerance = 1e-10)
  expect_equal(fw$n, sum(k))
})

test_that("rounding recovers the shape of a rounded sample; quakes converges", {
  set.seed(11)
  x <- rgl(2000, 0, 1, 0.3, 0.3)
  y <- round(x, 1)
  f <- fitgl(y, rounding = 0.1)
  expect_identical(f$convergence, 0L)
  expect_equal(f$rounding, 0.1)
  z <- (coef(f) - c(0, 1, 0.3, 0.3)) / f$sd
  expect_true(all(abs(z) < 4))
  q <- fitgl(quakes$mag, rounding = 0.1)
  expect_output(print(q), "Rounded data: each value stands for an interval of width 0.1")
  expect_identical(q$convergence, 0L)
  expect_true(all(is.finite(q$sd)))
  expect_lt(q$loglik, 0) # probabilities of the groups: bounded
  expect_equal(q$loglik, plain_loglik(data.frame(left = quakes$mag - 0.05, right = quakes$mag + 0.05),
                                      coef(q)), tolerance = 1e-12)
})

test_that("a sample rounded to 2 digits: the plain likelihood spikes, the grouped one recovers the law", {
  set.seed(4)
  y <- signif(rgl(30, c(10, 1, -0.5, 0.1)), 2) # resolution 1 from 10 up, 0.1 below
  ll <- vapply(10^-(3:8), function(h) sum(log(dgl(y, c(10, h, 0.998, 0.9999)))), 0)
  expect_true(all(diff(ll) > 0) && ll[6] > 400) # towards a spike on the 12 tied 10s
  h <- ifelse(abs(y) >= 10, 1, 0.1)
  f <- fitgl(y, rounding = h)
  expect_identical(f$convergence, 0L)
  # the grouped maximum pins both ends on 30 points, so the law is judged
  # by the likelihood-ratio region and the profile intervals, not by
  # standard errors
  d <- data.frame(left = y - h / 2, right = y + h / 2)
  truth <- c(10, 1, -0.5, 0.1)
  expect_lt(f$loglik - plain_loglik(d, truth), qchisq(0.99, 4) / 2)
  ci <- confint(f)
  expect_true(all(ci[, 1] <= truth & truth <= ci[, 2]))
  expect_lt(f$loglik, 0)
})

test_that("truncated fits recover the law of a simulated truncated sample", {
  set.seed(7)
  x <- rgl(6000, 0, 1, 0.2, 0.35)
  x <- x[x > -0.5 & x < 3][1:2000]
  f <- fitgl(x, truncation = c(-0.5, 3))
  expect_identical(f$convergence, 0L)
  expect_equal(f$truncation, c(-0.5, 3))
  out <- capture.output(print(f))
  expect_identical(out[length(out)], "Truncated to [-0.5, 3]")
  expect_false(any(grepl("Censored", out)))
  # The maximum puts the lower end of the support between the window's end
  # and the smallest value, with an end exponent below 1 (a density that
  # vanishes there): not a regular maximum, whose curvature does not give
  # the sampling error.  The true law lies well inside the likelihood-ratio
  # region, and below the maximum.
  lik <- varkon:::.fit_interval_lik(f)
  l0 <- varkon:::.interval_loglik(lik, c(0, 1, 0.2, 0.35))
  expect_lt(l0, f$loglik)
  expect_lt(2 * (f$loglik - l0), qchisq(0.99, 4))
  # truncation of a censored sample; the covariance against the curvature
  # of the plain evaluation
  d <- cens_sample(500, seed = 3)
  g <- fitgl(d, truncation = c(-Inf, 30))
  expect_equal(g$loglik, plain_loglik(d, coef(g), c(-Inf, 30)), tolerance = 1e-12)
  H <- optimHess(coef(g), function(p) plain_loglik(d, p, c(-Inf, 30)),
                 control = list(ndeps = 1e-4 * c(1, 1, 0.1, 0.1)))
  expect_equal(vcov(g), solve(-H), tolerance = 1e-3, ignore_attr = TRUE)
})

test_that("bad censored, rounded and truncated input is an error that counts", {
  d <- data.frame(left = c(1, 3, 2, NA, 5, 6), right = c(2, 2, 1, 4, NA, 6))
  expect_error(fitgl(d), "^'x' has 2 rows with 'left' > 'right'$")
  expect_error(fitgl(data.frame(left = c(1, NA, NA, 2, 3), right = c(1, NA, NA, 2, 4))),
               "^'x' has 2 rows with both 'left' and 'right' missing")
  expect_error(fitgl(data.frame(a = 1:5)), "^a data frame 'x' must have columns 'left' and 'right'$")
  x <- c(1, 2, 3, 4, 5, 6, 7)
  expect_error(fitgl(x, truncation = c(2, 6)),
               "^the 'truncation' window \\[2, 6\\] excludes 2 observations$")
  expect_error(fitgl(x, truncation = c(3, 1)), "^'truncation' must be c\\(lower, upper\\)")
  expect_error(fitgl(x, rounding = -1), "^'rounding' must be a positive finite number")
  expect_error(fitgl(x, "mps", rounding = 0.5),
               "^method = \"mps\" needs exact observations: censored, interval, rounded and truncated samples are fitted by method = \"mle\"$")
  expect_error(fitgl(cens_sample(20), "quantile"), "^method = \"quantile\" needs exact observations")
  expect_error(fitgl(x, rounding = 1, weights = c(1, 1, -1, 1, NA, 1, 1)),
               "^'weights' has 1 missing value \\(NA or NaN\\)$")
  expect_error(fitgl(x, rounding = 1, weights = c(1, 1, -1, 1, 1, -2, 1)),
               "^'weights' has 2 negative values$")
  expect_error(fitgl(x, rounding = 1, weights = 1:3), "^'weights' has length 3 but there are 7 observations$")
  expect_warning(fitgl(c(x, NA, 8, 9, 10), rounding = 1), "^removed 1 missing value \\(NA or NaN\\) from 'x'$")
  skip_if_not_installed("survival")
  expect_error(fitgl(survival::Surv(1:6, 2:7, rep(1, 6))), "^Surv objects of type \"counting\" are not supported")
  lung <- survival::lung
  lung$time[2] <- NA
  lung$status[5] <- NA
  s <- survival::Surv(lung$time, lung$status == 2)
  expect_warning(f <- fitgl(s), "^removed 2 missing values \\(NA or NaN\\) from 'x'$")
  expect_identical(f$n, 226)
  expect_error(fitgl(s, na.rm = FALSE), "^'x' has 2 missing values \\(NA or NaN\\); use na.rm = TRUE")
})

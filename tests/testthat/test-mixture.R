# Mixtures: the distribution functions against their definitions, the fit
# against an independent maximisation of the mixture likelihood, spikes,
# censored data through the same path.

# A table of mixtures: unbounded components, bounded ones with a gap
# between their supports, three components, one component.
mix_cases <- list(
  two = list(prop = c(0.35, 0.65), med = c(2, 4.4), iqr = c(0.5, 0.6), chi = c(0.1, -0.3),
             xi = c(0.3, 0.6)),
  gap = list(prop = c(0.5, 0.5), med = c(0, 10), iqr = c(1, 1), chi = c(0, 0), xi = c(0.1, 0.1)),
  three = list(prop = c(0.2, 0.5, 0.3), med = c(-3, 0, 5), iqr = c(1, 0.3, 2),
               chi = c(-0.6, 0, 0.7), xi = c(0.7, 0.45, 0.2)),
  one = list(prop = 1, med = 1, iqr = 2, chi = 0.4, xi = 0.35))

by_def <- function(cs, x, fun, ...) {
  r <- 0
  for (j in seq_along(cs$prop)) {
    r <- r + cs$prop[j] * fun(x, cs$med[j], cs$iqr[j], cs$chi[j], cs$xi[j], ...)
  }
  r
}
call_mix <- function(fun, v, cs, ...) fun(v, cs$prop, cs$med, cs$iqr, cs$chi, cs$xi, ...)

test_that("density and both tails are the sums of the components'", {
  for (nm in names(mix_cases)) {
    cs <- mix_cases[[nm]]
    x <- c(-1e3, -20, -4, -1, 0, 0.3, 2, 4.4, 5, 7, 12, 50, 1e4)
    expect_equal(call_mix(dglmix, x, cs), by_def(cs, x, dgl), tolerance = 1e-14, info = nm)
    expect_equal(call_mix(pglmix, x, cs), by_def(cs, x, pgl), tolerance = 1e-14, info = nm)
    up <- call_mix(pglmix, x, cs, lower.tail = FALSE)
    expect_equal(up, by_def(cs, x, pgl, lower.tail = FALSE), tolerance = 1e-13, info = nm)
    # the upper tail keeps its digits where 1 - F has lost them
    far <- by_def(cs, x, pgl, lower.tail = FALSE) < 1e-8 & by_def(cs, x, pgl, lower.tail = FALSE) > 0
    expect_true(all(abs(up[far] / by_def(cs, x, pgl, lower.tail = FALSE)[far] - 1) < 1e-12), info = nm)
    lp <- call_mix(pglmix, x, cs, log.p = TRUE)
    expect_equal(lp, log(call_mix(pglmix, x, cs)), tolerance = 1e-12, info = nm)
    expect_equal(call_mix(dglmix, x, cs, log = TRUE), log(call_mix(dglmix, x, cs)),
                 tolerance = 1e-12, info = nm)
  }
  # a fit's coefficients stand for the five vectors
  cs <- mix_cases$three
  tab <- cbind(prop = cs$prop, med = cs$med, iqr = cs$iqr, chi = cs$chi, xi = cs$xi)
  expect_identical(dglmix(c(-2, 0, 3), tab), call_mix(dglmix, c(-2, 0, 3), cs))
})

test_that("qglmix inverts pglmix in both tails, and takes flat parts at their lower end", {
  # p lies between F at the neighbours of the quantile, a few units in the
  # last place away: the quantile is as good as doubles hold it (near a
  # bounded end, a tiny p has no double of its own)
  brackets <- function(q, p, cs, lower) {
    d <- 8 * .Machine$double.eps * pmax(abs(q), 1e-300)
    a <- call_mix(pglmix, q - d, cs, lower.tail = lower)
    b <- call_mix(pglmix, q + d, cs, lower.tail = lower)
    if (!lower) {
      t <- a
      a <- b
      b <- t
    }
    # (the tails' own rounding: a few units in the last place)
    inside <- a * (1 - 1e-13) <= p & p <= b * (1 + 1e-13)
    # or at a bounded end, where no double lies between the end and the
    # quantile of so small a p
    end <- call_mix(qglmix, if (lower) 0 else 1, cs)
    inside | (is.finite(end) & abs(q - end) <= 4 * d)
  }
  for (nm in names(mix_cases)) {
    cs <- mix_cases[[nm]]
    p <- c(1e-300, 1e-30, 1e-8, 0.01, 0.2, 0.5, 0.7, 0.99, 1 - 1e-12)
    q <- call_mix(qglmix, p, cs)
    expect_true(all(brackets(q, p, cs, TRUE)), info = nm)
    qu <- call_mix(qglmix, p, cs, lower.tail = FALSE)
    expect_true(all(brackets(qu, p, cs, FALSE)), info = nm)
    # values back from their probabilities
    x <- call_mix(rglmix, 50, cs)
    expect_equal(call_mix(qglmix, call_mix(pglmix, x, cs), cs), x, tolerance = 1e-10, info = nm)
    expect_equal(call_mix(qglmix, log(p), cs, log.p = TRUE), q, tolerance = 1e-12, info = nm)
    # the ends of the support
    ends <- call_mix(qglmix, c(0, 1), cs)
    expect_equal(ends, c(min(qgl(0, cs$med, cs$iqr, cs$chi, cs$xi)),
                         max(qgl(1, cs$med, cs$iqr, cs$chi, cs$xi))), info = nm)
  }
  # one component: the quantile function itself
  cs <- mix_cases$one
  p <- c(1e-300, 1e-30, 1e-8, 0.01, 0.2, 0.5, 0.7, 0.99, 1 - 1e-12)
  expect_equal(call_mix(qglmix, p, cs), qgl(p, cs$med, cs$iqr, cs$chi, cs$xi), tolerance = 1e-14)
  # the gap between two bounded components: F is 1/2 from the upper end of
  # the first (where 1/2 - F rounds to 0) to the lower end of the second
  cs <- mix_cases$gap
  top <- qgl(1, cs$med[1], cs$iqr[1], cs$chi[1], cs$xi[1])
  q <- call_mix(qglmix, 0.5, cs)
  expect_equal(q, top, tolerance = 1e-9)
  expect_equal(call_mix(pglmix, q, cs), 0.5)
  expect_lt(call_mix(pglmix, q - 1e-6, cs), 0.5)
})

test_that("missing and invalid input", {
  cs <- mix_cases$two
  expect_warning(r <- call_mix(qglmix, c(0.5, NA, NaN, 2, -1), cs), "NaNs produced")
  expect_identical(is.na(r), c(FALSE, TRUE, TRUE, TRUE, TRUE))
  expect_true(is.nan(r[3]) && is.nan(r[4]) && !is.nan(r[2]))
  expect_error(dglmix(1, c(0.5, 0.6), c(0, 1), c(1, 1), c(0, 0), c(0.5, 0.5)),
               "'prop' must be non-negative proportions summing to 1", fixed = TRUE)
  expect_error(dglmix(1, c(0.5, 0.5), c(0, 1), c(1, -1), c(0, 0), c(0.5, 0.5)),
               "component 2: each needs a finite med, iqr > 0, chi in (-1, 1) and xi in (0, 1)",
               fixed = TRUE)
  expect_error(dglmix(1, c(0.5, 0.5), c(0, 1), 1, c(0, 0), c(0.5, 0.5)),
               "'prop', 'med', 'iqr', 'chi' and 'xi' must have one element per component", fixed = TRUE)
})

test_that("rglmix follows the mixture and the seed", {
  cs <- mix_cases$three
  set.seed(11)
  x <- call_mix(rglmix, 4000, cs)
  set.seed(11)
  expect_identical(call_mix(rglmix, 4000, cs), x)
  expect_gt(suppressWarnings(stats::ks.test(x, function(q) call_mix(pglmix, q, cs))$p.value), 1e-3)
  expect_length(call_mix(rglmix, 0, cs), 0L)
})

# The mixture log-likelihood at a free parameter vector in unconstrained
# coordinates, written here from dgl alone.
ll_free <- function(z, x, k) {
  e <- exp(c(z[seq_len(k - 1)], 0))
  p <- e / sum(e)
  zz <- matrix(z[-seq_len(k - 1)], k, 4, byrow = TRUE)
  f <- 0
  for (j in 1:k) {
    f <- f + p[j] * suppressWarnings(dgl(x, zz[j, 1], exp(zz[j, 2]), tanh(zz[j, 3]), plogis(zz[j, 4])))
  }
  v <- sum(log(f))
  if (is.finite(v)) v else -1e300
}

test_that("the fit of faithful$waiting is at least the best of a multi-start optim", {
  x <- faithful$waiting
  fit <- fitglmix(x, k = 2)
  expect_s3_class(fit, "glmix")
  expect_equal(fit$k, 2L)
  expect_equal(fit$convergence, 0L)
  expect_equal(fit$loglik, sum(log(dglmix(x, fit))), tolerance = 1e-12)
  expect_true(fit$par[1, "med"] < fit$par[2, "med"])
  # starts for optim: the two clusters as logistic laws, with jitter
  set.seed(5)
  best <- -Inf
  for (s in 1:6) {
    z0 <- c(rnorm(1, 0, 0.5), 54 + rnorm(1, 0, 3), log(8), rnorm(1, 0, 0.3), rnorm(1, 0, 0.5),
            80 + rnorm(1, 0, 3), log(8), rnorm(1, 0, 0.3), rnorm(1, 0, 0.5))
    o <- optim(z0, ll_free, x = x, k = 2, control = list(fnscale = -1, maxit = 4000, reltol = 1e-12))
    o <- optim(o$par, ll_free, x = x, k = 2, method = "BFGS", control = list(fnscale = -1, maxit = 500))
    best <- max(best, o$value)
  }
  expect_gte(fit$loglik, best - 1e-6)
  # and no better point next to the fit
  cf <- coef(fit)
  z1 <- c(log(cf[1, 1] / cf[2, 1]), as.double(t(cbind(cf[, 2], log(cf[, 3]), atanh(cf[, 4]), qlogis(cf[, 5])))))
  o <- optim(z1, ll_free, x = x, k = 2, control = list(fnscale = -1, maxit = 2000, reltol = 1e-14))
  expect_lte(o$value, fit$loglik + 1e-6)
  # the methods
  expect_identical(dim(coef(fit)), c(2L, 5L))
  expect_identical(attr(logLik(fit), "df"), 9L)
  expect_equal(BIC(fit), -2 * fit$loglik + 9 * log(272))
  expect_equal(nobs(fit), 272)
  m <- predict(fit, c(50, 70, 90), type = "membership")
  expect_equal(rowSums(m), rep(1, 3))
  expect_equal(quantile(fit, c(0.1, 0.9), names = FALSE), qglmix(c(0.1, 0.9), coef(fit)))
  expect_equal(predict(fit, c(60, 80), type = "cdf"), pglmix(c(60, 80), coef(fit)))
  expect_identical(dim(simulate(fit, nsim = 2, seed = 1)), c(272L, 2L))
  expect_output(print(fit), "Mixture of 2 generalized lambda laws by maximum likelihood, n = 272")
  expect_output(print(summary(fit)), "EM: converged after")
})

test_that("a component collapsing onto tied points is set aside, never returned as converged", {
  # 30 observations at one value between two groups: a third component can
  # put its weight there, where the likelihood grows without bound
  set.seed(1)
  x <- c(rgl(100, 0, 1, 0, 0.3), rep(6, 30), rgl(100, 12, 1, 0, 0.3))
  fit <- fitglmix(x, k = 3)
  expect_gt(fit$spikes, 0L)
  share <- apply(fit$membership, 2, function(r) max(tapply(r, sort(x), sum)) / sum(r))
  expect_true(all(share <= 0.5))
  expect_output(print(fit), "collapsed a component onto a spike")
})

test_that("censored data go through the same EM, and match an independent maximisation", {
  skip_if_not_installed("survival")
  set.seed(3)
  n <- 150
  x <- rglmix(n, c(0.4, 0.6), c(2, 6), c(1, 1.5), c(0.3, -0.2), c(0.3, 0.4))
  cens <- runif(n, 3, 12)
  tt <- pmin(x, cens)
  st <- as.integer(x <= cens)
  fit <- fitglmix(survival::Surv(tt, st), k = 2)
  expect_true(fit$censored)
  # the likelihood written here: densities of events, upper tails of the
  # censored times
  ll <- function(z) {
    e <- exp(c(z[1], 0))
    p <- e / sum(e)
    zz <- matrix(z[-1], 2, 4, byrow = TRUE)
    f <- 0
    for (j in 1:2) {
      a <- c(zz[j, 1], exp(zz[j, 2]), tanh(zz[j, 3]), plogis(zz[j, 4]))
      f <- f + p[j] * suppressWarnings(ifelse(st == 1, dgl(tt, a), pgl(tt, a, lower.tail = FALSE)))
    }
    v <- sum(log(f))
    if (is.finite(v)) v else -1e300
  }
  expect_equal(fit$loglik, ll(c(log(fit$prop[1] / fit$prop[2]),
    as.double(t(cbind(fit$par[, 1], log(fit$par[, 2]), atanh(fit$par[, 3]), qlogis(fit$par[, 4])))))),
    tolerance = 1e-10)
  best <- -Inf
  for (s in 1:3) {
    z0 <- c(rnorm(1, 0, 0.3), 2 + rnorm(1, 0, 0.5), 0, 0, 0, 6 + rnorm(1, 0, 0.5), 0.4, 0, 0)
    o <- optim(z0, ll, control = list(fnscale = -1, maxit = 3000, reltol = 1e-12))
    o <- optim(o$par, ll, method = "BFGS", control = list(fnscale = -1, maxit = 500))
    best <- max(best, o$value)
  }
  expect_gte(fit$loglik, best - 1e-4)
  # a frame of exact rows is a plain sample
  y <- faithful$eruptions
  expect_equal(fitglmix(data.frame(left = y, right = y), k = 1)$loglik, fitglmix(y, k = 1)$loglik)
})

test_that("fitglmix refuses what it cannot fit, with messages that say why", {
  expect_error(fitglmix(faithful$eruptions, k = 5),
               "'k' must be whole numbers from 1 to 4 (or NULL for BIC's choice among them)", fixed = TRUE)
  expect_error(fitglmix(faithful$eruptions, foo = 1), "unused argument(s) to fitglmix: foo", fixed = TRUE)
  expect_error(fitglmix(letters), "'x' must be a numeric vector", fixed = TRUE)
  # too few points for three components: every start loses one
  set.seed(1)
  expect_error(fitglmix(rnorm(12), k = 3), paste0(
    "fitglmix: every start of the 3-component fit lost a component, collapsed onto ",
    "fewer than 5 observations' worth of weight or onto a spike on tied or nearly tied ",
    "observations (where the likelihood grows without bound); try fewer components or, ",
    "for rounded data, rounding ="), fixed = TRUE)
  # with several k, such a k is left out of the choice
  set.seed(1)
  f <- fitglmix(rnorm(12), k = c(1, 3))
  expect_identical(f$bic$k, 1L)
})

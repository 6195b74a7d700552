# The frameworks on samples whose maximum pins a support end: gamlss without
# covariates, dist_gl from a fit, and varkon's own warnings in fitdistrplus.

test_that("gamlss(y ~ 1, family = GL()) stays at fitgl's maximum, pinned or not", {
  skip_if_not_installed("gamlss")
  ctl <- gamlss::gamlss.control(trace = FALSE)
  # precip and the eruptions pin both ends; rivers is interior
  for (y in list(precip, faithful$eruptions, rivers)) {
    f <- suppressWarnings(fitgl(y))
    m <- gamlss::gamlss(y ~ 1, family = GL(), control = ctl)
    expect_identical(m$converged, TRUE)
    expect_lt(abs(as.numeric(logLik(m)) - f$loglik), 1e-3)
    r <- residuals(m)
    expect_true(all(is.finite(r)))
    # an observation on an end gets the residual of probability 1 / (2n)
    e <- qnorm(0.5 / length(y))
    if (f$boundary %in% c("lower", "both")) expect_equal(unname(r[which.min(y)]), e)
    if (f$boundary %in% c("upper", "both")) expect_equal(unname(r[which.max(y)]), -e)
  }
})

test_that("a regression with GL() is no worse than the normal on the cats", {
  skip_if_not_installed("gamlss")
  ctl <- gamlss::gamlss.control(trace = FALSE)
  no <- gamlss::gamlss(Hwt ~ Bwt, data = MASS::cats, family = gamlss.dist::NO(), control = ctl)
  gl <- gamlss::gamlss(Hwt ~ Bwt, data = MASS::cats, family = GL(), control = ctl)
  expect_lte(gl$G.deviance, no$G.deviance)
})

test_that("the end multipliers make the scores vanish at a pinned maximum", {
  f <- fitgl(precip)
  p <- coef(f)
  expect_false(f$boundary == "none")
  s <- varkon:::.gl_scores(precip, p[1], p[2], p[3], p[4])
  g <- colSums(s[, -1L])
  expect_lt(max(abs(g)), 1e-8 * max(abs(s[, -1L])))
  expect_equal(sum(s[, 1L]), f$loglik, tolerance = 1e-12)
})

test_that("dist_gl takes a fit or its four estimates as one law", {
  skip_if_not_installed("distributional")
  f <- fitgl(rivers)
  p <- unname(coef(f))
  d <- dist_gl(f)
  expect_length(d, 1L)
  expect_identical(format(d), format(dist_gl(coef(f))))
  expect_identical(format(d), format(dist_gl(p[1], p[2], p[3], p[4])))
  expect_identical(quantile(d, c(0.1, 0.9))[[1L]], qgl(c(0.1, 0.9), p))
  expect_error(dist_gl(f, iqr = 2), "give a \"glfit\" object alone, without 'iqr', 'chi' or 'xi'",
               fixed = TRUE)
  # four medians with the other parameters given are four laws
  expect_length(dist_gl(p, 1, 0, 0.5), 4L)
  # hilo is the central interval of qgl; hdr holds the stated probability
  # between two points of equal density
  h <- distributional::hilo(d, 90)
  expect_equal(c(h$lower, h$upper), qgl(c(0.05, 0.95), p), tolerance = 1e-12)
  r <- distributional::hdr(d, 90)
  lim <- c(unclass(r)[["lower"]][[1L]], unclass(r)[["upper"]][[1L]])
  expect_length(lim, 2L)
  expect_equal(diff(pgl(lim, p)), 0.9, tolerance = 1e-3)
  expect_equal(dgl(lim[1L], p), dgl(lim[2L], p), tolerance = 1e-2)
})

test_that("at fitdist's probe of negated parameters varkon warns once per call", {
  p <- unname(-unlist(glstart(rivers)))
  for (f in list(function() dgl(100, p), function() pgl(100, p))) {
    w <- character()
    v <- withCallingHandlers(f(), warning = function(m) {
      w <<- c(w, conditionMessage(m))
      invokeRestart("muffleWarning")
    })
    expect_identical(w, "NaNs produced")
    expect_true(is.nan(v))
  }
})

test_that("glstart's box is open, and fitdist from it reaches fitgl's maximum", {
  skip_if_not_installed("fitdistrplus")
  suppressPackageStartupMessages(library(fitdistrplus))
  # the waiting times pin both ends with xi = 0.002 (fitdist stopped 18
  # below from the former start); rivers is interior
  for (x in list(faithful$waiting, rivers)) {
    g <- fitgl(x)
    s <- glstart(x)
    lo <- attr(s, "lower")
    up <- attr(s, "upper")
    expect_true(all(lo < unlist(s) & unlist(s) < up))
    f <- suppressWarnings(fitdist(x, "gl", start = s, lower = lo, upper = up))
    expect_identical(f$convergence, 0L)
    expect_gt(f$loglik, g$loglik - 0.5)
    expect_lte(f$loglik, g$loglik + 1e-6)
    # wide enough for the bootstrap's refits: a standard error of fitgl's
    # each way where the fit is interior (the box used to span a tenth)
    if (g$boundary == "none") {
      expect_true(all(lo <= coef(g) - g$sd & coef(g) + g$sd <= up))
    }
  }
})

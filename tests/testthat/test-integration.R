# The gamlss family, the distributional object and fitdistrplus.

# Central differences of dgl(log = TRUE) in each parameter.
num_scores <- function(x, p) {
  h <- 1e-6 * c(p[2L], p[2L], 1 - abs(p[3L]), min(p[4L], 1 - p[4L]))
  sapply(1:4, function(k) {
    e <- replace(numeric(4L), k, h[k])
    (dgl(x, p + e, log = TRUE) - dgl(x, p - e, log = TRUE)) / (2 * h[k])
  })
}

test_that("the scores agree with numerical derivatives of dgl(log = TRUE)", {
  # logistic, bounded both sides, heavy tails, near-zero exponents
  # (xi = (1 + chi) / 2 and (1 - chi) / 2 plus a hair), skewed either way
  shapes <- rbind(c(0, 1, 0, 0.5), c(1, 2, 0.3, 0.2), c(-2, 0.5, -0.6, 0.85),
                  c(0, 1, 0.4, 0.7 + 1e-9), c(0, 1, -0.4, 0.7 - 1e-9),
                  c(3, 1, 0.9, 0.6), c(0, 1, -0.95, 0.3), c(0, 1, 0, 0.05),
                  # exactly on the lines where an exponent is 0 (a logarithm),
                  # and a uniform point
                  c(0, 1, 0.4, 0.7), c(0, 1, -0.4, 0.7), c(0, 1, 0, 0.5 - 2 / sqrt(17)))
  for (i in seq_len(nrow(shapes))) {
    p <- shapes[i, ]
    x <- qgl(c(0.001, 0.05, 0.3, 0.5, 0.8, 0.99, 0.9999), p)
    s <- varkon:::.gl_scores(x, p[1L], p[2L], p[3L], p[4L])
    expect_equal(s[, 1L], dgl(x, p, log = TRUE), tolerance = 1e-12, info = i)
    num <- num_scores(x, p)
    expect_equal(unname(s[, -1L]), num, tolerance = 1e-5 * max(1, abs(num)), info = i)
  }
  # per-observation parameter sets in one call
  x <- c(0.3, 11, -1.5)
  s <- varkon:::.gl_scores(x, c(0, 10, -2), c(1, 2, 0.5), c(0, 0.3, -0.6), c(0.5, 0.2, 0.85))
  for (i in 1:3) {
    one <- varkon:::.gl_scores(x[i], c(0, 10, -2)[i], c(1, 2, 0.5)[i], c(0, 0.3, -0.6)[i],
                               c(0.5, 0.2, 0.85)[i])
    expect_identical(s[i, ], one[1L, ])
  }
})

test_that("outside the support the stand-in log density has the scores it claims", {
  p <- c(0.1, 1.3, -0.3, 0.2) # support about [-3.51, 1.65]
  x <- c(-5, 3)
  s <- varkon:::.gl_scores(x, p[1L], p[2L], p[3L], p[4L])
  expect_true(all(s[, 1L] < -100))
  expect_identical(dgl(x, p, log = TRUE), c(-Inf, -Inf))
  h <- 1e-6
  num <- sapply(1:4, function(k) {
    e <- replace(numeric(4L), k, h)
    a <- p + e
    b <- p - e
    (varkon:::.gl_scores(x, a[1], a[2], a[3], a[4])[, 1L] -
       varkon:::.gl_scores(x, b[1], b[2], b[3], b[4])[, 1L]) / (2 * h)
  })
  expect_equal(unname(s[, -1L]), num, tolerance = 1e-6)
})

test_that("dGL, pGL, qGL and rGL are dgl, pgl, qgl and rgl with gamlss's names", {
  x <- c(-1, 0.5, 3)
  expect_identical(dGL(x, 1, 2, 0.3, 0.4), dgl(x, 1, 2, 0.3, 0.4))
  expect_identical(dGL(x, 1, 2, 0.3, 0.4, log = TRUE), dgl(x, 1, 2, 0.3, 0.4, log = TRUE))
  expect_identical(pGL(x, 1, 2, 0.3, 0.4, lower.tail = FALSE),
                   pgl(x, 1, 2, 0.3, 0.4, lower.tail = FALSE))
  expect_identical(qGL(c(0.1, 0.9), 1, 2, 0.3, 0.4), qgl(c(0.1, 0.9), 1, 2, 0.3, 0.4))
  set.seed(5)
  a <- rGL(4, 1, 2, 0.3, 0.4)
  set.seed(5)
  expect_identical(a, rgl(4, 1, 2, 0.3, 0.4))
  expect_error(dGL(1, sigma = -1), "sigma must be positive", fixed = TRUE)
  expect_error(pGL(1, nu = 1), "nu must be between -1 and 1", fixed = TRUE)
  expect_error(qGL(0.5, tau = 0), "tau must be between 0 and 1", fixed = TRUE)
})

test_that("gamlss(y ~ 1, family = GL()) reaches the log-likelihood of fitgl", {
  skip_if_not_installed("gamlss")
  ctl <- gamlss::gamlss.control(trace = FALSE, c.crit = 1e-9, n.cyc = 500)
  # samples whose maximum lies inside the space (gamlss's algorithm does
  # not reach one with a support end pinned on an observation)
  for (y in list(rivers, as.numeric(Nile))) {
    f <- fitgl(y)
    # from the quantile fit (the default start is the ML fit itself)
    q <- varkon:::.with_support(sort(y), coef(fitgl(y, "quantile")))
    m <- gamlss::gamlss(y ~ 1, family = GL(), control = ctl, mu.start = q[1], sigma.start = q[2],
                        nu.start = q[3], tau.start = q[4])
    expect_identical(m$converged, TRUE)
    expect_equal(as.numeric(logLik(m)), as.numeric(logLik(f)), tolerance = 1e-4 / abs(f$loglik))
    expect_equal(m$G.deviance, -2 * f$loglik, tolerance = 2e-4 / abs(f$loglik))
  }
  fam <- GL()
  expect_identical(fam$nu.link, "atanh")
  expect_equal(fam$nu.linkinv(fam$nu.linkfun(c(-0.5, 0.9))), c(-0.5, 0.9))
  expect_error(GL(nu.link = "log"), "'nu.link' must be one of", fixed = TRUE)
})

test_that("a regression with a covariate on mu and sigma recovers its coefficients", {
  skip_if_not_installed("gamlss")
  set.seed(3)
  n <- 2000
  x <- runif(n)
  y <- rGL(n, mu = 1 + 2 * x, sigma = exp(-0.5 + 0.8 * x), nu = 0.3, tau = 0.4)
  m <- gamlss::gamlss(y ~ x, sigma.formula = ~ x, family = GL(),
                      control = gamlss::gamlss.control(trace = FALSE, n.cyc = 200))
  expect_identical(m$converged, TRUE)
  est <- c(coef(m, "mu"), coef(m, "sigma"), coef(m, "nu"), coef(m, "tau"))
  truth <- c(1, 2, -0.5, 0.8, atanh(0.3), qlogis(0.4))
  se <- sqrt(diag(vcov(m)))
  expect_true(all(abs(est - truth) < 3 * se))
  r <- unname(residuals(m))
  expect_equal(r, qnorm(pgl(y, fitted(m, "mu"), fitted(m, "sigma"), fitted(m, "nu"),
                            fitted(m, "tau"))), tolerance = 1e-8)
})

test_that("dist_gl's methods are the package's functions", {
  skip_if_not_installed("distributional")
  d <- dist_gl(med = c(0, 10), iqr = c(1, 2), chi = c(0, 0.4), xi = c(0.5, 0.3))
  p2 <- c(10, 2, 0.4, 0.3)
  mo <- glmoments(c(0, 10), c(1, 2), c(0, 0.4), c(0.5, 0.3))
  expect_identical(format(d), c("GL(0, 1, 0, 0.5)", "GL(10, 2, 0.4, 0.3)"))
  expect_identical(mean(d), unname(mo[, "mean"]))
  expect_identical(distributional::variance(d), unname(mo[, "variance"]))
  expect_identical(distributional::skewness(d), unname(mo[, "skewness"]))
  expect_identical(distributional::kurtosis(d), unname(mo[, "kurtosis"]) - 3)
  expect_identical(quantile(d, 0.9), c(qgl(0.9), qgl(0.9, p2)))
  expect_identical(distributional::cdf(d, 12), c(pgl(12), pgl(12, p2)))
  expect_identical(density(d, 11), c(dgl(11), dgl(11, p2)))
  # far tails: the log forms come from the log-scale functions
  expect_identical(density(d, 400, log = TRUE), c(dgl(400, log = TRUE), dgl(400, p2, log = TRUE)))
  expect_identical(distributional::cdf(d, -400, log = TRUE),
                   c(pgl(-400, log.p = TRUE), pgl(-400, p2, log.p = TRUE)))
  expect_true(all(is.finite(density(d[1], 2000, log = TRUE))))
  set.seed(9)
  g <- distributional::generate(d[2], 3)[[1L]]
  set.seed(9)
  expect_identical(g, rgl(3, p2))
  # the limits of the support region (a record whose fields are a list;
  # its printed form is distributional's)
  s <- distributional::support(d[2])
  expect_identical(unclass(s)[["lim"]][[1L]], unname(glsupport(p2)[1L, ]))
  # arithmetic by transformation, and a mixture
  expect_equal(quantile(2 * d + 1, 0.9), 2 * quantile(d, 0.9) + 1)
  mx <- distributional::dist_mixture(d[1], d[2], weights = c(0.5, 0.5))
  expect_equal(distributional::cdf(mx, 5), 0.5 * pgl(5) + 0.5 * pgl(5, p2))
  expect_error(dist_gl(iqr = -1), "'iqr' must be positive", fixed = TRUE)
  skip_if_not_installed("tibble")
  tb <- tibble::tibble(g = c("a", "b"), law = d)
  expect_identical(format(tb$law), format(d))
})

test_that("fitdist, fitdistcens, gofstat and bootdist work from glstart", {
  skip_if_not_installed("fitdistrplus")
  # fitdist looks up dgl, pgl and qgl by name
  suppressPackageStartupMessages(library(fitdistrplus))
  nan_warning <- function(expr) {
    w <- character()
    v <- withCallingHandlers(expr, warning = function(m) {
      w <<- c(w, conditionMessage(m))
      invokeRestart("muffleWarning")
    })
    list(value = v, warnings = w)
  }
  # the ML fit of the eruptions has its lower support end on the smallest
  # observation, where fitdist failed; that of rivers is interior
  for (x in list(faithful$eruptions, rivers)) {
    s <- glstart(x)
    r <- nan_warning(fitdist(x, "gl", start = s, lower = attr(s, "lower"),
                             upper = attr(s, "upper")))
    # fitdist probes the functions at -start (how often depends on its
    # version); varkon's only warning is the one of an invalid parameter set
    expect_identical(unique(r$warnings), "NaNs produced")
    f <- r$value
    expect_identical(f$convergence, 0L)
    ml <- suppressWarnings(fitgl(x))$loglik
    expect_true(f$loglik <= ml + 1e-6)
    expect_true(f$loglik >= ml - 6)
  }
  expect_equal(f$loglik, fitgl(rivers)$loglik, tolerance = 1e-9)
  expect_no_warning(g <- gofstat(f))
  expect_true(is.finite(g$ks))
  set.seed(1)
  expect_no_warning(b <- bootdist(f, niter = 11))
  expect_identical(dim(b$estim), c(11L, 4L))
  cut <- quantile(precip, 0.9)
  cens <- data.frame(left = pmin(precip, cut), right = ifelse(precip > cut, NA, precip))
  s <- glstart(precip)
  r <- nan_warning(fitdistcens(cens, "gl", start = s, lower = attr(s, "lower"),
                               upper = attr(s, "upper")))
  expect_true(all(r$warnings == "NaNs produced"))
  expect_identical(r$value$convergence, 0L)
})

test_that("glstart moves inside where fitdist collapsed from the ML start", {
  skip_if_not_installed("fitdistrplus")
  suppressPackageStartupMessages(library(fitdistrplus))
  # both maxima have a support end on a sample extreme (that of the waiting
  # times with xi = 0.002); from the ML start fitdist's search failed with
  # "error code 10"
  for (x in list(faithful$waiting, stackloss$stack.loss)) {
    ml <- suppressWarnings(fitgl(x))
    expect_false(ml$boundary == "none")
    s <- glstart(x)
    lo <- attr(s, "lower")
    up <- attr(s, "upper")
    expect_true(all(lo < unlist(s) & unlist(s) < up))
    expect_true(all(glsupport(unlist(s)) * c(1, -1) < range(x) * c(1, -1)))
    f <- suppressWarnings(fitdist(x, "gl", start = s, lower = lo, upper = up))
    expect_identical(f$convergence, 0L)
    expect_true(is.finite(f$loglik))
  }
  # fitdist stays below the maximum on the waiting times; the 21 stack
  # losses have a likelihood that spikes on their tied values, which fitgl
  # says, so there only convergence is asked of fitdist
  expect_true(ml$unbounded)
  w <- suppressWarnings(fitdist(faithful$waiting, "gl", start = glstart(faithful$waiting),
                                lower = attr(glstart(faithful$waiting), "lower"),
                                upper = attr(glstart(faithful$waiting), "upper")))
  expect_lte(w$loglik, suppressWarnings(fitgl(faithful$waiting))$loglik + 1e-6)
})

# The search of the "mle" and "mps" fits: samples on which a single local
# search from the quantile fit failed, the ridges where a support end meets
# an extreme observation, equivariance, case weights, and a comparison with
# an independent multi-start optim on sums of dgl().

quiet_fit <- function(...) {
  warns <- character()
  f <- withCallingHandlers(fitgl(...), warning = function(w) {
    warns <<- c(warns, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  f$warnings <- warns
  f
}
logspacing <- function(f) varkon:::.fit_obj(sort(f$data), coef(f), 1L)[1]

test_that("samples that defeated a local search from the quantile fit", {
  ch <- datasets::ChickWeight$weight
  cases <- list(
    # x, method, a value to reach (the best point known), boundary or NA
    list(datasets::faithful$eruptions, "mle", -335.509),
    list(ch, "mle", -3140.246),
    # fifteen evenly spaced weights: the interior maximum (-56.99) is passed
    # by the corner chi -> -1, xi -> 0, where the likelihood climbs without
    # bound; the fit must reach it and say so
    list(datasets::women$weight, "mle", -57.561, "spike"),
    list(datasets::quakes$mag, "mle", -397.32),
    list(as.numeric(datasets::lynx), "mle", -Inf),
    list(withr::with_seed(22, rnorm(10)), "mle", -4.5506, "spike"),
    list(withr::with_seed(86, rgl(50, 0, 1, 0.4, 0.3)), "mle", -Inf),
    list(withr::with_seed(2, rgl(50, 0, 1, -0.9, 0.4)), "mle", -Inf),
    # an independent multi-start search reaches -675.774 here
    list(withr::with_seed(52, rgl(1000, 0, 1, 0.7, 0.03)), "mle", -675.774),
    list(withr::with_seed(1002100885, rexp(30)^5), "mle", -Inf),
    list(withr::with_seed(1019, rgl(50, 0, 1, 0, 0.1)), "mps", -222.725)
  )
  for (i in seq_along(cases)) {
    k <- cases[[i]]
    f <- quiet_fit(k[[1]], k[[2]])
    if (identical(k[4][[1]], "spike")) {
      # never a converged maximum: flagged, with one warning
      expect_identical(f$convergence, 1L, info = i)
      expect_length(f$warnings, 1L)
    } else {
      expect_identical(f$warnings, character(), info = i)
      expect_identical(f$convergence, 0L, info = i)
    }
    v <- if (k[[2]] == "mle") f$loglik else logspacing(f)
    expect_true(is.finite(v), info = i)
    expect_gte(v, k[[3]])
    expect_gt(coef(f)[["iqr"]], 0)
    expect_true(f$boundary %in% c("none", "lower", "upper", "both"))
    if (k[[2]] == "mle" && f$boundary == "none") {
      expect_equal(f$loglik, sum(dgl(k[[1]], coef(f), log = TRUE)), tolerance = 1e-9, info = i)
    }
  }
  # ties at the lower end (46 magnitudes of 4.0): on the ridge, and said so
  f <- fitgl(datasets::quakes$mag)
  expect_identical(f$boundary, "lower")
  expect_identical(f$tied_end, c(46L, 0L))
  expect_output(print(f), paste0(
    "Maximum on the boundary: the lower end of the support is at the smallest observation\n",
    "46 tied observations at the lower end of the support: for rounded data consider ",
    "rounding = or method = \"mps\""), fixed = TRUE)
})

test_that("too few distinct values, a bad type and bad weights are clear errors", {
  expect_error(fitgl(c(rep(0, 99), 1e-300)),
               "^'x' has 2 distinct values; at least 5 are needed to fit four parameters$")
  expect_error(fitgl(c(rep(5, 98), 4, 6), "mps"),
               "^'x' has 3 distinct values; at least 5 are needed to fit four parameters$")
  expect_error(fitgl(c(1, 1, 2, 2, 3, 3, 4, 4), "quantile"),
               "^'x' has 4 distinct values; at least 5 are needed to fit four parameters$")
  expect_error(fitgl(rnorm(20), type = 10),
               "^'type' must be one of the quantile algorithms 1 to 9 of quantile\\(\\)$")
  x <- withr::with_seed(1, rnorm(20))
  expect_error(fitgl(x, weights = rep(1, 19)),
               "^'weights' has length 19; it must have one weight per observation \\(20\\)$")
  expect_error(fitgl(x, weights = c(-1, NA, Inf, rep(1, 17))), paste0(
    "^'weights' has 3 negative, missing or infinite values; weights must be finite and ",
    "non-negative$"))
  expect_error(fitgl(x, weights = c(-1, rep(1, 19))), "^'weights' has 1 negative, missing or infinite value;")
  expect_error(fitgl(x, weights = letters[1:20]), "^'weights' must be a numeric vector$")
  # extreme values far outside the spread: every method still fits
  for (m in c("mle", "mps", "quantile", "lmom")) {
    f <- suppressWarnings(fitgl(c(1e308, -1e308, 0:3), m))
    expect_true(all(is.finite(coef(f))), info = m)
  }
})

test_that("the fit of a * x + b is the transformed fit of x", {
  # on a grid of 2^-10, so that x + b is exact for |b| up to 2^40
  x <- round(withr::with_seed(58, rgl(300, 0, 1, 0.4, 0.3)) * 1024) / 1024
  ref <- list(mle = fitgl(x), mps = fitgl(x, "mps"))
  for (m in names(ref)) {
    f0 <- ref[[m]]
    e0 <- coef(f0)
    expect_true(all(is.finite(f0$sd)))
    for (ab in list(c(1e-300, 0), c(1e-153, 0), c(1e160, 0), c(1e300, 0), c(-1, 0),
                    c(-7.25, 3), c(1, 2^40), c(-1, -2^40), c(2^-20, 2^20))) {
      a <- ab[1]
      b <- ab[2]
      f <- fitgl(a * x + b, m)
      want <- c(a * e0[["med"]] + b, abs(a) * e0[["iqr"]], sign(a) * e0[["chi"]], e0[["xi"]])
      info <- paste(m, a, b)
      expect_equal(f$convergence, 0L, info = info)
      expect_equal(unname(coef(f)), want, tolerance = 1e-8, info = info)
      expect_equal(unname(f$sd), unname(f0$sd) * c(abs(a), abs(a), 1, 1), tolerance = 1e-6,
                   info = info)
    }
    if (m == "mle") {
      f <- fitgl(x * 1e-300)
      expect_equal(f$loglik, f0$loglik - length(x) * log(1e-300), tolerance = 1e-10)
    }
  }
})

test_that("a sample of a bounded shape has its maximum on the ridge, and says so", {
  x <- withr::with_seed(7, rgl(400, 0, 1, 0.3, 0.05))
  f <- fitgl(x)
  expect_identical(f$convergence, 0L)
  expect_true(f$boundary %in% c("lower", "upper", "both"))
  end <- qgl(c(0, 1), coef(f))
  if (f$boundary %in% c("lower", "both")) expect_equal(end[1], min(x), tolerance = 1e-12)
  if (f$boundary %in% c("upper", "both")) expect_equal(end[2], max(x), tolerance = 1e-12)
  expect_true(all(is.finite(f$sd)))
  expect_output(print(f), "Maximum on the boundary: ")
  expect_output(print(summary(f)), "Maximum on the boundary: ")
  # a sample of a law with unbounded support: an interior maximum
  expect_identical(fitgl(withr::with_seed(7, rgl(400, 0, 1, 0.3, 0.5)))$boundary, "none")
})

test_that("integer weights give the fit of the expanded sample", {
  x <- round(withr::with_seed(9, rgl(150, 5, 2, 0.3, 0.4)), 1)
  tab <- table(x)
  v <- as.numeric(names(tab))
  w <- as.integer(tab)
  expect_gt(max(w), 2)
  for (m in c("mle", "mps")) {
    fe <- fitgl(x, m)
    fw <- fitgl(v, m, weights = w)
    expect_equal(coef(fw), coef(fe), tolerance = 1e-10, info = m)
    expect_equal(fw$sd, fe$sd, tolerance = 1e-6, info = m)
    expect_identical(fw$boundary, fe$boundary)
    expect_equal(nobs(fw), length(x))
    expect_identical(fw$weights, as.double(w))
    if (m == "mle") expect_equal(fw$loglik, fe$loglik, tolerance = 1e-10)
  }
  # zero weights drop their points
  y <- withr::with_seed(3, rnorm(40))
  f1 <- fitgl(c(y, 100, -50), weights = c(rep(1, 40), 0, 0))
  expect_equal(coef(f1), coef(fitgl(y)), tolerance = 1e-10)
  # the objective with weights is the weighted sum
  p <- c(5, 2, 0.3, 0.4)
  expect_equal(varkon:::.fit_obj(v, p, 0L, w)[1], sum(w * dgl(v, p, log = TRUE)), tolerance = 1e-12)
  expect_equal(varkon:::.fit_obj(v, p, 1L, w), varkon:::.fit_obj(sort(x), p, 1L), tolerance = 1e-12)
})

test_that("the search reaches the maximum of an independent multi-start optim on dgl", {
  negll <- function(z, x) {
    p <- c(z[1], exp(z[2]), tanh(z[3]), plogis(z[4]))
    v <- suppressWarnings(-sum(dgl(x, p, log = TRUE)))
    if (is.finite(v)) v else 1e300
  }
  samples <- list(withr::with_seed(31, rgl(80, 0, 1, 0.5, 0.08)),
                  withr::with_seed(32, rgl(80, 3, 2, -0.7, 0.6)),
                  withr::with_seed(33, rexp(60)))
  for (x in samples) {
    f <- fitgl(x)
    starts <- c(list(c(median(x), log(IQR(x)), 0, 0)),
                lapply(c("quantile", "lmom", "mps"), function(m) {
                  e <- coef(suppressWarnings(fitgl(x, m)))
                  c(e[1], log(e[2]), atanh(e[3]), qlogis(e[4]))
                }),
                withr::with_seed(1, lapply(1:6, function(i) {
                  c(median(x) + rnorm(1, 0, IQR(x) / 4), log(IQR(x)) + rnorm(1, 0, 0.3),
                    rnorm(1), rnorm(1, 0, 1.5))
                })))
    best <- Inf
    for (s in starts) {
      o <- optim(s, negll, x = x, control = list(maxit = 3000, reltol = 1e-12))
      o <- optim(o$par, negll, x = x, method = "BFGS", control = list(reltol = 1e-14))
      best <- min(best, o$value)
    }
    expect_gte(f$loglik, -best - 1e-6)
  }
})

test_that("the local refit: a nearby start, fixed parameters, weights", {
  x <- sort(withr::with_seed(4, rgl(500, 10, 2, 0.4, 0.35)))
  f <- fitgl(x)
  r <- varkon:::.fit_local(x, coef(f) * c(1.01, 0.97, 0.9, 1.1), 0L)
  expect_named(r, c("par", "value", "converged", "iterations"))
  expect_true(r$converged)
  expect_equal(r$par, unname(coef(f)), tolerance = 1e-7)
  expect_equal(r$value, f$loglik, tolerance = 1e-10)
  # started from the curvature of the fit: the same point
  b <- sort(withr::with_seed(5, sample(x, replace = TRUE)))
  r0 <- varkon:::.fit_local(b, coef(f), 0L)
  r1 <- varkon:::.fit_local(b, coef(f), 0L, control = list(vcov = vcov(f)))
  expect_true(r0$converged && r1$converged)
  expect_equal(r1$par, r0$par, tolerance = 1e-7)
  expect_equal(r1$value, r0$value, tolerance = 1e-12)
  # held parameters stay where they are, and the others maximise
  r2 <- varkon:::.fit_local(x, c(10, 2, 0.4, 0.35), 0L, fixed = c(FALSE, FALSE, TRUE, TRUE))
  expect_identical(r2$par[3:4], c(0.4, 0.35))
  g <- varkon:::.fit_obj(x, r2$par, 0L)
  expect_lt(max(abs(g[2:3])) / length(x), 1e-6)
  expect_equal(r2$value, g[1])
  # the spacings
  m <- fitgl(x, "mps")
  r3 <- varkon:::.fit_local(x, coef(m) * c(1, 1.02, 1, 0.98), 1L)
  expect_equal(r3$par, unname(coef(m)), tolerance = 1e-6)
  # weights
  r4 <- varkon:::.fit_local(x, coef(f), 0L, weights = rep(2, length(x)))
  expect_equal(r4$par, unname(coef(f)), tolerance = 1e-7)
  expect_equal(r4$value, 2 * f$loglik, tolerance = 1e-10)
})

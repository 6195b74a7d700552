# glrisk(): the expected shortfall against the integral of the quantile
# function at 320 bits, the existence rules, and the intervals from a fit.

# (1/p) int over the tail of Q, from the antiderivatives of the two power
# terms, all in mpfr: at 320 bits the cancellations of the plain forms cost
# nothing.
ref_es <- function(p, med, iqr, chi, xi, lower = TRUE) {
  law <- ref_law(med, iqr, chi, xi)
  P <- .m(p)
  one <- .m(1)
  half <- .m(0.5)
  # int_0^x g_t(u) du and int_y^1 g_t(v) dv
  lo_int <- function(x, t) if (t == 0) x * log(x) - x else (x^(.m(t) + 1) / (.m(t) + 1) - x) / .m(t)
  hi_int <- function(y, t) {
    if (t == 0) return(-one - (y * log(y) - y))
    ((one - y^(.m(t) + 1)) / (.m(t) + 1) - (one - y)) / .m(t)
  }
  S <- function(u) .ref_S(law, u)
  D <- S(.m(0.75)) - S(.m(0.25))
  tail_int <- if (lower) {
    lo_int(P, law$t0) - hi_int(one - P, law$t1)
  } else {
    (lo_int(one, law$t0) - lo_int(one - P, law$t0)) - (-one / (.m(law$t1) + 1) - hi_int(P, law$t1))
  }
  as.double(.m(med) + .m(iqr) * (tail_int / P - S(half)) / D)
}

test_that("the expected shortfall matches the integral of qgl at 320 bits", {
  skip_without_mpfr()
  shapes <- rbind(c(0, 0.5), c(0.3, 0.4), c(-0.3, 0.1), c(0.8, 0.3), c(-0.5, 0.6),
                  c(0.2, 0.05), c(0.01, 0.499), c(1e-9, 0.5), c(0, 0.5 + 1e-9),
                  c(0.4, 0.7 - 1e-8), c(0.6, 0.8), c(-0.95, 0.02), c(0.2, 0.003),
                  c(-0.7, 3e-7), c(0.2, 2e-7), c(-0.99999, 0.2), c(0.99999, 0.3))
  ps <- c(1e-10, 1e-4, 0.01, 0.05, 0.3, 0.5, 0.9)
  for (i in seq_len(nrow(shapes))) {
    for (lower in c(TRUE, FALSE)) {
      r <- glrisk(ps, 1, 2, shapes[i, 1], shapes[i, 2], lower.tail = lower)
      ref <- vapply(ps, ref_es, 0, med = 1, iqr = 2, chi = shapes[i, 1], xi = shapes[i, 2],
                    lower = lower)
      e <- varkon:::.gl_exponents(shapes[i, 1], shapes[i, 2])
      ok <- (if (lower) e$a else e$b) > -1 & abs(ref - 1) > 0
      expect_identical(is.finite(r$es[ok]), rep(TRUE, sum(ok)))
      # relative to the distance from the median, which the shortfall of a
      # tail below (above) the median always keeps
      if (!any(ok)) next
      err <- abs(r$es[ok] - ref[ok]) / abs(ref[ok] - 1)
      expect_lt(max(err), 1e-12, label = paste("shape", i, "lower", lower))
      expect_equal(r$var, qgl(ps, 1, 2, shapes[i, 1], shapes[i, 2], lower.tail = lower))
    }
  }
})

test_that("the expected shortfall agrees with integrate() and with the moments at p = 1", {
  for (s in list(c(0, 1, 0.3, 0.4), c(2, 3, -0.6, 0.2))) {
    for (p in c(0.02, 0.7)) {
      ref <- integrate(function(u) qgl(u, s), 0, p, rel.tol = 1e-11)$value / p
      expect_equal(glrisk(p, s)$es, ref, tolerance = 1e-9)
    }
    expect_identical(glrisk(1, s)$es, unname(glmoments(s)[, "mean"]))
    expect_identical(glrisk(1, s, lower.tail = FALSE)$es, unname(glmoments(s)[, "mean"]))
  }
})

test_that("existence, limits, recycling and bad input", {
  r <- glrisk(0.05, chi = 0, xi = c(0.5, 0.8, 0.97))
  expect_identical(nrow(r), 3L)
  expect_true(is.finite(r$es[1]) && is.finite(r$es[2]))
  expect_identical(r$es[3], -Inf) # a <= -1: no lower mean
  expect_identical(glrisk(0.05, chi = 0, xi = 0.97, lower.tail = FALSE)$es, Inf)
  expect_identical(glrisk(1, chi = 0, xi = 0.97)$es, NaN)
  expect_identical(glrisk(1, chi = 0.9, xi = 0.97)$es, unname(glmoments(chi = 0.9, xi = 0.97)[, "mean"]))
  expect_equal(glrisk(0, 0, 1, 0.3, 0.1)$es, unname(glsupport(0, 1, 0.3, 0.1)[, "lower"]), tolerance = 1e-15)
  expect_equal(glrisk(0, 0, 1, 0.3, 0.1, lower.tail = FALSE)$es, unname(glsupport(0, 1, 0.3, 0.1)[, "upper"]), tolerance = 1e-15)
  # limit laws and the uniform
  expect_equal(glrisk(0.1, 0, log(3), -1, 0)$es, log(0.2) - 1, tolerance = 1e-14)
  expect_equal(glrisk(0.5, 2, 1, 0, 0.014928749927334062)$es, 1.5)
  expect_equal(glrisk(0.3, c(0, 1, 0.5, 0.3))$es, glrisk(0.3, 0, 1, 0.5, 0.3)$es)
  expect_identical(names(glrisk(0.1)), c("p", "var", "es"))
  expect_identical(glrisk(c(0.1, NA))$es[2], NA_real_)
  expect_warning(r <- glrisk(c(0.1, 1.5, -1)), "^NaNs produced$")
  expect_identical(r$es[2:3], c(NaN, NaN))
  expect_warning(glrisk(0.1, iqr = -1), "^NaNs produced$")
  expect_error(glrisk(0.1, interval = "delta"), "^'interval' applies to a fit")
  # where the core cannot hold the law (exponents in the thousands), NaN
  w <- 0
  r <- withCallingHandlers(glrisk(c(0.1, 0.2), 0, 1, 0, 1e-8),
                           warning = function(c) {
                             w <<- w + 1
                             invokeRestart("muffleWarning")
                           })
  expect_identical(w, 1)
  expect_identical(r$es, c(NaN, NaN))
})

test_that("risk from a fit, with delta and bootstrap intervals", {
  set.seed(5)
  fit <- fitgl(rgl(400, 10, 2, 0.3, 0.3))
  r <- glrisk(fit, c(0.01, 0.05), lower.tail = FALSE, interval = "delta")
  expect_equal(r$es, glrisk(c(0.01, 0.05), coef(fit), lower.tail = FALSE)$es)
  expect_true(all(r$es.lower < r$es & r$es < r$es.upper))
  expect_true(all(r$var.lower < r$var & r$var < r$var.upper))
  expect_identical(attr(r, "level"), 0.95)
  expect_identical(glrisk(p = 0.05, fit)$es, glrisk(fit, 0.05)$es)
  b <- glrisk(fit, 0.05, interval = "boot", R = 20)
  expect_true(b$es.lower < b$es.upper)
  expect_error(glrisk(fit, 1.5), "^'p' must be probabilities in \\[0, 1\\] without NA$")
  expect_error(glrisk(fitgl(rgl(50), "quantile"), 0.1, interval = "delta"),
               "^no covariance for a quantile fit: use interval = \"boot\"$")
})

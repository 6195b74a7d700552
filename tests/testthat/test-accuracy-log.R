# Log scales past the double range: log F, log f and the quantile from a
# log-probability where the probability itself underflows, against the
# 320-bit reference (relative error of the log value, relative to
# max(|value|, 1)).

test_that("the report's rows on the log scale", {
  skip_without_mpfr()
  expect_equal(pgl(-1000, 0, 1, -1, 0, log.p = TRUE), -1099.3054358486697, tolerance = 1e-12)
  expect_equal(pgl(-1e300, 0, 1, -0.8, 0.12, log.p = TRUE), -8401.1069075476862,
               tolerance = 1e-12)
  # The same tails through the mirror.
  expect_equal(pgl(1000, 0, 1, 1, 0, lower.tail = FALSE, log.p = TRUE), -1099.3054358486697,
               tolerance = 1e-12)
  expect_equal(pgl(1e300, 0, 1, 0.8, 0.12, lower.tail = FALSE, log.p = TRUE),
               -8401.1069075476862, tolerance = 1e-12)
})

# Shapes whose lower (t0) and upper (t1) exponents cover both signs, 0 (a
# logarithm), near 0 and large; the two limits.
log_shapes <- list(
  logistic = c(0, 0.5), S2 = c(-0.4, 0.3), S3 = c(0.4, 0.3), S3_heavy = c(-0.4, 0.7),
  heavy = c(0.3, 0.6), light_lower = c(0.2, 0.3), mixed = c(-0.5, 0.25),
  near_line = c(-0.9, 0.05), tiny_t = c(0, 0.5 + 1e-9), centred = c(0, 1e-5),
  limit_neg = c(-1, 0), limit_pos = c(1, 0))

test_that("quantiles and quantile densities at log-probabilities below -708", {
  skip_without_mpfr()
  lp <- c(-710, -745, -800, -5000, -1e5)
  for (nm in names(log_shapes)) {
    s <- log_shapes[[nm]]
    par <- c(0.5, 2, s)
    for (lower in c(TRUE, FALSE)) {
      q <- qgl(lp, par, lower.tail = lower, log.p = TRUE)
      rq <- ref_gl("q", lp, 0.5, 2, s[1], s[2], lower.tail = lower, log = TRUE)
      expect_lt(max(rel_err(q, rq, 1)), 1e-12, label = paste(nm, lower, "qgl"))
      qd <- qdgl(lp, par, lower.tail = lower, log.p = TRUE)
      rqd <- ref_gl("qd", lp, 0.5, 2, s[1], s[2], lower.tail = lower, log = TRUE)
      expect_lt(max(rel_err(qd, rqd)), 1e-12, label = paste(nm, lower, "qdgl"))
    }
  }
  # Above -708 the ordinary path, bit for bit.
  expect_bits(qgl(c(-700, -1), 0, 1, 0.3, 0.6, log.p = TRUE), qgl(exp(c(-700, -1)), 0, 1, 0.3, 0.6))
})

test_that("log F and log f where F and f underflow, both tails", {
  skip_without_mpfr()
  lp <- c(-750, -2000, -3e4)
  for (nm in names(log_shapes)) {
    s <- log_shapes[[nm]]
    par <- c(0.5, 2, s)
    for (lower in c(TRUE, FALSE)) {
      x <- ref_gl("q", lp, 0.5, 2, s[1], s[2], lower.tail = lower, log = TRUE)
      r <- ref_pd(x, 0.5, 2, s[1], s[2], lower.tail = lower, log = TRUE,
                  start = if (lower) lp else -lp)
      rp <- r$p
      rd <- r$d
      keep <- is.finite(rp) & is.finite(rd)
      if (!any(keep)) next
      # Near a finite end the points round onto a few doubles above it: the
      # conditioning |x f| / F times a few eps, relative to the log.
      cond <- abs(x * exp(rd - rp)) * 8 * .Machine$double.eps / pmax(abs(rp), 1)
      got <- pgl(x, par, lower.tail = lower, log.p = TRUE)
      expect_true(all((rel_err(got, rp, 1) <= 1e-12 + cond)[keep]), label = paste(nm, lower, "pgl"))
      got <- dgl(x, par, log = TRUE)
      expect_true(all((rel_err(got, rd, 1) <= 1e-12 + cond)[keep]), label = paste(nm, lower, "dgl"))
    }
  }
})

test_that("above a finite lower end the log scale holds for every exponent", {
  skip_without_mpfr()
  # x = L + d: F underflows for a small positive exponent of u, stays finite
  # on the log scale; exponents from 1e-4 to 3 (those in [2^-10, 2^-5] keep
  # the plain power term, whose end is good to about 1e-10 only).
  for (t0 in c(1e-4, 0.05, 0.5, 0.99, 1, 1.5, 3)) {
    chi <- t0 / sqrt(1 + t0 * t0)
    xi <- (1 - chi) * 0.5
    L <- qgl(0, 0, 1, chi, xi)
    x <- L + abs(L) * c(1e-15, 1e-12, 1e-9, 1e-6)
    r <- ref_pd(x, 0, 1, chi, xi, log = TRUE, start = rep(-700, 4))
    rp <- r$p
    rd <- r$d
    cond <- abs(L) / (x - L) * 8 * .Machine$double.eps * (1 + 1 / t0) / pmax(abs(rp), 1)
    expect_true(all(rel_err(pgl(x, 0, 1, chi, xi, log.p = TRUE), rp, 1) <= 1e-12 + cond),
                label = paste("t0 =", t0))
    expect_true(all(rel_err(dgl(x, 0, 1, chi, xi, log = TRUE), rd, 1) <= 1e-12 + cond),
                label = paste("t0 =", t0))
  }
})

test_that("the log scale keeps NA, NaN, the ends and the warnings of the ordinary call", {
  x <- c(NA, -Inf, NaN, -1e300, 0, Inf)
  r <- pgl(x, 0, 1, -0.3, 0.6, log.p = TRUE)
  expect_bits(r[c(1, 3)], x[c(1, 3)])
  expect_identical(r[c(2, 6)], c(-Inf, 0))
  expect_true(is.finite(r[4]) && r[4] < -700)
  r <- dgl(x, 0, 1, -0.3, 0.6, log = TRUE)
  expect_bits(r[c(1, 3)], x[c(1, 3)])
  expect_identical(r[c(2, 6)], c(-Inf, -Inf))
  expect_true(is.finite(r[4]))
  # Budget warnings come from the ordinary call, once per point, none more.
  w <- warnings_of(pgl(c(-1e300, -3, 2), 0, 1, 0.3, 0.6, log.p = TRUE, maxit = 0L))
  expect_true(all(grepl("^Reached maxit for q=", w)))
  expect_identical(warnings_of(qgl(c(-800, NA, 1), log.p = TRUE)), "NaNs produced")
  expect_identical(warnings_of(r <- pgl(-1e300, 0, 1, 0.3, 1.5, log.p = TRUE)), "NaNs produced")
  expect_bits(r, NaN)
})

# Densities at points whose probability u lies among the subnormals or below
# every double (a tiny iqr puts such points close to the median): the
# density there is a normal double, a subnormal or 0, and comes from log u,
# not from the search's last representable point.

test_that("beyond every representable u the density is 0 and pgl is 0 or 1", {
  # med, iqr, chi, xi: the logistic and a heavy-tailed law, both tails
  cases <- list(c(0, 1e-300, 0, 0.5), c(0, 1e-290, 0, 0.5), c(0, 1e-300, 0.3, 0.7),
                c(0, 1e-290, 0.3, 0.7), c(2, 1e-300, 0, 0.8))
  for (p in cases) {
    for (x in p[1] + c(-1, 1)) {
      lower <- x < p[1]
      expect_identical(dgl(x, p[1], p[2], p[3], p[4]), 0)
      expect_identical(pgl(x, p[1], p[2], p[3], p[4]), if (lower) 0 else 1)
      # the logs are finite, from the tail forms
      lp <- pgl(x, p[1], p[2], p[3], p[4], lower.tail = lower, log.p = TRUE)
      ld <- dgl(x, p[1], p[2], p[3], p[4], log = TRUE)
      expect_true(is.finite(lp) && is.finite(ld))
    }
  }
  # the logistic's log density is t - log(scale) there, t = (x - med) / scale
  scale <- 1e-300 / (2 * log(3))
  expect_equal(dgl(c(-1, 1), 0, 1e-300, log = TRUE), rep(-1 / scale - log(scale), 2),
               tolerance = 1e-15)
})

test_that("logistic densities at subnormal and underflowing u agree with a 320-bit reference", {
  skip_without_mpfr()
  lp <- c(-700, -720, -740, -744, -744.5, -745, -745.2, -746, -760, -800, -1200, -2000, -1e5)
  for (iqr in c(1e-300, 1e-290, 1e-305)) {
    for (lower in c(TRUE, FALSE)) {
      x <- qgl(lp, 0, iqr, 0, 0.5, lower.tail = lower, log.p = TRUE)
      # f = e^t / (1 + e^t)^2 / scale at t = S(u) = (x - med) / scale
      scale <- Rmpfr::mpfr(iqr, 320) / (2 * log(Rmpfr::mpfr(3, 320)))
      t <- Rmpfr::mpfr(x, 320) / scale
      ref <- Rmpfr::asNumeric(exp(-abs(t)) / (1 + exp(-abs(t)))^2 / scale)
      lref <- Rmpfr::asNumeric(-abs(t) - 2 * log1p(exp(-abs(t))) - log(scale))
      d <- dgl(x, 0, iqr, 0, 0.5)
      big <- ref >= .Machine$double.xmin
      expect_true(any(big) && any(!big))
      expect_lt(max(rel_err(d[big], ref[big])), 1e-12)
      # a subnormal density has only absolute precision
      expect_lt(max(abs(d[!big] - ref[!big])), 4 * 2^-1074)
      expect_lt(max(rel_err(dgl(x, 0, iqr, 0, 0.5, log = TRUE), lref)), 1e-12)
    }
  }
})

test_that("other shapes: the density at a point of u below the normal range is 1 / Q'(u)", {
  lp <- c(-700, -720, -740, -744, -744.5, -745, -745.2, -746, -760, -800, -1200)
  # heavy tails, so that the points stay apart in doubles
  laws <- list(c(0, 1e-300, 0.3, 0.7), c(1e-290, 1e-300, -0.2, 0.75), c(0, 1e-305, 0, 0.9),
               c(-3e-295, 1e-298, 0.1, 0.6))
  for (p in laws) {
    for (lower in c(TRUE, FALSE)) {
      x <- qgl(lp, p[1], p[2], p[3], p[4], lower.tail = lower, log.p = TRUE)
      ends <- glsupport(p[1], p[2], p[3], p[4])
      keep <- x > ends[1] & x < ends[2]
      expect_gt(sum(keep), 5)
      d <- dgl(x[keep], p[1], p[2], p[3], p[4])
      ref <- 1 / qdgl(lp[keep], p[1], p[2], p[3], p[4], lower.tail = lower, log.p = TRUE)
      big <- ref >= .Machine$double.xmin
      expect_lt(max(rel_err(d[big], ref[big]), 0), 1e-10)
      # (1 / Q'(u) itself is formed through Q'(u), which may overflow where
      # the density is a subnormal)
      expect_lt(max(abs(d[!big] - ref[!big]), 0), 2^-1030)
      # each point alone gives the same, and so does a recycled call
      expect_identical(vapply(x, function(v) dgl(v, p[1], p[2], p[3], p[4]), 0),
                       dgl(x, p[1], p[2], p[3], p[4]))
      expect_identical(dgl(x, p[1], rep(p[2], length(x)), p[3], p[4]),
                       dgl(x, p[1], p[2], p[3], p[4]))
    }
  }
})

test_that("a law narrower than the doubles at its median has log density -Inf at its end", {
  # med + iqr rounds to med, and so does the upper end of this law
  p <- c(5, 1e-300, -0.4, 0.3)
  expect_identical(glsupport(p[1], p[2], p[3], p[4])[2], 5)
  expect_identical(dgl(5, p[1], p[2], p[3], p[4]), 0)
  expect_identical(dgl(5, p[1], p[2], p[3], p[4], log = TRUE), -Inf)
})

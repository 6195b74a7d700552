# The distribution function: closed forms in the limit and uniform cases,
# the sorted sweep of root searches in the shape-function cases.
P <- function(q, med, iqr, chi, xi, maxit) .Call(varkon_pgl, q, med, iqr, chi, xi, maxit)

# The sweep over the points from the largest down, each search bracketed by
# the previous result; values and budget warnings in the order they come.
pgl_model <- function(q, g, maxit) {
  out <- q
  warns <- character()
  prev <- 1
  for (i in order(q, decreasing = TRUE, na.last = TRUE)) {
    x <- q[i]
    if (is.na(x)) {
      r <- x
    } else if (x <= g$L) {
      r <- 0
    } else if (x >= g$U) {
      r <- 1
    } else {
      ub <- if (is.nan(prev) || prev > SWEEP_TOP) 1 else prev
      t <- (x - g$shift) / g$scale
      if (t == Inf) {
        r <- 1
      } else if (t == -Inf) {
        r <- 0
      } else {
        z <- zeroin(t, ub, g$f, g$theta, maxit)
        r <- z$root
        if (z$maxit < 0) warns <- c(warns, sprintf("Reached maxit for q=%f", x))
        if (is.nan(r)) {
          if (t > shape(g$f, 1, g$theta)) r <- 1
          else if (t < shape(g$f, 0, g$theta)) r <- 0
        }
        # A root below half the smallest subnormal is written as 0; the
        # sweep goes on from the root finder's point.
        fr <- shape(g$f, r, g$theta)
        t0 <- if (g$f %in% c("S3", "S4")) g$theta[1] else 0
        half <- if (t0 == 0) fr - LN2 else 2^-t0 * fr + (2^-t0 - 1) / t0
        if (identical(r, 2^-1074) && fr > t && t < half) {
          out[i] <- 0
          prev <- r
          next
        }
        # The same at 1: a root within 2^-54 of it is written as 1, as the
        # mirrored shape at 2^-54 tells.
        mf <- switch(g$f, S1 = shape("S1", 2^-54), S2 = shape("S3", 2^-54, g$theta),
                     S3 = shape("S2", 2^-54, g$theta), S4 = shape("S4", 2^-54, rev(g$theta)))
        if (!is.nan(z$root) && r > 1 - 2^-51 && mf > -t) {
          out[i] <- 1
          prev <- r
          next
        }
      }
    }
    out[i] <- r
    prev <- r
  }
  list(value = out, warnings = warns)
}


test_that("the limit and uniform cases follow their closed forms bit for bit", {
  med <- 1.5; iqr <- 2
  # chi = -1: 0 only at -Inf, 1 from U on, 3^((q - med)/iqr) * 0.5 between
  U <- (LN2 * iqr) / LN3 + med
  q <- c(NA, -Inf, -BIG, -40, med - iqr * (LN2 / LN3), med, ulps(U, -2:2), BIG, Inf, NaN, odd_nan)
  e <- ifelse(is.na(q), q, ifelse(q < -BIG, 0, ifelse(q >= U, 1, cpow(3, (q - med) / iqr) * 0.5)))
  e[is.na(q)] <- q[is.na(q)]
  for (b in list(5000L, -1L, 0L)) {
    expect_bits(P(q, med, iqr, -1, 0, b), e)
    expect_identical(warnings_of(P(q, med, iqr, -1, 0, b)), character())
  }
  r <- P(q, med, iqr, -1, 0, 5000L)
  expect_identical(r[c(6, 9, 10)], c(0.5, 1, 1))      # med, U - 0 ulp ... U
  expect_equal(r[5], 0.25, tolerance = 1e-15)
  expect_bits(P(U, med, iqr, -1, 0, 5000L), 1)
  # chi = +1: 0 up to L, 1 only at +Inf, 1 - 3^((med - q)/iqr) * 0.5 between
  L <- med - (LN2 * iqr) / LN3
  q <- c(NaN, -Inf, -BIG, ulps(L, -2:2), med, 40, BIG, Inf, NA)
  e <- ifelse(q <= L, 0, ifelse(q > BIG, 1, 1 - cpow(3, (med - q) / iqr) * 0.5))
  e[is.na(q)] <- q[is.na(q)]
  expect_bits(P(q, med, iqr, 1, 0, -1L), e)
  expect_bits(P(L, med, iqr, 1, 0, 5000L), 0)
  expect_bits(P(med, med, iqr, 1, 0, 5000L), 0.5)
  # uniform at both xi: 0 below lo, 1 from hi on, (q - lo) * k between
  for (xi in c(XI_LAMBDA2, XI_LAMBDA1)) {
    med <- 0.25; iqr <- 1.5
    lo <- med - iqr; hi <- med + iqr; k <- 1 / (hi - lo)
    q <- c(NA, -Inf, ulps(lo, -1:1), -0.3, med, 1.1, ulps(hi, -1:1), Inf, NaN)
    e <- ifelse(q < lo, 0, ifelse(q >= hi, 1, (q - lo) * k))
    e[is.na(q)] <- q[is.na(q)]
    expect_bits(P(q, med, iqr, 0, xi, -1L), e)
    expect_identical(warnings_of(P(q, med, iqr, 0, xi, -1L)), character())
  }
})

test_that("R's ^ is C's pow for the closed-form exponents", {
  y <- c(-40, -2, -0.75, -1e-300, 0, 0.3, 0.5, 1e-10, 2, 9.5)
  expect_bits(3^y, cpow(rep(3, length(y)), y))
})

test_that("every shape case is the sorted sweep of root searches, bit for bit", {
  for (nm in names(cases)) {
    g <- cases[[nm]]
    q <- probe_points(g)
    p <- g$par
    fin <- no_overflow(q, g)
    for (b in c(5000L, 3L, 0L, -1L, -5L, NA_integer_)) {
      if (is.na(b) || b < 0) q <- fin
      m <- pgl_model(q, g, b)
      w <- warnings_of(r <- P(q, p[1], p[2], p[3], p[4], b))
      expect_bits(r, m$value)
      expect_identical(w, m$warnings)
    }
  }
})

test_that("the shape cases meet their closed-form ends exactly", {
  for (nm in names(cases)) {
    g <- cases[[nm]]
    p <- g$par
    pg <- function(q) P(q, p[1], p[2], p[3], p[4], 5000L)
    expect_identical(pg(c(-Inf, Inf)), c(0, 1))
    if (is.finite(g$L)) {
      expect_identical(pg(ulps(g$L, c(-1, 0))), c(0, 0))
      r <- pg(ulps(g$L, 1:3))
      expect_true(all(r >= 0 & r < 1e-6))
    }
    if (is.finite(g$U)) {
      expect_identical(pg(ulps(g$U, c(1, 0))), c(1, 1))
      r <- pg(ulps(g$U, -(1:3)))
      expect_true(all(r <= 1 & r > 1 - 1e-6))
    }
  }
})

test_that("NA and NaN stay at their index, bit for bit, in every case", {
  q <- c(NA, 0.3, NaN, -1, odd_nan, 2, NA)
  na <- c(1, 3, 5, 7)
  sets <- c(shape_sets, list(c(0, 1, -1, 0), c(0, 1, 1, 0), c(0, 1, 0, XI_LAMBDA2)))
  for (p in sets) {
    r <- P(q, p[1], p[2], p[3], p[4], 5000L)
    expect_bits(r[na], q[na])
    expect_false(anyNA(r[-na]))
  }
})

test_that("an empty input gives an empty result and no warning", {
  sets <- c(shape_sets, list(c(0, 1, -1, 0), c(0, 1, 1, 0), c(0, 1, 0, XI_LAMBDA1)))
  for (p in sets) for (b in c(5000L, -1L)) {
    expect_identical(warnings_of(r <- P(double(), p[1], p[2], p[3], p[4], b)), character())
    expect_identical(r, double())
  }
  # the screening still warns
  expect_identical(warnings_of(P(double(), 0, 1, 0.5, 0, 5000L)), "NaNs produced")
})

test_that("results land in input order: a shuffle permutes the output bit for bit", {
  set.seed(3)
  for (nm in c("S1", "S2_finite", "S3_steep", "S4_both", "S4_mixed")) {
    p <- cases[[nm]]$par
    q <- c(qgl(runif(60), p[1], p[2], p[3], p[4]), -Inf, Inf, NA, NaN, p[1] + 100, p[1] - 100)
    q <- q[!duplicated(q)]
    r <- P(q, p[1], p[2], p[3], p[4], 5000L)
    for (k in 1:3) {
      s <- sample(length(q))
      expect_bits(P(q[s], p[1], p[2], p[3], p[4], 5000L), r[s])
    }
  }
})

test_that("in case S1 a single point at med is exactly 0.5 unless the budget is -1", {
  for (med in c(0, 0.7, -1e5)) {
    for (b in c(0L, 1L, 5000L, -5L, NA_integer_)) {
      expect_identical(warnings_of(r <- P(med, med, 1.3, 0, 0.5, b)), character())
      expect_bits(r, 0.5)
    }
    expect_identical(warnings_of(r <- P(med, med, 1.3, 0, 0.5, -1L)),
                     sprintf("Reached maxit for q=%f", med))
    expect_bits(r, 1)
  }
})

test_that("budget -1 in case S1: every finite point 1, one warning each, largest first", {
  q <- c(0.3, -2, 1.5, NA, Inf, -Inf, 0.7, NaN, -0.25)
  w <- warnings_of(r <- P(q, 0, 1, 0, 0.5, -1L))
  expect_bits(r, c(1, 1, 1, NA, 1, 0, 1, NaN, 1))
  expect_identical(w, c("Reached maxit for q=1.500000", "Reached maxit for q=0.700000",
                        "Reached maxit for q=0.300000", "Reached maxit for q=-0.250000",
                        "Reached maxit for q=-2.000000"))
})

test_that("budgets below -1 and the integer NA set no limit and warn nothing on success", {
  for (nm in names(cases)) {
    p <- cases[[nm]]$par
    q <- no_overflow(probe_points(cases[[nm]]), cases[[nm]])
    ref <- P(q, p[1], p[2], p[3], p[4], 5000L)
    for (b in list(-5L, -2L, NA_integer_, NA)) {
      expect_identical(warnings_of(r <- P(q, p[1], p[2], p[3], p[4], b)), character())
      expect_bits(r, ref)
    }
  }
  # the far tail needs about a thousand passes: 100 are too few
  q <- qgl(1e-300)
  expect_identical(warnings_of(P(q, 0, 1, 0, 0.5, 100L)), sprintf("Reached maxit for q=%f", q))
  expect_identical(warnings_of(r <- P(q, 0, 1, 0, 0.5, NA_integer_)), character())
  expect_lt(abs(r / 1e-300 - 1), 1e-12)
})

test_that("a target that overflows gives 0 or 1 without search or warning", {
  for (b in c(5000L, 0L)) {
    expect_identical(warnings_of(r <- P(c(1e300, -1e300, 0), 0, 1e-300, 0, 0.5, b)), character())
    expect_bits(r, c(1, 0, 0.5))
  }
  # med = +Inf: every finite target is -Inf
  expect_identical(warnings_of(r <- P(c(-1, 0, 1e300, Inf, -Inf), Inf, 1, 0, 0.5, 5000L)),
                   character())
  expect_bits(r, c(0, 0, 0, 1, 0))
  expect_bits(P(c(-1, 1e300, Inf, -Inf), -Inf, 1, 0, 0.5, 5000L), c(1, 1, 1, 0))
})

test_that("a target that overflows warns nothing under a negative budget either", {
  for (b in c(-1L, -5L, NA_integer_)) {
    expect_identical(warnings_of(r <- P(c(1e300, -1e300), 0, 1e-300, 0, 0.5, b)), character())
    expect_bits(r, c(1, 0))
    expect_identical(warnings_of(P(c(-1, 0, 1), Inf, 1, 0, 0.5, b)), character())
  }
})

test_that("a point rounded past a finite end of the support gets a probability", {
  med <- -0x1.72000a528p+6; iqr <- 0x1.08f560cfffde4p-3
  chi <- 0x1.1c67261f6501dp-4; xi <- 0x1.dbbffd90a3d71p-2
  # The exponent of 1 - u, about 7e-4, is now formed with expm1: the end moved
  # from -0x1.1b87ed046e361p+2 to -0x1.1b87ed046e74p+2, and the target of the
  # point just below it no longer rounds past S(1) (the staircase that made
  # it do so is gone); the point is still the one just below the end.
  g <- gl_case(med, iqr, chi, xi)
  expect_identical(g$f, "S4")
  q <- ulps(shape("S4", 1, g$theta) * g$scale + g$shift, -1)
  expect_identical(ulps(q, 1), g$U)
  # on its own and after larger points
  for (x in list(q, c(q, ulps(q, 1), g$U), c(q, qgl(0.9, med, iqr, chi, xi)))) {
    r <- P(x, med, iqr, chi, xi, 5000L)
    expect_false(anyNA(r))
    expect_gt(r[1], 1 - 1e-9)
    expect_lte(r[1], 1)
  }
})

test_that("walking in from a finite end one ulp at a time stays a non-decreasing probability", {
  sets <- list(c(-0x1.72000a528p+6, 0x1.08f560cfffde4p-3, 0x1.1c67261f6501dp-4, 0x1.dbbffd90a3d71p-2),
               shape_sets$S2_finite, shape_sets$S3_finite, shape_sets$S4_both,
               shape_sets$S4_steep, shape_sets$S4_mixed, shape_sets$S4_lower,
               c(1e3, 1e-3, 0.9, 0.3), c(-7, 50, -0.95, 0.01))
  for (p in sets) {
    g <- gl_case(p[1], p[2], p[3], p[4])
    q0 <- shape(g$f, 0, g$theta) * g$scale + g$shift
    q1 <- shape(g$f, 1, g$theta) * g$scale + g$shift
    walks <- list()
    for (e in c(g$L, q0)) if (is.finite(e)) walks <- c(walks, list(ulps(e, 0:30)))
    for (e in c(g$U, q1)) if (is.finite(e)) walks <- c(walks, list(ulps(e, -(30:0))))
    expect_gt(length(walks), 0)
    for (x in walks) {
      r <- P(x, p[1], p[2], p[3], p[4], 5000L)
      expect_false(anyNA(r))
      expect_true(all(r >= 0 & r <= 1))
      expect_false(is.unsorted(r))
      # each point alone as well
      r1 <- vapply(x, function(v) P(v, p[1], p[2], p[3], p[4], 5000L), 0)
      expect_false(anyNA(r1))
      expect_false(is.unsorted(r1))
    }
  }
})

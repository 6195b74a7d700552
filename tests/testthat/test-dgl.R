# The density: closed forms in the limit and uniform cases, 1/(dS(u) * scale)
# at the root u of the sorted sweep in the shape-function cases.
Dn <- function(x, med, iqr, chi, xi, maxit) .Call(varkon_dgl, x, med, iqr, chi, xi, maxit)
dens_at <- function(g, u) 1 / (shape(g$df, u, g$theta) * g$scale)

# The mirrored law's shape: S_m(v) = -S(1 - v), the exponents swapped.
mirror_case <- function(g) {
  f <- switch(g$f, S2 = "S3", S3 = "S2", g$f)
  list(f = f, df = paste0("d", f), theta = rev(g$theta))
}

# The sweep's values and warnings; mirrored marks the elements whose root lay
# above MIRROR_FROM, whose density is the mirrored law's at v = 1 - u (found
# here from [0, 1]: its bits are not the sweep's business, its accuracy is).
dgl_model <- function(x, g, maxit) {
  out <- x
  mirrored <- logical(length(x))
  warns <- character()
  prev <- 1
  for (i in order(x, decreasing = TRUE, na.last = TRUE)) {
    v <- x[i]
    if (is.na(v)) {
      r <- v
    } else if (v == g$q0) {
      r <- dens_at(g, 0); prev <- 0
    } else if (v == g$q1) {
      r <- dens_at(g, 1); prev <- 1
    } else if (g$q0 > v || v > g$q1) {
      r <- 0
    } else {
      ub <- if (is.nan(prev) || prev > SWEEP_TOP) 1 else prev
      t <- (v - g$shift) / g$scale
      if (t == Inf) {
        u <- 1
      } else if (t == -Inf) {
        u <- 0
      } else {
        z <- zeroin(t, ub, g$f, g$theta, maxit)
        u <- z$root
        if (z$maxit < 0) warns <- c(warns, sprintf("Reached maxit for x=%f", v))
        if (is.nan(u)) {
          if (t > shape(g$f, 1, g$theta)) u <- 1
          else if (t < shape(g$f, 0, g$theta)) u <- 0
        } else if (z$maxit >= 0 && u > MIRROR_FROM) {
          m <- mirror_case(g)
          vm <- zeroin(-t, 1, m$f, m$theta, -2L)$root
          mirrored[i] <- TRUE
        }
      }
      r <- dens_at(g, u)
      if (mirrored[i]) r <- 1 / (shape(m$df, vm, m$theta) * g$scale)
      prev <- u
    }
    out[i] <- r
  }
  list(value = out, warnings = warns, mirrored = mirrored)
}


test_that("the limit and uniform cases follow their closed forms bit for bit", {
  med <- -0.5; iqr <- 3
  U <- (LN2 * iqr) / LN3 + med
  k <- LN3_HALF / iqr
  x <- c(NA, -Inf, -BIG, -60, med, ulps(U, -1:1), BIG, Inf, NaN, odd_nan)
  e <- ifelse(x > U, 0, cpow(3, (x - med) / iqr) * k)
  e[is.na(x)] <- x[is.na(x)]
  for (b in c(5000L, -1L, 0L)) {
    expect_identical(warnings_of(r <- Dn(x, med, iqr, -1, 0, b)), character())
    expect_bits(r, e)
  }
  expect_identical(r[c(2, 7, 8)], c(0, e[7], 0))   # -Inf by the formula, U kept, above U 0
  expect_gt(e[7], 0)
  L <- med - (LN2 * iqr) / LN3
  x <- c(NaN, -Inf, -BIG, ulps(L, -1:1), med, 60, BIG, Inf, NA)
  e <- ifelse(L > x, 0, cpow(3, (med - x) / iqr) * k)
  e[is.na(x)] <- x[is.na(x)]
  expect_bits(Dn(x, med, iqr, 1, 0, -1L), e)
  expect_gt(e[5], 0)
  for (xi in c(XI_LAMBDA2, XI_LAMBDA1)) {
    med <- 2; iqr <- 0.75
    lo <- med - iqr; hi <- iqr + med; v <- 1 / (hi - lo)
    x <- c(NA, -Inf, ulps(lo, -1:1), med, ulps(hi, -1:1), Inf, NaN)
    e <- ifelse(x < lo | x > hi, 0, v)
    e[is.na(x)] <- x[is.na(x)]
    expect_identical(warnings_of(r <- Dn(x, med, iqr, 0, xi, -1L)), character())
    expect_bits(r, e)
  }
})

test_that("the edge values of the closed forms and of case S1", {
  # chi = -1 at med 0, iqr 1: ln 3 / 2 at 0, about ln 3 at the upper end
  U <- LN2 / LN3
  expect_bits(Dn(0, 0, 1, -1, 0, 5000L), 0.5493061443340549)
  expect_equal(Dn(U, 0, 1, -1, 0, 5000L), LN3, tolerance = 1e-15)
  expect_identical(Dn(c(ulps(U, 1), -Inf), 0, 1, -1, 0, 5000L), c(0, 0))
  expect_bits(Dn(0, 0, 1, 1, 0, 5000L), 0.5493061443340549)
  expect_identical(Dn(c(ulps(-U, -1), Inf), 0, 1, 1, 0, 5000L), c(0, 0))
  # uniform at med 0, iqr 1: 0.5 on [-1, 1], ends included
  for (xi in c(XI_LAMBDA2, XI_LAMBDA1))
    expect_identical(Dn(c(-1, 0, 1, ulps(1, 1), ulps(-1, -1)), 0, 1, 0, xi, 5000L), c(0.5, 0.5, 0.5, 0, 0))
  # S1 at med 0, iqr 1: root exactly 1/2, so 1/(4 * scale), about ln 3 / 2
  A <- c(log(0.25) - log(0.75), log(0.75) - log(0.25))
  expect_bits(Dn(0, 0, 1, 0, 0.5, 5000L), 1 / (4 * (1 / (A[2] - A[1]))))
  expect_equal(Dn(0, 0, 1, 0, 0.5, 5000L), LN3 / 2, tolerance = 1e-15)
  expect_identical(Dn(c(-Inf, Inf), 0, 1, 0, 0.5, -1L), c(0, 0))
})

test_that("every shape case is the density sweep, bit for bit, warnings included", {
  for (nm in names(cases)) {
    g <- cases[[nm]]
    x <- probe_points(g)
    p <- g$par
    for (b in c(5000L, 3L, 0L, -1L, -5L, NA_integer_)) {
      if (is.na(b) || b < 0) x <- no_overflow(x, g)
      m <- dgl_model(x, g, b)
      w <- warnings_of(r <- Dn(x, p[1], p[2], p[3], p[4], b))
      expect_bits(r[!m$mirrored], m$value[!m$mirrored])
      # Within a few ulps of a finite upper end the density is ill-conditioned:
      # allow |x| / |x - q1| times the tolerance there.
      k <- m$mirrored
      cond <- if (is.finite(g$q1)) 1 + abs(x[k]) / abs(x[k] - g$q1) else 1
      expect_true(all(abs(r[k] / m$value[k] - 1) <= 1e-13 * cond), label = nm)
      expect_identical(w, m$warnings)
    }
  }
})

test_that("a point equal to a support end gets 1/(dS(end) * scale), just outside 0", {
  finite_density_ends <- 0
  for (nm in names(cases)) {
    g <- cases[[nm]]
    p <- g$par
    d <- function(x) Dn(x, p[1], p[2], p[3], p[4], 5000L)
    expect_identical(d(c(-Inf, Inf)), c(0, 0))
    for (end in list(list(g$q0, 0, -1), list(g$q1, 1, 1))) {
      e <- end[[1]]
      if (!is.finite(e)) next
      at <- dens_at(g, end[[2]])
      expect_bits(d(e), at)
      finite_density_ends <- finite_density_ends + (at > 0)
      expect_identical(d(ulps(e, end[[3]] * (1:2))), c(0, 0))
      inside <- d(ulps(e, -end[[3]] * (1:3)))
      expect_false(anyNA(inside))
      expect_true(all(is.finite(inside) & inside >= 0))
    }
  }
  # S2 and S3 steep and S4 steep and mixed have exponents above 1
  expect_gte(finite_density_ends, 4)
})

test_that("NA and NaN stay at their index, bit for bit, in every case", {
  x <- c(NA, 0.3, NaN, -1, odd_nan, 2, NA)
  na <- c(1, 3, 5, 7)
  sets <- c(shape_sets, list(c(0, 1, -1, 0), c(0, 1, 1, 0), c(0, 1, 0, XI_LAMBDA2)))
  for (p in sets) {
    r <- Dn(x, p[1], p[2], p[3], p[4], 5000L)
    expect_bits(r[na], x[na])
    expect_false(anyNA(r[-na]))
  }
})

test_that("an empty input gives an empty result and no warning", {
  sets <- c(shape_sets, list(c(0, 1, -1, 0), c(0, 1, 1, 0), c(0, 1, 0, XI_LAMBDA1)))
  for (p in sets) for (b in c(5000L, -1L)) {
    expect_identical(warnings_of(r <- Dn(double(), p[1], p[2], p[3], p[4], b)), character())
    expect_identical(r, double())
  }
  expect_identical(warnings_of(Dn(double(), 0, 1, -1, 0.5, 5000L)), "NaNs produced")
})

test_that("results land in input order: a shuffle permutes the output bit for bit", {
  set.seed(5)
  for (nm in c("S1", "S2_steep", "S3_finite", "S4_both", "S4_steep")) {
    g <- cases[[nm]]
    p <- g$par
    x <- c(qgl(runif(60), p[1], p[2], p[3], p[4]), g$q0, g$q1, -Inf, Inf, NA, NaN,
           p[1] + 100, p[1] - 100)
    x <- x[!duplicated(x)]
    r <- Dn(x, p[1], p[2], p[3], p[4], 5000L)
    for (k in 1:3) {
      s <- sample(length(x))
      expect_bits(Dn(x[s], p[1], p[2], p[3], p[4], 5000L), r[s])
    }
  }
})

test_that("budget -1 in case S1: one warning per finite point, largest first", {
  x <- c(0.3, -2, 1.5, NA, Inf, -Inf, 0.7, NaN, -0.25)
  w <- warnings_of(r <- Dn(x, 0, 1, 0, 0.5, -1L))
  # every search returns its upper end 1, where dS1 is infinite
  expect_bits(r, c(0, 0, 0, NA, 0, 0, 0, NaN, 0))
  expect_identical(w, c("Reached maxit for x=1.500000", "Reached maxit for x=0.700000",
                        "Reached maxit for x=0.300000", "Reached maxit for x=-0.250000",
                        "Reached maxit for x=-2.000000"))
  # budget 0: the single pass bisects [0, 1], so the first point lands on 1/2
  w <- warnings_of(r <- Dn(c(1, 0), 0, 1, 0, 0.5, 0L))
  expect_identical(w, "Reached maxit for x=1.000000")
  expect_bits(r, rep(dens_at(gl_case(0, 1, 0, 0.5), 0.5), 2))
})

test_that("budgets below -1 and the integer NA set no limit and warn nothing on success", {
  for (nm in names(cases)) {
    g <- cases[[nm]]
    p <- g$par
    x <- no_overflow(probe_points(g), g)
    ref <- Dn(x, p[1], p[2], p[3], p[4], 5000L)
    for (b in list(-5L, -2L, NA_integer_, NA)) {
      expect_identical(warnings_of(r <- Dn(x, p[1], p[2], p[3], p[4], b)), character())
      expect_bits(r, ref)
    }
  }
  x <- qgl(1e-300)
  expect_identical(warnings_of(Dn(x, 0, 1, 0, 0.5, 100L)), sprintf("Reached maxit for x=%f", x))
  expect_identical(warnings_of(r <- Dn(x, 0, 1, 0, 0.5, NA_integer_)), character())
  expect_equal(r, 1 / qdgl(1e-300), tolerance = 1e-12)
})

test_that("a target that overflows gives the end's density without search or warning", {
  g <- gl_case(0, 1e-300, 0, 0.5)
  for (b in c(5000L, 0L)) {
    expect_identical(warnings_of(r <- Dn(c(1e300, -1e300, 0), 0, 1e-300, 0, 0.5, b)), character())
    expect_bits(r, c(dens_at(g, 1), dens_at(g, 0), dens_at(g, 0.5)))
    expect_identical(r[1:2], c(0, 0))
  }
  expect_identical(warnings_of(r <- Dn(c(-1, 0, 1e300, Inf, -Inf), Inf, 1, 0, 0.5, 5000L)),
                   character())
  expect_bits(r, c(0, 0, 0, 0, 0))
})

test_that("a target that overflows warns nothing under a negative budget either", {
  for (b in c(-1L, -5L, NA_integer_)) {
    expect_identical(warnings_of(r <- Dn(c(1e300, -1e300), 0, 1e-300, 0, 0.5, b)), character())
    expect_identical(r, c(0, 0))
    expect_identical(warnings_of(Dn(c(-1, 0, 1, -Inf), Inf, 1, 0, 0.5, b)), character())
  }
})

test_that("a point rounded past a finite end of the support gets a finite density", {
  med <- -0x1.72000a528p+6; iqr <- 0x1.08f560cfffde4p-3
  chi <- 0x1.1c67261f6501dp-4; xi <- 0x1.dbbffd90a3d71p-2
  # The exponent of 1 - u, about 7e-4, is formed with expm1, which moved the
  # end from -0x1.1b87ed046e361p+2 to -0x1.1b87ed046e74p+2; the point is still
  # the one just below it.
  g <- gl_case(med, iqr, chi, xi)
  q <- ulps(g$q1, -1)
  expect_identical(ulps(q, 1), g$q1)
  for (x in list(q, c(q, g$q1), c(q, qgl(0.9, med, iqr, chi, xi)))) {
    r <- Dn(x, med, iqr, chi, xi, 5000L)
    expect_false(anyNA(r))
    expect_true(all(is.finite(r) & r >= 0))
  }
  # u = 1 there, where dS4 is infinite (the exponent of 1 - u is below 1)
  expect_bits(Dn(q, med, iqr, chi, xi, 5000L), dens_at(g, 1))
})

test_that("walking in from a finite end one ulp at a time never gives NaN", {
  sets <- list(c(-0x1.72000a528p+6, 0x1.08f560cfffde4p-3, 0x1.1c67261f6501dp-4, 0x1.dbbffd90a3d71p-2),
               shape_sets$S2_finite, shape_sets$S2_steep, shape_sets$S3_finite,
               shape_sets$S3_steep, shape_sets$S4_both, shape_sets$S4_steep,
               shape_sets$S4_mixed, c(1e3, 1e-3, 0.9, 0.3), c(-7, 50, -0.95, 0.01))
  for (p in sets) {
    g <- gl_case(p[1], p[2], p[3], p[4])
    walks <- list()
    if (is.finite(g$q0)) walks <- c(walks, list(ulps(g$q0, 0:30)))
    if (is.finite(g$q1)) walks <- c(walks, list(ulps(g$q1, -(30:0))))
    expect_gt(length(walks), 0)
    for (x in walks) {
      r <- Dn(x, p[1], p[2], p[3], p[4], 5000L)
      expect_true(all(is.finite(r) & r >= 0))
      r1 <- vapply(x, function(v) Dn(v, p[1], p[2], p[3], p[4], 5000L), 0)
      expect_true(all(is.finite(r1) & r1 >= 0))
    }
  }
})

# Accuracy where the plain formulas lose it: exponents near 0, both exponents
# large, the sweep's bracket and the density near u = 1, and shapes that no
# double can hold.  Checked against the 320-bit reference of helper-mpfr.R.

if (!is.loaded("closed_pow")) native_build("closed_caller.c")
cpow_c <- function(x, y) .Call("closed_pow", as.double(x), as.double(y), PACKAGE = "closed_caller")
S4n <- function(u, t) .Call("inv_shape", "S4", as.double(u), as.double(t), PACKAGE = "zeroin_caller")

# Checks every function at once against the reference for one shape:
# quantiles and quantile densities at p, probabilities and densities at the
# true quantiles x.  tol is relative; |Q - med| below 1e-3 iqr is judged
# absolutely, and F and f near a finite end of the support get the
# conditioning of the problem as well (a few eps times cond_F).
expect_accurate <- function(par, p, tol = 1e-12, label = "") {
  med <- par[1]; iqr <- par[2]; chi <- par[3]; xi <- par[4]
  q <- qgl(p, par)
  rq <- ref_gl("q", p, med, iqr, chi, xi)
  expect_lt(max(rel_err(q - med, rq - med, 1e-3 * iqr)), tol, label = paste(label, "qgl"))
  expect_lt(max(rel_err(qdgl(p, par), ref_gl("qd", p, med, iqr, chi, xi))), tol,
            label = paste(label, "qdgl"))
  x <- rq
  st <- qlogis(p)
  ref <- ref_pd(x, med, iqr, chi, xi, start = st)
  rp <- ref$p
  rd <- ref$d
  law <- ref_law(med, iqr, chi, xi)
  allow <- tol + 8 * .Machine$double.eps * cond_F(x, rp, rd) * (1 + max(abs(c(law$t0, law$t1))))
  expect_true(all(rel_err(pgl(x, par), rp) <= allow), label = paste(label, "pgl"))
  expect_true(all(rel_err(dgl(x, par), rd) <= allow), label = paste(label, "dgl"))
}

test_that("the rows of the report give the true values", {
  skip_without_mpfr()
  # One ulp off the S2 line, and an exponent of 1e-16 / 1e-15 in S4.
  expect_equal(qgl(0.9, 0, 1, -0.9, 0.05), 0.52257187433403185, tolerance = 1e-12)
  expect_equal(qgl(0.45, 0, 1, 0.5, 0.25000000000000006), -0.091639120869341992,
               tolerance = 1e-12)
  p <- c(0.3, 0.7)
  expect_lt(max(rel_err(qgl(p, 0, 1, 0, 0.5 + 1e-15), ref_gl("q", p, 0, 1, 0, 0.5 + 1e-15))), 1e-12)
  # Both exponents large: exact quantiles near the median, and the median itself.
  expect_equal(qgl(c(0.4, 0.51), 0, 1, 0, 1e-5), c(-1.0906256221990417e-08, 2.7482672012630996e-14),
               tolerance = 1e-12)
  expect_identical(qgl(0.5, 0, 1, 0, 1e-6), 0)
  expect_false(is.nan(qgl(0.3, 0, 1, 0, 1e-6)))
  # The sweep near 1, and the density far in the upper tail.
  expect_equal(pgl(c(2.2591483046459779e113, 0, -1), 0, 1, 0, 0.999),
               c(0.999999999999999, 0.5, 0.22898698576355778), tolerance = 1e-12)
  expect_equal(dgl(c(2.2591483046459779e113, 0, -1), 0, 1, 0, 0.999)[2], 15.062172619972399,
               tolerance = 1e-12)
  expect_equal(dgl(c(20, 40, 1e300)), c(1.8072750765644594e-19, 1.4865313432507048e-38, 0),
               tolerance = 1e-12)
  expect_identical(dgl(1e300), 0)
})

test_that("the power term switches to expm1 below 2^-10, continuously", {
  # Bits on both sides: the designed form from 2^-10 up, expm1 below.
  x <- c(0, 1e-300, 0.01, 0.25, 0.5, 0.75, 0.99, 1 - 2^-53, 1)
  for (t in c(2^-10, -2^-10, 2^-10 * (1 - 2^-52), -2^-10 * (1 - 2^-52), 1e-16, -3e-8)) {
    plain <- (cpow_c(x, t) - 1) / t
    small <- expm1(t * log(x)) / t
    want <- if (abs(t) < 2^-10) small else plain
    expect_bits(S4n(x, c(t, 0.5)), want - (cpow_c(1 - x, 0.5) - 1) / 0.5)
    # Near the threshold both forms agree to far better than 1e-12.
    if (abs(t) > 2^-11) expect_lt(max(rel_err(plain[-1], small[-1], 1)), 1e-12)
  }
})

test_that("shapes with an exponent near 0 are accurate in every function", {
  skip_without_mpfr()
  p <- c(1e-10, 0.01, 0.2, 0.45, 0.6, 0.9, 0.999, 1 - 1e-9)
  # chi, xi: one rounding off S2 / S3 lines, exponents 1e-8 to 9e-4 of either
  # sign (t0 or t1), and both exponents small.
  shapes <- list(c(-0.9, 0.05), c(0.9, 0.05), c(0.5, 0.25000000000000006),
                 c(0, 0.5 + 1e-15), c(0, 0.5 - 3e-9), c(0.3, 0.65 + 4e-4),
                 c(0.3, 0.65 - 4e-4), c(-0.6, 0.2 + 1e-8), c(0.0005, 0.5))
  for (s in shapes) expect_accurate(c(1.5, 2, s), p, label = paste(s, collapse = ","))
  # Across the threshold: S3 at the two neighbouring chi whose exponents lie
  # on either side of 2^-10 give the same quantiles to 1e-12.
  t_of <- function(chi) chi / sqrt(1 - chi * chi)
  chi <- ulps(2^-10 / sqrt(1 + 2^-20), -40:40)
  k <- max(which(abs(t_of(chi)) < 2^-10))
  chi <- chi[c(k, k + 1)]
  expect_true(abs(t_of(chi[1])) < 2^-10 && abs(t_of(chi[2])) >= 2^-10)
  xi <- (1 - chi) * 0.5
  q1 <- qgl(p, 0, 1, chi[1], xi[1]); q2 <- qgl(p, 0, 1, chi[2], xi[2])
  expect_lt(max(abs(q1 - q2) / pmax(abs(q1), 1)), 1e-12)
  for (k in 1:2) expect_accurate(c(0, 1, chi[k], xi[k]), p, tol = 1e-10, label = "threshold")
})

test_that("both exponents above 8: the centred form in every worker", {
  skip_without_mpfr()
  p <- c(0, 1e-12, 0.01, 0.3, 0.45, 0.5, 0.51, 0.8, 0.99, 1)
  for (s in list(c(0, 1e-5), c(0.2, 1e-4), c(-0.5, 3e-4), c(0, 5e-7))) {
    par <- c(2, 3, s)
    q <- qgl(p, par)
    expect_identical(q[6], if (s[1] == 0) 2 else q[6])
    pin <- p[p > 0 & p < 1]
    expect_accurate(par, pin, label = paste(s, collapse = ","))
    # The ends are C(0) and C(1): pgl is 0 and 1 there, dgl finite.
    expect_identical(pgl(q[c(1, 10)], par), c(0, 1))
    expect_false(anyNA(dgl(q[c(1, 10)], par)))
    set.seed(4); r <- rgl(5, par)
    set.seed(4); expect_identical(r, qgl(runif(5), par))
  }
  # Continuity across 8: xi where alpha = 8 (chi = 0), a little either side.
  a8 <- uniroot(function(x) ((0.5 - x) * 0.5) / sqrt((1 - x) * x) - 8, c(1e-5, 0.01),
                tol = 1e-15)$root
  pp <- c(0.05, 0.3, 0.7, 0.95)
  qa <- qgl(pp, 0, 1, 0, a8 * (1 + 1e-9)); qb <- qgl(pp, 0, 1, 0, a8 * (1 - 1e-9))
  expect_lt(max(abs(qa / qb - 1)), 1e-8)
  expect_accurate(c(0, 1, 0, a8 * (1 + 1e-9)), pp, label = "below 8")
  expect_accurate(c(0, 1, 0, a8 * (1 - 1e-9)), pp, label = "above 8")
})

test_that("a sweep near 1 leaves every later point its own root", {
  skip_without_mpfr()
  # Heavy upper tails: points far out mixed with body points, each element
  # equal (to 1e-12) to its one-point call, and to the reference.
  set.seed(11)
  for (s in list(c(0, 0.999), c(0.3, 0.9), c(-0.4, 0.95), c(0.8, 0.6))) {
    far <- qgl(c(1e-300, 1e-200, 1e-100, 1e-40, 1e-17), 0, 1, s[1], s[2], lower.tail = FALSE)
    body <- qgl(c(0.001, 0.2, 0.5, 0.7, 0.99), 0, 1, s[1], s[2])
    x <- sample(c(far, body, far[c(1, 3)], body[2]))
    x <- x[is.finite(x)]
    for (fn in list(pgl, dgl)) {
      all <- fn(x, 0, 1, s[1], s[2])
      one <- vapply(x, function(v) fn(v, 0, 1, s[1], s[2]), 0)
      expect_lt(max(rel_err(all, one)), 1e-12)
    }
    ref <- ref_gl("p", x, 0, 1, s[1], s[2], start = qlogis(pgl(x, 0, 1, s[1], s[2])))
    expect_lt(max(rel_err(pgl(x, 0, 1, s[1], s[2]), ref)), 1e-12)
  }
})

test_that("the density near u = 1 comes from the mirrored law", {
  skip_without_mpfr()
  for (s in list(c(0, 0.5), c(0.3, 0.9), c(-0.5, 0.3), c(0.2, 0.1), c(0.4, 0.7))) {
    u <- 1 - c(2^-11, 1e-5, 1e-9, 1e-14)
    x <- qgl(u, 0, 1, s[1], s[2])
    r <- ref_pd(x, 0, 1, s[1], s[2], start = qlogis(u))
    ref <- r$d
    F <- r$p
    allow <- 1e-12 + 16 * .Machine$double.eps * cond_F(x, F, ref)
    expect_true(all(rel_err(dgl(x, 0, 1, s[1], s[2]), ref) <= allow), label = paste(s, collapse = ","))
  }
  # A search that ran out keeps its density and its one warning; no warning
  # of its own from the mirrored law.
  x <- qgl(1 - 1e-9)
  expect_identical(warnings_of(d <- dgl(x, maxit = 0L)), sprintf("Reached maxit for x=%f", x))
  expect_identical(warnings_of(dgl(c(x, 30, 1e10), maxit = 5000L)), character())
})

test_that("shapes no double can hold are answered as invalid", {
  # Exponents of opposite signs beyond 1000, or both near 8000: D is NaN or 0.
  bad <- list(c(0.9999999, 0.3), c(-0.9999999, 0.3), c(0, 1e-9))
  for (b in bad) {
    par <- c(0, 1, b)
    for (fn in list(qgl, qdgl, pgl, dgl)) {
      w <- warnings_of(r <- fn(c(0.5, NA, NaN, 0.1), par))
      expect_bits(r, rep(NaN, 4))
      expect_identical(w, "NaNs produced")
      expect_identical(warnings_of(fn(numeric(0), par)), "NaNs produced")
    }
    set.seed(2); seed <- .Random.seed
    expect_identical(warnings_of(r <- rgl(3, par)), "NaNs produced")
    expect_bits(r, rep(NaN, 3))
    expect_identical(.Random.seed, seed)
  }
  # A finite iqr over a finite D that overflows.
  # (Both exponents near 250: D is about 4e-34.)
  expect_identical(warnings_of(r <- qgl(0.3, 0, 1e300, -0.99, 1e-6)), "NaNs produced")
  expect_true(is.finite(qgl(0.3, 0, 1, -0.99, 1e-6)))
  # An infinite iqr is the law spread over the whole line, without warning.
  expect_identical(warnings_of(r <- qgl(c(0.3, 0.5), 0, Inf, 0, 0.5)), character())
  expect_bits(r, c(-Inf, 0))
})

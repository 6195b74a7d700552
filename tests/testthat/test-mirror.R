# Upper tails and log scales: the mirrored law -X ~ (-med, iqr, -chi, xi)
# must reproduce the quantile function exactly, keep relative precision far
# out in the upper tail, and invert round trip with qgl.

mirror_cases <- list(
  S1 = c(0, 1, 0, 0.5),
  S2 = c(1, 2, 0.2, 0.6),                  # exponent of u replaced by log
  S2_bounded = c(0, 1, -0.6, 0.2),         # ... with a finite upper end
  S3 = c(-1, 0.5, 0.2, 0.4),
  S3_bounded = c(0, 1, 0.6, 0.2),          # ... with a finite lower end
  S4 = c(3, 2, 0.4, 0.6),
  S4_heavy = c(0, 1, -0.5, 0.9),
  S4_bounded = c(0, 1, 0, 0.1),
  neg = c(0, 1, -1, 0),
  pos = c(2, 3, 1, 0),
  uniform2 = c(1, 2, 0, 0.5 - 2 / sqrt(17)),
  uniform1 = c(0, 1, 0, 0.5 - 1 / sqrt(5))
)
exact_mirror <- setdiff(names(mirror_cases), c("S2", "S2_bounded", "S3", "S3_bounded"))

test_that("the mirrored law gives Q(1 - p) bit for bit outside S2 and S3", {
  # Dyadic p, so that 1 - p and 1 - (1 - p) are exact.
  p <- c(0, 2^-40, 1 / 1024, 0.125, 0.25, 0.5, 0.75, 1 - 2^-20, 1)
  for (nm in names(mirror_cases)) {
    par <- mirror_cases[[nm]]
    if (nm %in% exact_mirror) {
      expect_bits(qgl(p, par, lower.tail = FALSE), qgl(1 - p, par))
      expect_bits(qdgl(p, par, lower.tail = FALSE), qdgl(1 - p, par))
    } else {
      # S2 and S3 are each other's mirror image through different formulas
      # for the exponent: equal to rounding.
      expect_equal(qgl(p, par, lower.tail = FALSE), qgl(1 - p, par), tolerance = 1e-13)
      expect_equal(qdgl(p, par, lower.tail = FALSE), qdgl(1 - p, par), tolerance = 1e-13)
    }
  }
})

test_that("upper and lower tails add up to 1 in the body of every case", {
  for (nm in names(mirror_cases)) {
    par <- mirror_cases[[nm]]
    q <- qgl(c(0.001, 0.05, 0.3, 0.5, 0.7, 0.95, 0.999), par)
    q <- c(q, q[1] - 1, q[7] + 1, -Inf, Inf)
    up <- pgl(q, par, lower.tail = FALSE)
    expect_equal(up + pgl(q, par), rep(1, length(q)), tolerance = 4e-15, label = nm)
    expect_true(all(up >= 0 & up <= 1))
    expect_identical(up[10:11], c(1, 0))
  }
})

# High-precision reference for the upper tail: solve S(1 - w) = (q - shift) /
# scale for w in mpfr arithmetic.  The case is chosen by the same exact double
# tests as in the package (an exponent that the case sets to 0 is a log), and
# everything else is exact arithmetic on the values of the doubles.
mp_upper <- function(q, par, prec = 256) {
  m <- function(x) Rmpfr::mpfr(x, prec)
  med <- m(par[1]); iqr <- m(par[2]); chi <- m(par[3]); xi <- m(par[4])
  if (par[3] == 1 && par[4] == 0) return(3^((med - m(q)) / iqr) / 2)
  alpha <- (0.5 - xi) / (2 * sqrt((1 - xi) * xi))
  beta <- chi / (2 * sqrt(1 - chi * chi))
  t0 <- alpha + beta  # exponent of u
  t1 <- alpha - beta  # exponent of 1 - u
  if (par[3] == 0 && par[4] == 0.5) t0 <- t1 <- NULL
  else if (par[4] == (par[3] + 1) * 0.5) t0 <- NULL
  else if (par[4] == (1 - par[3]) * 0.5) t1 <- NULL
  term <- function(v, t) if (is.null(t)) log(v) else (v^t - 1) / t
  S <- function(u, w) term(u, t0) - term(w, t1) # u and w = 1 - u given apart
  a1 <- S(m(0.25), m(0.75)); a2 <- S(m(0.5), m(0.5)); a3 <- S(m(0.75), m(0.25))
  target <- (m(q) - (med - a2 * iqr / (a3 - a1))) / (iqr / (a3 - a1))
  f <- function(l) { w <- exp(l); S(1 - w, w) - target }
  r <- Rmpfr::unirootR(f, m(c(-800, log(0.5))), tol = m(2)^-200)
  exp(r$root)
}

test_that("lower.tail = FALSE keeps full relative precision where 1 - pgl(q) is 0", {
  skip_if_not_installed("Rmpfr")
  tails <- c(1e-17, 1e-40, 1e-100, 1e-200, 1e-300)
  for (nm in c("S1", "S2", "S3", "S4", "S4_heavy", "pos")) {
    par <- mirror_cases[[nm]]
    q <- qgl(tails, par, lower.tail = FALSE)
    got <- pgl(q, par, lower.tail = FALSE)
    ref <- vapply(q, function(v) as.numeric(mp_upper(v, par)), 0)
    # 1 - pgl(q) has not one correct digit there (it is 0, or the spacing of
    # the doubles below 1).
    expect_true(all(1 - pgl(q, par) <= 2^-52), label = nm)
    expect_true(all(abs((1 - pgl(q, par)) / ref - 1) > 0.5), label = nm)
    expect_lt(max(abs(got / ref - 1)), 1e-12, label = nm)
    # The log scale keeps them too.
    expect_lt(max(abs(pgl(q, par, lower.tail = FALSE, log.p = TRUE) / log(ref) - 1)), 1e-13)
    expect_equal(pgl(q, par, log.p = TRUE), -ref, tolerance = 1e-12)
  }
})

test_that("the chi = -1 limit keeps relative precision up to its upper end", {
  skip_if_not_installed("Rmpfr")
  med <- 0.5; iqr <- 2
  U <- (0.6931471805599453 * iqr) / 1.0986122886681098 + med
  q <- c(U - 1, U - 1e-6, U - 1e-12, U - 2^-50, U - 2^-52, U)
  got <- pgl(q, med, iqr, -1, 0, lower.tail = FALSE)
  # Measured from the support end U as the package computes it.
  ref <- as.numeric(1 - 3^((Rmpfr::mpfr(q, 256) - Rmpfr::mpfr(U, 256)) / iqr))
  expect_lt(max(abs(got[1:5] / ref[1:5] - 1)), 1e-14)
  expect_identical(got[6], 0)
  # What 1 - p, or the chi = +1 formula of the mirror alone, gives there.
  expect_gt(abs((1 - pgl(q[4], med, iqr, -1, 0)) / ref[4] - 1), 0.1)
  # In the body the refined tail agrees with the closed form to rounding.
  qb <- c(-10, -1, 0, 0.5, 1)
  expect_equal(pgl(qb, med, iqr, -1, 0, lower.tail = FALSE),
               1 - pgl(qb, med, iqr, -1, 0), tolerance = 1e-15)
  # The chi = +1 limit is its mirror image: the same holds for its lower
  # tail near the lower end L on the log scale.
  L <- -U
  qp <- -q[1:5]
  ref_p <- as.numeric(log(1 - 3^((Rmpfr::mpfr(L, 256) - Rmpfr::mpfr(qp, 256)) / iqr)))
  expect_lt(max(abs(pgl(qp, -med, iqr, 1, 0, log.p = TRUE) / ref_p - 1)), 1e-14)
  expect_bits(pgl(qp, -med, iqr, 1, 0, log.p = TRUE),
              log(pgl(-qp, med, iqr, -1, 0, lower.tail = FALSE)))
})

test_that("quantiles invert the upper tail and the log scales in every case and far out", {
  u <- c(1e-300, 1e-100, 1e-20, 1e-6, 0.01, 0.3, 0.5, 0.7, 0.99, 1 - 1e-10)
  for (nm in names(mirror_cases)) {
    par <- mirror_cases[[nm]]
    for (lower in c(TRUE, FALSE)) {
      q <- qgl(u, par, lower.tail = lower)
      q <- unique(q[is.finite(q)])
      pu <- pgl(q, par, lower.tail = lower)
      expect_equal(qgl(pu, par, lower.tail = lower), q, tolerance = 1e-9,
                   label = paste(nm, lower))
      lp <- pgl(q, par, lower.tail = lower, log.p = TRUE)
      expect_equal(qgl(lp, par, lower.tail = lower, log.p = TRUE), q, tolerance = 1e-9,
                   label = paste(nm, lower, "log"))
      expect_equal(exp(lp), pu, tolerance = 1e-12)
    }
  }
})

test_that("log-probabilities near 0 reach the far tail that exp() would round away", {
  for (nm in c("S1", "S4", "pos")) {
    par <- mirror_cases[[nm]]
    lp <- -c(1e-20, 1e-100, 1e-300)
    expect_bits(qgl(lp, par, log.p = TRUE), qgl(-expm1(lp), par, lower.tail = FALSE))
    expect_bits(qgl(lp, par, lower.tail = FALSE, log.p = TRUE), qgl(-expm1(lp), par))
    expect_true(all(is.finite(qgl(lp, par, log.p = TRUE))))
  }
  expect_identical(qgl(c(0, -Inf), log.p = TRUE), c(Inf, -Inf))
  expect_identical(qgl(c(0, -Inf), lower.tail = FALSE, log.p = TRUE), c(-Inf, Inf))
})

test_that("the log density keeps its precision in the far upper tail", {
  # Default law: logistic with scale s = 1 / (2 log 3).
  s <- 1 / (2 * log(3))
  x <- c(-60, -20, 0, 20, 60, 200)
  expect_equal(dgl(x, log = TRUE), dlogis(x, scale = s, log = TRUE), tolerance = 1e-12)
  expect_equal(dgl(x[1:3]), dlogis(x[1:3], scale = s), tolerance = 1e-12)
  # And through the mirror in an asymmetric case: f_X(x) = f_{-X}(-x).
  par <- mirror_cases$S4_heavy
  xx <- qgl(c(1e-3, 0.3, 0.7, 1 - 1e-3), par)
  expect_equal(dgl(xx, par, log = TRUE), log(dgl(-xx, -par[1], par[2], -par[3], par[4])),
               tolerance = 1e-13)
})

test_that("flags keep NA and NaN elements bit for bit and warn as the defaults do", {
  v <- c(NA, NaN, 0.5)
  expect_bits(qgl(v, lower.tail = FALSE), c(NA, NaN, 0))
  expect_bits(qdgl(v, lower.tail = FALSE), c(NA, NaN, qdgl(0.5)))
  expect_bits(qgl(log(v), log.p = TRUE), c(NA, NaN, 0))
  expect_bits(pgl(v, lower.tail = FALSE), c(NA, NaN, 0.25))
  expect_bits(pgl(v, log.p = TRUE)[1:2], c(NA, NaN))
  expect_bits(pgl(v, lower.tail = FALSE, log.p = TRUE)[1:2], c(NA, NaN))
  expect_bits(dgl(c(NA, NaN, 5), log = TRUE)[1:2], c(NA, NaN))
  for (par in list(c(0, -1, 0, 0.5), c(0, 1, 0.5, 0))) {
    for (f in list(function() qgl(log(c(0.1, 0.9)), par, log.p = TRUE),
                   function() qgl(c(0.1, 0.9), par, lower.tail = FALSE),
                   function() pgl(c(-1, 1), par, lower.tail = FALSE),
                   function() pgl(c(-1, 1), par, log.p = TRUE),
                   function() dgl(c(-1, 1), par, log = TRUE))) {
      expect_identical(warnings_of(r <- f()), "NaNs produced")
      expect_true(all(is.nan(r)))
    }
  }
  expect_identical(warnings_of(qgl(log(c(0.1, 0.9, 2)), log.p = TRUE)), "NaNs produced")
  expect_identical(warnings_of(qgl(c(-0.1, 0.9, 2), lower.tail = FALSE)), "NaNs produced")
})

test_that("budget warnings on the mirrored law name the user's own points", {
  q <- c(0, -0, 1e-7, -1e-7, 2, -3.5)
  # With maxit = 0 each search makes one pass: every point but 0 (whose
  # first bisection lands on its root) warns once.
  w_low <- warnings_of(pgl(q, maxit = 0L))
  expect_length(w_low, length(q) - 2L)
  expect_identical(sort(warnings_of(pgl(q, maxit = 0L, lower.tail = FALSE))), sort(w_low))
  expect_identical(sort(warnings_of(pgl(q, maxit = 0L, log.p = TRUE))), sort(w_low))
  expect_true("Reached maxit for q=-0.000000" %in% w_low)
  w_x <- warnings_of(dgl(q, maxit = 0L))
  expect_identical(sort(warnings_of(dgl(q, maxit = 0L, log = TRUE))), sort(w_x))
  # The warnings carry the user's call.
  w <- tryCatch(pgl(2, maxit = 0L, lower.tail = FALSE), warning = function(w) w)
  expect_identical(conditionCall(w)[[1]], as.name("pgl"))
  # Argument errors come from the core, with the same texts, on every path.
  expect_error(pgl(1, numeric(0), lower.tail = FALSE), "^med must be of length 1 or 4$")
  expect_error(qgl(0.1, 0, "a", log.p = TRUE), "^Non-numeric argument$")
  expect_error(qgl(0.1, 0:1, "a", log.p = TRUE), "^Non-numeric argument$")
  expect_bits(dgl(1, 0, 1, c(0, 0), log = TRUE), rep(dgl(1, log = TRUE), 2))
})

# The quantile function: element handling, warnings and the values the
# closed forms fix exactly.  (Which formula each parameter point gets is
# proved bit for bit in test-cases.R.)

# One parameter point per case: chi=-1 limit, chi=+1 limit, uniform, S1..S4.
points <- list(
  limneg = c(2, 3, -1, 0), limpos = c(2, 3, 1, 0), unif = c(2, 3, 0, 0.05278640450004207),
  S1 = c(2, 3, 0, 0.5), S2 = c(2, 3, 0.2, 0.6), S3 = c(2, 3, 0.2, 0.4), S4 = c(2, 3, -0.3, 0.2)
)
nan_bits <- function(hex) readBin(as.raw(strtoi(substring(hex, seq(15, 1, -2), seq(16, 2, -2)), 16L)),
                                  "double", endian = "little")
NAN_PAYLOAD <- nan_bits("7ff8000000000123")
NAN_NEG <- nan_bits("fff8000000000000")

test_that("NA and NaN elements come back bit for bit; out of range gives NaN and one warning", {
  for (nm in names(points)) {
    a <- points[[nm]]
    q05 <- qgl(0.5, a)
    w <- warnings_of(r <- qgl(c(0.5, 1.5, NA, -0.1, NaN), a))
    expect_bits(r, c(q05, NaN, NA, NaN, NaN))
    expect_identical(w, "NaNs produced")
    # Any NaN payload is copied, not replaced; NaNs alone give no warning.
    w <- warnings_of(r <- qgl(c(NAN_PAYLOAD, NA, NAN_NEG, NaN), a))
    expect_bits(r, c(NAN_PAYLOAD, NA, NAN_NEG, NaN))
    expect_identical(w, character())
    # Many elements outside [0, 1], infinities included: still one warning,
    # and the elements inside are computed as on their own.
    p <- c(-Inf, 0.3, 2, Inf, 1 + 2^-52, -2^-1074, 0.7, NA, -1)
    w <- warnings_of(r <- qgl(p, a))
    expect_identical(w, "NaNs produced")
    expect_bits(r, c(NaN, qgl(0.3, a), NaN, NaN, NaN, NaN, qgl(0.7, a), NA, NaN))
    # -0 is inside [0, 1] and gives Q(0).
    expect_bits(qgl(-0, a), qgl(0, a))
    expect_identical(warnings_of(qgl(c(0, 1, -0), a)), character())
  }
})

test_that("an empty or all-NA input gives no warning for valid parameters", {
  for (a in points) {
    expect_identical(warnings_of(r <- qgl(numeric(0), a)), character())
    expect_identical(r, numeric(0))
    expect_identical(warnings_of(r <- qgl(rep(NA_real_, 3), a)), character())
    expect_bits(r, rep(NA_real_, 3))
  }
})

test_that("each result depends only on its own element", {
  p <- c(0.2, NA, 0, 1, 0.5, 1e-300, 0.999999, NaN, 0.75, 0.25, 1 - 2^-53)
  for (a in points) {
    expect_bits(qgl(p, a), vapply(p, function(u) qgl(u, a), 0))
  }
})

test_that("the ends of the support and the median are exact", {
  k <- 3 / 1.0986122886681098
  # chi = -1: Q(0) = -Inf, Q(1/2) = med, Q(1) = log(2) * k + med.
  expect_bits(qgl(c(0, 0.5, 1), 2, 3, -1, 0), c(-Inf, 2, log(2) * k + 2))
  # chi = +1: Q(0) = log(2) * (-iqr / ln 3) + med, Q(1) = +Inf.
  expect_bits(qgl(c(0, 0.5, 1), 2, 3, 1, 0), c(log(2) * (-3 / 1.0986122886681098) + 2, 2, Inf))
  expect_bits(qgl(c(0, 0.5, 1), 2, 3, 0, 0.5), c(-Inf, 2, Inf))
  # Uniform: the ends are med - iqr and med + iqr.
  expect_bits(qgl(c(0, 1), 0.1, 0.2, 0, 0.014928749927334062), c(0.1 - 0.2, 0.1 + 0.2))
  expect_equal(qgl(c(0.25, 0.5, 0.75), 2, 3, 0, 0.05278640450004207), c(0.5, 2, 3.5))
  # A finite end of a shape function is reached at u = 0 or 1 (S4, both exponents > 0).
  r <- qgl(c(0, 1), 0, 1, 0, 0.3)
  expect_true(all(is.finite(r)) && r[1] < -1 && r[2] > 1)
  expect_bits(r[1], -r[2])
})

test_that("the R function is the entry point itself", {
  p <- c(0, 0.3, NA, 1, 2)
  for (a in points) {
    expect_bits(suppressWarnings(qgl(p, a[1], a[2], a[3], a[4])),
                suppressWarnings(.Call("varkon_qgl", p, a[1], a[2], a[3], a[4], PACKAGE = "varkon")))
  }
})

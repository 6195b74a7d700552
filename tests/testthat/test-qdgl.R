# The quantile density: the values the closed forms fix, element handling and
# warnings.  (The formula of every case is checked bit for bit in test-cases.R.)

LN3 <- 1.0986122886681098
XI_LAMBDA1 <- 0.05278640450004207
points <- list(
  limneg = c(2, 3, -1, 0), limpos = c(2, 3, 1, 0), unif = c(2, 3, 0, XI_LAMBDA1),
  S1 = c(2, 3, 0, 0.5), S2 = c(2, 3, 0.2, 0.6), S3 = c(2, 3, 0.2, 0.4), S4 = c(2, 3, -0.3, 0.2)
)

test_that("limit cases: c / u and c / (1 - u), mirrored", {
  expect_bits(qdgl(c(0.5, 0, 1, 0.25), 7, 1, -1, 0), c(2 / LN3, Inf, 1 / LN3, (1 / LN3) / 0.25))
  expect_bits(qdgl(c(0.5, 1, 0, 0.75), 7, 1, 1, 0), c(2 / LN3, Inf, 1 / LN3, (1 / LN3) / (1 - 0.75)))
  # The constant is divided by u, not multiplied by 1/u.
  u <- c(0.1, 0.3, 0.7, 1e-5, 0.123456789)
  expect_bits(qdgl(u, 0, 3, -1, 0), (3 / LN3) / u)
  expect_false(identical(bits((3 / LN3) / u), bits((3 / LN3) * (1 / u))))
})

test_that("S1: 1/u + 1/(1 - u) times the scale, poles at both ends", {
  d <- (log(0.75) - log(0.25)) - (log(0.25) - log(0.75))
  expect_bits(qdgl(c(0.5, 0, 1), 0, 1, 0, 0.5), c(4 * (1 / d), Inf, Inf))
  expect_equal(qdgl(0.5, 0, 1, 0, 0.5), 2 / LN3, tolerance = 1e-15)
  expect_equal(1 / d, 1 / (2 * LN3), tolerance = 1e-15)
})

test_that("uniform: the width iqr + iqr of the law, for every u and any med", {
  expect_bits(qdgl(c(0, 0.3, 0.5, 1), 0, 1, 0, XI_LAMBDA1), rep(2, 4))
  # Not the difference of the rounded ends, which cancels for a large med.
  expect_bits(qdgl(c(0, 0.5, 1), 1, 1 / 3, 0, XI_LAMBDA1), rep(1 / 3 + 1 / 3, 3))
  expect_false((1 + 1 / 3) - (1 - 1 / 3) == 2 / 3)
  expect_bits(qdgl(0.5, 1e16, 1, -0, 0.014928749927334062), 2)
  expect_bits(qdgl(0.5, 1e15, 0.3, 0, XI_LAMBDA1), 0.6)
  expect_bits(qdgl(0.5, 1e15, 0.3, 0, XI_LAMBDA1 * (1 + 2^-52)),
              qdgl(0.5, 1e15, 0.3, 0, XI_LAMBDA1 * (1 + 2^-52)))
  expect_equal(qdgl(0.5, 1e15, 0.3, 0, XI_LAMBDA1 * (1 + 2^-52)), 0.6, tolerance = 1e-12)
  # The ends stay med - iqr and med + iqr.
  expect_bits(qgl(c(0, 1), 1e15, 0.3, 0, XI_LAMBDA1), c(1e15 - 0.3, 1e15 + 0.3))
  w <- warnings_of(r <- qdgl(c(0, 0.4, 1), Inf, 1, 0, XI_LAMBDA1))
  expect_identical(w, character())
  expect_bits(r, rep(2, 3))
})

test_that("med enters only in the uniform case", {
  p <- c(0, 1e-300, 0.1, 0.5, 0.9, 1)
  for (nm in setdiff(names(points), "unif")) {
    a <- points[[nm]]
    expect_bits(qdgl(p, -5, a[2], a[3], a[4]), qdgl(p, 1e10, a[2], a[3], a[4]))
    expect_bits(qdgl(p, Inf, a[2], a[3], a[4]), qdgl(p, 0, a[2], a[3], a[4]))
  }
})

test_that("NA and NaN elements are copied; out of range gives NaN and one warning", {
  nan_payload <- readBin(as.raw(c(0x23, 0x01, 0, 0, 0, 0, 0xf8, 0x7f)), "double", endian = "little")
  for (a in points) {
    q05 <- qdgl(0.5, a)
    w <- warnings_of(r <- qdgl(c(0.5, NA, NaN, -0.1, 1.1, Inf, -Inf, nan_payload), a))
    expect_identical(w, "NaNs produced")
    expect_bits(r, c(q05, NA, NaN, NaN, NaN, NaN, NaN, nan_payload))
    expect_identical(warnings_of(r <- qdgl(c(NA, nan_payload), a)), character())
    expect_bits(r, c(NA, nan_payload))
    # Poles at 0 and 1 are no failure.
    expect_identical(warnings_of(qdgl(c(0, 1, -0), a)), character())
    expect_bits(qdgl(c(0.3, NA_integer_, 1L), a), c(qdgl(0.3, a), NA, qdgl(1, a)))
  }
})

test_that("an empty input warns only for parameters that fail", {
  for (a in points) {
    expect_identical(warnings_of(r <- qdgl(numeric(0), a)), character())
    expect_identical(r, numeric(0))
  }
  for (a in list(c(0, 0, 0, 0.5), c(0, -0, 0, 0.5), c(0, 1, 1, 0.5), c(0, 1, -1, 0.3))) {
    expect_identical(warnings_of(r <- qdgl(numeric(0), a)), "NaNs produced")
    expect_identical(r, numeric(0))
  }
})

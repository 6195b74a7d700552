# Random variates: each is the quantile of one uniform draw of R's stream, bit
# for bit; calls that draw nothing leave the stream alone; the rule for n.

err_of <- function(expr) tryCatch({ expr; NA_character_ }, error = conditionMessage)

points <- list(
  limneg = c(2, 4.315, -1, 0), limpos = c(2, 4.315, 1, 0), unifL2 = c(2, 3, 0, 0.014928749927334062),
  unifL1 = c(-1, 0.5, -0, 0.05278640450004207), S1 = c(2, 3, 0, 0.5), S2 = c(2, 3, 0.2, 0.6),
  S3 = c(2, 3, 0.2, 0.4), S4 = c(2, 3, -0.3, 0.2), S4chi0 = c(2, 3, 0, 0.3),
  S4near = c(2, 3, 0, 0x1.b06d1d2009139p-5), S4heavy = c(0, 1e-3, 0.9, 0.95),
  S2from0 = c(2, 3, 1e-17, 0.5),
  S2fromS4 = c(2, 3, -0x1.72aaba36972a1p-1, 0x1.1aaa8b92d1abdp-3),
  S3fromS4 = c(2, 3, 0x1.ce4f2e83221a4p-1, 0x1.8d868be6ef2dfp-5)
)

test_that("every variate is qgl of its own uniform draw, in every case", {
  on.exit(RNGkind("default", "default", "default"))
  for (kind in c("Mersenne-Twister", "Wichmann-Hill")) {
    RNGkind(kind)
    for (nm in names(points)) {
      a <- points[[nm]]
      set.seed(42)
      x <- rgl(500, a[1], a[2], a[3], a[4])
      after <- .Random.seed
      set.seed(42)
      u <- runif(500)
      expect_bits(x, qgl(u, a[1], a[2], a[3], a[4]))
      # Exactly one draw per variate.
      expect_identical(after, .Random.seed, label = paste(kind, nm))
      expect_true(all(is.finite(x)), label = paste(kind, nm))
    }
  }
  # The same through a four-element med.
  set.seed(5); x <- rgl(7, points$S4)
  set.seed(5); expect_bits(x, qgl(runif(7), points$S4))
})

test_that("calls that draw nothing leave .Random.seed where it was", {
  nothing <- list(
    list(3, NA, 1, 0, 0.5, rep(NA_real_, 3), character()),
    list(3, NaN, 1, 0, 0.5, rep(NaN, 3), character()),
    list(3, 0, -1, 0, 0.5, rep(NaN, 3), "NaNs produced"),
    list(3, 0, 1, 0, NA, rep(NA_real_, 3), character()),
    list(3, 0, 1, NaN, 0.5, rep(NaN, 3), character()),
    list(3, 0, 1, 2, 0.5, rep(NaN, 3), "NaNs produced"),
    list(3, 0, 1, -1, 0.3, rep(NaN, 3), "NaNs produced"),
    list(0, 0, 1, 0, 0.5, numeric(0), character()),
    list(0, 0, -1, 0, 0.5, numeric(0), character()),
    list(0, 0, 1, 0.5, 0, numeric(0), character()),
    list(numeric(0), 0, -1, 0, 0.5, numeric(0), character())
  )
  for (s in nothing) {
    set.seed(9)
    seed <- .Random.seed
    w <- warnings_of(r <- do.call(rgl, s[1:5]))
    expect_bits(r, s[[6]])
    expect_identical(w, s[[7]])
    expect_identical(.Random.seed, seed)
    # The next call draws as if this one had not happened.
    set.seed(9); want <- rgl(4, 1, 2, 0.1, 0.3)
    set.seed(9); suppressWarnings(do.call(rgl, s[1:5]))
    expect_bits(rgl(4, 1, 2, 0.1, 0.3), want)
  }
})

test_that("n: its length unless it has one element, then its whole value", {
  set.seed(1)
  ok <- list(list(0, 0L), list(numeric(0), 0L), list(integer(0), 0L), list(c(5, 7, 9), 3L),
             list(c(NA, NA), 2L), list(2, 2L), list(3L, 3L), list(TRUE, 1L), list(-0, 0L),
             list(c(-1, -2), 2L))
  for (o in ok) {
    r <- rgl(o[[1]], 0, 1, 0, 0.5)
    expect_identical(length(r), o[[2]])
    expect_type(r, "double")
  }
  set.seed(2); x <- rgl(c(NA, NA, NA), 0, 1, 0.2, 0.3)
  set.seed(2); expect_bits(x, rgl(3, 0, 1, 0.2, 0.3))
  for (n in list(NA, NA_integer_, NA_real_, NaN, -1, -1L, -2.5, -0.5, -Inf)) {
    expect_identical(err_of(rgl(n, 0, 1, 0, 0.5)), "n must be > 0", label = deparse(n))
  }
  expect_identical(err_of(rgl("a", 0, 1, 0, 0.5)), "Non-numeric argument")
  expect_identical(err_of(rgl(list(3), 0, 1, 0, 0.5)), "Non-numeric argument")
})

test_that("argument errors come before the test of n, also for n = 0", {
  R <- function(...) .Call("varkon_rgl", ..., PACKAGE = "varkon")
  expect_identical(err_of(R(-1, c(0, 1), 1, 0, 0.5)), "med must be of length 1 or 4")
  expect_identical(err_of(R(NA, 0, c(1, 2), 0, 0.5)), "iqr must be of length 1")
  expect_identical(err_of(R(0, 0, 1, c(0, 0), 0.5)), "chi must be of length 1")
  expect_identical(err_of(R(0, 0, 1, 0, c(0.5, 0.5))), "xi must be of length 1")
  expect_identical(err_of(R(numeric(0), 1:5, 1, 0, 0.5)), "med must be of length 1 or 4")
  expect_identical(err_of(rgl(-1, 0, 1, 0, "a")), "Non-numeric argument")
  expect_identical(err_of(rgl("a", numeric(0))), "Non-numeric argument")
  # Recycled parameters: the numeric test first, then n.
  expect_identical(err_of(rgl(-1, c(0, 1), "a")), "Non-numeric argument")
  expect_identical(err_of(rgl(-1, c(0, 1))), "n must be > 0")
  expect_identical(rgl(numeric(0), 1:5), numeric(0))
})

test_that("iqr = -1: n NaN and one warning without a draw, nothing at all for n = 0", {
  set.seed(4)
  seed <- .Random.seed
  w <- warnings_of(r <- rgl(3, 0, -1, 0, 0.5))
  expect_bits(r, rep(NaN, 3))
  expect_identical(w, "NaNs produced")
  expect_identical(.Random.seed, seed)
  expect_identical(warnings_of(r <- rgl(0, 0, -1, 0, 0.5)), character())
  expect_identical(r, numeric(0))
})

test_that("n = 0 does not even fetch the random state", {
  on.exit(set.seed(NULL))
  if (exists(".Random.seed", globalenv())) rm(".Random.seed", envir = globalenv())
  expect_identical(rgl(0, 0, 1, 0.2, 0.3), numeric(0))
  expect_identical(rgl(integer(0), 0, -1, 0.2, 0.3), numeric(0))
  expect_false(exists(".Random.seed", globalenv()))
})

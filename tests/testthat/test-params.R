# Parameter intake, shared by all five entry points: the argument errors with
# their texts and order, the four-element med, and what reaches the worker.

err_of <- function(expr) tryCatch({ expr; NA_character_ }, error = conditionMessage)

# Every entry point, called with its first argument and the four parameters.
entries <- list(
  qgl = function(x, ...) .Call("varkon_qgl", x, ..., PACKAGE = "varkon"),
  qdgl = function(x, ...) .Call("varkon_qdgl", x, ..., PACKAGE = "varkon"),
  pgl = function(x, ...) .Call("varkon_pgl", x, ..., 5000L, PACKAGE = "varkon"),
  dgl = function(x, ...) .Call("varkon_dgl", x, ..., 5000L, PACKAGE = "varkon"),
  rgl = function(x, ...) .Call("varkon_rgl", x, ..., PACKAGE = "varkon")
)

# First argument, med, iqr, chi, xi, and the error all five must raise.
bad_args <- list(
  list(0.5, c(0, 1, 0, 0.5), "a", 0, 0.5, "Non-numeric argument"),
  list(0.5, c(0, 1, 0, 0.5), 1, list(1), 0.5, "Non-numeric argument"),
  list("0.5", 0, 1, 0, 0.5, "Non-numeric argument"),
  list(0.5, "0", 1, 0, 0.5, "Non-numeric argument"),
  list(0.5, 0, 1, 0, factor("a"), "Non-numeric argument"),
  list(0.5, 0, 1, 0i, 0.5, "Non-numeric argument"),
  list(0.5, c(1, 2), 1, 0, "a", "Non-numeric argument"),
  list("a", numeric(0), 1, 0, 0.5, "Non-numeric argument"),
  list(0.5, 0, c(1, 2), 0, 0.5, "iqr must be of length 1"),
  list(0.5, 0, c(1, 2), c(0, 0), 0.5, "iqr must be of length 1"),
  list(0.5, 0, c(1, 2), c(0, 0), c(0.5, 0.5), "iqr must be of length 1"),
  list(0.5, 0, 1, c(0, 0), c(0.5, 0.5), "chi must be of length 1"),
  list(0.5, 0, 1, 0, c(0.5, 0.5), "xi must be of length 1"),
  list(0.5, numeric(0), 1, 0, 0.5, "med must be of length 1 or 4"),
  list(0.5, c(0, 1), 1, 0, 0.5, "med must be of length 1 or 4"),
  list(0.5, c(0, 1, 0, 0.5, 9), 1, 0, 0.5, "med must be of length 1 or 4"),
  list(0.5, 1:3, c(1, 2), 0, 0.5, "med must be of length 1 or 4"),
  list(-1, 1:2, 1, 0, 0.5, "med must be of length 1 or 4")
)

test_that("the five argument errors, their texts and their order, at every entry point", {
  for (a in bad_args) {
    for (nm in names(entries)) {
      expect_identical(err_of(do.call(entries[[nm]], a[1:5])), a[[6]],
                       label = paste(nm, deparse(a[1:5], width.cutoff = 200L)))
    }
  }
})

test_that("a four-element med carries all four parameters; iqr, chi, xi are not read", {
  p <- c(0, 0.1, 0.5, 0.9, 1, NA)
  want <- qgl(p, 0, 1, 0, 0.5)
  # At the entry points (the R functions read med so only when iqr, chi and
  # xi are all left out; otherwise it is a vector of medians).
  expect_bits(entries$qgl(p, c(0, 1, 0, 0.5), 1:3, numeric(0), c(9, 9)), want)
  expect_bits(entries$qgl(p, c(0, 1, 0, 0.5), NA, NaN, -5), want)
  expect_bits(entries$qgl(p, c(2, 3, 0.2, 0.3), 1, 0, 0.5), qgl(p, 2, 3, 0.2, 0.3))
  expect_bits(entries$qdgl(p, c(2, 3, -0.2, 0.7), 1, 0, 0.5), qdgl(p, 2, 3, -0.2, 0.7))
  set.seed(11); a <- entries$rgl(4, c(2, 3, 0.2, 0.3), 8, 8, 8)
  set.seed(11); expect_bits(a, rgl(4, 2, 3, 0.2, 0.3))
  expect_bits(qgl(p, c(2, 3, 0.2, 0.3)), qgl(p, 2, 3, 0.2, 0.3))
  set.seed(11); a <- rgl(4, c(2, 3, 0.2, 0.3))
  set.seed(11); expect_bits(a, rgl(4, 2, 3, 0.2, 0.3))
  # Its elements go through the screening like single values.
  expect_bits(qgl(p, c(NA, 1, 0, 0.5)), rep(NA_real_, 6))
  expect_identical(warnings_of(r <- qgl(p, c(0, 1, 0.5, 0))), "NaNs produced")
  expect_bits(r, rep(NaN, 6))
})

test_that("a four-element integer or logical med is converted, NA included", {
  p <- c(0, 0.25, 0.5, 1)
  expect_bits(qgl(p, c(3L, 2L, -1L, 0L)), qgl(p, 3, 2, -1, 0))
  expect_bits(qdgl(p, c(3L, 2L, 1L, 0L)), qdgl(p, 3, 2, 1, 0))
  expect_bits(qgl(p, c(NA, 2L, 1L, 0L)), rep(NA_real_, 4))
  expect_bits(qgl(p, c(1L, NA, 1L, 0L)), rep(NA_real_, 4))
  expect_bits(qgl(p, c(1L, 2L, NA, 0L)), rep(NA_real_, 4))
  expect_bits(qgl(p, c(TRUE, TRUE, TRUE, FALSE)), qgl(p, 1, 1, 1, 0))
})

test_that("a parameter of length 0 reads as NA: no error, every result NA", {
  p <- c(0.1, 0.5, NaN)
  for (nm in c("qgl", "qdgl", "pgl", "dgl")) {
    f <- entries[[nm]]
    expect_bits(f(p, 0, numeric(0), 0, 0.5), rep(NA_real_, 3))
    expect_bits(f(p, 0, 1, numeric(0), 0.5), rep(NA_real_, 3))
    expect_bits(f(p, 0, 1, 0, integer(0)), rep(NA_real_, 3))
    expect_identical(warnings_of(f(p, 0, numeric(0), 7, 7)), character())
  }
  # The NA of chi comes after the test of iqr.
  expect_identical(warnings_of(r <- qgl(p, 0, -1, numeric(0), 0.5)), "NaNs produced")
  expect_bits(r, rep(NaN, 3))
})

test_that("integer and logical inputs are accepted and converted", {
  expect_bits(qgl(c(0L, 1L, NA), 2L, 3L, -1L, 0L), qgl(c(0, 1, NA), 2, 3, -1, 0))
  expect_bits(qgl(c(FALSE, TRUE, NA), 2L, 3L, 1L, 0L), qgl(c(0, 1, NA), 2, 3, 1, 0))
  expect_bits(qdgl(c(0L, 1L, NA), TRUE, 3L, 0L, 0.5), qdgl(c(0, 1, NA), 1, 3, 0, 0.5))
  expect_bits(qgl(1L, 0, 1, 0, 0.5), Inf)
  expect_bits(qgl(NA_integer_, 0, 1, 0, 0.5), NA_real_)
  expect_bits(qgl(integer(0), 0, 1, 0, 0.5), numeric(0))
})

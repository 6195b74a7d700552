# The comparator of the sorted sweep, called through qsort from native code.

cmp_pair <- function(x, y) .Call("inv_cmp_pair", as.double(x), as.double(y))
cmp_order <- function(x) .Call("inv_cmp_order", as.double(x))

test_that("cmp orders descending, infinities as values, every NaN and NA last", {
  tab <- rbind(
    c(2, 1, -1), c(1, 2, 1), c(1, 1, 0),
    c(0, -0, 0), c(-0, 0, 0),
    c(Inf, BIG, -1), c(BIG, Inf, 1), c(Inf, Inf, 0),
    c(-Inf, -BIG, 1), c(-BIG, -Inf, -1), c(-Inf, -Inf, 0), c(Inf, -Inf, -1),
    c(NaN, NaN, 0), c(NA, NaN, 0), c(NaN, NA, 0), c(NA, NA, 0), c(odd_nan, NA, 0),
    c(NaN, Inf, 1), c(NA, -Inf, 1), c(odd_nan, 0, 1),
    c(Inf, NaN, -1), c(-Inf, NA, -1), c(5e-324, odd_nan, -1))
  tab[17, 1] <- odd_nan
  tab[20, 1] <- odd_nan
  tab[23, 2] <- odd_nan
  expect_identical(cmp_pair(tab[, 1], tab[, 2]), as.integer(tab[, 3]))
})

test_that("qsort with cmp visits +Inf, the finite values down, -Inf, then the NaNs", {
  x <- c(3, NaN, -Inf, Inf, -1, NA, 0.5, -BIG, 5e-324, odd_nan, -5e-324, BIG)
  ord <- cmp_order(x)
  expect_identical(ord[1:9], c(4L, 12L, 1L, 7L, 9L, 11L, 5L, 8L, 3L))
  expect_setequal(ord[10:12], c(2L, 6L, 10L))
  expect_identical(cmp_order(double()), integer())
  expect_identical(cmp_order(7), 1L)
  # a longer shuffle: the visited values are sorted descending
  set.seed(11)
  y <- sample(c(rnorm(200), -Inf, Inf, NA, NaN, 0, -0))
  o <- cmp_order(y)
  expect_identical(sort(o), seq_along(y))
  v <- y[o]
  expect_true(all(is.na(tail(v, 2))))
  expect_false(is.unsorted(rev(head(v, -2))))
})

# Native callers: the exported workers and shape functions reached by name
# from other compiled code (native/closed_caller.c links against the
# installed library).

if (!is.loaded("closed_pow")) native_build("closed_caller.c")
fx <- function(name, ...) .Call(name, ..., PACKAGE = "closed_caller")
pw <- function(x, y) fx("closed_pow", as.double(x), as.double(y))
shape <- function(k, u, theta = numeric(0)) {
  fx("closed_shape", as.integer(k), as.double(u), as.double(theta))
}
worker <- function(k, dest, p, par, n) {
  fx("closed_worker", as.integer(k), as.double(dest), as.double(p), as.double(par), as.integer(n))
}

points <- list(c(2, 3, -1, 0), c(2, 3, 1, 0), c(2, 3, 0, 0.05278640450004207), c(2, 3, 0, 0.5),
               c(2, 3, 0.2, 0.6), c(2, 3, 0.2, 0.4), c(2, 3, -0.3, 0.2), c(2, 3, 1e-17, 0.5),
               c(NA, 1, 0, 0.5), c(0, 0, 0, 0.5), c(0, 1, 0.5, 0))

test_that("the workers called natively give what the entry points give, warnings included", {
  p <- c(0, 1e-10, 0.25, 0.5, NA, 0.9, 1, -0.5, NaN, 3)
  for (a in points) {
    for (k in 0:1) {
      entry <- if (k == 0) "varkon_qgl" else "varkon_qdgl"
      w1 <- warnings_of(r1 <- worker(k, rep(0, 10), p, a, 10))
      w2 <- warnings_of(r2 <- .Call(entry, p, a[1], a[2], a[3], a[4], PACKAGE = "varkon"))
      expect_bits(r1, r2)
      expect_identical(w1, w2)
    }
    set.seed(3); w1 <- warnings_of(r1 <- worker(2, rep(0, 6), numeric(0), a, 6))
    set.seed(3); w2 <- warnings_of(r2 <- rgl(6, a))
    expect_bits(r1, r2)
    expect_identical(w1, w2)
  }
})

test_that("a count of 0 or below writes nothing; only failing parameters still warn", {
  sentinel <- c(-7.5, NA, 123)
  p <- c(2, -1, NaN)
  for (n in c(0L, -1L, -100L)) {
    for (k in 0:2) {
      for (a in list(c(2, 3, 0.2, 0.3), c(2, 3, -1, 0), c(2, 3, 0, 0.05278640450004207),
                     c(NA, 1, 0, 0.5), c(NaN, 1, 0, 0.5))) {
        set.seed(1); seed <- .Random.seed
        expect_identical(warnings_of(r <- worker(k, sentinel, p, a, n)), character())
        expect_bits(r, sentinel)
        expect_identical(.Random.seed, seed)
      }
      for (a in list(c(2, 0, 0.2, 0.3), c(2, -0, 0.2, 0.3), c(2, 3, 1, 0.5), c(2, 3, 0.2, 1))) {
        expect_identical(warnings_of(r <- worker(k, sentinel, p, a, n)), "NaNs produced")
        expect_bits(r, sentinel)
      }
    }
  }
  # A count shorter than the buffers: the rest is neither read nor written.
  expect_identical(warnings_of(r <- worker(0, sentinel, c(0.5, 2, 2), c(1, 1, 0, 0.5), 1)), character())
  expect_bits(r, c(1, NA, 123))
  expect_identical(warnings_of(r <- worker(1, sentinel, c(NA, 0.5, 0.5), c(0, 0, 0, 0.5), 2)),
                   "NaNs produced")
  expect_bits(r, c(NaN, NaN, 123))
})

test_that("shape functions: the exact values at 1/2 and at the ends", {
  expect_bits(shape(1, c(0.5, 0, 1)), c(0, -Inf, Inf))
  expect_bits(shape(5, c(0.5, 0, 1)), c(4, Inf, Inf))
  # S1 and dS1 ignore their shape vector, which may be a null pointer.
  expect_bits(shape(1, c(0.3, 0.5), c(9, 9)), shape(1, c(0.3, 0.5)))
  for (t in c(0.3, 2.5)) {
    expect_bits(shape(2, c(0, 1), t), c(-Inf, 1 / t))
    expect_bits(shape(3, c(0, 1), t), c(-1 / t, Inf))
    expect_bits(shape(4, c(0, 1), c(t, 0.7)), c(-1 / t, 1 / 0.7))
    expect_bits(shape(4, c(0, 1), c(0.7, t)), c(-1 / 0.7, 1 / t))
  }
  expect_bits(shape(2, c(0, 1), -0.4), c(-Inf, Inf))
  expect_bits(shape(3, c(0, 1), -0.4), c(-Inf, Inf))
  expect_bits(shape(4, c(0, 1), c(-0.4, -2)), c(-Inf, Inf))
  expect_bits(shape(4, 0.5, c(0.37, 0.37)), 0)
  # Derivatives: poles where the exponent minus one is negative.
  expect_bits(shape(6, c(0, 1), 0.5), c(Inf, Inf))
  expect_bits(shape(7, c(0, 1), 2), c(1, Inf))
  expect_bits(shape(8, c(0, 1), c(2, 0.5)), c(1, Inf))
  expect_bits(shape(8, c(0, 1), c(0.5, 3)), c(Inf, 1))
})

test_that("shape functions follow their formulas bit for bit", {
  u <- c(1e-300, 1e-10, 0.001, 0.1, 0.25, 1 / 3, 0.5, 0.75, 0.9, 0.999, 1 - 2^-53)
  # The power term; below |t| = 2^-10 it is formed with expm1.
  pt <- function(x, t) if (abs(t) < 2^-10) expm1(t * log(x)) / t else (pw(x, t) - 1) / t
  ref <- list(
    function(u, t) log(u) - log(1 - u),
    function(u, t) log(u) - pt(1 - u, t[1]),
    function(u, t) pt(u, t[1]) - log(1 - u),
    function(u, t) pt(u, t[1]) - pt(1 - u, t[2]),
    function(u, t) 1 / u + 1 / (1 - u),
    function(u, t) pw(1 - u, t[1] - 1) + 1 / u,
    function(u, t) pw(u, t[1] - 1) + 1 / (1 - u),
    function(u, t) pw(u, t[1] - 1) + pw(1 - u, t[2] - 1)
  )
  thetas <- list(c(0.3, -0.2), c(-1.7, 2), c(1e-12, 5), c(2, 2), c(1, 1), c(-0.5, -0.5), c(40, -3))
  for (k in 1:8) {
    for (t in thetas) {
      expect_bits(shape(k, u, t), ref[[k]](u, t))
    }
  }
})

test_that("an exponent of exactly 0 gives NaN in the shape functions themselves", {
  u <- c(0.1, 0.5, 0.9)
  expect_true(all(is.nan(shape(2, u, 0))))
  expect_true(all(is.nan(shape(3, u, 0))))
  expect_true(all(is.nan(shape(4, u, c(0, 0.5)))))
  expect_true(all(is.nan(shape(4, u, c(0.5, 0)))))
  # ... which is why the workers replace such an exponent by the logarithm.
  expect_true(all(is.finite(qgl(u, 0, 1, 1e-17, 0.5))))
})

# With both exponents above about 100 (xi below about 1e-5) the shape is so
# flat near the median that two close points have residuals below the root
# finder's end test at each other's roots.  In a sweep each point must still
# get its own root: every element of a long call agrees with its one-point
# call.

test_that("the two faulty sweeps of small xi give their one-point results", {
  x <- c(5.7865031270736812e-20, -5.7865031270736812e-20)
  xi <- 3.1622776601683792e-06
  p <- pgl(x, 0, 1, 0, xi)
  expect_equal(p, c(0.55, 0.45), tolerance = 1e-13)
  expect_equal(p, c(pgl(x[1], 0, 1, 0, xi), pgl(x[2], 0, 1, 0, xi)), tolerance = 1e-13)
  x <- c(2.7324347613230032e-21, 0)
  chi <- 0.60393230980262158
  xi <- 3.0611596856468683e-06
  d <- dgl(x, 0, 1, chi, xi)
  expect_equal(d[2], 4.9335e22, tolerance = 1e-4)
  expect_equal(d, c(dgl(x[1], 0, 1, chi, xi), dgl(x[2], 0, 1, chi, xi)), tolerance = 1e-13)
})

test_that("the walk: every element of a mixed vector matches its one-point call down to xi = 1e-6", {
  set.seed(16)
  one <- function(f, x, par) vapply(x, function(v) f(v, par), 0)
  rel <- function(a, b) ifelse(a == b, 0, abs(a - b) / abs(b))
  for (xi in 10^-seq(5, 6, by = 0.25)) for (chi in c(0, 0.3, -0.6, 0.9)) {
    par <- c(0, 1, chi, xi)
    # The body (away from the ends, where the points themselves have lost
    # the digits that tell their probabilities apart) and clusters of close
    # points around the median at all scales.
    m <- qgl(0.5, par)
    s <- diff(qgl(c(0.45, 0.55), par))
    x <- sample(c(qgl(runif(150, 0.2, 0.8), par), m + s * rnorm(150) * 10^-runif(150, 0, 8),
                  m + c(-1, 1) * 10^-runif(60, 15, 22), m, m))
    label <- sprintf("chi = %g, xi = %g", chi, xi)
    expect_lte(max(rel(pgl(x, par), one(pgl, x, par))), 1e-13, label = label)
    # The density at a root u moves by about |t - 1| times a relative
    # change of u (t the larger exponent), which two converged searches may
    # leave at an ulp or two.
    alpha <- ((0.5 - xi) * 0.5) / sqrt((1 - xi) * xi)
    beta <- (0.5 * chi) / sqrt(1 - chi * chi)
    tol <- max(1e-13, (abs(alpha) + abs(beta)) * 2^-50)
    expect_lte(max(rel(dgl(x, par), one(dgl, x, par))), tol, label = label)
  }
})

test_that("the mended sweep gives the same bits on every thread count", {
  set.seed(8)
  par <- c(0, 1, 0.2, 2e-6)
  x <- sample(c(qgl(runif(3000), par), qgl(0.5, par) + c(-1, 1) * 10^-runif(500, 15, 22)))
  run <- function(k) {
    old <- options(varkon.threads = k)
    old_grain <- varkon:::.threads_grain(64)
    on.exit({
      options(old)
      varkon:::.threads_grain(old_grain)
    })
    list(pgl(x, par), dgl(x, par))
  }
  one <- run(1)
  for (k in c(2, 4)) expect_identical(run(k), one)
})

# The gamlss family's scores and working weights: warm-started
# probabilities, the compiled second derivatives, and the frame shared by a
# regression on med and iqr.

# logistic, bounded both sides, heavy tails, on the lines where an exponent
# is 0 (a logarithm), skewed either way
gl_shapes <- rbind(c(0, 1, 0, 0.5), c(1, 2, 0.3, 0.2), c(-2, 0.5, -0.6, 0.85),
                   c(3, 1, 0.9, 0.6), c(0, 1, -0.95, 0.3), c(0, 1, 0, 0.05),
                   c(0, 1, 0.4, 0.7), c(0, 1, -0.4, 0.7), c(0, 1, 0.4, 0.7 + 1e-9))
gl_probs <- c(1e-6, 0.001, 0.05, 0.3, 0.5, 0.8, 0.99, 0.9999, 1 - 1e-7)

test_that("warm-started scores are those of the distribution function's probabilities", {
  for (i in seq_len(nrow(gl_shapes))) {
    p <- gl_shapes[i, ]
    x <- qgl(gl_probs, p)
    cold <- varkon:::.gl_scores_v(x, p[1L], p[2L], p[3L], p[4L])
    # warm from the probabilities of a law a small step away, as between
    # two evaluations of gamlss
    q <- p * c(1.002, 0.997, 0.99, 1.01)
    v0 <- varkon:::.gl_scores_v(x, q[1L], q[2L], q[3L], q[4L])$v
    warm <- varkon:::.gl_scores_v(x, p[1L], p[2L], p[3L], p[4L], v0)
    # the steps end on the root to rounding, the distribution function's
    # own search a little short of it; the stand-in of a point on an end
    # has no probability
    used <- !is.na(warm$v)
    expect_gte(sum(used), length(x) - 2L)
    expect_equal(warm$v[used], cold$v[used], tolerance = 1e-13, info = i)
    expect_equal(warm$s, cold$s, tolerance = 1e-11, info = i)
    expect_equal(warm$h, cold$h, tolerance = 1e-10, info = i)
  }
  # Starts the steps cannot use (none, outside (0, 1/2], far off) fall back
  # on the distribution function, with the same answer.
  p <- c(1, 2, 0.3, 0.2)
  x <- qgl(gl_probs, p)
  cold <- varkon:::.gl_scores_v(x, p[1L], p[2L], p[3L], p[4L])
  bad <- rep(c(NA, 0, 0.7, 1e-300, NaN), length.out = length(x))
  warm <- varkon:::.gl_scores_v(x, p[1L], p[2L], p[3L], p[4L], bad)
  expect_identical(warm$s, cold$s)
  expect_identical(warm$v, cold$v)
  # the compiled entry marks them for the caller
  n <- length(x)
  raw <- .Call(varkon:::varkon_gl_scores_warm, x, rep(NA_real_, n), rep(p[1L], n),
               rep(p[2L], n), rep(p[3L], n), rep(p[4L], n), as.double(n))
  expect_identical(raw[, 6L], rep(3, n))
  expect_true(all(is.nan(raw[, 1:5])))
})

test_that("the second derivatives agree with differences of the scores and of dgl", {
  for (i in seq_len(nrow(gl_shapes))) {
    p <- gl_shapes[i, ]
    x <- qgl(c(0.001, 0.05, 0.3, 0.5, 0.8, 0.99, 0.9999), p)
    h <- varkon:::.gl_scores_v(x, p[1L], p[2L], p[3L], p[4L])$h
    scale <- c(p[2L], p[2L], 1 - abs(p[3L]), min(p[4L], 1 - p[4L]))
    diff <- function(f, d) sapply(1:4, function(k) {
      e <- replace(numeric(4L), k, d * scale[k])
      f(p + e, p - e, k, d * scale[k])
    })
    # central differences of the scores, extrapolated (Richardson) so that
    # their truncation error, large in heavy tails, drops out
    sd <- function(a, b, k, d) {
      (varkon:::.gl_scores(x, a[1L], a[2L], a[3L], a[4L])[, k + 1L] -
         varkon:::.gl_scores(x, b[1L], b[2L], b[3L], b[4L])[, k + 1L]) / (2 * d)
    }
    num <- (4 * diff(sd, 5e-6) - diff(sd, 1e-5)) / 3
    # points whose differences would cross an end are left to the caller
    got <- !is.na(h)
    expect_gte(mean(got), 0.8)
    expect_equal(h[got], num[got], tolerance = 1e-7 * max(1, abs(num[got])), info = i)
    # and second differences of dgl(log = TRUE) itself where the law is
    # smooth enough for them
    if (i %in% c(1:3, 7:9)) {
      dd <- function(a, b, k, d) {
        (dgl(x, a, log = TRUE) - 2 * dgl(x, p, log = TRUE) + dgl(x, b, log = TRUE)) / d^2
      }
      num <- diff(dd, 1e-4)
      expect_equal(h[got], num[got], tolerance = 2e-5 * max(1, abs(num[got])), info = i)
    }
  }
  # the point near a finite end: its differences, not the curvature
  p <- c(1, 2, 0.3, 0.2)
  lo <- glsupport(p)[1L]
  x <- lo + c(1e-6, 1e-3) # inside, off the end
  r <- varkon:::.gl_scores_v(x, p[1L], p[2L], p[3L], p[4L])
  expect_equal(r$s[, 1L], dgl(x, p, log = TRUE), tolerance = 1e-12)
  expect_true(all(is.nan(r$h[1L, ])))
  expect_false(anyNA(r$h[2L, ]))
})

test_that("a regression's parameter sets sharing one shape give each set's own scores", {
  # med and iqr per observation, chi and xi shared: the compiled frame is
  # moved by location and scale, to the same bits as a frame per set
  set.seed(11)
  n <- 40
  med <- rnorm(n)
  iqr <- exp(rnorm(n, sd = 0.5))
  x <- rgl(n, med, iqr, -0.3, 0.25)
  x[1:2] <- c(-1e6, 1e6) # outside the support: the stand-in
  u <- pgl(x, med, iqr, -0.3, 0.25)
  chi <- rep(-0.3, n)
  xi <- rep(0.25, n)
  all <- .Call(varkon:::varkon_gl_scores, x, u, 1 - u, med, iqr, chi, xi)
  one <- t(vapply(seq_len(n), function(i) {
    .Call(varkon:::varkon_gl_scores, x[i], u[i], 1 - u[i], med[i], iqr[i], chi[i], xi[i])
  }, numeric(14L)))
  # the stand-in's slope grows with the sample: the rows past it alike
  expect_identical(all[-(1:2), ], one[-(1:2), ])
  v <- ifelse(x > med, 1 - u, u)
  warm <- .Call(varkon:::varkon_gl_scores_warm, x, v, med, iqr, chi, xi, as.double(n))
  one <- t(vapply(seq_len(n), function(i) {
    .Call(varkon:::varkon_gl_scores_warm, x[i], v[i], med[i], iqr[i], chi[i], xi[i],
          as.double(n))
  }, numeric(15L)))
  expect_identical(warm, one)
  # the stand-in of a part of the sample has the whole sample's slope
  expect_identical(warm[1:2, 1:10], all[1:2, 1:10])
  expect_true(all(is.finite(warm[, 1:5])))
})

test_that("GL()'s working weights are the curvature where it is negative", {
  skip_if_not_installed("gamlss.dist")
  fam <- GL()
  p <- c(1, 2, 0.3, 0.2)
  x <- c(qgl(c(0.01, 0.2, 0.5, 0.7, 0.95), p), -20, 40) # the last two outside
  set.seed(2)
  n <- length(x)
  med <- p[1L] + rnorm(n, sd = 0.01)
  h <- varkon:::.gl_scores_v(x, med, p[2L], p[3L], p[4L])$h
  w <- list(fam$d2ldm2(x, med, p[2L], p[3L], p[4L]), fam$d2ldd2(x, med, p[2L], p[3L], p[4L]),
            fam$d2ldv2(x, med, p[2L], p[3L], p[4L]), fam$d2ldt2(x, med, p[2L], p[3L], p[4L]))
  s <- varkon:::.gl_scores(x, med, p[2L], p[3L], p[4L])
  for (k in 1:4) {
    inside <- 1:5
    expect_identical(w[[k]][inside], pmin(ifelse(h[inside, k] < 0, h[inside, k],
                                                 -s[inside, k + 1L]^2), -1e-15), info = k)
    # outside: the stand-in is linear in med and iqr, so the outer product
    expect_true(all(w[[k]][6:7] < 0), info = k)
  }
  expect_identical(w[[1L]][6:7], -s[6:7, 2L]^2)
})

test_that("gamlss with GL() reaches the maximum of a regression's likelihood", {
  skip_if_not_installed("gamlss")
  # cars: dist ~ speed, the law's support open above and its lower end
  # below every observation (an interior maximum)
  m <- gamlss::gamlss(dist ~ speed, data = cars, family = GL(),
                      control = gamlss::gamlss.control(trace = FALSE, c.crit = 1e-9,
                                                       n.cyc = 200))
  expect_true(m$converged)
  b <- unname(c(coef(m, "mu"), coef(m, "sigma"), coef(m, "nu"), coef(m, "tau")))
  nll <- function(b) {
    -sum(dgl(cars$dist, b[1L] + b[2L] * cars$speed, exp(b[3L]), tanh(b[4L]), plogis(b[5L]),
             log = TRUE))
  }
  expect_equal(m$G.deviance, 2 * nll(b), tolerance = 1e-12)
  # an independent search of the same likelihood from scattered starts
  best <- Inf
  for (s in 1:4) {
    set.seed(s)
    st <- b + rnorm(5L, sd = c(2, 0.2, 0.2, 0.2, 0.2))
    if (!is.finite(nll(st))) next
    o <- stats::optim(st, nll, control = list(maxit = 5000, reltol = 1e-14))
    o <- stats::optim(o$par, nll, method = "BFGS", control = list(reltol = 1e-15))
    best <- min(best, o$value)
  }
  expect_lt(best, Inf)
  expect_lte(m$G.deviance, 2 * best + 1e-6)
})

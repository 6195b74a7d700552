# The analytic curvature of the fit objectives, the Newton search on it and
# the covariance it gives.

obj <- function(x, p, mode, w = NULL) {
  .Call(varkon:::varkon_fit_objective, as.double(x), as.double(p), as.integer(mode), w)
}

# Central differences of the analytic gradient, symmetrised.
cd_hessian <- function(x, p, mode, w = NULL, s = 1e-6) {
  h <- s * c(p[2], p[2], 1 - abs(p[3]), min(p[4], 1 - p[4]))
  H <- matrix(0, 4, 4)
  for (k in 1:4) {
    e <- replace(numeric(4), k, h[k])
    H[, k] <- (obj(x, p + e, mode, w)[2:5] - obj(x, p - e, mode, w)[2:5]) / (2 * h[k])
  }
  (H + t(H)) / 2
}

test_that("the curvature agrees with differences of the gradient over shapes and objectives", {
  # shapes of every shape-function case: the logistic (S1), a logarithm in
  # one tail (S2, S3), the general one with light and heavy tails, and the
  # centred form of two large exponents
  shapes <- rbind(c(0, 0.5), c(0.2, 0.6), c(0.2, 0.4), c(0.4, 0.3), c(-0.6, 0.8),
                  c(0.2, 0.05), c(0, 0.0008), c(-0.9, 0.01))
  set.seed(11)
  for (i in seq_len(nrow(shapes))) {
    sh <- shapes[i, ]
    x <- sort(rgl(120, 10, 2, sh[1], sh[2]))
    p <- c(10.02, 2.03, sh[1], sh[2])
    w <- round(runif(120, 0.5, 3))   # counts, as the bootstrap passes them
    for (kind in c("exact", "weighted", "spacings", "spacings weighted")) {
      mode <- if (grepl("spacings", kind)) 1L else 0L
      ww <- if (grepl("weighted", kind)) as.double(w) else NULL
      r <- obj(x, p, mode + 2L, ww)
      # the value and gradient are those of the plain objective, to the bit
      expect_identical(r[1:5], obj(x, p, mode, ww), info = paste(kind, i))
      H <- matrix(r[6:21], 4)
      expect_equal(H, t(H), tolerance = 1e-9, info = paste(kind, i))
      Hc <- cd_hessian(x, p, mode, ww)
      expect_lt(max(abs(H - Hc)) / max(abs(Hc)), 1e-5, label = paste(kind, "shape", i))
    }
  }
})

test_that("the curvature on the ridges agrees with differences of the gradient there", {
  fv <- function(y, z, mode, pin) {
    .Call(varkon:::varkon_fit_values, y, NULL, as.double(z), as.integer(mode), as.integer(pin))
  }
  set.seed(3)
  y <- sort(rgl(300, 0, 1, 0.3, 0.2))
  p <- c(0.05, 1.1, 0.25, 0.22)
  cases <- list(list(y = y, pin = 1L, z = varkon:::.ridge_z(p, 1L) + c(0, 0.05, 0.1, -0.1)),
                list(y = sort(-y), pin = 2L,
                     z = varkon:::.ridge_z(c(-p[1], p[2], -p[3], p[4]), 2L) + c(0, 0.05, -0.1, 0.1)),
                list(y = y, pin = 3L, z = varkon:::.ridge_z(p, 3L) + c(0, 0, 0.1, -0.1)),
                list(y = y, pin = 0L, z = varkon:::.par_z(p)))
  for (cs in cases) {
    r <- fv(cs$y, cs$z, 2L, cs$pin)
    expect_true(is.finite(r))
    expect_identical(as.double(r), as.double(fv(cs$y, cs$z, 0L, cs$pin)))
    H <- matrix(attr(r, "curvature"), 4)
    Hc <- matrix(0, 4, 4)
    for (k in 1:4) {
      h <- 1e-6 * max(1, abs(cs$z[k]))
      e <- replace(numeric(4), k, h)
      Hc[, k] <- (attr(fv(cs$y, cs$z + e, 0L, cs$pin), "gradient") -
                  attr(fv(cs$y, cs$z - e, 0L, cs$pin), "gradient")) / (2 * h)
    }
    act <- switch(cs$pin + 1L, 1:4, 2:4, 2:4, 3:4)
    expect_lt(max(abs(H - Hc)[act, act]) / max(abs(Hc[act, act])), 1e-6,
              label = paste("pin", cs$pin))
  }
})

test_that("the covariance is the inverse of the likelihood's curvature by the dgl sum", {
  # differences of the log-likelihood computed by dgl alone: nothing of the
  # fit objective's own derivatives
  ll <- function(x, p) sum(dgl(x, p[1], p[2], p[3], p[4], log = TRUE))
  for (x in list(as.double(rivers), as.double(Nile))) {
    f <- fitgl(x)
    expect_identical(f$boundary, "none")
    p <- coef(f)
    h <- 1e-4 * c(p[2], p[2], 1 - abs(p[3]), min(p[4], 1 - p[4]))
    H <- matrix(0, 4, 4)
    for (j in 1:4) for (k in 1:4) {
      ej <- replace(numeric(4), j, h[j])
      ek <- replace(numeric(4), k, h[k])
      H[j, k] <- (ll(x, p + ej + ek) - ll(x, p + ej - ek) - ll(x, p - ej + ek) +
                  ll(x, p - ej - ek)) / (4 * h[j] * h[k])
    }
    V <- solve(-H)
    expect_equal(unname(f$vcov), unname(V), tolerance = 1e-3)
    expect_equal(unname(varkon:::.fit_hess(sort(x), p, 0L)), H, tolerance = 1e-4)
  }
})

test_that("Newton steps reach the maximum in a few evaluations and keep the fits' maxima", {
  # the maxima of samples that ship with R, as the search found them before
  # the curvature was exact
  ref <- list(list(x = as.double(precip), ll = -274.81697603, b = "both"),
              list(x = as.double(rivers), ll = -988.19687473, b = "none"),
              list(x = faithful$eruptions, ll = -323.34532024, b = "both"),
              list(x = as.double(lynx), ll = -945.53524056, b = "lower"))
  for (r in ref) {
    f <- fitgl(r$x)
    expect_gte(f$loglik, r$ll - 1e-7)
    expect_identical(f$boundary, r$b)
    expect_identical(f$convergence, 0L)
    expect_equal(f$loglik, sum(dgl(r$x, coef(f), log = TRUE)), tolerance = 1e-12)
  }
  # a local search from near the maximum of an interior fit: quadratic
  # convergence takes a handful of evaluations (BFGS took 27 here)
  x <- as.double(rivers)
  f <- fitgl(x)
  xs <- sort(x)
  sc <- varkon:::.fit_scale(xs)
  y <- varkon:::.fit_std(xs, sc)
  p <- coef(f)
  py <- c((p[1] - sc[1]) / sc[2], p[2] / sc[2], p[3], p[4]) * c(1.02, 0.95, 0.9, 1.1)
  r <- varkon:::.fit_run(y, NULL, varkon:::.par_z(py), 0L, tol = 1e-13)
  expect_true(r$converged)
  expect_lte(r$evaluations, 16L)
  expect_equal(r$value - length(x) * log(sc[2]), f$loglik, tolerance = 1e-12)
})

test_that("warm-started inversions keep the objective's values", {
  # a local search evaluates with each point's inversion started from the
  # evaluation before; its value at the end must be the objective's as a
  # fresh evaluation (and, for the likelihood, dgl's sum) computes it
  cases <- list(list(n = 2000, chi = 0.4, xi = 0.3), list(n = 500, chi = -0.6, xi = 0.8),
                list(n = 300, chi = 0.2, xi = 0.05), list(n = 112, chi = -0.2053754, xi = 0.1309761),
                list(n = 1000, chi = 0, xi = 0.5), list(n = 200, chi = 0.9, xi = 0.2))
  for (i in seq_along(cases)) {
    k <- cases[[i]]
    set.seed(100 + i)
    x <- rgl(k$n, 0, 1, k$chi, k$xi)
    for (mode in 0:1) {
      f <- fitgl(x, method = if (mode == 0L) "mle" else "mps")
      xs <- sort(x)
      sc <- varkon:::.fit_scale(xs)
      y <- varkon:::.fit_std(xs, sc)
      p <- coef(f)
      py <- c((p[1] - sc[1]) / sc[2], p[2] / sc[2], p[3], p[4])
      # from a start away from the estimate, so that the points move
      r <- varkon:::.fit_run(y, NULL, varkon:::.par_z(py * c(1, 1.05, 0.95, 1.05)), mode,
                             maxit = 40L)
      cold <- varkon:::.fit_obj(y, r$par, mode)[1]
      # (the spacings of near ties, 5e-8 in u in case 4, carry 2e-9 of
      # relative rounding from the correctly rounded u alone: there the two
      # evaluations agree to what the u allow)
      expect_equal(r$value, cold, tolerance = if (mode == 0L) 1e-12 else 1e-11,
                   info = paste(i, mode))
      if (mode == 0L) {
        expect_equal(r$value, sum(dgl(y, r$par, log = TRUE)), tolerance = 1e-12, info = i)
      }
    }
  }
})

test_that("fits keep their bits on any thread count and reach pinned maxima on the extreme", {
  set.seed(5)
  x <- rgl(6000, 10, 2, 0.4, 0.3)
  old <- options(varkon.threads = 1)
  on.exit(options(old))
  f1 <- fitgl(x)
  m1 <- fitgl(x, method = "mps")
  options(varkon.threads = 2)
  f2 <- fitgl(x)
  m2 <- fitgl(x, method = "mps")
  expect_identical(coef(f2), coef(f1))
  expect_identical(f2$loglik, f1$loglik)
  expect_identical(f2$vcov, f1$vcov)
  expect_identical(coef(m2), coef(m1))
  # a maximum on the ridge of the upper end, close to the edge where the
  # end's exponent tends to 1 and the density at the end doubles: the
  # largest observation must sit on the end as the density computes it
  set.seed(46)
  chi <- runif(1, -.99, .99)
  xi <- runif(1, .01, .99)
  n <- round(exp(runif(1, log(5), log(2000))))
  y <- rgl(n, rnorm(1), exp(rnorm(1)), chi, xi)
  f <- fitgl(y)
  expect_identical(f$boundary, "upper")
  expect_gte(f$loglik, -234.2155)
  expect_equal(f$loglik, sum(dgl(y, coef(f), log = TRUE)), tolerance = 1e-12)
})

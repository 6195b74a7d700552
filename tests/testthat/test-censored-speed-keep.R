# The censored, rounded and truncated fits keep their maxima while the
# search takes fewer and cheaper evaluations: the interval likelihood
# against sums of pgl and dgl, its shortcut for laws that leave a row
# outside the support, and a table of fits with the log-likelihoods they
# must reach.

cens_sample <- function(n, seed) {
  set.seed(seed)
  x <- rgl(n, 10, 2, 0.3, 0.4)
  c0 <- rgl(n, 12, 3, 0, 0.3)
  left <- x
  right <- x
  rc <- x > c0
  left[rc] <- c0[rc]
  right[rc] <- NA
  data.frame(left = left, right = right)
}

# The log-likelihood of rows (l, r] by pgl and dgl, each probability from
# the tail in which it keeps its digits.
direct_loglik <- function(l, r, par, win = NULL) {
  ex <- l == r
  ll <- sum(dgl(l[ex], par, log = TRUE))
  F <- function(q) pgl(q, par)
  G <- function(q) pgl(q, par, lower.tail = FALSE)
  pr <- ifelse(r <= par[1], F(r) - F(l), ifelse(l >= par[1], G(l) - G(r), 1 - F(l) - G(r)))
  ll <- ll + sum(log(pr[!ex]))
  if (!is.null(win)) ll <- ll - length(l) * log(F(win[2]) - F(win[1]))
  ll
}

test_that("the interval likelihood is the sum of log densities and log probabilities", {
  set.seed(42)
  x <- sort(rgl(60, 0, 1, 0.2, 0.35))
  l <- x
  r <- x
  l[1:6] <- -Inf                      # left-censored
  r[55:60] <- Inf                     # right-censored
  r[20:30] <- x[20:30] + 0.3          # intervals
  win <- c(-40, 40)
  cases <- list(c(0, 1, 0.2, 0.35), c(0.1, 1.3, -0.6, 0.1), c(-0.2, 0.8, 0.7, 0.8),
                c(0, 1, 0, 0.5), c(0.05, 1.1, 0.95, 0.02), c(0, 2, -0.3, 0.6))
  for (w in list(NULL, win)) {
    lik <- varkon:::.interval_lik(varkon:::.pool_rows(l, r, NULL), w)
    for (p in cases) {
      got <- varkon:::.interval_loglik(lik, p)
      want <- direct_loglik(l, r, p, w)
      expect_equal(got, want, tolerance = 1e-12, info = paste(p, collapse = " "))
    }
  }
})

test_that("the interval likelihood holds at shapes near the edges of the space", {
  skip_if_not_installed("survival")
  lung <- survival::lung
  l <- as.double(lung$time)
  r <- ifelse(lung$status == 2, l, Inf)
  lik <- varkon:::.interval_lik(varkon:::.pool_rows(l, r, NULL), NULL)
  # a profile search of xi reaches such shapes: a root search that stops
  # short there gives a log-likelihood far above the maximum
  cases <- list(c(319.8959, 4897924357, 0.9999648, 0.9999996), c(320, 400.7877, 0.655629, 0.9999941),
                c(320, 400, 0.65, 0.999), c(300, 0.01, -0.99, 0.001))
  for (p in cases) {
    expect_equal(varkon:::.interval_loglik(lik, p), direct_loglik(l, r, p), tolerance = 1e-10,
                 info = paste(p, collapse = " "))
  }
})

test_that("a law that leaves a row outside its support has log-likelihood -Inf", {
  # the uniform law on [lo, hi] (both exponents 1)
  xi1 <- 0.5 - 1 / sqrt(5)
  unif <- function(lo, hi) c((lo + hi) / 2, (hi - lo) / 2, 0, xi1)
  expect_equal(glsupport(unif(0, 8))[1, ], c(lower = 0, upper = 8), tolerance = 1e-14)
  l <- c(1, 2, 3, 4, 5, 6)
  r <- c(1, 2, 3, 4, 5, Inf)
  lik <- varkon:::.interval_lik(varkon:::.pool_rows(l, r, NULL), NULL)
  cases <- list(list(unif(1.5, 8), -Inf),                   # the exact 1 below the support
                list(unif(0, 5.5), -Inf),                   # 5 inside, P(X > 6) = 0
                list(unif(0, 6), -Inf),                     # P(X > 6) = 0 at the end itself
                list(unif(0, 8), 5 * log(1 / 8) + log(2 / 8)))
  for (k in cases) {
    got <- varkon:::.interval_loglik(lik, k[[1]])
    expect_equal(got, k[[2]], tolerance = 1e-12)
    expect_equal(got, direct_loglik(l, r, k[[1]]), tolerance = 1e-12)
  }
  # an interval below the lower end, and one that reaches into the support
  l2 <- c(-3, 2, 3, 4, 5)
  r2 <- c(-1, 2, 3, 4, 5)
  lik2 <- varkon:::.interval_lik(varkon:::.pool_rows(l2, r2, NULL), NULL)
  expect_identical(varkon:::.interval_loglik(lik2, unif(-1, 7)), -Inf)
  expect_equal(varkon:::.interval_loglik(lik2, unif(-2, 6)), 4 * log(1 / 8) + log(1 / 8),
               tolerance = 1e-12)
})

test_that("censored, rounded and truncated fits reach their maxima", {
  skip_if_not_installed("survival")
  ov <- survival::ovarian
  lt <- log(ov$futime)
  vet <- survival::veteran
  lung <- survival::lung
  cs <- cens_sample(1000, 1)
  obs <- ifelse(is.na(cs$right), cs$left, cs$right)
  a <- qgl(0.1, 10, 2, 0.2, 0.3)
  b <- qgl(0.95, 10, 2, 0.2, 0.3)
  set.seed(7032)
  y <- rgl(400, 10, 2, 0.2, 0.3)
  cases <- list(
    list("ovarian", function() fitgl(survival::Surv(ov$futime, ov$fustat)), -95.5837553, "lower"),
    list("ovarian, log", function() fitgl(data.frame(left = lt, right = ifelse(ov$fustat == 1, lt, NA))),
         -27.82666197, "none"),
    list("lung", function() fitgl(survival::Surv(lung$time, lung$status == 2)), -1152.87847963, "lower"),
    list("veteran", function() fitgl(survival::Surv(vet$time, vet$status)), -745.38946044, "lower"),
    list("quakes rounded", function() fitgl(quakes$mag, rounding = 0.1), -2732.61321220, "none"),
    list("quakes rounded, truncated", function() fitgl(quakes$mag, rounding = 0.1, truncation = c(3.95, Inf)),
         -2730.26774078, "none"),
    list("precip rounded", function() fitgl(precip, rounding = 1), -275.31768578, "both"),
    list("truncated", function() fitgl(y[y > a & y < b], truncation = c(a, b)), -465.34258975, "none"),
    list("right-censored 1e3", function() fitgl(cs), -1438.48112124, "none"),
    list("right-censored 1e3, from a start", function() fitgl(cs, start = unlist(glstart(obs))),
         -1438.48112124, "none")
  )
  for (k in cases) {
    f <- expect_silent(k[[2]]())
    expect_gte(f$loglik, k[[3]] - 1e-7, label = k[[1]])
    expect_identical(f$boundary, k[[4]], info = k[[1]])
    expect_identical(f$convergence, 0L, info = k[[1]])
  }
})

test_that("a censored fit is at or above a multi-start search of its likelihood", {
  cs <- cens_sample(200, 11)
  f <- fitgl(cs)
  d <- varkon:::.frame_intervals(cs)
  lik <- varkon:::.interval_lik(varkon:::.pool_rows(d$left, d$right, NULL), NULL)
  fz <- function(z) {
    v <- varkon:::.interval_loglik(lik, c(z[1], exp(z[2]), tanh(z[3]), plogis(z[4])))
    if (is.finite(v)) -v else 1e300
  }
  set.seed(3)
  best <- Inf
  for (i in 1:6) {
    z <- c(rnorm(1, 10, 0.5), rnorm(1, log(2), 0.3), rnorm(1, 0, 0.5), rnorm(1, 0, 1))
    for (j in 1:3) z <- optim(z, fz, control = list(maxit = 3000, reltol = 1e-14))$par
    best <- min(best, fz(z))
  }
  expect_gte(f$loglik, -best - 1e-6)
  expect_identical(f$convergence, 0L)
})

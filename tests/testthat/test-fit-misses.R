# Samples on which the global search once stopped below the maximum, or
# returned a spike as a converged maximum: each must reach the stated
# log-likelihood (an independent search's or a known point's), or be
# flagged as stated.

gen_sample <- function(seed) {
  withr::with_seed(seed, {
    chi <- runif(1, -.99, .99)
    xi <- runif(1, .01, .99)
    n <- round(exp(runif(1, log(5), log(2000))))
    rgl(n, rnorm(1), exp(rnorm(1)), chi, xi)
  })
}
warnings_of <- function(expr) {
  w <- character()
  val <- withCallingHandlers(expr, warning = function(c) {
    w <<- c(w, conditionMessage(c))
    invokeRestart("muffleWarning")
  })
  list(value = val, warnings = w)
}
spike_ties <- paste0("fitgl: the likelihood grows without bound towards the edge of the ",
                     "parameter space (a spike on tied observations); method = \"mps\", ",
                     "or rounding = for rounded data, gives a consistent fit")
spike_few <- sub("a spike on tied observations", "a spike of the density on a few observations",
                 spike_ties, fixed = TRUE)

test_that("the misses: each reaches its value, or is flagged, and loglik is the density's sum", {
  cases <- list(
    # name, sample, value to reach, what the fit must say
    list("quakes$depth", datasets::quakes$depth, -6375.75, "unbounded"),
    list("seed 185", gen_sample(185), -1113.554, "converged"),
    list("seed 176", gen_sample(176), -107.35, "converged"),
    # an interior maximum whose lower end's exponent (0.77) lies below 1,
    # next to the ridge's edge e -> 1 at -136.5295
    list("seed 331", gen_sample(331), -136.2129, "converged"),
    list("stackloss", datasets::stackloss$stack.loss, -64.92, "unbounded"),
    list("seed 57", gen_sample(57), -0.84, "flagged"),
    # six points, a search that stops where both end exponents are large,
    # below a spike of the law's centre on its third observation (a
    # log-likelihood of 18.9 at exponents 56 with med on it, 191 at 400)
    # (on a spike the value is where the climb stopped, which moves with
    # the last bits of the inversions: the flag is what counts)
    list("seed 234", gen_sample(234), 3.95, "spike"),
    # fifteen points, exponents 10 and 90 on the ridge of both ends (the
    # likelihood 338 at exponents 1000 with med on an observation)
    list("seed 342", gen_sample(342), -58.0895, "spike")
  )
  for (k in cases) {
    r <- warnings_of(fitgl(k[[2]]))
    f <- r$value
    expect_gte(f$loglik, k[[3]])
    expect_equal(f$loglik, sum(dgl(k[[2]], coef(f), log = TRUE)), tolerance = 1e-12, label = k[[1]])
    if (k[[4]] == "converged") {
      expect_identical(r$warnings, character(), label = k[[1]])
      expect_identical(f$convergence, 0L, label = k[[1]])
    } else {
      expect_identical(f$convergence, 1L, label = k[[1]])
      expect_length(r$warnings, 1L)
    }
    if (k[[4]] == "unbounded") {
      expect_true(f$unbounded, label = k[[1]])
      expect_identical(r$warnings, spike_ties)
    }
    if (k[[4]] == "spike") {
      expect_true(f$unbounded, label = k[[1]])
      expect_identical(r$warnings, spike_few)
    }
  }
})

test_that("control$maxit is checked as pgl's maxit", {
  x <- datasets::precip
  msg <- "^maxit must be a single non-negative whole number or Inf$"
  for (m in list(NA, "a", -1, TRUE, 2.5, c(1, 2), NA_real_, -Inf)) {
    expect_error(fitgl(x, control = list(maxit = m)), msg, info = format(m))
  }
  expect_equal(fitgl(x, control = list(maxit = Inf))$loglik, fitgl(x)$loglik, tolerance = 1e-10)
  # no steps: the start as it stands, not taken for a spike
  f <- suppressWarnings(fitgl(x, control = list(maxit = 0)))
  expect_false(f$unbounded)
})

test_that("fitglq passes through five or more quantiles of a law wherever it lies", {
  p <- c(.05, .25, .5, .75, .95)
  for (par in list(c(1.149, .7011, -.5259, .103), c(3, 2, 0.3, 0.2), c(0, 1, 0.8, 0.01))) {
    f <- fitglq(p, qgl(p, par))
    expect_lt(f$solutions$rss[1], 1e-20 * par[2]^2)
    expect_equal(unname(coef(f)), par, tolerance = 1e-6)
  }
})

test_that("fit$optima ranks the distinct maxima, the fit first, and print names a close second", {
  for (x in list(as.numeric(datasets::lynx), datasets::precip)) {
    f <- fitgl(x)
    o <- f$optima
    expect_identical(names(o), c("loglik", "med", "iqr", "chi", "xi", "boundary"))
    expect_identical(o$loglik[1], f$loglik)
    expect_equal(unlist(o[1, 2:5]), coef(f), ignore_attr = TRUE, tolerance = 0)
    expect_identical(o$boundary[1], f$boundary)
    expect_false(is.unsorted(rev(o$loglik)))
    close <- nrow(o) > 1L && o$loglik[1] - o$loglik[2] < qchisq(0.95, 1) / 2
    out <- capture.output(print(f))
    expect_identical(any(grepl("^Another local maximum .* lower: med .*; see \\$optima$", out)), close)
  }
  expect_identical(names(fitgl(datasets::precip, "mps")$optima)[1], "logspacing")
})

test_that("where both end exponents are large, med on an observation makes a spike of the likelihood", {
  # (chi, xi) of the exponents e0 = e1 = e: xi from their half-sum, chi 0
  shape_of <- function(e) c(0, 1 / (2 * sqrt(1 + 4 * e^2) * (sqrt(1 + 4 * e^2) + 2 * e)))
  x <- gen_sample(234)
  m <- sort(x)[3L]
  ll <- vapply(c(56, 112, 224), function(e) {
    s <- shape_of(e)
    optimize(function(li) {
      v <- sum(dgl(x, m, exp(li), s[1], s[2], log = TRUE))
      if (is.finite(v)) v else -1e300
    }, c(-40, 2), maximum = TRUE)$objective
  }, 0)
  expect_true(all(diff(ll) > 10))
  f <- suppressWarnings(fitgl(x))
  expect_gt(ll[1L], f$loglik)
  expect_true(f$unbounded)
})

test_that("spacings of a rounded sample reach an independent search of the sum of log spacings", {
  # 300 points rounded to 25 distinct values: the ties' log densities
  # dominate the objective (a search ranked on a subsample ended 4.7 below)
  x <- withr::with_seed(7, {
    rgl(500, 10, 2, 0.5, 0.35)
    round(rgl(300, 0, 1, 0, 0.1), 1)
  })
  xs <- sort(x)
  tie <- c(FALSE, diff(xs) == 0)
  logspacing <- function(p) {
    v <- log(diff(c(0, pgl(xs, p), 1)))
    v[c(tie, FALSE)] <- dgl(xs[tie], p, log = TRUE)
    sum(v)
  }
  neg <- function(z) {
    v <- suppressWarnings(-logspacing(c(z[1], exp(z[2]), tanh(z[3]), plogis(z[4]))))
    if (is.finite(v)) v else 1e300
  }
  o <- optim(c(0, 0, 0, qlogis(0.1)), neg, control = list(maxit = 2000, reltol = 1e-12))
  f <- fitgl(x, "mps")
  expect_gte(logspacing(coef(f)), -o$value - 1e-6)
  expect_equal(f$optima$logspacing[1], logspacing(coef(f)), tolerance = 1e-10)
})
